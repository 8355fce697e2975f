// Activity analysis of the echo canceller core: level detectors on a few
// bands decide whether the far end and the near end are active, which steers
// an extra suppression mode, a clamp of the suppression gains and a quiet
// period in which only comfort noise is sent.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/audio_processing/aec/aec_core_internal.h"

namespace {

// The frame counter stops here instead of running on, so it cannot overflow. By then the start-up
// tests against 100, 201 and 1249 have long been decided.
const int kFrameCounterLimit = 1200000;
const int kInitialPeriodBlocks = 1249;
const int kSpeechHoldBlocks = 20000;
const int kLowBandBins = 40;

// Zeroing everything first leaves the detector inactive with no rise or fall collected. The flag
// first makes the next level seed previous and max, so the jump from 0 to the first level never
// counts as a rise.
void InitDetector(LevelActivityDetector* d, float rise_threshold, float onset_level,
                  float reset_threshold) {
  memset(d, 0, sizeof(*d));
  d->first = 1;
  d->rise_threshold = rise_threshold;
  d->onset_level = onset_level;
  d->reset_threshold = reset_threshold;
  d->min = 50;
}

// dB of the square root of a power, floored so that digital silence gives a
// finite level.
float LevelDb(double power) {
  // The square root halves the usual figure: a power of 1e6 gives 30, and a hundredfold power adds
  // 10. Every level threshold in these functions is on this scale. The floor of 1e-20 corresponds
  // to -100.
  return static_cast<float>(10 * std::log10(std::sqrt(std::max(power, 1e-20))));
}

// Fixed-point level at 70 units per dB, so 40 dB becomes 2800. The clamp stops one short of both
// int16 limits because UpdateTracker reads 32767 and -32768 as "not set yet".
int16_t TrackerValue(float level_db) {
  const float v = std::min(std::max(70 * level_db, -32767.0f), 32766.0f);
  return static_cast<int16_t>(v);
}

// Follows the lower and upper envelope of a level. Each envelope moves an eighth of the gap
// outwards but only 1/1024 inwards: with low at 2100, a value of 1300 pulls it to 2000 at once,
// while 4148 lifts it only to 2102. The shifts drop fractions, so a value less than 1024 units
// (about 14.6 dB) above low does not lift it at all.
void UpdateTracker(LevelTracker* t, int16_t v, bool reset) {
  if (reset) {
    t->low = v;
    t->high = v;
  }
  int low = t->low, high = t->high;
  if (low == 32767 || low == -32768) {
    low = v;
  } else if (low > v) {
    low = low - ((low - v) >> 3);
  } else {
    low = low + ((v - low) >> 10);
  }
  if (high == 32767 || high == -32768) {
    high = v;
  } else if (high > v) {
    high = high - ((high - v) >> 10);
  } else {
    high = high + ((v - high) >> 3);
  }
  t->low = static_cast<int16_t>(low);
  t->high = static_cast<int16_t>(high);
  t->spread = static_cast<int16_t>(high - low);
}

// The factor 70 must match TrackerValue. With low 2100 and high 3500 the spread is 1400 and the
// middle 2800, so levels under 40 dB count as below.
bool BelowMiddle(const LevelTracker& t, float level_db) {
  return 70 * level_db < t.low + t.spread / 2;
}

// Variant of AnalyzeSignal with fixed thresholds, which can also end activity when the level
// merely stays steady and low for long enough.
void LowestBandDetector(AecCoreState* aec, float x) {
  LevelActivityDetector* d = &aec->lowest_detector;
  d->current = x;
  // A negative level restarts the range and the steady count but leaves active, rise and fall
  // alone, so an active detector stays active through digital silence.
  if (x < 0 || d->first) {
    d->previous = x;
    d->max = x;
    d->min = 50;
    d->count = 0;
    d->first = 0;
    return;
  }
  if (x > d->max) {
    d->max = x;
  } else if (x > 20 && aec->frame_counter >= 201 && x < d->min) {
    d->min = x;
  }
  const float middle = (d->min + d->max) / 2;
  if (d->active) {
    // The cast truncates, so any change smaller than 3 dB counts as steady. The run must be
    // unbroken: one larger step, or a level at or above the middle, starts it again.
    if (std::abs(static_cast<int>(x - d->previous)) <= 2 && x < middle) {
      d->count++;
    } else {
      d->count = 0;
    }
    if (x < d->previous) {
      d->fall += d->previous - x;
      // This is only reached on a falling block. Either more than 50 steady blocks or a collected
      // fall of 10 dB ends the activity, and both need a level in the lower half of the range.
      if ((d->count > 50 || d->fall >= 10) && x < middle) {
        d->active = 0;
        d->fall = 0;
      }
    } else {
      d->rise += x - d->previous;
      if (d->rise > 3) {
        d->rise = 0;
        d->fall = 0;
        d->count = 0;
      }
    }
  } else {
    if (x > d->previous) {
      d->rise += x - d->previous;
      // The range test keeps a nearly constant signal from triggering. Because min starts at 50,
      // max has to pass 60 until a lower level has been recorded.
      if (x >= 30 && d->rise >= 10 && d->max - d->min > 10) {
        d->active = 1;
        d->rise = 0;
      }
    } else {
      d->fall += d->previous - x;
      if (d->fall > 3) {
        d->rise = 0;
        d->fall = 0;
      }
    }
  }
  d->previous = x;
}

}  // namespace

