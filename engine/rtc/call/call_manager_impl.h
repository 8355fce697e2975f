// The packet router of one call. The call context makes it when a call or an
// echo test begins (right after the peer manager) and destroys it when that
// ends. It owns the call's links (media edge link controller, peer-to-peer
// path), the network observer, the call reporter, the sent-packet caches,
// the call statistics, the bitrate controller, the outer packet filter
// (application packet observer or packet encryption) and the filter chains;
// it runs the join and leave, the connection state with its timers, the
// peer broadcasts about the local user, and every media packet, broadcast
// and stream message path in both directions.
//
// Files: call_manager_impl.cc (life, join and leave, connection state),
// call_manager_filters.cc (chains and the packet observer filter),
// call_manager_packet_paths.cc (send and receive paths). Engine thread only
// ("RtcEngineThread").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/event_dispatcher.h"
#include "engine/commons/repeated_log.h"
#include "engine/commons/sigslot.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/call/call_manager_links.h"
#include "engine/rtc/packets/packet_filters.h"

namespace kovra {
namespace commons {
class packet;
class timer_event;
}  // namespace commons

namespace pacing {
class BitrateController;
}  // namespace pacing

namespace rtc {

class BroadcastHelper;
class CallContext;
class IPacketObserver;
class MediaEngine;
class PeerManager;

namespace netob {
class INetObserver;
}  // namespace netob

namespace signal {
struct ZelEventData;
struct ZelkEventData;
}  // namespace signal

class CallManagerImpl : public CallManager, public sigslot::has_slots<> {
 public:
  // Hands the payloads of outgoing and incoming audio and video to the
  // application's packet observer, which may replace or drop them. Silence
  // packets pass untouched.
  class PacketObserverFilter : public IPacketObserverFilter,
                               public AudioPacketFilter,
                               public VideoPacketFilter {
   public:
    explicit PacketObserverFilter(IPacketObserver& observer) : observer_(observer) {}
    // 0 passes the (possibly rewritten) packet, 1 drops it.
    int onFilterAudioPacket(audio_packet_t& packet) override;
    int onFilterVideoPacket(video_packet_t& packet) override;

   private:
    IPacketObserver& observer_;
  };

  // The objects the call manager makes that live in other subsystems. An
  // empty function makes none of that object.
  struct Parts {
    std::function<std::unique_ptr<CallLinkController>(CallContext&)> linkController;
    // channelIndex: the link index the path reports its events with.
    std::function<std::unique_ptr<CallP2PPath>(CallContext&, int channelIndex)> p2pPath;
    // broadcasting: the live broadcaster's observer, else the
    // communication one. Released through its release operation.
    std::function<netob::INetObserver*(CallContext&, bool broadcasting)> netObserver;
    // Null when it cannot set up its ciphers (the call runs unencrypted).
    std::function<std::unique_ptr<CallPacketEncryption>(CallContext&)> packetEncryption;
    std::function<std::unique_ptr<CallReporter>(CallContext&)> callReporter;
    // The spacing of the quit broadcasts blocks the engine thread; tests
    // record it instead of sleeping. Null: sleep.
    std::function<void(uint32_t ms)> sleep;

    // The parts of this build (only those that exist are made); the
    // network observer when a factory was installed.
    static Parts standard();
  };

  // The network observer lives in a library above this one; the program
  // that assembles the engine installs its factory here once, before the
  // first call, and Parts::standard() hands it to every call. Null: calls
  // get no observer.
  using NetObserverFactory = netob::INetObserver* (*)(CallContext&, bool broadcasting);
  static void setStandardNetObserverFactory(NetObserverFactory factory);
  static NetObserverFactory standardNetObserverFactory();

  // Peer broadcast rule limits.
  static constexpr size_t kMaxPeersForBroadcasts = 20;
  static constexpr uint64_t kAudienceGraceMs = 10000;
  static constexpr uint64_t kStateTimerMs = 3000;
  static constexpr uint64_t kDataStreamTimerMs = 1000;
  static constexpr uint64_t kBillingIntervalMs = 10000;
  static constexpr int kQuitRepeats = 4;
  static constexpr uint32_t kQuitSpacingMs = 80;
  static constexpr int kP2PChannelIndex = 9;

  explicit CallManagerImpl(CallContext& callContext);
  CallManagerImpl(CallContext& callContext, Parts parts);
  ~CallManagerImpl() override;
  CallManagerImpl(const CallManagerImpl&) = delete;
  CallManagerImpl& operator=(const CallManagerImpl&) = delete;

