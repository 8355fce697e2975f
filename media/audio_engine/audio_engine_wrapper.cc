/*
 * Drives one voice engine through seven interface views and stands between it and the application:
 * requests go down to the views, while packets, statistics and events come back through registered
 * sinks. init creates the engine and takes its views, startCall and stopCall bracket a call, and
 * terminate gives everything back. SendPacket numbers outgoing packets and may trigger a switch to
 * a fallback codec; receiveNetPacket takes the incoming ones. Device choices and mode switches
 * also go into the shared profile, from which later calls read them.
 */
#include "media/audio_engine/audio_engine_wrapper.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "media/audio_common/audio_coding_types.h"
#include "media/audio_engine/i_audio_transport.h"
#include "media/chat_engine_api/i_chat_engine.h"
#include "media/audio_engine/i_jitter_statistics.h"
#include "media/audio_engine/voice_engine/api/ch_e_audio_processing.h"
#include "media/audio_engine/voice_engine/api/ch_e_codec.h"
#include "media/audio_engine/voice_engine/api/ch_e_hardware.h"
#include "media/audio_engine/voice_engine/api/ch_e_volume_control.h"
#include "media/audio_engine/voice_engine/coding_module_file_observer.h"
#include "media/audio_engine/voice_engine/engine_event_data.h"
#include "media/audio_engine/voice_engine/api/voe_video_sync.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/video_common/video_engine_globals.h"

namespace KovraRTC {
// -1 means that there is no estimate yet. CheckLowBandwidthFallback compares the value with its
// limits in kbps.
std::atomic<int> gVideoBandwidthEst{-1};
}  // namespace KovraRTC

