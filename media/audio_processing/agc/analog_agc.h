// One automatic gain control instance per capture channel: the analog level
// controller (adaptive analog mode), the virtual microphone (adaptive digital
// mode) and the digital compressor and limiter (every mode).
#pragma once

#include <cstdint>

#include "media/audio_processing/agc/digital_agc.h"

namespace KovraRTC {

enum {
  kAgcModeUnchanged = 0,
  kAgcModeAdaptiveAnalog = 1,
  kAgcModeAdaptiveDigital = 2,
  kAgcModeFixedDigital = 3,
};

enum {
  AGC_UNSPECIFIED_ERROR = 18000,
  AGC_UNINITIALIZED_ERROR = 18002,
  AGC_BAD_PARAMETER_ERROR = 18004,
};

struct KovraRtcAgc_config_t {
  int16_t targetLevelDbfs;    // 0..31 dB below full scale
  int16_t compressionGaindB;  // dB
  uint8_t limiterEnable;      // 0 or 1
};

struct AgcInstance {
  uint32_t fs;
  int16_t compressionGaindB;
  int16_t targetLevelDbfs;
  int16_t agcMode;
  uint8_t limiterEnable;
  KovraRtcAgc_config_t defaultConfig;
  KovraRtcAgc_config_t usedConfig;

  int16_t initFlag;  // 42 when initialised
  int16_t lastError;

  int32_t analogTargetLevel;
  int32_t startUpperLimit;
  int32_t startLowerLimit;
  int32_t upperPrimaryLimit;
  int32_t lowerPrimaryLimit;
  int32_t upperSecondaryLimit;
  int32_t lowerSecondaryLimit;
  uint16_t targetIdx;
  int16_t analogTarget;

  int32_t filterState[8];
  int32_t upperLimit;
  int32_t lowerLimit;
  int32_t Rxx160w32;
  int32_t Rxx16_LPw32;
  int32_t Rxx160_LPw32;
  int32_t Rxx16_LPw32Max;
  int32_t Rxx16_vectorw32[10];
  int32_t Rxx16w32_array[2][5];
  int32_t env[2][10];
  int16_t Rxx16pos;
  int16_t envSum;
  int16_t vadThreshold;  // Q10
  int16_t inQueue;

  int16_t activeSpeech;
  int16_t msTooLow;
  int16_t msTooHigh;
  int16_t changeToSlowMode;
  int16_t firstCall;
  int16_t msZero;
  int16_t msecSpeechOuterChange;
  int16_t msecSpeechInnerChange;
  int16_t muteGuardMs;

  int32_t micRef;
  uint16_t gainTableIdx;
  int32_t micGainIdx;
  int32_t micVol;
  int32_t maxLevel;
  int32_t maxAnalog;
  int32_t maxInit;
  int32_t minLevel;
  int32_t minOutput;
  int32_t zeroCtrlMax;
  int32_t lastInMicLevel;
  int16_t scale;

  AgcVadState vadMic;
  DigitalAgcState digitalAgc;
  int16_t lowLevelSignal;
};

int KovraRtcAgc_Create(void** agcInst);
int KovraRtcAgc_Free(void* agcInst);
int KovraRtcAgc_Init(void* agcInst, int32_t minLevel, int32_t maxLevel, int16_t agcMode,
                     uint32_t fs);
int KovraRtcAgc_set_config(void* agcInst, KovraRtcAgc_config_t config);
int KovraRtcAgc_AddFarend(void* agcInst, const int16_t* inFar, int16_t samples);
int KovraRtcAgc_AddMic(void* agcInst, int16_t* inMic, int16_t* inMic_H, int16_t samples);
int KovraRtcAgc_VirtualMic(void* agcInst, int16_t* inMic, int16_t* inMic_H, int16_t samples,
                           int32_t micLevelIn, int32_t* micLevelOut);
int KovraRtcAgc_Process(void* agcInst, const int16_t* inNear, const int16_t* inNear_H,
                        int16_t samples, int16_t* out, int16_t* out_H, int32_t inMicLevel,
                        int32_t* outMicLevel, int routingMode, int deviceId, int16_t echo,
                        uint8_t* saturationWarning, int ignored);
// Exposed for tests: one 10 ms step of the analog level control.
int32_t KovraRtcAgc_ProcessAnalog(void* agcInst, int32_t inMicLevel, int32_t* outMicLevel,
                                  int16_t vadLogRatio, int16_t echo, uint8_t* saturationWarning);

}  // namespace KovraRTC
