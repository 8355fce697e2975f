#include "media/audio_engine/voice_engine/ch_e_base_impl.h"

#include <cstdio>
#include <cstring>

#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_device/audio_device.h"
#include "media/audio_engine/raw_audio/raw_audio_handler.h"
#include "media/audio_engine/voice_engine/api/ch_e_network.h"
#include "media/audio_engine/voice_engine/che_file_recorder.h"
#include "media/audio_engine/voice_engine/output_mixer.h"
#include "media/audio_engine/voice_engine/packet_assembler.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/level_estimator.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/logging.h"
#include "media/base/system/process_thread.h"
#include "media/base/signal_processing/signal_processing.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

const char kVersionText[] = "AudioEngine 4.1.0\n";
const char kBuildFormat[] = "Build: svn:%s %s\n";
const char kBuildNumber[] = "1.0";
const char kBuildStamp[] = __DATE__ " " __TIME__;
const char kExternalText[] = "External recording and playout build\n";

bool EqualNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

ChEBaseImpl::ChEBaseImpl(const Config& config)
    : SharedData(config),
      callback_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      primary_assembler_(new PacketAssembler()),
      secondary_assembler_(new PacketAssembler()),
      file_recorder_(new ChEFileRecorder(instance_id_)) {
  memset(send_buffer_, 0, sizeof(send_buffer_));
  check_time_ms_ = clock_->TimeInMilliseconds();
  Trace::Add(kTraceMemory, kTraceVoice, instance_id_, "ChEBaseImpl() - ctor");
}

ChEBaseImpl::~ChEBaseImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, instance_id_, "~ChEBaseImpl() - dtor");
  TerminateInternal();
  DestroyTestTransport();
  file_recorder_.reset();
  raw_capture_handler_.reset();
  secondary_assembler_.reset();
  primary_assembler_.reset();
}

int32_t ChEBaseImpl::Fail(int32_t code, TraceLevel level, const char* text) {
  statistics_.SetLastError(code, level, text);
  return -1;
}

// ------------------------------------------------------------- registrations

int ChEBaseImpl::RegisterAudioEngineObserver(AudioEngineObserver& observer) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RegisterAudioEngineObserver(observer=0x%d)",
             static_cast<int>(reinterpret_cast<intptr_t>(&observer)));
  CriticalSectionScoped lock(callback_critsect_.get());
  if (observer_ != nullptr) {
    return Fail(8088, kTraceError, "RegisterAudioEngineObserver() observer already enabled");
  }
  observer_ = &observer;
  return 0;
}

int ChEBaseImpl::DeRegisterAudioEngineObserver() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterAudioEngineObserver()");
  CriticalSectionScoped lock(callback_critsect_.get());
  if (observer_ == nullptr) {
    statistics_.SetLastError(8088, kTraceError, "DeRegisterAudioEngineObserver() observer already disabled");
    return 0;
  }
  observer_ = nullptr;
  return 0;
}

int ChEBaseImpl::RegisterExternalTransport(voe::Transport& transport) {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (external_transport_ != nullptr) {
    return Fail(8088, kTraceError, "RegisterExternalTransport() external transport already enabled");
  }
  external_transport_ = &transport;
  return 0;
}

int ChEBaseImpl::DeRegisterExternalTransport() {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (external_transport_ == nullptr) {
    statistics_.SetLastError(8088, kTraceWarning,
                             "DeRegisterExternalTransport() external transport already disabled");
    return 0;
  }
  external_transport_ = nullptr;
  return 0;
}

int ChEBaseImpl::RegisterChETransport(ChETransport& transport) {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (che_transport_ != nullptr) {
    return Fail(8088, kTraceError, "RegisterChETransport() external transport already enabled");
  }
  che_transport_ = &transport;
  return 0;
}

int ChEBaseImpl::DeRegisterChETransport() {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (che_transport_ == nullptr) {
    statistics_.SetLastError(8088, kTraceWarning, "DeRegisterChETransport() external transport already disabled");
    return 0;
  }
  che_transport_ = nullptr;
  return 0;
}

int ChEBaseImpl::registerJitterStatisticsCallBack(ChENetEQ& statistics) {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (neteq_statistics_ != nullptr) {
    return Fail(8088, kTraceError, "registerJitterStatisticsCallBack() external transport already enabled");
  }
  neteq_statistics_ = &statistics;
  return 0;
}

