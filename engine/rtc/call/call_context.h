// The engine's call state. One exists per started engine; between calls it
// is idle and it runs at most one call or one echo test at a time. It owns
// the call's signal collection, the call parameters, the shared media engine
// (the media adapter, reference counted), the compositing-layout encoder and,
// per call, the peer manager and the call manager. It applies the channel
// profile and the client role to the call parameters and the media adapter,
// checks the parameters that may not change during a call, and answers the
// call-level parameter keys no exact handler takes (it is the registry's
// default handler). It is also the context of the signalling classes
// (TransportContext): event loop, parameters, connection state, network
// facts and DNS look-ups, and of the media edge links (LinkContext): the
// call's ids, parameters, signals and session objects as they see them.
//
// Files: call_context.cc (life, call control, the per-call objects, the
// transport face), call_context_settings.cc (parameter checks and
// callbacks, channel profile and client role, the configuration file, the
// default parameter handler).
//
// Engine thread ("RtcEngineThread") only, except where noted: connected()
// and getSeiInfo() are read from media threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/commons/queue_perf_profiler.h"
#include "engine/commons/sigslot.h"
#include "engine/commons/simple_receive_stat_data.h"
#include "engine/rtc/call/call_parameter_collection.h"
#include "engine/rtc/call/call_signal_data.h"
#include "engine/rtc/call/call_signals.h"
#include "engine/rtc/core/log_file_parameter.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/core/rtc_parameters.h"
#include "engine/rtc/media/shared_media_engine.h"
#include "engine/rtc/core/task_context.h"
#include "engine/rtc/media/video_net_options.h"
#include "engine/transport/call_signal_records.h"
#include "engine/transport/link_context.h"
#include "engine/transport/transport_context.h"

