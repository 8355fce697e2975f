// Payloads of the network report (type 4) and the good/bad report (type 8).
#pragma once

#include <cstdint>
#include <vector>

namespace KovraRTC {

enum NetworkReportTag : uint8_t {
  kPacketLossRate = 0x0B,
  kPacketLossBurst = 0x0D,
  kBandwidthIndicate = 0x0E,
};

constexpr int kNetworkReportSize = 18;
constexpr int kGoodBadHeaderSize = 5;
// Frames one good/bad report can count (one byte on the wire).
constexpr int kMaxFramesPerGoodBadReport = 255;

struct NetworkReport {
  uint32_t bandwidth_kbps = 0;
  double loss = 0.0;          // ratio 0..1
  int max_burst = 0;
  int common_burst = 0;
  int common_burst_count = 0;
  int32_t rate_spread = 0;
  int32_t delay_trend = 0;
};

// The fields as read; tags as found.
struct NetworkReportFields {
  uint16_t bandwidth_kbps = 0;
  uint16_t loss_q15 = 0;
  uint8_t max_burst = 0, common_burst = 0, common_burst_count = 0;
  uint32_t spread_word = 0, delay_word = 0;
  uint8_t tags[3] = {0, 0, 0};
};

// Writes 18 bytes. Values beyond a field's width saturate at its largest
// value rather than wrapping.
void WriteNetworkReport(const NetworkReport& report, uint8_t out[kNetworkReportSize]);
// false when fewer than 18 bytes are given. Tag mismatches are printed and
// the fields read anyway.
bool ReadNetworkReport(const uint8_t* data, int length, NetworkReportFields* fields);

// Payload: n (<= 255), start frame, n result bits (MSB first) then the
// history bits, zero-filled to the byte. Empty when n is 0 or above 255.
std::vector<uint8_t> WriteGoodBadReport(uint32_t start_frame, const std::vector<uint8_t>& results,
                                        const std::vector<uint8_t>& history);
// Bit i (MSB first) of the result bits that follow the 5-byte header.
inline int GoodBadBit(const uint8_t* payload, int i) {
  return (payload[kGoodBadHeaderSize + i / 8] >> (7 - i % 8)) & 1;
}

}  // namespace KovraRTC