int ChEBaseImpl::deRegisterJitterStatisticsCallBack() {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (neteq_statistics_ == nullptr) {
    statistics_.SetLastError(8088, kTraceWarning,
                             "deRegisterJitterStatisticsCallBack() external transport already disabled");
    return 0;
  }
  neteq_statistics_ = nullptr;
  return 0;
}

// ---------------------------------------------------------------- init, term

int ChEBaseImpl::Init(bool /*flag*/) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "Init()");
  CriticalSectionScoped lock(api_critsect_.get());
  KovraRtcSpl_Init();
  if (statistics_.Initialized()) return 0;
  if (process_thread_ == nullptr || process_thread_->Start() != 0) {
    return Fail(10011, kTraceError, "Init() failed to start module process thread");
  }
  // A failed step undoes the earlier ones, so that a later Init can start
  // the process thread and the device again.
  if (InitADM() != 0) {
    UndoFailedInit();
    return Fail(9034, kTraceError, "Init() failed to initialize Audio Device Module");
  }
  if (InitAPM() != 0) {
    UndoFailedInit();
    return Fail(9009, kTraceError, "Init() failed to initialize Audio Processing Module");
  }
  if (InitACMAndRtpRtcp() != 0) {
    UndoFailedInit();
    return Fail(9035, kTraceError, "Init() failed to initialize Audio Coding Module");
  }
  if (output_mixer_ != nullptr) output_mixer_->set_neteq_statistics(neteq_statistics_);
  statistics_.SetInitialized();
  return 0;
}

void ChEBaseImpl::UndoFailedInit() {
  if (acm_ != nullptr) {
    acm_->RegisterTransportCallback(nullptr);
    acm_->RegisterVADCallback(nullptr);
  }
  if (audio_device_ != nullptr) {
    process_thread_->DeRegisterModule(audio_device_);
    audio_device_->RegisterEventObserver(nullptr);
    audio_device_->RegisterAudioCallback(nullptr);
    audio_device_->Terminate();
  }
  process_thread_->Stop();
}

int32_t ChEBaseImpl::InitADM() {
  AudioDeviceModule* adm = audio_device_;
  if (adm == nullptr) {
    statistics_.SetLastError(10028, kTraceError, "InitADM() failed to initialize the ADM");
    return -1;
  }
  if (adm->RegisterEventObserver(this) != 0) {
    statistics_.SetLastError(10028, kTraceWarning, "InitADM() failed to register event observer for the ADM");
  }
  if (adm->RegisterAudioCallback(this) != 0) {
    statistics_.SetLastError(10028, kTraceWarning, "InitADM() failed to register audio callback for the ADM");
  }
  adm->SetExternalDevice(kovra::profile::GetAudioEngineBooleanValue("useAudioExternalDevice", false));
  const int32_t result = adm->Init();
  if (result != 0) {
    if (observer_ != nullptr) observer_->OnError(result);
    statistics_.SetLastError(10028, kTraceError, "InitADM() failed to initialize the ADM");
    return -1;
  }
  if (process_thread_->RegisterModule(adm) != 0) {
    statistics_.SetLastError(10028, kTraceError, "InitADM() failed to register the ADM");
    return -1;
  }
  if (adm->SetPlayoutDevice(static_cast<uint16_t>(0)) != 0) {
    statistics_.SetLastError(10028, kTraceDebugInfo, "InitADM() failed to set the default output device");
  }
  bool available = false;
  if (adm->SpeakerIsAvailable(&available) != 0) {
    statistics_.SetLastError(9005, kTraceDebugInfo,
                             "InitADM() failed to check speaker availability, trying to initialize speaker anyway");
  } else if (!available) {
    statistics_.SetLastError(9005, kTraceError, "InitADM() speaker not available, trying to initialize speaker anyway");
  }
  if (adm->InitSpeaker() != 0) {
    statistics_.SetLastError(9005, kTraceError, "InitADM() failed to initialize the speaker");
  }
  if (adm->SetRecordingDevice(static_cast<uint16_t>(0)) != 0) {
    statistics_.SetLastError(8090, kTraceDebugInfo, "InitADM() failed to set the default input device");
  }
  available = false;
  if (adm->MicrophoneIsAvailable(&available) != 0) {
    statistics_.SetLastError(
        9004, kTraceDebugInfo,
        "InitADM() failed to check microphone availability, trying to initialize microphone anyway");
  } else if (!available) {
    statistics_.SetLastError(9004, kTraceError,
                             "InitADM() microphone not available, trying to initialize microphone anyway");
  }
  if (adm->InitMicrophone() != 0) {
    statistics_.SetLastError(9004, kTraceError, "InitADM() failed to initialize the microphone");
  }
  available = false;
  if (adm->StereoPlayoutIsAvailable(&available) != 0) {
    statistics_.SetLastError(8090, kTraceWarning, "InitADM() failed to query stereo playout mode");
  }
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, -1, "%s:SetStereoPlayout, stereo playout=%d", "InitADM",
             available ? 1 : 0);
  if (adm->SetStereoPlayout(available) != 0) {
    statistics_.SetLastError(8090, kTraceWarning, "InitADM() failed to set mono/stereo playout mode");
  }
  available = false;
  adm->StereoRecordingIsAvailable(&available);
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, -1, "%s:SetStereoRecording, stereo recording=%d", "InitADM",
             available ? 1 : 0);
  if (adm->SetStereoRecording(available) != 0) {
    statistics_.SetLastError(8090, kTraceWarning, "InitADM() failed to set mono/stereo recording mode");
  }
  return 0;
}

