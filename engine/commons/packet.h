// Frame codec: every framed message of the engine core (internal commands,
// engine events, wire packets) is written by a packer and read back by an
// unpacker.
//
// Frame: [u16 total length][u16 service type][u16 uri][body], all numbers
// little-endian. Field kinds: u8/i8 1 byte; u16/i16 2; u32/i32 4; u64/i64 8
// (two's complement for signed); double the 8 IEEE-754 bytes; pointer 8 bytes
// of the in-process address; raw bytes as they are; string u16 byte count then
// the bytes; vector u16 count then the elements; set u16 count then the
// elements ascending; map u16 count then key/value pairs in ascending key
// order. Records of the wire protocols provide their own
//   packer& operator<<(packer&, const record&);
//   unpacker& operator>>(unpacker&, record&);
// and then work as container elements too.
//
// Limits and failures:
// - A frame cannot exceed 65,535 bytes (its length word and every position are
//   16-bit). A packer write that would carry the position past 65,535, a string
//   longer than 65,535 bytes or a container with more than 65,535 elements is
//   not written: the packer becomes failed() (sticky) and packet::pack returns
//   -1 with length() left at 0, so nothing truncated is ever sent.
// - An unpacker never reads past its length. A read that would pass the end
//   marks it failed() (sticky), yields zero / empty values and consumes
//   nothing more; a container count larger than the bytes left could hold
//   fails at once. Decoders check failed() after unmarshall (bind_handler does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/commons/net/ip.h"

namespace kovra {
namespace commons {

// Largest frame (and string / container element count) the codec represents.
constexpr size_t kMaxFrameLength = 65535;
// Buffer a sender's packer starts with.
constexpr size_t kFrameBufferSize = 1024;

// A frame header's u16 field at p, which the caller has checked is there.
inline uint16_t get_u16le(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) |
                               (static_cast<uint16_t>(static_cast<uint8_t>(p[1])) << 8));
}
// Length (2) + service type (2) + uri (2).
constexpr size_t kFrameHeaderLength = 6;

class packer {
 public:
  // A frame packer: 1024 zero bytes, length 0, position 2 (the first two bytes
  // are kept for the total length).
  packer();
  // A packer over buffer_size zero bytes starting at position (at most 65,535).
  packer(size_t buffer_size, uint16_t position);

  packer(const packer&) = default;
  packer& operator=(const packer&) = default;
  packer(packer&&) = default;
  packer& operator=(packer&&) = default;

  packer& push(uint8_t v);
  packer& push(int8_t v);
  packer& push(uint16_t v);
  packer& push(int16_t v);
  packer& push(uint32_t v);
  packer& push(int32_t v);
  packer& push(uint64_t v);
  packer& push(int64_t v);
  // One byte, 1 or 0.
  packer& push(bool v);
  packer& push(double v);
  // The 8 bytes of the address value (internal commands only).
  packer& push(const void* pointer);
  // Raw bytes, no prefix; nothing for a count of 0.
  packer& push(const void* data, size_t count);
  // u16 byte count, then the bytes.
  packer& push(const std::string& s);
  // A literal would otherwise silently pick the pointer overload, and a char
  // would be promoted to a 4-byte int: say u8/i8 or string instead.
  packer& push(const char*) = delete;
  packer& push(char) = delete;

  packer& operator<<(uint8_t v) { return push(v); }
  packer& operator<<(int8_t v) { return push(v); }
  packer& operator<<(uint16_t v) { return push(v); }
  packer& operator<<(int16_t v) { return push(v); }
  packer& operator<<(uint32_t v) { return push(v); }
  packer& operator<<(int32_t v) { return push(v); }
  packer& operator<<(uint64_t v) { return push(v); }
  packer& operator<<(int64_t v) { return push(v); }
  packer& operator<<(bool v) { return push(v); }
  packer& operator<<(double v) { return push(v); }
  packer& operator<<(const std::string& s) { return push(s); }
  packer& operator<<(const void* pointer) { return push(pointer); }
  packer& operator<<(const char*) = delete;
  packer& operator<<(char) = delete;

