// The SILK encoder's state record, its per-frame control record and the
// steps of one frame.
#pragma once

#include <cmath>
#include <cstdint>

#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_range_coder.h"
#include "media/codecs/silk/silk_resampler.h"
#include "media/codecs/silk/silk_sigproc_fix.h"

constexpr int SKP_SILK_LA_MS = 5;  // look-ahead of the analysis
constexpr int SKP_SILK_X_BUF_LENGTH = 2 * SKP_SILK_MAX_FRAME_LENGTH + SKP_SILK_LA_MS * 24;

constexpr int SKP_SILK_MAX_SHAPE_LPC_ORDER = 16;
constexpr int SKP_SILK_DECISION_DELAY = 32;
constexpr int SKP_SILK_MAX_DEL_DEC_STATES = 4;

// Noise-shaping quantiser state: the residual and synthesis histories are
// the decoder's, so that its reconstruction is the decoder's; the shaping
// histories feed the noise feedback.
struct SKP_Silk_nsq_state {
  int16_t xq[SKP_SILK_MAX_FRAME_LENGTH];            // last frame's reconstruction
  int32_t sLTP_Q10[2 * SKP_SILK_MAX_FRAME_LENGTH];  // residual: last frame, then this one
  int32_t sLTP_shp_Q10[2 * SKP_SILK_MAX_FRAME_LENGTH];  // shaped output, same layout
  int32_t sLPC_Q10[SKP_SILK_MAX_LPC_ORDER];         // synthesis history, newest last
  int32_t sAR2_Q10[SKP_SILK_MAX_SHAPE_LPC_ORDER];   // (warped) shaping filter state
  int32_t sLF_AR_shp_Q10;                           // tilt and low-frequency shaping state
  int32_t prev_inv_gain_Q16;
  int lagPrev;
};

// Prefilter state: the shaped-signal history the harmonic term reads, the
// warped analysis filter and the tilt and low-frequency memories.
constexpr int SKP_SILK_LTP_SHP_BUF = 512;
struct SKP_Silk_prefilter_state_FLP {
  float sLTP_shp[SKP_SILK_LTP_SHP_BUF];
  float sAR_shp[SKP_SILK_MAX_SHAPE_LPC_ORDER];
  int sLTP_shp_buf_idx;
  float sLF_AR_shp;
  float sLF_MA_shp;
  float sHarmHP;
  int lagPrev;
};

// Smoothed noise-shaping values carried from frame to frame.
struct SKP_Silk_shape_state_FLP {
  float HarmBoost_smth;
  float HarmShapeGain_smth;
  float Tilt_smth;
  float avgGain;
};

struct SKP_Silk_LBRR_entry {
  uint8_t payload[SKP_SILK_MAX_ARITHM_BYTES];
  int32_t nBytes;
  int usage;  // 0 none, 1 add to the next packet, 2 to the one after
};

struct SKP_Silk_VAD_state {
  int32_t ana_state[2];      // stage 1 all-pass states
  int32_t ana_state1[2];     // stage 2
  int32_t ana_state2[2];     // stage 3
  int32_t xnrg_subfr[4];     // half the last sub-block's energy, per band
  int32_t nrg_ratio_smth_Q8[4];
  int16_t hp_state;          // last lowest-band sample, for its first difference
  int32_t noise_level_bias[4];
  int32_t noise_level[4];
  int32_t inv_noise_level[4];
  int32_t counter;
};

// Per frame (on the stack): indices and the values the stages pass on.
struct SKP_Silk_encoder_control {
  SKP_Silk_frame_indices idx;
  int pitchL[SKP_SILK_NB_SUBFR];
  int32_t Gains_Q16[SKP_SILK_NB_SUBFR];
  float Gains[SKP_SILK_NB_SUBFR];
  float ResNrg[SKP_SILK_NB_SUBFR];
  int16_t PredCoef_Q12[2][SKP_SILK_MAX_LPC_ORDER];
  int16_t LTPCoef_Q14[SKP_SILK_LTP_ORDER * SKP_SILK_NB_SUBFR];
  int32_t LTP_scale_Q14;
  float LTPredCodGain;
  int32_t Lambda_Q10;
  float Lambda;
  // Noise shaping (per subframe): analysis and synthesis shaping filters,
  // prefilter gain, harmonic and low-frequency shaping, tilt.
  float AR1[SKP_SILK_NB_SUBFR * SKP_SILK_MAX_SHAPE_LPC_ORDER];
  float AR2[SKP_SILK_NB_SUBFR * SKP_SILK_MAX_SHAPE_LPC_ORDER];
  float LF_MA_shp[SKP_SILK_NB_SUBFR];
  float LF_AR_shp[SKP_SILK_NB_SUBFR];
  float GainsPre[SKP_SILK_NB_SUBFR];
  float HarmBoost[SKP_SILK_NB_SUBFR];
  float Tilt[SKP_SILK_NB_SUBFR];
  float HarmShapeGain[SKP_SILK_NB_SUBFR];
  float sparseness;
  float predGain;
  float current_SNR_dB;
  float coding_quality;
  float input_quality;
  int LBRR_usage;
};

