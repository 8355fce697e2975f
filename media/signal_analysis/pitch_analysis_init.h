// Resets of the pitch analysis state and of its weighting filter (whose
// analysis window is computed here).
#pragma once

#include "media/signal_analysis/analysis_structs.h"

namespace KovraRTC {

void KovraRtcIsac_InitWeightingFilter(WeightingFilterState* state);
void KovraRtcIsac_InitPitchFilter(PitchFilterState* state);
void KovraRtcIsac_InitPitchAnalysis(PitchAnalysisState* state);

}  // namespace KovraRTC
