#include "engine/commons/net/udp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/commons/clock.h"
#include "engine/commons/repeated_log.h"
#include "engine/commons/net/port_allocator.h"
#include "gtest/gtest.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

using fakes::scoped_log_recorder;

// Steps the loop until pred holds; false when the guard ran out first. A short
// repeating timer keeps each step from blocking for long.
bool udp_server_run_until(event_engine& engine, const std::function<bool()>& pred,
               int guard_ms = 3000) {
  auto keep_alive = engine.create_timer([] {}, 5, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    event_base_loop(engine.base(), EVLOOP_ONCE);
  }
  return true;
}

ip::sockaddr_t loopback(uint16_t port) { return ip::to_address("127.0.0.1", port); }

uint16_t udp_server_bound_port(int fd) {
  ip::sockaddr_t a;
  socklen_t len = sizeof(a);
  getsockname(fd, a.get(), &len);
  return a.port();
}

// A plain UDP socket on 127.0.0.1 that plays the remote side.
class peer_socket {
 public:
  peer_socket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    ip::sockaddr_t a = loopback(0);
    ::bind(fd_, a.get(), a.length());
    address_ = loopback(udp_server_bound_port(fd_));
  }
  ~peer_socket() { ::close(fd_); }
  int fd() const { return fd_; }
  const ip::sockaddr_t& address() const { return address_; }

  void send_to(uint16_t port, const std::vector<char>& bytes) const {
    ip::sockaddr_t to = loopback(port);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, to.get(), to.length()),
              static_cast<ssize_t>(bytes.size()));
  }
  // One datagram if one is waiting; empty (and false) otherwise.
  bool try_receive(std::vector<char>& out, ip::sockaddr_t* from = nullptr) const {
    char buffer[65536];
    ip::sockaddr_t source;
    socklen_t len = sizeof(source);
    ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), MSG_DONTWAIT, source.get(), &len);
    if (n < 0) return false;
    out.assign(buffer, buffer + n);
    if (from) *from = source;
    return true;
  }

 private:
  int fd_ = -1;
  ip::sockaddr_t address_;
};

// A datagram of size bytes whose length field says declared, with service
// type and uri where there is room, and a counting pattern after them.
std::vector<char> make_datagram(size_t size, uint16_t declared, uint16_t service_type,
                                uint16_t uri) {
  std::vector<char> d(size);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<char>(i * 7 + 1);
  const uint8_t header[6] = {static_cast<uint8_t>(declared), static_cast<uint8_t>(declared >> 8),
                             static_cast<uint8_t>(service_type),
                             static_cast<uint8_t>(service_type >> 8), static_cast<uint8_t>(uri),
                             static_cast<uint8_t>(uri >> 8)};
  for (size_t i = 0; i < size && i < 6; ++i) d[i] = static_cast<char>(header[i]);
  return d;
}

std::vector<char> with_relay_header(const std::vector<char>& payload, const ip::sockaddr_t& src) {
  std::vector<char> d = {0, 0, 0, 1};
  const char* addr = reinterpret_cast<const char*>(&src.sin.sin_addr.s_addr);
  const char* port = reinterpret_cast<const char*>(&src.sin.sin_port);
  d.insert(d.end(), addr, addr + 4);
  d.insert(d.end(), port, port + 2);
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

struct udp_server_test_message : packet {
  udp_server_test_message() : packet(0x21, 0x0305) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << value << text;
  }
  void unmarshall(unpacker& u) override {
    packet::unmarshall(u);
    u >> value >> text;
  }
  uint32_t value = 0;
  std::string text;
};

struct delivered {
  ip::sockaddr_t from;
  uint16_t service_type;
  uint16_t uri;
  uint16_t length;
  uint16_t position;
  std::vector<char> bytes;
};

constexpr uint16_t kMarkerType = 0xBEEF;

class udp_server_test : public ::testing::Test {
 protected:
  udp_server_test() : server_(engine_, nullptr) {}