namespace kovra {
namespace media {

using KovraRTC::Trace;
namespace profile = kovra::profile;

namespace {

// Size of the local device id and type buffers, terminator included: a longer id given to a setter
// is cut to 127 characters.
const int kDeviceIdCapacity = 128;

// The production source of engines. It only hands out views; the wrapper gives each one back
// through the view's own Release and returns the engine to DeleteEngine afterwards.
class RealVoiceEngineSource : public VoiceEngineSource {
 public:
  KovraRTC::AudioEngine* CreateEngine() override { return KovraRTC::AudioEngine::Create(); }
  void DeleteEngine(KovraRTC::AudioEngine*& engine) override { KovraRTC::AudioEngine::Delete(engine); }
  KovraRTC::ChEBase* GetBase(KovraRTC::AudioEngine* e) override { return KovraRTC::ChEBase::GetInterface(e); }
  KovraRTC::ChECodec* GetCodec(KovraRTC::AudioEngine* e) override { return KovraRTC::ChECodec::GetInterface(e); }
  KovraRTC::ChEAudioProcessing* GetAudioProcessing(KovraRTC::AudioEngine* e) override {
    return KovraRTC::ChEAudioProcessing::GetInterface(e);
  }
  KovraRTC::ChEVolumeControl* GetVolumeControl(KovraRTC::AudioEngine* e) override {
    return KovraRTC::ChEVolumeControl::GetInterface(e);
  }
  KovraRTC::ChEHardware* GetHardware(KovraRTC::AudioEngine* e) override {
    return KovraRTC::ChEHardware::GetInterface(e);
  }
  KovraRTC::ChENetwork* GetNetwork(KovraRTC::AudioEngine* e) override {
    return KovraRTC::ChENetwork::GetInterface(e);
  }
  KovraRTC::VoEVideoSync* GetVideoSync(KovraRTC::AudioEngine* e) override {
    return KovraRTC::VoEVideoSync::GetInterface(e);
  }
};

// Restart requests by video synchronisation view. The count lets the send
// path skip the lock on every packet when nothing is pending.
std::mutex g_restart_mutex;
// Keyed by the view's address, so wrappers sharing this process do not take each other's requests.
// Guarded by g_restart_mutex.
std::set<KovraRTC::VoEVideoSync*> g_restart_requests;
std::atomic<int> g_restart_pending{0};

}  // namespace

VoiceEngineSource* DefaultVoiceEngineSource() {
  // Built on first use and shared by the wrappers that are given no source of their own.
  static RealVoiceEngineSource source;
  return &source;
}

void RequestFileInputRestart(KovraRTC::VoEVideoSync* sync) {
  if (sync == nullptr) return;
  std::lock_guard<std::mutex> lock(g_restart_mutex);
  // Only a new entry raises the count, so two requests before the next packet lead to one restart
  // and the count stays equal to the size of the set.
  if (g_restart_requests.insert(sync).second) ++g_restart_pending;
}

bool TakeFileInputRestartRequest(KovraRTC::VoEVideoSync* sync) {
  // The count is read without the lock. A request that arrives just after this check is not lost:
  // it stays in the set and is found on the next packet.
  if (sync == nullptr || g_restart_pending.load() == 0) return false;
  std::lock_guard<std::mutex> lock(g_restart_mutex);
  // The count may stand for another engine's request, so it is lowered only when this view was
  // really in the set.
  if (g_restart_requests.erase(sync) == 0) return false;
  --g_restart_pending;
  return true;
}

const char* AudioEngineWrapper::AecTypeName(int type) {
  switch (type) {
    case kAecUnchanged: return "Unchanged";
    case kAecDefault: return "Default";
    case kAecConference: return "Conference";
    case kAecFull: return "C";
    case kAecMobile: return "S";
    case kAecOff: return "N";
    default: return "Unknown";
  }
}

// A null source selects the shared default; passing another one lets the wrapper run on a
// substitute engine. No engine is created until init.
AudioEngineWrapper::AudioEngineWrapper(IChatEngineObserver* observer, VoiceEngineSource* source)
    : source_(source != nullptr ? source : DefaultVoiceEngineSource()),
      observer_(observer),
      clock_(KovraRTC::Clock::GetRealTimeClock()) {}

// terminate returns at once when there is no engine, so destroying a wrapper that was never
// initialised or is already terminated is harmless.
AudioEngineWrapper::~AudioEngineWrapper() { terminate(); }

AudioEngineWrapper* createAudioEngine(IChatEngineObserver* observer) { return new AudioEngineWrapper(observer); }

KovraRTC::VoEVideoSync* queryVideoSyncInterface(IAudioEngine* engine) {
  // The cast gives null for a null engine and for any other implementation of IAudioEngine, and
  // the caller then gets null instead of a view.
  AudioEngineWrapper* wrapper = dynamic_cast<AudioEngineWrapper*>(engine);
  return wrapper != nullptr ? wrapper->videoSync() : nullptr;
}

int setEnableVideoInAudio(IAudioEngine* engine) {
  AudioEngineWrapper* wrapper = dynamic_cast<AudioEngineWrapper*>(engine);
  if (wrapper == nullptr) return -1;
  wrapper->setCarriesVideo(true);
  return 0;
}

// Copes with a partly filled set, because init calls it when some views could not be had. The
// pointers are cleared afterwards, since the other methods take a null view to mean that there is
// no engine.
void AudioEngineWrapper::ReleaseViews() {
  // Video sync first, base last: the reverse of how init takes them.
  if (video_sync_ != nullptr) video_sync_->Release();
  if (network_ != nullptr) network_->Release();
  if (hardware_ != nullptr) hardware_->Release();
  if (volume_control_ != nullptr) volume_control_->Release();
  if (audio_processing_ != nullptr) audio_processing_->Release();
  if (codec_ != nullptr) codec_->Release();
  if (base_ != nullptr) base_->Release();
  video_sync_ = nullptr;
  network_ = nullptr;
  hardware_ = nullptr;
  volume_control_ = nullptr;
  audio_processing_ = nullptr;
  codec_ = nullptr;
  base_ = nullptr;
}

// Calling it again while an engine exists does nothing and returns 0.
int AudioEngineWrapper::init() {
  if (engine_ != nullptr) return 0;
  engine_ = source_->CreateEngine();
  if (engine_ == nullptr) return -1;
  base_ = source_->GetBase(engine_);
  codec_ = source_->GetCodec(engine_);
  audio_processing_ = source_->GetAudioProcessing(engine_);
  volume_control_ = source_->GetVolumeControl(engine_);
  hardware_ = source_->GetHardware(engine_);
  network_ = source_->GetNetwork(engine_);
  video_sync_ = source_->GetVideoSync(engine_);
  // All seven views or none: after this check a non-null engine_ implies that every view is
  // non-null. That is why methods such as startCall and terminate test engine_ alone before they
  // use base_ or codec_.
  if (base_ == nullptr || codec_ == nullptr || audio_processing_ == nullptr || volume_control_ == nullptr ||
      hardware_ == nullptr || network_ == nullptr || video_sync_ == nullptr) {
    ReleaseViews();
    source_->DeleteEngine(engine_);
    engine_ = nullptr;
    return -1;
  }

  client_role_ = profile::GetAudioEngineIntValue("applicationMode", 0) == 1 ? 2 : 0;
  setAppModeForEngine();
  const std::string codec = profile::GetAudioEngineStringValue("codec", "QERD");
  // The default codec may be missing from the codec list; its selection then
  // fails and the list's first codec stays (no other codec is tried).
  setCodecByName(codec.c_str());

  // Both callbacks are registered ahead of Init, so that anything raised while it runs already has
  // a receiver.
  base_->registerJitterStatisticsCallBack(*this);
  base_->RegisterAudioEngineObserver(*this);
  if (base_->Init(dual_mic_) != 0) return -1;

  // These starting values are only recorded here; no view is called for them. The gain and the
  // delay offset can be overridden in the profile and are otherwise 9 and 0.
  aec_type_ = kAecFull;
  agc_on_ = true;
  ns_on_ = true;
  agc_gain_ = profile::GetAudioEngineIntValue("agcGain", 9);
  echo_delay_offset_ms_ = profile::GetAudioEngineIntValue("aecDelayOffset", 0);
  Trace::Add(KovraRTC::kTraceDebugInfo, KovraRTC::kTraceMediaEngine, 0,
             "Init module: codec %s, NS %s, AEC %s, AGC %s", codec.c_str(), ns_on_ ? "on" : "off",
             AecTypeName(aec_type_), agc_on_ ? "on" : "off");
  // -1 marks that no fallback is in force; any other value is the time of the last switch.
  fallback_switch_ms_ = -1;
  initialised_ = true;
  return 0;
}

// Stops the recordings while the engine still runs, then shuts the base down, releases the views
// and deletes the engine last, because the views belong to it. Without an engine it returns 0.
int AudioEngineWrapper::terminate() {
  if (engine_ == nullptr) return 0;
  base_->StopCallRecording();
  base_->StopNearEndRecording();
  base_->StopFarEndRecording();
  base_->Terminate();
  ReleaseViews();
  source_->DeleteEngine(engine_);
  engine_ = nullptr;
  in_call_ = false;
  initialised_ = false;
  return 0;
}

// The pointer is kept, not owned. Until one is registered SendPacket returns -1, so no packet
// leaves.
int AudioEngineWrapper::registerTransport(IAudioTransport* transport) {
  transport_ = transport;
  return 0;
}

int AudioEngineWrapper::deRegisterTransport() {
  // This does not wait for a SendPacket that has already loaded the pointer, so the transport has
  // to outlive any such call.
  transport_ = nullptr;
  return 0;
}

int AudioEngineWrapper::registerNetEQStatistics(IJitterStatistics* statistics) {
  statistics_ = statistics;
  return 0;
}

int AudioEngineWrapper::deRegisterNetEQStatistics() {
  statistics_ = nullptr;
  return 0;
}

int AudioEngineWrapper::registerChatEngineObserver(IChatEngineObserver* observer) {
  observer_ = observer;
  return 0;
}

int AudioEngineWrapper::deRegisterChatEngineObserver() {
  observer_ = nullptr;
  return 0;
}

// Brings the streams up in a fixed order: base, codec settings, transport, receive, playout, send,
// and then routing and devices. Returns -1 without an engine or when a call is already on.
int AudioEngineWrapper::startCall() {
  if (engine_ == nullptr || in_call_) return -1;
  if (base_->Init(dual_mic_) != 0) return -1;
  if (profile::GetAudioEngineBooleanValue("disableAudio", false)) {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "Audio is manually disabled");
    // Counts as success although nothing was started. in_call_ stays false, so isCalling reports
    // no call and stopCall returns -1.
    return 0;
  }
  KovraRTC::CodecInst codec;
  // When the list has no entry at this index, the engine keeps the send codec it has.
  if (codec_->GetCodec(send_codec_index_, codec) == 0) codec_->SetSendCodec(codec);
  codec_->SetREDStatus(red_status_);
  if (profile::GetAudioEngineIntValue("applicationMode", 0) == 1) {
    setDTXStatus(static_cast<DTX_MODE>(0));
    setMultiFrameInterleave(1, 0);
  }
  // Registered before StartSend so that the first encoded packet has a way out; stopCall removes
  // it only after StopSend.
  network_->RegisterChETransport(*this);
  if (base_->StartReceive() != 0) return -1;
  if (base_->StartPlayout() != 0) return -1;
  if (base_->StartSend() != 0) return -1;
  in_call_ = true;
  muted_ = false;

