#include "engine/rtc/media/compact_protocol.h"

#include <cstring>
#include <limits>

namespace kovra {
namespace rtc {

namespace {

uint32_t zigzag32(int32_t n) {
  return (static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31);
}
uint64_t zigzag64(int64_t n) {
  return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
}
int32_t unzigzag32(uint32_t n) {
  return static_cast<int32_t>((n >> 1) ^ (~(n & 1) + 1));
}
int64_t unzigzag64(uint64_t n) {
  return static_cast<int64_t>((n >> 1) ^ (~(n & 1) + 1));
}

bool isKnownType(uint8_t type) { return type <= static_cast<uint8_t>(CompactType::Struct); }

constexpr uint32_t kMaxSize = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

}  // namespace

// --- writer ---

void CompactProtocolWriter::writeStructBegin() {
  lastFieldIds_.push_back(lastFieldId_);
  lastFieldId_ = 0;
}

void CompactProtocolWriter::writeStructEnd() {
  if (lastFieldIds_.empty()) {
    failed_ = true;
    return;
  }
  lastFieldId_ = lastFieldIds_.back();
  lastFieldIds_.pop_back();
}

void CompactProtocolWriter::writeFieldHeader(int16_t id, uint8_t type) {
  const int delta = static_cast<int>(id) - lastFieldId_;
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<uint8_t>((delta << 4) | type));
  } else {
    out_.push_back(type);
    writeI16(id);
  }
  lastFieldId_ = id;
}

void CompactProtocolWriter::writeFieldBegin(int16_t id, CompactType type) {
  writeFieldHeader(id, static_cast<uint8_t>(type));
}

void CompactProtocolWriter::writeBoolField(int16_t id, bool value) {
  writeFieldHeader(id, static_cast<uint8_t>(value ? CompactType::BoolTrue : CompactType::BoolFalse));
}

void CompactProtocolWriter::writeFieldStop() { out_.push_back(0); }

void CompactProtocolWriter::writeListBegin(CompactType elementType, size_t size) {
  if (size > kMaxSize) {
    failed_ = true;
    return;
  }
  const uint8_t type = static_cast<uint8_t>(elementType);
  if (size < 15) {
    out_.push_back(static_cast<uint8_t>((size << 4) | type));
  } else {
    out_.push_back(static_cast<uint8_t>(0xF0 | type));
    writeVarint(size);
  }
}

void CompactProtocolWriter::writeByte(int8_t value) { out_.push_back(static_cast<uint8_t>(value)); }
void CompactProtocolWriter::writeI16(int16_t value) { writeVarint(zigzag32(value)); }
void CompactProtocolWriter::writeI32(int32_t value) { writeVarint(zigzag32(value)); }
void CompactProtocolWriter::writeI64(int64_t value) { writeVarint(zigzag64(value)); }

