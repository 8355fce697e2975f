// Echo metrics (ERL, ERLE, A_NLP from block levels) and delay statistics
// (a histogram of the delay estimator's answers) of the echo canceller core.
#include <cmath>
#include <cstring>

#include "media/audio_processing/aec/aec_core_internal.h"
#include "media/audio_processing/delay_estimator/delay_estimator_wrapper.h"

namespace {

const int kDelayMetricsBlocks = 1250;  // 5 s at 16 kHz
// Minimum number of blocks with echoState set within one measuring window of UpdateEchoMetrics.
const int kStateCounterMin = 101;

void InitLevel(AecPowerLevel* level) {
  level->block_energy_sum = 0;
  level->block_count = 0;
  level->frame_level = 0;
  level->frame_level_sum = 0;
  level->frame_count = 0;
  // Far above real levels, so the first positive frame level becomes the minimum.
  level->minimum_level = 1.0e17f;
  level->average_level = 0;
}

// An average of -50 means "no value yet" to UpdateStats. Minimum and maximum start crossed over,
// so the first value inside that range sets both.
void InitStats(AecEchoStats* stats) {
  stats->instant = -50;
  stats->average = -50;
  stats->minimum = 50;
  stats->maximum = -50;
  stats->sum = 0;
  stats->upper_sum = 0;
  stats->upper_mean = -50;
  stats->count = 0;
  stats->upper_count = 0;
}

// instant feeds the smoothed average, value feeds the extremes and sums. They are the same for ERL
// and ERLE but differ for A_NLP.
void UpdateStats(AecEchoStats* stats, float instant, float value) {
  stats->instant = instant;
  if (value > stats->maximum) stats->maximum = value;
  if (value < stats->minimum) stats->minimum = value;
  stats->count++;
  stats->sum += value;
  // The first update takes the value itself as average; later ones move a tenth of the way, so 20
  // followed by 30 gives 21.
  if (stats->average == -50) {
    stats->average = stats->sum / stats->count;
  } else {
    stats->average = static_cast<float>(0.9 * stats->average + 0.1 * instant);
  }
  // Compares with the average just updated. A first value equals it and is not counted; the 30
  // from a sequence 20, 30 exceeds 21 and enters the upper mean.
  if (value > stats->average) {
    stats->upper_count++;
    stats->upper_sum += value;
    stats->upper_mean = stats->upper_sum / stats->upper_count;
  }
}

// 10 log10 of a quotient; false when it cannot be formed (a level that is
// not above its floor), which would otherwise give NaN or infinity.
bool RatioDb(double numerator, double denominator, float* db) {
  // Written as negated comparisons so that NaN is rejected as well. The output is left untouched
  // in that case.
  if (!(denominator > 0) || !(numerator > 0)) return false;
  *db = static_cast<float>(10 * std::log10(numerator / denominator + 1e-10));
  return std::isfinite(*db);
}

}  // namespace

void InitMetrics(AecCoreState* aec) {
  aec->stateCounter = 0;
  InitLevel(&aec->farlevel);
  InitLevel(&aec->nearlevel);
  InitLevel(&aec->linoutlevel);
  InitLevel(&aec->nlpoutlevel);
  InitStats(&aec->erl);
  InitStats(&aec->erle);
  InitStats(&aec->aNlp);
}

void InitDelayStatistics(AecCoreState* aec) {
  memset(aec->delay_histogram, 0, sizeof(aec->delay_histogram));
  aec->num_delay_values = 0;
  aec->delay_median = -1;
  aec->delay_std = -1;
  aec->fraction_poor_delays = -1.0f;
  aec->delay_metrics_delivered = 0;
  aec->short_path = 1;
}

