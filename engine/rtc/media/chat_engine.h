// The adapter between the call session and the media engine. One exists per
// call context while anybody holds the shared media engine. It creates and
// initialises the media engine, follows the call's signals to start and stop
// the media call, decides the media engine's mode from the channel profile
// and the client role, starts and stops local and remote video, applies
// audio and video options, forwards the "che." parameters, and owns the
// queues and worker threads over which media packets and media events cross
// between the media threads and the engine thread.
//
// Life, modes and controls are in chat_engine.cc; the packet paths in both
// directions in media_packet_bridge.cc; the media engine's events and
// statistics in media_events.cc.
//
// Threads: everything runs on the engine thread ("RtcEngineThread") except
// the media engine's calls into IAudioTransport, IVideoListener,
// IJitterStatistics and IChatEngineObserver, which come from media threads.
// Those only read the call's connected flag, update the send-time figures
// and the video sequence counters (atomics), apply the outer filter and
// queue the rest to the engine thread over the audio queue (priority 1) or
// the video queue (priority 2).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/commons/async_queue.h"
#include "engine/commons/queue_perf_profiler.h"
#include "engine/commons/sigslot.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/core/rtc_parameters.h"
#include "media/audio_engine/i_audio_transport.h"
#include "media/chat_engine_api/i_chat_engine.h"
#include "media/audio_engine/i_jitter_statistics.h"
#include "media/video_engine/i_video_listener.h"

namespace kovra {
namespace commons {
class async_task;
class timer_event;
}  // namespace commons

namespace media {
class IAudioEngine;
class IVideoEngine;
}  // namespace media

namespace rtc {

class CallContext;
class CallReporter;
class PeerManager;

namespace che {

class ChatEngine : public media::IAudioTransport,
                   public media::IVideoListener,
                   public media::IJitterStatistics,
                   public media::IChatEngineObserver,
                   public MediaEngine,
                   public VideoPacketFilter,
                   public IRtcParameter,
                   public sigslot::has_slots<sigslot::thread::st> {
 public:
  // A task for the engine thread, queued by the media threads.
  using EngineTask = std::function<void()>;
  using TaskQueue = commons::async_queue<EngineTask, commons::efd_socketpair, std::mutex>;

  // Event priorities of the two queues on the engine loop, and their bound:
  // a push onto a full queue drops its oldest task.
  static constexpr int kAudioQueuePriority = 1;
  static constexpr int kVideoQueuePriority = 2;
  static constexpr size_t kQueueLimit = 1000;
  static constexpr uint64_t kCallTimerMs = 2000;
  // Current video codec when this adapter has set none.
  static constexpr int kNoVideoCodec = 99;
  // The low-stream sequence counter jumps by this much when the low-bitrate
  // stream option is applied.
  static constexpr uint16_t kLowStreamSeqJump = 4096;
  // A peer counts as receiving video this long after its last video packet.
  static constexpr uint64_t kVideoReceivedMs = 25000;

  // Registers for "che.", connects to the call's signals and initialises the
  // media engine: error 1001 when it cannot, event 1002 when it can.
  explicit ChatEngine(CallContext& context);
  ~ChatEngine() override;
  ChatEngine(const ChatEngine&) = delete;
  ChatEngine& operator=(const ChatEngine&) = delete;

  // ---- IAudioTransport (audio engine's sending thread)
  int sendAudioPacket(const uint8_t* payload, uint16_t length, int payloadType, int voiced,
                      uint32_t mediaTs, uint16_t seq) override;

  // ---- IVideoListener (video engine threads)
  int sendVideoPacket(const PacketInfo& packet) override;
  int sendVideoRtcpPacket(unsigned int uid, const void* data, uint16_t length,
                          bool flag) override;
  void onRemoteFirstFrameDrawed(int reserved, unsigned int uid, int width, int height) override;
  void onLocalFirstFrameDrawed(int width, int height) override;
  void onRemoteFirstFrameDecoded(unsigned int uid, int width, int height) override;
  void onRemoteVideoInterrupted(unsigned int uid, unsigned int elapsedMs) override;
  void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) override;
  void switchVideoStream(unsigned int uid, media::VideoStreamType stream) override;
  void onBandWidthLevelChanged(int level) override;
  void onVideoViewSizeChanged(int uid, int width, int height) override;
  int onEncodeVideoSEI(char** data, int* length) override;
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) override;

  // ---- IJitterStatistics (audio engine threads)
  int GetJitterStatistics(int uid, JitterStatistics* statistics) override;
  int GetRecapStatistics(uint8_t* data, int length) override;
  int GetJitterStatisticsByPkt(int uid, int64_t* values, uint16_t* counts) override;
  int GetSpeakersReport(SpeakerInfo* speakers, int count, int totalVolume) override;

