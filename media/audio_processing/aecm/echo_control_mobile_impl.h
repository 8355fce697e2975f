// The module's EchoControlMobile slot: one mobile echo control instance per
// pair of output and reverse channel, fed with the far end on the render
// thread and run on the low band (and scaling the upper band at 32 kHz) on
// the capture thread.
#pragma once

#include <memory>

#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

class AudioBuffer;

class EchoControlMobileImpl : public EchoControlMobile, public ProcessingComponent {
 public:
  explicit EchoControlMobileImpl(const AudioProcessingImpl* apm);
  ~EchoControlMobileImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_routing_mode(RoutingMode mode) override;
  int enable_comfort_noise(bool enable) override;
  bool is_comfort_noise_enabled() const override;
  int set_magic_id(DeviceIndex id) override;
  int16_t echo_state() const override;
  int db_suppressed() const override;
  int SetEchoPath(const void* echo_path, size_t size_bytes) override;
  int GetEchoPath(void* echo_path, size_t size_bytes) const override;

  RoutingMode routing_mode() const { return routing_mode_; }

  int Initialize() override;
  int ProcessCaptureAudio(AudioBuffer* audio, int debug);
  int ProcessRenderAudio(const AudioBuffer* audio, int debug);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  RoutingMode routing_mode_;
  DeviceIndex magic_id_;
  bool comfort_noise_enabled_;
  std::unique_ptr<unsigned char[]> external_echo_path_;
  int16_t echo_state_;
};

}  // namespace KovraRTC
