/*
 * Both functions work in place on 16-bit frames, computing in 32 bits and clamping the result
 * instead of letting it wrap. They also set the frame's energy to the unknown marker, because a
 * value computed earlier would no longer match the samples.
 */
#include "media/audio_engine/mixer/frame_mixing.h"

#include <algorithm>

#include "media/audio_common/audio_frame_operations.h"

namespace KovraRTC {

namespace {
// For example, 30000 + 10000 = 40000 becomes 32767.
inline int16_t Saturate(int32_t v) {
  return static_cast<int16_t>(std::min(32767, std::max(-32768, v)));
}
}  // namespace

void MixFramesSum(AudioFrame& a, const AudioFrame& b_in, bool up_mix) {
  const AudioFrame* b = &b_in;
  if (up_mix && b_in.num_channels_ < a.num_channels_ && b_in.num_channels_ == 1) {
    // Per render thread, so that mixing allocates nothing.
    static thread_local AudioFrame stereo;
    // b_in is const, so the conversion to stereo works on a copy.
    stereo.CopyFrom(b_in);
    if (AudioFrameOperations::MonoToStereo(&stereo) != 0) return;
    b = &stereo;
  }
  if (a.num_channels_ >= 1 && a.num_channels_ <= 2 && a.num_channels_ == b->num_channels_) {
    bool fits = true;
    if (a.samples_per_channel_ != b->samples_per_channel_) {
      if (a.samples_per_channel_ == 0 && b->SampleCount() > 0) {
        a.samples_per_channel_ = b->samples_per_channel_;
        // The count must be set first, because SampleCount() depends on it. Clearing then removes
        // stale samples, so the addition below yields exactly b's samples.
        std::fill(a.data_, a.data_ + a.SampleCount(), 0);
      } else {
        // Two non-empty frames of different lengths are not mixed, not even over their common
        // part.
        fits = false;
      }
    }
    if (fits) {
      if (a.vad_activity_ == AudioFrame::kVadActive || b->vad_activity_ == AudioFrame::kVadActive) {
        a.vad_activity_ = AudioFrame::kVadActive;
      } else if (a.vad_activity_ == AudioFrame::kVadUnknown ||
                 b->vad_activity_ == AudioFrame::kVadUnknown) {
        a.vad_activity_ = AudioFrame::kVadUnknown;
      }
      if (a.speech_type_ != b->speech_type_) a.speech_type_ = AudioFrame::kUndefined;
      const size_t n = std::min(a.SampleCount(), b->SampleCount());
      for (size_t i = 0; i < n; ++i) {
        a.data_[i] = Saturate(static_cast<int32_t>(a.data_[i]) + b->data_[i]);
      }
      a.energy_ = 0xFFFFFFFF;
    }
  }
}

void DoubleFrameWithSaturation(AudioFrame& frame) {
  const size_t n = frame.SampleCount();
  // Widening before the doubling keeps the clamp meaningful: 20000 becomes 40000 and then 32767.
  for (size_t i = 0; i < n; ++i) frame.data_[i] = Saturate(2 * static_cast<int32_t>(frame.data_[i]));
  frame.energy_ = 0xFFFFFFFF;
}

}  // namespace KovraRTC
