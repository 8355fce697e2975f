// The compact binary protocol of Apache Thrift, written by hand for the few
// records the engine exchanges in it (the video compositing layout). Field
// headers carry the id as a delta from the previous field when it fits in
// four bits; integers are zigzag varints, doubles eight bytes little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {

// Type ids as they appear in field and collection headers.
enum class CompactType : uint8_t {
  Stop = 0,
  BoolTrue = 1,
  BoolFalse = 2,
  Byte = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12,
};

// Appends to a byte vector. Nothing here can fail for the records we write
// except a string or list too long for the protocol's 32-bit sizes; that
// marks the writer failed and the caller throws the bytes away.
class CompactProtocolWriter {
 public:
  explicit CompactProtocolWriter(std::vector<uint8_t>& out) : out_(out) {}

  void writeStructBegin();
  void writeStructEnd();
  // Not for bool fields: their value travels in the header (writeBoolField).
  void writeFieldBegin(int16_t id, CompactType type);
  void writeBoolField(int16_t id, bool value);
  void writeFieldStop();
  void writeListBegin(CompactType elementType, size_t size);

  void writeByte(int8_t value);
  void writeI16(int16_t value);
  void writeI32(int32_t value);
  void writeI64(int64_t value);
  void writeDouble(double value);
  void writeString(const std::string& value);

  bool failed() const { return failed_; }

 private:
  void writeFieldHeader(int16_t id, uint8_t type);
  void writeVarint(uint64_t value);

  std::vector<uint8_t>& out_;
  std::vector<int16_t> lastFieldIds_;
  int16_t lastFieldId_ = 0;
  bool failed_ = false;
};

// Reads from a byte range it does not own. Every read checks the bytes left
// and returns false instead of running past the end; sizes and nesting are
// bounded so that hostile input cannot make it allocate or recurse without
// limit. After a false the reader is not to be used further.
class CompactProtocolReader {
 public:
  static constexpr int kMaxDepth = 64;

  CompactProtocolReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool readStructBegin();
  bool readStructEnd();
  // Reads a whole struct: field is called with each field's id and type and
  // must read or skip its value; false from it, or a malformed struct, ends
  // the read with false.
  bool readStruct(const std::function<bool(int16_t id, CompactType type)>& field);
  // type is Stop at the end of the struct. For a bool field the type is
  // BoolTrue or BoolFalse and no value follows.
  bool readFieldBegin(int16_t& id, CompactType& type);
  // size is checked against the bytes left (every element takes one at least).
  bool readListBegin(CompactType& elementType, uint32_t& size);

  bool readByte(int8_t& value);
  bool readI16(int16_t& value);
  bool readI32(int32_t& value);
  bool readI64(int64_t& value);
  bool readDouble(double& value);
  bool readString(std::string& value);

  // Skips a field value of this type (a bool field has none).
  bool skip(CompactType type);
  // Skips one element of a list, set or map (a bool element is one byte).
  bool skipElement(CompactType type);

  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }

 private:
  bool readVarint(uint64_t& value, int maxBytes);
  // Skips one collection element; bool elements take a byte each.
  bool skipValue(CompactType type, bool inCollection, int depth);
  bool skipStruct(int depth);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<int16_t> lastFieldIds_;
  int16_t lastFieldId_ = 0;
};

}  // namespace rtc
}  // namespace kovra
