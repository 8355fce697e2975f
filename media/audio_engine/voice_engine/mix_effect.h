// Game-sound effects: the application pushes PCM blocks (pcmCallback) that
// wait per sample rate until MixGameAudioPCM adds 10 ms of each into a
// frame. Blocks pushed before the last one was used up are summed onto its
// remainder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_common/audio_frame.h"
#include "media/base/common_audio/push_resampler.h"

namespace KovraRTC {

class MixEffectObject {
 public:
  MixEffectObject();
  ~MixEffectObject();

  // n samples (per channel) from samples, every step-th value (the first
  // channel of interleaved input), times gain; -1 for bad arguments.
  int PushNewData(const int16_t* samples, int n, int rate, int step, float gain);
  // Adds the next 10 ms to the frame (converted to its rate and channels).
  // false when it could not be converted (the object is emptied then).
  bool MixNewData(AudioFrame& frame);
  // Empties the object.
  void Reset() {
    unconsumed_ = 0;
    offset_ = 0;
  }

  int rate() const { return rate_; }
  int unconsumed() const { return unconsumed_; }

 private:
  std::vector<int16_t> buffer_;
  std::vector<int16_t> saved_;
  std::unique_ptr<PushResampler> resampler_;
  int rate_ = 0;
  int unconsumed_ = 0;
  int offset_ = 0;
};

// Pushes samples (count per channel, interleaved channels) at the rate with
// the gain volume / 10 into the effect object of that rate. 0, or -1 for a
// rate other than 8000, 16000, 22050, 32000, 44100 or 48000 Hz or bad
// arguments.
int pcmCallback(const int16_t* samples, int count, int sample_rate, int channels, int volume);

// Adds 10 ms of every effect with enough samples to the frame, in rising
// rate; an effect with less than 10 ms left is emptied. Whether anything
// was mixed.
bool MixGameAudioPCM(AudioFrame& frame);

// Empties every effect object (for a new call and for tests).
void ResetGameAudioPCM();

}  // namespace KovraRTC