  void SetUp() override {
    ASSERT_TRUE(server_.bind(recorder(), AF_INET, "", 0, 1));
    port_ = server_.local_address().port();
  }

  udp_server::datagram_handler recorder() {
    return [this](udp_server* s, const ip::sockaddr_t& from, unpacker& u, uint16_t type,
                  uint16_t uri) {
      EXPECT_EQ(s, &server_);
      received_.push_back(
          {from, type, uri, u.length(), u.position(), std::vector<char>(u.data(), u.data() + u.length())});
      if (on_datagram_) on_datagram_(u);
    };
  }

  // Sends a valid frame marked as the last of a case and runs the loop until
  // it arrives, so everything sent before it has been handled.
  void flush(const peer_socket& peer, bool relayed) {
    std::vector<char> marker = make_datagram(6, 6, kMarkerType, 0);
    peer.send_to(port_, relayed ? with_relay_header(marker, peer.address()) : marker);
    ASSERT_TRUE(udp_server_run_until(engine_, [&] {
      return !received_.empty() && received_.back().service_type == kMarkerType;
    }));
    received_.pop_back();
  }

  event_engine engine_;
  udp_server server_;
  uint16_t port_ = 0;
  std::vector<delivered> received_;
  std::function<void(unpacker&)> on_datagram_;
};

