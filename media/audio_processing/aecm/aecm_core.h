// Fixed-point frequency-domain echo suppressor of one channel pair (the
// mobile echo control core): aligns the far end by the shared delay
// estimator, estimates the echo with a per-bin echo path (stored and
// adaptive channels), suppresses by a coherence-based gain shaped by far-end
// and near-end talk detection, adds comfort noise and resynthesises. Works at
// 8 or 16 kHz on 80-sample frames and 64-sample blocks; an optional upper
// band (8-16 kHz of a 32 kHz stream) gets a block-wise gain.
//
// No lock: the caller serialises the far-end and capture calls.
#pragma once

#include <cstdint>

struct RingBuffer;
struct RealFFT;

namespace kovra_aecm {

enum {
  kFrameLen = 80,
  kPartLen = 64,
  kPartLen1 = kPartLen + 1,
  kPartLen2 = kPartLen * 2,
  kMaxDelayBlocks = 250,
  kMaxBufLen = 64,
  kFarBufLen = 256,
  kFrameQueueLen = 144,
  kHistory5 = 5,
};

struct ComplexInt16 {
  int16_t real;
  int16_t imag;
};

struct Tracker {
  int16_t min;
  int16_t max;
  int16_t diff;
};

struct AecmCore {
  // Framing and alignment.
  int far_buf_write_pos;
  int far_buf_read_pos;
  int known_delay;
  int last_known_delay;
  int16_t far_buf[kFarBufLen];
  int16_t far_buf_h[kFarBufLen];
  RingBuffer* far_frame_buf;
  RingBuffer* far_frame_buf_h;
  RingBuffer* near_frame_buf;
  RingBuffer* near_frame_buf_h;
  RingBuffer* out_frame_buf;
  RingBuffer* out_frame_buf_h;
  int16_t mult;
  uint32_t seed;

  // Analysis and synthesis buffers.
  alignas(32) int16_t x_buf[kPartLen2];
  alignas(32) int16_t x_buf_h[kPartLen2];
  alignas(32) int16_t d_buf[kPartLen2];
  alignas(32) int16_t d_buf_h[kPartLen2];
  alignas(16) int16_t out_buf[kPartLen];
  alignas(16) int16_t out_buf_h[kPartLen];

  // Delay and far-end history.
  void* delay_estimator_farend;
  void* delay_estimator;
  uint16_t far_history[kMaxDelayBlocks][kPartLen1];
  int far_history_q[kMaxDelayBlocks];
  int far_history_pos;
  float far_complex_history[kMaxDelayBlocks][kPartLen1][2];
  int far_complex_pos;
  int current_delay;
  int last_delay_quality;

  int16_t d_fa_q;  // near Q
  int16_t d_fa_q_old;
  int16_t d_fa_q_h;
  int16_t d_fa_q_h_old;

  // Log energies (log2, Q8).
  int16_t near_log_energy[kMaxBufLen];
  int16_t far_log_energy;
  int16_t far_upper_log_energy;
  int16_t echo_adapt_log_energy[kMaxBufLen];
  int16_t echo_stored_log_energy[kMaxBufLen];
  int32_t near_low_log_energy;

  // Channels.
  alignas(16) int16_t channel_stored[kPartLen1];
  alignas(16) int16_t channel_adapt16[kPartLen1];
  alignas(32) int32_t channel_adapt32[kPartLen1];
  int16_t mse_count;
  int32_t mse_adapt_old;
  int32_t mse_stored_old;
  int32_t mse_threshold;
  int first_vad;
  int first_block;
  int16_t startup_state;
  uint32_t tot_count;
  int total_block_count;

  // Comfort noise.
  int32_t noise_est[kPartLen1];
  int noise_est_too_low_ctr[kPartLen1];
  int noise_est_too_high_ctr[kPartLen1];
  int16_t noise_est_ctr;
  int16_t cng_mode;

  // Configuration.
  int16_t magic_id;
  int16_t echo_mode;
  int16_t prev_echo_mode;
  int16_t detect_enable;

  // ---- talk detection and suppression gain state ----
  float sxd[kPartLen1][2];
  float sxx[kPartLen1];
  float sdd[kPartLen1];
  float coh[kPartLen1];
  float coh_mean;

  float hnl_min;
  float hnl_local_min;
  int new_min;
  int min_ctr;
  float overdrive;
  float overdrive_sm;

  float lower_residual;
  float upper_residual;
  float residual_ratio;

  int16_t near_smooth;
  int16_t near_slow;
  int32_t near_low_smooth;
  int16_t far_smooth;
  int16_t far_slow;
  int16_t far_upper_smooth;
  int16_t stored_echo_smooth;
  int16_t echo_return;
  int16_t echo_return_smooth;
  int16_t far_above_min;
  int16_t near_above_min;
  int above_min_started;

