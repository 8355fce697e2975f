// What the media edge links, their controller and the peer-to-peer path need
// of the call beyond the plain fields of TransportContext: the few call
// operations they trigger, the sent-packet caches they answer repair
// requests from, and the peer records they read and update. The call context
// and the peer manager implement these, so that this library never links the
// engine core. Everything runs on the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace kovra {
namespace commons {
namespace cjson {
class JsonWrapper;
}  // namespace cjson
}  // namespace commons

namespace rtc {

struct rtc_packet_t;
struct audio_packet_t;
struct video_packet_t;
struct data_stream_packet_t;

namespace protocol {
struct PStreamMessageSync;
struct PRemoteVideoStat;
}  // namespace protocol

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

// The call operations of the links (the call context).
class LinkContext {
 public:
  virtual ~LinkContext() = default;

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

  // Sent packets kept for repair requests; false when the packet (or the
  // cache) is gone. The found packet's payload is a copy.
  virtual bool findSentAudioPacket(uint16_t seq, audio_packet_t& packet) const = 0;
  virtual bool findSentVideoPacket(uint16_t seq, video_packet_t& packet) const = 0;
  virtual bool findSentStreamMessage(uint16_t streamId, uint32_t seq,
                                     data_stream_packet_t& packet) const = 0;
};

}  // namespace rtc
}  // namespace kovra
