// The pitch pre-filter of the pitch analysis, in its three modes: plain
// (240 samples, advances the state), lookahead (264 samples, the last 24 do
// not enter the state) and gain derivatives (264 samples plus the output's
// derivative by each subframe gain; the state is left unchanged).
#pragma once

#include "media/signal_analysis/analysis_structs.h"

namespace KovraRTC {

// lags: four subframe lags in 8 kHz samples (20..140); gains: four gains.
void KovraRtcIsac_PitchfilterPre(const double* in, double* out, PitchFilterState* state,
                                 const double* lags, const double* gains);
void KovraRtcIsac_PitchfilterPre_la(const double* in, double* out, PitchFilterState* state,
                                    const double* lags, const double* gains);
// derivatives: 4 rows of 264 doubles; row k is d out / d gains[k].
void KovraRtcIsac_PitchfilterPre_gains(const double* in, double* out,
                                       double derivatives[][kPitchFrameLenWithLookahead],
                                       PitchFilterState* state, const double* lags,
                                       const double* gains);

}  // namespace KovraRTC
