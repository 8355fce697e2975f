// The module's gain control. Its automatic gain control instances are not
// part of this build yet: no handle can be created, so enabling fails with -2
// and the capture-side calls leave the audio as it is. Its two render-side
// functions are its own and work already: the per-device attenuation of the
// far-end frame and the downlink compressor.
#pragma once

#include <memory>

#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

class AudioBuffer;
class AudioFrame;
class Compressor;

class GainControlImpl : public GainControl, public ProcessingComponent {
 public:
  explicit GainControlImpl(const AudioProcessingImpl* apm);
  ~GainControlImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;

  int AnalyzeCaptureAudio(AudioBuffer* audio, int debug);
  int ProcessCaptureAudio(AudioBuffer* audio, int debug);
  int ProcessRenderAudio(AudioBuffer* audio);

  // A ratio <= 1 changes nothing; otherwise the compressor gets the ratio
  // (created with it on first use). 0.
  int SetCompressionParameters(float ratio);
  // Compresses channel 0 of the far-end buffer in place; -1 without a
  // compressor.
  int ProcessCompressAudio(AudioBuffer* audio);
  // Attenuates a mono far-end frame for the device and route; 0.
  int ProcessRenderFrame(AudioFrame* frame);

  // The attenuation factor for a device and route, or 0 when none applies.
  static float DeviceAttenuation(int magic_id, int routing_mode, int application_mode);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  std::unique_ptr<Compressor> compressor_;
};

}  // namespace KovraRTC
