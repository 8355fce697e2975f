/*
 * Turns the engine's audio processing controls into calls on two AudioProcessing objects, one for
 * the near end (the microphone side) and one for the far end (received audio), both reached
 * through the shared data. A typical method traces the call, checks that the engine is
 * initialised, forwards the setting and turns a non-zero result into a recorded last error and -1.
 * Some methods skip the check or pass the result straight on, so the return value alone does not
 * tell whether a last error was set. The only state kept here is which echo canceller was chosen
 * last; everything else is read back from the processing objects.
 */
#include "media/audio_engine/voice_engine/ch_e_audio_processing_impl.h"

#include "media/audio_device/audio_device.h"
#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_engine/voice_engine/shared_data.h"
#include "media/audio_engine/voice_engine/statistics.h"
#include "media/audio_processing/additions/bss.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/additions/music_detection.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/level_estimator.h"
#include "media/audio_processing/voice_detection.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

// The view is the engine itself seen through another base, so the reference taken here must be
// given back through the view's Release.
ChEAudioProcessing* ChEAudioProcessing::GetInterface(AudioEngine* engine) {
  if (engine == nullptr) return nullptr;
  AudioEngineImpl* impl = static_cast<AudioEngineImpl*>(engine);
  impl->AddRef();
  return impl;
}

// shared is not owned. It is used at once for the trace id and again in the destructor, so it must
// be constructed before this object and outlive it.
ChEAudioProcessingImpl::ChEAudioProcessingImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "ChEAudioProcessingImpl::ChEAudioProcessingImpl() - ctor");
}

ChEAudioProcessingImpl::~ChEAudioProcessingImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "ChEAudioProcessingImpl::~ChEAudioProcessingImpl() - dtor");
}

int32_t ChEAudioProcessingImpl::TraceId() const { return shared_->TraceId(); }

// Records error 8026 with operation as its text, so callers just return their failure value. The
// names passed in are often shorter than the method's own: SetNearendNsStatus reports itself as
// SetNsStatus, for example, which matters when searching a log.
bool ChEAudioProcessingImpl::CheckInitialized(const char* operation) {
  if (shared_->statistics().Initialized()) return true;
  shared_->statistics().SetLastError(8026, kTraceError, operation);
  return false;
}

// Returns -1 in every case, so a caller can record the error and leave in one statement.
int ChEAudioProcessingImpl::Fail(const char* text) {
  shared_->statistics().SetLastError(8097, kTraceError, text);
  return -1;
}

// Several modes share a level: kNsDefault gives kModerate and kNsConference gives kHigh.
// kNsUnchanged hands back the level passed in, which makes the later set_level a repeat of the
// current setting. A value outside the enum falls out of the switch and gives -1, which callers
// must check before casting to a level.
int ChEAudioProcessingImpl::NsModeToLevel(NsModes mode, NoiseSuppression::Level current) {
  switch (mode) {
    case kNsUnchanged:
      return current;
    case kNsLowSuppression:
      return NoiseSuppression::kLow;
    case kNsDefault:
    case kNsModerateSuppression:
      return NoiseSuppression::kModerate;
    case kNsConference:
    case kNsHighSuppression:
      return NoiseSuppression::kHigh;
    case kNsVeryHighSuppression:
      return NoiseSuppression::kVeryHigh;
  }
  return -1;
}

// Not an exact inverse of NsModeToLevel, since a level does not remember which mode chose it: a
// level set with kNsConference reads back as kNsHighSuppression, and one set with kNsDefault as
// kNsModerateSuppression.
int ChEAudioProcessingImpl::NsLevelToMode(NoiseSuppression::Level level) {
  switch (level) {
    case NoiseSuppression::kLow:
      return kNsLowSuppression;
    case NoiseSuppression::kModerate:
      return kNsModerateSuppression;
    case NoiseSuppression::kHigh:
      return kNsHighSuppression;
    case NoiseSuppression::kVeryHigh:
      return kNsVeryHighSuppression;
  }
  return -1;
}

