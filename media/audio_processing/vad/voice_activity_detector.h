// Voice probability per 10 ms: the fixed-point detector on 30 ms blocks
// combined with the pitch-based detector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_processing/vad/pitch_based_vad.h"
#include "media/audio_processing/vad/standalone_vad.h"
#include "media/audio_processing/vad/vad_audio_proc.h"
#include "media/base/common_audio/resampler.h"

namespace KovraRTC {

class VoiceActivityDetector {
 public:
  VoiceActivityDetector();
  ~VoiceActivityDetector();

  // One 10 ms chunk at 8, 16, 32 or 48 kHz (length = rate / 100).
  void ProcessChunk(const int16_t* audio, size_t length, int sample_rate_hz);

  // Three entries after a chunk that completed a 30 ms block, else none.
  const std::vector<double>& chunkwise_voice_probabilities() const {
    return chunkwise_voice_probabilities_;
  }
  const std::vector<double>& chunkwise_rms() const { return chunkwise_rms_; }
  float last_voice_probability() const { return last_voice_probability_; }

 private:
  std::vector<double> chunkwise_voice_probabilities_;
  std::vector<double> chunkwise_rms_;
  float last_voice_probability_;
  Resampler resampler_;
  VadAudioProc audio_processing_;
  std::unique_ptr<StandaloneVad> standalone_vad_;
  PitchBasedVad pitch_based_vad_;
  int16_t resampled_[160];
  AudioFeatures features_;
};

}  // namespace KovraRTC