  // Starts from the stored routing, so a failed query leaves that in force. The result is then
  // applied again, now that the streams are running.
  int routing = audio_output_routing_;
  if (base_->QueryLoudspeakerStatus(&routing) == 0) audio_output_routing_ = routing;
  setAudioOutputRouting(static_cast<AUDIO_OUTPUT_ROUTING>(audio_output_routing_));

  char type[kDeviceIdCapacity] = {};
  if (hardware_->GetCurrentPlayoutDeviceType(type) == 0 && std::strstr(type, "Bluetooth") != nullptr) {
    char id[kDeviceIdCapacity] = {};
    if (hardware_->GetCurrentPlayoutDevice(id) == 0) {
      // The terminator is forced because the buffer is filled by the hardware layer.
      // setPlayoutDevice then also writes this id to the profile, ahead of the playoutDevice read
      // below.
      id[kDeviceIdCapacity - 1] = '\0';
      setPlayoutDevice(id);
    }
  }

  // The device choice kept in the profile survives engine re-creation.
  struct StoredChoice {
    bool is_int = false;
    int index = -1;
    std::string id;
  };
  // Returns a number as an index and a string as an id; a missing entry leaves the defaults, which
  // select nothing. The value is copied out, so the setters, which write the profile themselves,
  // run only after ReadProfile has returned.
  auto read_choice = [](const char* name) {
    StoredChoice choice;
    profile::ReadProfile([&](const KovraRTC::JsonWrapper& document) {
      KovraRTC::JsonWrapper engine = document.getObject("audioEngine");
      if (!engine.isValid()) return;
      if (engine.isNumber(name)) {
        choice.is_int = true;
        choice.index = engine.getIntValue(name, -1);
      } else if (engine.isString(name)) {
        choice.id = engine.getStringValue(name, "");
      }
    });
    return choice;
  };
  const StoredChoice recording = read_choice("recordingDevice");
  // An index of -1 is skipped, while 2 or -2 is applied. For a string, only a non-empty id is
  // applied.
  if (recording.is_int && recording.index != -1) {
    setRecordingDevice(recording.index);
  } else if (!recording.is_int && !recording.id.empty()) {
    setRecordingDevice(recording.id.c_str());
  }
  const StoredChoice playout = read_choice("playoutDevice");
  if (playout.is_int && playout.index != -1) {
    setPlayoutDevice(playout.index);
  } else if (!playout.is_int && !playout.id.empty()) {
    setPlayoutDevice(playout.id.c_str());
  }

  // hwAPM is only logged at this point; nothing in this method depends on it.
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "HardwareSolution: %s",
             profile::GetAudioEngineBooleanValue("hwAPM", false) ? "true" : "false");
  codec_->StartAudioFileRecord(nullptr);
  return 0;
}

// Ends file playing and the recordings first, then the streams, and takes the transport away last.
// The base stays initialised and the engine and its views are kept, so startCall can follow
// directly.
int AudioEngineWrapper::stopCall() {
  if (engine_ == nullptr || !in_call_) return -1;
  codec_->StopAudioFileRecord();
  base_->StopRenderFarendAudioFile();
  base_->StopRecapPlaying();
  audio_processing_->StopDebugRecording();
  base_->StopSend();
  base_->StopReceive();
  base_->StopPlayout();
  network_->DeRegisterChETransport();
  in_call_ = false;
  return 0;
}

bool AudioEngineWrapper::isCalling() { return in_call_; }

bool AudioEngineWrapper::isCallInterrupted() { return call_interrupted_; }

// Rebuilds the streams of a running call, for instance after a change of the device sample rate.
// Outside a call it does nothing and returns 0.
int AudioEngineWrapper::restart() {
  if (!in_call_) return 0;
  // Must come before stopCall, which stops the far-end file; the saved state is put back once the
  // new call is up.
  base_->StoreFarendAudioFileState();
  stopCall();
  base_->Terminate();
  base_->Init(false);
  setCodec(-1);
  const int result = startCall();
  Trace::Add(KovraRTC::kTraceDebugInfo, KovraRTC::kTraceMediaEngine, 0, "Audio Engine restarted");
  base_->RestoreFarendAudioFileState();
  return result;
}

// Writes two opposite switches to the profile, then restarts the engine under them. With mosaic,
// raw streaming goes off and the external device on; without it, the reverse.
int AudioEngineWrapper::SwitchServerMode(bool mosaic) {
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "%s : mosaic=%d", "SwitchServerMode",
             mosaic ? 1 : 0);
  if (mosaic) {
    profile::MergeProfile("{\"audioEngine\":{\"streamRawAudio\":false}}");
    profile::MergeProfile("{\"audioEngine\":{\"useAudioExternalDevice\": true}}");
  } else {
    profile::MergeProfile("{\"audioEngine\":{\"streamRawAudio\":true}}");
    profile::MergeProfile("{\"audioEngine\":{\"useAudioExternalDevice\": false}}");
  }
  // The profile is already changed at this point, so an engine created later reads the new mode.
  if (engine_ == nullptr) return 0;
  // Its -1 when no call is on is ignored, and startCall below runs in either case.
  stopCall();
  base_->Terminate();
  base_->Init(dual_mic_);
  if (mosaic) {
    const int rate = profile::GetAudioEngineIntValue("audioSampleRate", 0);
    // A rate of 48000 selects AACLC and 32000 HWAAC; any other rate, including the default 0,
    // selects RUVA. Only the index is set here: startCall reads it and passes the codec on.
    const char* name = rate == 48000 ? "AACLC" : rate == 32000 ? "HWAAC" : "RUVA";
    send_codec_index_ = findCodecByName(name);
  }
  startCall();
  return 0;
}

// ---------------------------------------------------------------------------
// Outgoing packets.

