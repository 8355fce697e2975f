/*
 * Turns messages into length-prefixed frames and back, moving one 16-bit-bounded cursor over a
 * byte buffer in each direction. On the way out, packet::pack runs the virtual marshall, whose
 * pushes all go through packer::reserve, and seal then fills in the two length bytes left free at
 * the front. On the way in, reads pass unpacker::check before they touch the data, and containers
 * check their element count first. Errors are not reported push by push: a sticky flag turns later
 * calls into no-ops, so callers test the result of seal or failed() once at the end.
 */
#include "engine/commons/packet.h"

#include <ostream>

#include "engine/commons/platform/socket_headers.h"

namespace kovra {
namespace commons {

// ---------------------------------------------------------------- packer

packer::packer() : buffer_(kFrameBufferSize, 0), position_(2) {}

packer::packer(size_t buffer_size, uint16_t position)
    : buffer_(buffer_size, 0), position_(position) {
  // A start beyond the buffer is allowed: packer(0, 8) gets eight zero bytes, so the skipped
  // prefix exists.
  if (buffer_.size() < position_) buffer_.resize(position_, 0);
}

bool packer::reserve(size_t n) {
  if (failed_) return false;
  // Testing n alone first keeps position_ + n from wrapping for a huge n. At position 65,530, five
  // more bytes fit and six fail.
  if (n > kMaxFrameLength || position_ + n > kMaxFrameLength) {
    failed_ = true;
    return false;
  }
  const size_t need = position_ + n;
  if (buffer_.size() < need) {
    // Grow by four each step (1024, 4096, 16384, 65536), so a frame costs at
    // most a few reallocations.
    size_t size = buffer_.empty() ? 1 : buffer_.size();
    while (size < need) size *= 4;
    // Growing may move the storage, so a pointer taken from data() earlier must not be used after
    // a push.
    buffer_.resize(size, 0);
  }
  return true;
}

template <class T>
packer& packer::push_le(T v) {
  if (!reserve(sizeof(T))) return *this;
  uint8_t* out = buffer_.data() + position_;
  for (size_t i = 0; i < sizeof(T); ++i) {
    // Lowest byte first, whatever the host's byte order: 0x1234 is stored as 34 12.
    out[i] = static_cast<uint8_t>(v & 0xff);
    v = static_cast<T>(v >> 8);
  }
  position_ += sizeof(T);
  return *this;
}

packer& packer::push(uint8_t v) { return push_le(v); }
packer& packer::push(int8_t v) { return push_le(static_cast<uint8_t>(v)); }
packer& packer::push(uint16_t v) { return push_le(v); }
packer& packer::push(int16_t v) { return push_le(static_cast<uint16_t>(v)); }
packer& packer::push(uint32_t v) { return push_le(v); }
packer& packer::push(int32_t v) { return push_le(static_cast<uint32_t>(v)); }
packer& packer::push(uint64_t v) { return push_le(v); }
packer& packer::push(int64_t v) { return push_le(static_cast<uint64_t>(v)); }
packer& packer::push(bool v) { return push_le(static_cast<uint8_t>(v ? 1 : 0)); }

packer& packer::push(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return push_le(bits);
}

packer& packer::push(const void* pointer) {
  // Widened to 64 bits so the field takes 8 bytes on 32-bit builds too.
  return push_le(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
}

packer& packer::push(const void* data, size_t count) {
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (count == 0) return *this;
  if (!reserve(count)) return *this;
  std::memcpy(buffer_.data() + position_, data, count);
  position_ += count;
  return *this;
}

packer& packer::push(const std::string& s) {
  // Passing this test is not enough to fit: in a fresh frame packer, 2 reserved bytes plus the
  // 2-byte prefix leave room for 65,531 bytes of text.
  if (s.size() > kMaxFrameLength) {
    failed_ = true;
    return *this;
  }
  // The prefix and the bytes must both fit, else neither is written.
  if (!reserve(2 + s.size())) return *this;
  push(static_cast<uint16_t>(s.size()));
  return push(s.data(), s.size());
}

int packer::seal() {
  if (failed_) {
    length_ = 0;
    return -1;
  }
  const size_t end = position_;
  length_ = static_cast<uint16_t>(end);
  // The length overwrites offsets 0 and 1, so the content must have started at position 2 or
  // later. The total counts these two bytes: a bare header seals as 6, stored as 06 00.
  position_ = 0;
  push(static_cast<uint16_t>(end));
  position_ = end;
  return static_cast<int>(end);
}

void packer::set_position(uint16_t position) {
  // Moving back keeps the bytes already written until later pushes overwrite them. A failed packer
  // stays failed.
  if (buffer_.size() < position) buffer_.resize(position, 0);
  position_ = position;
}

// ---------------------------------------------------------------- unpacker

unpacker::unpacker(const void* data, size_t length, uint16_t position, bool owns)
    : data_(static_cast<const char*>(data)), owns_(owns) {
  // data_ and owns_ are already set here, so an owned block is still freed by the destructor after
  // this early return.
  if (length > kMaxFrameLength || (data == nullptr && length > 0)) {
    failed_ = true;
    return;
  }
  length_ = static_cast<uint16_t>(length);
  if (position > length_) {
    failed_ = true;
    // Clamped because remaining() subtracts position_ from length_ and would wrap to a huge size
    // if the position were larger.
    position_ = length_;
  } else {
    position_ = position;
  }
}

unpacker::~unpacker() { release(); }

void unpacker::release() {
  if (owns_) delete[] data_;
  data_ = nullptr;
  owns_ = false;
}

unpacker::unpacker(unpacker&& other) noexcept
    : data_(other.data_),
      length_(other.length_),
      position_(other.position_),
      owns_(other.owns_),
      failed_(other.failed_) {
  other.data_ = nullptr;
  other.length_ = 0;
  other.position_ = 0;
  // Dropping ownership in the source is what keeps the block from being freed twice.
  other.owns_ = false;
}

unpacker& unpacker::operator=(unpacker&& other) noexcept {
  // Without this test, a self-move would free the bytes it is about to keep.
  if (this != &other) {
    release();
    data_ = other.data_;
    length_ = other.length_;
    position_ = other.position_;
    owns_ = other.owns_;
    failed_ = other.failed_;
    other.data_ = nullptr;
    other.length_ = 0;
    other.position_ = 0;
    other.owns_ = false;
  }
  return *this;
}

bool unpacker::check(size_t count) {
  if (failed_) return false;
  if (count > remaining()) {
    failed_ = true;
    return false;
  }
  return true;
}

template <class T>
T unpacker::pop_le() {
  if (!check(sizeof(T))) return 0;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data_) + position_;
  T v = 0;
  // Starts at the last byte, the most significant: 34 12 gives 0x12, then 0x1234.
  for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | in[i]);
  position_ = static_cast<uint16_t>(position_ + sizeof(T));
  return v;
}

uint8_t unpacker::pop_uint8() { return pop_le<uint8_t>(); }
uint16_t unpacker::pop_uint16() { return pop_le<uint16_t>(); }
uint32_t unpacker::pop_uint32() { return pop_le<uint32_t>(); }
uint64_t unpacker::pop_uint64() { return pop_le<uint64_t>(); }

double unpacker::pop_double() {
  const uint64_t bits = pop_le<uint64_t>();
  double v;
  std::memcpy(&v, &bits, sizeof(v));
  return v;
}

void* unpacker::pop_pointer() {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(pop_le<uint64_t>()));
}

