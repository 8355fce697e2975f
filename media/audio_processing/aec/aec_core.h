// Echo canceller core of one channel pair: aligns the buffered far-end
// spectra with the near end, predicts the echo with a partitioned-block
// frequency-domain adaptive filter, suppresses the residual with a
// coherence-based non-linear processor, fills with comfort noise and
// synthesises the output by overlap-add. Works on the low band (8 or
// 16 kHz) in 64-sample blocks; at 32 kHz the high band is scaled by the
// suppressor's mean gain.
//
// No lock: the far-end and capture sides share the queues and the system
// delay, and the module lock keeps them apart.
#pragma once

#include <cstdint>

struct RingBuffer;

enum {
  PART_LEN = 64,
  PART_LEN1 = PART_LEN + 1,
  PART_LEN2 = PART_LEN * 2,
  FRAME_LEN = 80,
  kExtendedNumPartitions = 32,
  kHistorySizeBlocks = 140,  // delay estimator history, blocks
  kLookaheadBlocks = 15,
};

// Real and imaginary parts of a complex product, as the C and the four-wide
// kernels both write them.
inline float MulRe(float aRe, float aIm, float bRe, float bIm) { return aRe * bRe - aIm * bIm; }
inline float MulIm(float aRe, float aIm, float bRe, float bIm) { return aRe * bIm + aIm * bRe; }

// Block and frame levels of one signal (far, near, linear output, output).
struct AecPowerLevel {
  float block_energy_sum;
  int block_count;
  float frame_level;
  float frame_level_sum;
  int frame_count;
  float minimum_level;
  float average_level;
};

// A statistic in dB: ERL, ERLE or A_NLP.
struct AecEchoStats {
  float instant;
  float average;
  float minimum;
  float maximum;
  float sum;
  float upper_sum;
  float upper_mean;
  int count;
  int upper_count;
};

// Rise-and-fall level activity decision of one band.
struct LevelActivityDetector {
  int first;
  int active;
  int count;
  float rise;
  float fall;
  float rise_threshold;
  float onset_level;
  float previous;
  float current;
  float reset_threshold;
  float max;
  float min;
};

// Fast-fall / slow-rise (low) and the reverse (high) tracker of 70 x a level.
struct LevelTracker {
  int16_t low;
  int16_t high;
  int16_t spread;
};

// Called with the linear filter's error of every block (64 samples), before
// the non-linear processor: a tap for measurements.
typedef void (*AecLinearOutputTap)(void* context, const float* error, int length);

struct AecCoreState {
  int sampFreq;
  int mult;

  int magic_id;
  int routing_mode;
  int prev_routing_mode;
  int hardware_flag;

  RingBuffer* nearFrBuf;
  RingBuffer* outFrBuf;
  RingBuffer* nearFrBufH;
  RingBuffer* outFrBufH;
  RingBuffer* far_buf;
  RingBuffer* far_buf_windowed;

  int system_delay;  // far-end samples buffered and not yet consumed
  int knownDelay;

  float dBuf[PART_LEN2];
  float eBuf[PART_LEN2];
  float dBufH[PART_LEN2];
  float outBuf[PART_LEN];

  float xPow[PART_LEN1];
  float dPow[PART_LEN1];
  float minPow[PART_LEN1];
  float initMinPow[PART_LEN1];
  float* noisePow;
  int noiseEstCtr;
  float noise_db;

  float xfBuf[2][kExtendedNumPartitions * PART_LEN1];
  float wfBuf[2][kExtendedNumPartitions * PART_LEN1];
  int xfBufBlockPos;
  int num_partitions;
  float mu;
  float errThresh;

