// The module's VoiceDetection slot. Its signal core is not part of this build
// yet: no handle can be created, so enabling fails with -2 and the
// component stays disabled; every processing call then returns 0 and
// leaves the audio as it is.
#pragma once

#include "media/audio_processing/processing_component.h"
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

  int ProcessCaptureAudio(AudioBuffer* audio, int debug);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;
};

}  // namespace KovraRTC
