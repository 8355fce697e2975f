// What the media edge links, their controller and the peer-to-peer path need
// of the call beyond what the control-server client needs (TransportContext):
// the call's ids and the parameters the links read, the engine's version,
// device id and current network, the call's signals (LinkSignals), the
// receiver of what the links take in (LinkReceiver), the few call operations
// they trigger, the sent-packet caches they answer repair requests from, and
// the peer records they read and update. The call context, the call manager
// and the peer manager implement these, so that this library neither links
// nor includes the engine core. Everything runs on the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "engine/commons/sigslot.h"
#include "engine/transport/transport_context.h"

namespace kovra {
namespace commons {
namespace cjson {
class JsonWrapper;
}  // namespace cjson
namespace network {
struct network_info_t;
}  // namespace network
}  // namespace commons

namespace rtc {

struct LinkSignals;
struct rtc_packet_t;
struct audio_packet_t;
struct video_packet_t;
struct broadcast_packet_t;
struct data_stream_packet_t;
struct data_stream_rexferred_packet_t;

namespace protocol {
struct CmdJoinChannel;
struct PStreamMessageSync;
struct PRemoteVideoStat;
}  // namespace protocol

// Where the links hand what they take in, and their status (the call
// manager).
class LinkReceiver {
 public:
  virtual ~LinkReceiver() = default;

  // Packets received by a media edge link or the peer-to-peer path.
  virtual void onRecvAudioPacket(audio_packet_t& packet) = 0;
  virtual void onRecvVideoPacket(video_packet_t& packet) = 0;
  virtual void onRecvStreamMessagePacket(data_stream_packet_t& packet) = 0;
  virtual void onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& packet) = 0;
  virtual void onRecvBroadcastPacket(rtc_packet_t& packet, bool fromP2p) = 0;
  virtual void onRecvBroadcastPacket3(broadcast_packet_t& packet) = 0;
  virtual void onRecvVideoRtcpPacket(uint32_t uid, const std::string& rtcp, bool fromZel) = 0;

  // A media edge link has logged in; the connection state becomes normal.
  virtual void onJoinChannelSuccess(int linkId) = 0;
  // Status 0 means the link is up; any other (106 lost, 11 left, ...) makes
  // the call check whether any path still works.
  virtual void onLinkStatusChanged(int linkId, int status) = 0;
  // A link's round-trip time changed.
  virtual void refreshRtt() = 0;
};

// The remote users as the links see them (the peer manager).
class LinkPeers {
 public:
  virtual ~LinkPeers() = default;

  // The delay the media edge server measured to a remote user.
  virtual bool setPeerDelay(uint32_t uid, uint16_t delay) = 0;
  virtual bool getPeerExpectedVideoStreamType(uint32_t uid, int& type) = 0;
  virtual bool getPeerActualVideoStreamType(uint32_t uid, int& type) = 0;
  virtual void updateVideoStats(const protocol::PRemoteVideoStat& stat) = 0;
  virtual uint32_t getVideoReceivedBytes(uint32_t uid) = 0;
  // The audio sequence numbers missing before a received packet.
  virtual bool getAudioResendList(const rtc_packet_t& packet, uint16_t lastSeq,
                                  std::set<uint16_t>& seqs) = 0;
  virtual void syncStreamMessage(const protocol::PStreamMessageSync& sync) = 0;
  virtual void onZelRttUpdated(int rtt) = 0;
  // Remote users known in the call.
  virtual size_t peerCount() const = 0;
};

// The call as the links see it (the call context).
class LinkContext : public TransportContext {
 public:
  ~LinkContext() override = default;