int32_t ChEBaseImpl::InitAPM() {
  AudioProcessing* apm = near_apm_.get();
  AudioProcessing* far = far_apm_.get();
  if (apm == nullptr || far == nullptr) {
    LOG(LS_ERROR) << "AudioProcessing::Create failed";
    return -1;
  }
#define KOVRA_APM_STEP(call, text) \
  if ((call) != 0) {               \
    LOG(LS_ERROR) << text;         \
    return -1;                     \
  }
  KOVRA_APM_STEP(apm->echo_cancellation()->set_device_sample_rate_hz(48000),
                 "set_device_sample_rate_hz failed: set_device_sample_rate_hz=48000")
  KOVRA_APM_STEP(apm->set_sample_rate_hz(16000), "set_sample_rate_hz failed: set_sample_rate_hz=16000")
  KOVRA_APM_STEP(apm->set_num_channels(1, 1), "set_num_channels failed: set_num_channels=1, set_num_channels=1")
  KOVRA_APM_STEP(apm->set_num_reverse_channels(1),
                 "set_num_reverse_channels failed: set_num_reverse_channels=1")
  KOVRA_APM_STEP(apm->high_pass_filter()->Enable(true),
                 "high_pass_filter()->Enable failed: high_pass_filter()->Enable=kDefaultHpState")
  KOVRA_APM_STEP(apm->echo_cancellation()->enable_drift_compensation(false),
                 "enable_drift_compensation failed: enable_drift_compensation=false")
  KOVRA_APM_STEP(apm->noise_suppression()->set_level(NoiseSuppression::kModerate),
                 "noise_suppression()->set_level failed: noise_suppression()->set_level=kDefaultNsMode")
  KOVRA_APM_STEP(apm->noise_suppression2()->set_level(NoiseSuppression::kModerate),
                 "noise_suppression()->set_level failed: noise_suppression()->set_level=kDefaultNsMode")
  KOVRA_APM_STEP(apm->gain_control()->set_analog_level_limits(0, 255),
                 "agc->set_analog_level_limits failed: agc->set_analog_level_limits=kMinVolumeLevel, "
                 "agc->set_analog_level_limits=kMaxVolumeLevel")
  KOVRA_APM_STEP(apm->gain_control()->set_mode(kAgcAdaptiveAnalog),
                 "agc->set_mode failed: agc->set_mode=kDefaultAgcMode")
  KOVRA_APM_STEP(apm->gain_control()->Enable(true), "agc->Enable failed: agc->Enable=kDefaultAgcState")
  KOVRA_APM_STEP(apm->level_estimator()->Enable(true),
                 "level_estimator->Enable failed: level_estimator->Enable=kDefaultLeState")
  KOVRA_APM_STEP(apm->exception_detection()->Enable(true),
                 "exception_detection->Enable failed: exception_detection->Enable=kDefaultEdState")
#undef KOVRA_APM_STEP
  statistics_.SetLastError(0);
  const bool agc_enabled =
      apm->gain_control()->mode() == kAgcAdaptiveAnalog && apm->gain_control()->is_enabled();
  if (audio_device_->SetAGC(agc_enabled) != 0) {
    LOG(LS_ERROR) << "audio_device()->SetAGC failed: agc_enabled=" << agc_enabled;
    statistics_.SetLastError(10028, kTraceWarning, "InitAPM");
  }
  if (far->set_num_channels(1, 1) != 0) {
    statistics_.SetLastError(8090, kTraceWarning,
                             "InitAPM()  failed to set channels for the primary audio stream");
  }
  if (far->high_pass_filter()->Enable(false) != 0) {
    statistics_.SetLastError(8097, kTraceWarning,
                             "InitAPM() failed to set the high-pass filter for far-end AP module");
  }
  if (far->noise_suppression()->set_level(NoiseSuppression::kModerate) != 0) {
    statistics_.SetLastError(8097, kTraceWarning,
                             "InitAPM()  failed to set noise reduction level for far-end AP module");
  }
  if (far->noise_suppression()->Enable(false) != 0) {
    statistics_.SetLastError(8097, kTraceWarning,
                             "InitAPM()  failed to set noise reduction state for far-end AP module");
  }
  if (far->gain_control()->set_mode(kAgcAdaptiveDigital) != 0) {
    statistics_.SetLastError(8097, kTraceWarning, "InitAPM()  failed to set AGC mode for far-end AP module");
  }
  if (far->gain_control()->Enable(false) != 0) {
    statistics_.SetLastError(8097, kTraceWarning, "InitAPM()  failed to set AGC state for far-end AP module");
  }
  if (far->level_estimator()->Enable(true) != 0) {
    statistics_.SetLastError(8097, kTraceWarning, "InitAPM()  failed to set LE state for far-end AP module");
  }
  return 0;
}