  Tracker far_tr;
  Tracker far_upper_tr;
  Tracker near_tr;
  Tracker near_low_tr;
  Tracker echo_return_tr;

  int16_t far_rising[kHistory5];
  int16_t far_incr[kHistory5];
  int16_t far_hist_count;
  int16_t er_rising[kHistory5];
  int16_t nl_rising[kHistory5];
  float coh_decr[kHistory5];
  int16_t er_incr[kHistory5];
  int16_t nl_incr[kHistory5];
  int16_t near_hist_count;
  int16_t prev_far_smooth;
  int32_t prev_near_low_smooth;
  int16_t prev_echo_return_smooth;
  int16_t prev_far_min;
  float prev_coh_mean;
  int16_t er_incr_smooth;
  int er_incr_smooth_started;

  int16_t far_talk;
  int16_t far_talk_count;
  int16_t far_decay_seen;
  int16_t far_end_count;
  int16_t near_talk;
  int16_t near_talk_count;
  int16_t near_talk_len;
  int16_t echo_free_far_talk;
  int16_t echo_free_count;

  int16_t echo_state;

  int presence_block_count;
  int presence_last_update;
  int presence_quality_sm;
  int echo_present;
  int presence_echo_count;
  int presence_no_echo_count;

  float supp_in_level;
  float supp_out_level;

  struct RealFFT* real_fft;
};

// Channel hooks.
typedef void (*CalcLinearEnergiesFn)(AecmCore* aecm, const uint16_t* far_spectrum,
                                     int32_t* echo_est, uint32_t* far_energy,
                                     uint32_t* echo_energy_adapt, uint32_t* echo_energy_stored,
                                     uint32_t* far_energy_upper, uint32_t* echo_energy_stored_upper);
typedef void (*StoreAdaptiveChannelFn)(AecmCore* aecm, const uint16_t* far_spectrum,
                                       int32_t* echo_est);
typedef void (*ResetAdaptiveChannelFn)(AecmCore* aecm);

// Parts of the talk detection and gain (aecm_core_talk.cc).
void ResetTalkState(AecmCore* aecm);
void ResetEchoPresence(AecmCore* aecm);
void UpdateCoherence(AecmCore* aecm, const ComplexInt16* dfw, const float (*far_complex)[2]);
void UpdateTalkDetection(AecmCore* aecm);
// Per-bin gain g[65] in 0..1; sets the echo state; returns the upper-band
// gain.
float ComputeGain(AecmCore* aecm, const uint16_t* near_magn, float* g);
void DetectEchoPresence(AecmCore* aecm);

int16_t LogEnergy(uint32_t energy, int q);

}  // namespace kovra_aecm

extern kovra_aecm::CalcLinearEnergiesFn KovraRtcAecm_CalcLinearEnergies;
extern kovra_aecm::StoreAdaptiveChannelFn KovraRtcAecm_StoreAdaptiveChannel;
extern kovra_aecm::ResetAdaptiveChannelFn KovraRtcAecm_ResetAdaptiveChannel;

int KovraRtcAecm_CreateCore(kovra_aecm::AecmCore** aecm);
int KovraRtcAecm_FreeCore(kovra_aecm::AecmCore* aecm);
// 8000 or 16000 (32000 read as 16000); -1 otherwise, instance unchanged.
int KovraRtcAecm_InitCore(kovra_aecm::AecmCore* aecm, int sample_freq);
void KovraRtcAecm_InitEchoPathCore(kovra_aecm::AecmCore* aecm, const int16_t* echo_path);
// One 80-sample frame; the upper-band frames may be null.
int KovraRtcAecm_ProcessFrame(kovra_aecm::AecmCore* aecm, const int16_t* farend,
                              const int16_t* farend_h, const int16_t* nearend_noisy,
                              const int16_t* nearend_clean, int16_t* out,
                              const int16_t* nearend_h, int16_t* out_h);
int16_t KovraRtcAecm_echo_state(const kovra_aecm::AecmCore* aecm);
int KovraRtcAecm_GetDbSuppressed(const kovra_aecm::AecmCore* aecm);

extern const int16_t kChannelStored8kHz[65];
extern const int16_t kChannelStored16kHz[65];
extern const int16_t KovraRtcAecm_kSqrtHanning[65];
extern const float KovraRtcAecm_overDriveCurve[65];
extern const float KovraRtcAecm_weightCurve[65];
// Q13 cosine and sine per degree.
const int16_t* KovraRtcAecm_CosTable();
const int16_t* KovraRtcAecm_SinTable();
