// Fixed-point stationary noise suppressor of one band: quantile noise
// tracking, a three-feature speech/noise probability, a Wiener-type gain per
// bin and overlap-add resynthesis. 10 ms blocks of 80 (8 kHz) or 160 samples;
// at 32 kHz the upper band is scaled by the mean low-band gain.
//
// No lock: one instance is driven by one capture thread at a time.
#pragma once

#include <cstdint>

struct RealFFT;

namespace kovra_nsx {

enum {
  kNsxAnaLenMax = 256,
  kNsxHalfAnaLenMax = 129,
  kNsxSimult = 3,
  kNsxHistSize = 1000,
};

// What the upper-band stage does with the upper band at 32 kHz.
enum NsxUpperBandMode {
  kNsxUpperBandDelayed = 0,   // delay line of the synthesis delay, then gain
  kNsxUpperBandOff = 1,       // stage skipped, upper output untouched
  kNsxUpperBandInPlace = 2,   // gain only: the band is already delayed
};

struct NsxCore {
  uint32_t fs;
  const int16_t* window;
  int16_t analysis_buffer[kNsxAnaLenMax];
  int16_t synthesis_buffer[kNsxAnaLenMax];
  uint16_t noise_sup_filter[kNsxHalfAnaLenMax];  // gain per bin, Q14
  uint16_t overdrive;                            // Q8
  uint16_t denoise_bound;                        // gain floor, Q14
  const int16_t* factor2_table;
  int16_t noise_est_log_quantile[kNsxSimult * kNsxHalfAnaLenMax];  // Q8
  int16_t noise_est_density[kNsxSimult * kNsxHalfAnaLenMax];       // Q9
  int16_t noise_est_counter[kNsxSimult];
  int16_t noise_est_quantile[kNsxHalfAnaLenMax];
  int ana_len;
  int ana_len2;
  int magn_len;
  int aggr_mode;
  int stages;
  int init_flag;
  int gain_map;
  int32_t max_lrt;
  int32_t min_lrt;
  int32_t log_lrt_time_avg_w32[kNsxHalfAnaLenMax];  // Q12
  int32_t feature_log_lrt;
  int32_t threshold_log_lrt;
  int16_t weight_log_lrt;
  uint32_t feature_spec_diff;
  uint32_t threshold_spec_diff;
  int16_t weight_spec_diff;
  uint32_t feature_spec_flat;    // Q10
  uint32_t threshold_spec_flat;  // Q10
  int16_t weight_spec_flat;
  int32_t avg_magn_pause[kNsxHalfAnaLenMax];
  uint32_t magn_energy;
  uint32_t sum_magn;
  uint32_t cur_avg_magn_energy;
  uint32_t time_avg_magn_energy;
  uint32_t time_avg_magn_energy_tmp;
  uint32_t white_noise_level;
  uint32_t init_magn_est[kNsxHalfAnaLenMax];
  int32_t pink_noise_numerator;  // Q11
  int32_t pink_noise_exp;        // Q14
  int min_norm;
  int zero_input_signal;
  uint32_t prev_noise_u32[kNsxHalfAnaLenMax];
  uint16_t prev_magn_u16[kNsxHalfAnaLenMax];
  int16_t prior_non_speech_prob;  // Q14
  int block_index;
  int model_update;
  int cnt_thresh_update;
  int16_t hist_lrt[kNsxHistSize];
  int16_t hist_spec_flat[kNsxHistSize];
  int16_t hist_spec_diff[kNsxHistSize];
  int16_t data_buf_hb[kNsxAnaLenMax];
  int q_noise;
  int prev_q_noise;
  int prev_q_magn;
  int block_len10ms;
  int16_t real[kNsxAnaLenMax];
  int16_t imag[kNsxAnaLenMax];
  int32_t energy_in;
  int scale_energy_in;
  int norm_data;
  float snr;
  float background;
  int upper_band_mode;
  struct RealFFT* real_fft;
};

// Replaceable kernels; InitCore installs the portable ones.
typedef void (*NoiseEstimationFn)(NsxCore* inst, uint16_t* magn,
                                  uint32_t* noise, int16_t* q_noise);
typedef void (*PrepareSpectrumFn)(NsxCore* inst, int16_t* freq_buff);
typedef void (*SynthesisUpdateFn)(NsxCore* inst, int16_t* out_frame,
                                  int16_t gain_factor);
typedef void (*AnalysisUpdateFn)(NsxCore* inst, int16_t* out,
                                 const int16_t* new_speech);

}  // namespace kovra_nsx

extern kovra_nsx::NoiseEstimationFn KovraRtcNsx_NoiseEstimation;
extern kovra_nsx::PrepareSpectrumFn KovraRtcNsx_PrepareSpectrum;
extern kovra_nsx::SynthesisUpdateFn KovraRtcNsx_SynthesisUpdate;
extern kovra_nsx::AnalysisUpdateFn KovraRtcNsx_AnalysisUpdate;

// Resets every field for the rate (8000, 16000, 32000 or 48000) and creates
// the FFT object (freeing an earlier one). 0, or -1 for a bad rate, a null
// instance or no FFT object.
int KovraRtcNsx_InitCore(kovra_nsx::NsxCore* inst, uint32_t fs);
// 0..3; -1 (policy kept) otherwise.
int KovraRtcNsx_set_policy_core(kovra_nsx::NsxCore* inst, int mode);
// One 10 ms block. speech and out may alias; speech_upper/out_upper are the
// 8-16 kHz band at 32 kHz (required there). A use_configured_policy of 0
// switches to policy 1 for good. -1 when uninitialised.
int KovraRtcNsx_ProcessCore(kovra_nsx::NsxCore* inst, const int16_t* speech,
                            const int16_t* speech_upper, int16_t* out,
                            int16_t* out_upper, int use_configured_policy);

// Tables (nsx_tables.cc).
extern const int16_t kBlocks160w256x[256];
extern const int16_t kBlocks80w128x[128];
extern const int16_t KovraRtcNsx_kLogTableFrac[256];
extern const int16_t KovraRtcNsx_kLogTable[9];
extern const int16_t KovraRtcNsx_kCounterDiv[201];
extern const int16_t kLogIndex[129];
extern const int16_t kIndicatorTable[17];
extern const int16_t kFactor1Table[257];
extern const int16_t kFactor2Aggressiveness1[257];
extern const int16_t kFactor2Aggressiveness2[257];
extern const float kPowTableNeg[32];
extern const float kPowTablePos[32];
