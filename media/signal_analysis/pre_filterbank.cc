#include "media/signal_analysis/pre_filterbank.h"

#include <cstring>

#include "media/signal_analysis/analysis_tables.h"

namespace KovraRTC {

namespace {

// One first-order all-pass section over a vector, in place.
void AllpassSection(float coef, float* state, float* data, int n) {
  float s = *state;
  for (int i = 0; i < n; i++) {
    const float x = data[i];
    const float y = coef * x + s;
    s = x - coef * y;
    data[i] = y;
  }
  *state = s;
}

// A chain: the whole vector through the first section, then the second...
void AllpassChain(const float* coefs, float* states, int sections, float* data, int n) {
  for (int k = 0; k < sections; k++) AllpassSection(coefs[k], &states[k], data, n);
}

// Frame split of one channel (the even or odd high-passed samples) into a
// 264-value time-ordered vector whose first 240 values are filtered
// forward.
void SplitChannel(const float* hp, int phase, const float* ap_factors, const float* transform,
                  float* forward_state, float* buffer, float* out) {
  float channel[kFrameLen];
  for (int j = 0; j < kFrameLen; j++) channel[j] = hp[2 * j + phase];

  // Backwards through the composite chain, newest sample first.
  float reversed[kFrameLen];
  for (int j = 0; j < kFrameLen; j++) reversed[j] = channel[kFrameLen - 1 - j];
  float composite[4] = {0.f, 0.f, 0.f, 0.f};
  AllpassChain(KovraRtcIsac_kCompositeApFactorsFloat, composite, 4, reversed, kFrameLen);
  float backward[4];
  std::memcpy(backward, composite, sizeof(backward));

  // The chain runs on into the previous block's newest samples.
  AllpassChain(KovraRtcIsac_kCompositeApFactorsFloat, composite, 4, buffer, kQLookahead);

  for (int k = 0; k < kQLookahead; k++) out[kQLookahead - 1 - k] = buffer[k];
  for (int j = 0; j < kFrameLen; j++) out[kPitchFrameLenWithLookahead - 1 - j] = reversed[j];

  for (int k = 0; k < kQLookahead; k++) buffer[k] = channel[kFrameLen - 1 - k];

  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 4; c++) forward_state[r] += backward[c] * transform[2 * r + c];

  AllpassChain(ap_factors, forward_state, 2, out, kFrameLen);
}

}  // namespace

void KovraRtcIsac_InitPreFilterbank(PreFilterBankState* state) {
  std::memset(state, 0, sizeof(*state));
}

void KovraRtcIsac_SplitAndFilterFloat(const float* in, float* lower, float* upper,
                                      double* lower_la, double* upper_la,
                                      PreFilterBankState* state) {
  float hp[kFrameSamples];
  float s0 = state->hp_state[0];
  float s1 = state->hp_state[1];
  for (int k = 0; k < kFrameSamples; k++) {
    const float x = in[k];
    hp[k] = x - 0.05101826f * s0 + 0.05015484f * s1;
    const float w = x + 1.9489596f * s0 - 0.94984514f * s1;
    s1 = s0;
    s0 = w;
  }
  state->hp_state[0] = s0;
  state->hp_state[1] = s1;

  float u[kPitchFrameLenWithLookahead];
  float l[kPitchFrameLenWithLookahead];
  if (lower != nullptr || upper != nullptr) {
    SplitChannel(hp, 1, KovraRtcIsac_kUpperApFactorsFloat, KovraRtcIsac_kTransform1Float,
                 state->upper_forward_state, state->upper_buffer, u);
    SplitChannel(hp, 0, KovraRtcIsac_kLowerApFactorsFloat, KovraRtcIsac_kTransform2Float,
                 state->lower_forward_state, state->lower_buffer, l);
    for (int k = 0; k < kFrameLen; k++) {
      if (lower != nullptr) lower[k] = (u[k] + l[k]) * 0.5f;
      if (upper != nullptr) upper[k] = (u[k] - l[k]) * 0.5f;
    }
  }

  // Lookahead split: the same channel chains in time order, no delay.
  for (int k = 0; k < kFrameLen; k++) {
    u[k] = hp[2 * k + 1];
    l[k] = hp[2 * k];
  }
  AllpassChain(KovraRtcIsac_kUpperApFactorsFloat, state->upper_lookahead_state, 2, u, kFrameLen);
  AllpassChain(KovraRtcIsac_kLowerApFactorsFloat, state->lower_lookahead_state, 2, l, kFrameLen);
  for (int k = 0; k < kFrameLen; k++) {
    lower_la[k] = static_cast<double>((u[k] + l[k]) * 0.5f);
    upper_la[k] = static_cast<double>((u[k] - l[k]) * 0.5f);
  }
}

}  // namespace KovraRTC
