#include "engine/rtc/call/call_manager_links.h"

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
  ZelController controller_;
};

}  // namespace

std::unique_ptr<CallLinkController> makeZelLinkController(CallContext& callContext) {
  return std::unique_ptr<CallLinkController>(new ZelLinkController(callContext));
}

}  // namespace rtc
}  // namespace kovra
