#include "media/audio_processing/additions/exception_detection_impl_wrapper.h"

#include "media/audio_processing/additions/exception_detection_core.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

namespace {
EdInst* Inst(void* h) { return static_cast<EdInst*>(h); }
}  // namespace

ExceptionDetectionImplWrapper::ExceptionDetectionImplWrapper(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm),
      device_sample_rate_hz_(48000),
      delay_logging_(false),
      auto_delay_(false),
      capture_calls_(0),
      special_config_(0) {}

ExceptionDetectionImplWrapper::~ExceptionDetectionImplWrapper() {}

int ExceptionDetectionImplWrapper::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool ExceptionDetectionImplWrapper::is_enabled() const { return is_component_enabled(); }

int ExceptionDetectionImplWrapper::Initialize() { return ProcessingComponent::Initialize(); }

void* ExceptionDetectionImplWrapper::first() const {
  if (!is_component_enabled() || num_handles() < 1) return nullptr;
  return handle(0);
}

int ExceptionDetectionImplWrapper::set_device_sample_rate_hz(int rate) {
  CriticalSectionScoped lock(apm()->crit());
  if (rate < 8000 || rate > 96000) return AudioProcessing::kBadParameterError;
  device_sample_rate_hz_ = rate;
  return Initialize();
}

int ExceptionDetectionImplWrapper::device_sample_rate_hz() const { return device_sample_rate_hz_; }

int ExceptionDetectionImplWrapper::enable_delay_logging(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  delay_logging_ = enable;
  return Configure();
}

bool ExceptionDetectionImplWrapper::is_delay_logging_enabled() const { return delay_logging_; }

int ExceptionDetectionImplWrapper::enable_auto_delay(bool enable) {
  auto_delay_ = enable;
  if (enable) delay_logging_ = true;
  capture_calls_ = 0;
  return Configure();
}

bool ExceptionDetectionImplWrapper::auto_delay_enabled() const { return auto_delay_; }

int ExceptionDetectionImplWrapper::SetEDSpecialConfig(int magic_id, int routing_mode) {
  special_config_ = magic_id;
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  void* h = first();
  if (h == nullptr) return AudioProcessing::kNoHandleError;
  return KovraRtcEd_set_special_config(Inst(h), magic_id, routing_mode);
}

int ExceptionDetectionImplWrapper::large_echo_probability() const {
  if (!is_component_enabled()) return 0;
  void* h = first();
  if (h == nullptr) return AudioProcessing::kNoHandleError;
  return KovraRtcEd_large_echo_probability(Inst(h));
}

int ExceptionDetectionImplWrapper::GetDelayMetrics(int* median, int* deviation, int* quality) {
  CriticalSectionScoped lock(apm()->crit());
  if (median == nullptr || deviation == nullptr) return AudioProcessing::kNullPointerError;
  if (!is_component_enabled() || !delay_logging_) return AudioProcessing::kNotEnabledError;
  void* h = first();
  if (h == nullptr) return AudioProcessing::kNoHandleError;
  int q = 0;
  if (KovraRtcEd_GetDelayMetrics(Inst(h), median, deviation, quality ? quality : &q) != 0) {
    return GetHandleError(h);
  }
  return AudioProcessing::kNoError;
}

int ExceptionDetectionImplWrapper::set_howling_control(bool enable) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  void* h = first();
  if (h == nullptr) return AudioProcessing::kNoHandleError;
  return KovraRtcEd_set_howling_control(Inst(h), enable ? 1 : 0);
}

int ExceptionDetectionImplWrapper::howling_state() const {
  if (!is_component_enabled()) return 0;
  void* h = first();
  if (h == nullptr) return AudioProcessing::kNoHandleError;
  return KovraRtcEd_howling_state(Inst(h));
}

bool ExceptionDetectionImplWrapper::howling_frequency(float* frequency_hz) {
  void* h = first();
  if (h == nullptr) return false;
  return KovraRtcEd_howling_frequency(Inst(h), frequency_hz) != 0;
}

int ExceptionDetectionImplWrapper::set_farend_howling_state(bool state) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  void* h = first();
  if (h == nullptr) return AudioProcessing::kNoHandleError;
  return KovraRtcEd_set_farend_howling(Inst(h), state ? 1 : 0);
}