// Values a training run may collect from the floating-point analysis
// (tools only; no codec path installs one): per frame the unquantised NLSFs
// with the weights and rate weight the NLSF search gets, per voiced frame
// the four subframes' long-term taps with their weight matrices, the rate
// weight and the codebook the search picked.
struct SKP_Silk_analysis_tap {
  void (*nlsf)(void* ctx, int fs_kHz, int sigtype, int order, const float* nlsf, const float* w, float mu);
  void (*ltp)(void* ctx, int fs_kHz, int perIndex, const double b[SKP_SILK_NB_SUBFR][5],
              const double W[SKP_SILK_NB_SUBFR][5][5], float mu);
  void* ctx;
};

struct SKP_Silk_encoder_state {
  // Settings in force.
  int32_t API_fs_Hz;
  int32_t maxInternal_fs_kHz;
  int fs_kHz;  // 0 before the first control step
  int frame_length;
  int subfr_length;
  int la_pitch;
  int la_shape;
  int shapeWinLength;
  int32_t TargetRate_bps;
  int PacketSize_ms;
  int PacketLoss_perc;
  int Complexity;
  int predictLPCOrder;
  int useInBandFEC;
  int LBRR_enabled;
  int LBRR_GainIncreases;
  int useDTX;
  int nStatesDelayedDecision;
  int useInterpolatedNLSFs;
  int shapingLPCOrder;
  int pitchEstimationComplexity;
  int pitchEstimationLPCOrder;
  int32_t pitchEstimationThreshold_Q16;
  int LTPQuantLowComplexity;
  int NLSF_MSVQ_Survivors;
  int32_t warping_Q16;
  float mu_LTP;
  int32_t bitrate_threshold_up;
  int32_t bitrate_threshold_down;
  float SNR_dB;
  float FEC_SNR_comp_dB;

  // Input buffering and conversion to the internal rate.
  int16_t inputBuf[SKP_SILK_MAX_FRAME_LENGTH];
  int inputBufIx;
  SKP_Silk_resampler_state_struct resampler_state;
  int32_t resampler_in_Hz;  // the input rate the converter was made for

  // The packet in progress and the redundancy buffer.
  SKP_Silk_range_coder_state sRC;
  SKP_Silk_range_coder_state sRC_LBRR;
  int nFramesInPayloadBuf;
  int nBytesInPayloadBuf;
  SKP_Silk_LBRR_entry LBRR_buffer[2];
  int oldest_LBRR_idx;
  int typeOffsetPrev;
  int typeOffsetPrev_LBRR;

  // Bandwidth control.
  int32_t bitrateDiff;
  int transition_frame_no;
  int transition_mode;  // 0 down, 1 up
  int bandwidthOnStoredRate;  // 1: switching reads the previous step's target rate
  int lowComplexityWarping;   // 1: warped shaping at complexity 0 as well
  int noLowRateExpansionAtComplexity0;  // 1: shaping filters without the low-rate widening at complexity 0
  // A single-stage quantiser that shapes the error itself: when installed,
  // frames that would not run the delayed-decision quantiser skip the
  // prefilter and use it on the analysis frame (the RUVA core does this).
  void (*singleStageQuantiser)(void* ctx, SKP_Silk_encoder_state* psEnc,
                               const SKP_Silk_encoder_control* psEncCtrl, const float* x, int8_t* q);
  void* singleStageCtx;
  // An analysis that replaces the floating-point one when installed (the
  // RUVA core's fixed-point analysis); it fills the same frame record.
  void (*frameAnalysis)(void* ctx, SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* psEncCtrl);
  void* frameAnalysisCtx;
  // A prefilter that replaces the floating-point one when installed (with
  // the frame analysis above); same input and weighted output.
  void (*prefilter)(void* ctx, SKP_Silk_encoder_state* psEnc, const SKP_Silk_encoder_control* psEncCtrl, float xw[],
                    const float x[]);
  // An input front end (activity detector and variable high-pass) that
  // replaces the floating-point one when installed (the RUVA core's
  // fixed-point one): it sets speech_activity, input_quality_bands and
  // input_tilt and filters the frame (in) into out.
  void (*frontEnd)(void* ctx, SKP_Silk_encoder_state* psEnc, const int16_t* in, int16_t* out);
  const SKP_Silk_analysis_tap* analysisTap;
  int32_t ConsecSmplsAboveThres;
  int32_t ActiveSpeech_ms;
  int SWB_detected;
  int WB_detected;
  int32_t swb_hp_state[3][2];
  int64_t In_LP_State[2];  // transition low-pass

