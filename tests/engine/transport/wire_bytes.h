// Hand-built wire bytes for the packet tests: little-endian fields appended
// one by one from a packet's documented layout, so that expected frames do
// not come from the codec under test. Every string length and container
// count appended is remembered, so tests can tamper with exactly those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kovra {
namespace test {

class WireBytes {
 public:
  WireBytes& u8(uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
  }
  WireBytes& u16(uint16_t v) { return le(v, 2); }
  WireBytes& u32(uint32_t v) { return le(v, 4); }
  WireBytes& u64(uint64_t v) { return le(v, 8); }
  // Bytes as they are, no prefix.
  WireBytes& raw(const std::string& s) {
    bytes_ += s;
    return *this;
  }
  // A container's u16 element count.
  WireBytes& count(uint16_t n) {
    count_offsets_.push_back(bytes_.size());
    return u16(n);
  }
  // u16 byte count, then the bytes.
  WireBytes& str(const std::string& s) {
    count(static_cast<uint16_t>(s.size()));
    return raw(s);
  }

  const std::string& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  // Offsets (within these bytes) of every count and string length.
  const std::vector<size_t>& count_offsets() const { return count_offsets_; }

 private:
  WireBytes& le(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }

  std::string bytes_;
  std::vector<size_t> count_offsets_;
};

// A whole frame: u16 total length, u16 service type, u16 uri, then the body.
inline std::string frame_bytes(uint16_t service_type, uint16_t uri, const std::string& body) {
  WireBytes w;
  w.u16(static_cast<uint16_t>(6 + body.size())).u16(service_type).u16(uri).raw(body);
  return w.bytes();
}

}  // namespace test
}  // namespace kovra