// Hysteresis detector on a level in dB. It sums the rises and falls between blocks and switches
// state when enough has collected in one direction; a counter-movement larger than reset_threshold
// discards the sums, while smaller ripple is tolerated.
void AnalyzeSignal(LevelActivityDetector* d, float x) {
  d->current = x;
  if (d->first) {
    d->previous = x;
    d->max = x;
    d->min = 50;
    d->fall = 0;
    d->rise = 0;
    d->count = 0;
    d->first = 0;
    return;
  }
  // After the first block the range only widens. Levels of 55 and more do not raise max, and
  // levels of 18 or less do not lower min, so extremes do not shift the middle that the decisions
  // use.
  if (x < 55 && x > d->max) {
    d->max = x;
  } else if (x > 18 && x < d->min) {
    d->min = x;
  }
  const float T = d->rise_threshold, R = d->reset_threshold;
  if (d->active) {
    if (x < d->previous) {
      d->fall += d->previous - x;
      d->count++;
      // With T 16, R 4, min 20 and max 50, activity ends after 16 dB of collected fall once the
      // level is under 35, or on any falling block under 24.
      if ((d->fall >= T && x < (d->min + d->max) / 2) ||
          (d->fall >= T / 2 && x < (d->min + d->max) / 4) || x < d->min + R) {
        d->active = 0;
        d->count = 0;
        d->rise = 0;
        d->fall = 0;
      }
    } else {
      d->rise += x - d->previous;
      if (d->rise > R) {
        d->rise = 0;
        d->fall = 0;
        d->count = 0;
      }
    }
  } else {
    if (x > d->previous) {
      d->rise += x - d->previous;
      d->count++;
      // With the same numbers, onset takes a rise of 16 dB ending at 35 or higher, or only 8 dB if
      // the level also reaches onset_level. The range must exceed T in both cases.
      if (((d->rise >= T && x >= (d->min + d->max) / 2) ||
           (d->rise >= T / 2 && x >= d->onset_level && x > (d->min + d->max) / 2)) &&
          d->max - d->min > T) {
        d->active = 1;
        d->rise = 0;
        d->fall = 0;
        d->count = 0;
      }
    } else {
      d->fall += d->previous - x;
      if (d->fall > R) {
        d->rise = 0;
        d->fall = 0;
        d->count = 0;
      }
    }
  }
  d->previous = x;
}

