// Shared pieces of the libFuzzer harnesses: a reader that takes typed values
// from the fuzzer's bytes, a quiet log, and the frame round trip every
// decoder harness checks.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/commons/event_dispatcher.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/packet.h"

namespace kovra {
namespace fuzz {

// Consumes the input front to back; reads past the end give zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  size_t remaining() const { return size_ - pos_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  // A string of a length taken from one byte (0..255), cut at the end.
  std::string small_string() { return bytes(u8()); }
  // A string of a length taken from two bytes, cut at the end.
  std::string string16() { return bytes(u16()); }
  std::string bytes(size_t n) {
    if (n > remaining()) n = remaining();
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  std::string rest() { return bytes(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Nothing is logged while fuzzing: the lines would cost more than the
// decoding under test. KOVRA_FUZZ_LOG=1 keeps them for reading a finding.
inline void quiet_log() {
  static const bool once = [] {
    if (std::getenv("KOVRA_FUZZ_LOG") == nullptr) commons::log_config::set_log_filters(0);
    return true;
  }();
  (void)once;
}

// A decoded message written again must read back into the same bytes:
// what the codec accepts it can also carry on. Aborts (a finding) otherwise.
template <class P>
void check_round_trip(const P& m) {
  commons::packer first;
  if (m.pack(first) < 0) return;  // too long to frame: refused, not truncated
  commons::unpacker u(first.data(), first.length(), 2);
  P again;
  again.unmarshall(u);
  if (u.failed()) {
    std::fprintf(stderr, "round trip: uri %u does not decode its own frame\n", m.uri);
    std::abort();
  }
  commons::packer second;
  if (again.pack(second) != first.length() ||
      std::memcmp(first.data(), second.data(), first.length()) != 0) {
    std::fprintf(stderr, "round trip: uri %u frames differently the second time\n", m.uri);
    std::abort();
  }
}

// Registers P's decoder under its uri in the first table that has the uri
// free (two protocols may reuse a uri); the handler checks the round trip.
template <class P, size_t N>
void add_decoder(commons::event_dispatcher (&tables)[N]) {
  for (auto& t : tables) {
    if (t.has_handler(P::URI)) continue;
    t.emplace(P::URI, commons::bind_handler<P>(
                          [](P& m, const commons::ip::sockaddr_t*, bool) { check_round_trip(m); }));
    return;
  }
  std::abort();  // more tables needed
}

// The header check's lines for frames read outside a table; kept for the
// whole run, as a receiver keeps its own.
inline commons::frame_error_log& frame_errors() {
  static commons::frame_error_log* errors = new commons::frame_error_log;
  return *errors;
}

// Feeds one whole frame to a table the way a socket does: header check,
// then the handler of the uri.
inline void dispatch_frame(commons::event_dispatcher& table, const std::string& frame) {
  commons::unpacker u(frame.data(), frame.size());
  uint16_t service_type = 0;
  uint16_t uri = 0;
  if (!commons::event_dispatcher::parse_event(u, service_type, uri, table.errors())) return;
  table.dispatch(nullptr, u, service_type, uri, true);
}

// A bound, non-blocking UDP socket on a loopback address that stands in for
// a server or a member: it takes what is sent to it and throws it away.
class LoopbackUdpSocket {
 public:
  explicit LoopbackUdpSocket(const std::string& host = "127.0.0.1", uint16_t port = 0) {
    address_ = commons::ip::to_address(host, port);
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    ok_ = fd_ >= 0 && ::bind(fd_, address_.get(), address_.length()) == 0;
    socklen_t len = sizeof(address_);
    getsockname(fd_, address_.get(), &len);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~LoopbackUdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
  LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;
  void drain() {
    char buf[2048];
    while (recv(fd_, buf, sizeof(buf), 0) > 0) {
    }
  }
  bool ok() const { return ok_; }
  const commons::ip::sockaddr_t& address() const { return address_; }

 private:
  commons::ip::sockaddr_t address_;
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace fuzz
}  // namespace kovra
