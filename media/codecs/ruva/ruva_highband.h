// The RUVA high-band coder: an 8th-order envelope (two-stage LSF codebook,
// 12 bits) and four subframe gains (5 bits each) per 20 ms frame; the
// decoder drives the envelope with the core's own low-band excitation.
#pragma once

#include <cstdint>

constexpr int RUVA_HB_ORDER = 8;
constexpr int RUVA_HB_NB_SUBFR = 4;
constexpr int RUVA_HB_MAX_SUBFR = 80;  // 5 ms at 16 kHz

// About 2^Q / b for b > 0 (exact integer quotient here).
int32_t SKP_INVERSE32_varQ(int32_t b, int Q);

// Per-subframe level of a core excitation (Q10, only each value's lower 16
// bits count), in Q15 with a floor of 0.1.
void RUVA_get_exc_rms_FIX(const int32_t* exc_Q10, int frameLength, int32_t excRms[4]);

// Laroia weights (Q6) of increasing Q15 LSFs.
void RUVA_NLSF_VQ_weights_laroia(int32_t* w_Q6, const int32_t* nlsf_Q15, int d);
// Two-stage weighted search; writes the quantised vector, returns
// 256 x i2 + i1.
int lsp_quant_highband_fix(const int32_t* nlsf_Q15, int32_t* quant_Q15);
void lsp_unquant_highband_fix(int index, int32_t* nlsf_Q15);
int gain_quant_highband_fix(int32_t gain_Q15);
int32_t gain_unquant_highband_fix(int index);

// The unquantised envelope (Q15 LSFs) of one frame, windows as below.
void RUVA_HB_envelope_analysis(const int16_t* x, int L, int32_t* nlsf_Q15);
// Envelope of one frame from 4 windows of L + 8 samples (x points at the
// first window: the 8 samples before subframe 0); returns the 12-bit index
// and writes the quantised LSFs and their Q12 filter.
int RUVA_find_HB_LPC_FIX(const int16_t* x, int L, int32_t* quant_Q15, int16_t* A_Q12);
// Gain (Q15) of one subframe: the level of its envelope residual over the
// excitation level excRms (Q15). An estimate: the encoder sends the entry
// whose synthesis matches the subframe's energy (ruva_codec.cc).
int32_t RUVA_HB_subframe_gain(const int16_t* x, int L, const int16_t* A_Q12, int32_t excRms);

// Decoder synthesis of one subframe: e = excitation x gain / 2^25 x -45/64,
// then the all-pole envelope filter with a 16-sample history (mem, newest
// last), without saturation.
void RUVA_HB_excitation(const int16_t* exc, int L, int32_t gain_Q15, int16_t* e);
void RUVA_LPC_synthesizer_FIX(const int16_t* e, const int16_t* A_Q12, int16_t* mem, int16_t* y,
                              int L);