// Drives two near-end suppressors. The caller's mode goes to noise_suppression2(), while
// noise_suppression() is held at kHigh whatever the mode. The unnamed third argument is ignored. A
// failure part way returns -1 but leaves the steps already done in place.
int ChEAudioProcessingImpl::SetNearendNsStatus(bool enable, NsModes mode, int) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNsStatus(enable=%d, mode=%d)", enable, mode);
  if (!CheckInitialized("SetNsStatus")) return -1;
  AudioProcessing* apm = shared_->audio_processing();
  // Worked out before anything is changed, so an invalid mode leaves both suppressors as they
  // were.
  const int level = NsModeToLevel(mode, apm->noise_suppression2()->level());
  if (level < 0) {
    shared_->statistics().SetLastError(8005, kTraceError, "SetNsStatus() invalid Ns mode");
    return -1;
  }
  if (apm->noise_suppression()->set_level(NoiseSuppression::kHigh) != 0) {
    return Fail("SetNsStatus() failed to set Ns mode");
  }
  // The first suppressor follows enable only in this profile; otherwise its on/off state is left
  // alone. The profile is read on every call, so a changed value takes effect at the next
  // SetNearendNsStatus and not before.
  if (kovra::profile::GetAudioEngineIntValue("applicationMode", 0) == 1 &&
      kovra::profile::GetAudioEngineBooleanValue("soloMode", false)) {
    if (apm->noise_suppression()->Enable(enable) != 0) return Fail("SetNsStatus() failed to set Ns state");
  }
  if (apm->noise_suppression2()->set_level(static_cast<NoiseSuppression::Level>(level)) != 0) {
    return Fail("SetNsStatus() failed to set Ns mode");
  }
  if (apm->noise_suppression2()->Enable(enable) != 0) return Fail("SetNsStatus() failed to set Ns state");
  return 0;
}

// Reports the second suppressor only, the one that carries the caller's mode.
int ChEAudioProcessingImpl::GetNearendNsStatus(bool& enabled, NsModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNsStatus(enabled=?, mode=?)");
  if (!CheckInitialized("GetNsStatus")) return -1;
  NoiseSuppression* ns = shared_->audio_processing()->noise_suppression2();
  enabled = ns->is_enabled();
  const int m = NsLevelToMode(ns->level());
  // If the level has no matching mode, the caller's mode keeps its old value while the method
  // still returns 0.
  if (m >= 0) mode = static_cast<NsModes>(m);
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetNsStatus() => enabled=%d, mode=%d", enabled, mode);
  return 0;
}

// The angle is handed to bss() without a range check here; a refusal comes back as a non-zero
// result and is recorded as an error. Setting it does not switch bss() on, which is the job of
// SetNearendBssStatus.
int ChEAudioProcessingImpl::SetBssTargetAngle(float degrees) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetBssTargetAngle(degrees=%f)", degrees);
  if (!CheckInitialized("SetBssTargetAngle")) return -1;
  if (shared_->audio_processing()->bss()->set_target_angle(degrees) != 0) {
    return Fail("SetBssTargetAngle() failed to set target angle");
  }
  return 0;
}

// The value goes to bss() in centimetres, with no conversion.
int ChEAudioProcessingImpl::SetBssMicrophoneSpacing(float centimetres) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetBssMicrophoneSpacing(cm=%f)", centimetres);
  if (!CheckInitialized("SetBssMicrophoneSpacing")) return -1;
  if (shared_->audio_processing()->bss()->set_microphone_spacing(centimetres) != 0) {
    return Fail("SetBssMicrophoneSpacing() failed to set mic spacing");
  }
  return 0;
}

int ChEAudioProcessingImpl::SetBssDoaTrackingStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetBssDoaTrackingStatus(enable=%d)", enable);
  if (!CheckInitialized("SetBssDoaTrackingStatus")) return -1;
  if (shared_->audio_processing()->bss()->set_doa_tracking(enable) != 0) {
    return Fail("SetBssDoaTrackingStatus() failed to switch DOA tracking");
  }
  return 0;
}

// Switches processing on or off without touching the angle, spacing or tracking set through the
// other methods.
int ChEAudioProcessingImpl::SetNearendBssStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetBssStatus(enable=%d)", enable);
  if (!CheckInitialized("SetBssStatus")) return -1;
  if (shared_->audio_processing()->bss()->Enable(enable) != 0) return Fail("SetBssStatus() failed to set BSS state");
  return 0;
}

int ChEAudioProcessingImpl::GetNearendBssStatus(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetBssStatus(enabled=?)");
  if (!CheckInitialized("GetBssStatus")) return -1;
  // Written only after the initialisation check, so a result of -1 leaves the caller's variable as
  // it was.
  enabled = shared_->audio_processing()->bss()->is_enabled();
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetBssStatus() => enabled=%d", enabled);
  return 0;
}

// The processing object's result is returned as it is. Unlike the BSS setters, a failure there
// records no last error in this method.
int ChEAudioProcessingImpl::SetDownlinkCompressionStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetDownlinkCompressionStatus(enable=%d)", enable);
  if (!CheckInitialized("SetDownlinkCompressionStatus")) return -1;
  return shared_->audio_processing()->SetDownlinkCompressionStatus(enable);
}

