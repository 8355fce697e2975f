// Long-term loudness of the near-end speech: the voice activity detector's
// chunk rms values and voice probabilities in a histogram, and the error
// against a target level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/audio_processing/agc/histogram.h"
#include "media/audio_processing/vad/voice_activity_detector.h"

namespace KovraRTC {

class Agc {
 public:
  Agc();
  virtual ~Agc();

  // Fraction of the samples at full scale.
  virtual float AnalyzePreproc(const int16_t* audio, size_t length);
  // One 10 ms chunk; 0.
  virtual int Process(const int16_t* audio, size_t length, int sample_rate_hz);
  // The error in dB once at least 100 updates with enough speech are in;
  // the histogram then starts again.
  virtual bool GetRmsErrorDb(int* error);
  virtual void Reset();
  // -1 outside -99..-1.
  virtual int set_target_level_dbfs(int level);
  virtual int target_level_dbfs() const { return target_level_dbfs_; }
  virtual float voice_probability() const { return vad_.last_voice_probability(); }

 private:
  double target_level_loudness_;
  int target_level_dbfs_;
  std::unique_ptr<Histogram> histogram_;
  VoiceActivityDetector vad_;
};

}  // namespace KovraRTC
