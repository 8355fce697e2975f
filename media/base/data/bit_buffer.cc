#include "media/base/data/bit_buffer.h"

#include "media/base/system/checks.h"

namespace KovraRTC {

namespace {

// The `bit_count` bits of `byte` starting `offset` bits from the top,
// right-aligned.
uint8_t TakeBits(uint8_t byte, size_t offset, size_t bit_count) {
  const unsigned shifted = static_cast<unsigned>(byte) << offset & 0xFFu;
  return static_cast<uint8_t>(shifted >> (8 - bit_count));
}

// Mask of `bit_count` bits starting `offset` bits from the top of a byte.
uint8_t MaskAt(size_t offset, size_t bit_count) {
  const unsigned ones = (1u << bit_count) - 1u;
  return static_cast<uint8_t>(ones << (8 - offset - bit_count));
}

}  // namespace

BitBuffer::BitBuffer(const uint8_t* bytes, size_t byte_count)
    : bytes_(bytes), byte_count_(byte_count), byte_offset_(0), bit_offset_(0) {}

uint64_t BitBuffer::RemainingBitCount() const {
  return (static_cast<uint64_t>(byte_count_) - byte_offset_) * 8 - bit_offset_;
}

void BitBuffer::GetCurrentOffset(size_t* out_byte_offset,
                                 size_t* out_bit_offset) {
  CHECK(out_byte_offset != nullptr);
  CHECK(out_bit_offset != nullptr);
  *out_byte_offset = byte_offset_;
  *out_bit_offset = bit_offset_;
}

bool BitBuffer::PeekBits(uint32_t* val, size_t bit_count) {
  if (val == nullptr || bit_count > 32 || bit_count > RemainingBitCount())
    return false;
  const uint8_t* byte = bytes_ + byte_offset_;
  size_t offset = bit_offset_;
  uint64_t bits = 0;
  size_t left = bit_count;
  while (left > 0) {
    const size_t take = left < 8 - offset ? left : 8 - offset;
    bits = (bits << take) | TakeBits(*byte, offset, take);
    left -= take;
    offset += take;
    if (offset == 8) {
      offset = 0;
      ++byte;
    }
  }
  *val = static_cast<uint32_t>(bits);
  return true;
}

bool BitBuffer::ReadBits(uint32_t* val, size_t bit_count) {
  return PeekBits(val, bit_count) && ConsumeBits(bit_count);
}

bool BitBuffer::ReadUInt8(uint8_t* val) {
  uint32_t bits;
  if (val == nullptr || !ReadBits(&bits, 8)) return false;
  *val = static_cast<uint8_t>(bits);
  return true;
}

bool BitBuffer::ReadUInt16(uint16_t* val) {
  uint32_t bits;
  if (val == nullptr || !ReadBits(&bits, 16)) return false;
  *val = static_cast<uint16_t>(bits);
  return true;
}

bool BitBuffer::ReadUInt32(uint32_t* val) { return ReadBits(val, 32); }

bool BitBuffer::ConsumeBytes(size_t byte_count) {
  if (byte_count > RemainingBitCount() / 8) return false;
  byte_offset_ += byte_count;
  return true;
}

bool BitBuffer::ConsumeBits(size_t bit_count) {
  if (bit_count > RemainingBitCount()) return false;
  const size_t total = bit_offset_ + bit_count;
  byte_offset_ += total / 8;
  bit_offset_ = total % 8;
  return true;
}

bool BitBuffer::ReadExponentialGolomb(uint32_t* val) {
  if (val == nullptr) return false;
  const size_t start_byte = byte_offset_;
  const size_t start_bit = bit_offset_;
  size_t zero_count = 0;
  uint32_t bit = 0;
  // At most 31 leading zeros give a value of at most 32 bits.
  while (PeekBits(&bit, 1) && bit == 0 && zero_count <= 31) {
    ConsumeBits(1);
    ++zero_count;
  }
  uint32_t value = 0;
  if (zero_count > 31 || !ReadBits(&value, zero_count + 1)) {
    byte_offset_ = start_byte;
    bit_offset_ = start_bit;
    return false;
  }
  *val = value - 1;
  return true;
}

bool BitBuffer::ReadSignedExponentialGolomb(int32_t* val) {
  uint32_t code;
  if (val == nullptr || !ReadExponentialGolomb(&code)) return false;
  const int64_t k = code;
  *val = static_cast<int32_t>((k & 1) ? (k + 1) / 2 : -(k / 2));
  return true;
}

bool BitBuffer::Seek(size_t byte_offset, size_t bit_offset) {
  if (byte_offset > byte_count_ || bit_offset > 7 ||
      (byte_offset == byte_count_ && bit_offset > 0)) {
    return false;
  }
  byte_offset_ = byte_offset;
  bit_offset_ = bit_offset;
  return true;
}

BitBufferWriter::BitBufferWriter(uint8_t* bytes, size_t byte_count)
    : BitBuffer(bytes, byte_count), writable_bytes_(bytes) {}

bool BitBufferWriter::WriteBits(uint64_t val, size_t bit_count) {
  if (bit_count > 64 || bit_count > RemainingBitCount()) return false;
  size_t left = bit_count;
  size_t byte = byte_offset_;
  size_t offset = bit_offset_;
  while (left > 0) {
    const size_t take = left < 8 - offset ? left : 8 - offset;
    // The next `take` bits of val, from the top of what is left.
    const unsigned chunk =
        static_cast<unsigned>((val >> (left - take)) & ((1u << take) - 1u));
    const uint8_t mask = MaskAt(offset, take);
    const uint8_t placed = static_cast<uint8_t>(chunk << (8 - offset - take));
    writable_bytes_[byte] =
        static_cast<uint8_t>((writable_bytes_[byte] & ~mask) | placed);
    left -= take;
    offset += take;
    if (offset == 8) {
      offset = 0;
      ++byte;
    }
  }
  return ConsumeBits(bit_count);
}

bool BitBufferWriter::WriteUInt8(uint8_t val) { return WriteBits(val, 8); }
bool BitBufferWriter::WriteUInt16(uint16_t val) { return WriteBits(val, 16); }
bool BitBufferWriter::WriteUInt32(uint32_t val) { return WriteBits(val, 32); }

bool BitBufferWriter::WriteExponentialGolomb(uint32_t val) {
  if (val == 0xFFFFFFFFu) return false;
  const uint64_t coded = static_cast<uint64_t>(val) + 1;
  size_t log2 = 0;
  while ((coded >> (log2 + 1)) != 0) ++log2;
  // log2 leading zeros, then the (log2 + 1)-bit number itself.
  return WriteBits(coded, 2 * log2 + 1);
}

}  // namespace KovraRTC
