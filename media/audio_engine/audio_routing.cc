// Routing and near-end processing set-up of the audio engine wrapper: on
// every route change the whole processing chain (echo, noise, gain, source
// separation, detectors) is applied again; afterwards single switches may
// change one part of it until the next route change.
#include "media/audio_engine/audio_engine_profile.h"
#include "media/audio_engine/audio_engine_wrapper.h"
#include "media/audio_engine/voice_engine/api/ch_e_audio_processing.h"
#include "media/audio_engine/voice_engine/engine_event_data.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"

namespace kovra {
namespace media {

using KovraRTC::Trace;
namespace profile = kovra::profile;

namespace {

// One row per device model, with separate offsets because the echo delay can depend on whether
// OpenSL is in use: model 1 has 80 ms without it and 124 ms with it.
struct AecDelayOffset {
  int magic_id;
  int offset_ms;         // without "useOpensl"
  int opensl_offset_ms;  // with it
};

// Echo delay offsets by device model number. The models of this platform's
// built-in profiles (4000 to 4003) have no row: their offset is 0.
const AecDelayOffset kAecDelayOffsets[] = {
    {1, 80, 124},    {2, 188, 128},   {4, 192, 192},   {20, 216, 216},  {22, 180, 180},
    {25, 80, 80},    {30, 64, 64},    {31, 180, 180},  {65, 240, 240},  {127, 180, 180},
    {900, 366, 366}, {906, 240, 240}, {916, 240, 240}, {990, 182, 182}, {3001, 140, 140},
    {3002, 84, 84},  {3003, 48, 48},
};

// The model whose processing always runs as on route 1.
const int kFixedRouteMagicId = 990;

const int kAgcTargetLevelDbov = 3;
// A route change applies 3 dB of digital compression gain, while switching gain control on through
// enableAPMmodules applies 9 dB, which lasts until the next route change or setMicSensitivity.
const int kAgcRoutingCompressionDb = 3;
const int kAgcSwitchCompressionDb = 9;

}  // namespace

// Only stores the offset; the caller has to pass it on to the processing. A model without a row
// gets 0, so an offset from an earlier call never lingers.
int AudioEngineWrapper::setProfiledAecDelayOffset(int magicId, int /*routing*/) {
  const bool opensl = ProfileBool("useOpensl", false);
  int offset = 0;
  for (const AecDelayOffset& row : kAecDelayOffsets) {
    if (row.magic_id == magicId) {
      offset = opensl ? row.opensl_offset_ms : row.offset_ms;
      break;
    }
  }
  echo_delay_offset_ms_ = offset;
  return 0;
}

// The type is remembered even without a processing interface, when the result is -1. For kAecOff
// the canceller is disabled and mode 0 is passed as a neutral value.
int AudioEngineWrapper::setAecType(AEC_TYPE type) {
  aec_type_ = static_cast<int>(type);
  if (audio_processing_ == nullptr) return -1;
  audio_processing_->SetEcStatus(aec_type_ != kAecOff,
                                 static_cast<KovraRTC::EcModes>(aec_type_ == kAecOff ? 0 : aec_type_));
  return 0;
}

// The order matters: route and flags are stored first, the delay offset is computed before the
// canceller receives it, and the flags are final before noise suppression and gain control are
// set. Without audio_processing_ the result is -1, but the stored route, flags and event fields
// remain.
int AudioEngineWrapper::setAudioOutputRouting(AUDIO_OUTPUT_ROUTING routing) {
  // 1. The route and the switches the profile asks for.
  audio_output_routing_ = static_cast<int>(routing);
  const int magic_id = ProfileInt("magicId", 0);
  const bool hw_apm = ProfileBool("hwAPM", false);
  aec_on_ = ProfileBool("aecOn", true);
  agc_on_ = ProfileBool("agcOn", true);
  ns_on_ = ProfileBool("nsOn", true);
  // Source separation needs all three: the profile switch, a route above 2 and a session that
  // carries video. On route 2 it stays off whatever the profile says.
  bss_on_ = ProfileBool("bssOn", false) && audio_output_routing_ > 2 && carries_video_;

  // 2. Counters.
  EngineEventFields()[kEventOutputRouting] = audio_output_routing_;
  EngineEventFields()[kEventMagicId] = magic_id;

  // 3.
  if (base_ != nullptr) base_->SetAudioRouting(audio_output_routing_);
  if (audio_processing_ == nullptr) return -1;

  // 4. Device-specific processing route and echo delay offset.
  const int processing_routing = magic_id == kFixedRouteMagicId ? 1 : audio_output_routing_;
  audio_processing_->SetAPMMagicIDRouting(magic_id, processing_routing);
  setProfiledAecDelayOffset(magic_id, processing_routing);

  // 5.
  aec_type_ = kAecFull;
  // Replaces the values read at the top: agcOn and nsOn from the profile count only together with
  // overrideAPM. With agcOn false and no override, gain control still ends up on.
  agc_on_ = true;
  ns_on_ = true;
  // Cleared so that a later unmute, which restores the detector from this field, leaves it off as
  // well.
  exception_detection_on_ = false;
  if (ProfileBool("overrideAPM", false)) {
    aec_on_ = ProfileBool("aecOn", true);
    agc_on_ = ProfileBool("agcOn", true);
    ns_on_ = ProfileBool("nsOn", true);
  }

  // 6. The full echo canceller, whatever the echo flag says: only an
  // explicit switch turns echo cancellation off.
  setAecType(static_cast<AEC_TYPE>(kAecFull));
  audio_processing_->SetEcMetricsStatus(true);
  audio_processing_->SetDelayOffsetMs(echo_delay_offset_ms_);
  audio_processing_->EnableAutoDelayOffset(true);
  audio_processing_->SetAECSpecialConfig(magic_id, hw_apm ? 1 : 0, echo_delay_offset_ms_);

  // 7.
  audio_processing_->SetNearendNsStatus(ns_on_, KovraRTC::kNsHighSuppression, magic_id);
  audio_processing_->SetNearendAgcStatus(agc_on_, KovraRTC::kAgcAdaptiveAnalog);
  KovraRTC::AgcConfig config;
  config.targetLeveldBOv = kAgcTargetLevelDbov;
  config.digitalCompressionGaindB = kAgcRoutingCompressionDb;
  config.limiterEnable = true;
  audio_processing_->SetNearendAgcConfig(config);

  // 8. Two-microphone source separation.
  if (base_ != nullptr) base_->SetDualChannelProcessing(bss_on_);
  audio_processing_->SetNearendBssStatus(bss_on_);
  if (bss_on_) {
    audio_processing_->SetBssTargetAngle(static_cast<float>(profile::GetAudioEngineDoubleValue("targetAngle", 90.0)));
    audio_processing_->SetBssMicrophoneSpacing(
        static_cast<float>(profile::GetAudioEngineDoubleValue("micSpacing", 13.0)));
    audio_processing_->SetBssDoaTrackingStatus(false);
  }

  // 9., 10.
  const int app_mode = ProfileInt("appMode", 0);
  // Detection is only ever turned off here. In other modes it keeps the state it had, so moving
  // from appMode 4 to 0 does not bring it back.
  if (ProfileInt("cpuPower", 0) != 0 || app_mode == 1 || app_mode == 4 || app_mode == 6) {
    audio_processing_->EnableVoiceDetection(false);
  }
  audio_processing_->EnableNearEndExceptionDetection(false);

  // 11.
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0,
             "Application Config module:  Route %d, NS %s, AEC %s, AGC %s, BSS %s", processing_routing,
             ns_on_ ? "on" : "off", AecTypeName(aec_type_), agc_on_ ? "on" : "off", bss_on_ ? "on" : "off");
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "MID = %d, Routing = %d", magic_id,
             audio_output_routing_);
  return 0;
}

