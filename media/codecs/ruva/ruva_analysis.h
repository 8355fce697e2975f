// Fixed-point analysis routines of the RUVA core encoder.
#pragma once

#include <cstdint>

#include "media/codecs/silk/silk_sigproc_fix.h"

// ---- helpers the analysis routines share ------------------------------------

// Highest prediction order of the core.
constexpr int kRuvaMaxOrder = 16;

inline int64_t Clamp64(__int128 v, int64_t lo, int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : static_cast<int64_t>(v));
}

// Integer square root (floor) of a 64-bit value; 0 for v <= 0.
inline int64_t Isqrt64(int64_t v) {
  if (v <= 0) return 0;
  int64_t r = 0, bit = int64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

// log2 in Q7 of a 64-bit positive value.
inline int32_t Log2Q7(int64_t v) {
  if (v <= 0) return 0;
  int shift = 0;
  while ((v >> shift) > INT32_MAX) shift++;
  return SKP_Silk_lin2log(static_cast<int32_t>(v >> shift)) + 128 * shift;
}

// Normalised line spectral frequencies (Q15, 0 .. 32767, increasing) of
// the prediction filter 1 - sum a[k] z^-(k+1), coefficients a in Q16 and d
// even (at most 16). Roots are searched on the 128-interval cosine grid
// with three bisection steps and a linear last step; when not all d roots
// are found, a (in place) is bandwidth-expanded by 65536 - (10 + i) i for
// i = 1 .. 30 and searched again; after that the NLSFs are evenly spaced,
// (k + 1) x (32768 / (d + 1)).
void RUVA_A2NLSF(int32_t* NLSF_Q15, int32_t* a_Q16, int d);

// Burg's method over nb_subfr windows of subfr_length samples each (laid
// out one after the other in x), order D (at most 16), in integers: errors
// kept at 2^8 times the input, 64-bit correlations, reflection
// coefficients in Q30. WhiteNoiseFrac_Q32 of the windows' energy is added
// to every stage's denominator as white-noise conditioning. A_Q16 gets the
// prediction coefficients (prediction = sum A[k] x[n - 1 - k]); the
// residual energy of the last stage is res_nrg x 2^-res_nrg_Q.
void RUVA_burg_modified(int32_t* res_nrg, int* res_nrg_Q, int32_t* A_Q16, const int16_t* x, int subfr_length,
                        int nb_subfr, int32_t WhiteNoiseFrac_Q32, int D);

// ---- prediction analysis (four subframes per frame) -------------------------

// Five-tap long-term predictors of the pitch residual r (subframe k starts
// at r + k x subfr_length; at least lag + 2 samples of history before it):
// per subframe the correlations at the lag, damping (1 + energy + first +
// last diagonal) x 0.01 / 3, a regularised LDL solve, the solution's error
// energy and the weighting W v / (v nrg + 0.01 L) in Q18 (Wght_Q15 the
// subframe weights); the coding gain 3 log2(sum v energy / sum v error) in
// Q7; then the taps move toward the weighted mean tap sum, limited to
// -16000 .. 28000 (Q14).
void RUVA_find_LTP_FIX(int16_t b_Q14[20], int32_t W_Q18[100], int* LTPredCodGain_Q7, const int16_t* r,
                       const int lag[4], const int32_t Wght_Q15[4], int subfr_length);
// High-passed coding gain, the sigmoid of (gain + high-passed) / 4 - 3 dB
// steps against the loss-dependent thresholds; an index other than 0 only
// on a packet's first frame.
void RUVA_LTP_scale_ctrl_FIX(int* HPLTPredCodGain_Q7, int* prevLTPredCodGain_Q7, int LTPredCodGain_Q7,
                             int firstFrameOfPacket, int PacketLoss_perc, int framesPerPacket, int* LTP_scaleIndex,
                             int* LTP_scale_Q14);
// Per subframe, (pre_length + subfr_length) samples of the long-term
// residual of x scaled by the inverse gain; x[0] is the first of the
// pre_length samples before subframe 0, with the pitch history before it.
// Output chunks lie one after the other.
void RUVA_LTP_analysis_filter_FIX(int16_t* LTP_res, const int16_t* x, const int16_t LTPCoef_Q14[20],
                                  const int pitchL[4], const int32_t invGains_Q16[4], int subfr_length,
                                  int pre_length);
// The same chunks of x itself, scaled by the inverse gains (unvoiced frames).
void RUVA_scale_copy_subframes_FIX(int16_t* out, const int16_t* x, const int32_t invGains_Q16[4], int subfr_length,
                                   int pre_length);
// Short-term prediction NLSFs (Q15) from four chunks of subfr_length
// samples (a subframe with LPC_order samples before it): Burg over all
// four (conditioning 107374 in Q32, expansion 65533 in Q16); with
// interpolation, Burg over the last two and, for factors 3, 2, 1, 0, the
// first half's error with NLSFs interpolated from the previous frame's: a
// factor below the best so far (from the whole-frame filter's first-half
// error) is chosen. interpIndex 4: no interpolation, the whole-frame NLSFs.
void RUVA_find_LPC_FIX(int32_t* NLSF_Q15, int* interpIndex, const int32_t* prev_NLSFq_Q15, int useInterpolatedNLSFs,
                       int LPC_order, const int16_t* x, int subfr_length);
// Rate weights from activity (and sparseness), Laroia weights (plus the
// interpolated half's), the multi-stage search; NLSF_Q15 becomes the
// quantised vector and PredCoef_Q12 the two halves' filters.
void RUVA_process_NLSFs_FIX(int* NLSFIndices, int16_t PredCoef_Q12[2][16], int32_t* NLSF_Q15,
                            const int32_t* prev_NLSFq_Q15, int interpIndex, int sigtype, int speech_activity_Q8,
                            int sparseness_Q8, int deactivate_fluc_red, int survivors, int fs_kHz, int order);
// Per subframe the energy of the short-term residual of chunk k (chunks as
// above) times gains_Q16[k]^2: nrgs x 2^-nrgsQ.
void RUVA_residual_energy_FIX(int32_t nrgs[4], int nrgsQ[4], const int16_t* x, const int16_t PredCoef_Q12[2][16],
                              const int32_t gains_Q16[4], int subfr_length, int order);
// Final gains: voiced gains x (1 - sigmoid / 2) of the coding gain, then
// sqrt(gain^2 + residual energy x InvMaxSqrVal) from the SNR, quantised
// against LastGainIndex; the voiced offset type and the rate weight.
void RUVA_process_gains_FIX(int32_t Gains_Q16[4], int GainsIndices[4], int* LastGainIndex, int conditional,
                            int sigtype, int LTPredCodGain_Q7, const int32_t ResNrg[4], const int ResNrgQ[4],
                            int current_SNR_dB_Q7, int subfr_length, int input_tilt_Q15, int speech_activity_Q8,
                            int input_quality_Q14, int coding_quality_Q14, int nStatesDelayedDecision,
                            int* QuantOffsetType, int* Lambda_Q10);

// ---- pitch analysis ------------------------------------------------------

// Rising (win_type 1) or falling (2) sine slope over length samples:
// out[n] = in[n] sin((n + 1) pi / (2 (length + 1))), resp. the mirror.
void RUVA_apply_sine_window_FIX(int16_t* out, const int16_t* in, int win_type, int length);
// The same slope's gains in Q28 (length at most 1008).
void RUVA_sine_window_Q28(int64_t* g_Q28, int win_type, int length);
// Three-stage lag search on the whitened signal (40 ms at Fs_kHz: 20 ms of
// history, then the frame): 4 kHz stage over lags 2 .. 18 ms, 8 kHz stage
// with the lag contours, and at 12 .. 24 kHz a last stage at the rate.
// LTPCorr_Q15 is the previous correlation on entry and the new one on
// return. 0 voiced; 1 unvoiced with lags, indices and correlation 0.
int RUVA_pitch_analysis_core(const int16_t* signal, int* pitch_out, int* lagIndex, int* contourIndex,
                             int* LTPCorr_Q15, int prevLag, int32_t search_thres1_Q16, int search_thres2_Q15,
                             int Fs_kHz, int complexity);
// Whitening of the analysis buffer x_buf (a frame of history, the frame and
// 2 ms of look-ahead) into res, then the lag search. Returns the signal
// type (0 voiced, 1 unvoiced).
int RUVA_find_pitch_lags_FIX(int16_t* res, int* predGain_Q16, int pitchL[4], int* lagIndex, int* contourIndex,
                             int* LTPCorr_Q15, const int16_t* x_buf, int Fs_kHz, int whiteningOrder,
                             int32_t thres1_Q16, int speech_activity_Q8, int prev_sigtype, int input_tilt_Q15,
                             int prevLag, int complexity);

// ---- noise shaping analysis -----------------------------------------------

// Smoothed shaping values carried from frame to frame (Q16).
struct RUVA_ShapeState {
  int32_t HarmBoost_smth_Q16;
  int32_t HarmShapeGain_smth_Q16;
  int32_t Tilt_smth_Q16;
  int32_t avgGain_Q16;
};

struct RUVA_ShapeInput {
  int fs_kHz;
  int shapingLPCOrder;
  int subfr_length;
  int shapeWinLength;
  int32_t warping_Q16;
  int noLowRateExpansion;  // 1: no low-rate widening (complexity 0)
  int sigtype;
  int pitchL[4];
  int32_t predGain_Q16;
  int LTPCorr_Q15;
  int32_t SNR_dB_Q7;  // the target, with the rate correction
  int BufferedInChannel_ms;
  int32_t FEC_SNR_comp_Q7;
  int speech_activity_Q8;
  int input_quality_bands_Q15[2];
  int input_tilt_Q15;
};

struct RUVA_ShapeOutput {
  int32_t Gains_Q16[4];  // before the gain processing
  int16_t AR1_Q13[4 * 16];
  int16_t AR2_Q13[4 * 16];
  int LF_MA_Q14[4];
  int LF_AR_Q14[4];
  int GainsPre_Q14[4];
  int HarmBoost_Q14[4];
  int Tilt_Q14[4];
  int HarmShapeGain_Q14[4];
  int QuantOffsetType;
  int sparseness_Q8;
  int coding_quality_Q14;
  int input_quality_Q14;
  int current_SNR_dB_Q7;
};

// Noise shaping analysis of one frame: x is the coded frame inside its
// buffer (the shaping window reaches before and after it), pitch_res the
// frame's whitened residual. Current SNR, coding and input quality;
// sparseness and offset type of unvoiced frames; per subframe the (warped)
// autocorrelation of the windowed signal, Levinson's recursion, the gain
// (with the monic form's correction when warped), synthesis and analysis
// filters expanded by 0.95 / (1 + strength^2) (+ delta) and the relative
// factor, the prefilter gain from their inverse prediction gains, both in
// monic form below 3.999; gains raised by the SNR adjustment, the floor
// and the average gain; de-essing; low-frequency, tilt and harmonic
// shaping smoothed with 0.4 per subframe.
void RUVA_noise_shape_analysis_FIX(RUVA_ShapeState* S, RUVA_ShapeOutput* out, const RUVA_ShapeInput* in,
                                   const int16_t* pitch_res, const int16_t* x);

// ---- prefilter (encoder modes 2 and 3) ----------------------------------------

constexpr int RUVA_PREFILTER_BUF = 512;

// Prefilter state: the shaped-signal ring the harmonic term reads (Q12,
// circular, 512 entries), the warped analysis filter (Q14), its index, the
// low-frequency AR and MA states (Q12), the last analysis-filter output
// (Q14) and the previous lag (100 after a reset). The states are wider than
// 16 bits so that the weighted signal is rounded once, at the output.
struct RUVA_PrefilterState {
  int32_t sLTP_shp_Q12[RUVA_PREFILTER_BUF];
  int64_t sAR_shp_Q14[17];
  int sLTP_shp_buf_idx;
  int64_t sLF_AR_shp_Q12;
  int64_t sLF_MA_shp_Q12;
  int64_t sHarmHP_Q14;
  int lagPrev;
};

struct RUVA_PrefilterParams {
  int subfr_length;
  int shapingLPCOrder;
  int32_t warping_Q16;
  int sigtype;
  int pitchL[4];
  const int16_t* AR1_Q13;  // 4 x 16
  int GainsPre_Q14[4];
  int HarmBoost_Q14[4];
  int HarmShapeGain_Q14[4];
  int Tilt_Q14[4];
  int LF_MA_Q14[4];
  int LF_AR_Q14[4];
  int coding_quality_Q14;
};

void RUVA_prefilter_reset(RUVA_PrefilterState* P);
// The weighted signal xw (16 bits) of the frame x (x[-1], the sample before
// the frame, must be readable).
void RUVA_prefilter_FIX(RUVA_PrefilterState* P, int16_t* xw, const int16_t* x, const RUVA_PrefilterParams* p);

// ---- the frame's analysis ---------------------------------------------------

struct SKP_Silk_encoder_state;
struct SKP_Silk_encoder_control;

// Values the fixed-point analysis carries from frame to frame (cleared
// with the encoder's first frame after a reset or a rate change).
struct RUVA_AnalysisState {
  int LTPCorr_Q15;
  int HPLTPredCodGain_Q7;
  int prevLTPredCodGain_Q7;
  RUVA_ShapeState shape;
};

// Values the fixed-point analysis carries from frame to frame (cleared
// with the encoder's first frame after a reset or a rate change).


// The core encoder's analysis of one frame, in place of the SILK encoder's
// floating-point one: pitch, noise shaping, prediction (LTP, LPC with the
// NLSF interpolation search, NLSF and LTP codebook searches), residual
// energies and gains in fixed point. Fills the frame record the rest of the
// frame encoder reads (its float fields hold the fixed-point values
// exactly).
void RUVA_analyze_frame_FIX(RUVA_AnalysisState* S, SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* ctrl);
// The prefilter of a frame the delayed-decision quantiser codes, on the
// frame record the analysis above filled; x is the frame inside the
// encoder's analysis buffer, xw receives the weighted signal.
void RUVA_prefilter_frame(RUVA_PrefilterState* P, const SKP_Silk_encoder_state* psEnc,
                          const SKP_Silk_encoder_control* ctrl, float* xw, const float* x);
