// State records of the floating-point analysis routines: the pre-filter
// bank, the pitch pre-filter, the weighting filter and the pitch analysis.
// Plain data that the caller allocates and owns; the routines keep no other
// state.
#pragma once

namespace KovraRTC {

enum {
  kFrameLen = 240,           // 30 ms at 8 kHz
  kFrameSamples = 480,       // 30 ms at 16 kHz
  kQLookahead = 24,          // lookahead of the pitch analysis (8 kHz)
  kPitchSubframes = 4,       // 60 samples each
  kPitchGranularity = 12,    // samples per interpolation step
  kPitchBufferSize = 190,    // history of the pitch pre-filter
  kPitchDamporder = 5,
  kPitchFrameLenWithLookahead = kFrameLen + kQLookahead,
  kWeightingOrder = 6,
  kDecimationBufferSize = 72,
  kDecimatorStateSize = 5
};

struct PreFilterBankState {
  float hp_state[2];               // s0 the newer, s1 the older
  float upper_forward_state[2];    // frame split, upper channel
  float lower_forward_state[2];    // frame split, lower channel
  float upper_lookahead_state[2];  // lookahead split, upper channel
  float lower_lookahead_state[2];  // lookahead split, lower channel
  // The channel's 24 newest high-passed samples of the previous block,
  // newest first (before any all-pass filtering).
  float upper_buffer[kQLookahead];
  float lower_buffer[kQLookahead];
};

struct PitchFilterState {
  double history[kPitchBufferSize];  // internal sum signal, oldest first
  double damper_state[kPitchDamporder];  // newest first
  double previous_lag;
  double previous_gain;
};

struct WeightingFilterState {
  double input_history[kFrameLen];
  double weighted_state[kWeightingOrder];
  double whitened_state[kWeightingOrder];
  double window[kFrameLen];
};

struct PitchAnalysisState {
  double decimation_buffer[kDecimationBufferSize];
  double decimator_state[kDecimatorStateSize];
  double hp_state[2];
  double whitened_carry[kQLookahead];
  double input_carry[kQLookahead];
  PitchFilterState whitened_filter;
  PitchFilterState lookahead_filter;
  WeightingFilterState weighting_filter;
};

}  // namespace KovraRTC
