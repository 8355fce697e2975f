// The direct UDP path between this client and the one other user of a small
// call. It registers with the peer-to-peer (ICE) servers, learns the other
// member and the candidate addresses from them, proves a path with
// ping/pong probes and then carries video, broadcasts and stream messages on
// it (audio is accepted from the path but never sent there). When the path
// is not good every send returns -3 and the call uses the media edge links.
//
// Who may speak: ICE server messages are taken from the configured ICE
// server addresses only; a ping or pong proves a path only when it comes
// from one of the remote peer's candidate addresses that the ICE server
// gave; media is taken only from the proven address. Engine thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/event_dispatcher.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/packet.h"
#include "engine/commons/sigslot.h"
#include "engine/commons/net/udp_server.h"
#include "engine/transport/p2p_packets.h"

namespace kovra {
namespace rtc {

class LinkContext;
struct audio_packet_t;
struct video_packet_t;
struct broadcast_packet_t;
struct data_stream_packet_t;
struct data_stream_sync_packet_t;

namespace signal {
struct ZelkEventData;
}  // namespace signal

namespace protocol {
struct PStreamMessageNak;
struct PVideoData3;
struct PVideoDataHigh;
struct PBroadcastPacket3;
struct PStreamMessage;
}  // namespace protocol

class P2PController : public sigslot::has_slots<> {
 public:
  static constexpr uint64_t kTimerMs = 1000;
  static constexpr uint64_t kIceTimeoutMs = 30000;
  static constexpr uint64_t kPeerTimeoutMs = 30000;
  static constexpr uint16_t kDefaultThreshold = 20;
  // Link status codes given to the call manager.
  static constexpr int kStatusConnected = 0;
  static constexpr int kStatusLeft = 11;
  static constexpr int kStatusIceTimeout = 106;
  // Results.
  static constexpr int kErrIpv6Only = -4;
  static constexpr int kErrBind = -13;
  static constexpr int kErrNotGood = -3;

  struct IceConnection {
    commons::ip::sockaddr_t server{};
    uint16_t pingSeq = 0;
    bool joined = false;
    uint64_t lastTick = 0;
    std::vector<protocol::peer_id> peers;
    commons::address_info_v2 publicAddress;
    bool hasPeer(const protocol::peer_id& peer) const;
  };

  struct PeerConnection : protocol::peer_info {
    commons::ip::sockaddr_t connectedAddress{};
    int status = 1;  // 1 connecting, 2 connected
    uint64_t lastTick = 0;
    uint16_t delay = 0;
    uint64_t stunStartTick = 0;
    std::string stunId;
    std::string bestIp;
    std::deque<uint16_t> recentDelays;
    std::string GetBestIP();
    std::string toString() const;
  };

  P2PController(LinkContext& call, int channelIndex);
  ~P2PController() override;
  P2PController(const P2PController&) = delete;
  P2PController& operator=(const P2PController&) = delete;

  int join();
  void leave();
  void onUpdateIceAddrs();

  int sendAudioPacket(audio_packet_t& packet);
  int sendVideoPacket(video_packet_t& packet);
  int sendBroadcastPacket(broadcast_packet_t& packet);
  int sendStreamMessage(data_stream_packet_t& packet);
  int sendStreamMessageSync(data_stream_sync_packet_t& packet);
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak);

  bool isChannelGood() const;
  uint16_t getPeerDelay() const;
  bool getPeerDelay(uint32_t uid, uint16_t& delay) const;
  bool isPeerQualityGood() const;
  std::map<commons::address_info_v2, commons::address_info_v2> collectExternalAddresses() const;
  uint32_t bytesSent() const { return bytesSent_; }

  // The 1000 ms tick (tests call it with the driven steady clock).
  void onTimer();

  // State, for the call manager and tests.
  int channelIndex() const { return channelIndex_; }
  bool started() const { return started_; }
  bool crowded() const { return crowded_; }
  const std::vector<IceConnection>& iceConnections() const { return ice_; }
  const std::map<uint32_t, PeerConnection>& connectedPeers() const { return connected_; }
  const std::map<uint32_t, PeerConnection>& connectingPeers() const { return connecting_; }
  const std::map<uint32_t, PeerConnection>& deadPeers() const { return dead_; }
  const std::vector<protocol::peer_id>& mergedPeers() const { return mergedPeers_; }
  const std::string& peerId() const { return peerId_; }
  const std::string& resource() const { return resource_; }
  uint16_t localPort() const;
  // Frames dropped because of their sender (not an ICE server, not the
  // proven peer address, not a candidate address).
  uint32_t foreignFrames() const { return foreignFrames_; }

