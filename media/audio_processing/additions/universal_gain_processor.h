// Applies a gain with a soft saturation curve (four odd harmonics at zero
// gain), so that large gains bend loud samples instead of clipping them.
#pragma once

#include <atomic>

namespace KovraRTC {

class AudioBuffer;
class AudioFrame;

extern const float kFourOddHarmonicsZeroGainTable[129];

class UniversalGainProcessor {
 public:
  explicit UniversalGainProcessor(float gain = 1.0f) : gain_(gain) {}

  // Set from any thread; read once per block.
  void set_gain(float gain) { gain_.store(gain, std::memory_order_relaxed); }
  float gain() const { return gain_.load(std::memory_order_relaxed); }

  // Every channel of the buffer, in place; nothing within 0.02 of unity.
  void ProcessAudioBuffer(AudioBuffer* buffer) const;
  // Every interleaved sample of the frame; the gain is scaled by 1.1 and
  // limited to 0..4.
  void ProcessAudioFrame(AudioFrame* frame) const;

  // The curve applied to one sample already scaled to [-1, 1]-ish floats.
  static float Shape(float x);

 private:
  std::atomic<float> gain_;
};

}  // namespace KovraRTC
