/*
 * Splits an 8 kHz frame into six bands between 80 and 4000 Hz and measures the log energy of each.
 * A tree of two-way splits halves bandwidth and sample rate at every step. Filter memories live in
 * the instance, one slot per split, so frames must be passed in order. Scratch buffers are reused
 * down the tree, which fixes the order of splits and energy readings.
 */
#include "media/audio_processing/vad/vad_core.h"

#include <algorithm>
#include <climits>

namespace {

// Q14 coefficients of the 80 Hz high-pass filter at 500 Hz.
const int16_t kHpZeroCoefs[3] = {6631, -13262, 6631};
const int16_t kHpPoleCoefs[3] = {16384, -7756, 5620};
// All-pass coefficients of the split filter, 0.64 and 0.17 in Q15.
const int16_t kAllPassCoefsQ15[2] = {20972, 5571};
// Offsets of the six log energies, lowest band first.
const int16_t kOffsetVector[6] = {368, 368, 272, 176, 176, 176};
const int16_t kLogConst = 24660;          // 160 log10(2) in Q9
const int16_t kLogEnergyIntPart = 14336;  // 14 in Q10

// filter_state[0] and [1] hold the last two inputs, [2] and [3] the last two outputs, newest
// first. The zero coefficients sum to 0, so a constant offset contributes nothing.
void HighPassFilter(const int16_t* data_in, size_t data_length, int16_t* filter_state,
                    int16_t* data_out) {
  for (size_t i = 0; i < data_length; i++) {
    int32_t tmp32 = kHpZeroCoefs[0] * data_in[i];
    tmp32 += kHpZeroCoefs[1] * filter_state[0];
    tmp32 += kHpZeroCoefs[2] * filter_state[1];
    filter_state[1] = filter_state[0];
    filter_state[0] = data_in[i];
    tmp32 -= kHpPoleCoefs[1] * filter_state[2];
    tmp32 -= kHpPoleCoefs[2] * filter_state[3];
    filter_state[3] = filter_state[2];
    filter_state[2] = static_cast<int16_t>(tmp32 >> 14);
    data_out[i] = filter_state[2];
  }
}

// First-order all-pass over every second input sample.
void AllPassFilter(const int16_t* data_in, size_t data_length, int16_t filter_coefficient,
                   int16_t* filter_state, int16_t* data_out) {
  // Full-scale input can carry the sums past 32 bits; they saturate there
  // (below that the values are the plain 32-bit ones).
  auto saturate32 = [](int64_t v) {
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
  };
  int32_t state32 = static_cast<int32_t>(*filter_state) * 65536;  // Q15
  for (size_t i = 0; i < data_length; i++) {
    int32_t tmp32 = saturate32(int64_t{state32} + filter_coefficient * *data_in);
    // Shifting a Q15 product by 16 halves the output, which leaves room for SplitFilter to add and
    // subtract two branches. From zero state, an input of 1000 with coefficient 20972 gives 320,
    // half of 0.64 * 1000.
    int16_t tmp16 = static_cast<int16_t>(tmp32 >> 16);
    *data_out++ = tmp16;
    state32 = saturate32(2 * (int64_t{*data_in} * (1 << 14) - filter_coefficient * tmp16));
    data_in += 2;
  }
  *filter_state = static_cast<int16_t>(state32 >> 16);
}

void SplitFilter(const int16_t* data_in, size_t data_length, int16_t* upper_state,
                 int16_t* lower_state, int16_t* hp_data_out, int16_t* lp_data_out) {
  const size_t half = data_length >> 1;
  AllPassFilter(&data_in[0], half, kAllPassCoefsQ15[0], upper_state, hp_data_out);
  AllPassFilter(&data_in[1], half, kAllPassCoefsQ15[1], lower_state, lp_data_out);
  for (size_t i = 0; i < half; i++) {
    // Sum and difference both need the two branch values, so this one is saved before its slot is
    // overwritten.
    int16_t tmp = hp_data_out[i];
    hp_data_out[i] = static_cast<int16_t>(hp_data_out[i] - lp_data_out[i]);
    lp_data_out[i] = static_cast<int16_t>(lp_data_out[i] + tmp);
  }
}

void LogOfEnergy(const int16_t* data_in, size_t data_length, int16_t offset,
                 int16_t* total_energy, int16_t* log_energy) {
  int tot_rshifts = 0;
  uint32_t energy = static_cast<uint32_t>(
      KovraRtcSpl_Energy(data_in, static_cast<int>(data_length), &tot_rshifts));
  // A silent band yields just its offset and leaves total_energy alone; the log below needs a
  // non-zero value.
  if (energy == 0) {
    *log_energy = offset;
    return;
  }
  // Normalise to 15 bits; the log2 fraction is read linearly from them.
  int normalizing_rshifts = 17 - KovraRtcSpl_NormU32(energy);
  tot_rshifts += normalizing_rshifts;
  if (normalizing_rshifts < 0)
    energy <<= -normalizing_rshifts;
  else
    energy >>= normalizing_rshifts;
  // Bit 14 is now the leading one, worth the integer part 14, and the bits below it become a Q10
  // fraction. Energy 1000 with no prior shift becomes 32000 after 5 left shifts: log2_energy is
  // 15312 and the value 720 - 241 = 479, about 30 dB in Q4.
  int16_t log2_energy = static_cast<int16_t>(kLogEnergyIntPart + ((energy & 0x3FFF) >> 4));
  int32_t value = ((kLogConst * log2_energy) >> 19) + ((tot_rshifts * kLogConst) >> 9);
  *log_energy = static_cast<int16_t>(value);
  // Both shifts round down, so energy 1 comes out as 674 - 675 = -1.
  if (*log_energy < 0) *log_energy = 0;
  *log_energy = static_cast<int16_t>(*log_energy + offset);
  // With tot_rshifts >= 0 the energy is at least 2^14, so adding kMinEnergy + 1 is enough to cross
  // the threshold; otherwise shifting back recovers the small energy itself, which fits 16 bits.
  // Past the threshold, later bands add nothing.
  if (*total_energy <= kMinEnergy) {
    if (tot_rshifts >= 0)
      *total_energy = static_cast<int16_t>(*total_energy + kMinEnergy + 1);
    else
      *total_energy = static_cast<int16_t>(*total_energy + (energy >> -tot_rshifts));
  }
}

}  // namespace

