#include "media/audio_processing/voice_detection_impl.h"

#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

VoiceDetectionImpl::VoiceDetectionImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

VoiceDetectionImpl::~VoiceDetectionImpl() {}

int VoiceDetectionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool VoiceDetectionImpl::is_enabled() const { return is_component_enabled(); }

bool VoiceDetectionImpl::stream_has_voice() const { return false; }

int VoiceDetectionImpl::ProcessCaptureAudio(AudioBuffer* audio, int debug) {
  (void)audio;
  (void)debug;
  return 0;
}

// No core yet: creation fails, so the component cannot be enabled.
void* VoiceDetectionImpl::CreateHandle() const { return nullptr; }

int VoiceDetectionImpl::InitializeHandle(void* /*handle*/) const { return -1; }

int VoiceDetectionImpl::ConfigureHandle(void* /*handle*/) const { return 0; }

int VoiceDetectionImpl::DestroyHandle(void* /*handle*/) const { return 0; }

int VoiceDetectionImpl::num_handles_required() const { return 1; }

int VoiceDetectionImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