int32_t ChEBaseImpl::InitACMAndRtpRtcp() {
  AudioCodingModule* acm = acm_.get();
  if (acm == nullptr || acm->InitializeReceiver() == -1 || acm->InitializeSender() == -1) {
    return Fail(10027, kTraceError, "Init() unable to initialize the ACM - 1");
  }
  if (acm->RegisterTransportCallback(this) == -1 || acm->RegisterVADCallback(this) == -1) {
    return Fail(10032, kTraceError, "Init() ACM callbacks not registered");
  }
  const uint8_t count = static_cast<uint8_t>(AudioCodingModule::NumberOfCodecs());
  for (int index = 0; index < count; ++index) {
    CodecInst codec;
    memset(&codec, 0, sizeof(codec));
    if (AudioCodingModule::Codec(index, &codec) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "InitACMAndRtpRtcp() unable to register %s (%d/%d/%d/%d) to RTP/RTCP receiver", codec.plname,
                 codec.pltype, codec.plfreq, codec.channels, codec.rate);
      continue;
    }
    if (EqualNoCase(codec.plname, "PCMU") && codec.channels == 1) {
      if (acm->RegisterSendCodec(codec) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "InitACMAndRtpRtcp() failed to register codec to ACM");
        return -1;
      }
    }
    if (EqualNoCase(codec.plname, "CN")) {
      if (acm->RegisterSendCodec(codec) != 0 || acm->RegisterReceiveCodec(codec) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "InitACMAndRtpRtcp() failed to register CN (%d/%d) correctly - 1", codec.pltype, codec.plfreq);
      }
    }
    if (EqualNoCase(codec.plname, "RED")) {
      if (acm->RegisterReceiveCodec(codec) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "InitACMAndRtpRtcp() failed to register RED (%d/%d) correctly", codec.pltype, codec.plfreq);
      }
    }
  }
  primary_assembler_->FlushFrameList();
  secondary_assembler_->FlushFrameList();
  return 0;
}

int ChEBaseImpl::Terminate() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "Terminate()");
  CriticalSectionScoped lock(api_critsect_.get());
  return TerminateInternal();
}