int16_t KovraRtcVad_CalculateFeatures(VadInstT* self, const int16_t* data_in,
                                      size_t data_length, int16_t* features) {
  int16_t total_energy = 0;
  // Sized for 240 samples: 120 per half after the first split, 60 after the second.
  int16_t hp_120[120], lp_120[120];
  int16_t hp_60[60], lp_60[60];
  size_t length = data_length >> 1;

  // 0-4000 Hz -> 2000-4000 (hp_120) and 0-2000 (lp_120).
  SplitFilter(data_in, data_length, &self->upper_state[0], &self->lower_state[0], hp_120,
              lp_120);
  // 2000-4000 -> 3000-4000 (hp_60) and 2000-3000 (lp_60).
  SplitFilter(hp_120, length, &self->upper_state[1], &self->lower_state[1], hp_60, lp_60);
  length >>= 1;
  // The next split overwrites hp_60 and lp_60, so their energies are taken first.
  LogOfEnergy(hp_60, length, kOffsetVector[5], &total_energy, &features[5]);
  LogOfEnergy(lp_60, length, kOffsetVector[4], &total_energy, &features[4]);
  // 0-2000 -> 1000-2000 (hp_60) and 0-1000 (lp_60).
  SplitFilter(lp_120, length << 1, &self->upper_state[2], &self->lower_state[2], hp_60,
              lp_60);
  LogOfEnergy(hp_60, length, kOffsetVector[3], &total_energy, &features[3]);
  // 0-1000 -> 500-1000 (hp_120) and 0-500 (lp_120).
  SplitFilter(lp_60, length, &self->upper_state[3], &self->lower_state[3], hp_120, lp_120);
  length >>= 1;
  LogOfEnergy(hp_120, length, kOffsetVector[2], &total_energy, &features[2]);
  // 0-500 -> 250-500 (hp_60) and 0-250 (lp_60).
  SplitFilter(lp_120, length, &self->upper_state[4], &self->lower_state[4], hp_60, lp_60);
  // An 80-sample frame is down to 5 samples here, at a rate of 500 Hz.
  length >>= 1;
  LogOfEnergy(hp_60, length, kOffsetVector[1], &total_energy, &features[1]);
  // 80-250 Hz.
  HighPassFilter(lp_60, length, self->hp_filter_state, hp_120);
  LogOfEnergy(hp_120, length, kOffsetVector[0], &total_energy, &features[0]);
  return total_energy;
}
