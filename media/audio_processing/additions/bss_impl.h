// The module's two-microphone separation stage. It runs on stereo capture
// with 160-sample bands (16, 32 and 48 kHz modules) and writes the
// separated target to both channels.
#pragma once

#include "media/audio_processing/additions/bss.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

class AudioBuffer;

class BssImpl : public BSS, public ProcessingComponent {
 public:
  explicit BssImpl(const AudioProcessingImpl* apm);
  ~BssImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_level(int level) override;
  int level() const override;
  // Also remembered as the last answer; called by the gain control inside
  // the capture processing, so under the module lock.
  bool is_interference_signal() const override;
  int set_target_angle(float degrees) override;
  int set_microphone_spacing(float centimetres) override;
  int set_doa_tracking(bool on) override;

  int ProcessCaptureAudio(AudioBuffer* audio);

  // Diagnostics of the instance (tests, tools): the direction the delay
  // estimation last found and the direction being tracked, in degrees.
  float estimated_direction() const;
  float tracked_direction() const;
  float target_signal_probability() const;

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  int level_;
  mutable bool interference_;
};

}  // namespace KovraRTC
