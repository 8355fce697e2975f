/*
 * Packs and unpacks the two report payloads byte by byte, without any state of its own. Multi-byte
 * numbers go out high byte first, and signed values are shifted by 0x80000000 so they travel as
 * unsigned words. Bits fill each byte from the top, which is the order GoodBadBit reads them in.
 */
#include "media/video_transport/back_channel/back_channel_payloads.h"

#include <cstdio>

#include "media/video_transport/big_endian.h"

namespace KovraRTC {

namespace {

uint8_t Sat8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void WriteNetworkReport(const NetworkReport& r, uint8_t out[kNetworkReportSize]) {
  // 70000 goes out as 65535.
  const uint32_t bw = r.bandwidth_kbps > 0xFFFF ? 0xFFFF : r.bandwidth_kbps;
  out[0] = static_cast<uint8_t>(bw >> 8);
  out[1] = static_cast<uint8_t>(bw);
  out[2] = kPacketLossRate;
  // A loss outside 0..1, NaN included, is sent as 0. 0.25 becomes 8192, bytes 0x20 0x00.
  uint32_t q15 = 0;
  if (r.loss >= 0.0 && r.loss <= 1.0) {
    q15 = static_cast<uint32_t>(r.loss * 32768.0);
    if (q15 > 0xFFFF) q15 = 0xFFFF;
  }
  out[3] = static_cast<uint8_t>(q15 >> 8);
  out[4] = static_cast<uint8_t>(q15);
  out[5] = kPacketLossBurst;
  out[6] = Sat8(r.max_burst);
  out[7] = Sat8(r.common_burst);
  out[8] = Sat8(r.common_burst_count);
  out[9] = kBandwidthIndicate;
  // Offset form: -1 goes out as 0x7FFFFFFF and 0 as 0x80000000. The reader must take the same
  // offset off again.
  PutU32(out + 10, static_cast<uint32_t>(r.rate_spread) + 0x80000000u);
  PutU32(out + 14, static_cast<uint32_t>(r.delay_trend) + 0x80000000u);
}

bool ReadNetworkReport(const uint8_t* d, int length, NetworkReportFields* f) {
  if (d == nullptr || length < kNetworkReportSize || f == nullptr) return false;
  f->bandwidth_kbps = static_cast<uint16_t>((d[0] << 8) | d[1]);
  f->tags[0] = d[2];
  // The lowest tag bit is ignored, so 0x0A and 0x0B both pass.
  if ((d[2] & 0xFE) != 0x0A) std::printf("Should be kPacketLossRate here. Seems something is wrong.\n");
  f->loss_q15 = static_cast<uint16_t>((d[3] << 8) | d[4]);
  f->tags[1] = d[5];
  if ((d[5] & 0xFE) != 0x0C) std::printf("Should be kPacketLossBurst here. Seems something is wrong.\n");
  f->max_burst = d[6];
  f->common_burst = d[7];
  f->common_burst_count = d[8];
  f->tags[2] = d[9];
  if ((d[9] & 0xFE) != 0x0E) std::printf("Should be kBandwidthIndicate here. Seems something is wrong.\n");
  f->spread_word = GetU32(d + 10);
  f->delay_word = GetU32(d + 14);
  return true;
}

std::vector<uint8_t> WriteGoodBadReport(uint32_t start_frame, const std::vector<uint8_t>& results,
                                        const std::vector<uint8_t>& history) {
  const size_t n = results.size();
  if (n == 0 || n > kMaxFramesPerGoodBadReport) return {};
  const size_t bits = n + history.size();
  std::vector<uint8_t> out(kGoodBadHeaderSize + (bits + 7) / 8, 0);
  out[0] = static_cast<uint8_t>(n);
  PutU32(out.data() + 1, start_frame);
  size_t i = 0;
  for (uint8_t v : results) {
    // Entry 9 lands in the second bit byte under mask 0x40.
    if (v) out[kGoodBadHeaderSize + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    ++i;
  }
  // i runs on, so with 3 results the history starts at the fourth bit of the same byte.
  for (uint8_t v : history) {
    if (v) out[kGoodBadHeaderSize + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    ++i;
  }
  return out;
}

}  // namespace KovraRTC