void UpdateLevel(AecPowerLevel* level, float in[2][PART_LEN1]) {
  // Bins 0 and PART_LEN occur once in the full spectrum while the others also stand for their
  // mirror image, hence the half weight. Their imaginary parts are not read.
  float energy = (in[0][0] * in[0][0]) / 2 + (in[0][PART_LEN] * in[0][PART_LEN]) / 2;
  for (int k = 1; k < PART_LEN; ++k) energy += in[0][k] * in[0][k] + in[1][k] * in[1][k];
  energy /= PART_LEN2;
  level->block_energy_sum += energy;
  if (level->block_count++ < 4) return;
  // Five blocks make a frame level.
  level->frame_level = level->block_energy_sum / (PART_LEN * 4);
  level->block_energy_sum = 0;
  level->block_count = 0;
  // The minimum follows a drop at once and climbs by 0.1 percent per frame, taking about 700
  // frames to double. Zero levels are skipped, since a minimum of 0 could never climb again.
  if (level->frame_level > 0) {
    if (level->frame_level < level->minimum_level) {
      level->minimum_level = level->frame_level;
    } else {
      level->minimum_level *= 1.001f;
    }
  }
  const int frames = level->frame_count++;
  level->frame_level_sum += level->frame_level;
  if (frames >= 50) {
    level->average_level = level->frame_level_sum / 50;
    level->frame_level_sum = 0;
    level->frame_count = 0;
  }
}

// Relies on UpdateLevel having run for the levels of this block. It evaluates once per window,
// when the far level's frame count has wrapped to zero, which takes 51 frames of five blocks, or
// 255 blocks.
void UpdateEchoMetrics(AecCoreState* aec) {
  if (aec->echoState) aec->stateCounter++;
  if (aec->routing_mode != aec->prev_routing_mode) {
    InitStats(&aec->erl);
    InitStats(&aec->erle);
    InitStats(&aec->aNlp);
  }
  if (aec->farlevel.frame_count != 0) return;
  // The block count is zero only in the block that closed the window. In the next four blocks
  // frame_count is still zero, so they just clear stateCounter again.
  if (aec->stateCounter >= kStateCounterMin && aec->farlevel.block_count == 0 &&
      aec->far_detector.active && aec->speech_seen == 0) {
    // Near level above its background: an average of 1000 with a minimum of 100 leaves about 900,
    // and a far average of 9000 then gives an ERL of 10 dB. The factor just under 1 keeps the
    // difference positive when average and minimum are equal.
    const double echo = aec->nearlevel.average_level - 0.99995 * aec->nearlevel.minimum_level;
    float v, u;
    if (RatioDb(aec->farlevel.average_level, echo, &v)) UpdateStats(&aec->erl, v, v);
    const double lin_floor =
        2 * (aec->linoutlevel.average_level - 0.99995 * aec->linoutlevel.minimum_level);
    // u compares the levels above their floors and v the full averages. Both must be valid, or
    // A_NLP skips this window.
    if (RatioDb(echo, lin_floor, &u) &&
        RatioDb(aec->nearlevel.average_level, 2.0 * aec->linoutlevel.average_level, &v)) {
      UpdateStats(&aec->aNlp, u, v);
    }
    const double nlp_floor =
        2 * (aec->nlpoutlevel.average_level - 0.99995 * aec->nlpoutlevel.minimum_level);
    if (RatioDb(echo, nlp_floor, &v)) UpdateStats(&aec->erle, v, v);
  }
  aec->stateCounter = 0;
}

void UpdateDelayStatistics(AecCoreState* aec, const float far_magnitude[PART_LEN1],
                           const float near_magnitude[PART_LEN1]) {
  // The far spectrum has to be in the estimator before the near one is matched against it. If
  // adding it fails, the block yields no delay.
  if (KovraRtc_AddFarSpectrumFloat(aec->delay_estimator_farend, far_magnitude, PART_LEN1) != 0) {
    return;
  }
  const int delay =
      KovraRtc_DelayEstimatorProcessFloat(aec->delay_estimator, near_magnitude, PART_LEN1);
  // Negative or too large answers are not counted, so collecting kDelayMetricsBlocks values can
  // take longer than that many blocks.
  if (delay >= 0 && delay < kHistorySizeBlocks) {
    aec->delay_histogram[delay]++;
    aec->num_delay_values++;
  }
  // Automatic evaluation begins only after KovraRtcAec_GetDelayMetricsCore has been called once;
  // until then the histogram keeps growing.
  if (aec->delay_metrics_delivered == 1 && aec->num_delay_values >= kDelayMetricsBlocks) {
    UpdateDelayMetrics(aec);
    const int median = aec->delay_median;
    aec->short_path = (aec->delayIdx < 9 || (median >= 0 && median <= 64)) ? 1 : 0;
  }
}