TEST_F(udp_server_test, bind_reports_family_and_bound_port) {
  EXPECT_TRUE(server_.is_bound());
  EXPECT_GE(server_.socket(), 0);
  EXPECT_EQ(server_.local_address().family(), AF_INET);
  EXPECT_NE(port_, 0);
  EXPECT_EQ(server_.local_address().sin.sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_EQ(udp_server_bound_port(server_.socket()), port_);
}

TEST_F(udp_server_test, frames_round_trip_on_loopback) {
  peer_socket peer;
  udp_server_test_message out;
  out.value = 0xA1B2C3D4;
  out.text = "hi";
  const uint64_t bytes_sent = engine_.bytes_sent;
  size_t frame_length = 0;
  ASSERT_EQ(server_.send_message(peer.address(), out, frame_length), 0);
  // 6 header + 4 value + 2 + 2 string
  EXPECT_EQ(frame_length, 14u);
  EXPECT_EQ(engine_.bytes_sent - bytes_sent, 14u + 28u);
  EXPECT_EQ(engine_.packets_sent, 1u);

  std::vector<char> got;
  ASSERT_TRUE(udp_server_run_until(engine_, [&] { return peer.try_receive(got); }));
  const std::vector<char> expected = {14, 0, 0x21, 0, 0x05, 0x03, '\xD4', '\xC3', '\xB2', '\xA1',
                                      2,  0, 'h',  'i'};
  EXPECT_EQ(got, expected);

  // The peer answers with the same frame; the handler decodes it.
  udp_server_test_message in;
  on_datagram_ = [&](unpacker& u) {
    in.unmarshall(u);
    EXPECT_FALSE(u.failed());
  };
  peer.send_to(port_, got);
  ASSERT_TRUE(udp_server_run_until(engine_, [&] { return !received_.empty(); }));
  const delivered& d = received_[0];
  EXPECT_EQ(ip::to_string(d.from), ip::to_string(peer.address()));
  EXPECT_EQ(d.service_type, 0x21);
  EXPECT_EQ(d.uri, 0x0305);
  EXPECT_EQ(d.length, 14);
  EXPECT_EQ(d.position, 2);
  EXPECT_EQ(in.value, 0xA1B2C3D4u);
  EXPECT_EQ(in.text, "hi");
}

TEST_F(udp_server_test, ipv6_bind_and_round_trip) {
  udp_server server6(engine_, nullptr);
  std::vector<uint16_t> uris;
  if (!server6.bind([&](udp_server*, const ip::sockaddr_t&, unpacker&, uint16_t,
                        uint16_t uri) { uris.push_back(uri); },
                    AF_INET6, "", 0, 1)) {
    GTEST_SKIP() << "no IPv6 on this machine";
  }
  EXPECT_EQ(server6.local_address().family(), AF_INET6);
  const uint16_t port = server6.local_address().port();
  ASSERT_NE(port, 0);
  ASSERT_EQ(server6.send_message(ip::to_address("::1", port), packet(1, 77)), 0);
  ASSERT_TRUE(udp_server_run_until(engine_, [&] { return !uris.empty(); }));
  EXPECT_EQ(uris[0], 77);
}

struct receive_case {
  const char* name;
  bool relayed;
  size_t size;        // datagram bytes, relay header included
  uint16_t declared;  // the frame's length field
  bool delivered;
  // Expected warning; "%P" stands for the peer's address text. Empty: the
  // datagram must pass or vanish without any log line.
  const char* warning;
};

const receive_case kReceiveCases[] = {
    {"empty", false, 0, 0, false, "udp server received 0 bytes, too short"},
    {"two_bytes", false, 2, 2, false, "udp server received 2 bytes, too short"},
    {"three_bytes", false, 3, 3, false, "udp server received 3 bytes, too short"},
    {"five_bytes", false, 5, 5, false, "udp server received 5 bytes, too short"},
    {"header_only", false, 6, 6, true, ""},
    {"mtu_plus_one", false, 1501, 1501, false, "udp_server receive 1501 packet > MTU, dismiss"},
    {"mtu", false, 1500, 1500, true, ""},
    {"declared_beyond_data", false, 80, 100, false,
     "on_datagram damaged packet from %P, packet length 100 exceeded data length 80!"},
    {"declared_short_of_data", false, 100, 80, true, ""},
    {"declared_below_header", false, 20, 3, true, ""},
    {"relay_two_bytes", true, 2, 2, false, "udp server received 2 bytes, too short"},
    {"relay_three_bytes", true, 3, 3, false, ""},
    {"relay_header_only", true, 10, 0, false, ""},
    {"relay_one_byte_frame", true, 11, 1, false, "udp server received 1 bytes, too short"},
    {"relay_five_byte_frame", true, 15, 5, false, "udp server received 5 bytes, too short"},
    {"relay_smallest_frame", true, 16, 6, true, ""},
    {"relay_mtu_plus_one", true, 1511, 1501, false,
     "udp_server receive 1501 packet > MTU, dismiss"},
    {"relay_mtu", true, 1510, 1500, true, ""},
    {"relay_declared_beyond_data", true, 90, 100, false,
     "on_datagram damaged packet from %P, packet length 100 exceeded data length 80!"},
};

TEST_F(udp_server_test, receive_checks) {
  peer_socket peer;
  // The relay address only switches the server into relayed mode; the peer
  // plays the relay.
  const ip::sockaddr_t relay = peer.address();
  const std::string peer_text = ip::to_string(peer.address());

  for (const receive_case& c : kReceiveCases) {
    SCOPED_TRACE(c.name);
    // A second after the last case: each case's line is the first of its
    // kind, written in full (repeats within a second are only counted).
    advance_steady_clock_for_testing(repeated_log::kSummaryIntervalMs);
    server_.relay_address = c.relayed ? &relay : nullptr;
    const size_t header = c.relayed ? 10 : 0;
    std::vector<char> datagram;
    if (c.relayed) {
      const size_t frame = c.size >= header ? c.size - header : 0;
      datagram = with_relay_header(make_datagram(frame, c.declared, 0x44, 0x55), loopback(9));
      datagram.resize(c.size);
    } else {
      datagram = make_datagram(c.size, c.declared, 0x44, 0x55);
    }

    received_.clear();
    scoped_log_recorder log;
    const uint64_t bytes = engine_.bytes_received;
    const uint64_t packets = engine_.packets_received;
    peer.send_to(port_, datagram);
    // The case datagram alone: run until it has been counted.
    ASSERT_TRUE(udp_server_run_until(engine_, [&] { return engine_.packets_received == packets + 1; }));
    EXPECT_EQ(engine_.bytes_received - bytes, c.size + 28);
    EXPECT_EQ(engine_.last_datagram_size, c.size + 28);
    const std::vector<fakes::recorded_log_line> lines = log->lines();
    flush(peer, c.relayed);

    std::string warning = c.warning;
    const size_t p = warning.find("%P");
    if (p != std::string::npos) warning.replace(p, 2, peer_text);
    if (warning.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, warning);
      EXPECT_EQ(lines[0].level, LOG_WARN);
    }

    ASSERT_EQ(received_.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      const delivered& d = received_[0];
      EXPECT_EQ(d.service_type, 0x44);
      EXPECT_EQ(d.uri, 0x55);
      // The unpacker covers every byte received behind the relay header,
      // whatever the length field says.
      EXPECT_EQ(d.length, c.size - header);
      EXPECT_EQ(d.position, 2);
      EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), datagram.begin() + header));
      // Through the relay the source stays the relay's.
      EXPECT_EQ(ip::to_string(d.from), peer_text);
    }
  }
}

