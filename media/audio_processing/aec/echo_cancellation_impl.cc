/*
 * Connects the audio-processing module to its canceller handles, one for each pair of output and
 * reverse channel. Setters store a value in a member, then have Configure or Initialize carry it
 * to the handles. The far end enters through ProcessRenderAudio and the captured signal is cleaned
 * in place by ProcessCaptureAudio; both walk the handles in the same order, which is what pairs
 * them. The setters and most getters hold the module's lock, while the two processing methods,
 * Initialize and the handle callbacks take none themselves. Handle errors met while processing or
 * querying are translated into the module's codes.
 */
#include "media/audio_processing/aec/echo_cancellation_impl.h"

#include <cstring>

#include "media/audio_processing/aec/echo_cancellation_handle.h"
#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

// Codes without a case of their own, such as the uninitialised and null-pointer ones, end as the
// unspecified error. The warning needs its own result because ProcessCaptureAudio carries on after
// it.
int EchoCancellationImpl::MapHandleError(int err) {
  switch (err) {
    case AEC_UNSUPPORTED_FUNCTION_ERROR:
      return AudioProcessing::kUnsupportedFunctionError;
    case AEC_BAD_PARAMETER_ERROR:
      return AudioProcessing::kBadParameterError;
    case AEC_BAD_PARAMETER_WARNING:
      return AudioProcessing::kBadStreamParameterWarning;
    default:
      return AudioProcessing::kUnspecifiedError;
  }
}

EchoCancellationImplWrapper* EchoCancellationImplWrapper::Create(const AudioProcessingImpl* apm) {
  return new EchoCancellationImpl(apm);
}

// These values reach a handle only when ConfigureHandle or InitializeHandle copies them. Delay
// logging starts on although a fresh handle has it off, so a handle follows these members only
// once it has been configured.
EchoCancellationImpl::EchoCancellationImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm),
      EchoCancellationImplWrapper(apm),
      drift_compensation_enabled_(false),
      metrics_enabled_(false),
      nlp_enabled_(true),
      suppression_level_(kModerateSuppression),
      device_sample_rate_hz_(48000),
      stream_drift_samples_(0),
      was_stream_drift_set_(false),
      stream_has_echo_(0),
      has_farend_signal_(0),
      nearend_signal_on_(0),
      delay_logging_enabled_(true),
      auto_delay_enabled_(false),
      magic_id_(0),
      hardware_flag_(0),
      delay_offset_(0) {}

// Destroy is called here because overrides such as DestroyHandle still resolve to this class while
// this destructor runs; in a base destructor they no longer would.
EchoCancellationImpl::~EchoCancellationImpl() { Destroy(); }

// Gives every output channel its own copy of the whole far end, since each pair keeps separate
// canceller state. With 2 outputs and 2 render channels, handles 0 and 1 take render channels 0
// and 1 for output 0, and handles 2 and 3 take the same two for output 1.
int EchoCancellationImpl::ProcessRenderAudio(const AudioBuffer* audio) {
  if (!is_component_enabled()) return 0;
  const int out_channels = apm()->num_output_channels();
  if (out_channels == 0) return 0;
  int index = 0;
  for (int i = 0; i < out_channels; ++i) {
    for (int j = 0; j < audio->num_channels(); ++j) {
      // More channels than the handles were created for end the call here; the handles before this
      // one have already taken the frame.
      if (index >= num_handles()) return AudioProcessing::kNoHandleError;
      AecHandle* my_handle = static_cast<AecHandle*>(handle(index));
      // Only the low band is fed. The handle accepts 80 or 160 samples per call and fails on other
      // lengths.
      const int err = KovraRtcAec_BufferFarend(my_handle, audio->low_pass_split_data(j),
                                               static_cast<int16_t>(audio->samples_per_split_channel()));
      if (err != 0) return GetHandleError(my_handle);
      ++index;
    }
  }
  return 0;
}

