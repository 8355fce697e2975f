#include "media/audio_processing/additions/bss_impl.h"

#include <cstring>

#include "media/audio_processing/additions/bss_core.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

namespace {
// The separation core works on 160-sample frames only.
constexpr int kBandSamples = 160;
}  // namespace

BssImpl::BssImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), level_(1), interference_(false) {}

BssImpl::~BssImpl() {}

int BssImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool BssImpl::is_enabled() const { return is_component_enabled(); }

int BssImpl::set_level(int level) {
  CriticalSectionScoped lock(apm()->crit());
  if (level == -1) return AudioProcessing::kBadParameterError;
  level_ = level;
  return Configure();
}

int BssImpl::level() const { return level_; }

bool BssImpl::is_interference_signal() const {
  if (!is_component_enabled()) {
    interference_ = false;
    return false;
  }
  interference_ = KovraRtcBss_GetTargetSignalProb(static_cast<const BssInst*>(handle(0))) < 0.3f;
  return interference_;
}

int BssImpl::set_target_angle(float degrees) {
  CriticalSectionScoped lock(apm()->crit());
  if (!is_component_enabled()) return 0;
  return KovraRtcBss_Set_TargetDirection(static_cast<BssInst*>(handle(0)), degrees);
}

int BssImpl::set_microphone_spacing(float centimetres) {
  CriticalSectionScoped lock(apm()->crit());
  if (!is_component_enabled()) return 0;
  return KovraRtcBss_Set_MicSpacing(static_cast<BssInst*>(handle(0)), centimetres);
}

int BssImpl::set_doa_tracking(bool on) {
  CriticalSectionScoped lock(apm()->crit());
  if (!is_component_enabled()) return 0;
  return KovraRtcBss_Set_DoaTracking(static_cast<BssInst*>(handle(0)), on ? 1 : 0);
}

float BssImpl::estimated_direction() const {
  return is_component_enabled()
             ? KovraRtcBss_GetEstimatedDirection(static_cast<const BssInst*>(handle(0)))
             : 90.0f;
}

float BssImpl::tracked_direction() const {
  return is_component_enabled()
             ? KovraRtcBss_GetTrackedDirection(static_cast<const BssInst*>(handle(0)))
             : 90.0f;
}

float BssImpl::target_signal_probability() const {
  return is_component_enabled()
             ? KovraRtcBss_GetTargetSignalProb(static_cast<const BssInst*>(handle(0)))
             : 1.0f;
}

int BssImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (audio == nullptr) return AudioProcessing::kNullPointerError;
  if (audio->num_channels() != 2) return AudioProcessing::kNoError;
  // An 8 kHz module hands 80-sample bands; the core would read past them,
  // so the stage stands aside and the audio passes unchanged.
  const int n = audio->samples_per_split_channel();
  if (n != kBandSamples) return AudioProcessing::kNoError;

  BssInst* inst = static_cast<BssInst*>(handle(0));
  int16_t* low0 = audio->low_pass_split_data(0);
  int16_t* low1 = audio->low_pass_split_data(1);
  int16_t* high0 = audio->high_pass_split_data(0);
  int16_t* high1 = audio->high_pass_split_data(1);
  if (KovraRtcBss_Process(inst, low0, high0, low1, high1, low0, high0) != 0) {
    return AudioProcessing::kUnspecifiedError;
  }
  std::memcpy(low1, low0, sizeof(int16_t) * n);
  if (high0 != nullptr && high1 != nullptr) std::memcpy(high1, high0, sizeof(int16_t) * n);
  return AudioProcessing::kNoError;
}

void* BssImpl::CreateHandle() const {
  BssInst* inst = nullptr;
  if (KovraRtcBss_Create(&inst) != 0) return nullptr;
  return inst;
}

int BssImpl::InitializeHandle(void* handle) const {
  return KovraRtcBss_Init(static_cast<BssInst*>(handle), apm()->sample_rate_hz());
}

int BssImpl::ConfigureHandle(void* /*handle*/) const { return 0; }

int BssImpl::DestroyHandle(void* handle) const {
  KovraRtcBss_Free(static_cast<BssInst*>(handle));
  return AudioProcessing::kNoError;
}

int BssImpl::num_handles_required() const { return 1; }

int BssImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