int32_t ChEBaseImpl::TerminateInternal() {
  if (!statistics_.Initialized()) return 0;
  StopSend();
  StopPlayout();
  if (acm_ != nullptr) {
    if (acm_->RegisterTransportCallback(nullptr) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "TerminateInternal() failed to de-register transport callback (Audio coding module)");
    }
    if (acm_->RegisterVADCallback(nullptr) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "TerminateInternal() failed to de-register VAD callback (Audio coding module)");
    }
  }
  if (process_thread_ != nullptr) {
    if (audio_device_ != nullptr && process_thread_->DeRegisterModule(audio_device_) != 0) {
      statistics_.SetLastError(10011, kTraceError, "TerminateInternal() failed to deregister ADM");
    }
    if (process_thread_->Stop() != 0) {
      statistics_.SetLastError(10011, kTraceError, "TerminateInternal() failed to stop module process thread");
    }
  }
  if (audio_device_ != nullptr) {
    if (audio_device_->StopPlayout() != 0) {
      statistics_.SetLastError(8090, kTraceWarning, "TerminateInternal() failed to stop playout");
    }
    if (audio_device_->StopRecording() != 0) {
      statistics_.SetLastError(8090, kTraceWarning, "TerminateInternal() failed to stop recording");
    }
    if (audio_device_->RegisterEventObserver(nullptr) != 0) {
      statistics_.SetLastError(10028, kTraceWarning,
                               "TerminateInternal() failed to de-register event observer for the ADM");
    }
    if (audio_device_->RegisterAudioCallback(nullptr) != 0) {
      statistics_.SetLastError(10028, kTraceWarning,
                               "TerminateInternal() failed to de-register audio callback for the ADM");
    }
    if (audio_device_->Terminate() != 0) {
      statistics_.SetLastError(10028, kTraceError, "TerminateInternal() failed to terminate the ADM");
    }
  }
  statistics_.SetUnInitialized();
  return 0;
}

// ------------------------------------------------------------ start and stop

int ChEBaseImpl::StartReceive() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartReceive");
  CriticalSectionScoped lock(api_critsect_.get());
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "StartReceive()");
  receiving_ = true;
  return 0;
}

int ChEBaseImpl::StopReceive() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopListen");
  CriticalSectionScoped lock(api_critsect_.get());
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "StopReceive()");
  receiving_ = false;
  return 0;
}

int ChEBaseImpl::StartSend() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartSend");
  CriticalSectionScoped lock(api_critsect_.get());
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "StartSend()");
  if (audio_device_->Recording()) return 0;
  int32_t result = audio_device_->InitRecording();
  if (result != 0) {
    if (observer_ != nullptr) observer_->OnError(result);
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartSend() failed to initialize recording");
    return -1;
  }
  result = audio_device_->StartRecording();
  if (result != 0) {
    if (observer_ != nullptr) observer_->OnError(result);
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartSend() failed to start recording");
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "StartRecording complete");
  CriticalSectionScoped callback_lock(callback_critsect_.get());
  sending_ = true;
  return 0;
}

int ChEBaseImpl::StopSend() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopSend");
  CriticalSectionScoped lock(api_critsect_.get());
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "StopSend");
  bool was_sending;
  {
    CriticalSectionScoped callback_lock(callback_critsect_.get());
    was_sending = sending_;
    sending_ = false;
  }
  if (!was_sending) return 0;
  const int32_t result = audio_device_->StopRecording();
  if (result != 0) {
    if (observer_ != nullptr) observer_->OnError(result);
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StopSend() failed to stop recording");
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "StopRecording complete");
  return 0;
}

int ChEBaseImpl::StartPlayout() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartPlayout");
  CriticalSectionScoped lock(api_critsect_.get());
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "StartPlayout()");
  if (playing_) return 0;
  if (audio_device_->Playing()) {
    playing_ = true;
    return 0;
  }
  int32_t result = audio_device_->InitPlayout();
  if (result != 0) {
    if (observer_ != nullptr) observer_->OnError(result);
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartPlayout() failed to initialize playout");
    return -1;
  }
  result = audio_device_->StartPlayout();
  if (result != 0) {
    if (observer_ != nullptr) observer_->OnError(result);
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartPlayout() failed to start playout");
    return -1;
  }
  playing_ = true;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "StartPlayout complete");
  return 0;
}

int ChEBaseImpl::StopPlayout() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopPlayout");
  CriticalSectionScoped lock(api_critsect_.get());
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "StopPlayout()");
  if (!playing_) return 0;
  playing_ = false;
  audio_level_.Clear();
  const int32_t result = audio_device_->StopPlayout();
  if (result != 0) {
    if (observer_ != nullptr) observer_->OnError(result);
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StopPlayout() failed to stop playout");
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "StopPlayout complete");
  return 0;
}