// Module 1 is echo cancellation, 2 gain control and 3 noise suppression; other numbers change
// nothing but still trace and return 0. Without a processing interface it returns before any flag
// changes.
int AudioEngineWrapper::enableAPMmodules(int module, bool on) {
  const int delay_offset = ProfileInt("aecDelayOffset", 0);
  const int magic_id = ProfileInt("magicId", 0);
  const bool hw_apm = ProfileBool("hwAPM", false);
  if (audio_processing_ == nullptr) return -1;
  if (module == 1) {
    aec_on_ = on;
    if (on) {
      setAecType(static_cast<AEC_TYPE>(kAecFull));
      setProfiledAecDelayOffset(magic_id, audio_output_routing_);
      audio_processing_->SetEcMetricsStatus(true);
      // The processing receives aecDelayOffset from the profile, 0 by default, while the table
      // value goes only to echo_delay_offset_ms_.
      audio_processing_->SetDelayOffsetMs(delay_offset);
      audio_processing_->EnableAutoDelayOffset(true);
      audio_processing_->SetAECSpecialConfig(magic_id, hw_apm ? 1 : 0, delay_offset);
    } else {
      setAecType(static_cast<AEC_TYPE>(kAecOff));
    }
  } else if (module == 2) {
    agc_on_ = on;
    if (on) {
      KovraRTC::AgcConfig config;
      config.targetLeveldBOv = kAgcTargetLevelDbov;
      config.digitalCompressionGaindB = kAgcSwitchCompressionDb;
      config.limiterEnable = true;
      audio_processing_->SetNearendAgcConfig(config);
    }
    // This switch selects the fixed digital mode, whereas setAudioOutputRouting and setAgcStatus
    // select the adaptive analog one. The configuration above is written only when switching on.
    audio_processing_->SetNearendAgcStatus(agc_on_, KovraRTC::kAgcFixedDigital);
  } else if (module == 3) {
    ns_on_ = on;
    audio_processing_->SetNearendNsStatus(on, KovraRTC::kNsHighSuppression, magic_id);
  }
  Trace::Add(KovraRTC::kTraceWarning, KovraRTC::kTraceMediaEngine, 0, "APM is overrided, aec %d, ns %d, agc %d",
             aec_on_ ? 1 : 0, ns_on_ ? 1 : 0, agc_on_ ? 1 : 0);
  return 0;
}

