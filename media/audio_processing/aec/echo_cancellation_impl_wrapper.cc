#include "media/audio_processing/aec/echo_cancellation_impl_wrapper.h"

#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

EchoCancellationImplWrapper::EchoCancellationImplWrapper(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm) {}

EchoCancellationImplWrapper::~EchoCancellationImplWrapper() {}

int EchoCancellationImplWrapper::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool EchoCancellationImplWrapper::is_enabled() const { return is_component_enabled(); }

bool EchoCancellationImplWrapper::stream_has_echo() const { return false; }

int EchoCancellationImplWrapper::ProcessCaptureAudio(AudioBuffer* audio, int debug,
                                                     float voice_probability) {
  (void)audio;
  (void)debug;
  (void)voice_probability;
  return 0;
}

int EchoCancellationImplWrapper::ProcessRenderAudio(const AudioBuffer* audio) {
  (void)audio;
  return 0;
}

// No core yet: creation fails, so the component cannot be enabled.
void* EchoCancellationImplWrapper::CreateHandle() const { return nullptr; }

int EchoCancellationImplWrapper::InitializeHandle(void* /*handle*/) const { return -1; }

int EchoCancellationImplWrapper::ConfigureHandle(void* /*handle*/) const { return 0; }

int EchoCancellationImplWrapper::DestroyHandle(void* /*handle*/) const { return 0; }

int EchoCancellationImplWrapper::num_handles_required() const {
  return apm()->num_output_channels() * apm()->num_reverse_channels();
}

int EchoCancellationImplWrapper::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
