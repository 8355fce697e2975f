#include "media/audio_processing/additions/exception_detection_impl_wrapper.h"

#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

ExceptionDetectionImplWrapper::ExceptionDetectionImplWrapper(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm) {}

ExceptionDetectionImplWrapper::~ExceptionDetectionImplWrapper() {}

int ExceptionDetectionImplWrapper::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool ExceptionDetectionImplWrapper::is_enabled() const { return is_component_enabled(); }

int ExceptionDetectionImplWrapper::howling_state() const { return 0; }

int ExceptionDetectionImplWrapper::instant_howling_state() const { return 0; }

int ExceptionDetectionImplWrapper::ProcessCaptureAudio(AudioBuffer* audio, int debug,
                                                       float voice_probability) {
  (void)audio;
  (void)debug;
  (void)voice_probability;
  return 0;
}

int ExceptionDetectionImplWrapper::ProcessRenderAudio(const AudioBuffer* audio) {
  (void)audio;
  return 0;
}

// No core yet: creation fails, so the component cannot be enabled.
void* ExceptionDetectionImplWrapper::CreateHandle() const { return nullptr; }

int ExceptionDetectionImplWrapper::InitializeHandle(void* /*handle*/) const { return -1; }

int ExceptionDetectionImplWrapper::ConfigureHandle(void* /*handle*/) const { return 0; }

int ExceptionDetectionImplWrapper::DestroyHandle(void* /*handle*/) const { return 0; }

int ExceptionDetectionImplWrapper::num_handles_required() const { return 1; }

int ExceptionDetectionImplWrapper::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
