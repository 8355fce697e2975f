#include "media/audio_common/audio_frame_operations.h"

#include <cstring>

namespace KovraRTC {

void AudioFrameOperations::MonoToStereo(const int16_t* src, int samples, int16_t* dst) {
  for (int i = 0; i < samples; ++i) {
    dst[2 * i] = src[i];
    dst[2 * i + 1] = src[i];
  }
}

int AudioFrameOperations::MonoToStereo(AudioFrame* frame) {
  if (frame->num_channels_ != 1) return -1;
  if (frame->samples_per_channel_ < 0 ||
      2 * frame->samples_per_channel_ >= static_cast<int>(AudioFrame::kMaxDataSizeSamples)) {
    return -1;
  }
  int16_t copy[AudioFrame::kMaxDataSizeSamples / 2];
  std::memcpy(copy, frame->data_, sizeof(int16_t) * frame->samples_per_channel_);
  MonoToStereo(copy, frame->samples_per_channel_, frame->data_);
  frame->num_channels_ = 2;
  return 0;
}

void AudioFrameOperations::StereoToMono(const int16_t* src, int samples, int16_t* dst) {
  for (int i = 0; i < samples; ++i) {
    dst[i] = static_cast<int16_t>((static_cast<int32_t>(src[2 * i]) + src[2 * i + 1]) >> 1);
  }
}

void AudioFrameOperations::Mute(AudioFrame* frame) {
  std::memset(frame->data_, 0, sizeof(int16_t) * frame->SampleCount());
  frame->energy_ = 0;
}

int AudioFrameOperations::Scale(float left, float right, AudioFrame* frame) {
  if (frame->num_channels_ != 2) return -1;
  const int n = static_cast<int>(frame->SampleCount()) / 2;
  for (int i = 0; i < n; ++i) {
    // Wraps rather than saturates, as this operation always has: callers
    // keep the factors at or below 1.
    frame->data_[2 * i] = static_cast<int16_t>(static_cast<int32_t>(left * frame->data_[2 * i]));
    frame->data_[2 * i + 1] =
        static_cast<int16_t>(static_cast<int32_t>(right * frame->data_[2 * i + 1]));
  }
  return 0;
}

int AudioFrameOperations::ScaleWithSat(float scale, AudioFrame* frame) {
  const size_t n = frame->SampleCount();
  for (size_t i = 0; i < n; ++i) {
    const float v = scale * frame->data_[i];
    int32_t t;
    if (v >= 32767.0f) {
      t = 32767;
    } else if (v <= -32768.0f) {
      t = -32768;
    } else {
      t = static_cast<int32_t>(v);
    }
    frame->data_[i] = static_cast<int16_t>(t);
  }
  return 0;
}

}  // namespace KovraRTC