// Passes the result through in the same way as SetDownlinkCompressionStatus.
int ChEAudioProcessingImpl::SetNearendTransSuppStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNearendTransSuppStatus(enable=%d)", enable);
  if (!CheckInitialized("SetNearendTransSuppStatus")) return -1;
  return shared_->audio_processing()->SetTransientSuppressorStatus(enable);
}

int ChEAudioProcessingImpl::GetNearendTransSuppStatus(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNearendTransSuppStatus(enabled=?)");
  if (!CheckInitialized("GetNearendTransSuppStatus")) return -1;
  // There is no failure path after the initialisation check: whatever state the processing object
  // reports is the answer.
  enabled = shared_->audio_processing()->GetTransientSuppressorStatus();
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetNearendTransSuppStatus() => enabled=%d", enabled);
  return 0;
}

int ChEAudioProcessingImpl::SetNearendIntelligibilityStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNearendIntelligibilityStatus(enable=%d)", enable);
  if (!CheckInitialized("SetNearendIntelligibilityStatus")) return -1;
  return shared_->audio_processing()->SetIntelligibilityStatus(enable);
}

// Sets gain, mode and state in that order and stops at the first failure. It also writes a
// compression gain of 6 dB on every call, even when disabling, so a different gain from
// SetNearendAgcConfig has to be applied after this call, not before it.
int ChEAudioProcessingImpl::SetNearendAgcStatus(bool enable, AgcModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAgcStatus(enable=%d, mode=%d)", enable, mode);
  if (!CheckInitialized("SetAgcStatus")) return -1;
  GainControl* agc = shared_->audio_processing()->gain_control();
  if (agc->set_compression_gain_db(6) != 0) return Fail("SetAgcStatus() failed to set Agc CompressionGaindB");
  if (agc->set_mode(mode) != 0) return Fail("SetAgcStatus() failed to set Agc mode");
  if (agc->Enable(enable) != 0) return Fail("SetAgcStatus() failed to set Agc state");
  // The fixed digital gain needs no analog level from the device.
  if (mode != kAgcFixedDigital && shared_->audio_device()->SetAGC(enable) != 0) {
    // A device that refuses is only a warning: the gain control in the processing object is
    // already set up by now, so the method still returns 0.
    shared_->statistics().SetLastError(10028, kTraceWarning, "SetAgcStatus() failed to set Agc mode");
  }
  return 0;
}

int ChEAudioProcessingImpl::GetNearendAgcStatus(bool& enabled, AgcModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAgcStatus(enabled=?, mode=?)");
  if (!CheckInitialized("GetAgcStatus")) return -1;
  GainControl* agc = shared_->audio_processing()->gain_control();
  enabled = agc->is_enabled();
  // Here the mode needs no translation, unlike the noise suppression modes.
  mode = agc->mode();
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetAgcStatus() => enabled=%d, mode=%d", enabled, mode);
  return 0;
}

// Shared by the near and far ends, which differ only in the object passed and the error texts.
// Stops at the first refused field, and fields already set stay set: if the compression gain is
// refused, the new target level is in force but the limiter is unchanged.
int ChEAudioProcessingImpl::SetAgcConfigOn(AudioProcessing* apm, AgcConfig config, const char* const texts[3]) {
  GainControl* agc = apm->gain_control();
  if (agc->set_target_level_dbfs(config.targetLeveldBOv) != 0) return Fail(texts[0]);
  if (agc->set_compression_gain_db(config.digitalCompressionGaindB) != 0) return Fail(texts[1]);
  if (agc->enable_limiter(config.limiterEnable) != 0) return Fail(texts[2]);
  return 0;
}

int ChEAudioProcessingImpl::SetNearendAgcConfig(AgcConfig config) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAgcConfig()");
  if (!CheckInitialized("SetAgcConfig")) return -1;
  // The order must match the three steps in SetAgcConfigOn: target level, compression gain,
  // limiter.
  static const char* const kTexts[3] = {
      "SetAgcConfig() failed to set target peak |level| (or envelope) of the Agc",
      "SetAgcConfig() failed to set the range in |gain| the digital compression stage may apply",
      "SetAgcConfig() failed to set hard limiter to the signal"};
  return SetAgcConfigOn(shared_->audio_processing(), config, kTexts);
}