  // Writes the position as u16 at offset 0 and records it as the length:
  // the frame is then the first length() bytes. Returns the length, or -1 when
  // the packer failed (length() stays 0).
  int seal();

  // Marks the packer failed, for writers that detect a limit themselves
  // (a container larger than 65,535 elements).
  void set_failed() { failed_ = true; }
  bool failed() const { return failed_; }

  const char* data() const { return reinterpret_cast<const char*>(buffer_.data()); }
  char* data() { return reinterpret_cast<char*>(buffer_.data()); }
  // Size of the buffer (the room, not the frame).
  size_t size() const { return buffer_.size(); }
  uint16_t length() const { return length_; }
  void set_length(uint16_t length) { length_ = length; }
  uint16_t position() const { return static_cast<uint16_t>(position_); }
  // Moves the write position; the buffer grows (zero-filled) when it lies
  // beyond the current size.
  void set_position(uint16_t position);

 private:
  // Makes room for n more bytes at the position; false (and failed) when the
  // frame limit would be passed.
  bool reserve(size_t n);
  template <class T>
  packer& push_le(T v);

  std::vector<uint8_t> buffer_;
  uint16_t length_ = 0;
  size_t position_ = 2;
  bool failed_ = false;
};

class unpacker {
 public:
  unpacker() = default;
  // Reads `length` bytes of `data` from `position`. A length above 65,535
  // cannot be represented: the unpacker starts failed with length 0. When
  // `owns` is true the bytes were allocated with new char[] for this unpacker
  // and are freed by it.
  unpacker(const void* data, size_t length, uint16_t position = 0, bool owns = false);
  ~unpacker();

  unpacker(const unpacker&) = delete;
  unpacker& operator=(const unpacker&) = delete;
  unpacker(unpacker&& other) noexcept;
  unpacker& operator=(unpacker&& other) noexcept;

  uint8_t pop_uint8();
  uint16_t pop_uint16();
  uint32_t pop_uint32();
  uint64_t pop_uint64();
  int8_t pop_int8() { return static_cast<int8_t>(pop_uint8()); }
  int16_t pop_int16() { return static_cast<int16_t>(pop_uint16()); }
  int32_t pop_int32() { return static_cast<int32_t>(pop_uint32()); }
  int64_t pop_int64() { return static_cast<int64_t>(pop_uint64()); }
  bool pop_bool() { return pop_uint8() != 0; }
  double pop_double();
  void* pop_pointer();
  std::string pop_string();
  // Copies count raw bytes into out; false (and failed, out untouched) when
  // fewer are left.
  bool pop_bytes(void* out, size_t count);
  // Points at count raw bytes inside the frame and skips them; null (and
  // failed) when fewer are left.
  const char* pop_bytes(size_t count);
  // Skips count bytes; false (and failed) when fewer are left.
  bool skip(size_t count);

  unpacker& operator>>(uint8_t& v) { v = pop_uint8(); return *this; }
  unpacker& operator>>(int8_t& v) { v = pop_int8(); return *this; }
  unpacker& operator>>(uint16_t& v) { v = pop_uint16(); return *this; }
  unpacker& operator>>(int16_t& v) { v = pop_int16(); return *this; }
  unpacker& operator>>(uint32_t& v) { v = pop_uint32(); return *this; }
  unpacker& operator>>(int32_t& v) { v = pop_int32(); return *this; }
  unpacker& operator>>(uint64_t& v) { v = pop_uint64(); return *this; }
  unpacker& operator>>(int64_t& v) { v = pop_int64(); return *this; }
  unpacker& operator>>(bool& v) { v = pop_bool(); return *this; }
  unpacker& operator>>(double& v) { v = pop_double(); return *this; }
  template <class T>
  unpacker& operator>>(T*& v) {
    v = static_cast<T*>(pop_pointer());
    return *this;
  }
  // Replaces the content (empty on failure).
  unpacker& operator>>(std::string& s);

  bool failed() const { return failed_; }
  // Marks the frame malformed, for readers that detect a bad value themselves.
  void set_failed() { failed_ = true; }

