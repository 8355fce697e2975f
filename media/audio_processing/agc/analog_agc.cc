/*
 * Steers a microphone level, real or simulated, so that speech energy stays inside a band, and
 * runs the digital gain stage alongside. AddMic, or VirtualMic, which applies a simulated gain and
 * then calls AddMic, stores peaks, block energies and voice activity in the AgcInstance; Process
 * applies the digital gain and hands those measurements to ProcessAnalog, which picks the next
 * level. inQueue links the two halves by telling how many 10 ms blocks are waiting. Init has to
 * come before set_config and Process, which test initFlag.
 */
#include "media/audio_processing/agc/analog_agc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/audio_processing/agc/agc_tables.h"
#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

namespace {

constexpr int16_t kAgcInitCheck = 42;
constexpr int16_t kMuteGuardTimeMs = 8000;
constexpr int16_t kNumSubframes = 10;

// Casts only: a null handle comes back null, and initFlag is not looked at.
AgcInstance* Checked(void* inst) {
  AgcInstance* stt = static_cast<AgcInstance*>(inst);
  return stt;
}

// A gain of 9 dB gives 4 + 50 / 11 = 8 for analogTarget, with the division cut to a whole number.
// In fixed digital mode the gain itself is the target, already including the target level that
// set_config added.
void UpdateAgcThresholds(AgcInstance* stt) {
  stt->analogTarget = std::max<int16_t>(
      4, 4 + KovraRtcSpl_DivW32W16ResW16(5 * (int32_t)stt->compressionGaindB + 5, 11));
  if (stt->agcMode == kAgcModeFixedDigital) stt->analogTarget = stt->compressionGaindB;
  // Energy targets 10 * (32767 * 10^(-k/20))^2 * 16 / 2^7 for k dB below
  // full scale: 20 dB is the aim, 19/21 the start band, 18/22 the slow-mode
  // band and 15/25 the outer band.
  stt->targetIdx = 20;
  stt->analogTargetLevel = 13420950;
  stt->startUpperLimit = 16895980;
  stt->startLowerLimit = 10660640;
  stt->upperPrimaryLimit = 21270780;
  stt->lowerPrimaryLimit = 8468050;
  stt->upperSecondaryLimit = 42440780;
  stt->lowerSecondaryLimit = 4244080;
  // Begins with the narrow start band; ProcessAnalog changes to the wider primary limits once the
  // level has settled. Each set_config that gets this far returns to the start band.
  stt->upperLimit = stt->startUpperLimit;
  stt->lowerLimit = stt->startLowerLimit;
}

// env holds squared peaks, so the shift by 20 maps full scale to 1023, and values above 875 come
// from samples of about 30300 and up. Ten full-scale peaks add 10230 per call; the sum goes 10127,
// 20153, 30383 and passes 25000 on the third call.
void SaturationCtrl(AgcInstance* stt, uint8_t* saturated, const int32_t* env) {
  for (int i = 0; i < 10; ++i) {
    const int16_t tmp = (int16_t)(env[i] >> 20);
    if (tmp > 875) stt->envSum = (int16_t)(stt->envSum + tmp);
  }
  if (stt->envSum > 25000) {
    *saturated = 1;
    stt->envSum = 0;
  }
  // Leaks about one percent per call, so that scattered peaks fade instead of adding up to a
  // saturation.
  stt->envSum = (int16_t)(((int32_t)stt->envSum * 4055) >> 12);
}

// Reacts to 510 ms of near silence without a break: msZero grows by 10 per call and any louder
// block sets it back to 0.
void ZeroCtrl(AgcInstance* stt, int32_t* inMicLevel, const int32_t* env) {
  int64_t sum = 0;  // ten peaks of up to 2^30 each
  for (int i = 0; i < 10; ++i) sum += env[i];
  if (sum < 500) {
    stt->msZero = (int16_t)(stt->msZero + 10);
  } else {
    stt->msZero = 0;
  }
  if (stt->muteGuardMs > 0) stt->muteGuardMs = (int16_t)(stt->muteGuardMs - 10);
  if (stt->msZero > 500) {
    stt->msZero = 0;
    const int32_t midVal = (stt->maxAnalog + stt->minLevel + 1) >> 1;
    // Below the middle of the range the level goes up by about a tenth, 100 to 109, but not past
    // zeroCtrlMax, the level at which the signal was last found too loud.
    if (*inMicLevel < midVal) {
      *inMicLevel = std::min((*inMicLevel * 1126) >> 10, stt->zeroCtrlMax);
      stt->micVol = *inMicLevel;
    }
    stt->activeSpeech = 0;
    stt->Rxx16_LPw32Max = 0;
    // Block increases for a while: the silence may be a mute.
    stt->muteGuardMs = kMuteGuardTimeMs;
  }
}

// Adapts how sure the detector must be before a block counts as speech. A small stdLongTerm jumps
// straight to the strict 1500; otherwise the threshold slides by 1/32 per call towards 400 to
// 1400, for example 900 when stdLongTerm is 3500.
void SpeakerInactiveCtrl(AgcInstance* stt) {
  const int32_t s = stt->vadMic.stdLongTerm;
  if (s < 2500) {
    stt->vadThreshold = 1500;
  } else {
    int16_t vadThresh = 400;
    if (s < 4500) vadThresh = (int16_t)(vadThresh + ((4500 - s) >> 1));
    stt->vadThreshold = (int16_t)((31 * (int32_t)stt->vadThreshold + vadThresh) >> 5);
  }
}

// Piecewise linear weight for raising the level. volNormFIX is the position in the range with
// 16384 as the full range, and picks one of eight segments; the result has the same scale, so a
// weight of 16384 would leave the level where it is.
int32_t RaiseWeight(const int16_t* offset, const int16_t* slope, int32_t volNormFIX) {
  int c;
  if (volNormFIX <= 1311) c = 0;
  else if (volNormFIX <= 2621) c = 1;
  else if (volNormFIX <= 3932) c = 2;
  else if (volNormFIX <= 5243) c = 3;
  else if (volNormFIX <= 6554) c = 4;
  else if (volNormFIX <= 7864) c = 5;
  else if (volNormFIX <= 12124) c = 6;
  else c = 7;
  return offset[c] - (((int32_t)slope[c] * volNormFIX) >> 13);
}

}  // namespace