int ChEAudioProcessingImpl::GetNearendAgcConfig(AgcConfig& config) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAgcConfig(config=?)");
  if (!CheckInitialized("GetAgcConfig")) return -1;
  GainControl* agc = shared_->audio_processing()->gain_control();
  // The getters' results are narrowed to the unsigned 16-bit fields of AgcConfig.
  config.targetLeveldBOv = static_cast<uint16_t>(agc->target_level_dbfs());
  config.digitalCompressionGaindB = static_cast<uint16_t>(agc->compression_gain_db());
  config.limiterEnable = agc->is_limiter_enabled();
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "GetAgcConfig() => targetLeveldBOv=%u, digitalCompressionGaindB=%u, limiterEnable=%d",
             config.targetLeveldBOv, config.digitalCompressionGaindB, config.limiterEnable);
  return 0;
}

// The percentage goes to the near end's level estimator unchecked, and the estimator's result is
// the return value.
int ChEAudioProcessingImpl::SetRecordSignalMultiplier(int percent) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRecordSignalMultiplier(percent=%d)", percent);
  if (!CheckInitialized("SetRecordSignalMultiplier")) return -1;
  return shared_->audio_processing()->level_estimator()->SetRecordSignalMultiplier(percent);
}

// The multiplier itself is the return value, so -1 has to be read as a failure and not as a
// percentage.
int ChEAudioProcessingImpl::GetRecordSignalMultiplier() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRecordSignalMultiplier()");
  if (!CheckInitialized("GetRecordSignalMultiplier")) return -1;
  return shared_->audio_processing()->level_estimator()->GetRecordSignalMultiplier();
}

// Has no initialisation check and reports 0 in every case; it needs only that the near-end
// processing object exists.
int ChEAudioProcessingImpl::SetAPMMagicIDRouting(int magic_id, int routing) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAPMMagicIDRouting(magicId=%d, routing=%d)", magic_id,
             routing);
  shared_->audio_processing()->set_magicId_routing(magic_id, routing);
  return 0;
}

// Chooses between two echo cancellers, echo_cancellation() (AEC) and echo_control_mobile() (AECM),
// and turns the other one off before enabling the chosen one so that they do not both run. When
// disabling, only the chosen canceller is touched. An error part way can leave the other canceller
// already switched off.
int ChEAudioProcessingImpl::SetEcStatus(bool enable, EcModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcStatus(enable=%d, mode=%d)", enable, mode);
  if (!CheckInitialized("SetEcStatus")) return -1;
  AudioProcessing* apm = shared_->audio_processing();
  // kEcUnchanged follows the last successful choice. After a successful call with kEcAecm,
  // is_aec_mode_ is false, so kEcUnchanged makes desktop false and mobile true.
  const bool desktop = mode == kEcDefault || mode == kEcConference || mode == kEcAec ||
                       (mode == kEcUnchanged && is_aec_mode_);
  const bool mobile = mode == kEcAecm || (mode == kEcUnchanged && !is_aec_mode_);
  if (desktop) {
    if (enable) {
      if (apm->echo_control_mobile()->Enable(false) != 0) return Fail("SetEcStatus() failed to disable AECM");
      // Enable(false) reported success but the canceller still says it is on. That is recorded as
      // a warning only, and the switch goes ahead.
      if (apm->echo_control_mobile()->is_enabled()) {
        shared_->statistics().SetLastError(8097, kTraceWarning, "SetEcStatus() disable AECM before enabling AEC");
      }
    }
    if (apm->echo_cancellation()->Enable(enable) != 0) return Fail("SetEcStatus() failed to set AEC state");
    // The suppression level is written on every desktop call, also when disabling. Only
    // kEcConference asks for high; kEcUnchanged keeps the choice of canceller but sets the level
    // to moderate like the others.
    if (mode == kEcConference) {
      if (apm->echo_cancellation()->set_suppression_level(EchoCancellation::kHighSuppression) != 0) {
        return Fail("SetEcStatus() failed to set aggressiveness to high");
      }
    } else if (apm->echo_cancellation()->set_suppression_level(EchoCancellation::kModerateSuppression) != 0) {
      return Fail("SetEcStatus() failed to set aggressiveness to moderate");
    }
    // Updated only once every step has worked, so after a failure kEcUnchanged and GetEcStatus
    // still refer to the earlier choice.
    is_aec_mode_ = true;
    return 0;
  }
  if (mobile) {
    if (enable) {
      if (apm->echo_cancellation()->Enable(false) != 0) return Fail("SetEcStatus() failed to disable AEC");
      if (apm->echo_cancellation()->is_enabled()) {
        shared_->statistics().SetLastError(8097, kTraceWarning, "SetEcStatus() disable AEC before enabling AECM");
      }
    }
    if (apm->echo_control_mobile()->Enable(enable) != 0) return Fail("SetEcStatus() failed to set AECM state");
    is_aec_mode_ = false;
    return 0;
  }
  // Reached only for a mode that is none of the known values, since every known one makes either
  // desktop or mobile true.
  shared_->statistics().SetLastError(8005, kTraceError, "SetEcStatus() invalid EC mode");
  return -1;
}