  float sx[PART_LEN1], sd[PART_LEN1], se[PART_LEN1];
  float sde[PART_LEN1][2], sxd[PART_LEN1][2];
  // The windowed far-end spectra of the last kExtendedNumPartitions blocks,
  // a ring: the newest at block xfwBufPos, the one i blocks older at
  // (xfwBufPos + i) % kExtendedNumPartitions.
  float xfwBuf[2][kExtendedNumPartitions * PART_LEN1];
  int xfwBufPos;
  float hNlFbMin, hNlFbLocalMin;
  float hNlXdAvgMin;
  int hNlNewMin, hNlMinCtr;
  float overDrive, overDriveSm;
  int nlp_mode;
  int16_t nearState, echoState, divergeState;
  int delayIdx;
  int delayIdxCtr;
  uint32_t seed;

  int extreme_divergence;
  int divergence_count;
  // Blocks since the far end came back from a pause longer than the filter
  // (a block carrying more power than the whole far history before it, or
  // the history cleared), up to the partitions in use.
  int far_onset_age;

  // Activity analysis and extra suppression.
  int routing_is_zero;
  int speech_run;
  int speech_seen;
  int speech_hold;
  int frame_counter;
  int initial_period;
  float far_low_power, near_low_power, error_low_power, near_lowest_power;
  float far_low_db, near_low_db, error_low_db, lowest_db, output_db;
  LevelActivityDetector far_detector;
  LevelActivityDetector near_detector;
  LevelActivityDetector near_end_state;  // fed by nothing: reads inactive
  LevelActivityDetector lowest_detector;
  LevelTracker lowest_tracker;
  LevelTracker near_low_tracker;
  int supp_request;
  float mean_gain, low_mean_gain, band_median, band_quartile;
  int clamp;
  float sOut[PART_LEN1];
  int quiet_mode;
  float supp_sum[2];
  float voice_probability;

  // Metrics.
  int metricsMode;
  int stateCounter;
  AecPowerLevel farlevel, nearlevel, linoutlevel, nlpoutlevel;
  AecEchoStats erl, erle, aNlp;

  // Delay statistics.
  int delay_logging_enabled;
  void* delay_estimator_farend;
  void* delay_estimator;
  int delay_histogram[kHistorySizeBlocks];
  int num_delay_values;
  int delay_median;
  int delay_std;
  float fraction_poor_delays;
  int delay_metrics_delivered;
  int short_path;

  AecLinearOutputTap linear_tap;
  void* linear_tap_context;
};

extern const float sqrtHanning[PART_LEN1];
extern const float KovraRtcAec_weightCurve[PART_LEN1];
extern const float KovraRtcAec_overDriveCurve[PART_LEN1];
extern const float KovraRtcAec_kExtendedSmoothingCoefficients[2][2];
extern const float kExtendedMinOverDrive[3];
extern const float kTargetSupp[3];
extern const int kHighBandLevelByMagicId[20];

// Kernel seam, set by KovraRtcAec_InitAec.
typedef void (*KovraRtcAec_FilterFar_t)(AecCoreState* aec, float yf[2][PART_LEN1]);
typedef void (*KovraRtcAec_ScaleErrorSignal_t)(AecCoreState* aec, float ef[2][PART_LEN1]);
typedef void (*KovraRtcAec_FilterAdaptation_t)(AecCoreState* aec, float* fft,
                                               float ef[2][PART_LEN1]);
// Far-end power per bin: the sum over the filter's partitions of |X|^2.
typedef void (*KovraRtcAec_FarPower_t)(const AecCoreState* aec, float xPow[PART_LEN1]);
typedef void (*KovraRtcAec_OverdriveAndSuppress_t)(AecCoreState* aec, float hNl[PART_LEN1],
                                                   const float hNlFb, float efw[2][PART_LEN1]);
extern KovraRtcAec_FilterFar_t KovraRtcAec_FilterFar;
extern KovraRtcAec_ScaleErrorSignal_t KovraRtcAec_ScaleErrorSignal;
extern KovraRtcAec_FilterAdaptation_t KovraRtcAec_FilterAdaptation;
extern KovraRtcAec_FarPower_t KovraRtcAec_FarPower;
extern KovraRtcAec_OverdriveAndSuppress_t KovraRtcAec_OverdriveAndSuppress;

