// The 10 ms frame that every audio module of the voice engine passes around:
// up to 3840 interleaved 16-bit samples (10 ms of 192 kHz stereo) with their
// format and the marks the processing and mixing stages leave on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

class AudioFrame {
 public:
  // 10 ms of 192 kHz stereo.
  static const size_t kMaxDataSizeSamples = 3840;

  enum SpeechType {
    kNormalSpeech = 0,
    kPLC = 1,
    kCNG = 2,
    kPLCCNG = 3,
    kUndefined = 4
  };

  enum VADActivity { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };

  AudioFrame();

  // Puts the frame back into its constructed state.
  void Reset();

  // Sets the format and takes samples_per_channel * num_channels samples
  // from data (zeros when data is null). -1, leaving the frame unchanged,
  // when they do not fit or a count is negative; 0 otherwise.
  int UpdateFrame(int32_t id, uint32_t timestamp, const int16_t* data,
                  int samples_per_channel, int sample_rate_hz,
                  SpeechType speech_type, VADActivity vad_activity,
                  int num_channels = 1, uint32_t energy = 0xFFFFFFFF);

  // Copies everything, the samples in use included.
  void CopyFrom(const AudioFrame& src);

  // Samples over all channels; 0 for a malformed frame (so that callers
  // never walk past the array).
  size_t SampleCount() const;

  int32_t id_;
  uint32_t timestamp_;
  int16_t data_[kMaxDataSizeSamples];
  int samples_per_channel_;
  int sample_rate_hz_;
  int num_channels_;
  SpeechType speech_type_;
  VADActivity vad_activity_;
  uint32_t energy_;
  float noise_level_;

 private:
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;
};

}  // namespace KovraRTC
