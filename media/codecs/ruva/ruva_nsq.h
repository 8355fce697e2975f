// The RUVA core's single-stage noise shaping quantiser (`RUVA_NSQ_Mode0`)
// and the per-frame control record the core analysis fills. The quantiser
// shapes the coding error (quantised minus input) itself, so encoder modes
// 0 and 1 need no prefilter. Its prediction and reconstruction are the core
// decoder's own arithmetic (the residual and synthesis histories of the
// SILK quantiser state, at signal scale), so the decoder rebuilds its
// output sample for sample.
#pragma once

#include <cstdint>

struct SKP_Silk_encoder_state;
struct SKP_Silk_encoder_control;
struct SKP_Silk_nsq_state;

constexpr int RUVA_MAX_FRAME_LENGTH = 640;  // 20 ms at 32 kHz
constexpr int RUVA_NB_SUBFR = 4;
constexpr int RUVA_MAX_LPC_ORDER = 16;
constexpr int RUVA_MAX_SHAPE_LPC_ORDER = 16;
constexpr int RUVA_LTP_ORDER = 5;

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

// The single-stage quantiser's own shaping state (the reconstruction lives
// in the SILK quantiser state it shares with the other quantisers). Values
// at signal scale, Q10; the error is quantised minus input.
struct RUVA_NSQShapeState {
  int32_t errShapeQ10;                                  // coding error of the last sample
  int32_t warpShapeQ10[RUVA_MAX_SHAPE_LPC_ORDER];       // warped shaping filter states
  int32_t errShapeHistQ10[2 * RUVA_MAX_FRAME_LENGTH];   // long-term shaping history
  int32_t errLfArQ10;                                   // low-frequency AR shaping state
  int32_t errLfMaQ10;                                   // newest long-term shaping value
  int32_t sLTP_shp_buf_idx;
  int32_t rand_seed;
};

void RUVA_NSQ_reset_shaping(RUVA_NSQShapeState* S);

// One frame: x is the analysis frame (frame_length samples), q receives one
// pulse per sample (-64 .. 64); NSQ->xq receives the quantised frame, which
// is what the core decoder rebuilds from the pulses. psEnc gives the frame
// geometry, the prediction and shaping orders and the warping factor.
void RUVA_NSQ_Mode0(const SKP_Silk_encoder_state* psEnc, const RUVA_FrameControl* psEncCtrl,
                    SKP_Silk_nsq_state* NSQ, RUVA_NSQShapeState* S, const int16_t* x, int8_t* q,
                    int LSFInterpFactor_Q2, const int16_t PredCoef_Q12[2][RUVA_MAX_LPC_ORDER],
                    const int16_t* LTPCoef_Q14, const int16_t* AR2_Q13, const int* HarmShapeGain_Q14,
                    const int* Tilt_Q14, const int32_t* LF_shp_Q14, const int16_t* AR1_Q13,
                    const int32_t* Gains_Q16, int Lambda_Q10, int LTP_scale_Q14, const int* HarmBoost_Q14);

// The frame encoder's hook: fills a RUVA_FrameControl from the SILK frame
// record (float shaping parameters rounded to their Q formats) and runs
// RUVA_NSQ_Mode0 on the analysis frame x with the encoder's main state.
// AR1_out and AR2_out (may be null) receive the rounded filters.
void RUVA_NSQ_Mode0_frame(SKP_Silk_encoder_state* psEnc, const SKP_Silk_encoder_control* psEncCtrl,
                          RUVA_NSQShapeState* S, const float* x, int8_t* q, int16_t* AR1_out,
                          int16_t* AR2_out);