  // ---- CallManager
  int sendStreamMessage(uint16_t streamId, uint32_t seq, const std::string& message) override;
  CallReporter* callReporter() override { return callReporter_.get(); }
  void onRecvAudioPacket(audio_packet_t& packet) override;
  void onRecvVideoPacket(video_packet_t& packet) override;
  void onRecvStreamMessagePacket(data_stream_packet_t& packet) override;
  void onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& packet) override;
  // The older broadcast format (currentFormat false from the links).
  void onRecvBroadcastPacket(rtc_packet_t& packet, bool currentFormat) override;
  void onRecvBroadcastPacket3(broadcast_packet_t& packet) override;
  void onRecvVideoRtcpPacket(uint32_t uid, const std::string& rtcp, bool fromZel) override;
  void onJoinChannelSuccess(int linkId) override;
  void onLinkStatusChanged(int linkId, int status) override;
  void refreshRtt() override;
  CallStat* getCallStat() override { return callStat_.get(); }
  AudioPacketCache* audioPacketCache() override { return audioCache_.get(); }
  VideoPacketCache* videoPacketCache() override { return videoCache_.get(); }
  DataStreamPacketCache* dataStreamPacketCache() override { return streamCache_.get(); }
  int joinChannel(const protocol::CmdJoinChannel& cmd) override;
  int leaveChannel(const protocol::CmdLeaveChannel& cmd) override;
  int startEchoTest() override;
  int stopEchoTest() override;
  int sendClientRoleChangeReq() override;
  void onSendAudioPacket(audio_packet_t& packet) override;
  void onSendVideoPacket(video_packet_t& packet) override;
  void onSendVideoRtcpPacket(const std::string& rtcp, bool toServer) override;
  AudioPacketFilter* outerAudioFilter() override;
  VideoPacketFilter* outerVideoFilter() override;
  void sendVideoRexferRequest4(uint32_t uid, uint32_t requestTag, int count,
                               const uint16_t* seqs, uint8_t streamType) override;
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak) override;
  int sendNetObMessage(std::string& payload) override;
  int setMaxZelLinkCount(int count) override;
  int shutdownZelLink(int linkId) override;
  int getActiveLinkCount() override;

  // ---- life and connection state
  void setupChannels();
  void setupFilters();
  void checkAndCacheSessionId();
  void onJoinFailed(int code) override;
  void onConnectionLostTimer();
  // Body of the 3000 ms state timer.
  void onTimer();
  void broadcastSelfState();
  uint32_t getP2PSentDataSize() const;
  int getP2PPeerDelay() const;
  bool peerBroadcastRuleHolds() const;

  // Slots and parameter callbacks.
  void onEnableVideo(bool enabled);
  void onClientRoleChanged(int32_t oldRole, int32_t newRole);
  void onMuteAudio(bool muted);
  void onMuteVideo(bool muted);
  void onNetworkChanged(bool ipv6OnlyChanged, int32_t oldType, int32_t newType);

  // ---- chains
  void setupTxStreamFilter();
  void setupRxStreamFilter();

  // ---- packet paths
  // Marshals the record and sends it as a peer broadcast (peer-to-peer allowed).
  int sendBroadcastPacket(const commons::packet& message, bool audienceAllowed);
  int sendBroadcastPacket(const std::string& frame, bool audienceAllowed, bool p2pAllowed);
  int sendBroadcastPacket(broadcast_packet_t& packet, bool p2pAllowed);
  // The older carrier format on every link; always 0.
  int sendBroadcastPacket_compat(const commons::packet& message);
  int sendBroadcastPacket_compat(const std::string& frame);
  void sendStreamMessageSync(uint16_t streamId, uint32_t syncSeq, uint32_t lastSeq);
  void sendDataStreamsEnd();
  void onDataStreamTimer();
  void sendVideoBillingReport();
  void onRecvNetObMessage(uint32_t uid, const std::string& payload);

  // ---- for inspection
  CallContext& callContext() { return callContext_; }
  CallLinkController* linkController() { return links_.get(); }
  CallP2PPath* p2pPath() { return p2p_.get(); }
  netob::INetObserver* netObserver() { return netObserver_; }
  PacketObserverFilter* packetObserverFilter() { return packetObserverFilter_.get(); }
  CallPacketEncryption* packetEncryption() { return packetEncryption_.get(); }
  pacing::BitrateController* bitrateController() { return bitrateController_.get(); }
  const AudioFilterChain& audioSendChain() const { return audioSendChain_; }
  const AudioFilterChain& audioRecvChain() const { return audioRecvChain_; }
  const VideoFilterChain& videoSendChain() const { return videoSendChain_; }
  const VideoFilterChain& videoRecvChain() const { return videoRecvChain_; }
  const BroadcastFilterChain& broadcastRecvChain() const { return broadcastRecvChain_; }
  const DataStreamFilterChain* streamSendChain() const { return streamSendChain_.get(); }
  const DataStreamFilterChain* streamRecvChain() const { return streamRecvChain_.get(); }
  bool connectionLostTimerRunning() const { return connectionLostTimer_ != nullptr; }
  bool stateTimerRunning() const { return stateTimer_ != nullptr; }
  bool dataStreamTimerRunning() const { return dataStreamTimer_ != nullptr; }
  bool audioMuteBroadcastRunning() const { return audioMuteBroadcast_ != nullptr; }
  bool videoMuteBroadcastRunning() const { return videoMuteBroadcast_ != nullptr; }
  bool useCompatBroadcast() const { return useCompatBroadcast_; }
  uint16_t broadcastSeq() const { return broadcastSeq_; }
  uint64_t lastBillingTs() const { return lastBillingTs_; }
  uint64_t audienceGraceEndTs() const { return audienceGraceEndTs_; }