// The flag is stored even outside a call, where the result is -1 and the processing is not
// touched. A route change later sets the flag anew.
int AudioEngineWrapper::setAgcStatus(bool enable) {
  agc_on_ = enable;
  Trace::Add(KovraRTC::kTraceDebugInfo, KovraRTC::kTraceMediaEngine, 0, "setAGC, AGC %s, Gain = %d dB",
             enable ? "On" : "Off", agc_gain_);
  if (!in_call_ || audio_processing_ == nullptr) return -1;
  audio_processing_->SetNearendAgcStatus(enable, KovraRTC::kAgcAdaptiveAnalog);
  return 0;
}

int AudioEngineWrapper::setNsStatus(bool enable) {
  ns_on_ = enable;
  if (!in_call_ || audio_processing_ == nullptr) return -1;
  // Passes kNsUnchanged so that only the on/off state changes and the suppression level set by the
  // last route change stays.
  audio_processing_->SetNearendNsStatus(enable, KovraRTC::kNsUnchanged, 0);
  return 0;
}

int AudioEngineWrapper::setBssStatus(bool on) {
  // Unlike a route change, this does not check the route; video alone decides whether the request
  // is honoured. Angle and spacing are not sent from here.
  bss_on_ = on && carries_video_;
  if (!in_call_ || audio_processing_ == nullptr) return -1;
  audio_processing_->SetNearendBssStatus(bss_on_);
  return 0;
}

// Each step is worth 2 dB, so levels 0 to 10 map to 0 to 20 dB and level 5 gives 10 dB. The next
// route change sets the gain back to 3 dB.
int AudioEngineWrapper::setMicSensitivity(int level) {
  Trace::Add(KovraRTC::kTraceApiCall, KovraRTC::kTraceMediaEngine, 0, "setMicSensitivity, Gain = %d dB", level * 2);
  if (level < 0 || level > 10) {
    Trace::Add(KovraRTC::kTraceWarning, KovraRTC::kTraceMediaEngine, 0,
               "setMicSensitivity failed, legal values are between [0, 10]");
    return -1;
  }
  if (audio_processing_ == nullptr) return -1;
  KovraRTC::AgcConfig config;
  // Reads the current configuration first so that target level and limiter survive; only the
  // compression gain is replaced.
  if (audio_processing_->GetNearendAgcConfig(config) != 0) return -1;
  config.digitalCompressionGaindB = static_cast<uint16_t>(level * 2);
  audio_processing_->SetNearendAgcConfig(config);
  return 0;
}

int AudioEngineWrapper::setMuteStatus(bool mute) {
  muted_ = mute;
  if (audio_processing_ != nullptr) {
    // Muting stops the detector without changing exception_detection_on_, so unmuting can restore
    // the earlier choice from that field.
    audio_processing_->EnableNearEndExceptionDetection(mute ? false : exception_detection_on_);
  }
  if (base_ != nullptr) base_->setMuteStatus(mute);
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "setMuteStatus, muted: %s", mute ? "On" : "Off");
  return 0;
}

}  // namespace media
}  // namespace kovra
