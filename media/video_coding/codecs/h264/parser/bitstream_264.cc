/*
 * Reads H.264 syntax elements bit by bit from a byte buffer. GetBits does the range-checked
 * extraction without moving; the readers above it advance the offset after a successful read, turn
 * Exp-Golomb codes into numbers and apply limits. Failures collect in the reader's error flag,
 * which callers have to test because 0 is also a valid value.
 */
#include "media/video_coding/codecs/h264/parser/bitstream_264.h"

namespace KovraRTC {

bool GetBits(const uint8_t* buffer, int total_bits, int offset, int n, uint32_t* value) {
  // Compared by subtraction, so a large offset plus n cannot overflow.
  if (n < 0 || n > 32 || offset < 0 || offset > total_bits || n > total_bits - offset) return false;
  uint64_t v = 0;
  for (int i = 0; i < n;) {
    const int byte = (offset + i) >> 3;
    const int bit = (offset + i) & 7;
    // Takes what the current byte still offers. Offset 6, n 4 over 03 C0 takes 11, then 11, giving
    // 15.
    const int take = (8 - bit) < (n - i) ? (8 - bit) : (n - i);
    const uint32_t bits = (buffer[byte] >> (8 - bit - take)) & ((1u << take) - 1);
    v = (v << take) | bits;
    i += take;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

uint32_t read_u_v(int n, Bitstream_264* bs) {
  uint32_t v = 0;
  if (bs->error || !GetBits(bs->buffer, 8 * bs->bitstream_length, bs->frame_bitoffset, n, &v)) {
    bs->error = true;
    return 0;
  }
  bs->frame_bitoffset += n;
  return v;
}

bool read_u_1(Bitstream_264* bs) { return read_u_v(1, bs) != 0; }

// Bits 00101 give 2 zeros and info 1, which read_ue_v turns into 2^2 - 1 + 1 = 4.
bool GetVLCSymbol(Bitstream_264* bs, int* leading_zeros, uint32_t* info) {
  const int total = 8 * bs->bitstream_length;
  int pos = bs->frame_bitoffset;
  int zeros = 0;
  for (;;) {
    if (pos >= total) return false;
    const int bit = (bs->buffer[pos >> 3] >> (7 - (pos & 7))) & 1;
    ++pos;
    if (bit) break;
    if (++zeros > 31) return false;
  }
  uint32_t v = 0;
  if (!GetBits(bs->buffer, total, pos, zeros, &v)) return false;
  // Moves only after the whole code was read, so a failure leaves the position unchanged.
  bs->frame_bitoffset = pos + zeros;
  *leading_zeros = zeros;
  *info = v;
  return true;
}

uint32_t read_ue_v(Bitstream_264* bs) {
  int zeros = 0;
  uint32_t info = 0;
  if (bs->error || !GetVLCSymbol(bs, &zeros, &info)) {
    bs->error = true;
    return 0;
  }
  // 2^zeros - 1 + info stays below 2^32 for zeros <= 31.
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + info);
}

// Odd codes are positive, even ones negative: 1, 2, 3, 4 give 1, -1, 2, -2.
int32_t read_se_v(Bitstream_264* bs) {
  const uint64_t k = read_ue_v(bs);
  const int64_t magnitude = static_cast<int64_t>((k + 1) / 2);
  return static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
}

int ReadUe(Bitstream_264* bs, uint32_t max) {
  const uint32_t v = read_ue_v(bs);
  if (v > max) {
    bs->error = true;
    return 0;
  }
  return static_cast<int>(v);
}

int ReadSe(Bitstream_264* bs, int min, int max) {
  const int32_t v = read_se_v(bs);
  if (v < min || v > max) {
    bs->error = true;
    // 0 is returned even where min..max excludes it.
    return 0;
  }
  return v;
}

bool MoreRbspData(const uint8_t* buffer, int bit_offset, int length) {
  const int byte = bit_offset >> 3;
  if (byte >= length) return false;
  // Any non-zero byte after the current one means more data.
  for (int i = length - 1; i > byte; --i) {
    if (buffer[i] != 0) return true;
  }
  // With B0 as the last byte, bit 2 leaves C0 (more data) and bit 3 leaves 80 (none).
  const int bit = bit_offset & 7;
  const uint8_t rest = static_cast<uint8_t>(buffer[byte] << bit);
  // Only the stop bit (a 1 followed by zeros) is left.
  return rest != 0x80;
}

int CeilLog2(uint32_t n) {
  int bits = 0;
  // 64 bits wide, so the loop also ends for n above 2^31. Both 5 and 8 give 3; 0 and 1 give 0.
  uint64_t v = 1;
  while (v < n) {
    v <<= 1;
    ++bits;
  }
  return bits;
}

}  // namespace KovraRTC
