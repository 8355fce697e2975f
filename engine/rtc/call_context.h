// The engine's call state, reduced to what the engine controller needs
// today: call and echo-test control with their checks and error events, the
// call parameters over the registry (it is the registry's default handler),
// the call id, the compositing layout kept for the encoder, and the two
// performance-collection signals. The call session (call manager, peers,
// media adapter) attaches here as its chapters land. It is also the context
// of the signalling classes (TransportContext): event loop, parameters,
// connection state, network facts and DNS look-ups. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/commons/queue_perf_profiler.h"
#include "engine/commons/sigslot.h"
#include "engine/commons/simple_receive_stat_data.h"
#include "engine/rtc/call_parameter_collection.h"
#include "engine/rtc/call_signal_data.h"
#include "engine/rtc/rtc_engine_commands.h"
#include "engine/rtc/rtc_parameters.h"
#include "engine/rtc/task_context.h"
#include "engine/transport/call_signal_records.h"
#include "engine/transport/transport_context.h"

namespace kovra {
namespace rtc {

class CallManager;
class MediaEngine;
class PeerManager;
class RtcContext;

namespace signal {
struct ZelkEventData;  // engine/transport/zelk_client.h
}  // namespace signal

namespace protocol {
struct PAudioReport_v4;   // engine/transport/zel_report_packets.h
struct PSpeakerReport;    // engine/transport/zel_report_packets.h
struct PPresenterReport;  // engine/transport/zel_report_packets.h
}  // namespace protocol

class CallContext : public TaskContextBase<2>, public IRtcParameter, public TransportContext {
 public:
  // The call's internal event bus. Components raise a signal to tell every
  // interested part of the call without knowing them; receivers connect when
  // they are made and are cut off when they are destroyed. Engine thread only:
  // slots run inside the emission, in connection order.
  struct SignalCollection {
    using st = sigslot::thread::st;
    using AddressMap = std::map<commons::address_info_v2, commons::address_info_v2>;

    sigslot::signal<st, const protocol::CmdJoinChannel&> joinChannel;
    sigslot::signal<st> refreshZelList;
    sigslot::signal<st, const signal::ZelkEventData&> zelkEvent;
    sigslot::signal<st, const signal::ZelEventData&> zelEvent;
    sigslot::signal<st> findZel;
    sigslot::signal<st> leaveChannel;
    sigslot::signal<st, int32_t> joinedChannel;                 // link index
    sigslot::signal<st, uint32_t, int32_t> userJoined;          // uid, ms since the join
    sigslot::signal<st, uint32_t, int32_t> userOffline;         // uid, reason
    sigslot::signal<st, uint32_t, bool> userMuteAudio;          // uid, muted
    sigslot::signal<st, uint32_t, bool> userMuteVideo;          // uid, muted
    sigslot::signal<st, uint32_t, bool> userEnableVideo;        // uid, enabled
    sigslot::signal<st, int32_t> signalStrength;                // quality
    sigslot::signal<st, uint32_t, const protocol::simple_receive_stat_data&> audioListenerStat;
    sigslot::signal<st, uint32_t, const protocol::simple_receive_stat_data&> videoListenerStat;
    sigslot::signal<st, uint32_t, int32_t, int32_t> listenerJitter;
    sigslot::signal<st, uint32_t, uint16_t, const protocol::simple_receive_stat_data&>
        streamListenerStat;  // uid, stream id, statistics
    sigslot::signal<st, const protocol::PAudioReport_v4&, const signal::AudioReportData2&>
        audioStat;
    sigslot::signal<st, const protocol::PVideoStats&> videoStat;
    sigslot::signal<st, int32_t, const signal::ZelQosData&> zelQosStat;
    sigslot::signal<st, int32_t, const protocol::PSpeakerReport&> speakerStat;
    sigslot::signal<st, int32_t, const protocol::PPresenterReport&> presenterStat;
    // IPv6-only changed, old network type, new network type.
    sigslot::signal<st, bool, int32_t, int32_t> networkChanged;
    // local, uid, width, height, elapsed.
    sigslot::signal<st, bool, uint32_t, int32_t, int32_t, int32_t> firstVideoFrame;
    sigslot::signal<st, uint32_t, int32_t, int32_t, int32_t> remoteFirstVideoFrameDecoded;
    sigslot::signal<st, uint32_t, int32_t> switchVideoStream;  // uid, stream type
    sigslot::signal<st, uint32_t, int32_t, int32_t, int32_t, uint64_t, uint64_t>
        switchVideoStreamReport;
    sigslot::signal<st, bool> enableVideo;
    sigslot::signal<st, int32_t, int32_t> clientRoleChanged;  // old role, new role
    sigslot::signal<st> openP2P;
    sigslot::signal<st, uint32_t, uint64_t, const AddressMap&,
                    const std::vector<commons::address_info_v2>&>
        joinIce;
    sigslot::signal<st, uint32_t, uint64_t, uint64_t> startStun;
    sigslot::signal<st, uint32_t, uint64_t, uint64_t, uint64_t, const std::string&> succStun;
    sigslot::signal<st, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t> sendDataBeginning;
    sigslot::signal<st, uint16_t> p2pSwitch;
    sigslot::signal<st, uint16_t, const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, const std::string&>
        p2pStunStat;
    // Raised when the periodic counters are gathered.
    sigslot::signal<st, commons::perf_counter_data&> collectInboundPerfCounters;
    sigslot::signal<st, commons::perf_counter_data&> collectOutboundPerfCounters;
    sigslot::signal<st> doneReportCounters;
    sigslot::signal<st, const signal::EndpointQualityData&> endpointQuality;
    sigslot::signal<st, uint32_t> webSdkPeerJoined;
    sigslot::signal<st, const signal::DataStreamEventData&> streamMessageError;
    sigslot::signal<st, bool> playStreaming;
  };

