#include "media/audio_processing/aecm/echo_control_mobile_impl.h"

#include <cstring>

#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/aecm/echo_control_mobile_x.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

namespace {
AecMobile* AsAecm(void* handle) { return static_cast<AecMobile*>(handle); }
}  // namespace

size_t EchoControlMobile::echo_path_size_bytes() { return KovraRtcAecm_echo_path_size_bytes(); }

EchoControlMobileImpl::EchoControlMobileImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm),
      routing_mode_(3),
      magic_id_(0),
      comfort_noise_enabled_(true),
      echo_state_(0) {}

EchoControlMobileImpl::~EchoControlMobileImpl() { Destroy(); }

int EchoControlMobileImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  // The echo canceller and the mobile echo control exclude each other.
  if (enable && apm()->echo_cancellation()->is_enabled()) {
    return AudioProcessing::kBadParameterError;
  }
  return EnableComponent(enable);
}

bool EchoControlMobileImpl::is_enabled() const { return is_component_enabled(); }

int EchoControlMobileImpl::set_routing_mode(RoutingMode mode) {
  CriticalSectionScoped lock(apm()->crit());
  if (mode < 0 || mode > 4) return AudioProcessing::kBadParameterError;
  routing_mode_ = mode;
  return Configure();
}

int EchoControlMobileImpl::enable_comfort_noise(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  comfort_noise_enabled_ = enable;
  return Configure();
}

bool EchoControlMobileImpl::is_comfort_noise_enabled() const { return comfort_noise_enabled_; }

int EchoControlMobileImpl::set_magic_id(DeviceIndex id) {
  CriticalSectionScoped lock(apm()->crit());
  magic_id_ = id;
  return Configure();
}

int16_t EchoControlMobileImpl::echo_state() const { return echo_state_; }

int EchoControlMobileImpl::db_suppressed() const {
  if (num_handles() == 0) return 0;
  return KovraRtcAecm_get_db_suppressed(AsAecm(handle(0)));
}

int EchoControlMobileImpl::SetEchoPath(const void* echo_path, size_t size_bytes) {
  CriticalSectionScoped lock(apm()->crit());
  if (echo_path == nullptr) return AudioProcessing::kNullPointerError;
  if (size_bytes != echo_path_size_bytes()) return AudioProcessing::kBadParameterError;
  if (!external_echo_path_) external_echo_path_.reset(new unsigned char[size_bytes]);
  std::memcpy(external_echo_path_.get(), echo_path, size_bytes);
  return Initialize();
}

int EchoControlMobileImpl::GetEchoPath(void* echo_path, size_t size_bytes) const {
  CriticalSectionScoped lock(apm()->crit());
  if (echo_path == nullptr) return AudioProcessing::kNullPointerError;
  if (size_bytes != echo_path_size_bytes()) return AudioProcessing::kBadParameterError;
  if (!is_component_enabled()) return AudioProcessing::kNotEnabledError;
  if (num_handles() == 0) return AudioProcessing::kNoHandleError;
  void* h = handle(0);
  if (KovraRtcAecm_GetEchoPath(AsAecm(h), echo_path, size_bytes) != 0) return GetHandleError(h);
  return 0;
}

int EchoControlMobileImpl::Initialize() { return ProcessingComponent::Initialize(); }

int EchoControlMobileImpl::ProcessRenderAudio(const AudioBuffer* audio, int debug) {
  if (!is_component_enabled()) return 0;
  const bool two_band = apm()->sample_rate_hz() == 32000;
  int h = 0;
  for (int i = 0; i < apm()->num_output_channels(); ++i) {
    for (int j = 0; j < audio->num_channels(); ++j) {
      if (h >= num_handles()) return AudioProcessing::kNoHandleError;
      void* my_handle = handle(h);
      const int err = KovraRtcAecm_BufferFarend(
          AsAecm(my_handle), audio->low_pass_split_data(j),
          static_cast<int16_t>(audio->samples_per_split_channel()),
          two_band ? audio->high_pass_split_data(j) : nullptr, debug);
      if (err != 0) return GetHandleError(my_handle);
      ++h;
    }
  }
  return 0;
}

int EchoControlMobileImpl::ProcessCaptureAudio(AudioBuffer* audio, int debug) {
  if (!is_component_enabled()) return 0;
  if (!apm()->was_stream_delay_set()) return AudioProcessing::kStreamParameterNotSetError;
  echo_state_ = 0;
  const bool two_band = apm()->sample_rate_hz() == 32000;
  int h = 0;
  for (int i = 0; i < audio->num_channels(); ++i) {
    for (int j = 0; j < apm()->num_reverse_channels(); ++j) {
      if (h >= num_handles()) return AudioProcessing::kNoHandleError;
      void* my_handle = handle(h);
      int16_t* low = audio->low_pass_split_data(i);
      int16_t* high = two_band ? audio->high_pass_split_data(i) : nullptr;
      const int err = KovraRtcAecm_Process(
          AsAecm(my_handle), low, nullptr, low,
          static_cast<int16_t>(audio->samples_per_split_channel()),
          static_cast<int16_t>(apm()->stream_delay_ms()), high, high, debug);
      if (err != 0) return GetHandleError(my_handle);
      KovraRtcAecm_get_echo_status(AsAecm(my_handle), &echo_state_);
      ++h;
    }
  }
  return 0;
}

void* EchoControlMobileImpl::CreateHandle() const {
  AecMobile* handle = nullptr;
  if (KovraRtcAecm_Create(&handle) != 0) return nullptr;
  return handle;
}

int EchoControlMobileImpl::InitializeHandle(void* handle) const {
  if (KovraRtcAecm_Init(AsAecm(handle), apm()->sample_rate_hz()) != 0) return -1;
  if (external_echo_path_ &&
      KovraRtcAecm_InitEchoPath(AsAecm(handle), external_echo_path_.get(),
                                echo_path_size_bytes()) != 0) {
    return -1;
  }
  return 0;
}

int EchoControlMobileImpl::ConfigureHandle(void* handle) const {
  AecmConfig config;
  config.cngMode = comfort_noise_enabled_ ? 1 : 0;
  config.echoMode = static_cast<int16_t>(routing_mode_ >= 5 ? 0xFFFF : routing_mode_);
  config.detectEcho = routing_mode_ == 0 ? 1 : 0;
  config.magicId = static_cast<int16_t>(magic_id_ & 0xFFFF);
  return KovraRtcAecm_set_config(AsAecm(handle), config);
}

int EchoControlMobileImpl::DestroyHandle(void* handle) const {
  return KovraRtcAecm_Free(AsAecm(handle));
}

int EchoControlMobileImpl::num_handles_required() const {
  return apm()->num_output_channels() * apm()->num_reverse_channels();
}

int EchoControlMobileImpl::GetHandleError(void* handle) const {
  switch (KovraRtcAecm_get_error_code(AsAecm(handle))) {
    case AECM_UNSUPPORTED_FUNCTION_ERROR:
      return AudioProcessing::kUnsupportedFunctionError;
    case AECM_NULL_POINTER_ERROR:
      return AudioProcessing::kNullPointerError;
    case AECM_BAD_PARAMETER_ERROR:
      return AudioProcessing::kBadParameterError;
    case AECM_BAD_PARAMETER_WARNING:
      return AudioProcessing::kBadStreamParameterWarning;
    default:
      return AudioProcessing::kUnspecifiedError;
  }
}

}  // namespace KovraRTC
