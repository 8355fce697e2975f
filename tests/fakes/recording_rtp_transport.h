// A Transport for the RTP sender that keeps every packet with the values
// handed down beside it, and answers what the test tells it to.
#pragma once

#include <cstdint>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace kovra_test {

struct SentRtpPacket {
  int channel;
  std::vector<uint8_t> bytes;
  int frame_type;
  uint32_t frame_number;
  int packet_count;
  int packet_index;
  int stream;
};

class RecordingRtpTransport : public KovraRTC::Transport {
 public:
  int SendPacket(int channel, const uint8_t* data, int length, int frame_type, uint32_t frame_number,
                 int packet_count, int packet_index, int stream) override {
    packets.push_back({channel, std::vector<uint8_t>(data, data + length), frame_type, frame_number, packet_count,
                       packet_index, stream});
    return answer;
  }
  int SendRTCPPacket(int channel, const uint8_t* data, int length) override {
    (void)channel;
    rtcp.emplace_back(data, data + length);
    return rtcp_answer;
  }

  int answer = 0;
  int rtcp_answer = 1;
  std::vector<SentRtpPacket> packets;
  std::vector<std::vector<uint8_t>> rtcp;
};

}  // namespace kovra_test