// Answers with kEcAec or kEcAecm only, depending on the remembered choice. A canceller set up with
// kEcConference or kEcDefault therefore reads back as kEcAec.
int ChEAudioProcessingImpl::GetEcStatus(bool& enabled, EcModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEcStatus()");
  if (!CheckInitialized("GetEcStatus")) return -1;
  AudioProcessing* apm = shared_->audio_processing();
  if (is_aec_mode_) {
    mode = kEcAec;
    enabled = apm->echo_cancellation()->is_enabled();
  } else {
    mode = kEcAecm;
    enabled = apm->echo_control_mobile()->is_enabled();
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetEcStatus() => enabled=%i, mode=%i", enabled, mode);
  return 0;
}

// Fails for true and for false alike: it records a warning and returns -1 without touching the
// echo canceller.
int ChEAudioProcessingImpl::EnableDriftCompensation(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableDriftCompensation(enable=%d)", enable);
  if (!CheckInitialized("EnableDriftCompensation")) return -1;
  shared_->statistics().SetLastError(8097, kTraceWarning, "Drift compensation is not supported on this platform.");
  return -1;
}

// false can also mean that the engine is not initialised; only the recorded last error tells the
// two apart.
bool ChEAudioProcessingImpl::DriftCompensationEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DriftCompensationEnabled()");
  if (!CheckInitialized("DriftCompensationEnabled")) return false;
  return shared_->audio_processing()->echo_cancellation()->is_drift_compensation_enabled();
}

// Works without initialisation and returns 0 in every case. The same offset is later included in
// the trace line of GetEcDelayMetrics.
int ChEAudioProcessingImpl::SetDelayOffsetMs(int offset) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetDelayOffsetMs(offset=%d)", offset);
  shared_->audio_processing()->set_delay_offset_ms(offset);
  return 0;
}

int ChEAudioProcessingImpl::DelayOffsetMs() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DelayOffsetMs()");
  return shared_->audio_processing()->delay_offset_ms();
}

// Forwards its arguments without a trace line, an initialisation check or a last error. The caller
// sees just the echo canceller's own result.
int ChEAudioProcessingImpl::SetAECSpecialConfig(int magic_id, int hardware_flag, int delay_offset) {
  return shared_->audio_processing()->echo_cancellation()->SetAECSpecialConfig(magic_id, hardware_flag, delay_offset);
}

int ChEAudioProcessingImpl::SetEDSpecialConfig(int magic_id, int routing_mode) {
  return shared_->audio_processing()->exception_detection()->SetEDSpecialConfig(magic_id, routing_mode);
}

// Acts on the AEC only; the AECM has no part in this setting.
int ChEAudioProcessingImpl::EnableAECNLP(bool enable) {
  return shared_->audio_processing()->echo_cancellation()->enable_nlp(enable);
}

// Switches the AEC's automatic delay setting, which is separate from the fixed offset stored by
// SetDelayOffsetMs.
int ChEAudioProcessingImpl::EnableAutoDelayOffset(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableAutoDelayOffset(enable=%d)", enable);
  return shared_->audio_processing()->echo_cancellation()->enable_auto_delay(enable);
}

bool ChEAudioProcessingImpl::AutoDelayOffsetEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "AutoDelayOffsetEnabled()");
  return shared_->audio_processing()->echo_cancellation()->auto_delay_enabled();
}

// Applies routing, comfort noise and magic id in turn and stops at the first refusal, keeping what
// was already set. It only configures the AECM; choosing and enabling it is done through
// SetEcStatus.
int ChEAudioProcessingImpl::SetAecmMode(int routing, bool comfort_noise, int magic_id) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAECMMode(mode = %d, cng=%d, magicId=%d)", routing,
             comfort_noise, magic_id);
  if (!CheckInitialized("SetAECMMode")) return -1;
  EchoControlMobile* aecm = shared_->audio_processing()->echo_control_mobile();
  if (aecm->set_routing_mode(routing) != 0) return Fail("SetAECMMode() failed to set AECM routing mode");
  if (aecm->enable_comfort_noise(comfort_noise) != 0) {
    return Fail("SetAECMMode() failed to set comfort noise state for AECM");
  }
  if (aecm->set_magic_id(magic_id) != 0) return Fail("SetAECMMode() failed to set magic ID for near-end AECM");
  return 0;
}

