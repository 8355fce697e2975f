// Most-significant-bit-first bit reader and writer over borrowed bytes, with
// the Exp-Golomb codes of video parameter sets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

class BitBuffer {
 public:
  BitBuffer(const uint8_t* bytes, size_t byte_count);

  // Both outputs are required.
  void GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset);
  // (byte_count - byte_offset) * 8 - bit_offset.
  uint64_t RemainingBitCount() const;

  // Reads return false and consume nothing when too few bits remain.
  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt32(uint32_t* val);
  // bit_count <= 32; the first bit read is the most significant.
  bool ReadBits(uint32_t* val, size_t bit_count);
  bool PeekBits(uint32_t* val, size_t bit_count);

  bool ConsumeBytes(size_t byte_count);
  bool ConsumeBits(size_t bit_count);

  // Unsigned Exp-Golomb code: leading zeros z, a 1 bit, z more bits; the
  // value is that (z + 1)-bit number minus 1. Codes of more than 32 value
  // bits, or running past the end, fail and leave the position.
  bool ReadExponentialGolomb(uint32_t* val);
  // Code k maps to (k + 1) / 2 for odd k and -(k / 2) for even k.
  bool ReadSignedExponentialGolomb(int32_t* val);

  // Fails for a bit offset above 7, a byte offset beyond the end, or a
  // non-zero bit offset at the end.
  bool Seek(size_t byte_offset, size_t bit_offset);

 protected:
  const uint8_t* const bytes_;
  const size_t byte_count_;
  size_t byte_offset_;
  size_t bit_offset_;

 private:
  BitBuffer(const BitBuffer&) = delete;
  BitBuffer& operator=(const BitBuffer&) = delete;
};

class BitBufferWriter : public BitBuffer {
 public:
  BitBufferWriter(uint8_t* bytes, size_t byte_count);

  bool WriteUInt8(uint8_t val);
  bool WriteUInt16(uint16_t val);
  bool WriteUInt32(uint32_t val);
  // Writes the bit_count (<= 64) low bits of val, most significant first,
  // keeping the neighbouring bits; false, writing nothing, when fewer than
  // bit_count bits remain.
  bool WriteBits(uint64_t val, size_t bit_count);
  // val + 1 in 2 * floor(log2(val + 1)) + 1 bits; 0xFFFFFFFF cannot be coded.
  bool WriteExponentialGolomb(uint32_t val);

 private:
  uint8_t* const writable_bytes_;
};

}  // namespace KovraRTC