std::string unpacker::pop_string() {
  std::string s;
  *this >> s;
  return s;
}

unpacker& unpacker::operator>>(std::string& s) {
  const uint16_t n = pop_uint16();
  // A prefix of 5 with three bytes left gives an empty string, not a shortened one.
  if (failed_ || !check(n)) {
    s.clear();
    return *this;
  }
  s.assign(data_ + position_, n);
  position_ = static_cast<uint16_t>(position_ + n);
  return *this;
}

bool unpacker::pop_bytes(void* out, size_t count) {
  if (!check(count)) return false;
  if (count > 0) std::memcpy(out, data_ + position_, count);
  position_ = static_cast<uint16_t>(position_ + count);
  return true;
}

const char* unpacker::pop_bytes(size_t count) {
  if (!check(count)) return nullptr;
  // The pointer refers into the frame itself, so it is valid only while those bytes live.
  const char* p = data_ + position_;
  position_ = static_cast<uint16_t>(position_ + count);
  return p;
}

bool unpacker::skip(size_t count) { return pop_bytes(count) != nullptr; }

void unpacker::set_position(uint16_t position) {
  if (position > length_) {
    failed_ = true;
    return;
  }
  position_ = position;
}

// ---------------------------------------------------------------- containers

namespace detail {

bool push_count(packer& p, size_t count) {
  if (count > kMaxFrameLength) {
    p.set_failed();
    return false;
  }
  p.push(static_cast<uint16_t>(count));
  return !p.failed();
}

size_t pop_count(unpacker& u, size_t min_size) {
  const size_t n = u.pop_uint16();
  if (u.failed()) return 0;
  // A hostile count is refused before anything is allocated for it.
  if (min_size > 0 && n > u.remaining() / min_size) {
    u.set_failed();
    return 0;
  }
  return n;
}

}  // namespace detail

