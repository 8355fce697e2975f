#include "media/audio_processing/agc/gain_control_impl.h"

#include <algorithm>

#include "media/audio_common/audio_frame.h"
#include "media/audio_processing/additions/bss_impl.h"
#include "media/audio_processing/additions/compressor.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/agc/analog_agc.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

GainControlImpl::GainControlImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm),
      mode_(kAgcAdaptiveAnalog),
      minimum_capture_level_(0),
      maximum_capture_level_(255),
      limiter_enabled_(true),
      target_level_dbfs_(3),
      compression_gain_db_(9),
      analog_capture_level_(0),
      was_analog_level_set_(false),
      stream_is_saturated_(false),
      last_has_echo_(0) {}

GainControlImpl::~GainControlImpl() {}

int GainControlImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool GainControlImpl::is_enabled() const { return is_component_enabled(); }

int GainControlImpl::set_stream_analog_level(int level) {
  was_analog_level_set_ = true;
  if (level < minimum_capture_level_ || level > maximum_capture_level_) {
    return AudioProcessing::kBadParameterError;
  }
  if (mode_ == kAgcAdaptiveAnalog && level != analog_capture_level_) {
    // The capture thread reads these levels inside its locked processing.
    CriticalSectionScoped lock(apm()->crit());
    for (int& l : capture_levels_) l = level;
  }
  analog_capture_level_ = level;
  return AudioProcessing::kNoError;
}

int GainControlImpl::stream_analog_level() { return analog_capture_level_; }

int GainControlImpl::set_mode(AgcModes mode) {
  CriticalSectionScoped lock(apm()->crit());
  if (mode != kAgcAdaptiveAnalog && mode != kAgcAdaptiveDigital && mode != kAgcFixedDigital) {
    return AudioProcessing::kBadParameterError;
  }
  mode_ = mode;
  return Initialize();
}

AgcModes GainControlImpl::mode() const { return static_cast<AgcModes>(mode_.load()); }

int GainControlImpl::set_analog_level_limits(int minimum, int maximum) {
  CriticalSectionScoped lock(apm()->crit());
  if (minimum < 0 || maximum > 65535 || maximum < minimum) {
    return AudioProcessing::kBadParameterError;
  }
  minimum_capture_level_ = minimum;
  maximum_capture_level_ = maximum;
  return Initialize();
}

int GainControlImpl::analog_level_minimum() const { return minimum_capture_level_; }
int GainControlImpl::analog_level_maximum() const { return maximum_capture_level_; }
bool GainControlImpl::stream_is_saturated() const { return stream_is_saturated_; }

int GainControlImpl::set_target_level_dbfs(int level) {
  CriticalSectionScoped lock(apm()->crit());
  target_level_dbfs_ = std::min(31, std::max(0, level));
  return Configure();
}

int GainControlImpl::target_level_dbfs() const { return target_level_dbfs_; }

int GainControlImpl::set_compression_gain_db(int gain) {
  CriticalSectionScoped lock(apm()->crit());
  if (gain < 0 || gain > 90) return AudioProcessing::kBadParameterError;
  compression_gain_db_ = gain;
  return Configure();
}

int GainControlImpl::compression_gain_db() const { return compression_gain_db_; }

int GainControlImpl::enable_limiter(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  limiter_enabled_ = enable;
  return Configure();
}

bool GainControlImpl::is_limiter_enabled() const { return limiter_enabled_; }

int GainControlImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  if (err != AudioProcessing::kNoError || !get_enabled()) return err;
  const int level = (maximum_capture_level_ - minimum_capture_level_) >> 1;
  analog_capture_level_ = level;
  capture_levels_.assign(num_handles(), level);
  was_analog_level_set_ = false;
  return AudioProcessing::kNoError;
}

int GainControlImpl::ProcessRenderAudio(AudioBuffer* audio) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  const int16_t* mixed = audio->low_pass_split_data(0);
  if (audio->num_channels() > 1) {
    audio->CopyAndMixLowPass(1);
    mixed = audio->mixed_low_pass_data(0);
  }
  for (int i = 0; i < num_handles(); ++i) {
    void* h = handle(i);
    if (KovraRtcAgc_AddFarend(h, mixed, (int16_t)audio->samples_per_split_channel()) != 0) {
      return GetHandleError(h);
    }
  }
  return AudioProcessing::kNoError;
}

