#include "media/audio_common/audio_frame.h"

#include <cstring>

namespace KovraRTC {

AudioFrame::AudioFrame() { Reset(); }

void AudioFrame::Reset() {
  id_ = -1;
  timestamp_ = 0xFFFFFFFF;
  std::memset(data_, 0, sizeof(data_));
  samples_per_channel_ = 0;
  sample_rate_hz_ = 0;
  num_channels_ = 1;
  speech_type_ = kUndefined;
  vad_activity_ = kVadUnknown;
  energy_ = 0xFFFFFFFF;
  noise_level_ = 0.0f;
}

int AudioFrame::UpdateFrame(int32_t id, uint32_t timestamp, const int16_t* data,
                            int samples_per_channel, int sample_rate_hz,
                            SpeechType speech_type, VADActivity vad_activity,
                            int num_channels, uint32_t energy) {
  if (samples_per_channel < 0 || num_channels < 1 || num_channels > 2) return -1;
  const size_t length = static_cast<size_t>(samples_per_channel) * num_channels;
  if (length > kMaxDataSizeSamples) return -1;
  id_ = id;
  timestamp_ = timestamp;
  samples_per_channel_ = samples_per_channel;
  sample_rate_hz_ = sample_rate_hz;
  speech_type_ = speech_type;
  vad_activity_ = vad_activity;
  num_channels_ = num_channels;
  energy_ = energy;
  if (data != nullptr) {
    std::memcpy(data_, data, length * sizeof(int16_t));
  } else {
    std::memset(data_, 0, length * sizeof(int16_t));
  }
  return 0;
}

void AudioFrame::CopyFrom(const AudioFrame& src) {
  if (this == &src) return;
  id_ = src.id_;
  timestamp_ = src.timestamp_;
  samples_per_channel_ = src.samples_per_channel_;
  sample_rate_hz_ = src.sample_rate_hz_;
  num_channels_ = src.num_channels_;
  speech_type_ = src.speech_type_;
  vad_activity_ = src.vad_activity_;
  energy_ = src.energy_;
  noise_level_ = src.noise_level_;
  std::memcpy(data_, src.data_, sizeof(data_));
}

size_t AudioFrame::SampleCount() const {
  if (samples_per_channel_ <= 0 || num_channels_ <= 0) return 0;
  const size_t n = static_cast<size_t>(samples_per_channel_) * num_channels_;
  return n > kMaxDataSizeSamples ? 0 : n;
}

}  // namespace KovraRTC