void InitActivity(AecCoreState* aec) {
  aec->routing_is_zero = 0;
  aec->speech_run = 0;
  aec->speech_seen = 0;
  aec->speech_hold = 0;
  aec->frame_counter = 0;
  aec->initial_period = 0;
  aec->far_low_power = aec->near_low_power = aec->error_low_power = aec->near_lowest_power = 0;
  aec->far_low_db = aec->near_low_db = aec->error_low_db = aec->lowest_db = aec->output_db = 0;
  InitDetector(&aec->far_detector, 16, 40, 4);
  InitDetector(&aec->near_detector, 10, 50, 3);
  InitDetector(&aec->near_end_state, 10, 50, 3);
  // The thresholds stay zero because LowestBandDetector uses its own constants.
  InitDetector(&aec->lowest_detector, 0, 0, 0);
  // These extremes mark both envelopes as unset, so the first value replaces them directly instead
  // of being approached step by step.
  aec->lowest_tracker = {32767, -32768, 0};
  aec->near_low_tracker = {32767, -32768, 0};
  aec->supp_request = 0;
  aec->mean_gain = aec->low_mean_gain = aec->band_median = aec->band_quartile = 0;
  aec->clamp = 0;
  memset(aec->sOut, 0, sizeof(aec->sOut));
  aec->quiet_mode = 0;
  aec->supp_sum[0] = aec->supp_sum[1] = 0;
  aec->voice_probability = -1;
}

// Reads lowest_detector as the last ActivityBandAnalysis call left it, and sets the flags that the
// later gain steps test.
void ActivityBlockStart(AecCoreState* aec, float voice_probability) {
  aec->voice_probability = voice_probability;
  aec->routing_is_zero = aec->routing_mode == 0;
  if (voice_probability > 0.5f) {
    // The increment comes after the comparison, so the eleventh consecutive voiced block sets
    // speech_seen. Each further voiced block renews the hold.
    if (aec->speech_run++ >= 10) {
      aec->speech_seen = 1;
      aec->speech_hold = kSpeechHoldBlocks;
    }
  } else {
    aec->speech_run = 0;
  }
  if (aec->speech_seen == 1) {
    aec->speech_hold--;
    // The hold is only an upper bound: speech_seen drops at once when the lowest band is inactive,
    // even in the block that has just set it.
    if (aec->speech_hold <= 0 || !aec->lowest_detector.active) aec->speech_seen = 0;
  }
}

void ActivityFrameCounter(AecCoreState* aec) {
  if (aec->frame_counter < kFrameCounterLimit) {
    aec->frame_counter++;
    aec->initial_period = aec->frame_counter <= kInitialPeriodBlocks && aec->hardware_flag == 0;
  } else {
    aec->initial_period = 0;
  }
  // A switch into routing mode 3 opens a new initial period.
  if (aec->routing_mode == 3 && aec->prev_routing_mode != 3) aec->frame_counter = 10;
}

