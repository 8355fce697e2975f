// Floating-point pitch estimation for the pitch-based voice detector: four
// subframe lags and gains per 30 ms of the 0-4 kHz band at 8 kHz, plus the
// autocorrelation and all-pole filtering of its LPC analysis.
#pragma once

#include "media/signal_analysis/analysis_structs.h"

namespace KovraRTC {

// in: 240 samples; out: 264 (pre-filtered, with look-ahead); lags in 8 kHz
// samples (20..140), gains 0..0.45. A caller that only wants the lags and
// gains passes a null out on every call: the look-ahead pre-filter is then
// skipped and its state does not advance.
void KovraRtcIsac_PitchAnalysis(const double* in, double* out, PitchAnalysisState* state,
                                double* lags, double* gains);
void KovraRtcIsac_InitializePitch(const double* in, double old_lag, double old_gain,
                                  PitchAnalysisState* state, double* lags);
void KovraRtcIsac_Highpass(const double* in, double* out, double* state, int n);
void KovraRtcIsac_WeightingFilter(const double* in, double* weiout, double* whiout,
                                  WeightingFilterState* wfdata);
void KovraRtcIsac_DecimateAllpass(const double* in, double* state, int n, double* out);
void KovraRtcIsac_AllpassFilterForDec(double* in_out, const double* coefficients, int length,
                                      double* filter_state);
// in_out points at the first sample to filter; the order values before it
// are the previous outputs.
void KovraRtcIsac_AllPoleFilter(double* in_out, const double* coef, int length, int order);
void KovraRtcIsac_AutoCorr(double* r, const double* x, int n, int order);

}  // namespace KovraRTC