  // ---- IChatEngineObserver (media threads)
  void OnChatEngineEvent(int event) override;
  void OnChatEngineError(int error) override;
  void OnChatEngineWarning(int warning) override;
  void OnChatEngineStatus(int status) override;
  void OnAudioDeviceStateChange(const char* deviceId, int deviceType, int state) override;
  void OnVideoDeviceStateChange(const char* deviceId, int deviceType, int state) override;

  // ---- MediaEngine (engine thread)
  int onFilterAudioPacket(audio_packet_t& packet) override;
  int onRecvVideoRtcpPacket(uint32_t uid, const std::string& rtcp, bool flag) override;
  int startVideoRenderer(uint32_t uid) override;
  int setAudioNetOptions(const AudioNetOptions& options) override;
  int setVideoNetOptions(const VideoNetOptions& options) override;
  int onRequestPeerKeyFrame(uint32_t uid) override;
  int getSendTargetBitrate(unsigned int& out) override;
  int requestSwitchVideoStream(uint32_t uid, int streamType) override;
  int setVideoMinimumPlayout(uint32_t uid, int delayMs) override;
  int setActualSendBitrate(int bitrate, int rexferBitrate) override;
  int onApplicationModeChanged(bool force) override;
  int muteAudio(bool mute) override;
  int muteVideo(bool mute) override;
  VideoPacketFilter* videoPacketFilter() override { return this; }
  int getEngineEvents(media::ChatEngineEventData& data) override;

  // ---- VideoPacketFilter (engine thread): always 0.
  int onFilterVideoPacket(video_packet_t& packet) override;

  // ---- IRtcParameter: the "che." keys.
  int onSetParameter(const std::string& key, const cJSON* value) override;
  int onGetParameter(const std::string& key, const char* argument, JsonWrapper& out) override;
  bool isReservedParameter(const std::string& key) const;

  // ---- Life and call control (engine thread)
  int initializeEngine();
  int initAudio();
  int initVideo();
  bool isInCall();
  int startCall();
  int stopCall();
  void setupAudioOptions();

  // ---- Signal slots
  void onJoinedChannel(int32_t link);
  void onLeaveChannel();
  void onPlayStreaming(bool on);
  void onPeerJoined(uint32_t uid, int32_t elapsed);
  void onPeerOffline(uint32_t uid, int32_t reason);
  void onEnableVideo(bool enabled);
  void onAudioVideoSync(uint32_t uid, int32_t audioJitter, int32_t videoJitter);
  void onCollectInboundPerfCounters(commons::perf_counter_data& data);
  void onCollectOutboundPerfCounters(commons::perf_counter_data& data);

  // ---- Modes
  bool determinBroadcasterMode();
  void checkBroadcasterMode();
  int determineMediaEngineMode();

  // ---- Video control
  int enableVideo();
  int startVideo();
  int startLocalVideo();
  int disableVideo();
  void onEnableLocalVideo(bool enabled);
  int stopRemoteVideo(uint32_t uid);
  int setVideoProfile();
  int setVideoCodec(const char* name);
  int setAudioCodec(const char* name);

  // The 2000 ms call timer's work (tests run it directly).
  void onTimer();

  // Where onEncodeVideoSEI gets the compositing layout's SEI block: fills
  // the bytes and answers whether there are any. Called on the video
  // encoder's thread, so it must not touch engine-thread state. The call
  // context's SEI (CallContext::getSeiInfo) unless replaced; without one no
  // SEI is sent.
  using SeiSource = std::function<bool(std::vector<uint8_t>& out)>;
  void setSeiSource(SeiSource source);

  // State, for the call session and for tests.
  media::IChatEngine* chatEngine() const { return chatEngine_; }
  media::IAudioEngine* audioEngine() const { return audioEngine_; }
  media::IVideoEngine* videoEngine() const { return videoEngine_; }
  int currentVideoCodec() const { return currentVideoCodec_; }
  int lastEngineMode() const { return lastEngineMode_; }
  bool soloBroadcaster() const { return soloBroadcaster_; }
  uint16_t highStreamSeq() const { return highStreamSeq_.load(); }
  uint16_t lowStreamSeq() const { return lowStreamSeq_.load(); }
  int32_t largestAudioSendGap() const { return largestAudioSendGap_.load(); }
  int32_t largestVideoSendGap() const { return largestVideoSendGap_.load(); }
  bool hasAudioQueue() const { return audioQueue_ != nullptr; }
  bool hasVideoQueue() const { return videoQueue_ != nullptr; }
  bool hasAudioTask() const { return audioTask_ != nullptr; }
  bool hasVideoTask() const { return videoTask_ != nullptr; }
  bool hasCallTimer() const { return callTimer_ != nullptr; }
  // Whether a media start of the current call has failed and been reported.
  bool startCallFailed() const { return startCallFailed_; }

