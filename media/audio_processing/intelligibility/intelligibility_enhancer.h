// Far-end intelligibility: the worse the far-end speech stands out of the
// near-end noise, the harder the far end is compressed. The spectra come
// from a lapped transform (KBD window, 256-point blocks, shift 128).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/base/common_audio/lapped_transform.h"

namespace KovraRTC {

class Compressor;
class VoiceActivityDetector;

namespace intelligibility {

// Exponentially smoothed power per bin; the first 100 steps use the faster
// start-up decay.
template <typename T>
class PowerEstimator {
 public:
  PowerEstimator(size_t num_bins, float decay, float start_decay = 0.99f)
      : power_(num_bins, 0.0f), decay_(decay), start_decay_(start_decay) {}
  void Step(const T* values) {
    const float a = steps_ < 100 ? start_decay_ : decay_;
    for (size_t i = 0; i < power_.size(); ++i) {
      const float m = std::abs(values[i]);
      power_[i] = a * power_[i] + (1.0f - a) * m * m;
    }
    ++steps_;
  }
  const std::vector<float>& power() const { return power_; }

 private:
  std::vector<float> power_;
  const float decay_;
  const float start_decay_;
  int steps_ = 0;
};

}  // namespace intelligibility

class IntelligibilityEnhancer : public LappedTransform::Callback {
 public:
  // The speech probability (0..1) of a chunk of int16 samples at a rate.
  using SpeechProbability = std::function<float(const int16_t*, size_t, int)>;

  static constexpr size_t kNoiseSlots = 5;

  // speech: the detector of the far end; null uses the pitch-based voice
  // activity detector's voice probability.
  IntelligibilityEnhancer(int sample_rate_hz, size_t num_render_channels, size_t num_noise_bins,
                          SpeechProbability speech = nullptr);
  ~IntelligibilityEnhancer() override;

  void set_active(bool active) { active_ = active; }
  bool active() const { return active_; }

  // Capture side: queued for the next render chunk; dropped when all slots
  // are taken. Returns false when dropped or inactive.
  bool SetCaptureNoiseEstimate(const std::vector<float>& noise);
  // Render side: analyses one chunk (read only).
  void ProcessRenderAudio(float* const* audio, int sample_rate_hz, size_t num_channels);
  // Compresses the far end by the current ratio.
  int CompressRenderAudio(int16_t* samples, int length, int channels);

  void ProcessAudioBlock(const std::complex<float>* const* in_block, size_t num_in_channels,
                         size_t num_frequencies, size_t num_out_channels,
                         std::complex<float>* const* out_block) override;

  float compression_ratio() const { return compression_ratio_; }
  // trunc(ratio + 0.499): 1 to 8.
  int intensity() const { return static_cast<int>(compression_ratio_ + 0.499f); }
  size_t queued_noise_estimates() const { return queue_count_; }
  size_t num_frequencies() const { return num_freqs_; }
  float snr() const { return snr_; }
  // Whether the last render chunk counted as far-end speech.
  bool is_speech() const { return is_speech_; }

 private:
  bool IsSpeech(const float* chunk);
  void SnrBasedEffectActivation();

  bool active_;
  const size_t num_freqs_;
  const size_t chunk_length_;
  const int sample_rate_hz_;
  const size_t num_render_channels_;
  const size_t num_noise_bins_;
  intelligibility::PowerEstimator<std::complex<float>> clear_power_;
  intelligibility::PowerEstimator<float> noise_power_;
  std::vector<float> window_;
  std::unique_ptr<LappedTransform> transform_;
  SpeechProbability speech_;
  std::unique_ptr<VoiceActivityDetector> vad_;  // when no detector is given
  std::vector<int16_t> vad_buffer_;
  int chunks_since_voice_;
  bool is_speech_;
  float snr_;
  float compression_ratio_;
  std::unique_ptr<Compressor> compressor_;
  // Filled on the capture side, drained on the render side; both run under
  // the module lock.
  std::vector<std::vector<float>> queue_;
  size_t queue_head_;
  size_t queue_count_;
  std::vector<float> noise_;
};

}  // namespace KovraRTC