int EchoCancellationImpl::ProcessCaptureAudio(AudioBuffer* audio, int /*debug*/,
                                              float voice_probability) {
  if (!is_component_enabled()) return 0;
  // The delay has to be set before the frame, and so does the drift when compensation is on;
  // otherwise the frame is refused before any handle sees it.
  if (!apm()->was_stream_delay_set()) return AudioProcessing::kStreamParameterNotSetError;
  if (drift_compensation_enabled_ && !was_stream_drift_set_) {
    return AudioProcessing::kStreamParameterNotSetError;
  }
  // Cleared for each frame, then raised if at least one handle reports the state, so one active
  // pair is enough.
  stream_has_echo_ = 0;
  has_farend_signal_ = 0;
  nearend_signal_on_ = 0;

  const int reverse_channels = apm()->num_reverse_channels();
  int index = 0;
  // The index grows as in ProcessRenderAudio, capture channel outside and reverse channel inside.
  // The render side must therefore carry as many channels as num_reverse_channels says, or
  // captured channels would meet the wrong far end.
  for (int i = 0; i < audio->num_channels(); ++i) {
    for (int j = 0; j < reverse_channels; ++j) {
      if (index >= num_handles()) return AudioProcessing::kNoHandleError;
      AecHandle* my_handle = static_cast<AecHandle*>(handle(index));
      // Input and output are the same buffers. With several reverse channels each handle works on
      // what the one before it left, so the echoes are taken out one after the other.
      int err = KovraRtcAec_Process(
          my_handle, audio->low_pass_split_data(i), audio->high_pass_split_data(i),
          audio->low_pass_split_data(i), audio->high_pass_split_data(i),
          static_cast<int16_t>(audio->samples_per_split_channel()), voice_probability,
          static_cast<int16_t>(apm()->stream_delay_ms()), stream_drift_samples_);
      if (err != 0) {
        err = GetHandleError(my_handle);
        // A clamped delay is a warning: the frame is still processed.
        if (err != AudioProcessing::kBadStreamParameterWarning) return err;
      }
      int status = 0;
      if (KovraRtcAec_get_echo_status(my_handle, &status) != 0) return GetHandleError(my_handle);
      if (status == 1) stream_has_echo_ = 1;
      if (KovraRtcAec_get_far_signal_status(my_handle, &status) != 0) {
        return GetHandleError(my_handle);
      }
      if (status == 1) has_farend_signal_ = 1;
      if (KovraRtcAec_get_near_signal_status(my_handle, &status) != 0) {
        return GetHandleError(my_handle);
      }
      if (status == 1) nearend_signal_on_ = 1;
      ++index;
    }
  }
  // A drift value serves one frame; with compensation on, the next frame needs a new one. An early
  // return above leaves the mark set.
  was_stream_drift_set_ = false;
  return 0;
}

int EchoCancellationImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  // The two echo controls cannot run together.
  if (enable && apm()->echo_control_mobile()->is_enabled()) {
    return AudioProcessing::kBadParameterError;
  }
  return EnableComponent(enable);
}

bool EchoCancellationImpl::is_enabled() const { return is_component_enabled(); }

int EchoCancellationImpl::enable_drift_compensation(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  drift_compensation_enabled_ = enable;
  return Configure();
}

bool EchoCancellationImpl::is_drift_compensation_enabled() const {
  CriticalSectionScoped lock(apm()->crit());
  return drift_compensation_enabled_;
}

int EchoCancellationImpl::set_device_sample_rate_hz(int rate) {
  CriticalSectionScoped lock(apm()->crit());
  if (rate < 8000 || rate > 96000) return AudioProcessing::kBadParameterError;
  // The rate enters the handle's skew scaling, which is computed only in KovraRtcAec_Init, so
  // Configure would not be enough. Re-initialising also restarts the delay alignment.
  device_sample_rate_hz_ = rate;
  return Initialize();
}

int EchoCancellationImpl::device_sample_rate_hz() const {
  CriticalSectionScoped lock(apm()->crit());
  return device_sample_rate_hz_;
}

// Takes the lock: the capture path reads the drift of the frame.
int EchoCancellationImpl::set_stream_drift_samples(int drift) {
  CriticalSectionScoped lock(apm()->crit());
  // The mark is separate from the value because 0 is a valid drift; ProcessCaptureAudio looks at
  // the mark to tell it from a missing report.
  was_stream_drift_set_ = true;
  stream_drift_samples_ = drift;
  return 0;
}

