// The ULPFEC packet mask tables (made by tools/video_coding/gen_fec_masks.py).
#pragma once

#include <cstdint>

namespace KovraRTC {

// Row m (1..rows) holds the masks for k = 1..m FEC packets; the mask for
// (m, k) is k rows of 2 bytes (m <= 16) or 6 bytes.
struct PacketMaskTable {
  int rows;
  const uint8_t* data;
  const uint32_t* offsets;  // index (m - 1) * m / 2 + (k - 1)

  // The k mask rows for m media packets; null when (m, k) is outside.
  const uint8_t* Mask(int m, int k) const {
    if (m < 1 || m > rows || k < 1 || k > m) return nullptr;
    return data + offsets[(m - 1) * m / 2 + (k - 1)];
  }
};

extern const PacketMaskTable kPacketMaskRandomTbl;
extern const PacketMaskTable kPacketMaskBurstyTbl;

}  // namespace KovraRTC