 private:
  enum class JoinReply { kNone, kPending, kSucceeded, kFailed };

  PeerManager* peerManager() const;
  MediaEngine* mediaEngine() const;
  netob::INetObserver* takeNetObserver();
  void releaseNetObserver();
  std::unique_ptr<commons::timer_event> startTimer(void (CallManagerImpl::*body)(), uint64_t ms,
                                                   bool repeat);
  void setupConnectionLostTimer();
  void startMuteBroadcast(std::unique_ptr<BroadcastHelper>& slot, const commons::packet& message);
  void sleepMs(uint32_t ms);
  void onZelkEvent(const signal::ZelkEventData& event);
  void onZelEvent(const signal::ZelEventData& event);

  // Packet paths.
  int doSendAudioPacket(audio_packet_t& packet);
  int sendSilentAudioPacket(audio_packet_t& packet);
  int doSendVideoPacket(video_packet_t& packet);
  int doFilterVideoPacket(video_packet_t& packet);
  bool isQuitMessage(broadcast_packet_t& packet, uint32_t key);
  void doRecvBroadcastPacket(rtc_packet_t& packet, bool currentFormat, uint32_t key);
  void onRecvPeerState(uint32_t uid, uint32_t state, uint8_t networkType);
  void onRecvUnsupportedAudioCodec(uint32_t uid, const std::vector<uint8_t>& codecs);
  void onRecvUnsupportedVideoCodec(uint32_t uid, const std::vector<uint8_t>& codecs);
  bool markWebSdkPeer(uint32_t uid);
  void deliverStreamMessage(const rtc_packet_t& packet, uint16_t streamId);

  CallContext& callContext_;
  Parts parts_;
  std::unique_ptr<CallLinkController> links_;
  std::unique_ptr<CallP2PPath> p2p_;
  // The path's reports (1012 to 1019), made with the path.
  std::unique_ptr<AudioPacketCache> audioCache_;
  std::unique_ptr<VideoPacketCache> videoCache_;
  std::unique_ptr<DataStreamPacketCache> streamCache_;
  std::unique_ptr<CallStat> callStat_;
  std::unique_ptr<CallReporter> callReporter_;
  std::unique_ptr<commons::timer_event> connectionLostTimer_;
  std::unique_ptr<commons::timer_event> stateTimer_;
  std::unique_ptr<commons::timer_event> dataStreamTimer_;
  AudioFilterChain audioSendChain_;
  AudioFilterChain audioRecvChain_;
  VideoFilterChain videoSendChain_;
  VideoFilterChain videoRecvChain_;
  BroadcastFilterChain broadcastRecvChain_;
  std::unique_ptr<DataStreamFilterChain> streamSendChain_;
  std::unique_ptr<DataStreamFilterChain> streamRecvChain_;
  netob::INetObserver* netObserver_ = nullptr;
  std::unique_ptr<PacketObserverFilter> packetObserverFilter_;
  std::unique_ptr<CallPacketEncryption> packetEncryption_;
  std::unique_ptr<BroadcastHelper> audioMuteBroadcast_;
  std::unique_ptr<BroadcastHelper> videoMuteBroadcast_;
  std::unique_ptr<pacing::BitrateController> bitrateController_;
  uint16_t broadcastSeq_ = 0;
  uint64_t lastBillingTs_ = 0;
  uint64_t audienceGraceEndTs_ = 0;
  bool useCompatBroadcast_ = false;
  // Peers decide how many unreadable broadcasts arrive: each line is written
  // once, then counted.
  commons::frame_error_log frameErrors_;
  commons::repeated_log malformedBroadcast_{commons::LOG_WARN, "[cm] malformed broadcast"};
  JoinReply joinReply_ = JoinReply::kNone;
};

}  // namespace rtc
}  // namespace kovra