int EchoCancellationImpl::stream_drift_samples() const {
  CriticalSectionScoped lock(apm()->crit());
  return stream_drift_samples_;
}

// Takes the lock: configuring reaches into handles that frames are using.
int EchoCancellationImpl::enable_nlp(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  nlp_enabled_ = enable;
  return Configure();
}

bool EchoCancellationImpl::is_nlp_enabled() const {
  CriticalSectionScoped lock(apm()->crit());
  return nlp_enabled_;
}

int EchoCancellationImpl::set_suppression_level(SuppressionLevel level) {
  CriticalSectionScoped lock(apm()->crit());
  // An enum argument can carry a value outside its names, so the range is checked before it is
  // stored and the old level survives a bad call.
  if (static_cast<int>(level) < 0 || static_cast<int>(level) > 2) {
    return AudioProcessing::kBadParameterError;
  }
  suppression_level_ = level;
  return Configure();
}

EchoCancellation::SuppressionLevel EchoCancellationImpl::suppression_level() const {
  CriticalSectionScoped lock(apm()->crit());
  return static_cast<SuppressionLevel>(suppression_level_);
}

bool EchoCancellationImpl::stream_has_echo() const {
  CriticalSectionScoped lock(apm()->crit());
  return stream_has_echo_ != 0;
}

bool EchoCancellationImpl::has_farend_signal() const {
  CriticalSectionScoped lock(apm()->crit());
  return has_farend_signal_ != 0;
}

bool EchoCancellationImpl::nearend_signal_on() const {
  CriticalSectionScoped lock(apm()->crit());
  return nearend_signal_on_ != 0;
}

int EchoCancellationImpl::enable_metrics(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  metrics_enabled_ = enable;
  return Configure();
}

bool EchoCancellationImpl::are_metrics_enabled() const {
  CriticalSectionScoped lock(apm()->crit());
  return metrics_enabled_;
}

float EchoCancellationImpl::db_suppressed() const { return 0; }

int EchoCancellationImpl::GetMetrics(Metrics* metrics) {
  CriticalSectionScoped lock(apm()->crit());
  if (metrics == nullptr) return AudioProcessing::kNullPointerError;
  // Refused before metrics is written, so the caller's struct keeps its contents; once past the
  // checks it is zeroed, and a failing handle leaves zeros.
  if (!is_component_enabled() || !metrics_enabled_) return AudioProcessing::kNotEnabledError;
  // The first handle speaks for all channels; the others are not read or averaged.
  AecHandle* my_handle = static_cast<AecHandle*>(handle(0));
  if (my_handle == nullptr || num_handles() == 0) return AudioProcessing::kNoHandleError;
  AecLevelMetrics m;
  memset(&m, 0, sizeof(m));
  memset(metrics, 0, sizeof(*metrics));
  if (KovraRtcAec_GetMetrics(my_handle, &m) != 0) return GetHandleError(my_handle);
  // The two arrays are matched by position, so a new record has to be added at the same place in
  // both.
  const AecMetricsRecord* from[4] = {&m.rerl, &m.erl, &m.erle, &m.aNlp};
  Statistic* to[4] = {&metrics->residual_echo_return_loss, &metrics->echo_return_loss,
                      &metrics->echo_return_loss_enhancement, &metrics->a_nlp};
  for (int i = 0; i < 4; ++i) {
    to[i]->instant = from[i]->instant;
    to[i]->average = from[i]->average;
    to[i]->maximum = from[i]->max;
    to[i]->minimum = from[i]->min;
  }
  return 0;
}

int EchoCancellationImpl::enable_delay_logging(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  delay_logging_enabled_ = enable;
  return Configure();
}

bool EchoCancellationImpl::is_delay_logging_enabled() const {
  CriticalSectionScoped lock(apm()->crit());
  return delay_logging_enabled_;
}