int GainControlImpl::AnalyzeCaptureAudio(AudioBuffer* audio, int /*debug*/) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  const int n = audio->samples_per_split_channel();
  if (mode_ == kAgcAdaptiveAnalog) {
    for (int i = 0; i < num_handles(); ++i) {
      void* h = handle(i);
      if (KovraRtcAgc_AddMic(h, audio->low_pass_split_data(i), audio->high_pass_split_data(i),
                             (int16_t)n) != 0) {
        return GetHandleError(h);
      }
    }
  } else if (mode_ == kAgcAdaptiveDigital) {
    if (capture_levels_.size() < static_cast<size_t>(num_handles())) {
      capture_levels_.resize(num_handles(), analog_capture_level_);
    }
    for (int i = 0; i < num_handles(); ++i) {
      void* h = handle(i);
      int32_t reported = 0;
      const int err = KovraRtcAgc_VirtualMic(h, audio->low_pass_split_data(i),
                                             audio->high_pass_split_data(i), (int16_t)n,
                                             analog_capture_level_, &reported);
      capture_levels_[i] = reported;
      if (err != 0) return GetHandleError(h);
    }
  }
  return AudioProcessing::kNoError;
}

int16_t GainControlImpl::HasEcho() const {
  int32_t echo = 0;
  if (apm()->echo_control_mobile()->is_enabled()) {
    echo = apm()->echo_control_mobile()->echo_state();
  } else if (apm()->echo_cancellation()->is_enabled()) {
    echo = apm()->echo_cancellation()->stream_has_echo() ? 1 : 0;
  }
  const BssImpl* bss = static_cast<const BssImpl*>(apm()->bss());
  if (bss->is_enabled() && bss->is_interference_signal()) echo |= 1;
  return (int16_t)(echo != 0 ? 1 : 0);
}

int GainControlImpl::ProcessCaptureAudio(AudioBuffer* audio, int debug) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (mode_ == kAgcAdaptiveAnalog && !was_analog_level_set_) {
    return AudioProcessing::kStreamParameterNotSetError;
  }
  stream_is_saturated_ = false;
  if (capture_levels_.size() < static_cast<size_t>(num_handles())) {
    capture_levels_.resize(num_handles(), analog_capture_level_);
  }
  const int16_t has_echo = HasEcho();
  last_has_echo_ = has_echo;
  const int n = audio->samples_per_split_channel();
  for (int i = 0; i < num_handles(); ++i) {
    void* h = handle(i);
    int32_t reported = 0;
    uint8_t saturation_warning = 0;
    const int err = KovraRtcAgc_Process(
        h, audio->low_pass_split_data(i), audio->high_pass_split_data(i), (int16_t)n,
        audio->low_pass_split_data(i), audio->high_pass_split_data(i), capture_levels_[i],
        &reported, static_cast<int>(apm()->get_routing_mode()), apm()->get_magicId(), has_echo,
        &saturation_warning, debug);
    if (err != 0) return GetHandleError(h);
    capture_levels_[i] = reported;
    if (saturation_warning == 1) stream_is_saturated_ = true;
  }
  if (mode_ == kAgcAdaptiveAnalog && num_handles() > 0) {
    int64_t sum = 0;
    for (int i = 0; i < num_handles(); ++i) sum += capture_levels_[i];
    analog_capture_level_ = static_cast<int>(sum / num_handles());
  }
  was_analog_level_set_ = false;
  return AudioProcessing::kNoError;
}

int GainControlImpl::SetCompressionParameters(float ratio) {
  if (ratio <= 1.0f) return 0;
  if (compressor_) {
    compressor_->SetCompressionRatio(ratio);
  } else {
    compressor_.reset(new Compressor(ratio, 1));
  }
  return 0;
}

