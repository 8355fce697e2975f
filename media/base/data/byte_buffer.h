// Growing byte writer and bounded byte reader with a choice of byte order
// and LEB128 variable-length integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace KovraRTC {

class Buffer;

class ByteBuffer {
 public:
  enum ByteOrder {
    ORDER_NETWORK = 0,  // Big-endian; the default.
    ORDER_HOST = 1,
  };

  explicit ByteBuffer(ByteOrder byte_order) : byte_order_(byte_order) {}
  ByteOrder Order() const { return byte_order_; }

 private:
  ByteOrder byte_order_;
};

class ByteBufferWriter : public ByteBuffer {
 public:
  // Empty, with a capacity of 4096 bytes.
  ByteBufferWriter();
  explicit ByteBufferWriter(ByteOrder byte_order);
  // Starts with a copy of the bytes; the capacity is their length.
  ByteBufferWriter(const char* bytes, size_t len);
  ByteBufferWriter(const char* bytes, size_t len, ByteOrder byte_order);
  ByteBufferWriter(const ByteBufferWriter&) = delete;
  ByteBufferWriter& operator=(const ByteBufferWriter&) = delete;
  ~ByteBufferWriter();

  // The unread bytes.
  const char* Data() const { return bytes_.get() + start_; }
  size_t Length() const { return end_ - start_; }
  size_t Capacity() const { return size_; }

  void WriteUInt8(uint8_t val);
  void WriteUInt16(uint16_t val);
  // The low three bytes.
  void WriteUInt24(uint32_t val);
  void WriteUInt32(uint32_t val);
  void WriteUInt64(uint64_t val);
  // 7 bits per byte, lowest group first, top bit set on all but the last.
  void WriteUVarint(uint64_t val);
  // Raw bytes, no length prefix.
  void WriteString(const std::string& val);
  void WriteBytes(const char* val, size_t len);

  // The place of the next len bytes, counted as written.
  char* ReserveWriteBuffer(size_t len);
  // Keeps at most `size` unread bytes at the front of an array of at least
  // `size` bytes.
  void Resize(size_t size);
  // Zeroes the whole array and empties the buffer.
  void Clear();

 private:
  void Construct(const char* bytes, size_t len);

  std::unique_ptr<char[]> bytes_;
  size_t size_;
  size_t start_;
  size_t end_;
};

class ByteBufferReader : public ByteBuffer {
 public:
  ByteBufferReader(const char* bytes, size_t len);
  ByteBufferReader(const char* bytes, size_t len, ByteOrder byte_order);
  // A NUL-terminated text, without its terminator.
  explicit ByteBufferReader(const char* bytes);
  explicit ByteBufferReader(const Buffer& buf);
  // The writer's unread bytes, in the writer's byte order.
  explicit ByteBufferReader(const ByteBufferWriter& buf);
  ByteBufferReader(const ByteBufferReader&) = delete;
  ByteBufferReader& operator=(const ByteBufferReader&) = delete;

  const char* Data() const { return bytes_ + start_; }
  size_t Length() const { return end_ - start_; }

  // Each read returns false for a missing output or too few bytes and then
  // leaves the position as it was.
  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt24(uint32_t* val);
  bool ReadUInt32(uint32_t* val);
  bool ReadUInt64(uint64_t* val);
  // At most ten bytes (64 value bits). A failed read leaves the position
  // after the bytes it looked at.
  bool ReadUVarint(uint64_t* val);
  bool ReadString(std::string* val, size_t len);
  bool ReadBytes(char* val, size_t len);
  bool Consume(size_t size);

 private:
  void Construct(const char* bytes, size_t size);
  // Reads `count` bytes as one integer in the reader's order.
  bool ReadInteger(uint64_t* val, size_t count);

  const char* bytes_;
  size_t size_;
  size_t start_;
  size_t end_;
};

}  // namespace KovraRTC