  // ---- the call
  // Channel and user ids: 0 until the first good control-server answer.
  virtual uint32_t uid() const = 0;
  virtual uint32_t cid() const = 0;
  virtual void setUid(uint32_t uid) = 0;
  virtual void setCid(uint32_t cid) = 0;
  virtual const std::string& sid() const = 0;
  virtual const std::string& channelName() const = 0;
  virtual const std::string& info() const = 0;
  // Steady ms when the join was issued.
  virtual uint64_t joinRequestTs() const = 0;
  // A call (not an echo test, not idle) runs.
  virtual bool inCall() const = 0;
  // The join command's fields as the control-server client takes them.
  virtual ZelkJoinInfo joinInfoOf(const protocol::CmdJoinChannel& cmd) const = 0;
  // The call's signals the links hear and raise.
  virtual LinkSignals& linkSignals() = 0;
  // The call manager, or null outside a call.
  virtual LinkReceiver* linkReceiver() = 0;

  // ---- the call's parameters
  virtual int channelProfile() const = 0;                // "rtc.channel_profile"
  virtual int requestedClientRole() const = 0;           // "rtc.client_role", the role
  virtual const std::string& clientRoleKey() const = 0;  // "rtc.client_role", the key
  virtual bool localAudioMuted() const = 0;              // "rtc.audio.mute_me"
  virtual bool localVideoMuted() const = 0;              // "rtc.video.mute_me"
  virtual bool videoEnabled() const = 0;                 // "rtc.video.enabled"
  virtual int videoBitrateLimit() const = 0;             // "rtc.video.bitrate_limit"
  virtual bool dualStreamMode() const = 0;               // "rtc.dual_stream_mode"
  virtual bool hasZelList() const = 0;                   // "rtc.zel_list" not empty
  virtual int channelMode() const = 0;                   // "rtc.channel_mode"
  virtual const commons::cjson::JsonWrapper& iceServerList() const = 0;  // "rtc.ice_list2"

  // ---- the engine
  // The engine's version text ("" when it has none).
  virtual std::string engineVersion() const = 0;
  virtual const std::string& deviceId() const = 0;
  // The network monitor's current network, or null without a monitor.
  virtual const commons::network::network_info_t* currentNetwork() const = 0;
  // The monitor's signal that the network's NAT64 prefix became known, or
  // null without a monitor.
  virtual sigslot::signal<sigslot::thread::st>* dns64PrefixLearned() = 0;

  // ---- call operations

  // The server confirmed the client role the parameters ask for.
  virtual void onClientRoleChanged(int role) = 0;
  // A warning for the application (no text).
  virtual void onLinkWarning(int code) = 0;
  // Parameters a media edge server's test command sets, applied as the
  // application's own would be.
  virtual void applyServerParameters(commons::cjson::JsonWrapper& parameters) = 0;
  // The video profile's bitrate limit for this app, or -1 when the app's
  // profile sets none.
  virtual int profileBitrateLimitation(int defaultLimit) = 0;
  // The remote users, or null outside a call.
  virtual LinkPeers* linkPeers() = 0;
  // Broadcast bytes sent or received, for the call statistics (nothing
  // without a call manager or statistics).
  virtual void countBroadcastBytes(bool received, uint32_t bytes) = 0;
  // The stream flags a link asks its server for, for the call's report
  // counters (nothing when the call is not reported).
  virtual void reportStreamFlags(uint32_t flags) = 0;
  // The retransmission rate of a live-broadcast link, for the media engine.
  virtual void setRexferBitrate(int kbps) = 0;
  // A peer asks for one of the local video streams (a key frame request).
  virtual void requestLocalVideoStream(uint32_t requesterUid, int streamType) = 0;

  // Sent packets kept for repair requests; false when the packet (or the
  // cache) is gone. The found packet's payload is a copy.
  virtual bool findSentAudioPacket(uint16_t seq, audio_packet_t& packet) const = 0;
  virtual bool findSentVideoPacket(uint16_t seq, video_packet_t& packet) const = 0;
  virtual bool findSentStreamMessage(uint16_t streamId, uint32_t seq,
                                     data_stream_packet_t& packet) const = 0;
};

}  // namespace rtc
}  // namespace kovra