  const char* data() const { return data_; }
  uint16_t length() const { return length_; }
  uint16_t position() const { return position_; }
  // Bytes left to read.
  size_t remaining() const { return length_ - position_; }
  // Moves the read position; a position past the length marks the unpacker
  // failed and leaves the position unchanged.
  void set_position(uint16_t position);
  bool owns() const { return owns_; }

 private:
  // True when count more bytes can be read; otherwise marks failed.
  bool check(size_t count);
  template <class T>
  T pop_le();
  void release();

  const char* data_ = nullptr;
  uint16_t length_ = 0;
  uint16_t position_ = 0;
  bool owns_ = false;
  bool failed_ = false;
};

// Smallest number of bytes one element of a kind takes on the wire; lets a
// container read refuse a count that the bytes left cannot hold. Unknown
// records say 0 (no early check; the read still stops at the first failure).
// A record may specialise this to get the early check.
template <class T, class Enable = void>
struct wire_min_size {
  static constexpr size_t value = 0;
};
template <class T>
struct wire_min_size<T, typename std::enable_if<std::is_arithmetic<T>::value>::type> {
  static constexpr size_t value = sizeof(T);
};
template <>
struct wire_min_size<std::string> {
  static constexpr size_t value = 2;
};
template <class T, class A>
struct wire_min_size<std::vector<T, A>> {
  static constexpr size_t value = 2;
};
template <class T, class C, class A>
struct wire_min_size<std::set<T, C, A>> {
  static constexpr size_t value = 2;
};
template <class K, class V, class C, class A>
struct wire_min_size<std::map<K, V, C, A>> {
  static constexpr size_t value = 2;
};

namespace detail {
// Writes a container element count; false (and the packer failed) above 65,535.
bool push_count(packer& p, size_t count);
// Reads an element count and checks that the bytes left can hold count
// elements of at least min_size bytes each; 0 with the unpacker failed if not.
size_t pop_count(unpacker& u, size_t min_size);
}  // namespace detail

// A vector of u8 is its count followed by the bytes.
packer& operator<<(packer& p, const std::vector<uint8_t>& v);
unpacker& operator>>(unpacker& u, std::vector<uint8_t>& v);

template <class T, class A>
packer& operator<<(packer& p, const std::vector<T, A>& v) {
  if (!detail::push_count(p, v.size())) return p;
  for (const auto& e : v) p << e;
  return p;
}

template <class T, class C, class A>
packer& operator<<(packer& p, const std::set<T, C, A>& s) {
  if (!detail::push_count(p, s.size())) return p;
  for (const auto& e : s) p << e;
  return p;
}

template <class K, class V, class C, class A>
packer& operator<<(packer& p, const std::map<K, V, C, A>& m) {
  if (!detail::push_count(p, m.size())) return p;
  for (const auto& kv : m) p << kv.first << kv.second;
  return p;
}

// Appends the elements read (the vector is not cleared first). On failure the
// vector is left as it was.
template <class T, class A>
unpacker& operator>>(unpacker& u, std::vector<T, A>& v) {
  const size_t n = detail::pop_count(u, wire_min_size<T>::value);
  const size_t old_size = v.size();
  if (wire_min_size<T>::value > 0) v.reserve(old_size + n);
  for (size_t i = 0; i < n && !u.failed(); ++i) {
    T e{};
    u >> e;
    if (!u.failed()) v.push_back(std::move(e));
  }
  if (u.failed()) v.resize(old_size);
  return u;
}

// Inserts the elements read; one already present is kept. On failure the set
// is left as it was.
template <class T, class C, class A>
unpacker& operator>>(unpacker& u, std::set<T, C, A>& s) {
  const size_t n = detail::pop_count(u, wire_min_size<T>::value);
  std::set<T, C, A> read;
  for (size_t i = 0; i < n && !u.failed(); ++i) {
    T e{};
    u >> e;
    read.insert(std::move(e));
  }
  if (!u.failed()) s.insert(read.begin(), read.end());
  return u;
}