void ActivityBandAnalysis(AecCoreState* aec) {
  double far_sum = 0, near_sum = 0, error_sum = 0;
  for (int i = 0; i < kLowBandBins; ++i) {
    far_sum += aec->sx[i];
    near_sum += aec->sd[i];
    error_sum += aec->se[i];
  }
  const double lowest_sum = static_cast<double>(aec->sd[0]) + aec->sd[1];
  // Keeping 0.9 of the old power limits how fast a level can drop: about 0.23 dB per block, so a
  // fall of 10 dB takes at least 44 blocks.
  aec->far_low_power = static_cast<float>(0.9 * aec->far_low_power + 0.1 * far_sum);
  aec->near_low_power = static_cast<float>(0.9 * aec->near_low_power + 0.1 * near_sum);
  aec->error_low_power = static_cast<float>(0.9 * aec->error_low_power + 0.1 * error_sum);
  aec->near_lowest_power = static_cast<float>(0.9 * aec->near_lowest_power + 0.1 * lowest_sum);
  aec->far_low_db = LevelDb(aec->far_low_power / kLowBandBins);
  aec->near_low_db = LevelDb(aec->near_low_power / kLowBandBins);
  aec->error_low_db = LevelDb(aec->error_low_power / kLowBandBins);
  aec->lowest_db = LevelDb(aec->near_lowest_power * 0.5);

  AnalyzeSignal(&aec->far_detector, aec->far_low_db);
  AnalyzeSignal(&aec->near_detector, aec->near_low_db);
  LowestBandDetector(aec, aec->lowest_db);

  // During the first blocks the smoothed powers are still building up from zero, so both envelopes
  // are pinned to the current level and the spread stays 0.
  const bool reset = aec->frame_counter < 100;
  UpdateTracker(&aec->lowest_tracker, TrackerValue(aec->lowest_db), reset);
  UpdateTracker(&aec->near_low_tracker, TrackerValue(aec->near_low_db), reset);
}

void ActivitySuppressionRequest(AecCoreState* aec, float hNlFbLow) {
  // For gains below 1 a larger overdrive lowers p. With an overdrive of 2, a gain of 0.7 gives
  // 0.49 and passes the first test below, while 0.8 gives 0.64 and also needs the error to lie
  // more than 2 dB under the near end.
  const float p = powf(hNlFbLow, aec->overDriveSm);
  const float erl_average = aec->erl.average;
  const bool far_condition =
      aec->far_low_db > 30 && aec->far_detector.active &&
      (aec->far_low_db - aec->near_low_db < 10 || erl_average < 10);
  const bool near_condition =
      !(aec->near_low_db > 30 && aec->lowest_db - aec->noise_db > 10) &&
      !aec->lowest_detector.active;
  if (aec->initial_period && aec->routing_mode == 3) {
    // low_mean_gain is the value from the last ActivityGainClamp call; it is not computed here.
    aec->supp_request = aec->far_detector.active && aec->low_mean_gain < 0.6f ? 1 : 0;
  } else if (far_condition &&
             (p < 0.6f || (aec->near_low_db - aec->error_low_db > 2 && p < 0.8f))) {
    // Request 2 is the stronger one and is made only without signs of near-end activity.
    // ActivityGainClamp then triggers more easily and cuts deeper.
    aec->supp_request = near_condition ? 2 : 1;
  } else {
    aec->supp_request = 0;
  }
}

void ActivityGainClamp(AecCoreState* aec, float hNl[PART_LEN1]) {
  float sum = 0;
  for (int i = 0; i < PART_LEN1; ++i) sum += hNl[i];
  aec->mean_gain = sum / PART_LEN;
  float low = 0;
  for (int i = 0; i < 8; ++i) low += hNl[i];
  aec->low_mean_gain = low / 8;
  const bool low_dominant = aec->low_mean_gain - aec->mean_gain > 0.2f;

  // Bins are twice as wide in frequency for half the mult, so start and length shrink with mult to
  // keep the same range: bins 4 to 27 for mult 1, bins 2 to 13 for mult 2.
  const int n = 24 / aec->mult;
  float band[PART_LEN];
  memcpy(band, &hNl[4 / aec->mult], sizeof(float) * n);
  // Works on a copy, so the selection cannot disturb the bin order of hNl. For n = 24 the ranks
  // are 5 and 11, for n = 12 they are 2 and 5.
  SelectTwoOrderStatistics(band, n, static_cast<int>(std::floor(0.25f * (n - 1))),
                           static_cast<int>(std::floor(0.5f * (n - 1))), &aec->band_quartile,
                           &aec->band_median);

  aec->clamp = 0;
  if (!aec->routing_is_zero && aec->erl.average < 30 && !low_dominant && !aec->speech_seen) {
    if (aec->supp_request == 2) {
      if ((aec->band_median < 0.8f && aec->low_mean_gain < 0.4f) || aec->band_quartile < 0.2f) {
        aec->clamp = 2;
      }
    } else if (aec->supp_request == 1) {
      if ((aec->band_median < 0.2f && aec->low_mean_gain < 0.2f) || aec->band_quartile < 0.1f) {
        aec->clamp = 1;
      }
    }
  }
  if (aec->clamp != 0) {
    // One flat gain replaces the whole curve, so bins that were below it are raised. A quartile of
    // 0.15 becomes 0.015 under clamp 2.
    const float g = aec->clamp == 1 ? aec->band_quartile : 0.1f * aec->band_quartile;
    for (int i = 0; i < PART_LEN1; ++i) hNl[i] = g;
  }
}

