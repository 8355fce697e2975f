// The RUVA core's single-stage noise shaping quantiser (`RUVA_NSQ_Mode0`),
// its state, and the per-frame control record the core analysis fills.
// The quantiser shapes the coding error (quantised minus input) itself, so
// encoder modes 0 and 1 need no prefilter. Prediction and reconstruction
// run at unit gain (states scaled by the inverse subframe gain), so that
// `RUVA_decode_core_FIX` rebuilds the quantiser's output sample for sample.
#pragma once

#include <cstdint>

constexpr int RUVA_MAX_FRAME_LENGTH = 640;  // 20 ms at 32 kHz
constexpr int RUVA_NB_SUBFR = 4;
constexpr int RUVA_MAX_SUBFR_LENGTH = RUVA_MAX_FRAME_LENGTH / RUVA_NB_SUBFR;
constexpr int RUVA_MAX_LPC_ORDER = 16;
constexpr int RUVA_MAX_SHAPE_LPC_ORDER = 16;
constexpr int RUVA_LTP_ORDER = 5;
constexpr int RUVA_NSQ_LPC_BUF_LENGTH = 32;  // short-term states carried between subframes

constexpr int RUVA_SIGTYPE_VOICED = 0;
constexpr int RUVA_SIGTYPE_UNVOICED = 1;

// One frame's analysis results (fields in the order the analysis writes
// them). A local of the frame encoder; every field is written before read.
struct RUVA_FrameControl {
  int lagIndex;
  int contourIndex;
  int PERIndex;
  int LTPIndex[RUVA_NB_SUBFR];
  int NLSFIndices[10];
  int NLSFInterpCoef_Q2;  // 0 .. 3 interpolate the first half, 4 none
  int GainsIndices[RUVA_NB_SUBFR];
  int Seed;
  int LTP_scaleIndex;
  int RateLevelIndex;
  int QuantOffsetType;
  int sigtype;
  int pitchL[RUVA_NB_SUBFR];
  int LBRR_usage;
  int32_t Gains_Q16[RUVA_NB_SUBFR];
  int16_t PredCoef_Q12[2][RUVA_MAX_LPC_ORDER];
  int16_t LTPCoef_Q14[RUVA_LTP_ORDER * RUVA_NB_SUBFR];
  int LTP_scale_Q14;
  int16_t AR1_Q13[RUVA_NB_SUBFR * RUVA_MAX_SHAPE_LPC_ORDER];
  int16_t AR2_Q13[RUVA_NB_SUBFR * RUVA_MAX_SHAPE_LPC_ORDER];
  int32_t LF_shp_Q14[RUVA_NB_SUBFR];  // high half AR, low half MA
  int GainsPre_Q14[RUVA_NB_SUBFR];
  int HarmBoost_Q14[RUVA_NB_SUBFR];
  int Tilt_Q14[RUVA_NB_SUBFR];
  int HarmShapeGain_Q14[RUVA_NB_SUBFR];
  int Lambda_Q10;
  int input_quality_Q14;
  int coding_quality_Q14;
  int current_SNR_dB_Q7;
  int sparseness_Q8;
  int predGain_Q16;
  int LTPredCodGain_Q7;
  int input_quality_bands_Q15[4];
  int input_tilt_Q15;
  int32_t ResNrg[RUVA_NB_SUBFR];
  int ResNrgQ[RUVA_NB_SUBFR];
};

// Quantiser state; one for the normal frames, one for the redundant ones.
struct RUVA_NSQState {
  int16_t xq[2 * RUVA_MAX_FRAME_LENGTH];           // previous frame at [0, L), current at [L, 2L)
  int32_t sLTP_shp_Q10[2 * RUVA_MAX_FRAME_LENGTH];  // long-term shaping of the prefilter quantisers
  int32_t sLPC_Q14[RUVA_MAX_SUBFR_LENGTH + RUVA_NSQ_LPC_BUF_LENGTH];
  int32_t sAR2_Q14[RUVA_MAX_SHAPE_LPC_ORDER];
  int32_t errShapeQ14;
  int32_t warpShapeQ14[RUVA_MAX_SHAPE_LPC_ORDER];
  int32_t errShapeHistQ10[2 * RUVA_MAX_FRAME_LENGTH];
  int32_t sLF_AR_shp_Q12;
  int32_t errLfArQ12;
  int32_t errLfMaQ12;
  int32_t lagPrev;
  int32_t sLTP_buf_idx;
  int32_t sLTP_shp_buf_idx;
  int32_t rand_seed;
  int32_t prev_inv_gain_Q16;
  int32_t rewhite_flag;
};

// The encoder settings the quantisers read (a view of the core encoder's
// state: the frame geometry, the orders and the warping factor).
struct RUVA_NSQSettings {
  int frame_length;
  int subfr_length;
  int predictLPCOrder;
  int shapingLPCOrder;  // even, at most 16
  int32_t warping_Q16;
};

// Zeroes the state, previous lag 100, previous inverse gain 1.0.
void RUVA_NSQ_reset(RUVA_NSQState* NSQ);

// One frame: x is the analysis frame (frame_length samples), q receives one
// pulse per sample (-64 .. 64); the quantised signal is left in NSQ->xq at
// [frame_length, 2 frame_length) until the next call moves it to the front.
void RUVA_NSQ_Mode0(const RUVA_NSQSettings* psEnc, const RUVA_FrameControl* psEncCtrl,
                    RUVA_NSQState* NSQ, const int16_t* x, int8_t* q, int LSFInterpFactor_Q2,
                    const int16_t PredCoef_Q12[2][RUVA_MAX_LPC_ORDER], const int16_t* LTPCoef_Q14,
                    const int16_t* AR2_Q13, const int* HarmShapeGain_Q14, const int* Tilt_Q14,
                    const int32_t* LF_shp_Q14, const int16_t* AR1_Q13, const int32_t* Gains_Q16,
                    int Lambda_Q10, int LTP_scale_Q14, const int* HarmBoost_Q14);

// Fixed-point helpers of the quantiser, named by what they do to the Q.
// a32 / b32 in Q(Qres) (saturating; b32 != 0).
int32_t SKP_DIV32_varQ(int32_t a32, int32_t b32, int Qres);
// Prediction error filter with a zero start state: out[n] = in[n] -
// sum a[j] in[n - 1 - j] (Q12 coefficients), rounded and saturated.
void RUVA_LPC_analysis_filter_zero_state(const int16_t* in, const int16_t* A_Q12, int16_t* out,
                                         int len, int order);

// The synthesis that matches the quantiser: excitation from the pulses,
// long-term and short-term prediction at unit gain, output scaled by the
// subframe gain. Its state mirrors the quantiser's reconstruction part.
struct RUVA_CoreSynthState {
  int16_t xq[2 * RUVA_MAX_FRAME_LENGTH];  // output history, as RUVA_NSQState::xq
  int32_t sLPC_Q14[RUVA_MAX_SUBFR_LENGTH + RUVA_NSQ_LPC_BUF_LENGTH];
  int32_t exc_Q10[RUVA_MAX_FRAME_LENGTH];  // the frame's excitation
  int32_t lagPrev;
  int32_t prev_inv_gain_Q16;
};

// Zeroes the state, previous lag 100, previous inverse gain 1.0.
void RUVA_CoreSynth_reset(RUVA_CoreSynthState* S);
// Rebuilds one frame from its pulses and parameters into out (frame_length
// samples, before any output filter).
void RUVA_decode_core_FIX(const RUVA_NSQSettings* ps, RUVA_CoreSynthState* S,
                          const RUVA_FrameControl* ctrl, const int8_t* q, int16_t* out);
