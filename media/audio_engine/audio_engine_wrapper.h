// The audio half of the media engine: one voice engine object behind the
// IAudioEngine operations the engine core's adapter drives. It turns the
// device profile into voice engine settings, chooses the send codec and
// packing (audio_mode.cc), re-applies routing and near-end processing
// (audio_routing.cc), numbers outgoing packets for the adapter's transport
// and relays the voice engine's statistics and events.
//
// Threads: configuration operations come from the media engine's caller;
// SendPacket runs on the voice engine's capture thread; receiveNetPacket on
// the caller's receive path; the relays on the voice engine's threads. The
// values the capture thread reads (muted, DTX mode, transport, sequence,
// fallback state) are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/audio_engine/i_audio_engine.h"
#include "media/audio_engine/i_jitter_statistics.h"
#include "media/audio_engine/voice_engine/api/ch_e_base.h"
#include "media/audio_engine/voice_engine/api/ch_e_network.h"
#include "media/audio_engine/voice_engine/che_neteq.h"

namespace KovraRTC {

class ChECodec;
class ChEAudioProcessing;
class ChEVolumeControl;
class ChEHardware;
class VoEVideoSync;
class Clock;

// Latest video bandwidth estimate in kbit/s, -1 when none; written by the
// video engine, read by the audio engine's low-bandwidth fallback.
extern std::atomic<int> gVideoBandwidthEst;

}  // namespace KovraRTC

