#include "media/signal_analysis/pitch_analysis_init.h"

#include <cmath>
#include <cstring>

namespace KovraRTC {

void KovraRtcIsac_InitWeightingFilter(WeightingFilterState* state) {
  std::memset(state->input_history, 0, sizeof(state->input_history));
  std::memset(state->weighted_state, 0, sizeof(state->weighted_state));
  std::memset(state->whitened_state, 0, sizeof(state->whitened_state));
  for (int k = 0; k < kFrameLen; k++) {
    const double t = k + 0.5;
    // The constant of pi as the window was designed with.
    const double s = std::sin(3.14159265 * (0.3 * t / kFrameLen + 0.7 * t * t / 57600.0));
    state->window[k] = s * s;
  }
}

void KovraRtcIsac_InitPitchFilter(PitchFilterState* state) {
  std::memset(state, 0, sizeof(*state));
  state->previous_lag = 50.0;
  state->previous_gain = 0.0;
}

void KovraRtcIsac_InitPitchAnalysis(PitchAnalysisState* state) {
  std::memset(state, 0, sizeof(*state));
  KovraRtcIsac_InitPitchFilter(&state->whitened_filter);
  KovraRtcIsac_InitPitchFilter(&state->lookahead_filter);
  KovraRtcIsac_InitWeightingFilter(&state->weighting_filter);
}

}  // namespace KovraRTC
