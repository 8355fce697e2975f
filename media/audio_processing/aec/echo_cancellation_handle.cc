/*
 * Runs one echo-canceller instance around the core. BufferFarend queues loudspeaker samples and
 * cuts them into blocks for the core; Process then cancels a captured frame against them. The two
 * meet in the handle: BufferFarend raises the core's system delay, from which Process derives
 * knownDelay, and Process sets the skew with which BufferFarend stretches the next far-end frame.
 * Create comes first, then Init, because the audio calls, set_config and the status calls refuse a
 * handle without the init mark. Most failures leave a code in lastError, which later successes do
 * not clear.
 */
#include "media/audio_processing/aec/echo_cancellation_handle.h"

#include <cstdlib>
#include <cstring>

#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/aec/aec_resampler.h"
#include "media/base/data/ring_buffer.h"

namespace {

const int kAecInitCheck = 42;
const int kFarPreBufferSamples = PART_LEN2 + 5 * FRAME_LEN;  // 448
const int kReviewPeriodCalls = 500;  // a review on every 501st call
// With drift compensation on, the drift of the first 25 calls is ignored; GetSkew sees its first
// raw value on call 26.
const int kSkewStartCalls = 25;
// Has to hold the resampler's largest output of 2 n + 2 samples: 322 for n = 160 at the skew floor
// of -0.5. Longer frames or a lower floor need a new bound.
const int kMaxResampledSamples = 400;

int16_t ClampInt16(int v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Forgets the alignment and the last review's delay, spread and fraction. confirmations, holdoff
// and last_quality are left alone: Init clears them itself, so a reset from Process keeps them.
void ResetDelayState(AecHandle* self) {
  self->delay_offset_ms = 0;
  self->knownDelay = 0;
  self->filtDelay = 0;
  self->delayChange = 0;
  self->routing_countdown = 0;
  self->last_delay_ms = 0;
  self->last_spread_ms = 0;
  self->last_fraction = 0;
  self->review_counter = 0;
}

// Whether this review confirms the estimate d. Every bound on d is a signed
// comparison: d is negative until the estimator answers and whenever the
// echo leads the far end, and such a review must not pass.
bool Confirms(AecHandle* self, int d, int q, int s, float f, bool* reached_other_rules) {
  *reached_other_rules = false;
  // The first rule wants an unchanged reading whose quality still rises, hence the exact compares:
  // d = 120 twice with q going from 5000 to 6000 passes if the other tests hold. Passing here
  // leaves routing_countdown untouched.
  const bool f_extreme = f == 0.0f || f == 1.0f;
  if (d >= 80 && d == self->last_delay_ms && f == self->last_fraction &&
      self->routing_mode == 1 && s <= 4 && f_extreme && q > self->last_quality &&
      self->erl_average <= 14) {
    return true;
  }
  *reached_other_rules = true;
  // From here on a move of up to 4 ms still counts as the same delay: 100 after 97 passes this
  // part, 100 after 95 does not.
  const int change = d > self->last_delay_ms ? d - self->last_delay_ms : self->last_delay_ms - d;
  // After a routing change shorter delays are accepted, from 24 ms, but this quality and the last
  // must both reach 9001. Each review that gets this far uses up one of the five, whether it
  // confirms or not.
  if (self->routing_countdown > 0) {
    self->routing_countdown--;
    return d >= 24 && change <= 4 && f == self->last_fraction && s <= 4 && f_extreme &&
           self->last_quality >= 9001 && q >= 9001;
  }
  // Outside the countdown the estimate must be steadier: a fraction of exactly 1, and no spread in
  // this review or the last.
  return d >= 50 && change <= 4 && f == self->last_fraction && q >= 11001 && f == 1.0f &&
         s == 0 && s == self->last_spread_ms;
}

// One review of the signal-based delay estimate; a confirmed estimate
// shifts the alignment by d - 8 ms.
void ReviewDelay(AecHandle* self, int d, int q, int s, float f) {
  // Set before the rules are applied, so the review that notices the change is already judged by
  // the countdown rule.
  if (self->routing_mode != self->prev_routing_mode) self->routing_countdown = 5;

  self->pending_shift = 0;
  bool reached_other_rules = false;
  // Confirmations must be consecutive; a failed review sets the count back to 0.
  if (Confirms(self, d, q, s, f, &reached_other_rules)) {
    self->confirmations++;
  } else if (reached_other_rules) {
    self->confirmations = 0;
  }
  // The count restarts even if a veto below cancels the shift, so the evidence then has to be
  // gathered again.
  if (self->confirmations >= 2) {
    self->confirmations = 0;
    self->routing_countdown = 0;
    self->pending_shift = 1;
  }

  // The two reviews after a shift cannot shift. If every review confirms, those two still use up
  // one pair of confirmations and the next two form another, so the earliest new shift is four
  // reviews later.
  if (self->holdoff > 0) {
    self->holdoff--;
    self->pending_shift = 0;
  }
  if (self->auto_delay == 0) self->pending_shift = 0;
  // msInSndCardBuf is here the clamped report plus 10 ms, without the offset: at 510 an estimate
  // of 291 is refused, as the sum reaches 801.
  if (self->msInSndCardBuf + d >= 801) self->pending_shift = 0;
  // erl_average starts at -50, so a loss not yet measured is treated like a high one.
  if (s >= 9 && (self->erl_average > 34 || self->erl_average == -50) && f > 0.5f) {
    self->pending_shift = 0;
  }

  // Kept even when a veto stopped the shift, because Confirms compares each review with the one
  // before it.
  self->last_delay_ms = d;
  self->last_spread_ms = s;
  self->last_fraction = f;
  self->last_quality = q;
  self->review_counter = 0;

  // A negative or short estimate never shifts: the shift would move the
  // alignment the wrong way.
  if (self->pending_shift && d >= 20) {
    // There are 8 * rate_factor samples in a millisecond: d = 100 at a split rate of 16000 gives
    // 92 ms, or 92 * 8 * 2 = 1472 samples. Both delays move together, so unless the clamp acts
    // their difference stays the same and EstimateBufDelay does not take the jump for a delay
    // change.
    const int shift_ms = d - 8;
    self->delay_offset_ms += shift_ms;
    const int shift = shift_ms * 8 * self->rate_factor;
    self->knownDelay += shift;
    self->filtDelay = ClampInt16(self->filtDelay + shift);
    self->holdoff = 2;
  }
  self->pending_shift = 0;
}

// Turns the reported sound-card delay into the core's known delay, through
// a smoothed estimate of the far-end buffer delay.
int EstimateBufDelay(AecHandle* self) {
  // The report becomes samples, 960 for 60 ms at rate_factor 2, less the system delay that
  // BufferFarend raises with every far-end frame.
  int current = self->msInSndCardBuf * 8 * self->rate_factor -
                KovraRtcAec_system_delay(self->aec) + FRAME_LEN * self->rate_factor;
  if (self->skewMode == 1 && self->resample == 1) current -= kResamplingDelay;
  // Below one block the core's far-end read pointer is moved, and the estimate follows by a block
  // for each step the call returns.
  if (current < PART_LEN) current += PART_LEN * KovraRtcAec_MoveFarReadPtr(self->aec, 1);

  // Each call goes a twentieth of the way, so one jittery report hardly matters: filtDelay 400 and
  // current 600 give 410. The stored result is never negative.
  const double filtered = 0.95 * self->filtDelay + 0.05 * current;
  int filt = static_cast<int>(filtered);
  if (filt == -1) {
    filt = current > 0 ? current / 2 : 0;
  } else if (filt < 0) {
    filt = 0;
  }
  self->filtDelay = ClampInt16(filt);

  // A gap of 128 to 384 samples counts as aligned. Outside it delayChange counts calls, starting
  // over if the previous gap lay beyond the opposite limit. A small gap is ignored once knownDelay
  // is 0, since it cannot go lower.
  const int diff = self->filtDelay - self->knownDelay;
  if (diff >= 385) {
    self->delayChange = self->lastDelayDiff > 127 ? self->delayChange + 1 : 0;
  } else if (diff <= 127 && self->knownDelay > 0) {
    self->delayChange = self->lastDelayDiff < 385 ? self->delayChange + 1 : 0;
  } else {
    self->delayChange = 0;
  }
  // Only 26 counted calls in a row move knownDelay, to 256 samples below the smoothed delay: 700
  // gives 444. That gap lies inside the aligned band, so the counting ends. The returned diff is
  // the one from before the move.
  if (self->delayChange == 26) {
    self->knownDelay = self->filtDelay > 256 ? self->filtDelay - 256 : 0;
  }
  return diff;
}

}  // namespace

int KovraRtcAec_Create(AecHandle** aecInst) {
  if (aecInst == nullptr) return -1;
  // calloc leaves the pointers null, so if a creation below fails, Free finds null for the parts
  // not reached yet.
  AecHandle* self = static_cast<AecHandle*>(calloc(1, sizeof(AecHandle)));
  *aecInst = self;
  if (self == nullptr) return -1;
  if (KovraRtcAec_CreateAec(&self->aec) == -1 ||
      KovraRtcAec_CreateResampler(&self->resampler) == -1 ||
      (self->far_pre_buf = KovraRtc_CreateBuffer(kFarPreBufferSamples, sizeof(float))) == nullptr) {
    KovraRtcAec_Free(self);
    *aecInst = nullptr;
    return -1;
  }
  // Set here and not in Init, so re-initialising keeps the mode last given to
  // KovraRtcAec_set_special_config.
  self->routing_mode = 1;
  self->prev_routing_mode = 1;
  self->lastError = 0;
  self->initFlag = 0;
  return 0;
}

int KovraRtcAec_Free(AecHandle* self) {
  if (self == nullptr) return -1;
  KovraRtc_FreeBuffer(self->far_pre_buf);
  KovraRtcAec_FreeAec(self->aec);
  KovraRtcAec_FreeResampler(self->resampler);
  free(self);
  return 0;
}

// Restarts the handle at the given rates; 48000 runs as 32000. A failure returns either -1 or the
// error code itself, as for a bad rate, so test for nonzero and not for -1.
int KovraRtcAec_Init(AecHandle* self, int32_t sampFreq, int32_t scSampFreq) {
  if (self == nullptr) return -1;
  if (sampFreq == 48000) sampFreq = 32000;
  if (sampFreq != 8000 && sampFreq != 16000 && sampFreq != 32000) {
    self->lastError = AEC_BAD_PARAMETER_ERROR;
    return AEC_BAD_PARAMETER_ERROR;
  }
  self->sampFreq = sampFreq;
  if (scSampFreq < 1 || scSampFreq > 96000) {
    self->lastError = AEC_BAD_PARAMETER_ERROR;
    return AEC_BAD_PARAMETER_ERROR;
  }
  self->scSampFreq = scSampFreq;
  if (KovraRtcAec_InitAec(self->aec, sampFreq) == -1 ||
      KovraRtcAec_InitResampler(self->resampler, scSampFreq) == -1) {
    self->lastError = AEC_UNSPECIFIED_ERROR;
    return AEC_UNSPECIFIED_ERROR;
  }
  if (KovraRtc_InitBuffer(self->far_pre_buf) == -1) {
    self->lastError = AEC_UNSPECIFIED_ERROR;
    return -1;
  }
  // The far end is led by 64 zeros: the first block overlaps nothing.
  KovraRtc_MoveReadPtr(self->far_pre_buf, -PART_LEN);

  // Must precede KovraRtcAec_set_config below, which refuses a handle without this mark.
  self->initFlag = kAecInitCheck;
  // At 32000 the audio comes in two bands, so delays are counted at 16000 and rate_factor is 2.
  // With a 48000 Hz device sampFactor is then 3.
  self->splitSampFreq = sampFreq == 32000 ? 16000 : sampFreq;
  self->skewMode = kAecFalse;
  self->skew_call_counter = 0;
  self->resample = kAecFalse;
  self->skew = 0;
  self->msInSndCardBuf = 0;
  self->lastDelayDiff = 0;
  self->confirmations = 0;
  self->holdoff = 0;
  self->last_quality = 0;
  self->auto_delay = 0;
  self->pending_shift = 0;
  self->erl_average = -50;
  ResetDelayState(self);
  self->sampFactor = static_cast<float>(scSampFreq) / self->splitSampFreq;
  self->rate_factor = self->splitSampFreq / 8000;

  // These defaults replace earlier settings, so a caller with its own has to apply them again
  // after each Init.
  AecHandleConfig config;
  config.nlpEnabled = kAecTrue;
  config.autoDelayMode = 0;
  config.nlpMode = kAecNlpModerate;
  config.skewMode = kAecFalse;
  config.metricsMode = kAecFalse;
  config.delay_logging = kAecFalse;
  if (KovraRtcAec_set_config(self, config) == -1) {
    self->lastError = AEC_UNSPECIFIED_ERROR;
    return -1;
  }
  return 0;
}

int KovraRtcAec_BufferFarend(AecHandle* self, const int16_t* farend, int16_t nrOfSamples) {
  if (self == nullptr) return -1;
  if (farend == nullptr) {
    self->lastError = AEC_NULL_POINTER_ERROR;
    return -1;
  }
  if (self->initFlag != kAecInitCheck) {
    self->lastError = AEC_UNINITIALIZED_ERROR;
    return -1;
  }
  if (nrOfSamples != 80 && nrOfSamples != 160) {
    self->lastError = AEC_BAD_PARAMETER_ERROR;
    return -1;
  }
  int16_t resampled[kMaxResampledSamples];
  const int16_t* src = farend;
  int n = nrOfSamples;
  if (self->skewMode == 1 && self->resample == 1) {
    KovraRtcAec_ResampleLinear(self->resampler, farend, nrOfSamples, resampled, &n, self->skew);
    src = resampled;
  }
  // Counts the samples after resampling, as those enter the buffer; the raw length would let the
  // system delay creep away from the data.
  KovraRtcAec_SetSystemDelay(self->aec, KovraRtcAec_system_delay(self->aec) + n);

  float tmp[kMaxResampledSamples];
  for (int i = 0; i < n; ++i) tmp[i] = src[i];
  KovraRtc_WriteBuffer(self->far_pre_buf, tmp, n);

  // Blocks of 128 that overlap by half.
  while (KovraRtc_available_read(self->far_pre_buf) >= PART_LEN2) {
    // A pass uses up only 64 samples. With the 64 zeros from Init a first frame of 160 makes 224:
    // two blocks go out and 96 samples wait.
    float block[PART_LEN2];
    void* ptr = nullptr;
    KovraRtc_ReadBuffer(self->far_pre_buf, &ptr, block, PART_LEN2);
    KovraRtcAec_BufferFarendPartition(self->aec, static_cast<const float*>(ptr));
    KovraRtc_MoveReadPtr(self->far_pre_buf, -PART_LEN);
  }
  return 0;
}

int KovraRtcAec_Process(AecHandle* self, const int16_t* nearend, const int16_t* nearendH,
                        int16_t* out, int16_t* outH, int16_t nrOfSamples,
                        float voice_probability, int16_t msInSndCardBuf, int32_t skew) {
  if (self == nullptr) return -1;
  if (nearend == nullptr || out == nullptr) {
    self->lastError = AEC_NULL_POINTER_ERROR;
    return -1;
  }
  if (self->initFlag != kAecInitCheck) {
    self->lastError = AEC_UNINITIALIZED_ERROR;
    return -1;
  }
  if (nrOfSamples != 80 && nrOfSamples != 160) {
    self->lastError = AEC_BAD_PARAMETER_ERROR;
    return -1;
  }
  if (self->sampFreq == 32000 && (nearendH == nullptr || outH == nullptr)) {
    self->lastError = AEC_NULL_POINTER_ERROR;
    return -1;
  }

  // From here on the frame always reaches the core. A -1 is then a warning, told apart by
  // lastError from the refusals above, which leave out unwritten.
  int retVal = 0;
  if (msInSndCardBuf < 0) {
    msInSndCardBuf = 0;
    self->lastError = AEC_BAD_PARAMETER_WARNING;
    retVal = -1;
  } else if (msInSndCardBuf > 500) {
    msInSndCardBuf = 500;
    self->lastError = AEC_BAD_PARAMETER_WARNING;
    retVal = -1;
  }
  self->msInSndCardBuf = static_cast<int16_t>(msInSndCardBuf + 10);

  if (self->skewMode == 1) {
    if (self->skew_call_counter < kSkewStartCalls) {
      self->skew_call_counter++;
    } else {
      retVal = KovraRtcAec_GetSkew(self->resampler, skew, &self->skew);
      if (retVal == -1) {
        self->skew = 0;
        self->lastError = AEC_BAD_PARAMETER_WARNING;
      }
      // Turns drift in samples into a ratio: 48 samples at sampFactor 3 and 160 per frame are 48 /
      // 480 = 0.1. Below 0.001 either way resampling is skipped. The floor of -0.5 is what bounds
      // the resampler's output in BufferFarend.
      self->skew /= (self->sampFactor * nrOfSamples);
      self->resample = (self->skew < 1.0e-3f && self->skew > -1.0e-3f) ? kAecFalse : kAecTrue;
      if (self->skew < -0.5f) self->skew = -0.5f;
      if (self->skew > 1.0f) self->skew = 1.0f;
    }
  }

  AecLevelMetrics metrics;
  // Fetched before the review, which decides on the echo return loss of this call.
  KovraRtcAec_GetMetrics(self, &metrics);
  self->erl_average = metrics.erl.average;

  if (self->review_counter == kReviewPeriodCalls) {
    // Without delay statistics the spread stays -1 and the fraction 0, which the rule outside the
    // countdown cannot accept.
    int d = 0, q = 0, short_path = 0, s = -1;
    float f = 0;
    KovraRtcAec_GetDelayAndQuality(self->aec, &d, &q, &short_path);
    int median = 0;
    int spread = -1;
    float fraction = 0;
    if (KovraRtcAec_GetDelayMetricsCore(self->aec, &median, &spread, &fraction) == 0) {
      s = spread;
      f = fraction;
    }
    ReviewDelay(self, d, q, s, f);
  } else {
    self->review_counter++;
  }

  // Added after the review, so a shift made in this call already counts. The field is set afresh
  // on each call, so the offset does not pile up.
  self->msInSndCardBuf = static_cast<int16_t>(self->msInSndCardBuf + self->delay_offset_ms);
  const int diff = EstimateBufDelay(self);

  // An offset out of range drops the whole alignment, and the core gets a knownDelay of 0 for this
  // frame.
  if (self->delay_offset_ms < -99 || self->delay_offset_ms > 599) ResetDelayState(self);

  self->prev_routing_mode = self->routing_mode;
  self->lastDelayDiff = ClampInt16(diff);

  for (int k = 0; k < nrOfSamples / FRAME_LEN; ++k) {
    KovraRtcAec_ProcessFrame(self->aec, nearend + FRAME_LEN * k,
                             nearendH == nullptr ? nullptr : nearendH + FRAME_LEN * k,
                             self->knownDelay, out + FRAME_LEN * k,
                             outH == nullptr ? nullptr : outH + FRAME_LEN * k, voice_probability);
  }
  return retVal;
}

int KovraRtcAec_set_config(AecHandle* self, AecHandleConfig config) {
  if (self == nullptr) return -1;
  if (self->initFlag != kAecInitCheck) {
    self->lastError = AEC_UNINITIALIZED_ERROR;
    return -1;
  }
  self->skewMode = config.skewMode;
  if (config.skewMode != kAecFalse && config.skewMode != kAecTrue) {
    self->lastError = AEC_BAD_PARAMETER_ERROR;
    return -1;
  }
  if (config.nlpMode != kAecNlpConservative && config.nlpMode != kAecNlpModerate &&
      config.nlpMode != kAecNlpAggressive) {
    self->lastError = AEC_BAD_PARAMETER_ERROR;
    return -1;
  }
  if (config.metricsMode != kAecFalse && config.metricsMode != kAecTrue) {
    self->lastError = AEC_BAD_PARAMETER_ERROR;
    return -1;
  }
  if (config.delay_logging != kAecFalse && config.delay_logging != kAecTrue) {
    self->lastError = AEC_BAD_PARAMETER_ERROR;
    return -1;
  }
  // Switching auto delay off must stop the shifts as well.
  self->auto_delay = config.autoDelayMode != 0 ? 1 : 0;
  // Reached only when every field has passed its check. Suppression switched off is handed on as
  // mode -1.
  KovraRtcAec_SetConfigCore(self->aec, config.nlpEnabled ? config.nlpMode : -1,
                            config.metricsMode, config.delay_logging);
  return 0;
}

namespace {

// The handle is tested first because the other failures write lastError into it.
int StatusCheck(AecHandle* self, const int* status) {
  if (self == nullptr) return -1;
  if (status == nullptr) {
    self->lastError = AEC_NULL_POINTER_ERROR;
    return -1;
  }
  if (self->initFlag != kAecInitCheck) {
    self->lastError = AEC_UNINITIALIZED_ERROR;
    return -1;
  }
  return 0;
}

}  // namespace

int KovraRtcAec_get_echo_status(AecHandle* self, int* status) {
  if (StatusCheck(self, status) != 0) return -1;
  *status = KovraRtcAec_echo_state(self->aec);
  return 0;
}

int KovraRtcAec_get_far_signal_status(AecHandle* self, int* status) {
  if (StatusCheck(self, status) != 0) return -1;
  *status = KovraRtcAec_far_signal_state(self->aec);
  return 0;
}

int KovraRtcAec_get_near_signal_status(AecHandle* self, int* status) {
  if (StatusCheck(self, status) != 0) return -1;
  *status = KovraRtcAec_near_signal_state(self->aec);
  return 0;
}

int KovraRtcAec_GetMetrics(AecHandle* self, AecLevelMetrics* metrics) {
  if (self == nullptr) return -1;
  if (metrics == nullptr) {
    self->lastError = AEC_NULL_POINTER_ERROR;
    return -1;
  }
  if (self->initFlag != kAecInitCheck) {
    self->lastError = AEC_UNINITIALIZED_ERROR;
    return -1;
  }
  AecEchoStats erl, erle, a_nlp;
  KovraRtcAec_GetEchoStats(self->aec, &erl, &erle, &a_nlp);
  const AecEchoStats* stats[3] = {&erl, &erle, &a_nlp};
  AecMetricsRecord* records[3] = {&metrics->erl, &metrics->erle, &metrics->aNlp};
  // The casts cut toward zero, and a minimum of 50 or more is reported as -50.
  for (int i = 0; i < 3; ++i) {
    records[i]->instant = static_cast<int32_t>(stats[i]->instant);
    records[i]->average = static_cast<int32_t>(stats[i]->average);
    records[i]->max = static_cast<int32_t>(stats[i]->maximum);
    records[i]->min = stats[i]->minimum < 50 ? static_cast<int32_t>(stats[i]->minimum) : -50;
  }
  // Needs both averages; -50 stands for unknown. Averages of 20 and 15 give 35, which fills all
  // four fields.
  int32_t rerl = -50;
  if (erl.average >= -49 && erle.average > -50) {
    rerl = static_cast<int32_t>(erl.average + erle.average);
  }
  metrics->rerl.instant = rerl;
  metrics->rerl.average = rerl;
  metrics->rerl.max = rerl;
  metrics->rerl.min = rerl;
  return 0;
}

int KovraRtcAec_GetDelayMetrics(AecHandle* self, int* median, int* std,
                                float* fraction_poor_delays) {
  if (self == nullptr) return -1;
  if (median == nullptr || std == nullptr) {
    self->lastError = AEC_NULL_POINTER_ERROR;
    return -1;
  }
  if (self->initFlag != kAecInitCheck) {
    self->lastError = AEC_UNINITIALIZED_ERROR;
    return -1;
  }
  float fraction = 0;
  if (KovraRtcAec_GetDelayMetricsCore(self->aec, median, std, &fraction) == -1) {
    self->lastError = AEC_UNSUPPORTED_FUNCTION_ERROR;
    return -1;
  }
  if (fraction_poor_delays != nullptr) *fraction_poor_delays = fraction;
  return 0;
}

int KovraRtcAec_get_db_suppressed(AecHandle* self, float* first, float* second) {
  if (self == nullptr) return -1;
  if (first == nullptr || second == nullptr) {
    self->lastError = AEC_NULL_POINTER_ERROR;
    return -1;
  }
  return KovraRtcAec_GetDbSuppressed(self->aec, first, second);
}

int KovraRtcAec_get_error_code(AecHandle* self) {
  if (self == nullptr) return -1;
  return self->lastError;
}

AecCoreState* KovraRtcAec_aec_core(AecHandle* self) {
  return self == nullptr ? nullptr : self->aec;
}

int KovraRtcAec_get_report_delay(AecHandle* self) {
  return self == nullptr ? 0 : self->delay_offset_ms;
}

int KovraRtcAec_get_delay_and_quality(AecHandle* self, int* delay_ms, int* quality_q14,
                                      int* short_path) {
  if (self == nullptr) return -1;
  if (delay_ms == nullptr || quality_q14 == nullptr || short_path == nullptr) {
    self->lastError = AEC_NULL_POINTER_ERROR;
    return -1;
  }
  return KovraRtcAec_GetDelayAndQuality(self->aec, delay_ms, quality_q14, short_path);
}

int KovraRtcAec_set_special_config(AecHandle* self, int magic_id, int routing_mode,
                                   int hardware_flag, int delay_offset) {
  if (self == nullptr) return -1;
  // ReviewDelay only tests auto_delay against 0, so 1 and 2 both allow shifts. An offset of 0 does
  // not switch auto delay on.
  if (delay_offset == 0 && self->auto_delay != 0) self->auto_delay = 2;
  self->routing_mode = routing_mode;
  return KovraRtcAec_SetSpecialConfig(self->aec, magic_id, routing_mode, hardware_flag);
}

// Skips the call counter but not the rules: a shift still needs auto delay on and two confirming
// calls in a row.
void KovraRtcAec_ReviewDelayForTesting(AecHandle* self, int delay_ms, int quality_q14,
                                       int spread_ms, float fraction) {
  ReviewDelay(self, delay_ms, quality_q14, spread_ms, fraction);
}
