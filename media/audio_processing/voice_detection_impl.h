// The module's voice detection: the fixed-point detector on the low band of
// each captured frame (channels mixed first), its verdict written to the
// frame's voice activity. Windows of 20 or 30 ms are gathered from the
// 10 ms capture frames; until a window is full the last verdict stands.
#pragma once

#include <cstddef>

#include "media/audio_processing/processing_component.h"
#include "media/audio_processing/vad/vad_window.h"
#include "media/audio_processing/voice_detection.h"

namespace KovraRTC {

class AudioBuffer;

class VoiceDetectionImpl : public VoiceDetection, public ProcessingComponent {
 public:
  explicit VoiceDetectionImpl(const AudioProcessingImpl* apm);
  ~VoiceDetectionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  bool stream_has_voice() const override;
  int set_stream_has_voice(bool has_voice) override;
  int set_likelihood(Likelihood likelihood) override;
  Likelihood likelihood() const override;
  int set_frame_size_ms(int size) override;
  int frame_size_ms() const override;

  int Initialize() override;

  // Capture thread, module lock held. 0; -1 when the detector fails on the
  // frame.
  int ProcessCaptureAudio(AudioBuffer* audio, int debug);

  // The detector window in samples at the module's split rate.
  int frame_size_samples() const { return frame_size_samples_; }

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  bool stream_has_voice_;
  bool using_external_vad_;
  Likelihood likelihood_;
  int frame_size_ms_;
  int frame_size_samples_;
  // Gathers the 10 ms low bands into the detector window.
  VadWindow window_;
  // Whether a window has been decided since the last initialisation.
  bool decided_;
};

}  // namespace KovraRTC
