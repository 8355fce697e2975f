// The module's echo canceller slot: the public interface plus the two frame
// paths the module drives. Create makes the implementation.
#pragma once

#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

class AudioBuffer;
class AudioProcessingImpl;

class EchoCancellationImplWrapper : public virtual EchoCancellation,
                                    public virtual ProcessingComponent {
 public:
  static EchoCancellationImplWrapper* Create(const AudioProcessingImpl* apm);
  ~EchoCancellationImplWrapper() override {}

  // Render thread, module lock held.
  virtual int ProcessRenderAudio(const AudioBuffer* audio) = 0;
  // Capture thread, module lock held.
  virtual int ProcessCaptureAudio(AudioBuffer* audio, int debug, float voice_probability) = 0;

 protected:
  explicit EchoCancellationImplWrapper(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}
};

}  // namespace KovraRTC