int KovraRtcAgc_Create(void** agcInst) {
  if (agcInst == nullptr) return -1;
  AgcInstance* stt = new (std::nothrow) AgcInstance();
  *agcInst = stt;
  if (stt == nullptr) return -1;
  // Left at 0 so that set_config and Process refuse the instance until Init has run.
  stt->initFlag = 0;
  stt->lastError = 0;
  return 0;
}

int KovraRtcAgc_Free(void* agcInst) {
  // The cast matters, since deleting through a void pointer is undefined; a null handle is fine
  // for delete.
  delete static_cast<AgcInstance*>(agcInst);
  return 0;
}

int KovraRtcAgc_Init(void* agcInst, int32_t minLevel, int32_t maxLevel, int16_t agcMode,
                     uint32_t fs) {
  AgcInstance* stt = Checked(agcInst);
  if (stt == nullptr) return -1;
  if (KovraRtcAgc_InitDigital(&stt->digitalAgc, agcMode) != 0) {
    stt->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  stt->envSum = 0;
  if (agcMode < kAgcModeUnchanged || agcMode > kAgcModeFixedDigital) return -1;
  stt->agcMode = agcMode;
  stt->fs = fs;
  KovraRtcAgc_InitVad(&stt->vadMic);
  stt->scale = 0;

  // Here the level is simulated, so the caller's range gives way to 0..255, and micVol starts at
  // 127, the unity gain of VirtualMic.
  if (stt->agcMode == kAgcModeAdaptiveDigital) {
    minLevel = 0;
    maxLevel = 255;
  }
  stt->maxAnalog = maxLevel;
  // Adds a quarter of the range on top: 0..255 gives 318. Levels between maxAnalog and maxLevel
  // are beyond the device and are realised by AddMic as digital gain.
  stt->maxLevel = maxLevel + ((maxLevel - minLevel) >> 2);
  stt->maxInit = stt->maxLevel;
  stt->zeroCtrlMax = stt->maxAnalog;
  stt->lastInMicLevel = 0;
  stt->micVol = stt->agcMode == kAgcModeAdaptiveDigital ? 127 : stt->maxAnalog;
  stt->micRef = stt->micVol;
  stt->micGainIdx = 127;
  stt->minLevel = minLevel;
  // The lowest level ProcessAnalog will settle on, about 4 percent into the range; 12 for 0..318.
  stt->minOutput = minLevel + (((stt->maxLevel - minLevel) * 10) >> 8);

  stt->msTooLow = 0;
  stt->msTooHigh = 0;
  stt->changeToSlowMode = 0;
  stt->firstCall = 0;
  stt->msZero = 0;
  stt->muteGuardMs = 0;
  stt->gainTableIdx = 0;
  stt->msecSpeechInnerChange = 520;
  stt->msecSpeechOuterChange = 340;
  stt->activeSpeech = 0;
  stt->Rxx16_LPw32Max = 0;
  stt->vadThreshold = 400;
  stt->inQueue = 0;
  // The ring and its running sum must agree from the start: ten entries of 1000, each counted at
  // an eighth, make the 1250 set next.
  for (int i = 0; i < 10; ++i) stt->Rxx16_vectorw32[i] = 1000;
  stt->Rxx160w32 = 125 * 10;
  stt->Rxx16pos = 0;
  stt->Rxx16_LPw32 = 16284;
  std::memset(stt->Rxx16w32_array, 0, sizeof(stt->Rxx16w32_array));
  std::memset(stt->env, 0, sizeof(stt->env));
  std::memset(stt->filterState, 0, sizeof(stt->filterState));

  // Has to be set before the set_config call below, which rejects an instance without it.
  stt->initFlag = kAgcInitCheck;
  stt->defaultConfig = {3, 9, 1};
  if (KovraRtcAgc_set_config(stt, stt->defaultConfig) != 0) {
    stt->lastError = AGC_UNSPECIFIED_ERROR;
    return -1;
  }
  // Needs the target computed by set_config. Starting the long-term average on target keeps the
  // level still until speech moves it.
  stt->Rxx160_LPw32 = stt->analogTargetLevel;
  stt->lowLevelSignal = 0;

  // The mask refuses a maxLevel of 2^26 or more, and a negative one too, as its top bits are set.
  if (minLevel >= maxLevel || (maxLevel & 0xFC000000) != 0) return -1;
  return 0;
}

int KovraRtcAgc_set_config(void* agcInst, KovraRtcAgc_config_t config) {
  AgcInstance* stt = Checked(agcInst);
  if (stt == nullptr) return -1;
  if (stt->initFlag != kAgcInitCheck) {
    stt->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  if (config.limiterEnable > 1 || config.targetLevelDbfs < 0 || config.targetLevelDbfs > 31) {
    stt->lastError = AGC_BAD_PARAMETER_ERROR;
    return -1;
  }
  stt->limiterEnable = config.limiterEnable;
  stt->compressionGaindB = config.compressionGaindB;
  stt->targetLevelDbfs = config.targetLevelDbfs;
  // In fixed digital mode the stored gain is the sum of the two settings, 9 + 3 = 12 with the
  // defaults, while usedConfig keeps the values as given.
  if (stt->agcMode == kAgcModeFixedDigital) {
    stt->compressionGaindB = (int16_t)(stt->compressionGaindB + config.targetLevelDbfs);
  }
  UpdateAgcThresholds(stt);
  if (KovraRtcAgc_CalculateGainTable(stt->digitalAgc.gainTable, stt->compressionGaindB,
                                     stt->targetLevelDbfs, stt->limiterEnable,
                                     stt->analogTarget) != 0) {
    return -1;
  }
  stt->usedConfig = config;
  return 0;
}

// Feeds the far-end signal to the digital stage in 10 ms pieces, 80 samples at 8000 Hz and 160 at
// the other rates. The return codes are added up, so a failing piece does not stop the next one.
int KovraRtcAgc_AddFarend(void* agcInst, const int16_t* inFar, int16_t samples) {
  AgcInstance* stt = Checked(agcInst);
  if (stt == nullptr || inFar == nullptr) return -1;
  int16_t subFrames;
  if (stt->fs == 8000) {
    if (samples != 80 && samples != 160) return -1;
    subFrames = 80;
  } else if (stt->fs == 16000 || stt->fs == 32000 || stt->fs == 48000) {
    if (samples != 160 && samples != 320) return -1;
    subFrames = 160;
  } else {
    return -1;
  }
  int err = 0;
  for (int i = 0; i < samples; i += subFrames) {
    err += KovraRtcAgc_AddFarendToDigital(&stt->digitalAgc, &inFar[i], subFrames);
  }
  return err;
}

// Measures one near-end frame and changes it when extra gain is in use. M is the number of 1 ms
// blocks and L the samples in each, so M * L equals samples.
int KovraRtcAgc_AddMic(void* agcInst, int16_t* in_mic, int16_t* in_mic_H, int16_t samples) {
  AgcInstance* stt = Checked(agcInst);
  if (stt == nullptr) return -1;
  int16_t M, L, subFrames;
  if (stt->fs == 8000) {
    if (samples == 80) M = 10;
    else if (samples == 160) M = 20;
    else return -1;
    L = 8;
    subFrames = 80;
  } else if (stt->fs == 16000) {
    if (samples == 160) M = 10;
    else if (samples == 320) M = 20;
    else return -1;
    L = 16;
    subFrames = 160;
  } else if (stt->fs == 32000 || stt->fs == 48000) {
    if (samples != 160) return -1;
    M = 10;
    L = 16;
    subFrames = 160;
  } else {
    return -1;
  }
  const bool upper = stt->fs == 32000 || stt->fs == 48000;
  if (in_mic == nullptr || (upper && in_mic_H == nullptr)) return -1;

  // Supplementary digital gain above the device's maximum level.
  if (stt->micVol > stt->maxAnalog) {
    // Maps the part of micVol above maxAnalog to a table index 0..31. With maxAnalog 255 and
    // maxLevel 318, a micVol of 287 gives 32 * 31 / 63 = 15.
    const int16_t den = (int16_t)(stt->maxLevel - stt->maxAnalog);
    const int32_t target = den != 0 ? ((stt->micVol - stt->maxAnalog) * 31) / den : 31;
    const uint16_t targetGainIdx = (uint16_t)std::min<int32_t>(31, std::max<int32_t>(0, target));
    // One index per call, so the gain glides towards its target without an audible jump.
    if (stt->gainTableIdx < targetGainIdx) {
      stt->gainTableIdx++;
    } else if (stt->gainTableIdx > targetGainIdx) {
      stt->gainTableIdx--;
    }
    const int32_t gain = kGainTableAnalog[stt->gainTableIdx];
    for (int i = 0; i < samples; ++i) {
      in_mic[i] = KovraRtcSpl_SatW32ToW16((in_mic[i] * gain) >> 12);
      if (upper) in_mic_H[i] = KovraRtcSpl_SatW32ToW16((in_mic_H[i] * gain) >> 12);
    }
  } else {
    stt->gainTableIdx = 0;
  }

  // A 10 ms frame goes to the second row if another still waits in the first; a 20 ms frame starts
  // at the first row.
  int32_t* ptr = (M == 10 && stt->inQueue > 0) ? stt->env[1] : stt->env[0];
  for (int i = 0; i < M; ++i) {
    int32_t mx = 0;
    // The peak is kept squared, which spares taking absolute values and is the scale
    // SaturationCtrl and ZeroCtrl expect.
    for (int n = 0; n < L; ++n) mx = std::max(mx, (int32_t)in_mic[i * L + n] * in_mic[i * L + n]);
    ptr[i] = mx;
  }

  ptr = (M == 10 && stt->inQueue > 0) ? stt->Rxx16w32_array[1] : stt->Rxx16w32_array[0];
  for (int i = 0; i < M / 2; ++i) {
    if (stt->fs == 16000) {
      int16_t tmp[16];
      // Halving 32 samples at 16000 Hz gives 16, the same 2 ms as at 8000 Hz, so the energies are
      // comparable. filterState carries the filter over from block to block.
      KovraRtcSpl_DownsampleBy2(&in_mic[i * 32], 32, tmp, stt->filterState);
      ptr[i] = KovraRtcSpl_DotProductWithScale(tmp, tmp, 16, 4);
    } else {
      ptr[i] = KovraRtcSpl_DotProductWithScale(&in_mic[i * 16], &in_mic[i * 16], 16, 4);
    }
  }
  stt->inQueue = (stt->inQueue == 0 && M == 10) ? 1 : 2;

  for (int i = 0; i < samples; i += subFrames) {
    KovraRtcAgc_ProcessVad(&stt->vadMic, &in_mic[i], subFrames);
  }
  return 0;
}

// Imitates a microphone level by scaling the samples, then measures the result with AddMic. Both
// the samples and the reported level are changed in place.
int KovraRtcAgc_VirtualMic(void* agcInst, int16_t* in_near, int16_t* in_near_H, int16_t samples,
                           int32_t micLevelIn, int32_t* micLevelOut) {
  AgcInstance* stt = Checked(agcInst);
  if (stt == nullptr || in_near == nullptr || micLevelOut == nullptr || samples <= 0) return -1;
  const bool upper = stt->fs == 32000 || stt->fs == 48000;
  if (upper && in_near_H == nullptr) return -1;

  // Low-level decision: too quiet or too noise-like to gain.
  const uint32_t frameNrgLimit = stt->fs == 8000 ? 5500 : 11000;
  uint32_t frameNrg = (uint32_t)((int32_t)in_near[0] * in_near[0]);
  int16_t numZeroCrossing = 0;
  for (int i = 1; i < samples; ++i) {
    // Adding stops once the limit is reached, so the sum cannot overflow however loud or long the
    // frame is.
    if (frameNrg < frameNrgLimit) frameNrg += (uint32_t)((int32_t)in_near[i] * in_near[i]);
    // The xor of two neighbours is negative exactly when their signs differ.
    numZeroCrossing += ((in_near[i] ^ in_near[i - 1]) < 0) ? 1 : 0;
  }
  // Up to 5 crossings, or an energy below 500, counts as low level; 6 to 15 does not; 16 to 19
  // needs energy above the limit; 20 or more is treated as noise.
  if (samples < 2 || frameNrg < 500 || numZeroCrossing <= 5) {
    stt->lowLevelSignal = 1;
  } else if (numZeroCrossing <= 15) {
    stt->lowLevelSignal = 0;
  } else if (frameNrg <= frameNrgLimit || numZeroCrossing >= 20) {
    stt->lowLevelSignal = 1;
  } else {
    stt->lowLevelSignal = 0;
  }

  const int32_t micLevelTmp = micLevelIn * (1 << stt->scale);
  int32_t gainIdx = std::min(stt->micVol, stt->maxAnalog);
  if (micLevelTmp != stt->micRef) {
    // The level was changed from outside: restart at unity gain.
    stt->micRef = micLevelTmp;
    stt->micVol = 127;
    *micLevelOut = 127;
    stt->micGainIdx = 127;
    gainIdx = 127;
  }
  // Index 127 is unity, 255 is 30 dB up and 0 is 20 dB down: the two tables meet at 127 and 128,
  // and the attenuation table is read backwards.
  auto gainFor = [](int32_t idx) -> int32_t {
    idx = std::min<int32_t>(255, std::max<int32_t>(0, idx));
    return idx >= 128 ? kGainTableVirtualMic[idx - 128] : kSuppressionTableVirtualMic[127 - idx];
  };
  int32_t gain = gainFor(gainIdx);
  for (int i = 0; i < samples; ++i) {
    int32_t y = (in_near[i] * gain) >> 10;
    if (y > 32767 || y < -32768) {
      y = y > 0 ? 32767 : -32768;
      gainIdx--;
      gain = gainIdx >= 127 ? kGainTableVirtualMic[std::min<int32_t>(127, gainIdx - 127)]
                            : kSuppressionTableVirtualMic[127 - std::max<int32_t>(0, gainIdx)];
    }
    in_near[i] = (int16_t)y;
    if (upper) in_near_H[i] = KovraRtcSpl_SatW32ToW16((in_near_H[i] * gain) >> 10);
  }
  // The caller gets the index after the steps taken for clipped samples, while micVol stays as it
  // is until ProcessAnalog runs.
  stt->micGainIdx = gainIdx;
  *micLevelOut = stt->micGainIdx >> stt->scale;
  // Comes after the scaling, so the measurements describe the loudness that the simulated level
  // produced.
  if (KovraRtcAgc_AddMic(agcInst, in_near, in_near_H, samples) != 0) return -1;
  return 0;
}

// Decides the level for one 10 ms block from the first row of the measurements: it takes over the
// reported level, backs off on saturation, handles silence, then compares long-term speech energy
// with two nested bands, and at the end limits the change.
int32_t KovraRtcAgc_ProcessAnalog(void* state, int32_t inMicLevel, int32_t* outMicLevel,
                                  int16_t vadLogRatio, int16_t echo, uint8_t* saturationWarning) {
  AgcInstance* stt = Checked(state);
  int32_t inMicLevelTmp = inMicLevel * (1 << stt->scale);
  if (inMicLevelTmp > stt->maxAnalog || inMicLevelTmp < stt->minLevel) return -1;

  // About a tenth into the range, 31 for 0..318; the restart point for levels too low to pick up
  // speech.
  const int32_t raisedLow = stt->minLevel + (((stt->maxLevel - stt->minLevel) * 51) >> 9);
  if (stt->firstCall == 0) {
    stt->firstCall = 1;
    if (stt->agcMode == kAgcModeAdaptiveAnalog && inMicLevelTmp < raisedLow) {
      inMicLevelTmp = raisedLow;
    }
    stt->micVol = inMicLevelTmp;
  }

  // The caller can report no more than maxAnalog, so without this case a micVol above it would
  // look like a manual change and the digital gain would be lost.
  if (inMicLevelTmp == stt->maxAnalog && stt->micVol > stt->maxAnalog) {
    inMicLevelTmp = stt->micVol;  // supplementary digital gain in use
  } else if (inMicLevelTmp != stt->micVol) {
    if (inMicLevelTmp < stt->minOutput) {
      // Set manually to a very low value: start again from a usable level.
      inMicLevelTmp = raisedLow;
      stt->micVol = inMicLevelTmp;
    } else {
      stt->micVol = inMicLevelTmp;
    }
  }
  if (inMicLevelTmp > stt->maxLevel) stt->maxLevel = inMicLevelTmp;
  // The level before this block's decisions; the minimum steps and the limits at the end are
  // measured from it.
  const int32_t lastMicVol = stt->micVol;

  uint8_t saturated = 0;
  SaturationCtrl(stt, &saturated, stt->env[0]);
  if (saturated == 1) {
    stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 >> 3) * 7;
    stt->zeroCtrlMax = stt->micVol;
    int32_t v = stt->minLevel +
                (int32_t)(((uint32_t)(inMicLevelTmp - stt->minLevel) * 29591u) >> 15);
    // Cuts the level to about 90 percent, and by at least 2 so that small levels move too: 200
    // becomes 180, and 10 becomes 8 where the factor alone gives 9.
    stt->micVol = std::min(v, lastMicVol - 2);
    inMicLevelTmp = stt->micVol;
    if (stt->micVol < stt->minOutput) *saturationWarning = 1;
    // Starting below zero adds 50 speech blocks before the band check can lower the level again.
    stt->msTooHigh = -100;
    stt->activeSpeech = 0;
    stt->Rxx16_LPw32Max = 0;
    stt->msecSpeechInnerChange = 520;
    stt->msecSpeechOuterChange = 340;
    stt->changeToSlowMode = 0;
    stt->muteGuardMs = 0;
    stt->upperLimit = stt->startUpperLimit;
    stt->lowerLimit = stt->startLowerLimit;
  }

  ZeroCtrl(stt, &inMicLevelTmp, stt->env[0]);
  SpeakerInactiveCtrl(stt);

  for (int i = 0; i < 5; ++i) {
    const int32_t e = stt->Rxx16w32_array[0][i];
    // Running sum over the ten latest 2 ms energies, each divided by 8: the new one enters as the
    // oldest leaves. The band limits use this scale.
    stt->Rxx160w32 += (e - stt->Rxx16_vectorw32[stt->Rxx16pos]) >> 3;
    stt->Rxx16_vectorw32[stt->Rxx16pos] = e;
    if (++stt->Rxx16pos == 10) stt->Rxx16pos = 0;
    stt->Rxx16_LPw32 += (e - stt->Rxx16_LPw32) >> 6;

    // Short-term energies above are tracked in silence too, but the long-term average and the
    // counters below move only on speech, so pauses do not raise the level.
    if (vadLogRatio <= stt->vadThreshold) continue;  // not speech
    if (stt->activeSpeech < 250) {
      stt->activeSpeech += 2;
      stt->Rxx16_LPw32Max = std::max(stt->Rxx16_LPw32Max, stt->Rxx16_LPw32);
    } else if (stt->activeSpeech == 250) {
      stt->activeSpeech += 2;
      // After 250 ms of speech the long-term average is loaded once from the peak seen so far, as
      // its own step of 1/1024 would take far too long. The factor 10 / 8 converts one block's
      // energy to the scale of the ten-block sum. The counter then rests at 252 until something
      // resets it.
      stt->Rxx160_LPw32 = (stt->Rxx16_LPw32Max >> 3) * 10;
    }
    stt->Rxx160_LPw32 += (stt->Rxx160w32 - stt->Rxx160_LPw32) >> 10;

    // At most one of the four flags is set; the outer band is tested first and has the shorter
    // waiting time.
    const bool outerHigh = stt->Rxx160_LPw32 > stt->upperSecondaryLimit;
    const bool innerHigh = !outerHigh && stt->Rxx160_LPw32 > stt->upperLimit;
    const bool outerLow = !outerHigh && !innerHigh && stt->Rxx160_LPw32 < stt->lowerSecondaryLimit;
    const bool innerLow =
        !outerHigh && !innerHigh && !outerLow && stt->Rxx160_LPw32 < stt->lowerLimit;
    if (outerHigh || innerHigh) {
      stt->msTooHigh += 2;
      stt->msTooLow = 0;
      stt->changeToSlowMode = 0;
      const int16_t limitMs = outerHigh ? stt->msecSpeechOuterChange : stt->msecSpeechInnerChange;
      if (stt->msTooHigh > limitMs) {
        stt->msTooHigh = 0;
        // Pulls the average towards the band along with the level, so one loud stretch does not
        // set off a string of decreases.
        stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 >> 6) * 53;
        // The ceiling slides a sixteenth of the way to the level that was too loud, 318 to 310 for
        // a micVol of 200, but not below maxAnalog.
        stt->maxLevel = std::max((15 * stt->maxLevel + stt->micVol) >> 4, stt->maxAnalog);
        stt->zeroCtrlMax = stt->micVol;
        // Factors of 0.95 and 0.965 in Q15: level 200 drops to 190 outside the outer band and to
        // 192 inside it. The minimum of 1 keeps small levels from sticking.
        const int32_t factor = outerHigh ? 31130 : 31621;
        const int32_t v = stt->minLevel +
                          (int32_t)(((int64_t)(inMicLevelTmp - stt->minLevel) * factor) >> 15);
        stt->micVol = std::min(v, lastMicVol - 1);
        inMicLevelTmp = stt->micVol;
        if (outerHigh) {
          stt->activeSpeech = 0;
          stt->Rxx16_LPw32Max = 0;
        }
      }
    } else if (outerLow || innerLow) {
      stt->msTooHigh = 0;
      stt->changeToSlowMode = 0;
      stt->msTooLow += 2;
      const int16_t limitMs = outerLow ? stt->msecSpeechOuterChange : stt->msecSpeechInnerChange;
      if (stt->msTooLow > limitMs) {
        stt->msTooLow = 0;
        // Uses the ceiling set by Init, since maxLevel drifts and would shift the weight curve
        // with it.
        const int32_t range = stt->maxInit - stt->minLevel;
        const int32_t volNormFIX =
            range != 0 ? (int32_t)(((int64_t)(inMicLevelTmp - stt->minLevel) * 16384) / range)
                       : 16384;
        const int32_t weight = outerLow ? RaiseWeight(kOffset1, kSlope1, volNormFIX)
                                        : RaiseWeight(kOffset2, kSlope2, volNormFIX);
        stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 >> 6) * 67;
        const int32_t v = stt->minLevel +
                          (int32_t)(((int64_t)weight * (inMicLevelTmp - stt->minLevel)) >> 14);
        // The weighted step can round to nothing at low levels, so a rise of at least 2 or 1 is
        // enforced.
        stt->micVol = std::max(v, lastMicVol + (outerLow ? 2 : 1));
        inMicLevelTmp = stt->micVol;
      }
    } else {
      // After about 4 s of speech inside the band, the waiting times grow and the band widens, so
      // a settled level is disturbed less. Leaving the band restarts the count but keeps these
      // slower settings; a saturation brings back the fast ones.
      if (stt->changeToSlowMode > 4000) {
        stt->msecSpeechInnerChange = 1000;
        stt->msecSpeechOuterChange = 500;
        stt->upperLimit = stt->upperPrimaryLimit;
        stt->lowerLimit = stt->lowerPrimaryLimit;
      } else {
        stt->changeToSlowMode += 2;
      }
      stt->msTooLow = 0;
      stt->msTooHigh = 0;
      stt->micVol = inMicLevelTmp;
    }
  }

  // Never raise the level while there is echo or just after a mute.
  if ((echo == 1 || (stt->muteGuardMs > 0 && stt->muteGuardMs < kMuteGuardTimeMs)) &&
      stt->micVol > lastMicVol) {
    // Undoes a rise during echo or the mute guard. The call in which ZeroCtrl starts the guard
    // still has the full 8000, which the test excludes, so its own raise goes through.
    stt->micVol = lastMicVol;
  }
  // micVol may stay above maxAnalog, where AddMic turns the excess into digital gain; the level
  // handed out is capped at maxAnalog.
  stt->micVol = std::max(stt->minOutput, std::min(stt->micVol, stt->maxLevel));
  // From 128 up a rise is limited to 5 per call, 200 to 205 at most; falls are not limited.
  if (stt->micVol >= 128 && stt->micVol - lastMicVol > 5) stt->micVol = lastMicVol + 5;

  *outMicLevel = std::min(stt->micVol, stt->maxAnalog) >> stt->scale;
  return 0;
}

