/*
 * Applies a fixed gain and, with the limiter enabled, lowers it wherever a 1 ms sub-block would
 * exceed the ceiling. The setters reject out-of-range values with -1 and keep the previous
 * setting. gain_ carries over from frame to frame, so an instance has to see the frames of one
 * stream in order.
 */
#include "media/audio_engine/mixer/mixer_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace KovraRTC {

namespace {
// Per 1 ms sub-block the gain recovers by this factor towards its goal
// (about 60 ms to recover 6 dB).
constexpr float kReleasePerMs = 1.012f;
}  // namespace

MixerLimiter::MixerLimiter() = default;

int MixerLimiter::set_sample_rate_hz(int rate) {
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return -1;
  sample_rate_hz_ = rate;
  return 0;
}

int MixerLimiter::set_num_channels(int input_channels, int output_channels) {
  if (input_channels != output_channels || input_channels < 1 || input_channels > 2) return -1;
  num_channels_ = input_channels;
  return 0;
}

int MixerLimiter::set_target_level_dbfs(int level) {
  if (level < 0 || level > 31) return -1;
  target_level_dbfs_ = level;
  return 0;
}

int MixerLimiter::set_compression_gain_db(int gain) {
  if (gain < 0 || gain > 90) return -1;
  compression_gain_db_ = gain;
  return 0;
}

int MixerLimiter::enable_limiter(bool enable) {
  limiter_enabled_ = enable;
  return 0;
}

int MixerLimiter::Enable(bool enable) {
  enabled_ = enable;
  return 0;
}

int MixerLimiter::ProcessStream(AudioFrame* frame) {
  // The format is checked even when processing is disabled, so a mismatched frame gets -1 either
  // way.
  if (frame == nullptr || frame->sample_rate_hz_ != sample_rate_hz_ ||
      frame->num_channels_ != num_channels_ ||
      frame->samples_per_channel_ != sample_rate_hz_ / 100) {
    return -1;
  }
  if (!enabled_) return 0;
  const float fixed_gain = std::pow(10.0f, compression_gain_db_ / 20.0f);
  // The level counts dB below full scale: 20 gives a ceiling of about 3277.
  const float ceiling = 32767.0f * std::pow(10.0f, -target_level_dbfs_ / 20.0f);
  // Samples are counted across channels: 48 kHz stereo gives 96 per sub-block, ten of them in a
  // frame.
  const int sub_len = sample_rate_hz_ / 1000 * num_channels_;
  const int total = frame->samples_per_channel_ * num_channels_;
  for (int start = 0; start < total; start += sub_len) {
    const int end = std::min(total, start + sub_len);
    int peak = 0;
    // Widening to int first lets -32768 become 32768 without overflow.
    for (int i = start; i < end; ++i) peak = std::max(peak, std::abs(static_cast<int>(frame->data_[i])));
    float goal = fixed_gain;
    if (limiter_enabled_ && peak > 0 && peak * fixed_gain > ceiling) goal = ceiling / peak;
    // Attack at once (from the start of the sub-block), release gradually.
    const float start_gain = std::min(gain_, goal);
    // On attack, start and end gain both equal the goal, so the whole sub-block is already
    // limited. On release the gain climbs from gain_, for example from 0.5 to at most 0.506.
    const float end_gain = goal < gain_ ? goal : std::min(goal, gain_ * kReleasePerMs);
    const int n = end - start;
    for (int i = start; i < end; ++i) {
      // The last sample reaches end_gain, where the next sub-block's release starts, so the gain
      // doesn't jump.
      const float g = start_gain + (end_gain - start_gain) * static_cast<float>(i - start + 1) / n;
      float v = frame->data_[i] * g;
      // The clamp must come before the cast, since converting an out-of-range float to int16_t is
      // undefined.
      v = std::max(-32768.0f, std::min(32767.0f, v));
      frame->data_[i] = static_cast<int16_t>(v);
    }
    gain_ = end_gain;
  }
  frame->energy_ = 0xFFFFFFFF;
  return 0;
}

}  // namespace KovraRTC