void AudioEngineWrapper::CheckLowBandwidthFallback() {
  const int network = KovraRTC::gLocalNetworkType.load();
  const int estimate = KovraRTC::gVideoBandwidthEst.load();
  // Taken once at the top, so start_fallback judges by the state before this packet's decision.
  const bool active = fallback_switch_ms_.load() != -1;
  auto start_fallback = [&](bool keep_stored_packing) {
    // The settings to return to are saved only when no fallback is active. Entering network type 3
    // during a fallback therefore keeps the original codec and only renews the switch time.
    if (!active) {
      pre_fallback_codec_index_ = send_codec_index_;
      pre_fallback_frames_ = frames_per_packet_;
      pre_fallback_interleave_ = frame_interleave_;
      // Remembers whether overrideCodec was off beforehand. The way back clears it only in that
      // case, so a value that was already set survives the fallback.
      fallback_set_override_ = !profile::GetAudioEngineBooleanValue("overrideCodec", false);
    }
    const int frames = frames_per_packet_;
    const int interleave = frame_interleave_;
    setCodecByName("RUVA");
    setMultiFrameInterleave(8, 0);
    // The estimate path puts the former packing values back into the two members after the switch;
    // the network path leaves whatever setMultiFrameInterleave made of them.
    if (keep_stored_packing) {
      frames_per_packet_ = frames;
      frame_interleave_ = interleave;
    }
    fallback_switch_ms_ = clock_->TimeInMilliseconds();
  };
  // Acts on the change to type 3, not on every packet sent there: SendPacket updates
  // last_network_type_ after this method has run. While the type stays 3 neither branch is taken,
  // so a fallback cannot end there.
  if (network == 3 && last_network_type_.load() != 3) {
    start_fallback(false);
  } else if (network != 3) {
    // Starts on a known, low estimate and ends on one that reaches the upper limit, but not before
    // the hold time has passed since the last switch. The two limits and the hold keep a wavering
    // estimate from changing the codec back and forth.
    if (estimate != -1 && !active && estimate <= kFallbackStartMaxKbps) {
      start_fallback(true);
    } else if (estimate >= kFallbackEndMinKbps && active &&
               clock_->TimeInMilliseconds() - fallback_switch_ms_.load() > kFallbackHoldMs) {
      fallback_switch_ms_ = -1;
      // Back to what was in force before the switch: the mark the switch
      // set goes, the codec and packing of before come back.
      if (fallback_set_override_) profile::MergeProfile("{\"audioEngine\":{\"overrideCodec\": false}}");
      fallback_set_override_ = false;
      // Skipped when no index was saved, or when the codec in use is already the former one.
      if (pre_fallback_codec_index_ >= 0 && pre_fallback_codec_index_ != send_codec_index_) {
        send_codec_index_ = pre_fallback_codec_index_;
        SendCodecFromIndex();
      }
      ApplyPacking(pre_fallback_frames_, pre_fallback_interleave_);
    }
  }
}

// Takes each encoded packet from the engine and passes it to the transport with its sequence
// number. On the way it handles pending file restarts, the bandwidth fallback and the packet
// count.
int AudioEngineWrapper::SendPacket(const uint8_t* payload, uint16_t length, uint32_t payloadType,
                                   int16_t frameKind, uint32_t timestamp) {
  if (base_ != nullptr && TakeFileInputRestartRequest(video_sync_)) base_->ReStartFileAsInput();
  IAudioTransport* transport = transport_.load();
  if (transport == nullptr) return -1;
  if (profile::GetAudioEngineBooleanValue("tovu_app", false)) CheckLowBandwidthFallback();
  // Updated after the fallback check, which needs the previous packet's network type to notice a
  // change.
  last_network_type_ = KovraRTC::gLocalNetworkType.load();
  EngineEventFields()[kEventSentPackets] = sent_packets_.fetch_add(1);
  // Muted packets are reported as sent. They enter the packet count but take no sequence number,
  // so the receiver sees no gap in the numbering when sound returns.
  if (muted_) return 0;

  // The low-bit-rate part of a frame travels under the frame's number.
  const bool separate_part = (payloadType & 0x80) != 0;
  const int type = static_cast<int>(payloadType);
  // In DTX mode 2 the frame kind matters. Kind 2 sends its payload and kind 0 an empty packet,
  // both marked 0 and under the current number; other kinds advance the number and keep their own
  // mark.
  if (dtx_mode_ == 2) {
    if (frameKind == 2) return transport->sendAudioPacket(payload, length, type, 0, timestamp, sequence_);
    if (frameKind == 0) return transport->sendAudioPacket(nullptr, 0, type, 0, timestamp, sequence_);
    if (!separate_part) ++sequence_;
    return transport->sendAudioPacket(payload, length, type, frameKind, timestamp, sequence_);
  }
  // In the other DTX modes the frame kind is ignored and the packet is marked 1.
  if (!separate_part) ++sequence_;
  return transport->sendAudioPacket(payload, length, type, 1, timestamp, sequence_);
}

// Passes a packet from the network to the voice engine. With streamRawAudio set and a file
// observer present, the observer gets it instead; such packets reach neither the decoder nor the
// received count.
int AudioEngineWrapper::receiveNetPacket(unsigned int uid, const uint8_t* payload, uint16_t length,
                                         int payloadType, uint32_t timestamp, uint16_t sequenceNumber) {
  if (profile::GetAudioEngineBooleanValue("streamRawAudio", false)) {
    ICMFileObserver* observer = CodingModuleFileObserver();
    // Without an observer the packet takes the normal path even though raw streaming is on.
    if (observer != nullptr) {
      return observer->onAudioPacket(uid, payload, length, payloadType, timestamp, sequenceNumber);
    }
  }
  EngineEventFields()[kEventReceivedPackets] = received_packets_.fetch_add(1);
  if (network_ == nullptr) return -1;
  return network_->ReceivedRawPacket(uid, payload, length, payloadType, timestamp, sequenceNumber);
}

// ---------------------------------------------------------------------------
// Statistics and event relays.

int AudioEngineWrapper::GetJitterStatistics(int uid, KovraRTC::ChENetEQ::JitterStatistics* statistics) {
  IJitterStatistics* sink = statistics_.load();
  if (sink == nullptr || statistics == nullptr) return -1;
  IJitterStatistics::JitterStatistics copy;
  copy.delay = statistics->tag;
  copy.loss = statistics->counter_a_q0;
  copy.delay2 = statistics->max_delay_ms;
  copy.extra = statistics->counter_a_q1;
  copy.firstSeq = statistics->seq_second;
  copy.lastSeq = statistics->seq_first;
  copy.remote1 = statistics->expand_rate;
  copy.duration = statistics->constant;
  copy.remote2 = statistics->counter_b[0];
  copy.remote3 = statistics->counter_b[1];
  copy.remote4 = statistics->counter_b[2];
  copy.remote5 = statistics->counter_b[3];
  copy.remote6 = statistics->counter_c;
  copy.reportA = statistics->counter_a_q2;
  // Narrowed to 16 bits, so the sink gets only the low half of a larger value.
  copy.reportB = static_cast<int16_t>(statistics->counter_a_q3);
  return sink->GetJitterStatistics(uid, &copy);
}