// Runs the digital stage on each 10 ms block and, in the modes that adapt a level, one analog
// decision per block. The level starts out equal to the input, so it comes back unchanged when no
// decision is made.
int KovraRtcAgc_Process(void* agcInst, const int16_t* in_near, const int16_t* in_near_H,
                        int16_t samples, int16_t* out, int16_t* out_H, int32_t inMicLevel,
                        int32_t* outMicLevel, int /*routingMode*/, int /*deviceId*/,
                        int16_t echo, uint8_t* saturationWarning, int ignored) {
  AgcInstance* stt = Checked(agcInst);
  if (stt == nullptr || outMicLevel == nullptr || saturationWarning == nullptr) return -1;
  if (stt->initFlag != kAgcInitCheck) {
    stt->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  int16_t subFrames;
  const bool upper = stt->fs == 32000 || stt->fs == 48000;
  if (stt->fs == 8000) {
    if (samples != 80 && samples != 160) return -1;
    subFrames = 80;
  } else if (stt->fs == 16000 || upper) {
    if (samples != 160 && samples != 320) return -1;
    subFrames = 160;
  } else {
    return -1;
  }
  if (in_near == nullptr || out == nullptr || (upper && (in_near_H == nullptr || out_H == nullptr))) {
    return -1;
  }

  *saturationWarning = 0;
  *outMicLevel = inMicLevel;
  int32_t inMicLevelTmp = inMicLevel;
  // The digital stage works in place on out, so the input is copied there first; memmove allows
  // the buffers to overlap.
  if (in_near != out) std::memmove(out, in_near, samples * sizeof(int16_t));
  if (upper && in_near_H != out_H) std::memmove(out_H, in_near_H, samples * sizeof(int16_t));

  for (int i = 0; i < samples; i += subFrames) {
    if (KovraRtcAgc_ProcessDigital(&stt->digitalAgc, &out[i], upper ? &out_H[i] : nullptr,
                                   &out[i], upper ? &out_H[i] : nullptr, stt->fs,
                                   stt->lowLevelSignal, ignored) != 0) {
      return -1;
    }
    // A low-level signal in adaptive digital mode leaves the level alone, so background noise is
    // not amplified.
    if (stt->agcMode < kAgcModeFixedDigital &&
        !(stt->agcMode == kAgcModeAdaptiveDigital && stt->lowLevelSignal != 0)) {
      uint8_t sat = 0;
      if (KovraRtcAgc_ProcessAnalog(stt, inMicLevelTmp, outMicLevel, stt->vadMic.logRatio, echo,
                                    &sat) != 0) {
        return -1;
      }
      // Collected per block, so that a quiet second block does not erase the warning of the first.
      if (sat) *saturationWarning = 1;
    }
    // Moves the second block's measurements to the first row, the one ProcessAnalog reads. This
    // also runs when the analog decision was skipped, which keeps the queue in step with AddMic.
    if (stt->inQueue > 1) {
      std::memcpy(stt->env[0], stt->env[1], sizeof(stt->env[0]));
      std::memcpy(stt->Rxx16w32_array[0], stt->Rxx16w32_array[1], sizeof(stt->Rxx16w32_array[0]));
    }
    if (stt->inQueue > 0) stt->inQueue--;
    // The second block must start from the level just chosen, or ProcessAnalog would take the
    // difference for a manual change.
    inMicLevelTmp = *outMicLevel;
  }
  return 0;
}

}  // namespace KovraRTC