namespace kovra {
namespace rtc {

class CallManager;
class HttpFlvService;
class PolicyService;
class RecordingService;
class LastMileTest;
class MediaEngine;
class PeerManager;
class RtcContext;
class SeiEncoder;

namespace signal {
struct ZelkEventData;  // engine/transport/zelk_client.h
}  // namespace signal

namespace protocol {
struct PAudioReport_v4;   // engine/transport/zel_report_packets.h
struct PSpeakerReport;    // engine/transport/zel_report_packets.h
struct PPresenterReport;  // engine/transport/zel_report_packets.h
}  // namespace protocol

class CallContext : public TaskContextBase<2>,
                    public IRtcParameter,
                    public LinkContext {
 public:
  // The call's internal event bus (engine/rtc/call/call_signals.h).
  using SignalCollection = CallSignals;

  struct Config {
    enum CallMode : int { kIdle = 0, kInCall = 1, kEchoTest = 2 };
  };
  using CallMode = Config::CallMode;
  static constexpr CallMode kIdle = Config::kIdle;
  static constexpr CallMode kInCall = Config::kInCall;
  static constexpr CallMode kEchoTest = Config::kEchoTest;

  // What the call reporter reads of earlier tests and calls.
  struct CallReportCache {
    // The last-mile test's two result figures, taken when it stopped: its
    // last quality level and its loss.
    int32_t lastmileFigure1 = 0;
    int32_t lastmileFigure2 = 0;
    // Session ids of earlier calls that ended badly (filled by the call
    // manager when a join starts).
    std::string unterminatedSid;
    std::string unjoinedSid;
    // Empties the two session ids only.
    void clear() {
      unterminatedSid.clear();
      unjoinedSid.clear();
    }
  };

  // How the per-call objects and the media adapter are made. An empty
  // function (or a null media engine factory) makes none of that object;
  // tests then put their own in place with attachCallSession.
  struct SessionParts {
    SharedMediaEngine::Factory mediaEngine = nullptr;
    std::function<std::unique_ptr<PeerManager>(CallContext&)> peerManager;
    std::function<std::unique_ptr<CallManager>(CallContext&)> callManager;

    // The objects of this build: the media adapter, the peer manager over
    // the call's loop and the call manager with its real links.
    static SessionParts standard();
  };

  // Names of the configuration file read at construction.
  static constexpr const char kConfigFileName[] = "kovrasdk.json";

  CallContext(RtcContext& context, const std::string& configDir,
              SessionParts parts = SessionParts::standard());
  ~CallContext() override;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // ---- call control (engine controller)
  // -101 without a channel key, -102 without a channel name, -17 when not
  // idle (each also raised as an error event); else prepares the call and
  // returns the call manager's joinChannel result.
  int startCall(const protocol::CmdJoinChannel& cmd);
  // -18 when not in a call (and the error event); else the call manager's
  // leaveChannel result, after which the call is cleaned up.
  int stopCall(const protocol::CmdLeaveChannel& cmd);
  // -5 in the wrong mode (and the error event 5).
  int startEchoTest();
  int stopEchoTest();
  // Ends whatever runs.
  void resetToIdleMode();

  // Fires switchVideoStream unless the peer already expects that stream.
  void switchVideoStream(uint32_t uid, int32_t streamType);
  // Makes the compositing-layout encoder when missing and gives it the
  // layout.
  void setSeiInfo(const protocol::CmdSeiLayout& layout);
  // The SEI bytes for the next encoded frame: the application's own when its
  // extended handler supplies them, else the encoder's block, else empty.
  // Video encoder thread.
  std::vector<uint8_t> getSeiInfo();
  // The options of the current "rtc.video.profile".
  bool getVideoProfileOptions(VideoNetOptions& out);
  // The running last-mile test; null while none runs.
  LastMileTest* lastmileTest() const { return lastmileTest_.get(); }
  // The stream player; null until a stream was asked for.
  HttpFlvService* flvService() const { return flvService_.get(); }
  RecordingService* recordingService() const { return recordingService_.get(); }
  PolicyService* policyService() const { return policyService_.get(); }
  // The network monitor's current network type; -1 without one.
  int networkType() const;
  // A packet observer is registered or a master key is set.
  bool isEncryptionEnabled() const;
  // Set the mute value directly (no change callback) and tell the adapter.
  void muteLocalAudioStream(bool mute);
  void muteLocalVideoStream(bool mute);
  void onMediaEngineModeChanged(bool force);

  // ---- channel profile and client role
  // 0 communication, 2 game: the live-broadcasting callbacks go; 1 live
  // broadcasting: they are installed. Then the profile and role settings.
  void setupChannelProfile(int profile);
  // Writes the playout delays and mute values of the profile and role (no
  // change callbacks) and tells the adapter; false (nothing changed) for a
  // combination that has no settings.
  bool initializeChannelProfileAndClientRoleSettings(int profile, int role);
  // Applies a new client role and tells the call (clientRoleChanged); an
  // unchanged role does nothing.
  void onClientRoleChanged(int role) override;
  // "rtc.client_role" in live broadcasting: an empty key applies the role at
  // once (0); a key with role 1 or 2 asks the media edge server (0); another
  // role with a key -1.
  int onRequestChangeClientRole(int role, const std::string& permissionKey);

  // Applies "kovrasdk.json" of the directory quietly and with cache; false
  // when the file is missing or not JSON.
  bool loadConfigFromFile(const std::string& directory);
  // A configuration file was applied when this context was made.
  bool localConfigApplied() const { return localConfigApplied_; }

  // ---- the shared media engine
  // Take or give back one reference (the first creates the adapter, the
  // last deletes it).
  void addRefMediaEngine();
  void delRefMediaEngine();
  int mediaEngineRefCount() const { return mediaEngine_.refCount(); }

  // ---- call fields
  int callMode() const { return callMode_; }
  // A media edge link or the peer-to-peer path is up; set by the call
  // manager. Read by the media threads too.
  bool connected() const { return connected_.load(std::memory_order_acquire); }
  void setConnected(bool connected) { connected_.store(connected, std::memory_order_release); }
  const std::string& channelName() const override { return channelName_; }
  const std::string& info() const override { return info_; }
  const std::string& sid() const override { return sid_; }
  void setSid(const std::string& sid) { sid_ = sid; }
  uint32_t uid() const override { return uid_; }
  // Channel and user ids: 0 until the first good control-server answer.
  uint32_t cid() const override { return cid_; }
  void setCid(uint32_t cid) override { cid_ = cid; }
  void setUid(uint32_t uid) override { uid_ = uid; }
  uint64_t joinRequestTs() const override { return joinRequestTs_; }
  // -1 unknown; 1 when the control server names the client's country "CN".
  int regionFlag() const { return regionFlag_; }
  void setInCountry(int inCountry) override { regionFlag_ = inCountry; }
  // The "app" detail of the create-channel answer (read by the edge login).
  const std::string& appDetail() const { return appDetail_; }
  void setAppDetail(const std::string& app) override { appDetail_ = app; }
  // Server time (ms) of the last good create-channel answer and the local
  // steady ms when it came.
  uint64_t serverTs() const { return serverTs_; }
  uint64_t serverTsLocalMs() const { return serverTsLocalMs_; }
  void setServerTime(uint64_t serverTs, uint64_t localSteadyMs) override {
    serverTs_ = serverTs;
    serverTsLocalMs_ = localSteadyMs;
  }
  // Current round-trip time (ms), kept by the call manager.
  uint16_t rtt() const { return rtt_; }
  void setRtt(uint16_t rtt) { rtt_ = rtt; }
  // A peer that cannot decode the local codecs has been seen.
  bool webSdkPeer() const { return webSdkPeer_; }
  void setWebSdkPeer(bool seen) { webSdkPeer_ = seen; }
  // The local user went from audience to broadcaster during this call.
  bool promotedToBroadcaster() const { return promotedToBroadcaster_; }
  // 2 normal, 1 lost, 3 aborted by the service (no requests until a new key).
  int connectionState() const override { return connectionState_; }
  void setConnectionState(int state) override { connectionState_ = state; }
  // The call has a call reporter (a call started by a join command).
  bool reportEnabled() const { return reportEnabled_; }
  CallReportCache& reportCache() { return reportCache_; }
  // 1 broadcaster, 2 audience.
  int clientRole() const { return clientRole_; }
  // The encoder, once a layout was set.
  SeiEncoder* seiEncoder() const { return seiEncoder_.get(); }

  // ---- the call session
  // Present only while a call runs (or while one is attached).
  CallManager* callManager() const { return callManager_; }
  // The media adapter, or null while nobody holds the media engine.
  MediaEngine* mediaEngine() const {
    return attachedMediaEngine_ != nullptr ? attachedMediaEngine_ : mediaEngine_.get();
  }
  // The remote users of the call, or null.
  PeerManager* peerManager() const { return peerManager_; }
  // Puts a call session made outside in place (not owned): the call manager
  // and peer manager this context made for the running call are deleted
  // (call manager first) and the given ones used until the call ends or the
  // next attach; a non-null media engine stands in for the shared one until
  // an attach without one. Tests use it to drive the call with stand-ins.
  void attachCallSession(CallManager* callManager, MediaEngine* mediaEngine,
                         PeerManager* peerManager = nullptr);

  SignalCollection& signals() { return signals_; }
  CallParameterCollection& parameters() { return *parameters_; }
  RtcContext& context() { return context_; }

  // ---- default handler of the registry
  int onSetParameter(const std::string& key, const cJSON* value) override;
  int onGetParameter(const std::string& key, const char* argument, JsonWrapper& out) override;

  // ---- TransportContext
  commons::event_engine& eventEngine() override;
  std::string appId() const override;
  // Any registered parameter, read through the registry: a list answers its
  // string elements, a number its integer value; anything else the default.
  std::vector<std::string> getStringListParameter(const std::string& key) const override;
  int getIntParameter(const std::string& key, int defaultValue) const override;
  // Only the trigger "rtc.renew_channel_key" takes a handler; other keys are
  // ignored.
  void setParameterHandler(const std::string& key, ParameterHandler handler) override;
  bool isConnected() const override { return connected(); }
  // The allocator "rtc.udp_port_range" made when it was accepted; shared by
  // every socket of the call; null while none was accepted.
  std::shared_ptr<commons::port_allocator> portAllocator() const override;
  // The relay "rtc.proxy_server" set when it was accepted, or null.
  const commons::ip::sockaddr_t* proxyServer() const override;
  // From the engine's network monitor; false / empty without one.
  bool ipv6Only() const override;
  std::vector<uint8_t> ipv6Prefix() const override;
  void updateIpv6Prefix(const std::string& address) override;
  // Through the engine's DNS cache; destroying the request cancels it.
  std::unique_ptr<TransportRequest> queryDns(const std::string& host,
                                             DnsCallback callback) override;

  // LinkContext (engine/transport/link_context.h).
  bool inCall() const override { return callMode_ == kInCall; }
  ZelkJoinInfo joinInfoOf(const protocol::CmdJoinChannel& cmd) const override;
  LinkSignals& linkSignals() override { return signals_; }
  LinkReceiver* linkReceiver() override;
  int channelProfile() const override;
  int requestedClientRole() const override;
  const std::string& clientRoleKey() const override;
  bool localAudioMuted() const override;
  bool localVideoMuted() const override;
  bool videoEnabled() const override;
  int videoBitrateLimit() const override;
  bool dualStreamMode() const override;
  bool hasZelList() const override;
  int channelMode() const override;
  const JsonWrapper& iceServerList() const override;
  std::string engineVersion() const override;
  const std::string& deviceId() const override;
  const commons::network::network_info_t* currentNetwork() const override;
  sigslot::signal<sigslot::thread::st>* dns64PrefixLearned() override;
  void countBroadcastBytes(bool received, uint32_t bytes) override;
  void reportStreamFlags(uint32_t flags) override;
  void setRexferBitrate(int kbps) override;
  void requestLocalVideoStream(uint32_t requesterUid, int streamType) override;
  void onLinkWarning(int code) override;
  void applyServerParameters(JsonWrapper& parameters) override;
  int profileBitrateLimitation(int defaultLimit) override;
  LinkPeers* linkPeers() override;
  bool findSentAudioPacket(uint16_t seq, audio_packet_t& packet) const override;
  bool findSentVideoPacket(uint16_t seq, video_packet_t& packet) const override;
  bool findSentStreamMessage(uint16_t streamId, uint32_t seq,
                             data_stream_packet_t& packet) const override;

 private:
  class SessionBridge;

  void prepareContext(int mode, const protocol::CmdJoinChannel* cmd);
  void cleanupContext(int mode);
  void clear();
  void deleteCallSession();

  // Parameter callbacks and checks.
  void installParameterCallbacks();
  void clearParameterCallbacks();
  void onLastmileTest(bool enabled);
  int doLastmileTest(bool enable);
  void stopLastmileTest();
  int onVideoProfileChanged(int profile, bool swap);
  void onVideoPreview(bool start);
  void onEnableVideo(bool enabled);
  void onLocalViewSettingChanged(bool mirrored);
  void onDualStreamModeChanged(bool enabled);
  int checkEncryptionMode(std::string& mode);
  int checkChannelProfile(int profile);
  int checkUdpPortRange(int first, int last);
  int checkProxyServer(int type, const std::string& address, int port);
  void installLiveBroadcastingCallbacks();
  void removeLiveBroadcastingCallbacks();
  void reportApiCall(const char* api, int result);
  int setRemoteVideoStream(const cJSON* value);

  RtcContext& context_;
  SignalCollection signals_;
  std::unique_ptr<CallParameterCollection> parameters_;
  SessionParts parts_;
  std::unique_ptr<SessionBridge> bridge_;
  // The per-call objects: made by prepareContext (owned) or attached from
  // outside (not owned); the raw pointers are what the call uses.
  std::unique_ptr<CallManager> ownedCallManager_;
  std::unique_ptr<PeerManager> ownedPeerManager_;
  CallManager* callManager_ = nullptr;
  PeerManager* peerManager_ = nullptr;
  SharedMediaEngine mediaEngine_;
  MediaEngine* attachedMediaEngine_ = nullptr;
  // Made by the first setSeiInfo; the encoder thread reaches it through the
  // atomic view.
  std::unique_ptr<SeiEncoder> seiEncoder_;
  std::atomic<SeiEncoder*> seiEncoderView_{nullptr};
  // One source of truth for the transport: what the two checks accepted.
  std::shared_ptr<commons::port_allocator> portAllocator_;
  std::unique_ptr<commons::ip::sockaddr_t> proxy_;
  LogFileParameter logFile_;
  // A configuration file was applied at construction (the policy service,
  // when there is one, must not apply its cached policy over it).
  bool localConfigApplied_ = false;
  // The preview holds one media engine reference while it runs; a repeated
  // start or stop does not take or give back another.
  bool previewHeld_ = false;
  std::string configDir_;

  std::string channelName_;
  std::string info_;
  std::string sid_;
  uint32_t cid_ = 0;
  uint32_t uid_ = 0;
  uint64_t joinRequestTs_ = 0;
  uint64_t serverTs_ = 0;
  uint64_t serverTsLocalMs_ = 0;
  std::string appDetail_;
  uint16_t rtt_ = 0;
  std::atomic<bool> connected_{false};
  bool webSdkPeer_ = false;
  bool promotedToBroadcaster_ = false;
  int regionFlag_ = -1;
  int connectionState_ = 2;
  int callMode_ = kIdle;
  bool reportEnabled_ = true;
  CallReportCache reportCache_;
  int clientRole_ = 2;
  // Exists while "rtc.lastmile_test" is on and no call rules it out.
  std::unique_ptr<LastMileTest> lastmileTest_;
  // The HTTP-FLV player of "rtc.api.video.start_play_stream"; replaced by
  // the next one.
  std::unique_ptr<PolicyService> policyService_;
  std::unique_ptr<RecordingService> recordingService_;
  std::unique_ptr<HttpFlvService> flvService_;
  bool flvHoldsMedia_ = false;
};

// The application id as the call-begin line shows it: every character from
// the third to the third-last replaced by '*'.
std::string maskAppId(const std::string& appId);

}  // namespace rtc
}  // namespace kovra
