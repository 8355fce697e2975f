/*
 * Serialises integers, varints and raw bytes into a growing array and reads them back from a
 * borrowed one. In both classes the live bytes run from start_ up to end_: the writer adds at
 * end_, and the reader moves start_ forward after checking Length(). Fixed-width integers take
 * their order from BigEndianFor on both sides, so reader and writer must agree on it, while
 * varints look the same in either order. The reader holds just a pointer, so its source must
 * outlive it and must not reallocate meanwhile.
 */
#include "media/base/data/byte_buffer.h"

#include <cstring>

#include "media/base/data/buffer.h"

namespace KovraRTC {

namespace {

constexpr size_t kDefaultCapacity = 4096;

bool HostIsBigEndian() {
  const uint16_t probe = 0x0102;
  uint8_t first;
  memcpy(&first, &probe, 1);
  return first == 0x01;
}

// Network order is big-endian everywhere. Host order follows the machine, so on a little-endian
// host ORDER_HOST puts the low byte first.
bool BigEndianFor(ByteBuffer::ByteOrder order) {
  return order == ByteBuffer::ORDER_NETWORK || HostIsBigEndian();
}

}  // namespace

ByteBufferWriter::ByteBufferWriter() : ByteBufferWriter(ORDER_NETWORK) {}

ByteBufferWriter::ByteBufferWriter(ByteOrder byte_order)
    : ByteBuffer(byte_order) {
  Construct(nullptr, kDefaultCapacity);
}

ByteBufferWriter::ByteBufferWriter(const char* bytes, size_t len)
    : ByteBufferWriter(bytes, len, ORDER_NETWORK) {}

ByteBufferWriter::ByteBufferWriter(const char* bytes, size_t len,
                                   ByteOrder byte_order)
    : ByteBuffer(byte_order) {
  Construct(bytes, len);
}

ByteBufferWriter::~ByteBufferWriter() = default;

// Null bytes makes len a mere capacity and leaves the buffer empty. Otherwise len bytes are copied
// and the array starts out full, so the next non-empty write grows it. At least one byte is
// allocated, which keeps bytes_ non-null for a zero len.
void ByteBufferWriter::Construct(const char* bytes, size_t len) {
  start_ = 0;
  size_ = len;
  bytes_.reset(new char[size_ > 0 ? size_ : 1]());
  if (bytes != nullptr) {
    end_ = len;
    if (len > 0) memcpy(bytes_.get(), bytes, len);
  } else {
    end_ = 0;
  }
}

void ByteBufferWriter::WriteUInt8(uint8_t val) {
  WriteBytes(reinterpret_cast<const char*>(&val), 1);
}

namespace {
// Writes the low `count` bytes of val in the given order.
void PutInteger(char* out, uint64_t val, size_t count, bool big_endian) {
  for (size_t i = 0; i < count; ++i) {
    // For 0x010203 with count 3, the big-endian shifts are 16, 8, 0 and give 01 02 03; the other
    // order shifts by 0, 8, 16 and gives 03 02 01.
    const size_t shift = big_endian ? 8 * (count - 1 - i) : 8 * i;
    out[i] = static_cast<char>((val >> shift) & 0xFF);
  }
}
}  // namespace

void ByteBufferWriter::WriteUInt16(uint16_t val) {
  PutInteger(ReserveWriteBuffer(2), val, 2, BigEndianFor(Order()));
}

void ByteBufferWriter::WriteUInt24(uint32_t val) {
  PutInteger(ReserveWriteBuffer(3), val, 3, BigEndianFor(Order()));
}

void ByteBufferWriter::WriteUInt32(uint32_t val) {
  PutInteger(ReserveWriteBuffer(4), val, 4, BigEndianFor(Order()));
}

void ByteBufferWriter::WriteUInt64(uint64_t val) {
  PutInteger(ReserveWriteBuffer(8), val, 8, BigEndianFor(Order()));
}

void ByteBufferWriter::WriteUVarint(uint64_t val) {
  // 300 is written as AC 02: the low byte 0x2C gets the top bit, then 300 >> 7 leaves 2, which is
  // below 0x80 and ends the number. Zero still takes one byte.
  while (val >= 0x80) {
    WriteUInt8(static_cast<uint8_t>(val | 0x80));
    val >>= 7;
  }
  WriteUInt8(static_cast<uint8_t>(val));
}

void ByteBufferWriter::WriteString(const std::string& val) {
  WriteBytes(val.data(), val.size());
}

void ByteBufferWriter::WriteBytes(const char* val, size_t len) {
  if (len == 0) return;
  memcpy(ReserveWriteBuffer(len), val, len);
}

// end_ moves at once, so the caller must fill all len bytes. The pointer holds only until a later
// call reallocates or shifts the array.
char* ByteBufferWriter::ReserveWriteBuffer(size_t len) {
  if (Length() + len > Capacity() - start_) Resize(Length() + len);
  char* start = bytes_.get() + end_;
  end_ += len;
  return start;
}

void ByteBufferWriter::Resize(size_t size) {
  const size_t len = Length() < size ? Length() : size;
  // A full 4096-byte array asked for 4097 grows to 6144, while a request for 10000 gets exactly
  // that. Smaller requests do not shrink the array, but they can drop bytes from the end.
  if (size > size_) {
    // Grow by half at least, so repeated writes stay linear.
    const size_t grown = size_ + size_ / 2;
    const size_t new_size = size > grown ? size : grown;
    std::unique_ptr<char[]> new_bytes(new char[new_size]());
    if (len > 0) memcpy(new_bytes.get(), bytes_.get() + start_, len);
    bytes_ = std::move(new_bytes);
    size_ = new_size;
  } else if (len > 0) {
    // The old and new places can overlap, which memcpy does not allow.
    memmove(bytes_.get(), bytes_.get() + start_, len);
  }
  start_ = 0;
  end_ = len;
}

void ByteBufferWriter::Clear() {
  memset(bytes_.get(), 0, size_);
  start_ = 0;
  end_ = 0;
}

ByteBufferReader::ByteBufferReader(const char* bytes, size_t len)
    : ByteBufferReader(bytes, len, ORDER_NETWORK) {}

ByteBufferReader::ByteBufferReader(const char* bytes, size_t len,
                                   ByteOrder byte_order)
    : ByteBuffer(byte_order) {
  Construct(bytes, len);
}

ByteBufferReader::ByteBufferReader(const char* bytes)
    : ByteBuffer(ORDER_NETWORK) {
  Construct(bytes, bytes != nullptr ? strlen(bytes) : 0);
}

ByteBufferReader::ByteBufferReader(const Buffer& buf)
    : ByteBuffer(ORDER_NETWORK) {
  Construct(reinterpret_cast<const char*>(buf.data()), buf.size());
}

ByteBufferReader::ByteBufferReader(const ByteBufferWriter& buf)
    : ByteBuffer(buf.Order()) {
  Construct(buf.Data(), buf.Length());
}

void ByteBufferReader::Construct(const char* bytes, size_t size) {
  bytes_ = bytes;
  // A missing array reads as empty.
  size_ = bytes != nullptr ? size : 0;
  start_ = 0;
  end_ = size_;
}

bool ByteBufferReader::ReadInteger(uint64_t* val, size_t count) {
  if (val == nullptr || count > Length()) return false;
  const bool big_endian = BigEndianFor(Order());
  uint64_t result = 0;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(Data());
  for (size_t i = 0; i < count; ++i) {
    const size_t shift = big_endian ? 8 * (count - 1 - i) : 8 * i;
    // The widening cast must come before the shift: a byte promoted to a 32-bit int could not be
    // shifted by 32 or more.
    result |= static_cast<uint64_t>(data[i]) << shift;
  }
  start_ += count;
  *val = result;
  return true;
}

bool ByteBufferReader::ReadUInt8(uint8_t* val) {
  uint64_t v;
  if (val == nullptr || !ReadInteger(&v, 1)) return false;
  *val = static_cast<uint8_t>(v);
  return true;
}

bool ByteBufferReader::ReadUInt16(uint16_t* val) {
  uint64_t v;
  if (val == nullptr || !ReadInteger(&v, 2)) return false;
  *val = static_cast<uint16_t>(v);
  return true;
}

bool ByteBufferReader::ReadUInt24(uint32_t* val) {
  uint64_t v;
  if (val == nullptr || !ReadInteger(&v, 3)) return false;
  *val = static_cast<uint32_t>(v);
  return true;
}

bool ByteBufferReader::ReadUInt32(uint32_t* val) {
  uint64_t v;
  if (val == nullptr || !ReadInteger(&v, 4)) return false;
  *val = static_cast<uint32_t>(v);
  return true;
}

bool ByteBufferReader::ReadUInt64(uint64_t* val) {
  return ReadInteger(val, 8);
}

bool ByteBufferReader::ReadUVarint(uint64_t* val) {
  if (val == nullptr) return false;
  uint64_t result = 0;
  // Ten groups of 7 bits cover 64 bits; the tenth is shifted by 63, so just its lowest bit counts.
  // AC 02 gives 0x2C | (2 << 7) = 300. A tenth byte with its top bit set means failure, with val
  // untouched.
  for (int i = 0; i < 10; ++i) {
    uint8_t byte;
    if (!ReadUInt8(&byte)) return false;
    result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      *val = result;
      return true;
    }
  }
  return false;
}

bool ByteBufferReader::ReadString(std::string* val, size_t len) {
  if (val == nullptr || len > Length()) return false;
  // Text already in val stays in front of the new bytes.
  val->append(Data(), len);
  start_ += len;
  return true;
}

bool ByteBufferReader::ReadBytes(char* val, size_t len) {
  if (val == nullptr || len > Length()) return false;
  if (len > 0) memcpy(val, Data(), len);
  start_ += len;
  return true;
}

bool ByteBufferReader::Consume(size_t size) {
  if (size > Length()) return false;
  start_ += size;
  return true;
}

}  // namespace KovraRTC
