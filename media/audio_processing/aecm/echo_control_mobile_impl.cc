#include "media/audio_processing/aecm/echo_control_mobile_impl.h"

#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

EchoControlMobileImpl::EchoControlMobileImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm) {}

EchoControlMobileImpl::~EchoControlMobileImpl() {}

int EchoControlMobileImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool EchoControlMobileImpl::is_enabled() const { return is_component_enabled(); }

int EchoControlMobileImpl::ProcessCaptureAudio(AudioBuffer* audio, int debug) {
  (void)audio;
  (void)debug;
  return 0;
}

int EchoControlMobileImpl::ProcessRenderAudio(const AudioBuffer* audio, int debug) {
  (void)audio;
  (void)debug;
  return 0;
}

// No core yet: creation fails, so the component cannot be enabled.
void* EchoControlMobileImpl::CreateHandle() const { return nullptr; }

int EchoControlMobileImpl::InitializeHandle(void* /*handle*/) const { return -1; }

int EchoControlMobileImpl::ConfigureHandle(void* /*handle*/) const { return 0; }

int EchoControlMobileImpl::DestroyHandle(void* /*handle*/) const { return 0; }

int EchoControlMobileImpl::num_handles_required() const {
  return apm()->num_output_channels() * apm()->num_reverse_channels();
}

int EchoControlMobileImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