  enum CallMode : int { kIdle = 0, kInCall = 1, kEchoTest = 2 };

  CallContext(RtcContext& context, const std::string& configDir);
  ~CallContext() override;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // -101 without a channel key, -102 without a channel name, -17 when not
  // idle (each also raised as an error event); else starts the call, 0.
  int startCall(const protocol::CmdJoinChannel& cmd);
  // -18 when not in a call (and the error event); else ends it, 0.
  int stopCall(const protocol::CmdLeaveChannel& cmd);
  // -5 in the wrong mode (and the error event 5).
  int startEchoTest();
  int stopEchoTest();
  // Ends whatever runs.
  void resetToIdleMode();
  // Keeps the layout for the compositing-layout encoder.
  void setSeiInfo(const protocol::CmdSeiLayout& layout);

  int callMode() const { return callMode_; }
  bool connected() const { return connected_; }
  const std::string& channelName() const { return channelName_; }
  const std::string& sid() const { return sid_; }
  uint32_t uid() const { return uid_; }
  // Channel and user ids: 0 until the first good control-server answer.
  uint32_t cid() const { return cid_; }
  void setCid(uint32_t cid) { cid_ = cid; }
  void setUid(uint32_t uid) { uid_ = uid; }
  // -1 until a create-channel answer told; 1 when its "country" is "CN".
  int inCountry() const { return inCountry_; }
  void setInCountry(int inCountry) override { inCountry_ = inCountry; }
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
  const std::string& info() const { return info_; }
  // 1 broadcaster, 2 audience.
  int clientRole() const { return clientRole_; }
  // Applies a new client role and tells the call (clientRoleChanged); an
  // unchanged role does nothing.
  void onClientRoleChanged(int role);
  uint64_t joinRequestTs() const { return joinRequestTs_; }
  // A media edge link or the peer-to-peer path is up; set by the call manager.
  void setConnected(bool connected) { connected_ = connected; }
  // 2 normal, 1 lost, 3 aborted by the service (no requests until a new key).
  int connectionState() const override { return connectionState_; }
  void setConnectionState(int state) override { connectionState_ = state; }
  // The last layout set, or null (none set, or cleared).
  const protocol::CmdSeiLayout* seiLayout() const { return seiLayout_.get(); }

  // Present only while a call runs; null until the call session exists.
  CallManager* callManager() const { return callManager_; }
  // The media adapter, or null while nobody holds the media engine.
  MediaEngine* mediaEngine() const { return mediaEngine_; }
  // The remote users of the call, or null.
  PeerManager* peerManager() const { return peerManager_; }
  // The call manager, peer manager and media adapter, while they are not
  // made here yet, can be put in place from outside (not owned).
  void attachCallSession(CallManager* callManager, MediaEngine* mediaEngine,
                         PeerManager* peerManager = nullptr) {
    callManager_ = callManager;
    mediaEngine_ = mediaEngine;
    peerManager_ = peerManager;
  }

  SignalCollection& signals() { return signals_; }
  CallParameterCollection& parameters() { return *parameters_; }
  RtcContext& context() { return context_; }

  // Default handler of the registry.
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
  bool isConnected() const override { return connected_; }
  // Made from "rtc.udp_port_range" when it holds 0 < first < last <= 65535,
  // and shared by every socket of the call; null otherwise.
  std::shared_ptr<commons::port_allocator> portAllocator() const override;
  // "rtc.proxy_server" with type 0, an IPv4 or IPv6 address and a port in
  // 1..65535; null otherwise.
  const commons::ip::sockaddr_t* proxyServer() const override;
  // From the engine's network monitor; false / empty without one.
  bool ipv6Only() const override;
  std::vector<uint8_t> ipv6Prefix() const override;
  void updateIpv6Prefix(const std::string& address) override;
  // Through the engine's DNS cache; destroying the request cancels it.
  std::unique_ptr<TransportRequest> queryDns(const std::string& host,
                                             DnsCallback callback) override;

 private:
  void prepareContext(int mode, const protocol::CmdJoinChannel* cmd);
  void cleanupContext(int mode);
  void clear();

  RtcContext& context_;
  SignalCollection signals_;
  std::unique_ptr<CallParameterCollection> parameters_;
  CallManager* callManager_ = nullptr;
  MediaEngine* mediaEngine_ = nullptr;
  PeerManager* peerManager_ = nullptr;
  std::unique_ptr<protocol::CmdSeiLayout> seiLayout_;
  std::string configDir_;
  std::string channelName_;
  std::string info_;
  std::string sid_;
  uint32_t uid_ = 0;
  uint32_t cid_ = 0;
  int inCountry_ = -1;
  int clientRole_ = 2;
  std::string appDetail_;
  uint64_t serverTs_ = 0;
  uint64_t serverTsLocalMs_ = 0;
  uint64_t joinRequestTs_ = 0;
  bool connected_ = false;
  int connectionState_ = 2;
  int callMode_ = kIdle;

  // Derived from the parameters on demand and kept while they hold.
  mutable std::shared_ptr<commons::port_allocator> portAllocator_;
  mutable int portAllocatorFirst_ = 0;
  mutable int portAllocatorLast_ = 0;
  mutable commons::ip::sockaddr_t proxyAddress_;
};

// The application id as the call-begin line shows it: every character from
// the third to the third-last replaced by '*'.
std::string maskAppId(const std::string& appId);

}  // namespace rtc
}  // namespace kovra
