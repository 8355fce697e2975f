// Protection and recovery tables of the XOR FEC, made by
// tools/video_coding/gen_fec_tables.py (its header says how).
#pragma once

#include <cstdint>

namespace KovraRTC {

constexpr int kFecLossLevels = 129;
constexpr int kFecRateClasses = 50;
constexpr int kFecMaxPackets = 24;
constexpr int kFecCodes = 300;
constexpr int kSizeCodeRateXORTable = kFecRateClasses * kFecLossLevels;  // 6450

extern const uint8_t kCodeRateXORTable[kSizeCodeRateXORTable];
extern const uint8_t kAvgFECRecoveryXOR[kFecCodes * kFecLossLevels];

// Running index of (fec packets, source packets), both 1..24, f <= s.
inline int FecRecoveryCode(int fec_packets, int source_packets) {
  return (source_packets - 1) * source_packets / 2 + (fec_packets - 1);
}

}  // namespace KovraRTC
