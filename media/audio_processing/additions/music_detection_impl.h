// The music detection component: one detector instance, no analysis.
#pragma once

#include "media/audio_processing/additions/music_detection.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

class MusicDetectionImpl : public MusicDetection, public ProcessingComponent {
 public:
  explicit MusicDetectionImpl(const AudioProcessingImpl* apm);
  ~MusicDetectionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  float musicProbability() const override;

  // The instance (null while the component has none), for tests.
  void* instance() const { return handle(0); }

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  float probability_;
};

}  // namespace KovraRTC