int ChEBaseImpl::QueryLoudspeakerStatus(int* route) {
  CriticalSectionScoped lock(api_critsect_.get());
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "QueryLoudspeakerStatus()");
  if (route == nullptr || audio_device_->QueryLoudspeakerStatus(route) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "QueryLoudspeakerStatus() failed to query playout");
    return -1;
  }
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "QueryLoudspeakerStatus(route=%d)", *route);
  return 0;
}

int ChEBaseImpl::SetDualChannelProcessing(bool enable) {
  CriticalSectionScoped lock(api_critsect_.get());
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "SetDualChannelProcessing()");
  dual_channel_processing_ = enable;
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetDualChannelProcessing(enabled=%d)", enable ? 1 : 0);
  return 0;
}

// ------------------------------------------------------------ version, error

int ChEBaseImpl::GetVersion(char* buffer, size_t capacity) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetVersion(version=?)");
  if (buffer == nullptr) return Fail(8005, kTraceError, "GetVersion");
  char text[256];
  const int length = snprintf(text, sizeof(text), "%s" "Build: svn:%s %s\n" "%s", kVersionText, kBuildNumber,
                              kBuildStamp, kExternalText);
  (void)kBuildFormat;
  if (length < 0 || static_cast<size_t>(length) + 1 > capacity) {
    return Fail(8005, kTraceError, "GetVersion() buffer too small for the version text");
  }
  memcpy(buffer, text, static_cast<size_t>(length) + 1);
  // Traced in pieces that end at a newline.
  const char* piece = text;
  while (*piece != '\0') {
    const char* end = strchr(piece, '\n');
    const size_t piece_length = end != nullptr ? static_cast<size_t>(end - piece) + 1 : strlen(piece);
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetVersion() =>%.*s", static_cast<int>(piece_length), piece);
    piece += piece_length;
  }
  return 0;
}

int ChEBaseImpl::LastError() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "LastError()");
  return statistics_.LastError();
}

// ------------------------------------------------------------ device events

void ChEBaseImpl::OnErrorIsReported(const EventCode error) {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (observer_ == nullptr) return;
  if (error == kRecordingError) {
    observer_->OnEvent(1017);
  } else if (error == kPlayoutError) {
    observer_->OnEvent(1015);
  } else {
    observer_->OnEvent(0);
  }
}

void ChEBaseImpl::OnWarningIsReported(const EventCode warning) {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (observer_ == nullptr) return;
  if (warning == kPlayoutWarning) {
    observer_->OnEvent(1014);
    return;
  }
  if (warning != kRecordingWarning) {
    observer_->OnEvent(0);
    return;
  }
  // Ask the device what the recording warning means.
  int32_t question = 2;
  int32_t answer = 0;
  uint32_t answer_length = sizeof(answer);
  if (audio_device_ != nullptr &&
      audio_device_->SoundDeviceControl(1, &question, sizeof(question), &answer, &answer_length) == 0) {
    if (answer == 4 || answer == 5) {
      int32_t value = 0;
      uint32_t value_length = sizeof(value);
      if (audio_device_->SoundDeviceControl(static_cast<uint32_t>(answer), nullptr, 0, &value, &value_length) == 0) {
        if (answer == 4) {
          observer_->OnCallInterrupted(value != 0);
        } else {
          observer_->OnError(value);
        }
      }
      return;
    }
  }
  observer_->OnEvent(1016);
}

void ChEBaseImpl::OnDeviceChange() {}

void ChEBaseImpl::OnDataSourceChange(RoutingMode routing) {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (observer_ != nullptr) observer_->OnSourceChange(routing);
}

void ChEBaseImpl::OnAudioRoutingChange(int routing) {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (observer_ == nullptr) return;
  observer_->OnEvent(routing + 100);
  Trace::Add(kTraceInfo, kTraceVoice, (instance_id_ << 16) + 99, "ChEBaseImpl, audio routing is changed to %d",
             routing);
}

// ------------------------------------------------------- standard transport

