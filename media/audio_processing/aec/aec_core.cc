/*
 * Removes the far end's echo from the microphone signal with an adaptive filter in the frequency
 * domain, then suppresses the remainder by coherence. KovraRtcAec_BufferFarendPartition queues
 * each far block's spectrum twice, plain and windowed. KovraRtcAec_ProcessFrame queues near
 * samples, aligns the far queues and runs ProcessBlock on each whole block, which filters, adapts
 * and ends in NonLinearProcessing. State lives in AecCoreState, apart from the global kernel
 * pointers that KovraRtcAec_InitAec sets, so an instance must be created and initialised before
 * use. Both far queues must move together, because equal positions mean the same block.
 */
#include "media/audio_processing/aec/aec_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/audio_processing/aec/aec_core_internal.h"
#include "media/audio_processing/aec/aec_rdft.h"
#include "media/audio_processing/delay_estimator/delay_estimator_wrapper.h"
#include "media/base/data/ring_buffer.h"
#include "media/base/signal_processing/signal_processing.h"

// Null until the first KovraRtcAec_InitAec, which selects the SSE2 or the plain C kernels
// according to the build. All instances share these pointers.
KovraRtcAec_FilterFar_t KovraRtcAec_FilterFar = nullptr;
KovraRtcAec_ScaleErrorSignal_t KovraRtcAec_ScaleErrorSignal = nullptr;
KovraRtcAec_FilterAdaptation_t KovraRtcAec_FilterAdaptation = nullptr;
KovraRtcAec_FarPower_t KovraRtcAec_FarPower = nullptr;
KovraRtcAec_OverdriveAndSuppress_t KovraRtcAec_OverdriveAndSuppress = nullptr;