// Anyone who can reach the port can send unreadable datagrams as fast as
// the loop takes them: each kind gives its first line, then at most one
// summary a second of the driven clock, counting every datagram.
TEST_F(udp_server_test, a_flood_of_unreadable_datagrams_gives_one_line_and_a_summary_a_second) {
  peer_socket peer;
  server_.relay_address = nullptr;
  struct flood_case {
    size_t size;
    uint16_t declared;
    const char* first;
    const char* kind;
  };
  const flood_case cases[] = {
      {3, 3, "udp server received 3 bytes, too short",
       "udp server received a datagram too short: "},
      {1501, 1501, "udp_server receive 1501 packet > MTU, dismiss",
       "udp server received a datagram > MTU: "},
      {80, 100, "damaged packet from", "udp server received a damaged datagram: "},
  };
  constexpr int kPerSecond = 50;
  constexpr int kSeconds = 5;
  for (const flood_case& c : cases) {
    SCOPED_TRACE(c.first);
    ScopedFrozenSteadyClock frozen;
    advance_steady_clock_for_testing(repeated_log::kSummaryIntervalMs);
    scoped_log_recorder log;
    const std::vector<char> datagram = make_datagram(c.size, c.declared, 0x44, 0x55);
    for (int second = 0; second < kSeconds; ++second) {
      for (int i = 0; i < kPerSecond; ++i) {
        const uint64_t packets = engine_.packets_received;
        peer.send_to(port_, datagram);
        ASSERT_TRUE(
            udp_server_run_until(engine_, [&] { return engine_.packets_received == packets + 1; }));
      }
      advance_steady_clock_for_testing(repeated_log::kSummaryIntervalMs);
    }
    // One more: the flood's last second is told.
    const uint64_t packets = engine_.packets_received;
    peer.send_to(port_, datagram);
    ASSERT_TRUE(
        udp_server_run_until(engine_, [&] { return engine_.packets_received == packets + 1; }));
    EXPECT_EQ(log->count_containing(c.first), 1u);
    unsigned long long counted = 0;
    size_t summaries = 0;
    for (const auto& l : log->lines()) {
      if (l.text.rfind(c.kind, 0) != 0) continue;
      unsigned long long n = 0;
      ASSERT_EQ(std::sscanf(l.text.c_str() + strlen(c.kind), "%llu more times", &n), 1) << l.text;
      counted += n;
      ++summaries;
    }
    EXPECT_EQ(summaries, static_cast<size_t>(kSeconds));
    EXPECT_EQ(counted, static_cast<unsigned long long>(kPerSecond * kSeconds));
    EXPECT_EQ(log->size(), 1u + summaries);
    EXPECT_TRUE(received_.empty());
  }
}

