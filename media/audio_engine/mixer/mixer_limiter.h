// The mixer's output stage: a fixed digital gain (the compression gain)
// followed by a peak limiter that holds the signal below the target level.
// The mix is built at half scale and doubled afterwards, so the limiter works
// on the half-scale sum. Gain reductions act within the 1 ms sub-block that
// needs them; recovery is gradual so that the limiting does not pump.
#pragma once

#include <cstdint>

#include "media/audio_common/audio_frame.h"

namespace KovraRTC {

class MixerLimiter {
 public:
  MixerLimiter();

  // 8000, 16000, 32000 or 48000; else -1.
  int set_sample_rate_hz(int rate);
  // 1 or 2, equal; else -1.
  int set_num_channels(int input_channels, int output_channels);
  // 0 to 31 dB below full scale; else -1.
  int set_target_level_dbfs(int level);
  // 0 to 90 dB; else -1.
  int set_compression_gain_db(int gain);
  int enable_limiter(bool enable);
  int Enable(bool enable);

  int target_level_dbfs() const { return target_level_dbfs_; }
  int compression_gain_db() const { return compression_gain_db_; }
  bool is_limiter_enabled() const { return limiter_enabled_; }
  bool is_enabled() const { return enabled_; }

  // Processes the frame in place. -1 when the frame's rate, channel count or
  // length do not match the settings; 0 otherwise (also when disabled).
  int ProcessStream(AudioFrame* frame);

 private:
  int sample_rate_hz_ = 16000;
  int num_channels_ = 1;
  int target_level_dbfs_ = 3;
  int compression_gain_db_ = 9;
  bool limiter_enabled_ = true;
  bool enabled_ = false;
  // The gain applied at the end of the last sub-block.
  float gain_ = 1.0f;
};

}  // namespace KovraRTC