  // Discontinuous transmission.
  int noSpeechCounter;
  int inDTX;
  int vadFlag;

  // Analysis.
  SKP_Silk_VAD_state sVAD;
  float speech_activity;
  float input_quality_bands[4];
  float input_tilt;
  int64_t hp_state_Q24[2];
  float variable_HP_smth1;  // log2 of the high-pass cut-off, fast and slow
  float variable_HP_smth2;
  float HP_cutoff_Hz;       // the cut-off of the last frame
  float x_buf[SKP_SILK_X_BUF_LENGTH];
  int32_t prevNLSF_Q15[SKP_SILK_MAX_LPC_ORDER];
  SKP_Silk_nsq_state sNSQ;
  SKP_Silk_nsq_state sNSQ_LBRR;
  SKP_Silk_prefilter_state_FLP sPrefilt;
  SKP_Silk_shape_state_FLP sShape;
  int LastGainIndex;
  int LastGainIndex_LBRR;
  int LastGainIndex_LBRR_start;  // main stream's index before the packet
  int BufferedInChannel_ms;
  float LTPCorr;
  float HPLTPredCodGain;
  float prevLTPredCodGain;
  int first_frame_after_reset;
  int controlled_since_last_payload;
  int32_t frameCounter;
  int prev_sigtype;
  int prevLag;
};

// Control step; 0 or the codes of SKP_Silk_SDK_Encode.
int SKP_Silk_control_encoder_FLP(SKP_Silk_encoder_state* psEnc, int PacketSize_ms, int32_t TargetRate_bps,
                                 int PacketLoss_perc, int useDTX, int Complexity);
// Encodes one frame at the internal rate; 0, -4 or -9.
int SKP_Silk_encode_frame_FLP(SKP_Silk_encoder_state* psEnc, uint8_t* pCode, int16_t* pnBytesOut,
                              int16_t* pnBytesPrimary, const int16_t* pIn);
// Transition low-pass while the internal rate switches (copies otherwise).
void SKP_Silk_LP_variable_cutoff(SKP_Silk_encoder_state* psEnc, int16_t* out, const int16_t* in, int len);
// Super-wide-band detector on input at the caller's rate.
void SKP_Silk_detect_SWB_input(SKP_Silk_encoder_state* psEnc, const int16_t* in, int n);
// Speech activity, band qualities and tilt of a frame.
void SKP_Silk_VAD_Init(SKP_Silk_VAD_state* v);
// The detector itself, in integers, on a frame of L samples (L a multiple
// of 32): speech probability in Q8 (0..255) and spectral tilt in Q15; the
// smoothed band ratios stay in v->nrg_ratio_smth_Q8 (Q8), which the band
// qualities are read from.
void SKP_Silk_VAD_GetSA_Q8(SKP_Silk_VAD_state* v, const int16_t* pIn, int L, int32_t* sa_Q8, int32_t* tilt_Q15);
void SKP_Silk_VAD_FLP(SKP_Silk_encoder_state* psEnc, const int16_t* pIn);
// The input high-pass whose cut-off follows the pitch of voiced frames
// (80 .. 150 Hz), in floating point; updates the smoothers and HP_cutoff_Hz.
void SKP_Silk_HP_variable_cutoff_FLP(SKP_Silk_encoder_state* psEnc, const int16_t* in, int16_t* out);
// Floating-point analysis of the frame into the control record.
void SKP_Silk_analyze_frame_FLP(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* psEncCtrl);
// Noise-shaping quantisers: the frame x (the weighted signal, 16-bit) into
// pulses q, with the quantiser state NSQ; the reconstruction (NSQ->xq)
// equals the decoder's. The plain one decides sample by sample; the
// delayed-decision one keeps nStatesDelayedDecision paths and commits the
// best after a delay, and writes the winning path's dither seed to
// psEncCtrlC->idx.Seed. Shaping: AR2_Q13 per subframe (shaping order
// coefficients, warped by warping_Q16), harmonic gain, tilt and the
// low-frequency AR (high 16 bits) and MA (low 16 bits) coefficients, Q14.
void SKP_Silk_NSQ(const SKP_Silk_encoder_state* psEncC, SKP_Silk_encoder_control* psEncCtrlC,
                  SKP_Silk_nsq_state* NSQ, const int16_t x[], int8_t q[], int LSFInterpFactor_Q2,
                  const int16_t PredCoef_Q12[2 * SKP_SILK_MAX_LPC_ORDER],
                  const int16_t LTPCoef_Q14[SKP_SILK_LTP_ORDER * SKP_SILK_NB_SUBFR],
                  const int16_t AR2_Q13[SKP_SILK_NB_SUBFR * SKP_SILK_MAX_SHAPE_LPC_ORDER],
                  const int HarmShapeGain_Q14[SKP_SILK_NB_SUBFR], const int Tilt_Q14[SKP_SILK_NB_SUBFR],
                  const int32_t LF_shp_Q14[SKP_SILK_NB_SUBFR], const int32_t Gains_Q16[SKP_SILK_NB_SUBFR],
                  int Lambda_Q10, int LTP_scale_Q14);