int AudioEngineWrapper::GetJitterStatisticsByPkt(int uid, int64_t* values, uint16_t* counts) {
  IJitterStatistics* sink = statistics_.load();
  return sink != nullptr ? sink->GetJitterStatisticsByPkt(uid, values, counts) : -1;
}

int AudioEngineWrapper::GetRecapStatistics(uint8_t* data, int length) {
  IJitterStatistics* sink = statistics_.load();
  return sink != nullptr ? sink->GetRecapStatistics(data, length) : 0;
}

// Turns the flat list into uid and volume entries: pairs {7, 120, 9, 80} with count 2 become uid 7
// at 120 and uid 9 at 80. The total volume is passed on as given.
int AudioEngineWrapper::GetSpeakersReport(int* pairs, int count, int totalVolume) {
  IJitterStatistics* sink = statistics_.load();
  if (sink == nullptr) return 0;
  // The buffer holds ten speakers; a longer report keeps its first ten
  // (the voice engine lists the loudest first).
  if (count < 0 || pairs == nullptr) count = 0;
  if (count > kSpeakerReportCapacity) count = kSpeakerReportCapacity;
  for (int i = 0; i < count; ++i) {
    speaker_report_[i].uid = static_cast<uint32_t>(pairs[2 * i]);
    speaker_report_[i].volume = pairs[2 * i + 1];
  }
  // The sink gets a pointer to a member array that the next report overwrites, so entries it wants
  // to keep must be copied.
  return sink->GetSpeakersReport(speaker_report_, count, totalVolume);
}

void AudioEngineWrapper::RaiseEvent(int event) { OnEvent(event); }

void AudioEngineWrapper::OnEvent(int event) {
  // Loaded once into a local, so that deregistering between the test and the call cannot turn the
  // pointer null. The other relays do the same.
  IChatEngineObserver* observer = observer_.load();
  if (observer != nullptr) observer->OnChatEngineEvent(event);
}

void AudioEngineWrapper::OnError(int error) {
  IChatEngineObserver* observer = observer_.load();
  if (observer != nullptr) observer->OnChatEngineError(error);
}

void AudioEngineWrapper::OnWarning(int warning) {
  IChatEngineObserver* observer = observer_.load();
  if (observer != nullptr) observer->OnChatEngineWarning(warning);
}

void AudioEngineWrapper::OnDeviceStateChange(const char* deviceId, int deviceType, int state) {
  IChatEngineObserver* observer = observer_.load();
  if (observer != nullptr) observer->OnAudioDeviceStateChange(deviceId, deviceType, state);
}

void AudioEngineWrapper::OnCallInterrupted(bool interrupted) {
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "call is %s",
             interrupted ? "interrupted" : "uninterrupted");
  call_interrupted_ = interrupted;
}

void AudioEngineWrapper::OnStatus(unsigned module, unsigned status) {
  IChatEngineObserver* observer = observer_.load();
  // Packs both numbers into one int, the module in the top 8 bits and the status in the low 24.
  // Module 2 with status 0x01000005 gives 0x02000005: the upper status bits are dropped so they
  // cannot alter the module.
  if (observer != nullptr) observer->OnChatEngineStatus(static_cast<int>(module << 24 | (status & 0xFFFFFF)));
}

void AudioEngineWrapper::OnSourceChange(int routingMode) {
  setAudioOutputRouting(static_cast<AUDIO_OUTPUT_ROUTING>(routingMode));
}

// ---------------------------------------------------------------------------
// Simple slots.

int AudioEngineWrapper::startPlayoutNearendAudioFile(const char* path, int /*loopCount*/) {
  return base_ != nullptr ? base_->StartFileAsInput(path) : -1;
}

int AudioEngineWrapper::numOfCodecs() { return codec_ != nullptr ? codec_->NumOfCodecs() : -1; }

int AudioEngineWrapper::getCodecInfo(int index, char* text, int capacity) {
  if (codec_ == nullptr || text == nullptr || capacity <= 0) return -1;
  KovraRTC::CodecInst codec;
  if (codec_->GetCodec(index, codec) != 0) return -1;
  // A name of RUVA, frequency 16000 and rate 24000 gives "RUVA Freq:16000 Rate:24000". Text that
  // does not fit is cut and terminated, and the result is still 0.
  snprintf(text, static_cast<size_t>(capacity), "%s Freq:%d Rate:%d", codec.plname, codec.plfreq, codec.rate);
  return 0;
}

int AudioEngineWrapper::setREDStatus(bool enable) {
  // Kept even when there is no engine, although the call then returns -1; startCall passes the
  // kept value on.
  red_status_ = enable;
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "Codec RED status is set to: %d",
             enable ? 1 : 0);
  return codec_ != nullptr ? codec_->SetREDStatus(enable) : -1;
}

int AudioEngineWrapper::getJitterBufferMaxMetric() { return kJitterBufferMaxMetric; }

int AudioEngineWrapper::startDebugRecording(const char* path) {
  if (audio_processing_ == nullptr) return -1;
  audio_processing_->StartDebugRecording(path);
  return 0;
}

int AudioEngineWrapper::stopDebugRecording() {
  if (audio_processing_ == nullptr) return -1;
  audio_processing_->StopDebugRecording();
  return 0;
}

int AudioEngineWrapper::startRecapPlaying() {
  if (base_ != nullptr) base_->StartRecapPlaying();
  return 0;
}

int AudioEngineWrapper::setRecapStatus(int interval) {
  if (base_ != nullptr) base_->SetRecapFunctionEnable(interval);
  return 0;
}

int AudioEngineWrapper::setNetEQMaximumPlayoutDelay(int delayMs) {
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "setNetEQMaximumPlayoutDelay delay(%d)", delayMs);
  // User id 0 is passed where the caller names no user; the WithUid forms pass a particular one.
  return base_ != nullptr ? base_->SetNetEQMaximumPlayoutDelay(0, delayMs) : -1;
}

int AudioEngineWrapper::setNetEQMinimumPlayoutDelay(int delayMs) {
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "setNetEQMinimumPlayoutDelay delay(%d)", delayMs);
  return base_ != nullptr ? base_->SetNetEQMinimumPlayoutDelay(0, delayMs) : -1;
}

