// Bit reader over one RBSP of an H.264 NAL unit, with the fixed-length and
// Exp-Golomb readers of the syntax tables.
#pragma once

#include <cstdint>
#include <vector>

namespace KovraRTC {

// Reads never pass 8 * bitstream_length bits. A failed read sets `error`
// (sticky) and yields 0, so a syntax reader can finish a loop step and test
// the flag once instead of after every element.
struct Bitstream_264 {
  int frame_bitoffset = 0;
  int bitstream_length = 0;
  const uint8_t* buffer = nullptr;
  bool error = false;

  Bitstream_264() = default;
  Bitstream_264(const uint8_t* data, int length) : bitstream_length(length), buffer(data) {}

  int BitsLeft() const { return 8 * bitstream_length - frame_bitoffset; }
};

// The next n (0..32) bits, most significant first.
uint32_t read_u_v(int n, Bitstream_264* bs);
bool read_u_1(Bitstream_264* bs);
// ue(v): at most 31 leading zeros, so every value fits 32 bits.
uint32_t read_ue_v(Bitstream_264* bs);
int32_t read_se_v(Bitstream_264* bs);
// ue(v) that must not exceed `max`, se(v) within [min, max]: a value outside
// marks the stream bad and reads as 0.
int ReadUe(Bitstream_264* bs, uint32_t max);
int ReadSe(Bitstream_264* bs, int min, int max);
// Leading zero count and info bits of the next Exp-Golomb code; false when
// it runs past the buffer or has more than 31 leading zeros.
bool GetVLCSymbol(Bitstream_264* bs, int* leading_zeros, uint32_t* info);
// n bits at bit offset `offset`, without moving; false past the end.
bool GetBits(const uint8_t* buffer, int total_bits, int offset, int n, uint32_t* value);
// more_rbsp_data(): true while data other than the stop bit and its
// alignment zeros follows the current position.
bool MoreRbspData(const uint8_t* buffer, int bit_offset, int length);

// ceil(log2(n)), the bits needed to code 0 .. n - 1.
int CeilLog2(uint32_t n);

}  // namespace KovraRTC