// A SOCKS5 UDP relay (RFC 1928, section 7) on the test's loop: datagrams
// from the client carry the request header and go on to their destination;
// datagrams from anyone else go back to the client with the header of their
// source in front.
class socks5_udp_relay {
 public:
  explicit socks5_udp_relay(event_engine& engine) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    ip::sockaddr_t a = loopback(0);
    ::bind(fd_, a.get(), a.length());
    evutil_make_socket_nonblocking(fd_);
    address_ = loopback(udp_server_bound_port(fd_));
    ev_ = event_new(engine.base(), fd_, EV_READ | EV_PERSIST, &socks5_udp_relay::on_read, this);
    event_add(ev_, nullptr);
  }
  ~socks5_udp_relay() {
    event_free(ev_);
    ::close(fd_);
  }
  const ip::sockaddr_t& address() const { return address_; }

  // Every datagram the client sent, as received.
  std::vector<std::vector<char>> from_client;
  size_t refused = 0;

 private:
  static void on_read(evutil_socket_t fd, short, void* arg) {
    auto* self = static_cast<socks5_udp_relay*>(arg);
    char buffer[65536];
    ip::sockaddr_t source;
    socklen_t len = sizeof(source);
    ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, source.get(), &len);
    if (n < 0) return;
    if (self->client_.empty() || ip::to_string(source) == ip::to_string(self->client_)) {
      self->client_ = source;
      self->from_client.emplace_back(buffer, buffer + n);
      // RSV RSV FRAG ATYP(IPv4) DST.ADDR DST.PORT DATA
      if (n < 10 || buffer[0] != 0 || buffer[1] != 0 || buffer[2] != 0 || buffer[3] != 1) {
        ++self->refused;
        return;
      }
      ip::sockaddr_t to;
      to.sin.sin_family = AF_INET;
      memcpy(&to.sin.sin_addr.s_addr, buffer + 4, 4);
      memcpy(&to.sin.sin_port, buffer + 8, 2);
      // This relay forwards on loopback only.
      if ((ntohl(to.sin.sin_addr.s_addr) >> 24) != 127) {
        ++self->refused;
        return;
      }
      sendto(fd, buffer + 10, static_cast<size_t>(n - 10), 0, to.get(), to.length());
    } else {
      std::vector<char> wrapped =
          with_relay_header(std::vector<char>(buffer, buffer + n), source);
      sendto(fd, wrapped.data(), wrapped.size(), 0, self->client_.get(), self->client_.length());
    }
  }

  int fd_ = -1;
  ip::sockaddr_t address_;
  ip::sockaddr_t client_;
  struct event* ev_ = nullptr;
};

TEST_F(udp_server_test, frames_round_trip_through_a_socks5_relay) {
  socks5_udp_relay relay(engine_);
  server_.relay_address = &relay.address();
  peer_socket peer;

  udp_server_test_message out;
  out.value = 7;
  const uint64_t bytes_sent = engine_.bytes_sent;
  size_t frame_length = 0;
  ASSERT_EQ(server_.send_message(peer.address(), out, frame_length), 0);
  // The relay header travels too.
  EXPECT_EQ(engine_.bytes_sent - bytes_sent, 10 + frame_length + 28);

  std::vector<char> got;
  ip::sockaddr_t got_from;
  ASSERT_TRUE(udp_server_run_until(engine_, [&] { return peer.try_receive(got, &got_from); }));
  EXPECT_EQ(ip::to_string(got_from), ip::to_string(relay.address()));
  EXPECT_EQ(got.size(), frame_length);
  ASSERT_EQ(relay.from_client.size(), 1u);
  const std::vector<char>& sent = relay.from_client[0];
  const uint16_t peer_port = peer.address().port();
  const std::vector<char> header = {0, 0, 0, 1, 127, 0, 0, 1, static_cast<char>(peer_port >> 8),
                                    static_cast<char>(peer_port & 0xff)};
  ASSERT_EQ(sent.size(), 10 + frame_length);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), sent.begin()));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin() + 10));

  // The peer answers the relay; the server sees the frame, from the relay.
  ip::sockaddr_t to_relay = relay.address();
  ASSERT_EQ(sendto(peer.fd(), got.data(), got.size(), 0, to_relay.get(), to_relay.length()),
            static_cast<ssize_t>(got.size()));
  ASSERT_TRUE(udp_server_run_until(engine_, [&] { return !received_.empty(); }));
  EXPECT_EQ(received_[0].service_type, 0x21);
  EXPECT_EQ(received_[0].uri, 0x0305);
  EXPECT_EQ(received_[0].length, frame_length);
  EXPECT_EQ(ip::to_string(received_[0].from), ip::to_string(relay.address()));
  EXPECT_EQ(relay.refused, 0u);
}