int GainControlImpl::ProcessCompressAudio(AudioBuffer* audio) {
  // Downlink compression belongs to the gain control: off while it is.
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (!compressor_) return -1;
  return compressor_->ProcessBlock(audio->data(0), audio->samples_per_channel(),
                                   audio->num_channels());
}

float GainControlImpl::DeviceAttenuation(int d, int r, int application_mode) {
  switch (d) {
    case 6:
    case 7:
    case 19:
      if (r == 0 || r == 2 || r == 3) return 0.1f;
      if (r == 1) return 0.5f;
      return 0.f;
    case 8:
      return r == 3 ? 0.25f : 0.f;
    case 12:
      return (r == 1 || r == 3) ? 0.8f : 0.f;
    case 14:
      return r == 3 ? 0.2f : 0.f;
    case 15:
      return (r == 0 || r == 2) ? 0.5f : 0.f;
    case 20:
    case 33:
      return r == 3 ? 0.5f : 0.f;
    case 24:
      return r == 0 ? 0.1f : 0.f;
    case 25:
    case 30:
      return r == 3 ? 0.3f : 0.f;
    case 48:
      return r == 3 ? 1.5f : 0.f;
    case 57:
      return r == 3 ? 0.3f : 0.f;
    case 82:
      return r == 3 ? 0.2f : 0.f;
    case 93:
    case 94:
    case 151:
      return r == 3 ? 0.2f : 0.f;
    case 127:
    case 145:
      return r == 3 ? 0.3f : 0.f;
    case 135:
    case 136:
    case 139:
      return r == 3 ? 0.5f : 0.f;
    case 179:
      return (r == 3 && application_mode == 0) ? 0.3f : 0.f;
    case 203:
      return r == 3 ? 0.2f : 0.f;
    case 809:
      return r == 3 ? 0.3f : 0.f;
    case 990:
      return 0.5f;
    case 3001:
    case 3002:
      return 0.1f;
    case 4000:
    case 4003:
      return r == 3 ? 0.3f : 0.f;
    default:
      return 0.f;
  }
}

int GainControlImpl::ProcessRenderFrame(AudioFrame* frame) {
  if (frame == nullptr || frame->num_channels_ != 1) return 0;
  const int d = apm()->get_magicId();
  // The module's cached profile: no read of the profile store per frame.
  const int app_mode = d == 179 ? apm()->application_mode() : 0;
  const float factor = DeviceAttenuation(d, apm()->get_routing_mode(), app_mode);
  if (factor == 0.f) return 0;
  const size_t n = frame->SampleCount();
  for (size_t i = 0; i < n; ++i) {
    const float v = std::min(30000.f, std::max(-30000.f, frame->data_[i] * factor));
    frame->data_[i] = static_cast<int16_t>(v);
  }
  return 0;
}

void* GainControlImpl::CreateHandle() const {
  void* h = nullptr;
  if (KovraRtcAgc_Create(&h) != 0) return nullptr;
  return h;
}

int GainControlImpl::InitializeHandle(void* handle) const {
  const int mode = mode_;
  const int16_t agc_mode = (mode >= 1 && mode <= 3) ? (int16_t)mode : (int16_t)-1;
  return KovraRtcAgc_Init(handle, minimum_capture_level_, maximum_capture_level_, agc_mode,
                          (uint32_t)apm()->sample_rate_hz());
}

int GainControlImpl::ConfigureHandle(void* handle) const {
  KovraRtcAgc_config_t config;
  config.targetLevelDbfs = (int16_t)target_level_dbfs_;
  config.compressionGaindB = (int16_t)compression_gain_db_;
  config.limiterEnable = limiter_enabled_ ? 1 : 0;
  return KovraRtcAgc_set_config(handle, config);
}

int GainControlImpl::DestroyHandle(void* handle) const { return KovraRtcAgc_Free(handle); }

int GainControlImpl::num_handles_required() const { return apm()->num_output_channels(); }

int GainControlImpl::GetHandleError(void* /*handle*/) const { return AudioProcessing::kUnspecifiedError; }

}  // namespace KovraRTC