// The plain kernels, and four-wide ones with the same arithmetic in the same
// order (bit for bit the same results) that KovraRtcAec_InitAec installs
// where the processor has them.
void KovraRtcAec_FilterFar_C(AecCoreState* aec, float yf[2][PART_LEN1]);
void KovraRtcAec_ScaleErrorSignal_C(AecCoreState* aec, float ef[2][PART_LEN1]);
void KovraRtcAec_FilterAdaptation_C(AecCoreState* aec, float* fft, float ef[2][PART_LEN1]);
void KovraRtcAec_FarPower_C(const AecCoreState* aec, float xPow[PART_LEN1]);
#if defined(__SSE2__)
#define KOVRA_HAVE_AEC_SSE2 1
void KovraRtcAec_FilterFar_SSE2(AecCoreState* aec, float yf[2][PART_LEN1]);
void KovraRtcAec_ScaleErrorSignal_SSE2(AecCoreState* aec, float ef[2][PART_LEN1]);
void KovraRtcAec_FilterAdaptation_SSE2(AecCoreState* aec, float* fft, float ef[2][PART_LEN1]);
void KovraRtcAec_FarPower_SSE2(const AecCoreState* aec, float xPow[PART_LEN1]);
#endif

int KovraRtcAec_CreateAec(AecCoreState** aec);
int KovraRtcAec_FreeAec(AecCoreState* aec);
int KovraRtcAec_InitAec(AecCoreState* aec, int sampFreq);
// nlp_mode -1 (the suppressor switched off) runs as mode 0.
void KovraRtcAec_SetConfigCore(AecCoreState* aec, int nlp_mode, int metrics_mode,
                               int delay_logging);
int KovraRtcAec_SetSpecialConfig(AecCoreState* aec, int magic_id, int routing_mode,
                                 int hardware_flag);
int KovraRtcAec_system_delay(AecCoreState* aec);
void KovraRtcAec_SetSystemDelay(AecCoreState* aec, int delay);
int KovraRtcAec_MoveFarReadPtr(AecCoreState* aec, int elements);
void KovraRtcAec_BufferFarendPartition(AecCoreState* aec, const float* farend);
void KovraRtcAec_ProcessFrame(AecCoreState* aec, const int16_t* nearend,
                              const int16_t* nearendH, int knownDelay, int16_t* out,
                              int16_t* outH, float voice_probability);
int KovraRtcAec_echo_state(AecCoreState* aec);
void KovraRtcAec_enable_extended_filter(AecCoreState* aec, int enable);
void KovraRtcAec_SetLinearOutputTap(AecCoreState* aec, AecLinearOutputTap tap, void* context);

// Activity analysis and extra suppression.
int KovraRtcAec_far_signal_state(AecCoreState* aec);
int KovraRtcAec_near_signal_state(AecCoreState* aec);
int KovraRtcAec_GetDbSuppressed(AecCoreState* aec, float* first, float* second);

// Metrics and delay statistics.
void KovraRtcAec_GetEchoStats(AecCoreState* aec, AecEchoStats* erl, AecEchoStats* erle,
                              AecEchoStats* a_nlp);
int KovraRtcAec_GetDelayMetricsCore(AecCoreState* aec, int* median, int* std,
                                    float* fraction_poor_delays);
int KovraRtcAec_GetDelayAndQuality(AecCoreState* aec, int* delay_ms, int* quality,
                                   int* short_path);

void TimeToFrequency(float time_data[PART_LEN2], float freq_data[2][PART_LEN1], int window);
int CmpFloat(const void* a, const void* b);
// The values that sorting v[0..n) ascending would put at indices lo <= hi,
// found by selection (v is reordered). Same values as a full sort.
void SelectTwoOrderStatistics(float* v, int n, int lo, int hi, float* at_lo, float* at_hi);
