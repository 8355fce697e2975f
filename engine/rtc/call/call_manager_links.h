// The links of a call as the call manager drives them: the media edge link
// controller (every send fanned out to all media edge links, and the link
// queries), the optional peer-to-peer path, and the optional packet
// encryption. The call manager holds them through these faces, so a test can
// put a recording stand-in in place of any of them; the default parts wrap
// the real objects of the signalling subsystem. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/rtc/packets/packet_filters.h"

namespace kovra {
namespace commons {
class packet;
}  // namespace commons

namespace rtc {

class CallContext;

namespace protocol {
struct PStreamMessageNak;
}  // namespace protocol

// The media edge link controller.
class CallLinkController {
 public:
  virtual ~CallLinkController() {}

  // Any media edge link is logged in.
  virtual bool joined() const = 0;
  // The smallest non-zero round-trip time of the active links; 0 when none.
  virtual uint16_t getRtt() const = 0;
  virtual int getActiveLinkCount() const = 0;
  virtual void setMaxLinkCount(int count) = 0;
  // 0, or -2 when no link has that id.
  virtual int shutdownLink(int linkId) = 0;

  // Fan-out: the same send on every link, in link order.
  virtual void sendAudioPacket(audio_packet_t& packet) = 0;
  virtual void sendVideoPacket(video_packet_t& packet) = 0;
  virtual void sendVideoRexferReq4(uint32_t uid, uint32_t requestTag, int count,
                                   const uint16_t* seqs, uint8_t streamType) = 0;
  virtual void sendStreamMessage(data_stream_packet_t& packet) = 0;
  virtual void sendStreamMessageNak(protocol::PStreamMessageNak& nak) = 0;
  virtual void sendStreamMessageSync(data_stream_sync_packet_t& packet) = 0;
  virtual void sendBroadcastPacket(broadcast_packet_t& packet) = 0;
  // A whole broadcast frame in the older carrier format.
  virtual void sendBroadcastPacket_compat(const std::string& frame) = 0;
  virtual void sendUserReport(const commons::packet& report) = 0;
  virtual void sendVideoRtcpPacket(const std::string& rtcp) = 0;
  virtual void sendClientRoleChangeReq() = 0;
};

// The direct path to the single other user of a small call. Each send
// answers 0 when the path took the packet; anything else sends it on the
// media edge links instead.
class CallP2PPath {
 public:
  virtual ~CallP2PPath() {}

  virtual int sendAudioPacket(audio_packet_t& packet) = 0;
  virtual int sendVideoPacket(video_packet_t& packet) = 0;
  virtual int sendBroadcastPacket(broadcast_packet_t& packet) = 0;
  virtual int sendStreamMessage(data_stream_packet_t& packet) = 0;
  virtual int sendStreamMessageSync(data_stream_sync_packet_t& packet) = 0;
  virtual int sendStreamMessageNak(protocol::PStreamMessageNak& nak) = 0;

  // Up and carrying packets.
  virtual bool isChannelGood() const = 0;
  // 0 when not measured.
  virtual uint16_t getRtt() const = 0;
  virtual uint32_t getP2PSentDataSize() const = 0;
  virtual uint16_t getP2PPeerDelay() const = 0;
};

// Packet encryption of the media payloads, the media adapter's outer filter
// when the application registered no packet observer.
class CallPacketEncryption : public AudioPacketFilter, public VideoPacketFilter {};

// The link controller of the signalling subsystem for this call.
std::unique_ptr<CallLinkController> makeZelLinkController(CallContext& callContext);
// The peer-to-peer path of the signalling subsystem for this call.
std::unique_ptr<CallP2PPath> makeP2PPath(CallContext& callContext, int channelIndex);

}  // namespace rtc
}  // namespace kovra
