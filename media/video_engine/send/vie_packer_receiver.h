// Where the packer hands every packet the RTP/RTCP module cut: the video
// engine wraps it into the listener's packet record.
#pragma once

#include <cstdint>

namespace KovraRTC {

class ViEPackerReceiver {
 public:
  // frameType, frameNumber, packetCount, packetIndex and stream are the
  // values the RTP/RTCP module attaches to the packet.
  virtual int SendVideoPacket(const void* data, int length, int frameType, uint32_t frameNumber,
                              int packetCount, int packetIndex, int stream) = 0;
  virtual int SendVideoRTCPPacket(uint32_t channel, const void* data, int length) = 0;

 protected:
  virtual ~ViEPackerReceiver() {}
};

}  // namespace KovraRTC