// Turns the histogram into median, spread and poor fraction, then empties it. A second call
// without new values in between therefore reports -1 for all three.
void UpdateDelayMetrics(AecCoreState* aec) {
  const int num_delay_values = aec->num_delay_values;
  if (num_delay_values == 0) {
    aec->delay_median = -1;
    aec->delay_std = -1;
    aec->fraction_poor_delays = -1;
    return;
  }
  // 8 ms for mult 1 and 4 ms for mult 2, with PART_LEN at 64.
  const int kMsPerBlock = PART_LEN / (aec->mult * 8);
  int my_median = num_delay_values / 2;
  int index = 0;
  for (int i = 0; i < kHistorySizeBlocks; ++i) {
    my_median -= aec->delay_histogram[i];
    // Stops at the bin holding the middle value. With two answers of 10 and three of 11 the count
    // goes 2, 0, -1, so index is 11.
    if (my_median < 0) {
      index = i;
      break;
    }
  }
  aec->delay_median = (index - kLookaheadBlocks) * kMsPerBlock;
  long long l1 = 0;
  for (int i = 0; i < kHistorySizeBlocks; ++i) {
    l1 += static_cast<long long>(aec->delay_histogram[i]) * std::abs(i - index);
  }
  // Mean absolute distance from the median, not a standard deviation, rounded to whole blocks
  // before the conversion: a distance sum of 7 over 5 values gives (7 + 2) / 5 = 1 block.
  aec->delay_std = static_cast<int>((l1 + num_delay_values / 2) / num_delay_values) * kMsPerBlock;
  int covered = 0;
  // Delays in this span count as covered and the rest as poor. The span must fit inside the
  // histogram.
  for (int i = kLookaheadBlocks; i < kLookaheadBlocks + kExtendedNumPartitions; ++i) {
    covered += aec->delay_histogram[i];
  }
  aec->fraction_poor_delays =
      static_cast<float>(num_delay_values - covered) / num_delay_values;
  memset(aec->delay_histogram, 0, sizeof(aec->delay_histogram));
  aec->num_delay_values = 0;
}

void KovraRtcAec_GetEchoStats(AecCoreState* aec, AecEchoStats* erl, AecEchoStats* erle,
                              AecEchoStats* a_nlp) {
  *erl = aec->erl;
  *erle = aec->erle;
  *a_nlp = aec->aNlp;
}

int KovraRtcAec_GetDelayMetricsCore(AecCoreState* aec, int* median, int* std,
                                    float* fraction_poor_delays) {
  if (aec->delay_logging_enabled == 0) return -1;
  // The first call evaluates whatever has been collected so far. Later calls return the stored
  // figures, which UpdateDelayStatistics renews.
  if (aec->delay_metrics_delivered == 0) {
    UpdateDelayMetrics(aec);
    aec->delay_metrics_delivered = 1;
  }
  *median = aec->delay_median;
  *std = aec->delay_std;
  *fraction_poor_delays = aec->fraction_poor_delays;
  return 0;
}

// Asks the estimator for its latest answer directly, so it depends neither on
// delay_logging_enabled nor on the histogram; only short_path comes from the statistics.
int KovraRtcAec_GetDelayAndQuality(AecCoreState* aec, int* delay_ms, int* quality,
                                   int* short_path) {
  const int ms_per_block = PART_LEN / (8 * aec->mult);
  *delay_ms = ms_per_block * (KovraRtc_last_delay(aec->delay_estimator) - kLookaheadBlocks);
  *quality = KovraRtc_last_delay_quality(aec->delay_estimator);
  *short_path = aec->short_path;
  return 0;
}