 private:
  // Tasks for the engine thread; both keep the enqueue time for the queue's
  // delay figures (0: now).
  void queueAudioTask(EngineTask task, uint64_t enqueueMs = 0);
  void queueVideoTask(EngineTask task, uint64_t enqueueMs = 0);
  std::unique_ptr<TaskQueue> makeQueue(int priority);

  void destroyEngine();
  void reportChatEngineError(int code, bool error);
  void raiseError(int code, const char* message);
  void raiseWarning(int code, const char* message);
  void raiseEvent(int id, const char* message);

  // Worker threads, only while packet encryption is on.
  bool encryptionEnabled() const;
  void startAudioThread();
  void startVideoThread();
  void stopAudioThread();
  void stopVideoThread();

  // The outer filter: the application's packet observer filter, else the
  // packet encryption, else none. Refreshed from the call manager on the
  // engine thread when the media call starts and dropped when it stops, so
  // that the media threads never reach into the call manager.
  void refreshOuterFilter();
  void clearOuterFilter();
  int applyOuterAudioFilter(audio_packet_t& packet);
  int applyOuterVideoFilter(video_packet_t& packet);
  bool hasOuterFilter();

  // Send-time figures (any thread).
  void noteAudioSend(int64_t now);
  void noteVideoSend(int64_t now);
  void clearSendTimes();
  void resetVideoSequences();

  // Media engine parameters with the -19 -> -20 mapping left to the caller.
  int setBoolParameter(const char* key, bool value);
  int setIntParameter(const char* key, int value);
  int setStringParameter(const char* key, const char* value);
  int setObjectParameter(const char* key, const char* json);

  // The call's reporter and its counter table (null without a call or a
  // reporter).
  std::vector<int32_t>* reporterCounters();
  CallReporter* callReporter();
  // A receiver's request for another stream of a remote user, handed to
  // the call context (engine thread).
  void callContextSwitchVideoStream(uint32_t uid, int32_t stream);
  int channelProfile() const;
  // The call's round-trip time (ms) for the audio quality report (engine
  // thread).
  uint16_t callRtt() const;

  CallContext& context_;
  std::unique_ptr<TaskQueue> audioQueue_;
  std::unique_ptr<TaskQueue> videoQueue_;
  // What the media threads push onto: set on the engine thread before the
  // media engine can send, cleared only after it stopped.
  std::atomic<TaskQueue*> audioQueuePtr_{nullptr};
  std::atomic<TaskQueue*> videoQueuePtr_{nullptr};
  std::unique_ptr<commons::timer_event> callTimer_;
  std::unique_ptr<commons::async_task> audioTask_;
  std::unique_ptr<commons::async_task> videoTask_;
  media::IChatEngine* chatEngine_ = nullptr;
  media::IAudioEngine* audioEngine_ = nullptr;
  media::IVideoEngine* videoEngine_ = nullptr;

  // Steady ms; 0 = not set.
  std::atomic<int64_t> lastAudioSend_{0};
  std::atomic<int32_t> largestAudioSendGap_{0};
  std::atomic<int64_t> lastVideoSend_{0};
  std::atomic<int32_t> largestVideoSendGap_{0};
  std::atomic<uint16_t> highStreamSeq_{0};
  std::atomic<uint16_t> lowStreamSeq_{0};

  int64_t localVideoStart_ = 0;
  int currentVideoCodec_ = kNoVideoCodec;
  std::set<std::string> reservedParameters_;
  bool soloBroadcaster_ = true;
  int lastEngineMode_ = -1;
  // Set when a media start of this call failed and was reported; the call
  // then does not try again (so no success follows the reported failure)
  // until it leaves.
  bool startCallFailed_ = false;
  // Video encoder thread only.
  std::vector<uint8_t> seiBuffer_;
  SeiSource seiSource_;
  std::mutex seiSourceLock_;

  std::shared_mutex outerFilterLock_;
  AudioPacketFilter* outerAudioFilter_ = nullptr;
  VideoPacketFilter* outerVideoFilter_ = nullptr;
};

}  // namespace che
}  // namespace rtc
}  // namespace kovra