namespace {

const int kBufSizePartitions = 250;  // far-end spectra kept in each queue
// One new frame plus the remainder of less than a block that ProcessFrame can leave behind.
const int kFrameQueueSamples = FRAME_LEN + PART_LEN;
const float kStepSize = 0.4f;
const float kErrorThreshold = 1e-6f;
const float kGuardLimit = 1e7f;
const uint32_t kComfortNoiseSeed = 777;

int16_t SaturateToInt16(float v) {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

// Adds the product of weights and far spectra to yf, so the caller has to zero yf first. Partition
// i meets the spectrum that is i blocks old. The history is a ring: with 32 partitions and
// position 30, partition 3 would be slot 33 and wraps to slot 1.
void KovraRtcAec_FilterFar_C(AecCoreState* aec, float yf[2][PART_LEN1]) {
  for (int i = 0; i < aec->num_partitions; ++i) {
    int xPos = (i + aec->xfBufBlockPos) * PART_LEN1;
    const int pos = i * PART_LEN1;
    if (i + aec->xfBufBlockPos >= aec->num_partitions) xPos -= aec->num_partitions * PART_LEN1;
    for (int j = 0; j < PART_LEN1; ++j) {
      yf[0][j] += MulRe(aec->xfBuf[0][xPos + j], aec->xfBuf[1][xPos + j], aec->wfBuf[0][pos + j],
                        aec->wfBuf[1][pos + j]);
      yf[1][j] += MulIm(aec->xfBuf[0][xPos + j], aec->xfBuf[1][xPos + j], aec->wfBuf[0][pos + j],
                        aec->wfBuf[1][pos + j]);
    }
  }
}

// Divides the error by the far power per bin, so the step does not depend on how loud the far end
// is; the small constant covers a silent far end. The magnitude is then limited with the phase
// kept: 4e-6 against a threshold of 1e-6 is scaled by 0.25. The step size mu comes last, so the
// limit applies before it.
void KovraRtcAec_ScaleErrorSignal_C(AecCoreState* aec, float ef[2][PART_LEN1]) {
  for (int i = 0; i < PART_LEN1; ++i) {
    ef[0][i] /= (aec->xPow[i] + 1e-10f);
    ef[1][i] /= (aec->xPow[i] + 1e-10f);
    float absEf = std::sqrt(ef[0][i] * ef[0][i] + ef[1][i] * ef[1][i]);
    if (absEf > aec->errThresh) {
      absEf = aec->errThresh / (absEf + 1e-10f);
      ef[0][i] *= absEf;
      ef[1][i] *= absEf;
    }
    ef[0][i] *= aec->mu;
    ef[1][i] *= aec->mu;
  }
}

void KovraRtcAec_FarPower_C(const AecCoreState* aec, float xPow[PART_LEN1]) {
  for (int i = 0; i < PART_LEN1; ++i) {
    float p = 0;
    for (int k = 0; k < aec->num_partitions; ++k) {
      const int pos = k * PART_LEN1 + i;
      p += aec->xfBuf[0][pos] * aec->xfBuf[0][pos] + aec->xfBuf[1][pos] * aec->xfBuf[1][pos];
    }
    xPow[i] = p;
  }
}

// Adds one gradient step to every partition. fft is only a work area and its content is
// overwritten.
void KovraRtcAec_FilterAdaptation_C(AecCoreState* aec, float* fft, float ef[2][PART_LEN1]) {
  for (int i = 0; i < aec->num_partitions; ++i) {
    int xPos = (i + aec->xfBufBlockPos) * PART_LEN1;
    const int pos = i * PART_LEN1;
    if (i + aec->xfBufBlockPos >= aec->num_partitions) xPos -= aec->num_partitions * PART_LEN1;
    // Gradient: conj(X) E, packed for the inverse transform.
    for (int j = 0; j < PART_LEN; ++j) {
      fft[2 * j] = MulRe(aec->xfBuf[0][xPos + j], -aec->xfBuf[1][xPos + j], ef[0][j], ef[1][j]);
      fft[2 * j + 1] =
          MulIm(aec->xfBuf[0][xPos + j], -aec->xfBuf[1][xPos + j], ef[0][j], ef[1][j]);
    }
    // The packed transform keeps the real value of the last bin in slot 1. The loop has just
    // written bin 0's imaginary part there, so this line must follow it.
    fft[1] = MulRe(aec->xfBuf[0][xPos + PART_LEN], -aec->xfBuf[1][xPos + PART_LEN],
                   ef[0][PART_LEN], ef[1][PART_LEN]);
    aec_rdft_inverse_128(fft);
    // Keep the gradient causal: one partition long.
    memset(fft + PART_LEN, 0, sizeof(float) * PART_LEN);
    // The inverse transform does not normalise; 2 / PART_LEN2 restores the scale.
    const float scale = 2.0f / PART_LEN2;
    for (int j = 0; j < PART_LEN; ++j) fft[j] *= scale;
    aec_rdft_forward_128(fft);
    // The first and last bins are real, so only their real weights are updated.
    aec->wfBuf[0][pos] += fft[0];
    aec->wfBuf[0][pos + PART_LEN] += fft[1];
    for (int j = 1; j < PART_LEN; ++j) {
      aec->wfBuf[0][pos + j] += fft[2 * j];
      aec->wfBuf[1][pos + j] += fft[2 * j + 1];
    }
  }
}

namespace {

void OverdriveAndSuppress(AecCoreState* aec, float hNl[PART_LEN1], const float hNlFb,
                          float efw[2][PART_LEN1]) {
  for (int i = 0; i < PART_LEN1; ++i) {
    // Gains above the feedback level are pulled towards it by the bin's weight. With gain 0.9,
    // level 0.5 and weight 0.25 the result is 0.125 + 0.675 = 0.8. Lower gains stay as they are.
    if (hNl[i] > hNlFb) {
      hNl[i] = KovraRtcAec_weightCurve[i] * hNlFb + (1 - KovraRtcAec_weightCurve[i]) * hNl[i];
    }
    // An exponent above 1 deepens the suppression but leaves a gain of 1 alone: 0.5 squared is
    // 0.25.
    hNl[i] = powf(hNl[i], aec->overDriveSm * KovraRtcAec_overDriveCurve[i]);
  }
  ActivityGainClamp(aec, hNl);
  for (int i = 0; i < PART_LEN1; ++i) {
    efw[0][i] *= hNl[i];
    efw[1][i] *= hNl[i];
    // The comfort noise and the synthesis expect the conjugate.
    efw[1][i] *= -1;
  }
}

// Splits the packed layout into real and imaginary rows. Slot 1 holds the last bin's real part,
// and both end bins get a zero imaginary part.
void Unpack(const float* fft, float out[2][PART_LEN1]) {
  out[0][0] = fft[0];
  out[0][PART_LEN] = fft[1];
  out[1][0] = 0;
  out[1][PART_LEN] = 0;
  for (int i = 1; i < PART_LEN; ++i) {
    out[0][i] = fft[2 * i];
    out[1][i] = fft[2 * i + 1];
  }
}

// Adds noise with the near end's noise power and a random phase to fill what suppression removed.
// efw must already be conjugated, hence the negative sine.
void ComfortNoise(AecCoreState* aec, float efw[2][PART_LEN1], const float* noisePow,
                  const float* lambda) {
  int16_t randW16[PART_LEN];
  float u[2][PART_LEN1];
  const float pi2 = 6.28318530717959f;
  // The seed advances inside the instance and starts from a constant at init, so equal input gives
  // equal noise.
  KovraRtcSpl_RandUArray(randW16, PART_LEN, &aec->seed);
  u[0][0] = 0;
  u[1][0] = 0;
  for (int i = 1; i < PART_LEN1; ++i) {
    const float rand = randW16[i - 1] / 32768.0f;
    const float n = std::sqrt(noisePow[i]);
    u[0][i] = n * std::cos(pi2 * rand);
    u[1][i] = -n * std::sin(pi2 * rand);
  }
  // The noise keeps a notch at bin 33's real part, as the generator always had.
  u[0][33] = 0;
  for (int i = 0; i < PART_LEN1; ++i) {
    // The weight complements the gain in power: a gain of 1 adds nothing, 0.6 adds 0.8 of the
    // noise amplitude. The maximum keeps the root valid if a gain exceeds 1.
    const float tmp = std::sqrt(std::max(1 - lambda[i] * lambda[i], 0.0f));
    efw[0][i] += tmp * u[0][i];
    efw[1][i] += tmp * u[1][i];
  }
}

void HighBand(AecCoreState* aec, const float hNl[PART_LEN1], int16_t* outH) {
  float g = 0;
  for (int i = PART_LEN / 2; i < PART_LEN; ++i) g += hNl[i];
  g /= (PART_LEN / 2);
  int level;
  const int routing = aec->routing_mode;
  if (routing == 1 || routing == 2) {
    // The range check keeps the index within 0 to 19; ids outside it use level 1.
    level = (aec->magic_id >= 2 && aec->magic_id <= 21) ? kHighBandLevelByMagicId[aec->magic_id - 2]
                                                        : 1;
  } else if (routing == 3) {
    level = aec->magic_id == 17 ? 4 : 3;
  } else if (routing == 0) {
    level = aec->magic_id == 12 ? 3 : 1;
  } else {
    level = 0;
  }
  static const float kFactor[5] = {0, 1.0f, 0.5f, 0.1f, 0.001f};
  for (int i = 0; i < PART_LEN; ++i) {
    // Reads the older half of the buffer, because the low band's overlap-add also delivers the
    // older block now. Taking the newer half would put the bands one block apart.
    const float h = aec->dBufH[i];
    outH[i] = SaturateToInt16(level == 0 ? h : h * g * kFactor[level]);
  }
}

// Finds the partition with the most weight energy, which marks the main echo delay in blocks. Ties
// go to the earlier partition, and an empty filter gives 0.
int DelayIndex(const AecCoreState* aec) {
  float wfEnMax = 0;
  int delay = 0;
  for (int i = 0; i < aec->num_partitions; ++i) {
    float wfEn = 0;
    const int pos = i * PART_LEN1;
    for (int j = 0; j < PART_LEN1; ++j) {
      wfEn += aec->wfBuf[0][pos + j] * aec->wfBuf[0][pos + j] +
              aec->wfBuf[1][pos + j] * aec->wfBuf[1][pos + j];
    }
    if (wfEn > wfEnMax) {
      wfEnMax = wfEn;
      delay = i;
    }
  }
  return delay;
}

bool WeightsHaveNaN(const AecCoreState* aec) {
  for (int i = 0; i < PART_LEN1; ++i) {
    if (std::isnan(aec->wfBuf[0][i])) return true;
  }
  return false;
}

void ClearFilter(AecCoreState* aec) { memset(aec->wfBuf, 0, sizeof(aec->wfBuf)); }

// Takes the near and error signals from dBuf and eBuf, each holding the previous and the current
// block, and derives a gain per bin from two coherences: near with error, and near with the
// delayed far end. The gains are sharpened by the overdrive and applied to the error, comfort
// noise is added, and overlap-add produces the output one block late. ProcessBlock must have
// filled the newer halves of the buffers first; they are shifted at the end.
void NonLinearProcessing(AecCoreState* aec, int16_t* output, int16_t* outputH) {
  float efw[2][PART_LEN1], dfw[2][PART_LEN1], xfw[2][PART_LEN1];
  float cohde[PART_LEN1], cohxd[PART_LEN1];
  float hNl[PART_LEN1];
  float hNlPref[PART_LEN];
  float fft[PART_LEN2];
  float hNlFb = 0, hNlFbLow = 0;
  // The preferred band covers the same frequencies at both rates. With a 128-point transform, bins
  // 4 to 27 at 8 kHz and bins 2 to 13 at 16 kHz both start at 250 Hz and end near 1750 Hz.
  const int prefBandSize = 24 / aec->mult;
  const int minPrefBand = 4 / aec->mult;
  const float* ptrGCoh = KovraRtcAec_kExtendedSmoothingCoefficients[aec->mult - 1];
  const float* min_overdrive = kExtendedMinOverDrive;

  ActivityFrameCounter(aec);

  // The search visits every weight, so it runs only once in 10 * mult blocks.
  if (++aec->delayIdxCtr >= 10 * aec->mult) {
    aec->delayIdxCtr = 0;
    aec->delayIdx = DelayIndex(aec);
  }

  // The windowed far spectrum of this block; its delayed copy lines up with
  // the strongest filter partition.
  if (KovraRtc_available_read(aec->far_buf_windowed) == 0) {
    // The same step back that ProcessBlock makes on far_buf, which keeps the two queues level.
    KovraRtc_MoveReadPtr(aec->far_buf_windowed, -2);
  }
  {
    float xw[2][PART_LEN1];
    void* ptr = nullptr;
    if (KovraRtc_ReadBuffer(aec->far_buf_windowed, &ptr, xw, 1) == 0 || ptr == nullptr) {
      memset(xw, 0, sizeof(xw));
      ptr = xw;
    }
    const float* src = static_cast<const float*>(ptr);
    const int newest = aec->xfwBufPos * PART_LEN1;
    memcpy(&aec->xfwBuf[0][newest], src, sizeof(float) * PART_LEN1);
    memcpy(&aec->xfwBuf[1][newest], src + PART_LEN1, sizeof(float) * PART_LEN1);
  }
  // The spectrum that is d blocks old lies d slots after the newest. At position 5 with a delay of
  // 30 that is 35 modulo 32, slot 3.
  const int delayed = ((aec->xfwBufPos + aec->delayIdx) % kExtendedNumPartitions) * PART_LEN1;
  memcpy(xfw[0], &aec->xfwBuf[0][delayed], sizeof(float) * PART_LEN1);
  memcpy(xfw[1], &aec->xfwBuf[1][delayed], sizeof(float) * PART_LEN1);

  // The root of the Hann window is applied here and again in the synthesis. Its squares in
  // overlapping halves add up to 1, so unchanged bins come out at their original level.
  for (int i = 0; i < PART_LEN; ++i) {
    fft[i] = aec->dBuf[i] * sqrtHanning[i];
    fft[PART_LEN + i] = aec->dBuf[PART_LEN + i] * sqrtHanning[PART_LEN - i];
  }
  aec_rdft_forward_128(fft);
  Unpack(fft, dfw);
  for (int i = 0; i < PART_LEN; ++i) {
    fft[i] = aec->eBuf[i] * sqrtHanning[i];
    fft[PART_LEN + i] = aec->eBuf[PART_LEN + i] * sqrtHanning[PART_LEN - i];
  }
  aec_rdft_forward_128(fft);
  Unpack(fft, efw);

  float sdSum = 0, seSum = 0;
  for (int i = 0; i < PART_LEN1; ++i) {
    aec->sd[i] = ptrGCoh[0] * aec->sd[i] + ptrGCoh[1] * (dfw[0][i] * dfw[0][i] + dfw[1][i] * dfw[1][i]);
    aec->se[i] = ptrGCoh[0] * aec->se[i] + ptrGCoh[1] * (efw[0][i] * efw[0][i] + efw[1][i] * efw[1][i]);
    // The far end's power is floored so that a silent far end does not
    // make every bin coherent.
    aec->sx[i] = ptrGCoh[0] * aec->sx[i] +
                 ptrGCoh[1] * std::max(xfw[0][i] * xfw[0][i] + xfw[1][i] * xfw[1][i], 15.0f);
    aec->sde[i][0] = ptrGCoh[0] * aec->sde[i][0] +
                     ptrGCoh[1] * (dfw[0][i] * efw[0][i] + dfw[1][i] * efw[1][i]);
    // Slot 0 holds the real and slot 1 the imaginary part. Smoothing the complex product lets
    // unrelated signals average out, which is what makes the coherence drop for them.
    aec->sde[i][1] = ptrGCoh[0] * aec->sde[i][1] +
                     ptrGCoh[1] * (dfw[0][i] * efw[1][i] - dfw[1][i] * efw[0][i]);
    aec->sxd[i][0] = ptrGCoh[0] * aec->sxd[i][0] +
                     ptrGCoh[1] * (dfw[0][i] * xfw[0][i] + dfw[1][i] * xfw[1][i]);
    aec->sxd[i][1] = ptrGCoh[0] * aec->sxd[i][1] +
                     ptrGCoh[1] * (dfw[0][i] * xfw[1][i] - dfw[1][i] * xfw[0][i]);
    sdSum += aec->sd[i];
    seSum += aec->se[i];
  }

  ActivityBandAnalysis(aec);

  // A filter that adds echo instead of removing it: suppress on the near end.
  if (aec->divergeState == 0) {
    // Two limits give hysteresis. With near power 100, an error power of 101 sets the state, and
    // it has to fall below about 95.2 to clear it.
    if (seSum > sdSum) aec->divergeState = 1;
  } else {
    if (sdSum > 1.05f * seSum) aec->divergeState = 0;
  }
  if (aec->divergeState == 1) {
    // Only the spectrum to be output is replaced. The smoothed powers above still follow the
    // filter's own error, so the state can clear once the filter has recovered.
    memcpy(efw, dfw, sizeof(efw));
    aec->error_low_db = aec->near_low_db;
  }

  // Far beyond diverged: start the filter over. Not judged while the far
  // end's return from a pause is still passing through the filter: its echo
  // has not reached the microphone yet, which holds only its noise floor,
  // and the filter's small weights ahead of the echo, harmless beside it,
  // would stand alone against that floor and pass for a diverged filter.
  // A filter still far off once the far history is whole is cleared then.
  bool reset = false;
  // 19.95 is about 13 dB. The flag makes the next ProcessBlock clear the far history as well,
  // while the weights are cleared at once below.
  if (aec->far_onset_age >= aec->num_partitions && seSum > 19.95f * sdSum) {
    aec->extreme_divergence = 1;
    ++aec->divergence_count;
    reset = true;
  } else if (WeightsHaveNaN(aec)) {
    ++aec->divergence_count;
    reset = true;
  }
  if (reset) ClearFilter(aec);

  // Both values run from about 0 to 1. A high cohde means that the filter took little away from
  // the near end; a high cohxd means that the near end resembles the far end, so it is mostly
  // echo. The small constant covers zero power.
  for (int i = 0; i < PART_LEN1; ++i) {
    cohde[i] = (aec->sde[i][0] * aec->sde[i][0] + aec->sde[i][1] * aec->sde[i][1]) /
               (aec->sd[i] * aec->se[i] + 1e-10f);
    cohxd[i] = (aec->sxd[i][0] * aec->sxd[i][0] + aec->sxd[i][1] * aec->sxd[i][1]) /
               (aec->sx[i] * aec->sd[i] + 1e-10f);
  }

  float hNlXdAvg = 0;
  for (int i = minPrefBand; i < prefBandSize + minPrefBand; ++i) hNlXdAvg += cohxd[i];
  hNlXdAvg /= prefBandSize;
  // Inverted so that, like hNlDeAvg, a high value means little echo.
  hNlXdAvg = 1 - hNlXdAvg;
  float hNlDeAvg = 0;
  for (int i = minPrefBand; i < prefBandSize + minPrefBand; ++i) hNlDeAvg += cohde[i];
  hNlDeAvg /= prefBandSize;

  // hNlXdAvgMin remembers recent echo. It stays at exactly 1 until the average first falls below
  // 0.75, and the test for 1 below depends on that.
  if (hNlXdAvg < 0.75f && hNlXdAvg < aec->hNlXdAvgMin) aec->hNlXdAvgMin = hNlXdAvg;
  // Between the two pairs of limits nearState keeps its value, so it does not flip with small
  // changes.
  if (hNlDeAvg > 0.98f && hNlXdAvg > 0.9f) {
    aec->nearState = 1;
  } else if (hNlDeAvg < 0.95f || hNlXdAvg < 0.8f) {
    aec->nearState = 0;
  }

  // No echo seen lately and an inactive far end: the overdrive goes to its minimum and the block
  // is not reported as echo.
  if (aec->hNlXdAvgMin == 1 && !aec->far_detector.active) {
    aec->echoState = 0;
    aec->overDrive = min_overdrive[aec->nlp_mode];
    if (aec->nearState == 1) {
      memcpy(hNl, cohde, sizeof(hNl));
      hNlFb = hNlDeAvg;
      hNlFbLow = hNlDeAvg;
    } else {
      // Takes the more cautious of the two estimates for each bin: either sign of echo is enough
      // to lower the gain.
      for (int i = 0; i < PART_LEN1; ++i) hNl[i] = std::min(cohde[i], 1 - cohxd[i]);
      hNlFb = hNlXdAvg;
      hNlFbLow = hNlXdAvg;
    }
  } else {
    if (aec->nearState == 1) {
      aec->echoState = 0;
      memcpy(hNl, cohde, sizeof(hNl));
      hNlFb = hNlDeAvg;
      hNlFbLow = hNlDeAvg;
    } else {
      aec->echoState = 1;
      for (int i = 0; i < PART_LEN1; ++i) hNl[i] = std::min(cohde[i], 1 - cohxd[i]);
      // Works on a copy, because the selection reorders its input while hNl must stay in bin
      // order.
      memcpy(hNlPref, &hNl[minPrefBand], sizeof(float) * prefBandSize);
      // Picks the values at about the middle and at three quarters of the sorted band: indices 11
      // and 17 of 24, or 5 and 8 of 12.
      SelectTwoOrderStatistics(hNlPref, prefBandSize,
                               static_cast<int>(std::floor(0.5f * (prefBandSize - 1))),
                               static_cast<int>(std::floor(0.75f * (prefBandSize - 1))),
                               &hNlFbLow, &hNlFb);
    }
  }

  // Track the lowest gain: it sets how hard the suppressor has to push.
  if (hNlFbLow < 0.6f && hNlFbLow < aec->hNlFbLocalMin) {
    aec->hNlFbLocalMin = hNlFbLow;
    aec->hNlFbMin = hNlFbLow;
    aec->hNlNewMin = 1;
    aec->hNlMinCtr = 0;
  }
  aec->hNlFbLocalMin = std::min(aec->hNlFbLocalMin + 0.0008f / aec->mult, 1.0f);
  // The memory of echo fades by itself: from 0.7 it takes about 500 blocks at mult 1 and 1000 at
  // mult 2 to get back to 1, about 4 seconds either way.
  aec->hNlXdAvgMin = std::min(aec->hNlXdAvgMin + 0.0006f / aec->mult, 1.0f);
  if (aec->hNlNewMin == 1) aec->hNlMinCtr++;
  // The counter reaches 2 only when a block passes without a still lower minimum, so the overdrive
  // is computed from the bottom of a dip and not on the way down.
  if (aec->hNlMinCtr == 2) {
    aec->hNlNewMin = 0;
    aec->hNlMinCtr = 0;
    // Solves for the exponent that takes the minimum gain to the target: hNlFbMin raised to
    // overDrive equals e to the power of kTargetSupp. The small constants avoid log(0) and a
    // division by zero.
    aec->overDrive = std::max(kTargetSupp[aec->nlp_mode] /
                                  (static_cast<float>(std::log(aec->hNlFbMin + 1e-10f)) + 1e-10f),
                              min_overdrive[aec->nlp_mode]);
  }
  // Rises quickly and falls slowly, so that echo is caught at once and the suppression is released
  // gently. From 2 towards 10 the first step gives 2.8; from 10 towards 2 it gives 9.92.
  if (aec->overDriveSm > aec->overDrive) {
    aec->overDriveSm = 0.99f * aec->overDriveSm + 0.01f * aec->overDrive;
  } else {
    aec->overDriveSm = 0.9f * aec->overDriveSm + 0.1f * aec->overDrive;
  }

  ActivitySuppressionRequest(aec, hNlFbLow);

  KovraRtcAec_OverdriveAndSuppress(aec, hNl, hNlFb, efw);

  ActivityQuietPeriod(aec, hNl, efw);

  // Needs the final gains, because the noise makes up for exactly what they removed. A gain
  // changed after this would leave the background too quiet or too loud.
  ComfortNoise(aec, efw, aec->noisePow, hNl);

  if (aec->metricsMode == 1) {
    UpdateLevel(&aec->nlpoutlevel, efw);
    UpdateEchoMetrics(aec);
  }

  // Overlap-add synthesis.
  fft[0] = efw[0][0];
  fft[1] = efw[0][PART_LEN];
  for (int i = 1; i < PART_LEN; ++i) {
    fft[2 * i] = efw[0][i];
    // The sign undoes the conjugation made in OverdriveAndSuppress; without it the block would
    // come out reversed in time.
    fft[2 * i + 1] = -efw[1][i];
  }
  aec_rdft_inverse_128(fft);
  const float scale = 2.0f / PART_LEN2;
  for (int i = 0; i < PART_LEN; ++i) {
    fft[i] *= scale;
    // The first half completes the tail kept from the last block. The second half becomes the tail
    // for the next one and is not output yet.
    fft[i] = fft[i] * sqrtHanning[i] + aec->outBuf[i];
    output[i] = SaturateToInt16(fft[i]);
    fft[PART_LEN + i] *= scale;
    aec->outBuf[i] = fft[PART_LEN + i] * sqrtHanning[PART_LEN - i];
  }

  if (aec->sampFreq == 32000) HighBand(aec, hNl, outputH);

  // Moves the current block into the older half, which frees the newer half for the next
  // ProcessBlock.
  memcpy(aec->dBuf, aec->dBuf + PART_LEN, sizeof(float) * PART_LEN);
  memcpy(aec->eBuf, aec->eBuf + PART_LEN, sizeof(float) * PART_LEN);
  if (aec->sampFreq == 32000) memcpy(aec->dBufH, aec->dBufH + PART_LEN, sizeof(float) * PART_LEN);
  // The block just kept becomes one block older: the next is written into
  // the slot before it (the oldest), instead of moving the history.
  aec->xfwBufPos = (aec->xfwBufPos + kExtendedNumPartitions - 1) % kExtendedNumPartitions;
}

bool GuardTripped(const AecCoreState* aec) {
  for (int i = 0; i < PART_LEN1; ++i) {
    if (std::isnan(aec->wfBuf[0][i]) || aec->wfBuf[0][i] > kGuardLimit ||
        std::isnan(aec->wfBuf[1][i]) || aec->wfBuf[1][i] > kGuardLimit ||
        std::isnan(aec->xfBuf[0][i]) || aec->xfBuf[0][i] > kGuardLimit ||
        aec->xfBuf[1][i] > kGuardLimit) {
      return true;
    }
  }
  return false;
}

// Handles one block of PART_LEN samples, which the caller must have queued in nearFrBuf. The near
// block, the far spectrum and the echo estimate give the linear error, which goes to eBuf, drives
// the adaptation and is then suppressed. One block of output is queued for each call.
void ProcessBlock(AecCoreState* aec, float voice_probability) {
  float fft[PART_LEN2];
  float xf[2][PART_LEN1], df[2][PART_LEN1], yf[2][PART_LEN1], ef[2][PART_LEN1];
  float e[PART_LEN];
  int16_t nearend[PART_LEN];
  int16_t output[PART_LEN];
  int16_t outputH[PART_LEN];
  const float ramp = 1.0002f;
  const float gInitNoise[2] = {0.999f, 0.001f};

  ActivityBlockStart(aec, voice_probability);

  KovraRtc_ReadBuffer(aec->nearFrBuf, nullptr, nearend, PART_LEN);
  for (int i = 0; i < PART_LEN; ++i) aec->dBuf[PART_LEN + i] = nearend[i];
  if (aec->sampFreq == 32000) {
    int16_t nearendH[PART_LEN];
    KovraRtc_ReadBuffer(aec->nearFrBufH, nullptr, nearendH, PART_LEN);
    for (int i = 0; i < PART_LEN; ++i) aec->dBufH[PART_LEN + i] = nearendH[i];
  }

  // An empty queue reuses an older spectrum rather than stopping.
  if (KovraRtc_available_read(aec->far_buf) == 0) KovraRtc_MoveReadPtr(aec->far_buf, -2);
  {
    float tmp[2 * PART_LEN1];
    void* ptr = nullptr;
    if (KovraRtc_ReadBuffer(aec->far_buf, &ptr, tmp, 1) == 0 || ptr == nullptr) {
      memset(tmp, 0, sizeof(tmp));
      ptr = tmp;
    }
    const float* src = static_cast<const float*>(ptr);
    memcpy(xf[0], src, sizeof(float) * PART_LEN1);
    memcpy(xf[1], src + PART_LEN1, sizeof(float) * PART_LEN1);
  }

  // Transforms a copy, because TimeToFrequency works in place and dBuf is needed again for the
  // error and the suppressor.
  memcpy(fft, aec->dBuf, sizeof(float) * PART_LEN2);
  TimeToFrequency(fft, df, 0);

  if (aec->metricsMode == 1) {
    UpdateLevel(&aec->farlevel, xf);
    UpdateLevel(&aec->nearlevel, df);
  }

  // Computed before this block's spectrum enters the ring. The return check below compares the
  // block with the history before it, so moving this call would change that check.
  KovraRtcAec_FarPower(aec, aec->xPow);
  for (int i = 0; i < PART_LEN1; ++i) {
    aec->dPow[i] = 0.9f * aec->dPow[i] + 0.1f * (df[0][i] * df[0][i] + df[1][i] * df[1][i]);
  }
  // The far end's return from a pause longer than the filter: this block
  // alone carries more power than the whole far history before it.
  {
    float history = 0, current = 0;
    for (int i = 0; i < PART_LEN1; ++i) {
      history += aec->xPow[i];
      current += xf[0][i] * xf[0][i] + xf[1][i] * xf[1][i];
    }
    // The age stops at the number of partitions, when the filter's whole history is newer than the
    // return. It also starts at 0, so the divergence test waits that long after an init.
    if (current > history) {
      aec->far_onset_age = 0;
    } else if (aec->far_onset_age < aec->num_partitions) {
      aec->far_onset_age++;
    }
  }

  // Noise floor: a slowly rising minimum of the near-end power.
  if (aec->noiseEstCtr > 50) {
    float sum = 0;
    for (int i = 0; i < PART_LEN1; ++i) {
      // Falls by 90 percent of the gap and rises by 0.02 percent per block. A floor of 1000 with
      // power 200 drops to 280 at once, while doubling takes about 3466 blocks, so speech hardly
      // lifts it.
      if (aec->minPow[i] > aec->dPow[i]) {
        aec->minPow[i] = aec->dPow[i] + 0.1f * (aec->minPow[i] - aec->dPow[i]);
      }
      aec->minPow[i] *= ramp;
      sum += aec->minPow[i];
    }
    aec->noise_db = 10 * std::log10(std::sqrt(sum / 64) + 1e-10f);
  }
  // During the first 500 * mult blocks the comfort noise uses a copy of the floor that starts at 0
  // and closes 0.1 percent of the gap per block, so the noise fades in. If the floor is lower, the
  // copy follows immediately.
  if (aec->noiseEstCtr < 500 * aec->mult) {
    aec->noiseEstCtr++;
    for (int i = 0; i < PART_LEN1; ++i) {
      if (aec->minPow[i] > aec->initMinPow[i]) {
        aec->initMinPow[i] = gInitNoise[0] * aec->initMinPow[i] + gInitNoise[1] * aec->minPow[i];
      } else {
        aec->initMinPow[i] = aec->minPow[i];
      }
    }
    // noisePow points into this same struct, so copying the struct byte by byte would leave the
    // copy reading the original's arrays.
    aec->noisePow = aec->initMinPow;
  } else {
    aec->noisePow = aec->minPow;
  }

  if (aec->delay_logging_enabled) {
    float abs_far[PART_LEN1], abs_near[PART_LEN1];
    for (int i = 0; i < PART_LEN1; ++i) {
      abs_far[i] = std::sqrt(xf[0][i] * xf[0][i] + xf[1][i] * xf[1][i]);
      abs_near[i] = std::sqrt(df[0][i] * df[0][i] + df[1][i] * df[1][i]);
    }
    UpdateDelayStatistics(aec, abs_far, abs_near);
  }

  // The ring is filled backwards, so the newest spectrum is at xfBufBlockPos and older ones
  // follow. The filter kernels rely on this order.
  aec->xfBufBlockPos--;
  if (aec->xfBufBlockPos == -1) aec->xfBufBlockPos = aec->num_partitions - 1;
  memcpy(&aec->xfBuf[0][aec->xfBufBlockPos * PART_LEN1], xf[0], sizeof(float) * PART_LEN1);
  memcpy(&aec->xfBuf[1][aec->xfBufBlockPos * PART_LEN1], xf[1], sizeof(float) * PART_LEN1);

  // Checked after the new spectrum is stored and before it is used. A reset clears that spectrum
  // too, so this block's echo estimate is 0 and the near end goes on to the suppressor unfiltered.
  const bool detected = GuardTripped(aec);
  if (aec->extreme_divergence || detected) {
    memset(aec->xfBuf, 0, sizeof(aec->xfBuf));
    memset(aec->wfBuf, 0, sizeof(aec->wfBuf));
    aec->extreme_divergence = 0;
    aec->far_onset_age = 0;
    if (detected) ++aec->divergence_count;
  }

  // The filter kernel only adds to yf.
  memset(yf, 0, sizeof(yf));
  KovraRtcAec_FilterFar(aec, yf);

  fft[0] = yf[0][0];
  fft[1] = yf[0][PART_LEN];
  for (int i = 1; i < PART_LEN; ++i) {
    fft[2 * i] = yf[0][i];
    fft[2 * i + 1] = yf[1][i];
  }
  aec_rdft_inverse_128(fft);
  const float scale = 2.0f / PART_LEN2;
  // Only the second half of the inverse transform is a true convolution; the first half contains
  // wrapped samples and is ignored.
  for (int i = 0; i < PART_LEN; ++i) e[i] = aec->dBuf[PART_LEN + i] - fft[PART_LEN + i] * scale;
  memcpy(aec->eBuf + PART_LEN, e, sizeof(float) * PART_LEN);
  // Hands out the error before any suppression. e is a local array, so the receiver has to copy
  // what it wants to keep.
  if (aec->linear_tap != nullptr) aec->linear_tap(aec->linear_tap_context, e, PART_LEN);

  // The error is padded with zeros in front, matching the half that the filter output discards.
  // Otherwise the gradient would contain wrapped products.
  memset(fft, 0, sizeof(float) * PART_LEN);
  memcpy(fft + PART_LEN, e, sizeof(float) * PART_LEN);
  aec_rdft_forward_128(fft);
  Unpack(fft, ef);

  // Has to come before the scaling, which overwrites ef with the normalised step.
  if (aec->metricsMode == 1) UpdateLevel(&aec->linoutlevel, ef);

  KovraRtcAec_ScaleErrorSignal(aec, ef);
  // Adapts after the error has been formed, so the new weights first act on the next block.
  KovraRtcAec_FilterAdaptation(aec, fft, ef);

  NonLinearProcessing(aec, output, outputH);

  aec->prev_routing_mode = aec->routing_mode;
  KovraRtc_WriteBuffer(aec->outFrBuf, output, PART_LEN);
  if (aec->sampFreq == 32000) KovraRtc_WriteBuffer(aec->outFrBufH, outputH, PART_LEN);
}

}  // namespace

// Overwrites time_data, with the windowed samples and then with the packed transform, so callers
// pass a copy of what they need later.
void TimeToFrequency(float time_data[PART_LEN2], float freq_data[2][PART_LEN1], int window) {
  if (window) {
    for (int i = 0; i < PART_LEN; ++i) {
      time_data[i] *= sqrtHanning[i];
      time_data[PART_LEN + i] *= sqrtHanning[PART_LEN - i];
    }
  }
  aec_rdft_forward_128(time_data);
  Unpack(time_data, freq_data);
}

// Comparison in the style of qsort. Comparing instead of subtracting keeps small differences from
// being cut to 0 in the conversion to int.
int CmpFloat(const void* a, const void* b) {
  const float* da = static_cast<const float*>(a);
  const float* db = static_cast<const float*>(b);
  return (*da > *db) - (*da < *db);
}

// Returns the values that sorted order would put at lo and hi, and leaves v reordered. It needs lo
// <= hi < n. For 5, 1, 4, 2, 3 with lo 2 and hi 3 the results are 3 and 4. When lo equals hi, one
// selection serves both.
void SelectTwoOrderStatistics(float* v, int n, int lo, int hi, float* at_lo, float* at_hi) {
  // Two partial selections instead of a sort: after the first, everything
  // before index hi is no larger than v[hi].
  std::nth_element(v, v + hi, v + n);
  *at_hi = v[hi];
  if (lo < hi) std::nth_element(v, v + lo, v + hi);
  *at_lo = v[lo];
}

int KovraRtcAec_CreateAec(AecCoreState** aecInst) {
  if (aecInst == nullptr) return -1;
  // Zeroed memory leaves every pointer null that has not been created when the failure path below
  // passes the struct to KovraRtcAec_FreeAec.
  AecCoreState* aec = static_cast<AecCoreState*>(calloc(1, sizeof(AecCoreState)));
  *aecInst = aec;
  if (aec == nullptr) return -1;
  aec->nearFrBuf = KovraRtc_CreateBuffer(kFrameQueueSamples, sizeof(int16_t));
  aec->outFrBuf = KovraRtc_CreateBuffer(kFrameQueueSamples, sizeof(int16_t));
  aec->nearFrBufH = KovraRtc_CreateBuffer(kFrameQueueSamples, sizeof(int16_t));
  aec->outFrBufH = KovraRtc_CreateBuffer(kFrameQueueSamples, sizeof(int16_t));
  // One element is a whole spectrum, real row followed by imaginary row, so moving by one element
  // moves by one block.
  aec->far_buf = KovraRtc_CreateBuffer(kBufSizePartitions, sizeof(float) * 2 * PART_LEN1);
  aec->far_buf_windowed = KovraRtc_CreateBuffer(kBufSizePartitions, sizeof(float) * 2 * PART_LEN1);
  aec->delay_estimator_farend = KovraRtc_CreateDelayEstimatorFarend(PART_LEN1, kHistorySizeBlocks);
  // The estimator is built on the far-end part, so it is created second, and a failure of either
  // shows up as a null delay_estimator.
  if (aec->delay_estimator_farend != nullptr) {
    aec->delay_estimator = KovraRtc_CreateDelayEstimator(aec->delay_estimator_farend, kLookaheadBlocks);
  }
  if (aec->nearFrBuf == nullptr || aec->outFrBuf == nullptr || aec->nearFrBufH == nullptr ||
      aec->outFrBufH == nullptr || aec->far_buf == nullptr || aec->far_buf_windowed == nullptr ||
      aec->delay_estimator == nullptr) {
    KovraRtcAec_FreeAec(aec);
    *aecInst = nullptr;
    return -1;
  }
  aec->magic_id = 0;
  aec->routing_mode = 1;
  aec->prev_routing_mode = 1;
  aec->hardware_flag = 0;
  return 0;
}

int KovraRtcAec_FreeAec(AecCoreState* aec) {
  if (aec == nullptr) return -1;
  KovraRtc_FreeBuffer(aec->nearFrBuf);
  KovraRtc_FreeBuffer(aec->outFrBuf);
  KovraRtc_FreeBuffer(aec->nearFrBufH);
  KovraRtc_FreeBuffer(aec->outFrBufH);
  KovraRtc_FreeBuffer(aec->far_buf);
  KovraRtc_FreeBuffer(aec->far_buf_windowed);
  // The estimator goes before the far-end part it was created from.
  KovraRtc_FreeDelayEstimator(aec->delay_estimator);
  KovraRtc_FreeDelayEstimatorFarend(aec->delay_estimator_farend);
  free(aec);
  return 0;
}

// Puts a created instance into its starting state and can be called again to restart it. On -1 the
// state is only partly set, so it must not be processed.
int KovraRtcAec_InitAec(AecCoreState* aec, int sampFreq) {
  aec->sampFreq = sampFreq;
  if (KovraRtc_InitBuffer(aec->nearFrBuf) == -1 || KovraRtc_InitBuffer(aec->outFrBuf) == -1 ||
      KovraRtc_InitBuffer(aec->nearFrBufH) == -1 || KovraRtc_InitBuffer(aec->outFrBufH) == -1 ||
      KovraRtc_InitBuffer(aec->far_buf) == -1 || KovraRtc_InitBuffer(aec->far_buf_windowed) == -1) {
    return -1;
  }
  aec->system_delay = 0;
  if (KovraRtc_InitDelayEstimatorFarend(aec->delay_estimator_farend) != 0 ||
      KovraRtc_InitDelayEstimator(aec->delay_estimator) != 0) {
    return -1;
  }
  aec->delay_logging_enabled = 1;
  InitDelayStatistics(aec);
  aec->nlp_mode = 1;
  InitActivity(aec);
  KovraRtc_enable_robust_validation(aec->delay_estimator, 0);

  // Blocks per unit of time relative to 8 kHz. Higher input rates use 2, and the time constants
  // are divided or multiplied by it.
  aec->mult = sampFreq == 8000 ? 1 : 2;
  aec->knownDelay = 0;
  aec->delayIdxCtr = 0;
  memset(aec->dBuf, 0, sizeof(aec->dBuf));
  memset(aec->eBuf, 0, sizeof(aec->eBuf));
  memset(aec->dBufH, 0, sizeof(aec->dBufH));
  memset(aec->xPow, 0, sizeof(aec->xPow));
  memset(aec->dPow, 0, sizeof(aec->dPow));
  memset(aec->initMinPow, 0, sizeof(aec->initMinPow));
  aec->noisePow = aec->initMinPow;
  aec->noiseEstCtr = 0;
  aec->noise_db = 0;
  // Starts high so that the first measured power pulls the floor down; starting at 0 it could not
  // rise, since it grows by multiplication.
  for (int i = 0; i < PART_LEN1; ++i) aec->minPow[i] = 1.0e6f;
  aec->xfBufBlockPos = 0;
  memset(aec->xfBuf, 0, sizeof(aec->xfBuf));
  memset(aec->wfBuf, 0, sizeof(aec->wfBuf));
  memset(aec->sde, 0, sizeof(aec->sde));
  memset(aec->sxd, 0, sizeof(aec->sxd));
  memset(aec->xfwBuf, 0, sizeof(aec->xfwBuf));
  aec->xfwBufPos = 0;
  memset(aec->se, 0, sizeof(aec->se));
  // Near and far powers start at 1 while the cross spectra start at 0, so the first coherences are
  // low and not a ratio of two tiny numbers.
  for (int i = 0; i < PART_LEN1; ++i) {
    aec->sd[i] = 1;
    aec->sx[i] = 1;
  }
  memset(aec->outBuf, 0, sizeof(aec->outBuf));
  aec->hNlFbMin = 1;
  aec->hNlFbLocalMin = 1;
  // Exactly 1 stands for no echo seen yet in NonLinearProcessing.
  aec->hNlXdAvgMin = 1;
  aec->hNlNewMin = 0;
  aec->hNlMinCtr = 0;
  aec->overDrive = 2;
  aec->overDriveSm = 2;
  aec->delayIdx = 0;
  aec->nearState = 0;
  aec->echoState = 0;
  aec->divergeState = 0;
  aec->seed = kComfortNoiseSeed;
  aec->extreme_divergence = 0;
  aec->divergence_count = 0;
  aec->far_onset_age = 0;

#if defined(KOVRA_HAVE_AEC_SSE2)
  KovraRtcAec_FilterFar = KovraRtcAec_FilterFar_SSE2;
  KovraRtcAec_ScaleErrorSignal = KovraRtcAec_ScaleErrorSignal_SSE2;
  KovraRtcAec_FilterAdaptation = KovraRtcAec_FilterAdaptation_SSE2;
  KovraRtcAec_FarPower = KovraRtcAec_FarPower_SSE2;
#else
  KovraRtcAec_FilterFar = KovraRtcAec_FilterFar_C;
  KovraRtcAec_ScaleErrorSignal = KovraRtcAec_ScaleErrorSignal_C;
  KovraRtcAec_FilterAdaptation = KovraRtcAec_FilterAdaptation_C;
  KovraRtcAec_FarPower = KovraRtcAec_FarPower_C;
#endif
  KovraRtcAec_OverdriveAndSuppress = OverdriveAndSuppress;
  aec_rdft_init();

  aec->metricsMode = 0;
  InitMetrics(aec);

  aec->mu = kStepSize;
  // Sets num_partitions, without which the filter loops would have no length. It also needs the
  // delay estimator, initialised above.
  KovraRtcAec_enable_extended_filter(aec, 1);
  return 0;
}

void KovraRtcAec_enable_extended_filter(AecCoreState* aec, int /*enable*/) {
  // The filter always runs extended: 32 partitions.
  aec->num_partitions = kExtendedNumPartitions;
  aec->errThresh = kErrorThreshold;
  aec->mu = kStepSize;
  KovraRtc_set_allowed_offset(aec->delay_estimator, kExtendedNumPartitions / 2);
}

// Has to follow KovraRtcAec_InitAec, which resets all three settings. Turning on metrics or delay
// logging also clears what they had collected.
void KovraRtcAec_SetConfigCore(AecCoreState* aec, int nlp_mode, int metrics_mode,
                               int delay_logging) {
  aec->nlp_mode = nlp_mode == -1 ? 0 : nlp_mode;
  aec->metricsMode = metrics_mode;
  if (aec->metricsMode) InitMetrics(aec);
  aec->delay_logging_enabled = delay_logging;
  if (aec->delay_logging_enabled) {
    memset(aec->delay_histogram, 0, sizeof(aec->delay_histogram));
    aec->num_delay_values = 0;
  }
}

int KovraRtcAec_SetSpecialConfig(AecCoreState* aec, int magic_id, int routing_mode,
                                 int hardware_flag) {
  // The values are stored unchecked and read again for each block, so they take effect at the next
  // one. HighBand checks the range before it uses an id as an index.
  aec->magic_id = magic_id;
  aec->routing_mode = routing_mode;
  aec->hardware_flag = hardware_flag;
  return 0;
}

int KovraRtcAec_system_delay(AecCoreState* aec) { return aec->system_delay; }
void KovraRtcAec_SetSystemDelay(AecCoreState* aec, int delay) { aec->system_delay = delay; }

// Moves both far queues together. A positive count skips spectra and lowers system_delay by
// PART_LEN each; a negative count steps back to older spectra and raises it. The delay uses the
// number really moved, which can be smaller than requested.
int KovraRtcAec_MoveFarReadPtr(AecCoreState* aec, int elements) {
  const int moved = KovraRtc_MoveReadPtr(aec->far_buf_windowed, elements);
  KovraRtc_MoveReadPtr(aec->far_buf, elements);
  aec->system_delay -= moved * PART_LEN;
  return moved;
}

// farend must hold PART_LEN2 samples. Both spectra are written in the same call, which is what
// keeps the queues at equal positions.
void KovraRtcAec_BufferFarendPartition(AecCoreState* aec, const float* farend) {
  float fft[PART_LEN2];
  float xf[2][PART_LEN1];
  // A full queue drops its oldest spectrum.
  if (KovraRtc_available_write(aec->far_buf) < 1) KovraRtcAec_MoveFarReadPtr(aec, 1);
  float block[PART_LEN2];
  memcpy(block, farend, sizeof(block));
  float gain = 1;
  // The gain acts on a local copy before both transforms, so the filter and the suppressor see the
  // same far level.
  if (aec->magic_id == 6 || aec->magic_id == 7 || aec->magic_id == 19) {
    gain = 2;
  } else if (aec->magic_id == 8 && aec->routing_mode == 3) {
    gain = 4;
  }
  if (gain != 1) {
    for (int i = 0; i < PART_LEN2; ++i) block[i] *= gain;
  }
  memcpy(fft, block, sizeof(fft));
  TimeToFrequency(fft, xf, 0);
  KovraRtc_WriteBuffer(aec->far_buf, &xf[0][0], 1);
  // The first transform overwrote fft, so the block is copied again for the windowed one.
  memcpy(fft, block, sizeof(fft));
  TimeToFrequency(fft, xf, 1);
  KovraRtc_WriteBuffer(aec->far_buf_windowed, &xf[0][0], 1);
}

// outH and nearendH are used only at 32000 Hz. Frames need not be a multiple of the block length:
// leftover near samples wait in nearFrBuf for the next call.
void KovraRtcAec_ProcessFrame(AecCoreState* aec, const int16_t* nearend, const int16_t* nearendH,
                              int knownDelay, int16_t* out, int16_t* outH,
                              float voice_probability) {
  KovraRtc_WriteBuffer(aec->nearFrBuf, nearend, FRAME_LEN);
  if (aec->sampFreq == 32000) KovraRtc_WriteBuffer(aec->nearFrBufH, nearendH, FRAME_LEN);

  // The division cuts towards 0, so differences from -31 to 95 samples move nothing when PART_LEN
  // is 64, and small jitter is ignored. A stored 320 against a new 128 gives 160 / 64, so 2
  // spectra are skipped.
  const int move_elements = (aec->knownDelay - knownDelay - 32) / PART_LEN;
  // Keep at least mult + 1 spectra ahead of the blocks of this frame.
  if (aec->system_delay < FRAME_LEN) KovraRtcAec_MoveFarReadPtr(aec, -(aec->mult + 1));
  KovraRtc_MoveReadPtr(aec->far_buf_windowed, move_elements);
  const int moved_elements = KovraRtc_MoveReadPtr(aec->far_buf, move_elements);
  // Records only the blocks really moved, so a remainder is made up in a later frame. In the
  // example above, the stored value becomes 320 - 128 = 192.
  aec->knownDelay -= moved_elements * PART_LEN;

  while (KovraRtc_available_read(aec->nearFrBuf) >= PART_LEN) ProcessBlock(aec, voice_probability);

  // Counts a whole frame as used even if the loop left part of a block queued; the difference
  // evens out over the following frames.
  aec->system_delay -= FRAME_LEN;

  // The first frames find less than a frame of output: they start with
  // zeros. (Moving the read position back instead would hand out samples
  // already sent a second time once the queue has wrapped.)
  const int out_elements = static_cast<int>(KovraRtc_available_read(aec->outFrBuf));
  const int shortfall = out_elements < FRAME_LEN ? FRAME_LEN - out_elements : 0;
  memset(out, 0, sizeof(int16_t) * shortfall);
  KovraRtc_ReadBuffer(aec->outFrBuf, nullptr, out + shortfall, FRAME_LEN - shortfall);
  if (aec->sampFreq == 32000) {
    memset(outH, 0, sizeof(int16_t) * shortfall);
    // The upper band uses the low band's shortfall. Each block writes the same number of samples
    // to both queues, so the bands stay aligned.
    KovraRtc_ReadBuffer(aec->outFrBufH, nullptr, outH + shortfall, FRAME_LEN - shortfall);
  }
}

// Reflects the last processed block: 1 when the suppressor found echo without a dominant near end.
int KovraRtcAec_echo_state(AecCoreState* aec) { return aec->echoState; }

// A null tap turns the output off. Otherwise the tap is called once per block inside ProcessBlock,
// so a slow receiver delays the capture path.
void KovraRtcAec_SetLinearOutputTap(AecCoreState* aec, AecLinearOutputTap tap, void* context) {
  aec->linear_tap = tap;
  aec->linear_tap_context = context;
}