int AudioEngineWrapper::setNetEQMaxPlayoutDelayWithUid(unsigned int uid, int delayMs) {
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "setNetEQMaxPlayoutDelayWithUid delay(%d) uid %u",
             delayMs, uid);
  return base_ != nullptr ? base_->SetNetEQMaximumPlayoutDelay(uid, delayMs) : -1;
}

int AudioEngineWrapper::setNetEQMinPlayoutDelayWithUid(unsigned int uid, int delayMs) {
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "setNetEQMinPlayoutDelayWithUid delay(%d) uid %u",
             delayMs, uid);
  return base_ != nullptr ? base_->SetNetEQMinimumPlayoutDelay(uid, delayMs) : -1;
}

int AudioEngineWrapper::setSpeakerStatus(bool on) {
  // Refused outside a call, even when the hardware view exists.
  if (!in_call_) return -1;
  return hardware_ != nullptr ? hardware_->SetLoudspeakerStatus(on) : 0;
}

// Returns 1 in every case and writes ts only when the query succeeds, so a caller that must tell
// the difference should preset ts.
int AudioEngineWrapper::getPlayoutTS(unsigned int uid, int* ts) {
  if (base_ != nullptr && ts != nullptr) {
    unsigned int timestamp = 0;
    if (base_->GetPlayoutTimestampNir(uid, &timestamp) == 0) *ts = static_cast<int>(timestamp);
  }
  return 1;
}

int AudioEngineWrapper::setSpeakersReportStatus(int interval, int smooth) {
  if (base_ == nullptr) return 0;
  return base_->SetVolumeReportEnable(interval, smooth);
}

int AudioEngineWrapper::startCallRecording(const char* path) {
  return base_ != nullptr ? base_->StartCallRecording(path) : -1;
}

int AudioEngineWrapper::stopCallRecording() { return base_ != nullptr ? base_->StopCallRecording() : -1; }

int AudioEngineWrapper::setAudioDeviceLayer(AUDIO_LAYERS layer) {
  return hardware_ != nullptr ? hardware_->SetAudioDeviceLayer(static_cast<KovraRTC::AudioLayers>(layer)) : -1;
}

int AudioEngineWrapper::getNumOfRecordingDevices(int& count) {
  return hardware_ != nullptr ? hardware_->GetNumOfRecordingDevices(count) : -1;
}

int AudioEngineWrapper::getNumOfPlayoutDevices(int& count) {
  return hardware_ != nullptr ? hardware_->GetNumOfPlayoutDevices(count) : -1;
}

int AudioEngineWrapper::getRecordingDeviceName(int index, char* name, char* id) {
  return hardware_ != nullptr ? hardware_->GetRecordingDeviceName(index, name, id) : -1;
}

int AudioEngineWrapper::getPlayoutDeviceName(int index, char* name, char* id) {
  return hardware_ != nullptr ? hardware_->GetPlayoutDeviceName(index, name, id) : -1;
}

int AudioEngineWrapper::getRecordingDeviceStatus(bool& ok) {
  return hardware_ != nullptr ? hardware_->GetRecordingDeviceStatus(ok) : -1;
}

int AudioEngineWrapper::getPlayoutDeviceStatus(bool& ok) {
  return hardware_ != nullptr ? hardware_->GetPlayoutDeviceStatus(ok) : -1;
}

int AudioEngineWrapper::getCurrentRecordingDevice(char* id) {
  return hardware_ != nullptr ? hardware_->GetCurrentRecordingDevice(id) : -1;
}

int AudioEngineWrapper::getCurrentPlayoutDevice(char* id) {
  return hardware_ != nullptr ? hardware_->GetCurrentPlayoutDevice(id) : -1;
}

// ---------------------------------------------------------------------------
// Device selection: the choice is kept in the profile so that it survives
// a new voice engine; startCall applies it again.

int AudioEngineWrapper::setRecordingDevice(int index) {
  // Written before the hardware check, so a choice made without an engine returns -1 but is still
  // applied by the next startCall.
  profile::SetAudioEngineIntValue("recordingDevice", index);
  if (hardware_ == nullptr) return -1;
  return hardware_->SetRecordingDevice(index, KovraRTC::kStereoBoth, dual_mic_);
}

// Selects by id. A null or empty id, "-1" and "-2" stand for default devices and go through the
// index overload; null and empty count as -1. Unlike that overload, it stores nothing when there
// is no engine.
int AudioEngineWrapper::setRecordingDevice(const char* id) {
  if (hardware_ == nullptr) return -1;
  char chosen[kDeviceIdCapacity] = {};
  if (id != nullptr) snprintf(chosen, sizeof(chosen), "%s", id);
  int result;
  if (chosen[0] == '\0' || std::strcmp(chosen, "-2") == 0 || std::strcmp(chosen, "-1") == 0) {
    result = setRecordingDevice(std::strcmp(chosen, "-2") == 0 ? -2 : -1);
    char current[kDeviceIdCapacity] = {};
    // Replaces the placeholder with the id of the device actually in use. If the query fails, the
    // placeholder itself is stored.
    if (hardware_->GetCurrentRecordingDevice(current) == 0) {
      current[kDeviceIdCapacity - 1] = '\0';
      snprintf(chosen, sizeof(chosen), "%s", current);
    }
  } else {
    // Selection by id asks for stereo only with two microphones and bssOn set; selection by index
    // goes by dual_mic_ alone.
    const bool stereo = dual_mic_ && profile::GetAudioEngineBooleanValue("bssOn", false);
    result = hardware_->SetRecordingDevice(chosen, KovraRTC::kStereoBoth, stereo);
  }
  // Must follow the index overload, which has just stored a number under the same name. The string
  // replaces it, so startCall later selects by id. It is stored even if the selection failed.
  profile::SetAudioEngineStringValue("recordingDevice", chosen);
  if (base_ != nullptr) base_->NotifyRecordingDevice(chosen);
  return result;
}

int AudioEngineWrapper::setPlayoutDevice(int index) {
  profile::SetAudioEngineIntValue("playoutDevice", index);
  if (hardware_ == nullptr) return -1;
  return hardware_->SetPlayoutDevice(index);
}