packer& operator<<(packer& p, const std::vector<uint8_t>& v) {
  if (!detail::push_count(p, v.size())) return p;
  return p.push(v.data(), v.size());
}

unpacker& operator>>(unpacker& u, std::vector<uint8_t>& v) {
  const size_t n = detail::pop_count(u, 1);
  if (u.failed()) return u;
  const char* bytes = u.pop_bytes(n);
  // Appends, like the general vector reader; the bytes are copied as one block.
  if (bytes != nullptr) v.insert(v.end(), bytes, bytes + n);
  return u;
}

// ---------------------------------------------------------------- packet

void packet::unmarshall(unpacker& p) {
  // Expects the position behind the length field, at offset 2, as udp_server sets it up.
  service_type = p.pop_uint16();
  uri = p.pop_uint16();
}

void packet::marshall(packer& p) const {
  p.push(service_type);
  p.push(uri);
}

int packet::pack(packer& p) const {
  marshall(p);
  return p.seal();
}

// ---------------------------------------------------------------- address records

address_info_v1::address_info_v1(const ip::sockaddr_t& sa) {
  if (sa.is_ipv4()) {
    // The address stays in network order while the port becomes host order; to_address reverses
    // just the port.
    address = sa.sin.sin_addr.s_addr;
    port = ntohs(sa.sin.sin_port);
  }
}

ip::sockaddr_t address_info_v1::to_address() const {
  ip::sockaddr_t sa;
  sa.sin.sin_family = AF_INET;
  sa.sin.sin_addr.s_addr = address;
  sa.sin.sin_port = htons(port);
  return sa;
}

std::string address_info_v1::to_string() const { return ip::to_string(to_address()); }

packer& operator<<(packer& p, const address_info_v1& a) {
  // The address bytes go out in the order they have in memory (network order).
  p.push(&a.address, sizeof(a.address));
  return p.push(a.port);
}

unpacker& operator>>(unpacker& u, address_info_v1& a) {
  uint32_t address = 0;
  if (!u.pop_bytes(&address, sizeof(address))) {
    a.address = 0;
    a.port = 0;
    return u;
  }
  a.address = address;
  // If the frame ends right after the address, the port reads as 0 and the address is kept, so
  // check failed().
  a.port = u.pop_uint16();
  return u;
}

address_info_v2::address_info_v2(const ip::sockaddr_t& sa)
    : address(ip::address_text(sa)), ports{sa.port()} {}

std::string address_info_v2::to_string() const {
  const uint16_t port = ports.empty() ? 0 : ports.front();
  return ip::to_string(ip::to_address(address, port));
}

bool address_info_v2::operator<(const address_info_v2& o) const {
  // std::string compares bytes as unsigned char, a proper prefix first.
  const int c = address.compare(o.address);
  if (c != 0) return c < 0;
  // Lists compare element by element, so {80} sorts before {80, 443}.
  return ports < o.ports;
}

packer& operator<<(packer& p, const address_info_v2& a) { return p << a.address << a.ports; }

unpacker& operator>>(unpacker& u, address_info_v2& a) {
  std::string address;
  std::vector<uint16_t> ports;
  // Vector reads append, so fresh locals are needed to replace the old ports instead of adding to
  // them.
  u >> address >> ports;
  if (u.failed()) {
    a.address.clear();
    a.ports.clear();
  } else {
    a.address = std::move(address);
    a.ports = std::move(ports);
  }
  return u;
}

std::ostream& operator<<(std::ostream& os, const address_info_v2& a) {
  return os << a.to_string();
}

std::ostream& operator<<(std::ostream& os, const std::vector<address_info_v2>& v) {
  os << '[';
  for (const auto& a : v) os << a.to_string() << ',';
  return os << ']';
}

}  // namespace commons
}  // namespace kovra
