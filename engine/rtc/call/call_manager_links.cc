/*
 * Adapts the two concrete transport controllers to the abstract faces that the call manager
 * drives. Each adapter holds its controller by value and passes calls straight through on the
 * caller's thread, with no queue, lock or state of its own. Results come back unaltered except for
 * the peer-to-peer round-trip time, which is computed here from the peer delay. Both adapter
 * classes are local to this file, so callers get them through the two factory functions at the
 * end, as owning pointers to the faces.
 */
#include "engine/rtc/call/call_manager_links.h"

#include "engine/rtc/call/call_context.h"
#include "engine/transport/p2p_controller.h"
#include "engine/transport/zel_controller.h"

namespace kovra {
namespace rtc {

namespace {

// The media edge link controller behind the call manager's face.
class ZelLinkController : public CallLinkController {
 public:
  explicit ZelLinkController(CallContext& callContext) : controller_(callContext) {}

  bool joined() const override { return controller_.joined(); }
  uint16_t getRtt() const override { return controller_.getRtt(); }
  int getActiveLinkCount() const override { return controller_.getActiveLinkCount(); }
  void setMaxLinkCount(int count) override { controller_.setMaxLinkCount(count); }
  int shutdownLink(int linkId) override { return controller_.shutdownLink(linkId); }

  // The packet goes on by non-const reference and is not copied here, so any change the controller
  // makes to it is visible to the caller afterwards.
  void sendAudioPacket(audio_packet_t& packet) override { controller_.sendAudioPacket(packet); }
  void sendVideoPacket(video_packet_t& packet) override { controller_.sendVideoPacket(packet); }
  void sendVideoRexferReq4(uint32_t uid, uint32_t requestTag, int count, const uint16_t* seqs,
                           uint8_t streamType) override {
    controller_.sendVideoRexferReq4(uid, requestTag, count, seqs, streamType);
  }
  void sendStreamMessage(data_stream_packet_t& packet) override {
    controller_.sendStreamMessage(packet);
  }
  void sendStreamMessageNak(protocol::PStreamMessageNak& nak) override {
    controller_.sendStreamMessageNak(nak);
  }
  void sendStreamMessageSync(data_stream_sync_packet_t& packet) override {
    controller_.sendStreamMessageSync(packet);
  }
  void sendBroadcastPacket(broadcast_packet_t& packet) override {
    controller_.sendBroadcastPacket(packet);
  }
  void sendBroadcastPacket_compat(const std::string& frame) override {
    controller_.sendBroadcastPacket_compat(frame);
  }
  void sendUserReport(const commons::packet& report) override {
    controller_.sendUserReport(report);
  }
  void sendVideoRtcpPacket(const std::string& rtcp) override {
    controller_.sendVideoRtcpPacket(rtcp);
  }
  void sendClientRoleChangeReq() override { controller_.sendClientRoleChangeReq(); }

 private:
  // Built in the adapter's constructor and destroyed with the adapter, so the controller lives
  // exactly as long as the link object its owner holds.
  ZelController controller_;
};

// The peer-to-peer controller behind the call manager's face.
class P2PPath : public CallP2PPath {
 public:
  P2PPath(CallContext& callContext, int channelIndex) : controller_(callContext, channelIndex) {}

  // The controller's code must come back unchanged: 0 means the path took the packet, and any
  // other value makes the caller use the media edge links. Turning it into a true-for-success flag
  // would reverse that choice.
  int sendAudioPacket(audio_packet_t& packet) override {
    return controller_.sendAudioPacket(packet);
  }
  int sendVideoPacket(video_packet_t& packet) override {
    return controller_.sendVideoPacket(packet);
  }
  int sendBroadcastPacket(broadcast_packet_t& packet) override {
    return controller_.sendBroadcastPacket(packet);
  }
  int sendStreamMessage(data_stream_packet_t& packet) override {
    return controller_.sendStreamMessage(packet);
  }
  int sendStreamMessageSync(data_stream_sync_packet_t& packet) override {
    return controller_.sendStreamMessageSync(packet);
  }
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak) override {
    return controller_.sendStreamMessageNak(nak);
  }
  bool isChannelGood() const override { return controller_.isChannelGood(); }
  // The measured one-way delay doubled; 0 when nothing is measured.
  uint16_t getRtt() const override {
    // A one-way delay of 40 gives 80. The cast narrows the product to 16 bits, so the doubled
    // value is exact for delays up to 32767.
    return static_cast<uint16_t>(controller_.getPeerDelay() * 2);
  }
  uint32_t getP2PSentDataSize() const override { return controller_.bytesSent(); }
  // This is the one-way figure as measured, half of what getRtt reports, so the two must not be
  // interchanged.
  uint16_t getP2PPeerDelay() const override { return controller_.getPeerDelay(); }

 private:
  P2PController controller_;
};

}  // namespace

std::unique_ptr<CallP2PPath> makeP2PPath(CallContext& callContext, int channelIndex) {
  // The result is owned through the base type; the virtual destructor of CallP2PPath lets that
  // pointer destroy the adapter and the controller inside it.
  return std::unique_ptr<CallP2PPath>(new P2PPath(callContext, channelIndex));
}

std::unique_ptr<CallLinkController> makeZelLinkController(CallContext& callContext) {
  return std::unique_ptr<CallLinkController>(new ZelLinkController(callContext));
}

}  // namespace rtc
}  // namespace kovra