// Works like its recording counterpart: defaults are resolved to a real id, and the id then
// replaces the number in the profile.
int AudioEngineWrapper::setPlayoutDevice(const char* id) {
  if (hardware_ == nullptr) return -1;
  char chosen[kDeviceIdCapacity] = {};
  if (id != nullptr) snprintf(chosen, sizeof(chosen), "%s", id);
  int result;
  if (chosen[0] == '\0' || std::strcmp(chosen, "-2") == 0 || std::strcmp(chosen, "-1") == 0) {
    result = setPlayoutDevice(std::strcmp(chosen, "-2") == 0 ? -2 : -1);
    char current[kDeviceIdCapacity] = {};
    if (hardware_->GetCurrentPlayoutDevice(current) == 0) {
      current[kDeviceIdCapacity - 1] = '\0';
      snprintf(chosen, sizeof(chosen), "%s", current);
    }
  } else {
    result = hardware_->SetPlayoutDevice(chosen);
  }
  profile::SetAudioEngineStringValue("playoutDevice", chosen);
  if (base_ != nullptr) base_->NotifyPlayoutDevice(chosen);
  return result;
}

// ---------------------------------------------------------------------------
// Device tests and intro recording: never during a call.

int AudioEngineWrapper::startMicrophoneTest(int interval) {
  if (engine_ == nullptr || in_call_) return -1;
  if (base_->InitHWTest(false) != 0) return -1;
  base_->StartTestSend(interval);
  return 0;
}

int AudioEngineWrapper::stopMicrophoneTest() {
  if (engine_ == nullptr || in_call_) return -1;
  base_->StopTestSend();
  base_->TerminateTest();
  return 0;
}

int AudioEngineWrapper::startSpeakerTest(const char* path) {
  if (engine_ == nullptr || in_call_) return -1;
  if (base_->InitHWTest(true) != 0) return -1;
  // Passes -1 in place of a rate, whereas startDecodeRecording passes the caller's. The two stops
  // differ as well, false here and true there, so each start needs its own stop.
  return base_->StartTestPlayout(path, -1);
}

int AudioEngineWrapper::stopSpeakerTest() {
  if (engine_ == nullptr || in_call_) return -1;
  base_->StopTestPlayout(false);
  base_->TerminateTest();
  return 0;
}

int AudioEngineWrapper::startDecodeRecording(const char* path, int rate) {
  if (engine_ == nullptr || in_call_) return -1;
  if (base_->InitHWTest(true) != 0) return -1;
  return base_->StartTestPlayout(path, rate);
}

int AudioEngineWrapper::stopDecodeRecording() {
  if (engine_ == nullptr || in_call_) return -1;
  base_->StopTestPlayout(true);
  base_->TerminateTest();
  return 0;
}

int AudioEngineWrapper::startRecordIntro(const char* path, int rate, int duration) {
  if (base_ == nullptr) return -1;
  const int result = base_->InitHWTest(false);
  if (result != 0) {
    Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceMediaEngine, 0,
               "AudioEngine startRecordIntro  failed, ret = %d", result);
    return result;
  }
  base_->StartRecordIntro(path, rate, duration);
  // The interval is the largest 32-bit int, about 24 days if counted in milliseconds, so in
  // practice stopRecordIntro is what ends it. The recording is set up first so that it is in place
  // when the audio starts to flow.
  base_->StartTestSend(2147483647);
  return 0;
}

// Undoes startRecordIntro: the recording ends before its audio source does, and the test setup
// goes last.
int AudioEngineWrapper::stopRecordIntro() {
  if (base_ == nullptr) return -1;
  base_->StopRecordIntro();
  base_->StopTestSend();
  base_->TerminateTest();
  return 0;
}

// ---------------------------------------------------------------------------
// Forwards.

int AudioEngineWrapper::startNearEndRecording(const char* path) {
  return base_ != nullptr ? base_->StartNearEndRecording(path) : -1;
}
int AudioEngineWrapper::stopNearEndRecording() { return base_ != nullptr ? base_->StopNearEndRecording() : -1; }
int AudioEngineWrapper::startFarEndRecording(const char* path) {
  return base_ != nullptr ? base_->StartFarEndRecording(path) : -1;
}
int AudioEngineWrapper::stopFarEndRecording() { return base_ != nullptr ? base_->StopFarEndRecording() : -1; }

int AudioEngineWrapper::startPlayoutFarendAudioFile(const char* path, int repeatCount, bool publish, bool replace) {
  if (base_ == nullptr) return -1;
  // Zero repeats means nothing to play and counts as success; a file that is already playing is
  // left alone.
  if (repeatCount == 0) return 0;
  return base_->StartRenderFarendAudioFile(path, repeatCount, publish, replace);
}
int AudioEngineWrapper::stopRenderFarendAudioFile() {
  return base_ != nullptr ? base_->StopRenderFarendAudioFile() : -1;
}
int AudioEngineWrapper::pauseRenderFarendAudioFile(bool pause) {
  return base_ != nullptr ? base_->PauseRenderFarendAudioFile(pause) : -1;
}
int AudioEngineWrapper::setRenderFarendAudioFileMode(bool replace) {
  return base_ != nullptr ? base_->SetRenderFarendAudioFileMode(replace) : -1;
}
int AudioEngineWrapper::setRenderFarendAudioFileVolume(int percent) {
  return base_ != nullptr ? base_->SetRenderFarendAudioFileVolume(percent) : -1;
}
int AudioEngineWrapper::getRenderFarendAudioFileVolume() {
  return base_ != nullptr ? base_->GetRenderFarendAudioFileVolume() : -1;
}
int AudioEngineWrapper::getRenderFarendAudioFileLengthMs() {
  return base_ != nullptr ? base_->GetRenderFarendAudioFileLengthMs() : -1;
}
int AudioEngineWrapper::getRenderFarendAudioFilePlayedMs() {
  return base_ != nullptr ? base_->GetRenderFarendAudioFilePlayedMs() : -1;
}

int AudioEngineWrapper::setCaptureRawDataFormat(int sampleRate, int channels, int mode) {
  return base_ != nullptr ? base_->SetCaptureRawDataFormat(sampleRate, channels, mode) : -1;
}
int AudioEngineWrapper::setCaptureRawDataInterval(int samples) {
  return base_ != nullptr ? base_->SetCaptureRawDataInterval(samples) : -1;
}
int AudioEngineWrapper::setRenderRawDataFormat(int sampleRate, int channels, int mode) {
  return base_ != nullptr ? base_->SetRenderRawDataFormat(sampleRate, channels, mode) : -1;
}
int AudioEngineWrapper::setRenderRawDataInterval(int samples) {
  return base_ != nullptr ? base_->SetRenderRawDataInterval(samples) : -1;
}
int AudioEngineWrapper::setPlayoutSignalMultiplier(int percent) {
  return base_ != nullptr ? base_->SetPlayoutSignalMultiplier(percent) : -1;
}
int AudioEngineWrapper::setRecordSignalMultiplier(int percent) {
  return audio_processing_ != nullptr ? audio_processing_->SetRecordSignalMultiplier(percent) : -1;
}
int AudioEngineWrapper::getRecordSignalMultiplier() {
  return audio_processing_ != nullptr ? audio_processing_->GetRecordSignalMultiplier() : -1;
}

