// Motion and spatial detail of a frame, handed to the encoder's rate control
// with the frame.
#pragma once

namespace KovraRTC {

struct VideoContentMetrics {
  VideoContentMetrics() : motion_level(0.0f), spatial_error(0.0f), horizontal_error(0.0f), vertical_error(0.0f) {}
  void Reset() { *this = VideoContentMetrics(); }

  // Temporal difference relative to contrast.
  float motion_level;
  // 2-D prediction error.
  float spatial_error;
  // 1-D prediction errors across and down.
  float horizontal_error;
  float vertical_error;
};

}  // namespace KovraRTC