TEST_F(udp_server_test, relayed_payload_must_fit_the_relay_datagram) {
  socks5_udp_relay relay(engine_);
  server_.relay_address = &relay.address();
  peer_socket peer;
  const std::vector<char> largest(2038, 'a');
  const std::vector<char> too_large(2039, 'b');

  const uint64_t packets = engine_.packets_sent;
  EXPECT_EQ(server_.send_buffer(peer.address(), too_large.data(), too_large.size()), -14);
  EXPECT_EQ(engine_.packets_sent, packets);
  ASSERT_EQ(server_.send_buffer(peer.address(), largest.data(), largest.size()), 0);
  EXPECT_EQ(engine_.packets_sent, packets + 1);

  std::vector<char> got;
  ASSERT_TRUE(udp_server_run_until(engine_, [&] { return peer.try_receive(got); }));
  EXPECT_EQ(got, largest);
  // Only the datagram that fitted reached the relay.
  ASSERT_EQ(relay.from_client.size(), 1u);
  EXPECT_EQ(relay.from_client[0].size(), 2048u);

  // Directly, without the relay, the same payload goes out.
  server_.relay_address = nullptr;
  ASSERT_EQ(server_.send_buffer(peer.address(), too_large.data(), too_large.size()), 0);
  ASSERT_TRUE(udp_server_run_until(engine_, [&] { return peer.try_receive(got); }));
  EXPECT_EQ(got, too_large);
}

TEST_F(udp_server_test, relay_header_carries_ipv4_destinations_only) {
  socks5_udp_relay relay(engine_);
  server_.relay_address = &relay.address();
  EXPECT_EQ(server_.send_buffer(ip::to_address("::1", 9), "abcdef", 6), -14);
  EXPECT_EQ(server_.send_buffer(ip::sockaddr_t(), "abcdef", 6), -14);
  EXPECT_EQ(engine_.packets_sent, 0u);
}

TEST(udp_server, send_error_codes) {
  struct {
    int error;
    int code;
  } const cases[] = {
      {EADDRNOTAVAIL, -49}, {ENETUNREACH, -49}, {EHOSTUNREACH, -49}, {ENOBUFS, -55},
      {EAGAIN, -55},        {EINVAL, -14},      {EBADF, -14},        {EMSGSIZE, -14},
      {0, -14},
  };
  for (const auto& c : cases) EXPECT_EQ(udp_server::send_error_code(c.error), c.code) << c.error;
}

TEST_F(udp_server_test, failed_sends_return_codes_and_count_nothing) {
  peer_socket peer;
  // Port 0 is not a destination.
  EXPECT_EQ(server_.send_buffer(loopback(0), "abcdef", 6), -14);
  // Larger than any datagram.
  std::vector<char> huge(70000, 'x');
  EXPECT_EQ(server_.send_buffer(peer.address(), huge.data(), huge.size()), -14);
  EXPECT_EQ(engine_.packets_sent, 0u);
  EXPECT_EQ(engine_.bytes_sent, 0u);

  // A closed server never writes to the socket number it once had.
  server_.close();
  EXPECT_EQ(server_.send_buffer(peer.address(), "abcdef", 6), -14);
  EXPECT_EQ(server_.send_message(peer.address(), packet(1, 2)), -14);
}

