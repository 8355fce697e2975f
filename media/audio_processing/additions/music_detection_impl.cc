/*
 * Connects the detector instance to the component framework, which creates, initialises and
 * destroys it through the handle methods. The reported probability is set to 0 in the constructor
 * and nothing here changes it.
 */
#include "media/audio_processing/additions/music_detection_impl.h"

#include "media/audio_processing/additions/music_detection_core.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

MusicDetectionImpl::MusicDetectionImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), probability_(0.f) {}

MusicDetectionImpl::~MusicDetectionImpl() {}

int MusicDetectionImpl::Enable(bool enable) {
  // The module's lock is held for the whole switch, including whatever handle work EnableComponent
  // does.
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool MusicDetectionImpl::is_enabled() const { return is_component_enabled(); }

float MusicDetectionImpl::musicProbability() const { return probability_; }

void* MusicDetectionImpl::CreateHandle() const {
  KovraRtcMdInst* inst = nullptr;
  // A failed creation is passed on as a null handle, since this method has no error code to
  // return.
  if (KovraRtcMd_Create(&inst) != 0) return nullptr;
  return inst;
}

int MusicDetectionImpl::InitializeHandle(void* handle) const {
  // Uses the module's current rate; one that KovraRtcMd_Init does not accept, such as 8000 Hz,
  // comes back as -1.
  return KovraRtcMd_Init(static_cast<KovraRtcMdInst*>(handle), apm()->sample_rate_hz());
}

int MusicDetectionImpl::ConfigureHandle(void* /*handle*/) const { return 0; }

int MusicDetectionImpl::DestroyHandle(void* handle) const {
  return KovraRtcMd_Free(static_cast<KovraRtcMdInst*>(handle));
}

int MusicDetectionImpl::num_handles_required() const { return 1; }

int MusicDetectionImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