// Takes the lock: configuring reaches into handles that frames are using.
int EchoCancellationImpl::enable_auto_delay(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  // Switching auto delay off later leaves delay logging on.
  auto_delay_enabled_ = enable;
  // The review needs the delay statistics.
  if (enable) delay_logging_enabled_ = true;
  return Configure();
}

bool EchoCancellationImpl::auto_delay_enabled() const {
  CriticalSectionScoped lock(apm()->crit());
  return auto_delay_enabled_;
}

// Takes the lock: the capture path moves the handle's delay offset.
int EchoCancellationImpl::aec_total_delay() const {
  CriticalSectionScoped lock(apm()->crit());
  if (num_handles() < 1 || handle(0) == nullptr) return 0;
  // A module offset of 40 ms and applied shifts of 92 ms give 132. Only the first handle's shifts
  // are counted, and without a handle the result is 0 even if the module has an offset.
  return apm()->delay_offset_ms() + KovraRtcAec_get_report_delay(static_cast<AecHandle*>(handle(0)));
}

// Takes the lock: the core reads these values on every block.
int EchoCancellationImpl::SetAECSpecialConfig(int magic_id, int hardware_flag, int delay_offset) {
  CriticalSectionScoped lock(apm()->crit());
  magic_id_ = magic_id;
  hardware_flag_ = hardware_flag;
  // Stored even while the component is off, because ConfigureHandle later picks the auto-delay
  // mode by whether this offset is 0.
  delay_offset_ = delay_offset;
  if (!is_component_enabled()) return 0;
  AecHandle* my_handle = static_cast<AecHandle*>(handle(0));
  if (num_handles() < 1 || my_handle == nullptr) return AudioProcessing::kNoHandleError;
  // The routing mode is read at this moment and handed to the first handle, whose delay review
  // reacts to a change of it.
  if (KovraRtcAec_set_special_config(my_handle, magic_id, apm()->get_routing_mode(),
                                     hardware_flag, delay_offset) != 0) {
    return GetHandleError(my_handle);
  }
  return 0;
}

int EchoCancellationImpl::GetDelayMetrics(int* median, int* std, float* fraction_poor_delays) {
  CriticalSectionScoped lock(apm()->crit());
  if (median == nullptr || std == nullptr) return AudioProcessing::kNullPointerError;
  if (!is_component_enabled() || !delay_logging_enabled_) return AudioProcessing::kNotEnabledError;
  AecHandle* my_handle = static_cast<AecHandle*>(handle(0));
  if (num_handles() < 1 || my_handle == nullptr) return AudioProcessing::kNoHandleError;
  // The fraction is optional: the handle skips a null pointer, while median and std were checked
  // above.
  if (KovraRtcAec_GetDelayMetrics(my_handle, median, std, fraction_poor_delays) != 0) {
    return GetHandleError(my_handle);
  }
  return 0;
}

// Gathers the first handle's figures as integers for reporting. The fraction is scaled by 1000 and
// raised by 1, so 0.25 gives 251 and 0 gives 1; a quality of 12000 gives 1200. Both echo figures
// are floored at -50. The first four outputs read -1 after a failure past the null check, while
// the two suppression values are written on success only.
int EchoCancellationImpl::GetAECReportMetrics(int* erl, int* erle, int* poor, int* quality,
                                              int* suppressed, int* suppressed_sum) {
  CriticalSectionScoped lock(apm()->crit());
  if (erl == nullptr || erle == nullptr || poor == nullptr || quality == nullptr ||
      suppressed == nullptr || suppressed_sum == nullptr) {
    return AudioProcessing::kNullPointerError;
  }
  *erl = *erle = *poor = *quality = -1;
  if (!is_component_enabled() || !delay_logging_enabled_ || !metrics_enabled_) {
    return AudioProcessing::kNotEnabledError;
  }
  AecHandle* my_handle = static_cast<AecHandle*>(handle(0));
  if (num_handles() < 1 || my_handle == nullptr) return AudioProcessing::kNoHandleError;
  int delay_ms = 0, quality_q14 = 0, short_path = 0, median = 0, std = 0;
  float fraction = 0, first = 0, second = 0;
  AecLevelMetrics m;
  // The chain stops at the first failing call, so the error fetched below belongs to that call.
  // Outputs are filled only after all four have succeeded.
  if (KovraRtcAec_get_delay_and_quality(my_handle, &delay_ms, &quality_q14, &short_path) != 0 ||
      KovraRtcAec_GetDelayMetrics(my_handle, &median, &std, &fraction) != 0 ||
      KovraRtcAec_GetMetrics(my_handle, &m) != 0 ||
      KovraRtcAec_get_db_suppressed(my_handle, &first, &second) != 0) {
    return GetHandleError(my_handle);
  }
  *erl = m.erl.average > -50 ? m.erl.average : -50;
  *erle = m.erle.average > -50 ? m.erle.average : -50;
  *poor = static_cast<int>(fraction * 1000 + 1);
  *quality = static_cast<int>(quality_q14 * 0.1);
  *suppressed = static_cast<int>(first);
  *suppressed_sum = static_cast<int>(second);
  return 0;
}