void ActivityQuietPeriod(AecCoreState* aec, float hNl[PART_LEN1], float efw[2][PART_LEN1]) {
  const float* g = KovraRtcAec_kExtendedSmoothingCoefficients[aec->mult - 1];
  for (int i = 0; i < PART_LEN1; ++i) {
    aec->sOut[i] = g[0] * aec->sOut[i] + g[1] * (efw[0][i] * efw[0][i] + efw[1][i] * efw[1][i]);
  }
  float sorted[56];
  memcpy(sorted, &aec->sOut[8], sizeof(sorted));
  // Rank 41 of 56 is roughly the upper quartile of bins 8 to 63, so a few strong bins do not
  // determine output_db.
  std::nth_element(sorted, sorted + 41, sorted + 56);
  aec->output_db = LevelDb(sorted[41]);

  const bool quiet_near = !aec->speech_seen && !aec->lowest_detector.active;
  const bool lowest_below = BelowMiddle(aec->lowest_tracker, aec->lowest_db);
  const bool near_below = BelowMiddle(aec->near_low_tracker, aec->near_low_db);
  int mode = 0;
  // The first matching mode wins. All three need an active far end and no near-end activity; they
  // differ in whether low gains, closeness to the noise level or low absolute levels show that
  // nothing worth sending remains.
  if (aec->far_detector.active) {
    if (aec->low_mean_gain < 0.2f && quiet_near && lowest_below && near_below) {
      mode = 1;
    } else if (aec->near_low_db < 35 && aec->near_low_db - aec->noise_db < 10 && quiet_near &&
               lowest_below && near_below && aec->near_detector.max > 40) {
      mode = 2;
    } else if (aec->near_low_db < 40 && aec->lowest_db < 35 && aec->output_db < 30 &&
               quiet_near) {
      mode = 3;
    }
  }
  // The mode is recorded even when the conditions below prevent the attenuation.
  aec->quiet_mode = mode;
  if (mode != 0 && !aec->routing_is_zero && aec->erl.average < 30) {
    float sum = 0;
    for (int i = 0; i < PART_LEN1; ++i) {
      hNl[i] *= 0.01f;
      sum += hNl[i];
    }
    // With this id only the gains are reduced and the spectrum in efw stays as it is.
    if (aec->magic_id != 994) {
      for (int i = 0; i < PART_LEN1; ++i) {
        efw[0][i] *= 0.01f;
        efw[1][i] *= 0.01f;
      }
    }
    aec->supp_sum[1] += sum;
  }
}

int KovraRtcAec_far_signal_state(AecCoreState* aec) { return aec->far_detector.active; }

int KovraRtcAec_near_signal_state(AecCoreState* aec) { return aec->near_end_state.active; }

// Reports 0 and the running sum of the already attenuated gains, which is a sum of factors and not
// a dB value. On a null argument nothing is written.
int KovraRtcAec_GetDbSuppressed(AecCoreState* aec, float* first, float* second) {
  if (aec == nullptr || first == nullptr || second == nullptr) return -1;
  *first = 0;
  *second = aec->supp_sum[1];
  return 0;
}