// Inserts the entries read; a key already present keeps its value. On failure
// the map is left as it was.
template <class K, class V, class C, class A>
unpacker& operator>>(unpacker& u, std::map<K, V, C, A>& m) {
  const size_t n =
      detail::pop_count(u, wire_min_size<K>::value + wire_min_size<V>::value);
  std::map<K, V, C, A> read;
  for (size_t i = 0; i < n && !u.failed(); ++i) {
    K k{};
    V val{};
    u >> k >> val;
    read.emplace(std::move(k), std::move(val));
  }
  if (!u.failed()) m.insert(read.begin(), read.end());
  return u;
}

// Base of every message: a fixed service type and uri per concrete class.
class packet {
 public:
  packet() = default;
  packet(uint16_t service_type, uint16_t uri) : service_type(service_type), uri(uri) {}
  virtual ~packet() = default;

  // Reads service type and uri; concrete messages then read their fields.
  virtual void unmarshall(unpacker& p);
  // Writes service type and uri; concrete messages then write their fields.
  virtual void marshall(packer& p) const;
  // Frames the message into a fresh frame packer (position 2): marshall, then
  // the total length at offset 0. Returns the frame length (the frame is the
  // first length bytes of the buffer), or -1 when it exceeds 65,535 bytes.
  virtual int pack(packer& p) const;

  uint16_t service_type = 0;
  uint16_t uri = 0;
};

// Server address record, old form: IPv4 address as it stands in a socket
// address (network byte order) and the port in host byte order. 6 bytes on
// the wire: the four address bytes in their usual order, then u16 port.
struct address_info_v1 {
  address_info_v1() = default;
  address_info_v1(uint32_t address, uint16_t port) : address(address), port(port) {}
  // From an IPv4 socket address; another family gives 0, 0.
  explicit address_info_v1(const ip::sockaddr_t& sa);

  ip::sockaddr_t to_address() const;
  std::string to_string() const;

  bool operator==(const address_info_v1& o) const {
    return address == o.address && port == o.port;
  }
  bool operator!=(const address_info_v1& o) const { return !(*this == o); }
  bool operator<(const address_info_v1& o) const {
    return address != o.address ? address < o.address : port < o.port;
  }

  uint32_t address = 0;
  uint16_t port = 0;
};

template <>
struct wire_min_size<address_info_v1> {
  static constexpr size_t value = 6;
};
packer& operator<<(packer& p, const address_info_v1& a);
unpacker& operator>>(unpacker& u, address_info_v1& a);

// Server address record: address text (dotted IPv4, IPv6 text or empty) and
// port numbers in host byte order. On the wire a string and a vector of u16.
struct address_info_v2 {
  address_info_v2() = default;
  address_info_v2(std::string address, std::vector<uint16_t> ports)
      : address(std::move(address)), ports(std::move(ports)) {}
  // Text of the address (empty for the any-address or another family) and a
  // one-element port list (0 for another family).
  explicit address_info_v2(const ip::sockaddr_t& sa);
  address_info_v2(const address_info_v2&) = default;
  address_info_v2(address_info_v2&&) = default;
  address_info_v2& operator=(const address_info_v2&) = default;
  address_info_v2& operator=(address_info_v2&&) = default;

  // "text:first port" through ip::to_address / ip::to_string; empty when the
  // text is not a usable address.
  std::string to_string() const;

  // Text first (bytewise, a prefix first), then the port lists.
  bool operator<(const address_info_v2& o) const;
  bool operator==(const address_info_v2& o) const {
    return address == o.address && ports == o.ports;
  }
  bool operator!=(const address_info_v2& o) const { return !(*this == o); }

  std::string address;
  std::vector<uint16_t> ports;
};

template <>
struct wire_min_size<address_info_v2> {
  static constexpr size_t value = 4;
};
packer& operator<<(packer& p, const address_info_v2& a);
unpacker& operator>>(unpacker& u, address_info_v2& a);

std::ostream& operator<<(std::ostream& os, const address_info_v2& a);
// "[" then each record's to_string followed by ",", then "]".
std::ostream& operator<<(std::ostream& os, const std::vector<address_info_v2>& v);

}  // namespace commons
}  // namespace kovra