// Needs no initialised engine. A refusal by the filter is still recorded as a last error.
int ChEAudioProcessingImpl::EnableHighPassFilter(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableHighPassFilter(%d)", enable);
  if (shared_->audio_processing()->high_pass_filter()->Enable(enable) != 0) {
    return Fail("HighPassFilter::Enable() failed.");
  }
  return 0;
}

bool ChEAudioProcessingImpl::IsHighPassFilterEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "IsHighPassFilterEnabled()");
  return shared_->audio_processing()->high_pass_filter()->is_enabled();
}

// The far-end counterpart of SetNearendNsStatus, but simpler: a single suppressor takes the mode,
// and the profile plays no part.
int ChEAudioProcessingImpl::SetFarendNsStatus(bool enable, NsModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRxNsStatus(enable=%d, mode=%d)", enable, mode);
  if (!CheckInitialized("SetRxNsStatus")) return -1;
  NoiseSuppression* ns = shared_->farend_audio_processing()->noise_suppression();
  // kNsUnchanged resolves to this suppressor's own current level, independent of the near end.
  const int level = NsModeToLevel(mode, ns->level());
  if (level < 0) {
    shared_->statistics().SetLastError(8005, kTraceError, "SetRxNsStatus() invalid Ns mode");
    return -1;
  }
  if (ns->set_level(static_cast<NoiseSuppression::Level>(level)) != 0) {
    return Fail("SetRxNsStatus() failed to set NS level");
  }
  if (ns->Enable(enable) != 0) return Fail("SetRxNsStatus() failed to set NS state");
  return 0;
}

int ChEAudioProcessingImpl::GetFarendNsStatus(bool& enabled, NsModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRxNsStatus(enable=?, mode=?)");
  if (!CheckInitialized("GetRxNsStatus")) return -1;
  NoiseSuppression* ns = shared_->farend_audio_processing()->noise_suppression();
  enabled = ns->is_enabled();
  const int m = NsLevelToMode(ns->level());
  // As at the near end, an unknown level leaves the caller's mode untouched and still counts as
  // success.
  if (m >= 0) mode = static_cast<NsModes>(m);
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetRxNsStatus() => enabled=%d, mode=%d", enabled, mode);
  return 0;
}

// Differs from SetNearendAgcStatus in two ways: it leaves the compression gain alone, so a gain
// from SetFarendAgcConfig survives this call, and it never involves the audio device.
int ChEAudioProcessingImpl::SetFarendAgcStatus(bool enable, AgcModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRxAgcStatus(enable=%d, mode=%d)", enable, mode);
  if (!CheckInitialized("SetRxAgcStatus")) return -1;
  GainControl* agc = shared_->farend_audio_processing()->gain_control();
  if (agc->set_mode(mode) != 0) return Fail("SetRxAgcStatus() failed to set Agc mode");
  if (agc->Enable(enable) != 0) return Fail("SetRxAgcStatus() failed to set Agc state");
  return 0;
}

int ChEAudioProcessingImpl::GetFarendAgcStatus(bool& enabled, AgcModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRxAgcStatus(enable=?, mode=?)");
  if (!CheckInitialized("GetRxAgcStatus")) return -1;
  GainControl* agc = shared_->farend_audio_processing()->gain_control();
  enabled = agc->is_enabled();
  mode = agc->mode();
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetRxAgcStatus() => enabled=%d, mode=%d", enabled, mode);
  return 0;
}

// Same steps and same partial effect on failure as the near-end version, applied to the far-end
// object with its own error texts.
int ChEAudioProcessingImpl::SetFarendAgcConfig(AgcConfig config) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRxAgcConfig()");
  if (!CheckInitialized("SetRxAgcConfig")) return -1;
  static const char* const kTexts[3] = {
      "SetRxAgcConfig() failed to set target peak |level|(or envelope) of the Agc",
      "SetRxAgcConfig() failed to set the range in |gain| the digital compression stage may apply",
      "SetRxAgcConfig() failed to set hard limiter to the signal"};
  return SetAgcConfigOn(shared_->farend_audio_processing(), config, kTexts);
}

int ChEAudioProcessingImpl::GetFarendAgcConfig(AgcConfig& config) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRxAgcConfig(config=?)");
  if (!CheckInitialized("GetRxAgcConfig")) return -1;
  GainControl* agc = shared_->farend_audio_processing()->gain_control();
  config.targetLeveldBOv = static_cast<uint16_t>(agc->target_level_dbfs());
  config.digitalCompressionGaindB = static_cast<uint16_t>(agc->compression_gain_db());
  config.limiterEnable = agc->is_limiter_enabled();
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "GetRxAgcConfig() => targetLeveldBOv=%u, digitalCompressionGaindB=%u, limiterEnable=%d",
             config.targetLeveldBOv, config.digitalCompressionGaindB, config.limiterEnable);
  return 0;
}

