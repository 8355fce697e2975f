/*
 * Matches a near-end stream of 32-bit words against a history of far-end words by counting the
 * bits in which they differ. Each history index has its own smoothed count, and the index with the
 * lowest mean becomes the reported delay once it stands out clearly enough. Both far-end arrays
 * and the estimator's arrays share one indexing, with the newest far word at 0, so the far word of
 * a block has to be added before its near word is processed. The Init functions must run after
 * creation, since only they set the starting thresholds and the -2 delay.
 */
#include "media/audio_processing/delay_estimator/delay_estimator.h"

#include <cstdlib>
#include <cstring>

namespace {

// Q9 counts in steps of 1/512 bit, so this is 16384, the largest value a mean can reach.
const int32_t kMaxBitCountsQ9 = 32 << 9;        // 32 differing bits
const int32_t kInitialMeanBitCountQ9 = 20 << 9;  // 10240
const int kShiftsAtZero = 13;                   // far spectrum with no set bit
const int kShiftsLinearSlope = 3;
// Serves both as the margin above the best mean and as the least valley depth for a valid delay.
const int32_t kProbabilityOffset = 1024;      // 2 in Q9
const int32_t kProbabilityLowerLimit = 8704;  // 17 in Q9
const int32_t kProbabilityMinSpread = 2816;   // 5.5 in Q9

// Branch-free population count.
int BitCount(uint32_t u) {
  // Sums neighbouring bits into pairs, then nibbles, then bytes; the final multiplication adds the
  // four bytes into the top one, which holds the maximum of 32 easily.
  u = u - ((u >> 1) & 0x55555555u);
  u = (u & 0x33333333u) + ((u >> 2) & 0x33333333u);
  u = (u + (u >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int>((u * 0x01010101u) >> 24);
}

// Resizes *p to n elements, zeroing the tail beyond old_n. False when memory
// is short (*p is left as it was).
template <typename T>
bool Resize(T** p, int old_n, int n) {
  // The result goes to q first because realloc keeps the old block on failure, and *p must still
  // be there to free.
  void* q = realloc(*p, sizeof(T) * static_cast<size_t>(n));
  if (q == nullptr) return false;
  *p = static_cast<T*>(q);
  if (n > old_n) memset(*p + old_n, 0, sizeof(T) * static_cast<size_t>(n - old_n));
  return true;
}

}  // namespace

// Differences smaller than 2^factor leave the mean where it is. With factor 6, +1000 moves it by
// 15 and -1000 by -15, where a plain shift of -1000 would give -16.
void KovraRtc_MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean_value) {
  int32_t diff = new_value - *mean_value;
  // Shift the magnitude so that negative differences round the same way.
  if (diff < 0) {
    diff = -((-diff) >> factor);
  } else {
    diff = diff >> factor;
  }
  *mean_value += diff;
}

BinaryFarHistory* KovraRtc_CreateBinaryDelayEstimatorFarend(int history_size) {
  if (history_size <= 1) return nullptr;
  BinaryFarHistory* self = static_cast<BinaryFarHistory*>(calloc(1, sizeof(BinaryFarHistory)));
  if (self == nullptr) return nullptr;
  // The zeroed struct gives null arrays and size 0, so the resize acts as a first allocation.
  if (KovraRtc_AllocateFarendBufferMemory(self, history_size) == 0) {
    KovraRtc_FreeBinaryDelayEstimatorFarend(self);
    return nullptr;
  }
  return self;
}

int KovraRtc_AllocateFarendBufferMemory(BinaryFarHistory* self, int history_size) {
  // One array may already have its new size when the other fails. Size 0 makes a later call treat
  // both as empty, and both stay owned until freed.
  if (!Resize(&self->binary_far_history, self->history_size, history_size) ||
      !Resize(&self->far_bit_counts, self->history_size, history_size)) {
    self->history_size = 0;
    return 0;
  }
  self->history_size = history_size;
  return history_size;
}

void KovraRtc_FreeBinaryDelayEstimatorFarend(BinaryFarHistory* self) {
  if (self == nullptr) return;
  free(self->binary_far_history);
  free(self->far_bit_counts);
  free(self);
}

void KovraRtc_InitBinaryDelayEstimatorFarend(BinaryFarHistory* self) {
  memset(self->binary_far_history, 0, sizeof(uint32_t) * self->history_size);
  memset(self->far_bit_counts, 0, sizeof(int) * self->history_size);
}

void KovraRtc_AddBinaryFarSpectrum(BinaryFarHistory* self, uint32_t binary_far_spectrum) {
  // The ranges overlap, hence memmove; the oldest entry falls off the end.
  memmove(&self->binary_far_history[1], &self->binary_far_history[0],
          sizeof(uint32_t) * (self->history_size - 1));
  self->binary_far_history[0] = binary_far_spectrum;
  memmove(&self->far_bit_counts[1], &self->far_bit_counts[0],
          sizeof(int) * (self->history_size - 1));
  self->far_bit_counts[0] = BitCount(binary_far_spectrum);
}

BinaryDelayState* KovraRtc_CreateBinaryDelayEstimator(BinaryFarHistory* farend,
                                                      int max_lookahead) {
  if (farend == nullptr || max_lookahead < 0) return nullptr;
  BinaryDelayState* self = static_cast<BinaryDelayState*>(calloc(1, sizeof(BinaryDelayState)));
  if (self == nullptr) return nullptr;
  // Borrowed: the far end must outlive every processing call made here.
  self->farend = farend;
  self->near_history_size = max_lookahead + 1;
  self->lookahead = max_lookahead;
  self->binary_near_history =
      static_cast<uint32_t*>(calloc(static_cast<size_t>(max_lookahead + 1), sizeof(uint32_t)));
  if (self->binary_near_history == nullptr ||
      KovraRtc_AllocateHistoryBufferMemory(self, farend->history_size) == 0) {
    KovraRtc_FreeBinaryDelayEstimator(self);
    return nullptr;
  }
  return self;
}

int KovraRtc_AllocateHistoryBufferMemory(BinaryDelayState* self, int history_size) {
  const int old = self->history_size;
  // The means hold one entry more than the history, so an old size of 100 already covers indices 0
  // to 100 and filling resumes at 101.
  if (!Resize(&self->mean_bit_counts, old == 0 ? 0 : old + 1, history_size + 1) ||
      !Resize(&self->bit_counts, old, history_size)) {
    self->history_size = 0;
    return 0;
  }
  // Entries added behind the old ones start at the initial mean.
  for (int i = old == 0 ? 0 : old + 1; i <= history_size; ++i) {
    self->mean_bit_counts[i] = kInitialMeanBitCountQ9;
  }
  self->history_size = history_size;
  return history_size;
}

void KovraRtc_FreeBinaryDelayEstimator(BinaryDelayState* self) {
  if (self == nullptr) return;
  free(self->mean_bit_counts);
  free(self->bit_counts);
  free(self->binary_near_history);
  free(self);
}

void KovraRtc_InitBinaryDelayEstimator(BinaryDelayState* self) {
  memset(self->bit_counts, 0, sizeof(int32_t) * self->history_size);
  memset(self->binary_near_history, 0, sizeof(uint32_t) * self->near_history_size);
  for (int i = 0; i <= self->history_size; ++i) self->mean_bit_counts[i] = kInitialMeanBitCountQ9;
  // Starting at the maximum lets the first clear valley win.
  self->minimum_probability = kMaxBitCountsQ9;
  self->last_delay_probability = kMaxBitCountsQ9;
  self->last_delay = -2;
}

int KovraRtc_ProcessBinarySpectrum(BinaryDelayState* self, uint32_t binary_near_spectrum) {
  // Resizing the far end alone makes every call fail until this side is resized to match.
  if (self->history_size != self->farend->history_size) return -1;
  if (self->near_history_size > 1) {
    // The near end is compared lookahead calls late, so that echoes that
    // lead the far end by up to the look-ahead are found as well.
    memmove(&self->binary_near_history[1], &self->binary_near_history[0],
            sizeof(uint32_t) * (self->near_history_size - 1));
    self->binary_near_history[0] = binary_near_spectrum;
    // The returned delay includes the look-ahead: with a look-ahead of 3, an echo 5 blocks late is
    // found at index 8.
    binary_near_spectrum = self->binary_near_history[self->lookahead];
  }
  const uint32_t* far = self->farend->binary_far_history;
  const int* far_bits = self->farend->far_bit_counts;
  for (int i = 0; i < self->history_size; ++i) {
    self->bit_counts[i] = BitCount(binary_near_spectrum ^ far[i]);
  }
  for (int i = 0; i < self->history_size; ++i) {
    // A far word without set bits says nothing about the delay, so its mean is held. Otherwise the
    // shift is 13 for up to 5 set bits, 10 for 16 and 7 for 32.
    if (far_bits[i] > 0) {
      // Fuller far spectra carry more information and adapt faster.
      const int shifts = kShiftsAtZero - ((kShiftsLinearSlope * far_bits[i]) >> 4);
      KovraRtc_MeanEstimatorFix(self->bit_counts[i] << 9, shifts, &self->mean_bit_counts[i]);
    }
  }
  // Ties keep the lowest index. If no mean is below the maximum the candidate stays -1, but the
  // valley depth is then not positive and the result is rejected below.
  int candidate = -1;
  int32_t best = kMaxBitCountsQ9;
  int32_t worst = 0;
  for (int i = 0; i < self->history_size; ++i) {
    if (self->mean_bit_counts[i] < best) {
      best = self->mean_bit_counts[i];
      candidate = i;
    }
    if (self->mean_bit_counts[i] > worst) worst = self->mean_bit_counts[i];
  }
  const int32_t valley_depth = worst - best;
  // This threshold only falls, and never below 8704. A best mean of 9000 gives 10024, while 6000
  // gives 7024, which is raised to 8704.
  if (self->minimum_probability > kProbabilityLowerLimit && valley_depth > kProbabilityMinSpread) {
    int32_t threshold = best + kProbabilityOffset;
    if (threshold < kProbabilityLowerLimit) threshold = kProbabilityLowerLimit;
    if (self->minimum_probability > threshold) self->minimum_probability = threshold;
  }
  // Rises by 1/512 bit per call, so an old match slowly becomes easier to replace.
  self->last_delay_probability++;
  const bool valid = valley_depth > kProbabilityOffset &&
                     (best < self->minimum_probability || best < self->last_delay_probability);
  if (valid) {
    self->last_delay = candidate;
    // A candidate accepted through minimum_probability alone changes the delay but leaves this
    // value as it is.
    if (best < self->last_delay_probability) self->last_delay_probability = best;
  }
  return self->last_delay;
}

int KovraRtc_binary_last_delay(BinaryDelayState* self) { return self->last_delay; }

float KovraRtc_binary_last_delay_quality(BinaryDelayState* self) {
  // A value of 4096 gives 0.75. The steady rise can carry it past the maximum, hence the clamp at
  // zero.
  float quality = static_cast<float>(kMaxBitCountsQ9 - self->last_delay_probability) /
                  static_cast<float>(kMaxBitCountsQ9);
  return quality < 0 ? 0.0f : quality;
}
