#include "media/audio_processing/ns/noise_suppression_impl.h"

#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

NoiseSuppressionImpl::NoiseSuppressionImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm) {}

NoiseSuppressionImpl::~NoiseSuppressionImpl() {}

int NoiseSuppressionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool NoiseSuppressionImpl::is_enabled() const { return is_component_enabled(); }

int NoiseSuppressionImpl::ProcessCaptureAudio(AudioBuffer* audio, int debug, int mode_flag) {
  (void)audio;
  (void)debug;
  (void)mode_flag;
  return 0;
}

int NoiseSuppressionImpl::ProcessHBCaptureAudio(AudioBuffer* audio, int debug) {
  (void)audio;
  (void)debug;
  return 0;
}

// No core yet: creation fails, so the component cannot be enabled.
void* NoiseSuppressionImpl::CreateHandle() const { return nullptr; }

int NoiseSuppressionImpl::InitializeHandle(void* /*handle*/) const { return -1; }

int NoiseSuppressionImpl::ConfigureHandle(void* /*handle*/) const { return 0; }

int NoiseSuppressionImpl::DestroyHandle(void* /*handle*/) const { return 0; }

int NoiseSuppressionImpl::num_handles_required() const { return apm()->num_output_channels(); }

int NoiseSuppressionImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