TEST(udp_server, send_to_an_unreachable_network_returns_49) {
  // A network namespace of our own has only a loopback device, and it is
  // down: nothing is reachable and no packet can leave.
  int result = 0;
  bool isolated = false;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    isolated = true;
    event_engine engine;
    udp_server server(engine, nullptr);
    if (!server.bind(nullptr, AF_INET, "", 0, 1)) return;
    result = server.send_buffer(loopback(9), "abcdef", 6);
  });
  t.join();
  if (!isolated) GTEST_SKIP() << "cannot create a network namespace (not root?)";
  EXPECT_EQ(result, -49);
}

TEST_F(udp_server_test, receive_error_goes_to_the_error_handler) {
  std::vector<int> errors;
  udp_server server(engine_, [&](udp_server* s, int err) {
    EXPECT_NE(s, nullptr);
    errors.push_back(err);
  });
  ASSERT_TRUE(server.bind(recorder(), AF_INET, "", 0, 1));
  // Ask for ICMP errors on the socket: a datagram to a closed port then
  // makes the next receive fail with ECONNREFUSED.
  int on = 1;
  ASSERT_EQ(setsockopt(server.socket(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)), 0);
  uint16_t closed_port;
  {
    peer_socket gone;
    closed_port = gone.address().port();
  }
  scoped_log_recorder log;
  ASSERT_EQ(server.send_buffer(loopback(closed_port), "abcdef", 6), 0);
  ASSERT_TRUE(udp_server_run_until(engine_, [&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], ECONNREFUSED);
  char expected[160];
  snprintf(expected, sizeof(expected),
           "failed to receive data on udp %p, err=%d '%s'. socket closed",
           static_cast<void*>(&server), ECONNREFUSED, strerror(ECONNREFUSED));
  EXPECT_EQ(log->count(expected, LOG_WARN), 1u);
  // The handler decides; the server stays bound.
  EXPECT_TRUE(server.is_bound());
}

TEST_F(udp_server_test, receive_error_without_handler_closes_the_server) {
  int on = 1;
  ASSERT_EQ(setsockopt(server_.socket(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)), 0);
  uint16_t closed_port;
  {
    peer_socket gone;
    closed_port = gone.address().port();
  }
  ASSERT_EQ(server_.send_buffer(loopback(closed_port), "abcdef", 6), 0);
  ASSERT_TRUE(udp_server_run_until(engine_, [&] { return !server_.is_bound(); }));
  // Bound again after the close.
  EXPECT_TRUE(server_.bind(recorder(), AF_INET, "", 0, 1));
}

TEST_F(udp_server_test, set_socket_buffer_size) {
  ASSERT_EQ(server_.set_socket_buffer_size(65536), 0);
  int value = 0;
  socklen_t len = sizeof(value);
  ASSERT_EQ(getsockopt(server_.socket(), SOL_SOCKET, SO_RCVBUF, &value, &len), 0);
  EXPECT_GE(value, 65536);
  ASSERT_EQ(getsockopt(server_.socket(), SOL_SOCKET, SO_SNDBUF, &value, &len), 0);
  EXPECT_GE(value, 65536);

  udp_server unbound(engine_, nullptr);
  scoped_log_recorder log;
  EXPECT_EQ(unbound.set_socket_buffer_size(65536), -EBADF);
  char expected[160];
  snprintf(expected, sizeof(expected),
           "set_socket_buffer_size error: setsockopt rx buffer to %d, err=%d '%s'", 65536, EBADF,
           strerror(EBADF));
  EXPECT_EQ(log->count(expected, LOG_ERROR), 1u);
  EXPECT_EQ(log->size(), 1u);  // the send buffer is not tried
}

// ------------------------------------------------------------ port allocation

bool udp_port_free(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
  ::close(fd);
  return ok;
}

// The first of n consecutive ports that are free now.
uint16_t find_free_ports(uint16_t n) {
  for (unsigned base = 21000 + (getpid() % 200) * 100; base < 60000; base += 37) {
    bool all = true;
    for (uint16_t i = 0; i < n && all; ++i) all = udp_port_free(static_cast<uint16_t>(base + i));
    if (all) return static_cast<uint16_t>(base);
  }
  return 0;
}

class udp_port_allocation_test : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = find_free_ports(2);
    ASSERT_NE(first_, 0);
    allocator_ = std::make_shared<port_allocator>(first_, static_cast<uint16_t>(first_ + 1));
  }
  std::unique_ptr<udp_server> make_server() {
    auto s = std::make_unique<udp_server>(engine_, nullptr);
    s->set_port_allocator(allocator_);
    return s;
  }
  static udp_server::datagram_handler ignore() {
    return [](udp_server*, const ip::sockaddr_t&, unpacker&, uint16_t, uint16_t) {};
  }

  event_engine engine_;
  uint16_t first_ = 0;
  std::shared_ptr<port_allocator> allocator_;
};