// The observer is neither stored nor called. The refusal shows up in the trace and as -1, but not
// as a last error.
int ChEAudioProcessingImpl::RegisterFarendVadObserver(ChEFarendVadCallback&) {
  Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "RegisterFarendVadObserver() not supported");
  return -1;
}

int ChEAudioProcessingImpl::DeRegisterFarendVadObserver() {
  Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "DeRegisterFarendVadObserver() not supported");
  return -1;
}

// The processing call gives no result to check, so once the engine is initialised this returns 0.
int ChEAudioProcessingImpl::EnableVoiceDetection(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableVoiceDetection(enable=%d)", enable);
  if (!CheckInitialized("EnableVoiceDetection")) return -1;
  shared_->audio_processing()->enable_voice_activity_detection(enable);
  return 0;
}

// Switches metrics and delay logging as a pair, because GetEcMetricsStatus insists that they
// agree. If the metrics call fails, the delay logging call is not made.
int ChEAudioProcessingImpl::SetEcMetricsStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetEcMetricsStatus(enable=%d)", enable);
  if (!CheckInitialized("SetEcMetricsStatus")) return -1;
  EchoCancellation* aec = shared_->audio_processing()->echo_cancellation();
  if (aec->enable_metrics(enable) != 0 || aec->enable_delay_logging(enable) != 0) {
    return Fail("SetEcMetricsStatus() unable to set EC metrics mode");
  }
  return 0;
}

int ChEAudioProcessingImpl::GetEcMetricsStatus(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEcMetricsStatus(enabled=?)");
  if (!CheckInitialized("GetEcMetricsStatus")) return -1;
  EchoCancellation* aec = shared_->audio_processing()->echo_cancellation();
  const bool metrics = aec->are_metrics_enabled();
  // One flag cannot describe two different states, so a mismatch is an error and enabled is not
  // written.
  if (metrics != aec->is_delay_logging_enabled()) {
    return Fail("GetEcMetricsStatus() delay logging and echo mode are not the same");
  }
  enabled = metrics;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetEcMetricsStatus() => enabled=%d", enabled);
  return 0;
}

// Needs the AEC to be running: with the AECM chosen or echo cancellation off it records a warning
// and returns -1. The four outputs are written only after the metrics were read, so a failure
// leaves all of them unchanged.
int ChEAudioProcessingImpl::GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEchoMetrics(ERL=?, ERLE=?, RERL=?, A_NLP=?)");
  if (!CheckInitialized("GetEchoMetrics")) return -1;
  EchoCancellation* aec = shared_->audio_processing()->echo_cancellation();
  if (!aec->is_enabled()) {
    shared_->statistics().SetLastError(8097, kTraceWarning, "GetEchoMetrics() AudioProcessingModule AEC is not enabled");
    return -1;
  }
  EchoCancellation::Metrics metrics;
  if (aec->GetMetrics(&metrics) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "GetEchoMetrics(), AudioProcessingModule metrics error");
    return -1;
  }
  // Takes the instant value of each metric, not a figure over a longer time.
  ERL = metrics.echo_return_loss.instant;
  ERLE = metrics.echo_return_loss_enhancement.instant;
  RERL = metrics.residual_echo_return_loss.instant;
  A_NLP = metrics.a_nlp.instant;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetEchoMetrics() => ERL=%d, ERLE=%d, RERL=%d, A_NLP=%d", ERL,
             ERLE, RERL, A_NLP);
  return 0;
}

int ChEAudioProcessingImpl::GetEcDelayMetrics(int& delay_median, int& delay_std) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetEcDelayMetrics(median=?, std=?)");
  if (!CheckInitialized("GetEcDelayMetrics")) return -1;
  AudioProcessing* apm = shared_->audio_processing();
  EchoCancellation* aec = apm->echo_cancellation();
  if (!aec->is_enabled()) {
    shared_->statistics().SetLastError(8097, kTraceWarning,
                                       "GetEcDelayMetrics() AudioProcessingModule AEC is not enabled");
    return -1;
  }
  // Read into locals first, so a failed query does not overwrite the caller's values. fraction has
  // no output parameter and appears only in the trace line.
  int median = 0;
  int std = 0;
  float fraction = 0.0f;
  if (aec->GetDelayMetrics(&median, &std, &fraction) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "GetEcDelayMetrics(), AudioProcessingModule delay-logging error");
    return -1;
  }
  delay_median = median;
  delay_std = std;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "GetEcDelayMetrics() => delay_median=%d, delay_std=%d, delay_frac = %f, delay_offset=%d", median, std,
             fraction, apm->delay_offset_ms());
  return 0;
}