void SKP_Silk_NSQ_del_dec(const SKP_Silk_encoder_state* psEncC, SKP_Silk_encoder_control* psEncCtrlC,
                          SKP_Silk_nsq_state* NSQ, const int16_t x[], int8_t q[], int LSFInterpFactor_Q2,
                          const int16_t PredCoef_Q12[2 * SKP_SILK_MAX_LPC_ORDER],
                          const int16_t LTPCoef_Q14[SKP_SILK_LTP_ORDER * SKP_SILK_NB_SUBFR],
                          const int16_t AR2_Q13[SKP_SILK_NB_SUBFR * SKP_SILK_MAX_SHAPE_LPC_ORDER],
                          const int HarmShapeGain_Q14[SKP_SILK_NB_SUBFR], const int Tilt_Q14[SKP_SILK_NB_SUBFR],
                          const int32_t LF_shp_Q14[SKP_SILK_NB_SUBFR], const int32_t Gains_Q16[SKP_SILK_NB_SUBFR],
                          int Lambda_Q10, int LTP_scale_Q14);
// Converts the frame's float shaping and prediction parameters and runs the
// quantiser the complexity asks for, on the main or the LBRR state.
void SKP_Silk_NSQ_wrapper_FLP(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* psEncCtrl,
                              const float x[], int8_t q[], int useLBRR);
// Clears a quantiser state.
void SKP_Silk_NSQ_reset(SKP_Silk_nsq_state* NSQ);
// Three-stage pitch search on the whitened buffer (20 ms history, the
// frame, 2 ms look-ahead): 0 voiced with the four lags, lag and contour
// indices and the LTP correlation; 1 unvoiced (lags 0).
int SKP_Silk_pitch_analysis_core_FLP(const float* signal, int* pitch_out, int* lagIndex, int* contourIndex,
                                     float* LTPCorr, int prevLag, float search_thres1, float search_thres2,
                                     int fs_kHz, int complexity);
// Noise-shape analysis of the frame (x: the coded frame inside x_buf, with
// its history and look-ahead; pitch_res: the frame's whitened residual).
void SKP_Silk_noise_shape_analysis_FLP(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* psEncCtrl,
                                       const float* pitch_res, const float* x);
// The weighted signal: the frame (with its history before it) through the
// analysis shaping filter, tilt and harmonic shaping.
void SKP_Silk_prefilter_FLP(SKP_Silk_encoder_state* psEnc, const SKP_Silk_encoder_control* psEncCtrl, float xw[],
                            const float x[]);
// Multi-stage NLSF quantisation (stage indices; NLSF replaced by the
// quantised ones).
void SKP_Silk_NLSF_MSVQ_encode_FLP(int* NLSFIndices, float* pNLSF, const SKP_Silk_NLSF_CB_struct* psNLSF_CB,
                                   const float* pNLSF_q_prev, const float* pW, float NLSF_mu,
                                   float NLSF_mu_fluc_red, int NLSF_MSVQ_Survivors, int LPC_order,
                                   int deactivate_fluc_red);
// NLSFs (0 .. 1) of a float LPC filter (prediction coefficients).
void SKP_Silk_A2NLSF_FLP(float* pNLSF, const float* pAR, int LPC_order);

// Helpers the encoder's steps share.

// Index of an internal rate (8, 12, 16, 24 kHz) in the per-rate tables.
inline int RateIndex(int fs_kHz) { return fs_kHz == 8 ? 0 : fs_kHz == 12 ? 1 : fs_kHz == 16 ? 2 : 3; }

inline float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Sine slope over len samples: type 1 rising, type 2 falling.
inline void ApplySineWindow(float* out, const float* in, int type, int len) {
  for (int n = 0; n < len; n++) {
    const double ph = M_PI / 2 * (type == 1 ? (n + 1.0) : (len - n + 0.0)) / (len + 1.0);
    out[n] = static_cast<float>(in[n] * std::sin(ph));
  }
}