AecCoreState* EchoCancellationImpl::aec_core() const {
  // The lock covers the lookup, not the use: the core belongs to the handle, and the pointer dies
  // when the handle is freed.
  CriticalSectionScoped lock(apm()->crit());
  if (!is_component_enabled() || num_handles() < 1) return nullptr;
  return KovraRtcAec_aec_core(static_cast<AecHandle*>(handle(0)));
}

// Takes no lock itself; set_device_sample_rate_hz calls it with the lock held. A drift reported
// before the restart is forgotten, so with compensation on the next frame needs a fresh one.
int EchoCancellationImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  if (err != 0 || !is_component_enabled()) return err;
  was_stream_drift_set_ = false;
  return 0;
}

void* EchoCancellationImpl::CreateHandle() const {
  AecHandle* h = nullptr;
  // On failure Create has already released whatever it made, so there is nothing to free here.
  if (KovraRtcAec_Create(&h) != 0) return nullptr;
  return h;
}

int EchoCancellationImpl::DestroyHandle(void* handle) const {
  return KovraRtcAec_Free(static_cast<AecHandle*>(handle));
}

int EchoCancellationImpl::InitializeHandle(void* handle) const {
  // Passes on the handle's own result, 0, -1 or a raw code such as AEC_BAD_PARAMETER_ERROR,
  // without mapping it to a module error.
  return KovraRtcAec_Init(static_cast<AecHandle*>(handle), apm()->sample_rate_hz(),
                          device_sample_rate_hz_);
}

int EchoCancellationImpl::ConfigureHandle(void* handle) const {
  // The struct starts uninitialised, so each of its fields has to be set below; a new field needs
  // a line here and in KovraRtcAec_Init.
  AecHandleConfig config;
  config.nlpEnabled = nlp_enabled_ ? 1 : 0;
  // The public levels 0 to 2 equal the handle's suppression modes, so no table is needed. A level
  // beyond them becomes -1, which set_config rejects even with suppression off.
  config.nlpMode = static_cast<int16_t>(suppression_level_ < 3 ? suppression_level_ : -1);
  config.skewMode = drift_compensation_enabled_ ? 1 : 0;
  config.metricsMode = metrics_enabled_ ? 1 : 0;
  config.delay_logging = delay_logging_enabled_ ? 1 : 0;
  config.autoDelayMode = !auto_delay_enabled_ ? 0 : (delay_offset_ != 0 ? 1 : 2);
  return KovraRtcAec_set_config(static_cast<AecHandle*>(handle), config);
}

int EchoCancellationImpl::num_handles_required() const {
  // Must match the loops of both processing methods: 2 output and 2 reverse channels need 4
  // handles.
  return apm()->num_output_channels() * apm()->num_reverse_channels();
}

int EchoCancellationImpl::GetHandleError(void* handle) const {
  // Meaningful only straight after a failed call on this handle, since the stored code stays there
  // after later successes.
  return MapHandleError(KovraRtcAec_get_error_code(static_cast<AecHandle*>(handle)));
}

}  // namespace KovraRTC