// The path is handed on unexamined and the processing object's result is returned. A failure there
// adds no last error in this method.
int ChEAudioProcessingImpl::StartDebugRecording(const char* path) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartDebugRecording()");
  if (!CheckInitialized("StartDebugRecording")) return -1;
  return shared_->audio_processing()->StartDebugRecording(path);
}

int ChEAudioProcessingImpl::StopDebugRecording() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopDebugRecording()");
  if (!CheckInitialized("StopDebugRecording")) return -1;
  return shared_->audio_processing()->StopDebugRecording();
}

// Acts on the near-end object only, with no trace line and no initialisation check.
int ChEAudioProcessingImpl::ClearAudioPacketQueue() {
  shared_->audio_processing()->ClearAudioPacketQueue();
  return 0;
}

// Can be used before initialisation, like the high-pass filter switch; a refusal is recorded as
// error 8097.
int ChEAudioProcessingImpl::EnableNearEndMusicDetection(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableNearEndMusicDetection(%d)", enable);
  if (shared_->audio_processing()->music_detection()->Enable(enable) != 0) {
    return Fail("MusicDetection::Enable() failed.");
  }
  return 0;
}

bool ChEAudioProcessingImpl::IsNearEndMusicDetectionEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "IsNearEndMusicDetectionEnabled()");
  return shared_->audio_processing()->music_detection()->is_enabled();
}

// Switches the detector as a whole; howling control and the special configuration have their own
// methods and are not changed here.
int ChEAudioProcessingImpl::EnableNearEndExceptionDetection(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableNearEndExceptionDetection(%d)", enable);
  if (shared_->audio_processing()->exception_detection()->Enable(enable) != 0) {
    return Fail("ExceptionDetection::Enable() failed.");
  }
  return 0;
}

bool ChEAudioProcessingImpl::IsNearEndExceptionDetectionEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "IsNearEndExceptionDetectionEnabled()");
  return shared_->audio_processing()->exception_detection()->is_enabled();
}

// Returns the detector's result directly, so unlike EnableNearEndExceptionDetection a refusal
// records no last error here.
int ChEAudioProcessingImpl::SetNearEndExceptionDetectionHowlingControl(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNearEndExceptionDetectionHowlingControl(%d)", enable);
  return shared_->audio_processing()->exception_detection()->set_howling_control(enable);
}

// Returns -1 for either value. The last error tells why: 8026 before initialisation, 8003 for the
// unsupported feature after it.
int ChEAudioProcessingImpl::SetTypingDetectionStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetTypingDetectionStatus(enable=%d)", enable);
  if (!CheckInitialized("SetTypingDetectionStatus")) return -1;
  shared_->statistics().SetLastError(8003, kTraceError, "SetTypingDetectionStatus() is not supported");
  return -1;
}

int ChEAudioProcessingImpl::GetTypingDetectionStatus(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetTypingDetectionStatus(enabled=?)");
  if (!CheckInitialized("GetTypingDetectionStatus")) return -1;
  // The answer is the enabled state of the near end's voice_detection() component.
  enabled = shared_->audio_processing()->voice_detection()->is_enabled();
  return 0;
}

// The unnamed output is never written, so a caller must not read it after this call.
int ChEAudioProcessingImpl::TimeSinceLastTyping(int&) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "TimeSinceLastTyping()");
  if (!CheckInitialized("TimeSinceLastTyping")) return -1;
  shared_->statistics().SetLastError(8003, kTraceError, "TimeSinceLastTyping() is not supported");
  return -1;
}

// All five parameters are ignored, and the outcome is the same as for SetTypingDetectionStatus.
int ChEAudioProcessingImpl::SetTypingDetectionParameters(int, int, int, int, int) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetTypingDetectionParameters()");
  if (!CheckInitialized("SetTypingDetectionParameters")) return -1;
  shared_->statistics().SetLastError(8003, kTraceError, "SetTypingDetectionParameters() is not supported");
  return -1;
}

void ChEAudioProcessingImpl::EnableStereoChannelSwapping(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableStereoChannelSwapping(enable=%d)", enable);
}

// Reports false whatever was passed to EnableStereoChannelSwapping, which only traces its
// argument.
bool ChEAudioProcessingImpl::IsStereoChannelSwappingEnabled() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "IsStereoChannelSwappingEnabled()");
  return false;
}

}  // namespace KovraRTC
