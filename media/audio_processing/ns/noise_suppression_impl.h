// The module's NoiseSuppression slots: one fixed-point suppressor per
// output channel. noise_suppression2() runs on the low band (and scales the
// upper band at 32 kHz); noise_suppression() runs a suppressor of its own
// over the 8-16 kHz band, always at policy 1.
#pragma once

#include <vector>

#include "media/audio_processing/ns/noise_suppression.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

class AudioBuffer;

class NoiseSuppressionImpl : public NoiseSuppression, public ProcessingComponent {
 public:
  explicit NoiseSuppressionImpl(const AudioProcessingImpl* apm);
  ~NoiseSuppressionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_level(Level level) override;
  Level level() const override;
  float speech_probability() const override;
  std::vector<float> noise_estimate() override;
  int noise_freq_num() const override;
  uint8_t signal2noise_ratio() const override;
  uint8_t background_noise() const override;

  // Main suppressor: the low band in place. upper_band_done says the upper
  // band already went through the upper-band suppressor in this frame, so
  // only the gain is applied (its synthesis delay already matches ours).
  int ProcessCaptureAudio(AudioBuffer* audio, int debug, int mode_flag,
                          bool upper_band_done = false);
  // The payload-header codes of the two trackers, clamped to 0..255.
  static uint8_t Signal2NoiseCode(float snr);
  static uint8_t BackgroundNoiseCode(float mean_background, bool have_handles);

  // Upper-band suppressor: the 8-16 kHz band in place at policy 1.
  int ProcessHBCaptureAudio(AudioBuffer* audio, int debug);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  Level level_;
  std::vector<float> noise_result_;
};

}  // namespace KovraRTC