TEST_F(udp_port_allocation_test, ports_come_from_the_range_and_return_on_close) {
  auto a = make_server();
  auto b = make_server();
  auto c = make_server();
  ASSERT_TRUE(a->bind(ignore(), AF_INET, "", 0, 1));
  ASSERT_TRUE(b->bind(ignore(), AF_INET, "", 0, 1));
  EXPECT_EQ(a->local_address().port(), first_);
  EXPECT_EQ(b->local_address().port(), first_ + 1);
  EXPECT_EQ(udp_server_bound_port(a->socket()), first_);

  // Range used up: nothing is opened.
  EXPECT_FALSE(c->bind(ignore(), AF_INET, "", 0, 1));
  EXPECT_FALSE(c->is_bound());
  EXPECT_EQ(c->socket(), -1);

  a->close();
  EXPECT_FALSE(a->is_bound());
  ASSERT_TRUE(c->bind(ignore(), AF_INET, "", 0, 1));
  EXPECT_EQ(c->local_address().port(), first_);

  // Destruction returns the port too.
  b.reset();
  uint16_t port = 0;
  ASSERT_TRUE(allocator_->alloc_port(port));
  EXPECT_EQ(port, first_ + 1);
}

TEST_F(udp_port_allocation_test, port_of_a_failed_bind_is_released) {
  // Someone outside the engine holds the first port of the range.
  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = htons(first_);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);

  auto s = make_server();
  EXPECT_FALSE(s->bind(ignore(), AF_INET, "", 0, 1));
  EXPECT_FALSE(s->is_bound());
  EXPECT_EQ(s->socket(), -1);
  ::close(blocker);

  // The port is free in the allocator again, and the range is whole.
  uint16_t port = 0;
  ASSERT_TRUE(allocator_->alloc_port(port));
  EXPECT_EQ(port, first_);
  ASSERT_TRUE(allocator_->alloc_port(port));
  EXPECT_EQ(port, first_ + 1);
}

TEST_F(udp_port_allocation_test, closing_twice_frees_the_port_once) {
  auto a = make_server();
  ASSERT_TRUE(a->bind(ignore(), AF_INET, "", 0, 1));
  a->close();
  // Someone else takes the port meanwhile.
  uint16_t port = 0;
  ASSERT_TRUE(allocator_->alloc_port(port));
  ASSERT_EQ(port, first_);
  a->close();
  a.reset();
  ASSERT_TRUE(allocator_->alloc_port(port));
  EXPECT_EQ(port, first_ + 1);
  EXPECT_FALSE(allocator_->alloc_port(port));
}

TEST_F(udp_port_allocation_test, explicit_port_leaves_the_allocator_alone) {
  uint16_t outside;
  {
    peer_socket probe;  // a port the system picked, now free again
    outside = probe.address().port();
  }
  if (outside == first_ || outside == first_ + 1) GTEST_SKIP() << "picked a port of the range";
  auto s = make_server();
  ASSERT_TRUE(s->bind(ignore(), AF_INET, "", outside, 1));
  EXPECT_EQ(s->local_address().port(), outside);
  uint16_t port = 0;
  ASSERT_TRUE(allocator_->alloc_port(port));
  EXPECT_EQ(port, first_);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