int AudioEngineWrapper::backupAudioSessionCategory(const char* category) {
  return hardware_ != nullptr ? hardware_->BackupAudioSessionCategory(category) : -1;
}
int AudioEngineWrapper::backupAudioSessionMode(const char* mode) {
  return hardware_ != nullptr ? hardware_->BackupAudioSessionMode(mode) : -1;
}
int AudioEngineWrapper::notifyAudioOutputRouting(int routing) {
  // Routings 3 and 4 are reported as loudspeaker on, all others as off. The stored routing does
  // not change.
  return hardware_ != nullptr ? hardware_->NotifyLoudspeakerStatus(routing == 3 || routing == 4) : -1;
}
int AudioEngineWrapper::getSpeakerVolume(unsigned int& volume) {
  if (hardware_ == nullptr) return -1;
  uint32_t value = 0;
  const int result = hardware_->GetSpeakerVolume(value);
  // Written even when the query fails, so the caller must check the result before using the
  // volume.
  volume = value;
  return result;
}
int AudioEngineWrapper::setSpeakerVolume(unsigned int volume) {
  return hardware_ != nullptr ? hardware_->SetSpeakerVolume(volume) : -1;
}
int AudioEngineWrapper::getMicrophoneVolume(unsigned int& volume) {
  if (hardware_ == nullptr) return -1;
  uint32_t value = 0;
  const int result = hardware_->GetMicrophoneVolume(value);
  volume = value;
  return result;
}
int AudioEngineWrapper::setMicrophoneVolume(unsigned int volume) {
  return hardware_ != nullptr ? hardware_->SetMicrophoneVolume(volume) : -1;
}

// This switch and the three after it return 0 without an engine. The setting is not kept in that
// case, so it has to be made again after init.
int AudioEngineWrapper::setBweEnable(bool on) { return base_ != nullptr ? base_->SetBweEnable(on) : 0; }
int AudioEngineWrapper::setSpeakerCompressionStatus(bool on) {
  return audio_processing_ != nullptr ? audio_processing_->SetDownlinkCompressionStatus(on) : 0;
}
int AudioEngineWrapper::setTransientSuppressorEnable(bool on) {
  return audio_processing_ != nullptr ? audio_processing_->SetNearendTransSuppStatus(on) : 0;
}
int AudioEngineWrapper::setIntelligibilityEnable(bool on) {
  return audio_processing_ != nullptr ? audio_processing_->SetNearendIntelligibilityStatus(on) : 0;
}

int AudioEngineWrapper::setMuteOutput(bool mute) {
  if (base_ == nullptr) return -1;
  base_->SetMuteOutput(mute);
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "setMuteOutput, muted: %s",
             mute ? "true" : "false");
  return 0;
}

int AudioEngineWrapper::setDualMic(bool on) {
  // Only remembered here. The engine learns of it at the next Init, in startCall for example, or
  // when a recording device is selected.
  dual_mic_ = on;
  return 0;
}

int AudioEngineWrapper::setAudioEarsBack(bool /*on*/) { return -1; }

int AudioEngineWrapper::setAudioExternalDevice(bool on) {
  // The profile is changed first, with or without an engine: on fixes the rate at 32000, off puts
  // back 0. SwitchServerMode reads the same rate to choose its codec.
  if (on) {
    profile::MergeProfile("{\"audioEngine\":{\"audioSampleRate\": 32000}}");
    profile::MergeProfile("{\"audioEngine\":{\"useAudioExternalDevice\": true}}");
  } else {
    profile::MergeProfile("{\"audioEngine\":{\"audioSampleRate\": 0}}");
    profile::MergeProfile("{\"audioEngine\":{\"useAudioExternalDevice\": false}}");
  }
  return hardware_ != nullptr ? hardware_->SetAudioExternalDevice(on) : -1;
}

int AudioEngineWrapper::resetUplinkModuleStatus() {
  if (audio_processing_ == nullptr || base_ == nullptr) return -1;
  // Drops the packets waiting to go out and what the encoder still holds, so that old audio is not
  // sent afterwards. Both views are checked first so that neither is cleared alone.
  audio_processing_->ClearAudioPacketQueue();
  base_->ClearCodecInternalBuffer();
  return 0;
}

int AudioEngineWrapper::setExternalJitterInfo(unsigned int uid, int audioJitter, int videoJitter,
                                              bool videoReceived) {
  if (base_ == nullptr) return 0;
  int jitter = audioJitter;
  // In application mode 1 the larger jitter wins once video is received: 40 for audio and 90 for
  // video give 90, while 120 and 90 give 120. A negative video figure is never used. In other
  // modes the audio figure stands.
  if (profile::GetAudioEngineIntValue("applicationMode", 0) == 1 && videoReceived && videoJitter >= audioJitter &&
      videoJitter >= 0) {
    jitter = videoJitter;
  }
  return base_->SetExternalJitterInfo(uid, jitter, videoReceived);
}

int AudioEngineWrapper::queryUrlFileSampleRate(const char* path) {
  if (base_ == nullptr) return -1;
  int rate = 0;
  // A non-zero result is taken to mean that the device rate must change to the rate returned.
  if (base_->QueryUrlFileSampleRate(path, rate) != 0) {
    char text[96];
    // The longest possible text, with an 11-character number, takes 55 bytes with its terminator,
    // well within the buffer.
    snprintf(text, sizeof(text), "{\"audioEngine\":{\"preferredAudioDeviceFs\":%d}}", rate);
    profile::MergeProfile(text);
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0,
               "AudioEngine queryUrlFileSampleRate restart with new fs = %d", rate);
    // Comes after the merge so that the rebuilt streams can read the new rate. Outside a call
    // restart does nothing and the rate waits in the profile.
    restart();
  }
  // Raised whether or not the rate changed, but not when there is no engine, as the method has
  // then already returned -1.
  RaiseEvent(11);
  return 0;
}

}  // namespace media
}  // namespace kovra
