// Shared types of the receive-side estimator: how the path is used, what the
// rate control does and where the rate stands against the largest rate seen.
#pragma once

#include <cstdint>

namespace KovraRTC {

enum BandwidthUsage { kBwNormal = 0, kBwUnderusing = 1, kBwOverusing = 2 };
enum RateControlState { kRcHold = 0, kRcIncrease = 1, kRcDecrease = 2 };
enum RateControlRegion { kRcNearMax = 0, kRcAboveMax = 1, kRcMaxUnknown = 2 };

struct RateControlInput {
  RateControlInput(BandwidthUsage bw_state, uint32_t incoming_bitrate, double noise_var)
      : _bwState(bw_state), _incomingBitRate(incoming_bitrate), _noiseVar(noise_var) {}
  BandwidthUsage _bwState;
  uint32_t _incomingBitRate;
  double _noiseVar;
};

struct OverUseDetectorOptions {
  OverUseDetectorOptions()
      : initial_slope(8.0 / 512.0),
        initial_offset(0),
        initial_e{{100, 0}, {0, 1e-1}},
        initial_process_noise{1e-10, 1e-2},
        initial_avg_noise(0.0),
        initial_var_noise(50),
        initial_threshold(25.0) {}
  double initial_slope;
  double initial_offset;
  double initial_e[2][2];
  double initial_process_noise[2];
  double initial_avg_noise;
  double initial_var_noise;
  double initial_threshold;
};

}  // namespace KovraRTC