void CompactProtocolWriter::writeDouble(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void CompactProtocolWriter::writeString(const std::string& value) {
  if (value.size() > kMaxSize) {
    failed_ = true;
    return;
  }
  writeVarint(value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void CompactProtocolWriter::writeVarint(uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(value));
}

// --- reader ---

bool CompactProtocolReader::readVarint(uint64_t& value, int maxBytes) {
  value = 0;
  for (int i = 0; i < maxBytes; ++i) {
    if (pos_ >= size_) return false;
    const uint8_t b = data_[pos_++];
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;  // longer than the type allows
}

bool CompactProtocolReader::readStructBegin() {
  if (lastFieldIds_.size() >= static_cast<size_t>(kMaxDepth)) return false;
  lastFieldIds_.push_back(lastFieldId_);
  lastFieldId_ = 0;
  return true;
}

bool CompactProtocolReader::readStructEnd() {
  if (lastFieldIds_.empty()) return false;
  lastFieldId_ = lastFieldIds_.back();
  lastFieldIds_.pop_back();
  return true;
}

bool CompactProtocolReader::readFieldBegin(int16_t& id, CompactType& type) {
  if (pos_ >= size_) return false;
  const uint8_t b = data_[pos_++];
  const uint8_t t = b & 0x0F;
  if (t == 0) {
    if (b != 0) return false;
    type = CompactType::Stop;
    id = 0;
    return true;
  }
  if (!isKnownType(t)) return false;
  const int delta = b >> 4;
  if (delta != 0) {
    const int next = lastFieldId_ + delta;
    if (next > std::numeric_limits<int16_t>::max()) return false;
    id = static_cast<int16_t>(next);
  } else if (!readI16(id)) {
    return false;
  }
  lastFieldId_ = id;
  type = static_cast<CompactType>(t);
  return true;
}

bool CompactProtocolReader::readListBegin(CompactType& elementType, uint32_t& size) {
  if (pos_ >= size_) return false;
  const uint8_t b = data_[pos_++];
  const uint8_t t = b & 0x0F;
  if (t == 0 || !isKnownType(t)) return false;
  uint64_t n = b >> 4;
  if (n == 15 && !readVarint(n, 5)) return false;
  if (n > kMaxSize || n > remaining()) return false;
  elementType = static_cast<CompactType>(t);
  size = static_cast<uint32_t>(n);
  return true;
}

bool CompactProtocolReader::readByte(int8_t& value) {
  if (pos_ >= size_) return false;
  value = static_cast<int8_t>(data_[pos_++]);
  return true;
}

bool CompactProtocolReader::readI16(int16_t& value) {
  uint64_t v = 0;
  if (!readVarint(v, 3) || v > 0xFFFF) return false;
  value = static_cast<int16_t>(unzigzag32(static_cast<uint32_t>(v)));
  return true;
}

bool CompactProtocolReader::readI32(int32_t& value) {
  uint64_t v = 0;
  if (!readVarint(v, 5) || v > 0xFFFFFFFFu) return false;
  value = unzigzag32(static_cast<uint32_t>(v));
  return true;
}

bool CompactProtocolReader::readI64(int64_t& value) {
  uint64_t v = 0;
  if (!readVarint(v, 10)) return false;
  value = unzigzag64(v);
  return true;
}

bool CompactProtocolReader::readDouble(double& value) {
  if (remaining() < 8) return false;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
  pos_ += 8;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

bool CompactProtocolReader::readString(std::string& value) {
  uint64_t n = 0;
  if (!readVarint(n, 5) || n > kMaxSize || n > remaining()) return false;
  value.assign(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return true;
}

bool CompactProtocolReader::readStruct(
    const std::function<bool(int16_t id, CompactType type)>& field) {
  if (!readStructBegin()) return false;
  for (;;) {
    int16_t id = 0;
    CompactType type = CompactType::Stop;
    if (!readFieldBegin(id, type)) return false;
    if (type == CompactType::Stop) break;
    if (!field(id, type)) return false;
  }
  return readStructEnd();
}

bool CompactProtocolReader::skip(CompactType type) {
  return skipValue(type, false, static_cast<int>(lastFieldIds_.size()));
}

bool CompactProtocolReader::skipElement(CompactType type) {
  return skipValue(type, true, static_cast<int>(lastFieldIds_.size()));
}

bool CompactProtocolReader::skipStruct(int depth) {
  if (!readStructBegin()) return false;
  for (;;) {
    int16_t id = 0;
    CompactType type = CompactType::Stop;
    if (!readFieldBegin(id, type)) return false;
    if (type == CompactType::Stop) break;
    if (!skipValue(type, false, depth + 1)) return false;
  }
  return readStructEnd();
}

bool CompactProtocolReader::skipValue(CompactType type, bool inCollection, int depth) {
  if (depth >= kMaxDepth) return false;
  int8_t b = 0;
  int16_t s = 0;
  int32_t i = 0;
  int64_t l = 0;
  double d = 0;
  switch (type) {
    case CompactType::BoolTrue:
    case CompactType::BoolFalse:
      // A bool field's value is its header; in a collection each is a byte.
      return inCollection ? readByte(b) : true;
    case CompactType::Byte:
      return readByte(b);
    case CompactType::I16:
      return readI16(s);
    case CompactType::I32:
      return readI32(i);
    case CompactType::I64:
      return readI64(l);
    case CompactType::Double:
      return readDouble(d);
    case CompactType::Binary: {
      uint64_t n = 0;
      if (!readVarint(n, 5) || n > remaining()) return false;
      pos_ += static_cast<size_t>(n);
      return true;
    }
    case CompactType::List:
    case CompactType::Set: {
      CompactType element = CompactType::Stop;
      uint32_t n = 0;
      if (!readListBegin(element, n)) return false;
      for (uint32_t k = 0; k < n; ++k) {
        if (!skipValue(element, true, depth + 1)) return false;
      }
      return true;
    }
    case CompactType::Map: {
      uint64_t n = 0;
      if (!readVarint(n, 5) || n > kMaxSize) return false;
      if (n == 0) return true;
      // Every entry takes two bytes at least.
      if (n > remaining() / 2) return false;
      int8_t kinds = 0;
      if (!readByte(kinds)) return false;
      const uint8_t keyType = static_cast<uint8_t>(kinds) >> 4;
      const uint8_t valueType = static_cast<uint8_t>(kinds) & 0x0F;
      if (keyType == 0 || valueType == 0 || !isKnownType(keyType) || !isKnownType(valueType)) {
        return false;
      }
      for (uint64_t k = 0; k < n; ++k) {
        if (!skipValue(static_cast<CompactType>(keyType), true, depth + 1)) return false;
        if (!skipValue(static_cast<CompactType>(valueType), true, depth + 1)) return false;
      }
      return true;
    }
    case CompactType::Struct:
      return skipStruct(depth);
    case CompactType::Stop:
      break;
  }
  return false;
}

}  // namespace rtc
}  // namespace kovra
