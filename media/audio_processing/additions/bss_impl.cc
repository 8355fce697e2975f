#include "media/audio_processing/additions/bss_impl.h"

#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

BssImpl::BssImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

BssImpl::~BssImpl() {}

int BssImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool BssImpl::is_enabled() const { return is_component_enabled(); }

int BssImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  (void)audio;
  return 0;
}

bool BssImpl::is_interference_signal() const { return false; }

// No core yet: creation fails, so the component cannot be enabled.
void* BssImpl::CreateHandle() const { return nullptr; }

int BssImpl::InitializeHandle(void* /*handle*/) const { return -1; }

int BssImpl::ConfigureHandle(void* /*handle*/) const { return 0; }

int BssImpl::DestroyHandle(void* /*handle*/) const { return 0; }

int BssImpl::num_handles_required() const { return 1; }

int BssImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