int ExceptionDetectionImplWrapper::instant_howling_state() const {
  if (!is_component_enabled()) return 0;
  void* h = first();
  if (h == nullptr) return AudioProcessing::kNoHandleError;
  return KovraRtcEd_instant_howling_state(Inst(h));
}

void* ExceptionDetectionImplWrapper::ed_core() const {
  CriticalSectionScoped lock(apm()->crit());
  void* h = first();
  return h == nullptr ? nullptr : KovraRtcEd_ed_core(Inst(h));
}

float ExceptionDetectionImplWrapper::gain() const {
  void* h = first();
  return h == nullptr ? 1.0f : KovraRtcEd_gain(Inst(h));
}

bool ExceptionDetectionImplWrapper::near_field() const {
  void* h = first();
  return h != nullptr && KovraRtcEd_near_field(Inst(h)) != 0;
}

int ExceptionDetectionImplWrapper::ProcessRenderAudio(const AudioBuffer* audio) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (audio == nullptr) return AudioProcessing::kNullPointerError;
  int index = 0;
  for (int i = 0; i < apm()->num_output_channels(); ++i) {
    for (int j = 0; j < audio->num_channels(); ++j, ++index) {
      if (index >= num_handles()) return AudioProcessing::kNoHandleError;
      void* h = handle(index);
      if (KovraRtcEd_BufferFarend(Inst(h), audio->low_pass_split_data(j),
                                  static_cast<int16_t>(audio->samples_per_split_channel())) != 0) {
        return GetHandleError(h);
      }
    }
  }
  return AudioProcessing::kNoError;
}

int ExceptionDetectionImplWrapper::ProcessCaptureAudio(AudioBuffer* audio, int debug,
                                                       float voice_probability) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (audio == nullptr) return AudioProcessing::kNullPointerError;
  if (!apm()->was_stream_delay_set()) return AudioProcessing::kStreamParameterNotSetError;
  ++capture_calls_;
  int index = 0;
  for (int i = 0; i < audio->num_channels(); ++i) {
    for (int j = 0; j < apm()->num_reverse_channels(); ++j, ++index) {
      if (index >= num_handles()) return AudioProcessing::kNoHandleError;
      void* h = handle(index);
      if (KovraRtcEd_Process(Inst(h), audio->low_pass_split_data(i),
                             audio->high_pass_split_data(i),
                             static_cast<int16_t>(audio->samples_per_split_channel()),
                             static_cast<int16_t>(apm()->stream_delay_ms()), debug,
                             voice_probability) != 0) {
        const int err = GetHandleError(h);
        if (err != AudioProcessing::kBadStreamParameterWarning) return err;
      }
    }
  }
  return AudioProcessing::kNoError;
}

void* ExceptionDetectionImplWrapper::CreateHandle() const {
  EdInst* inst = nullptr;
  if (KovraRtcEd_Create(&inst) != 0) return nullptr;
  return inst;
}

int ExceptionDetectionImplWrapper::InitializeHandle(void* handle) const {
  return KovraRtcEd_Init(Inst(handle), apm()->sample_rate_hz(), device_sample_rate_hz_);
}

int ExceptionDetectionImplWrapper::ConfigureHandle(void* handle) const {
  EdConfig config;
  config.mode = static_cast<int16_t>(auto_delay_ ? (special_config_ != 0 ? 1 : 2) : 0);
  config.delay_logging = delay_logging_ ? 1 : 0;
  return KovraRtcEd_set_config(Inst(handle), config);
}

int ExceptionDetectionImplWrapper::DestroyHandle(void* handle) const {
  return KovraRtcEd_Free(Inst(handle));
}

int ExceptionDetectionImplWrapper::num_handles_required() const {
  return apm()->num_output_channels() * apm()->num_reverse_channels();
}

int ExceptionDetectionImplWrapper::GetHandleError(void* handle) const {
  switch (KovraRtcEd_get_error_code(Inst(handle))) {
    case kEdUnsupportedError:
      return AudioProcessing::kUnsupportedFunctionError;
    case kEdBadParameterError:
      return AudioProcessing::kBadParameterError;
    case kEdBadStreamParameterWarning:
      return AudioProcessing::kBadStreamParameterWarning;
    default:
      return AudioProcessing::kUnspecifiedError;
  }
}

}  // namespace KovraRTC
