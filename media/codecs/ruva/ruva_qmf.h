// The 64-tap quadrature mirror filter pair that splits a RUVA frame into its
// low and high half-bands and joins them again.
#pragma once

#include <cstdint>

constexpr int RUVA_QMF_TAPS = 64;
constexpr int RUVA_QMF_ANALYSIS_MEM = RUVA_QMF_TAPS - 1;  // halved input samples
constexpr int RUVA_QMF_SYNTH_MEM = RUVA_QMF_TAPS / 2;     // per band

extern const int16_t RUVA_qmf_h0[RUVA_QMF_TAPS];

// Splits len input samples (len even) into len / 2 low and len / 2 high
// samples; mem holds the last 63 halved input samples. Outputs clamp to
// -32767 .. 32767.
void qmf_decomp(const int16_t* x, int len, int16_t* mem, int16_t* low, int16_t* high);
// Joins len / 2 low and high samples into len output samples; memLow and
// memHigh hold the last 32 samples of each band.
void qmf_synth(const int16_t* low, const int16_t* high, int len, int16_t* memLow,
               int16_t* memHigh, int16_t* y);