int ChEBaseImpl::SendPacket(int channel, const uint8_t* data, int length, int /*frame_type*/,
                            uint32_t /*frame_number*/, int /*packet_count*/, int /*packet_index*/,
                            int /*stream*/) {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (external_transport_ == nullptr) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(),
               "SendPacket() failed to send RTP packet due to invalid transport object");
    return -1;
  }
  if (external_transport_->SendPacket(channel, data, length, 3, static_cast<uint32_t>(-1), 0, 0, 0) < 0) {
    Trace::Add(kTraceDebugInfo, kTraceVoice, TraceId(),
               "SendPacket() RTP transmission using external transport failed");
    return -1;
  }
  return length;
}

int ChEBaseImpl::SendRTCPPacket(int channel, const uint8_t* data, int length) {
  CriticalSectionScoped lock(callback_critsect_.get());
  if (external_transport_ == nullptr) return -1;
  const int result = external_transport_->SendRTCPPacket(channel, data, length);
  return result < -1 ? -1 : result;
}

// --------------------------------------------------- far-end file playback

int ChEBaseImpl::StartRenderFarendAudioFile(const char* path, int repeat_count, bool publish, bool replace) {
  if (output_mixer_ == nullptr) return -1;
  return output_mixer_->farend_file().StartRenderFarendAudioFile(path, repeat_count, publish, replace);
}

int ChEBaseImpl::StopRenderFarendAudioFile() {
  return output_mixer_ != nullptr ? output_mixer_->farend_file().StopRenderFarendAudioFile() : -1;
}

int ChEBaseImpl::PauseRenderFarendAudioFile(bool pause) {
  return output_mixer_ != nullptr ? output_mixer_->farend_file().PauseRenderFarendAudioFile(pause) : -1;
}

int ChEBaseImpl::SetRenderFarendAudioFileMode(bool replace) {
  return output_mixer_ != nullptr ? output_mixer_->farend_file().SetRenderFarendAudioFileMode(replace) : -1;
}

int ChEBaseImpl::SetRenderFarendAudioFileVolume(int percent) {
  return output_mixer_ != nullptr ? output_mixer_->farend_file().SetRenderFarendAudioFileVolume(percent) : -1;
}

int ChEBaseImpl::GetRenderFarendAudioFileVolume() {
  return output_mixer_ != nullptr ? output_mixer_->farend_file().GetRenderFarendAudioFileVolume() : -1;
}

int ChEBaseImpl::GetRenderFarendAudioFileLengthMs() {
  return output_mixer_ != nullptr ? output_mixer_->farend_file().GetRenderFarendAudioFileLengthMs() : -1;
}

int ChEBaseImpl::GetRenderFarendAudioFilePlayedMs() {
  return output_mixer_ != nullptr ? output_mixer_->farend_file().GetRenderFarendAudioFilePlayedMs() : -1;
}

int ChEBaseImpl::StoreFarendAudioFileState() {
  if (output_mixer_ == nullptr) return -1;
  output_mixer_->farend_file().StoreFarendAudioFileState();
  return 0;
}

int ChEBaseImpl::RestoreFarendAudioFileState() {
  if (output_mixer_ == nullptr) return -1;
  output_mixer_->farend_file().RestoreFarendAudioFileState();
  return 0;
}

// ------------------------------------------------ recordings and file input

int ChEBaseImpl::StartCallRecording(const char* path) { return file_recorder_->StartCallRecording(path); }
int ChEBaseImpl::StopCallRecording() { return file_recorder_->StopCallRecording(); }
int ChEBaseImpl::StartNearEndRecording(const char* path) { return file_recorder_->StartNearEndRecording(path); }
int ChEBaseImpl::StopNearEndRecording() { return file_recorder_->StopNearEndRecording(); }
int ChEBaseImpl::StartFarEndRecording(const char* path) { return file_recorder_->StartFarEndRecording(path); }
int ChEBaseImpl::StopFarEndRecording() { return file_recorder_->StopFarEndRecording(); }
int ChEBaseImpl::StartFileAsInput(const char* path) { return file_recorder_->StartFileAsInput(path); }
int ChEBaseImpl::ReStartFileAsInput() { return file_recorder_->ReStartFileAsInput(); }
int ChEBaseImpl::QueryUrlFileSampleRate(const char* path, int& rate) {
  return file_recorder_->QueryUrlFileSampleRate(path, rate);
}

}  // namespace KovraRTC
