// The module's per-frame working buffer: up to two channels of up to 480
// samples, each with room for three 160-sample bands and the two-band split
// filter states. A mono frame is worked on in place in the frame's own array.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_common/audio_frame.h"

namespace KovraRTC {

class AudioBuffer {
 public:
  static const int kMaxSamplesPerChannel = 480;
  static const int kSplitSamples = 160;

  AudioBuffer(int max_num_channels, int samples_per_channel);
  ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  int num_channels() const { return num_channels_; }
  int samples_per_channel() const { return samples_per_channel_; }
  int samples_per_split_channel() const { return samples_per_split_channel_; }

  int16_t* data(int channel) const;
  int16_t* low_pass_split_data(int channel) const;
  // Null without split arrays (8 and 16 kHz).
  int16_t* high_pass_split_data(int channel) const;
  int16_t* extra_pass_split_data(int channel) const;
  int16_t* mixed_low_pass_data(int channel) const;
  // Null until CopyLowPassToReference ran for this frame.
  int16_t* low_pass_reference(int channel) const;

  int32_t* analysis_filter_state1(int channel) const;
  int32_t* analysis_filter_state2(int channel) const;
  int32_t* synthesis_filter_state1(int channel) const;
  int32_t* synthesis_filter_state2(int channel) const;

  void set_activity(AudioFrame::VADActivity activity) { activity_ = activity; }
  AudioFrame::VADActivity activity() const { return activity_; }
  bool is_muted() const { return is_muted_; }

  void DeinterleaveFrom(AudioFrame* frame);
  void InterleaveTo(AudioFrame* frame, bool data_changed) const;
  void Mix(int num_mixed_channels);
  void CopyAndMixLowPass(int num_mixed_channels);
  void CopyLowPassToReference();

 private:
  struct SplitChannel {
    int16_t low_pass_data[kSplitSamples];
    int16_t high_pass_data[kSplitSamples];
    int16_t extra_pass_data[kSplitSamples];
    int32_t analysis_filter_state1[6];
    int32_t analysis_filter_state2[6];
    int32_t synthesis_filter_state1[6];
    int32_t synthesis_filter_state2[6];
  };

  const int max_num_channels_;
  int num_channels_;
  int num_mixed_channels_;
  int num_mixed_low_pass_channels_;
  bool data_was_mixed_;
  const int samples_per_channel_;
  int samples_per_split_channel_;
  bool reference_copied_;
  AudioFrame::VADActivity activity_;
  bool is_muted_;

  int16_t* data_;
  std::unique_ptr<int16_t[]> channels_;
  std::unique_ptr<SplitChannel[]> split_channels_;
  std::unique_ptr<int16_t[]> mixed_low_pass_channels_;
  std::unique_ptr<int16_t[]> low_pass_reference_channels_;
};

}  // namespace KovraRTC
