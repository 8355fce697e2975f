// Instance interface of the echo canceller: argument checks and error
// codes, far-end frames into overlapping 128-sample blocks, the reported
// sound-card delay into the core's known delay, a periodic review of the
// signal-based delay estimate that may shift the alignment (auto delay),
// and clock-drift compensation of the far end.
#pragma once

#include <cstdint>

struct AecCoreState;
struct RingBuffer;

enum {
  AEC_UNSPECIFIED_ERROR = 12000,
  AEC_UNSUPPORTED_FUNCTION_ERROR = 12001,
  AEC_UNINITIALIZED_ERROR = 12002,
  AEC_NULL_POINTER_ERROR = 12003,
  AEC_BAD_PARAMETER_ERROR = 12004,
  AEC_BAD_PARAMETER_WARNING = 12050,
};

enum { kAecNlpConservative = 0, kAecNlpModerate, kAecNlpAggressive };
enum { kAecFalse = 0, kAecTrue };

struct AecHandleConfig {
  int16_t nlpEnabled;
  int16_t autoDelayMode;  // 0 off, 1 on with a delay offset, 2 on without
  int16_t nlpMode;        // suppression mode 0..2
  int16_t skewMode;
  int16_t metricsMode;
  int32_t delay_logging;
};

struct AecMetricsRecord {
  int32_t instant;
  int32_t average;
  int32_t max;
  int32_t min;
};

struct AecLevelMetrics {
  AecMetricsRecord rerl;
  AecMetricsRecord erl;
  AecMetricsRecord erle;
  AecMetricsRecord aNlp;
};

struct AecHandle {
  int sampFreq;
  int splitSampFreq;
  int scSampFreq;  // device rate
  float sampFactor;  // device rate / split rate
  int rate_factor;   // split rate / 8000
  int16_t initFlag;  // 42 once initialised
  int lastError;

  int16_t skewMode;
  int skew_call_counter;
  int resample;
  float skew;
  void* resampler;

  int16_t msInSndCardBuf;  // stream delay, ms
  int knownDelay;          // samples at the split rate
  int16_t filtDelay;
  int delayChange;
  int16_t lastDelayDiff;

  RingBuffer* far_pre_buf;

  // Review of the signal-based delay estimate.
  int review_counter;
  int auto_delay;
  int routing_mode;
  int prev_routing_mode;
  int routing_countdown;
  int confirmations;
  int holdoff;
  int last_delay_ms;
  int last_spread_ms;
  int last_quality;
  float last_fraction;
  int erl_average;
  int delay_offset_ms;
  int pending_shift;

  AecCoreState* aec;
};

int KovraRtcAec_Create(AecHandle** aecInst);
int KovraRtcAec_Free(AecHandle* aecInst);
int KovraRtcAec_Init(AecHandle* aecInst, int32_t sampFreq, int32_t scSampFreq);
int KovraRtcAec_BufferFarend(AecHandle* aecInst, const int16_t* farend, int16_t nrOfSamples);
int KovraRtcAec_Process(AecHandle* aecInst, const int16_t* nearend, const int16_t* nearendH,
                        int16_t* out, int16_t* outH, int16_t nrOfSamples,
                        float voice_probability, int16_t msInSndCardBuf, int32_t skew);
int KovraRtcAec_set_config(AecHandle* aecInst, AecHandleConfig config);
int KovraRtcAec_get_echo_status(AecHandle* aecInst, int* status);
int KovraRtcAec_get_far_signal_status(AecHandle* aecInst, int* status);
int KovraRtcAec_get_near_signal_status(AecHandle* aecInst, int* status);
int KovraRtcAec_GetMetrics(AecHandle* aecInst, AecLevelMetrics* metrics);
int KovraRtcAec_GetDelayMetrics(AecHandle* aecInst, int* median, int* std,
                                float* fraction_poor_delays);
int KovraRtcAec_get_db_suppressed(AecHandle* aecInst, float* first, float* second);
int KovraRtcAec_get_error_code(AecHandle* aecInst);
AecCoreState* KovraRtcAec_aec_core(AecHandle* aecInst);
int KovraRtcAec_get_report_delay(AecHandle* aecInst);
int KovraRtcAec_get_delay_and_quality(AecHandle* aecInst, int* delay_ms, int* quality_q14,
                                      int* short_path);
int KovraRtcAec_set_special_config(AecHandle* aecInst, int magic_id, int routing_mode,
                                   int hardware_flag, int delay_offset);

// Test seam: runs the delay review with these readings as if the core had
// given them, then applies a confirmed shift as the next call would.
void KovraRtcAec_ReviewDelayForTesting(AecHandle* aecInst, int delay_ms, int quality_q14,
                                       int spread_ms, float fraction);