 private:
  // Signals of the call.
  void onZelkEvent(const signal::ZelkEventData& event);
  void onLeaveChannel() { leave(); }
  void onNetworkChanged(bool ipv6Only, int32_t oldType, int32_t newType);

  void onPacket(const commons::ip::sockaddr_t& from, commons::unpacker& frame, uint16_t serviceType,
                uint16_t uri);
  IceConnection* iceServer(const commons::ip::sockaddr_t& from);
  bool checkResource(const std::string& resource, const std::string& peerId, uint32_t uid);
  void onJoinIce(protocol::p_join_ice3_reply& reply, const commons::ip::sockaddr_t& from);
  void onPongIce(protocol::p_pong_ice2& pong, const commons::ip::sockaddr_t& from);
  void onStartStun(protocol::p_start_stun3& start, const commons::ip::sockaddr_t& from);
  void onQuitIce(protocol::p_quit_ice& reply, const commons::ip::sockaddr_t& from);
  void onPeerChangeAddr(protocol::p_peer_change_addr& change, const commons::ip::sockaddr_t& from);
  void onPingPeer2(protocol::p_ping_peer2& ping, const commons::ip::sockaddr_t& from);
  void onPongPeer2(protocol::p_ping_peer2& pong, const commons::ip::sockaddr_t& from);
  void onAudioData(protocol::PAudioData_p2p& data);
  void onVideoData(protocol::PVideoDataHigh& data);
  void onVideoData3(protocol::PVideoData3& data);
  void onStreamMessage(protocol::PStreamMessage& message);
  void onBroadcastMessage(protocol::PBroadcastPacket3& message);

  void joinIce();
  void pingIce();
  void checkIce(uint64_t now);
  void checkPeers(uint64_t now);
  void mergePeers();
  void connectPeer(const protocol::peer_id& peer);
  void pingPeer(PeerConnection& peer);
  bool isConnectedPeer(const commons::ip::sockaddr_t& from, uint32_t remoteUid);
  bool isCandidateAddress(const commons::ip::sockaddr_t& from, uint32_t remoteUid) const;
  bool fromConnectedPeer(const commons::ip::sockaddr_t& from) const;
  void stunStat(uint16_t code, const PeerConnection& peer);
  int checkChannelStatus();
  int sendToPeers(const commons::packet& message);
  template <typename Message>
  int sendToPeersBorrowing(Message& message, std::string& payload);
  void sendToIce(const IceConnection& ice, const commons::packet& message);
  uint64_t receiveTick() const;
  std::string maskedResource() const;

  LinkContext& call_;
  int channelIndex_;
  std::string resource_;
  std::string peerId_;
  std::unique_ptr<commons::udp_server> socket_;
  std::vector<commons::address_info_v2> localAddresses_;
  bool started_ = false;
  bool joinedAny_ = false;
  bool crowded_ = false;
  uint64_t openTs_ = 0, joinIceTs_ = 0, startStunTs_ = 0, succStunTs_ = 0, sendDataTs_ = 0;
  uint32_t mode_ = 0;
  uint32_t disabled_ = 0;
  uint16_t threshold_ = kDefaultThreshold;
  uint16_t switchedOn_ = 0;
  std::vector<IceConnection> ice_;
  commons::ip::sockaddr_t publicAddress_{};
  std::string publicAddressText_;
  uint64_t lastActivityTick_ = 0;
  // Anyone who reaches the port decides how many unreadable, misaddressed
  // or unproven frames arrive: each line is written once, then counted.
  commons::frame_error_log frameErrors_;
  commons::repeated_log resourceMismatch_{commons::LOG_WARN, "[p2p] resource mismatch"};
  commons::repeated_log peerIdMismatch_{commons::LOG_WARN, "[p2p] peer id mismatch"};
  commons::repeated_log uidMismatch_{commons::LOG_WARN, "[p2p] peer uid mismatch"};
  commons::repeated_log unknownPeer_{commons::LOG_WARN, "[p2p] ping from an unknown peer"};
  commons::repeated_log pongFromTheFuture_{commons::LOG_WARN, "[p2p] pong ts error"};
  std::map<uint32_t, PeerConnection> candidates_, connecting_, connected_, dead_;
  std::unique_ptr<commons::timer_event> timer_;
  std::vector<protocol::peer_id> mergedPeers_;
  uint32_t bytesSent_ = 0;
  uint32_t cidGuard_ = 0;
  bool lastVideoHigh_ = false;
  uint32_t foreignFrames_ = 0;
};

}  // namespace rtc
}  // namespace kovra