namespace kovra {
namespace media {

class IAudioTransport;
class IChatEngineObserver;

// Where the wrapper gets its voice engine and the engine's seven views.
// The default source is the real voice engine; tests put recording views in
// its place.
class VoiceEngineSource {
 public:
  virtual ~VoiceEngineSource() {}
  virtual KovraRTC::AudioEngine* CreateEngine() = 0;
  // Drops the engine reference CreateEngine gave and clears the pointer.
  virtual void DeleteEngine(KovraRTC::AudioEngine*& engine) = 0;
  virtual KovraRTC::ChEBase* GetBase(KovraRTC::AudioEngine* engine) = 0;
  virtual KovraRTC::ChECodec* GetCodec(KovraRTC::AudioEngine* engine) = 0;
  virtual KovraRTC::ChEAudioProcessing* GetAudioProcessing(KovraRTC::AudioEngine* engine) = 0;
  virtual KovraRTC::ChEVolumeControl* GetVolumeControl(KovraRTC::AudioEngine* engine) = 0;
  virtual KovraRTC::ChEHardware* GetHardware(KovraRTC::AudioEngine* engine) = 0;
  virtual KovraRTC::ChENetwork* GetNetwork(KovraRTC::AudioEngine* engine) = 0;
  virtual KovraRTC::VoEVideoSync* GetVideoSync(KovraRTC::AudioEngine* engine) = 0;
};

// The real voice engine (AudioEngine::Create and the views' GetInterface).
VoiceEngineSource* DefaultVoiceEngineSource();

class AudioEngineWrapper : public IAudioEngine,
                           public KovraRTC::ChETransport,
                           public KovraRTC::ChENetEQ,
                           public KovraRTC::AudioEngineObserver {
 public:
  // Names of the AEC types as the trace lines print them.
  enum AecTypeValue { kAecUnchanged = 0, kAecDefault = 1, kAecConference = 2, kAecFull = 3,
                      kAecMobile = 4, kAecOff = 5 };
  static const char* AecTypeName(int type);
  static const int kSpeakerReportCapacity = 10;
  // The jitter buffer metric this engine reports in every state.
  static const int kJitterBufferMaxMetric = 15;
  // Low-bandwidth fallback: below this estimate (kbit/s) it starts, at or
  // above the second it may end once kFallbackHoldMs have passed.
  static const int kFallbackStartMaxKbps = 79;
  static const int kFallbackEndMinKbps = 101;
  static const int64_t kFallbackHoldMs = 12000;

  explicit AudioEngineWrapper(IChatEngineObserver* observer,
                              VoiceEngineSource* source = DefaultVoiceEngineSource());
  ~AudioEngineWrapper() override;

  AudioEngineWrapper(const AudioEngineWrapper&) = delete;
  AudioEngineWrapper& operator=(const AudioEngineWrapper&) = delete;

  // IAudioEngine.
  int init() override;
  int terminate() override;
  int registerTransport(IAudioTransport* transport) override;
  int deRegisterTransport() override;
  int receiveNetPacket(unsigned int uid, const uint8_t* payload, uint16_t length, int payloadType,
                       uint32_t timestamp, uint16_t sequenceNumber) override;
  int registerNetEQStatistics(IJitterStatistics* statistics) override;
  int deRegisterNetEQStatistics() override;
  int registerChatEngineObserver(IChatEngineObserver* observer) override;
  int deRegisterChatEngineObserver() override;
  int startCall() override;
  int stopCall() override;
  bool isCalling() override;
  bool isCallInterrupted() override;
  int startPlayoutNearendAudioFile(const char* path, int loopCount) override;
  int numOfCodecs() override;
  int getCodecInfo(int index, char* text, int capacity) override;
  int setCodec(int index) override;
  int setMultiFrameInterleave(int frames, int interleave) override;
  int setREDStatus(bool enable) override;
  int setDTXStatus(DTX_MODE mode) override;
  int setAecType(AEC_TYPE type) override;
  int setAudioOutputRouting(AUDIO_OUTPUT_ROUTING routing) override;
  int setAgcStatus(bool enable) override;
  int setNsStatus(bool enable) override;
  int getJitterBufferMaxMetric() override;
  int startDebugRecording(const char* path) override;
  int stopDebugRecording() override;
  int startRecapPlaying() override;
  int setRecapStatus(int interval) override;
  int setNetEQMaximumPlayoutDelay(int delayMs) override;
  int setNetEQMinimumPlayoutDelay(int delayMs) override;
  int setNetEQMaxPlayoutDelayWithUid(unsigned int uid, int delayMs) override;
  int setNetEQMinPlayoutDelayWithUid(unsigned int uid, int delayMs) override;
  int setSpeakerStatus(bool on) override;
  int getPlayoutTS(unsigned int uid, int* ts) override;
  int queryGameSoundStatus(bool& required) override;
  int setSpeakersReportStatus(int interval, int smooth) override;
  int startCallRecording(const char* path) override;
  int stopCallRecording() override;
  int startDecodeRecording(const char* path, int rate) override;
  int stopDecodeRecording() override;
  int setMuteStatus(bool mute) override;
  int setAudioDeviceLayer(AUDIO_LAYERS layer) override;
  int getNumOfRecordingDevices(int& count) override;
  int getNumOfPlayoutDevices(int& count) override;
  int getRecordingDeviceName(int index, char* name, char* id) override;
  int getPlayoutDeviceName(int index, char* name, char* id) override;
  int getRecordingDeviceStatus(bool& ok) override;
  int getPlayoutDeviceStatus(bool& ok) override;
  int setRecordingDevice(int index) override;
  int setRecordingDevice(const char* id) override;
  int setPlayoutDevice(int index) override;
  int setPlayoutDevice(const char* id) override;
  int getCurrentRecordingDevice(char* id) override;
  int getCurrentPlayoutDevice(char* id) override;

  // KovraRTC::ChETransport: capture thread.
  int SendPacket(const uint8_t* payload, uint16_t length, uint32_t payloadType, int16_t frameKind,
                 uint32_t timestamp) override;

  // KovraRTC::ChENetEQ: voice engine threads.
  int GetJitterStatistics(int uid, KovraRTC::ChENetEQ::JitterStatistics* statistics) override;
  int GetJitterStatisticsByPkt(int uid, int64_t* values, uint16_t* counts) override;
  int GetRecapStatistics(uint8_t* data, int length) override;
  int GetSpeakersReport(int* pairs, int count, int totalVolume) override;

  // KovraRTC::AudioEngineObserver: voice engine threads.
  void OnEvent(int event) override;
  void OnError(int error) override;
  void OnWarning(int warning) override;
  void OnDeviceStateChange(const char* deviceId, int deviceType, int state) override;
  void OnCallInterrupted(bool interrupted) override;
  void OnStatus(unsigned module, unsigned status) override;
  void OnSourceChange(int routingMode) override;

  // Lifecycle beyond the slots.
  int restart();
  int SwitchServerMode(bool mosaic);
  bool isInited() const { return initialised_; }
  bool isMuted() const { return muted_; }
  KovraRTC::VoEVideoSync* videoSync() const { return video_sync_; }
  void setCarriesVideo(bool on) { carries_video_ = on; }

  // Audio mode and codec selection (audio_mode.cc).
  void setAppModeForEngine();
  int setCodecByName(const char* name);
  int findCodecByName(const char* name);
  int setClientRole(int role);

  // Routing and processing switches (audio_routing.cc).
  int setBssStatus(bool on);
  int setMicSensitivity(int level);
  int enableAPMmodules(int module, bool on);
  int setProfiledAecDelayOffset(int magicId, int routing);
  int notifyAudioOutputRouting(int routing);

  // Device tests and intro recording.
  int startMicrophoneTest(int interval);
  int stopMicrophoneTest();
  int startSpeakerTest(const char* path);
  int stopSpeakerTest();
  int startRecordIntro(const char* path, int rate, int duration);
  int stopRecordIntro();

  // Near-end / far-end recordings.
  int startNearEndRecording(const char* path);
  int stopNearEndRecording();
  int startFarEndRecording(const char* path);
  int stopFarEndRecording();

  // Far-end file playback.
  int startPlayoutFarendAudioFile(const char* path, int repeatCount, bool publish, bool replace);
  int stopRenderFarendAudioFile();
  int pauseRenderFarendAudioFile(bool pause);
  int setRenderFarendAudioFileMode(bool replace);
  int setRenderFarendAudioFileVolume(int percent);
  int getRenderFarendAudioFileVolume();
  int getRenderFarendAudioFileLengthMs();
  int getRenderFarendAudioFilePlayedMs();

  // Raw data formats and intervals, signal multipliers.
  int setCaptureRawDataFormat(int sampleRate, int channels, int mode);
  int setCaptureRawDataInterval(int samples);
  int setRenderRawDataFormat(int sampleRate, int channels, int mode);
  int setRenderRawDataInterval(int samples);
  int setPlayoutSignalMultiplier(int percent);
  int setRecordSignalMultiplier(int percent);
  int getRecordSignalMultiplier();

  // Audio session backups, device volumes.
  int backupAudioSessionCategory(const char* category);
  int backupAudioSessionMode(const char* mode);
  int getSpeakerVolume(unsigned int& volume);
  int setSpeakerVolume(unsigned int volume);
  int getMicrophoneVolume(unsigned int& volume);
  int setMicrophoneVolume(unsigned int volume);

  // Single switches.
  int setAudioEarsBack(bool on);
  int queryUrlFileSampleRate(const char* path);
  int setDualMic(bool on);
  int setIntelligibilityEnable(bool on);
  int setBweEnable(bool on);
  int setSpeakerCompressionStatus(bool on);
  int setTransientSuppressorEnable(bool on);
  int setExternalJitterInfo(unsigned int uid, int audioJitter, int videoJitter, bool videoReceived);
  int setMuteOutput(bool mute);
  int setAudioExternalDevice(bool on);
  int resetUplinkModuleStatus();

  // Read-outs for tests and the parameter keys.
  int sendCodecIndex() const { return send_codec_index_; }
  int framesPerPacket() const { return frames_per_packet_; }
  int frameInterleave() const { return frame_interleave_; }
  int dtxMode() const { return dtx_mode_; }
  int aecType() const { return aec_type_; }
  int audioOutputRouting() const { return audio_output_routing_; }
  bool echoCancellationOn() const { return aec_on_; }
  bool gainControlOn() const { return agc_on_; }
  bool noiseSuppressionOn() const { return ns_on_; }
  bool sourceSeparationOn() const { return bss_on_; }
  bool exceptionDetectionOn() const { return exception_detection_on_; }
  int gainControlGain() const { return agc_gain_; }
  int echoDelayOffsetMs() const { return echo_delay_offset_ms_; }
  int clientRole() const { return client_role_; }
  int lastLocalNetworkType() const { return last_network_type_; }
  int64_t fallbackSwitchTimeMs() const { return fallback_switch_ms_; }
  uint16_t sequenceNumber() const { return sequence_; }
  int sentPacketCount() const { return sent_packets_; }
  int receivedPacketCount() const { return received_packets_; }

  // The clock of the low-bandwidth fallback (default: real time).
  void setClock(KovraRTC::Clock* clock) { clock_ = clock; }

 private:
  bool HaveEngine() const { return engine_ != nullptr; }
  void ReleaseViews();
  void RaiseEvent(int event);
  int SendCodecFromIndex();
  void CheckLowBandwidthFallback();
  int ApplyPacking(int frames, int interleave);
  int SelectRecordingDeviceById(const char* id);
  int SelectPlayoutDeviceById(const char* id);

  VoiceEngineSource* const source_;

  std::atomic<bool> in_call_{false};
  int send_codec_index_ = 0;
  bool red_status_ = false;
  int frames_per_packet_ = 1;
  int frame_interleave_ = 0;
  int aec_type_ = kAecOff;
  int audio_output_routing_ = 1;
  bool aec_on_ = false;
  bool agc_on_ = false;
  bool ns_on_ = false;
  bool bss_on_ = false;
  bool exception_detection_on_ = true;
  int agc_gain_ = 0;
  std::atomic<bool> muted_{false};
  bool initialised_ = false;
  std::atomic<bool> call_interrupted_{false};
  std::atomic<int> dtx_mode_{0};
  int echo_delay_offset_ms_ = 0;
  bool carries_video_ = false;
  bool dual_mic_ = false;
  int client_role_ = 0;
  std::atomic<int> received_packets_{0};
  std::atomic<uint16_t> sequence_{0};
  std::atomic<int> sent_packets_{0};
  std::atomic<int> last_network_type_{2};
  std::atomic<int64_t> fallback_switch_ms_{-1};
  // Codec and packing in force when the fallback switched, and whether
  // the switch set "overrideCodec": restored when it ends.
  int pre_fallback_codec_index_ = -1;
  int pre_fallback_frames_ = 1;
  int pre_fallback_interleave_ = 0;
  bool fallback_set_override_ = false;

  KovraRTC::AudioEngine* engine_ = nullptr;
  KovraRTC::ChEBase* base_ = nullptr;
  KovraRTC::ChECodec* codec_ = nullptr;
  KovraRTC::ChEAudioProcessing* audio_processing_ = nullptr;
  KovraRTC::ChEVolumeControl* volume_control_ = nullptr;
  KovraRTC::ChEHardware* hardware_ = nullptr;
  KovraRTC::ChENetwork* network_ = nullptr;
  KovraRTC::VoEVideoSync* video_sync_ = nullptr;

  std::atomic<IAudioTransport*> transport_{nullptr};
  std::atomic<IJitterStatistics*> statistics_{nullptr};
  std::atomic<IChatEngineObserver*> observer_{nullptr};

  // The voice engine's speaker pairs as handed to the statistics sink.
  IJitterStatistics::SpeakerInfo speaker_report_[kSpeakerReportCapacity];
  KovraRTC::Clock* clock_;
};

// A new wrapper on the real voice engine with the observer stored.
AudioEngineWrapper* createAudioEngine(IChatEngineObserver* observer);
// The wrapper's video synchronisation view; none before init or for an
// engine that is not a wrapper.
KovraRTC::VoEVideoSync* queryVideoSyncInterface(IAudioEngine* engine);
// Marks the wrapper as carrying video; 0 (-1 for an engine that is not one).
int setEnableVideoInAudio(IAudioEngine* engine);

// The video engine asks for the file that replaces the microphone to start
// over; the wrapper owning sync consumes the request on its next outgoing
// packet.
void RequestFileInputRestart(KovraRTC::VoEVideoSync* sync);
// Takes (and clears) the request for sync; false when there is none.
bool TakeFileInputRestartRequest(KovraRTC::VoEVideoSync* sync);

}  // namespace media
}  // namespace kovra
