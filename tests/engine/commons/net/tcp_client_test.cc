/*
 * Drives a tcp_client against a real loopback server inside one thread. The client works through
 * libevent, so a test starts an action, steps the loop until the listener has recorded the
 * expected callback, and then talks to the accepted socket with blocking calls. Time-outs are
 * tested by advancing the engine's clock and calling on_timer directly instead of waiting. Most
 * checks compare three views of the same event: the client's state, what the listener heard, and
 * what the peer socket or the log shows.
 */
#include "engine/commons/net/tcp_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "gtest/gtest.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

using fakes::scoped_log_recorder;

// Steps the loop until pred holds; false when the guard ran out first.
bool tcp_client_run_until(event_engine& engine, const std::function<bool()>& pred, int guard_ms = 3000) {
  // EVLOOP_ONCE blocks until some event is ready. This repeating timer wakes it regularly, so that
  // pred and the deadline are looked at again even when the sockets are silent.
  auto keep_alive = engine.create_timer([] {}, 5, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    event_base_loop(engine.base(), EVLOOP_ONCE);
  }
  return true;
}

// Runs the loop for about ms of real time.
void tcp_client_run_for(event_engine& engine, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The guard is a second longer than the wait, so it is the predicate that normally ends the run.
  tcp_client_run_until(engine, [&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

// Sockets here are bound to port 0, which lets the kernel pick a free port; getsockname reads back
// the one it chose.
uint16_t bound_port(int fd) {
  ip::sockaddr_t a;
  socklen_t len = sizeof(a);
  getsockname(fd, a.get(), &len);
  return a.port();
}

// A listening TCP socket on 127.0.0.1 that plays the server with plain
// blocking calls.
class test_server {
 public:
  test_server() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ip::sockaddr_t a = ip::to_address("127.0.0.1", 0);
    ::bind(fd_, a.get(), a.length());
    // With a backlog the kernel completes handshakes on its own, so a client can become connected
    // while this thread is running the event loop and nobody has called accept yet.
    listen(fd_, 8);
    address_ = ip::to_address("127.0.0.1", bound_port(fd_));
  }
  ~test_server() {
    // The server owns the accepted sockets and closes them here, so tests may shut a peer down but
    // must not close it themselves.
    for (int fd : accepted_) ::close(fd);
    ::close(fd_);
  }
  const ip::sockaddr_t& address() const { return address_; }

  // The next connection (already established by the kernel), or -1.
  int accept_one() {
    pollfd p{fd_, POLLIN, 0};
    // Limits the wait to 2 s; accept alone would block for ever if no connection came.
    if (poll(&p, 1, 2000) != 1) return -1;
    int fd = accept(fd_, nullptr, nullptr);
    if (fd >= 0) {
      // A recv on the peer gives up after 2 s with -1 instead of hanging the test, which sees_eof
      // relies on.
      timeval tv{2, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      accepted_.push_back(fd);
    }
    return fd;
  }
  // A connection is waiting to be accepted.
  bool pending() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  ip::sockaddr_t address_;
  std::vector<int> accepted_;
};

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the test process. A failed ASSERT leaves just this helper, not the calling test.
void write_all(int fd, const std::vector<char>& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Waits up to 2 s for the peer to close: true on end of file.
bool sees_eof(int fd) {
  char c;
  for (;;) {
    // Bytes still in flight are read and dropped until the stream ends. A reset also counts as
    // closed, while the receive time-out sets a different errno and gives false.
    ssize_t n = recv(fd, &c, 1, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

// Builds a frame whose header is three little-endian 16-bit fields: length, service type and uri.
// The length counts the header too. The body bytes equal their own offsets, so a shifted or
// mixed-up frame shows in a comparison: make_frame(10, 3, 4) is 10 0 3 0 4 0 6 7 8 9.
std::vector<char> make_frame(uint16_t length, uint16_t service_type, uint16_t uri) {
  // The header is written in full even when the stated length is below 6, so the buffer must have
  // room for it.
  std::vector<char> f(length < 6 ? 6 : length);
  for (size_t i = 6; i < f.size(); ++i) f[i] = static_cast<char>(i);
  const uint8_t header[6] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(service_type),
                             static_cast<uint8_t>(service_type >> 8), static_cast<uint8_t>(uri),
                             static_cast<uint8_t>(uri >> 8)};
  memcpy(f.data(), header, 6);
  return f;
}

// Joins frames so that they can go out in a single send and be found together in the client's
// buffer.
std::vector<char> concat(std::initializer_list<std::vector<char>> parts) {
  std::vector<char> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The smallest message with a body: 6 header bytes and a 4-byte value make a 10-byte frame. The
// base class call must come first in both directions, as the header precedes the value.
struct test_message : packet {
  test_message() : packet(7, 9) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << value;
  }
  void unmarshall(unpacker& u) override {
    packet::unmarshall(u);
    u >> value;
  }
  uint32_t value = 0;
};

struct received_frame {
  uint16_t service_type;
  uint16_t uri;
  uint16_t length;
  // The read offset at the moment the frame was handed over, before on_frame had a chance to move
  // it.
  uint16_t position;
  // A copy of the whole frame, so that it can be checked after the callback has returned.
  std::vector<char> bytes;
};

// Records what the client tells it; optional actions let a test close the
// client from inside a callback, as the control-server client does.
class recording_listener : public tcp_client_listener {
 public:
  void on_connect(tcp_client* client, bool connected) override {
    EXPECT_NE(client, nullptr);
    connects.push_back(connected);
    if (!connected && close_on_failure) client->close();
  }
  void on_packet(tcp_client* client, unpacker& frame, uint16_t service_type,
                 uint16_t uri) override {
    // Recorded before on_frame runs, since that action may read from the unpacker or close the
    // client.
    frames.push_back({service_type, uri, frame.length(), frame.position(),
                      std::vector<char>(frame.data(), frame.data() + frame.length())});
    if (on_frame) on_frame(client, frame);
  }
  void on_ping_cycle(tcp_client*) override { ++ping_cycles; }
  void on_socket_error(tcp_client* client) override {
    ++socket_errors;
    if (close_on_failure) client->close();
  }

  // One entry for each on_connect call, in order; false stands for a failed attempt or a
  // connection dropped on time-out.
  std::vector<bool> connects;
  std::vector<received_frame> frames;
  int ping_cycles = 0;
  int socket_errors = 0;
  // When set, the client is closed from inside the failure callback, which tells it not to connect
  // again.
  bool close_on_failure = false;
  std::function<void(tcp_client*, unpacker&)> on_frame;
};

class tcp_client_test : public ::testing::Test {
 protected:
  std::unique_ptr<tcp_client> make_client(bool check_timeout) {
    return std::make_unique<tcp_client>(engine_, server_.address(), &listener_, check_timeout);
  }
  // Connects the client and accepts on the server side; the peer socket.
  int connect(tcp_client& client) {
    // Waiting for growth rather than for a non-empty list keeps an earlier result from being taken
    // for this one.
    const size_t before = listener_.connects.size();
    EXPECT_TRUE(client.connect());
    EXPECT_TRUE(tcp_client_run_until(engine_, [&] { return listener_.connects.size() > before; }));
    EXPECT_EQ(listener_.connects.back(), true);
    return server_.accept_one();
  }

  // The client is given the engine and a pointer to the listener. Tests hold it in a local
  // variable, so it is destroyed before these members.
  event_engine engine_;
  test_server server_;
  recording_listener listener_;
};

TEST_F(tcp_client_test, connects_and_exchanges_frames) {
  auto client = make_client(false);
  EXPECT_TRUE(client->is_closed());
  EXPECT_EQ(client->state(), tcp_client::kClosed);
  EXPECT_TRUE(client->connect());
  // connect() merely starts the attempt; the result arrives through on_connect once the loop has
  // run.
  EXPECT_EQ(client->state(), tcp_client::kConnecting);
  EXPECT_FALSE(client->is_closed());
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return !listener_.connects.empty(); }));
  EXPECT_EQ(listener_.connects, std::vector<bool>{true});
  EXPECT_TRUE(client->is_connected());
  const int peer = server_.accept_one();
  ASSERT_GE(peer, 0);

  test_message out;
  out.value = 0x01020304;
  ASSERT_EQ(client->send_message(out), 0);
  // The counters add 40 to the size of each send: 10 + 40 = 50 after the message, and 50 + 6 + 40
  // = 96 after the buffer.
  EXPECT_EQ(engine_.bytes_sent, 10u + 40u);
  EXPECT_EQ(engine_.packets_sent, 1u);
  // A ready-made frame of length 6, service type 1 and uri 2. The size is passed explicitly
  // because the literal contains zero bytes.
  ASSERT_EQ(client->send_buffer("\x06\x00\x01\x00\x02\x00", 6), 0);
  EXPECT_EQ(engine_.bytes_sent, 10u + 40u + 6u + 40u);
  EXPECT_EQ(engine_.packets_sent, 2u);
  tcp_client_run_for(engine_, 20);  // lets the buffer event write
  char got[16];
  size_t n = 0;
  // TCP keeps no message boundaries, so the 16 bytes may arrive in several pieces.
  while (n < 16) {
    ssize_t r = recv(peer, got + n, sizeof(got) - n, 0);
    ASSERT_GT(r, 0);
    n += static_cast<size_t>(r);
  }
  // The first ten bytes are the message: length 10, service type 7, uri 9, then 0x01020304 with
  // its low byte first. The last six are the raw buffer, unchanged and in send order.
  const char expected[16] = {10, 0, 7, 0, 9, 0, 4, 3, 2, 1, 6, 0, 1, 0, 2, 0};
  EXPECT_EQ(memcmp(got, expected, 16), 0);

  // The peer echoes the message frame back.
  test_message in;
  // Decoding has to happen inside the callback, where the unpacker is available.
  listener_.on_frame = [&](tcp_client*, unpacker& u) { in.unmarshall(u); };
  write_all(peer, std::vector<char>(expected, expected + 10));
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return !listener_.frames.empty(); }));
  EXPECT_EQ(listener_.frames[0].service_type, 7);
  EXPECT_EQ(listener_.frames[0].uri, 9);
  EXPECT_EQ(listener_.frames[0].length, 10);
  // The length field has been consumed but service type and uri have not. The base unmarshall
  // reads those from offset 2 to 6, which leaves the value next.
  EXPECT_EQ(listener_.frames[0].position, 2);
  EXPECT_EQ(in.value, 0x01020304u);
}

TEST_F(tcp_client_test, second_connect_is_ignored) {
  auto client = make_client(false);
  scoped_log_recorder log;
  ASSERT_TRUE(client->connect());
  // A repeated connect() returns true without starting anything; the logged status is 1 while
  // connecting and 2 once connected.
  EXPECT_TRUE(client->connect());
  EXPECT_EQ(log->count("ignore tcp_client connect @ status 1", LOG_INFO), 1u);
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return !listener_.connects.empty(); }));
  EXPECT_TRUE(client->connect());
  EXPECT_EQ(log->count("ignore tcp_client connect @ status 2", LOG_INFO), 1u);
  // Only one connection was made.
  EXPECT_GE(server_.accept_one(), 0);
  // Gives a second connection, had one been started, time to reach the server's queue.
  tcp_client_run_for(engine_, 20);
  EXPECT_FALSE(server_.pending());
}

TEST_F(tcp_client_test, sends_are_refused_until_connected) {
  auto client = make_client(false);
  const std::string remote = ip::to_string(server_.address());
  scoped_log_recorder log;
  EXPECT_EQ(client->send_message(test_message()), -14);
  ASSERT_TRUE(client->connect());
  // The loop has not run since connect(), so the client is still connecting, and that state
  // refuses sends just as the closed one does.
  EXPECT_EQ(client->send_message(test_message()), -14);
  EXPECT_EQ(client->send_buffer("abcd", 4), -14);
  EXPECT_EQ(log->count("cannot send message 7 9 to " + remote + ", not connected", LOG_ERROR),
            2u);
  EXPECT_EQ(log->count("cannot send buffer 4 to " + remote + ", not connected", LOG_ERROR), 1u);
  // Refused sends must leave the traffic counters alone.
  EXPECT_EQ(engine_.packets_sent, 0u);
}

TEST_F(tcp_client_test, frame_split_over_reads_is_handed_on_when_complete) {
  auto client = make_client(false);
  const int peer = connect(*client);
  ASSERT_GE(peer, 0);
  const std::vector<char> frame = make_frame(10, 3, 4);
  // Counts are taken relative to this point, so whatever connecting added to them does not matter.
  const uint64_t bytes = engine_.bytes_received;
  const uint64_t packets = engine_.packets_received;

  // 2 bytes, then 4, then the whole 10: each read is one pass of the reading
  // loop. A pass counts what it finds buffered, and a pass that stops on an
  // incomplete frame counts another 40 bytes and packet.
  struct step {
    size_t upto;
    uint64_t bytes;    // added by this read
    uint64_t packets;  // added by this read
  } const steps[] = {{2, 2 + 40, 2}, {4, 4 + 40, 2}, {10, 10, 1}};
  size_t sent = 0;
  uint64_t want_bytes = bytes;
  uint64_t want_packets = packets;
  for (const step& s : steps) {
    SCOPED_TRACE(s.upto);
    write_all(peer, std::vector<char>(frame.begin() + sent, frame.begin() + s.upto));
    sent = s.upto;
    want_bytes += s.bytes;
    want_packets += s.packets;
    // Waits on the byte counter because the first two steps produce no callback. Each part must be
    // read before the next is written, or two parts could merge into one read and change the
    // counts.
    ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return engine_.bytes_received >= want_bytes; }));
    EXPECT_EQ(engine_.bytes_received, want_bytes);
    EXPECT_EQ(engine_.packets_received, want_packets);
    EXPECT_EQ(listener_.frames.size(), s.upto == frame.size() ? 1u : 0u);
  }
  ASSERT_EQ(listener_.frames.size(), 1u);
  EXPECT_EQ(listener_.frames[0].bytes, frame);
  EXPECT_EQ(listener_.frames[0].service_type, 3);
  EXPECT_EQ(listener_.frames[0].uri, 4);
  EXPECT_TRUE(client->is_connected());
}

TEST_F(tcp_client_test, several_frames_in_one_read_are_handed_on_in_order) {
  auto client = make_client(false);
  const int peer = connect(*client);
  ASSERT_GE(peer, 0);
  // Lengths 6, 12 and 8 differ, so the client has to step by each frame's own length to find the
  // next one.
  const std::vector<char> a = make_frame(6, 1, 10);
  const std::vector<char> b = make_frame(12, 2, 20);
  const std::vector<char> c = make_frame(8, 3, 30);
  const std::vector<char> partial = make_frame(9, 4, 40);
  const uint64_t bytes = engine_.bytes_received;
  const uint64_t packets = engine_.packets_received;
  // One write: three whole frames and 4 bytes of a fourth.
  write_all(peer, concat({a, b, c, std::vector<char>(partial.begin(), partial.begin() + 4)}));
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return listener_.frames.size() >= 3; }));
  // Leaves time for a fourth frame to show if the partial one were handed on too early.
  tcp_client_run_for(engine_, 10);
  ASSERT_EQ(listener_.frames.size(), 3u);
  EXPECT_EQ(listener_.frames[0].bytes, a);
  EXPECT_EQ(listener_.frames[1].bytes, b);
  EXPECT_EQ(listener_.frames[2].bytes, c);
  // Passes find 30, 24, 12 and 4 bytes; the last stops on the partial frame.
  EXPECT_EQ(engine_.bytes_received - bytes, 30u + 24u + 12u + 4u + 40u);
  // Four passes count one packet each, and stopping on the incomplete frame adds the fifth.
  EXPECT_EQ(engine_.packets_received - packets, 5u);

  // The 5 missing bytes complete the 9-byte frame, which shows that the first 4 were kept in the
  // buffer.
  write_all(peer, std::vector<char>(partial.begin() + 4, partial.end()));
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return listener_.frames.size() == 4; }));
  EXPECT_EQ(listener_.frames[3].bytes, partial);
}

TEST_F(tcp_client_test, listener_closing_inside_on_packet_stops_the_loop) {
  auto client = make_client(false);
  const int peer = connect(*client);
  ASSERT_GE(peer, 0);
  // Both frames are sent together, so the second can already be buffered when the first callback
  // closes the client. The reading loop has to notice the close before it goes on.
  listener_.on_frame = [](tcp_client* c, unpacker&) { c->close(); };
  write_all(peer, concat({make_frame(6, 1, 1), make_frame(6, 1, 2)}));
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return !listener_.frames.empty(); }));
  tcp_client_run_for(engine_, 10);
  EXPECT_EQ(listener_.frames.size(), 1u);
  EXPECT_TRUE(client->is_closed());
  EXPECT_TRUE(sees_eof(peer));
}

// A length below 6 cannot cover its own header, and there is no way to find the next frame after
// it, so the client gives up the connection. Several of these streams end before a full header, so
// the length must be judged without waiting for the rest: "one" sends just 3 bytes.
TEST_F(tcp_client_test, frame_length_below_the_header_closes_the_connection) {
  struct {
    const char* name;
    std::vector<char> stream;
    size_t good_frames;  // handed on before the bad one
    uint16_t bad_length;
  } const cases[] = {
      {"zero", {0, 0, 0, 0, 0, 0}, 0, 0},
      {"one", {1, 0, 0}, 0, 1},
      {"five", {5, 0, 1, 0, 2}, 0, 5},
      {"after_a_good_frame", concat({make_frame(6, 1, 2), {0, 0, 0}}), 1, 0},
  };
  const std::string remote = ip::to_string(server_.address());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh listener and client for each case let the counts start from zero. The listener is
    // declared first so that it outlives the client pointing to it.
    recording_listener listener;
    tcp_client client(engine_, server_.address(), &listener, false);
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return !listener.connects.empty(); }));
    const int peer = server_.accept_one();
    ASSERT_GE(peer, 0);

    scoped_log_recorder log;
    write_all(peer, c.stream);
    // Before the fix the reading loop spun here for ever on a length of 0.
    ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return listener.socket_errors > 0; }));
    // The error is reported once, and any good frame before the bad one has still been handed on.
    EXPECT_EQ(listener.socket_errors, 1);
    EXPECT_EQ(listener.frames.size(), c.good_frames);
    EXPECT_TRUE(client.is_closed());
    EXPECT_EQ(client.state(), tcp_client::kClosed);
    EXPECT_EQ(log->count_containing("tcp_client frame length " + std::to_string(c.bad_length) +
                                        " from " + remote,
                                    LOG_WARN),
              1u);
    EXPECT_TRUE(sees_eof(peer));
  }
}

TEST_F(tcp_client_test, peer_closing_reports_a_socket_error) {
  auto client = make_client(false);
  const int peer = connect(*client);
  ASSERT_GE(peer, 0);
  // Ends the server's sending side but keeps the descriptor open, as the server still has to close
  // it. The client sees end of file and closes itself, without the listener asking for it.
  shutdown(peer, SHUT_WR);
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return listener_.socket_errors > 0; }));
  EXPECT_TRUE(client->is_closed());
  EXPECT_EQ(client->state(), tcp_client::kClosed);
  EXPECT_EQ(client->send_message(test_message()), -14);
}

// Finds a port with no listener by binding to a free one and releasing it. Nothing reserves the
// port afterwards, so it should be used at once.
uint16_t closed_tcp_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ip::sockaddr_t a = ip::to_address("127.0.0.1", 0);
  ::bind(fd, a.get(), a.length());
  const uint16_t port = bound_port(fd);
  ::close(fd);
  return port;
}

TEST_F(tcp_client_test, refused_connect_reports_failure) {
  recording_listener listener;
  tcp_client client(engine_, ip::to_address("127.0.0.1", closed_tcp_port()), &listener, false);
  scoped_log_recorder log;
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return !listener.connects.empty(); }));
  // A refused attempt is reported through on_connect(false), whereas losing an established
  // connection goes to on_socket_error.
  EXPECT_EQ(listener.connects, std::vector<bool>{false});
  EXPECT_TRUE(client.is_closed());
  EXPECT_EQ(client.state(), tcp_client::kClosed);
  EXPECT_EQ(log->count_containing("connection error ", LOG_ERROR), 1u);
}

TEST_F(tcp_client_test, connect_that_cannot_start_returns_false) {
  recording_listener listener;
  // An unset address gives connect() nothing to connect to, so it fails at once and returns false.
  tcp_client client(engine_, ip::sockaddr_t(), &listener, true);
  scoped_log_recorder log;
  EXPECT_FALSE(client.connect());
  EXPECT_EQ(log->count("Failed to connect ", LOG_ERROR), 1u);
  // The owner discards such a client; it stays connecting meanwhile.
  EXPECT_EQ(client.state(), tcp_client::kConnecting);
  // is_closed() is not the same as state() == kClosed: here the state is kConnecting and yet the
  // client counts as closed.
  EXPECT_TRUE(client.is_closed());
}

// The client need not connect to report its remote address. IPv6 is written without brackets, so
// "::1:443" cannot be split at its first colon; remote_ip and remote_port give the parts. An unset
// address yields empty strings and port 0.
TEST(tcp_client, remote_address_forms) {
  struct {
    ip::sockaddr_t address;
    const char* addr;
    const char* ip;
    uint16_t port;
  } const cases[] = {
      {ip::to_address("127.0.0.1", 8000), "127.0.0.1:8000", "127.0.0.1", 8000},
      {ip::to_address("::1", 443), "::1:443", "::1", 443},
      {ip::sockaddr_t(), "", "", 0},
  };
  event_engine engine;
  recording_listener listener;
  for (const auto& c : cases) {
    tcp_client client(engine, c.address, &listener, false);
    EXPECT_EQ(client.remote_addr(), c.addr);
    EXPECT_EQ(client.remote_ip(), c.ip);
    EXPECT_EQ(client.remote_port(), c.port);
  }
}

// ------------------------------------------------------------ check timer

struct timer_probe {
  int count = 0;
  // This and seconds_left are overwritten for each timer found, so they describe a particular
  // timer just when count is 1.
  bool persistent = false;
  double seconds_left = 0;
};

int collect_event(const struct event_base*, const struct event* ev, void* arg) {
  static_cast<std::vector<const struct event*>*>(arg)->push_back(ev);
  // Zero tells libevent to go on with the walk; another value would stop it.
  return 0;
}

// The base's pending timers (events without a socket). event_pending takes
// the base lock, so it runs after the walk, not inside it.
timer_probe probe_timers(struct event_base* base) {
  std::vector<const struct event*> events;
  event_base_foreach_event(base, &collect_event, &events);
  timer_probe probe;
  for (const struct event* ev : events) {
    // Events on a socket are skipped, since the probe is about pure timers, which have fd -1.
    if (event_get_fd(ev) != -1) continue;
    struct timeval expiry;
    if (!event_pending(ev, EV_TIMEOUT, &expiry)) continue;
    struct timeval now;
    // event_pending gives the expiry as wall-clock time, so it is compared with gettimeofday and
    // not with a steady clock.
    gettimeofday(&now, nullptr);
    ++probe.count;
    probe.persistent = (event_get_events(ev) & EV_PERSIST) != 0;
    // The microsecond part may be negative and then corrects the seconds: an expiry of 1500.2 s
    // seen at 1000.7 s gives 500 - 0.5 = 499.5.
    probe.seconds_left =
        static_cast<double>(expiry.tv_sec - now.tv_sec) + (expiry.tv_usec - now.tv_usec) / 1e6;
  }
  return probe;
}

TEST(tcp_client, check_timer_repeats_every_500_seconds) {
  event_engine engine;
  recording_listener listener;
  // The engine may have timers of its own, so the client's timer is recognised by the count rising
  // by one.
  const timer_probe before = probe_timers(engine.base());
  {
    // Constructing the client with the time-out check on is enough to arm the timer; no connect()
    // is needed.
    tcp_client client(engine, ip::to_address("127.0.0.1", 9), &listener, true);
    const timer_probe armed = probe_timers(engine.base());
    ASSERT_EQ(armed.count, before.count + 1);
    EXPECT_TRUE(armed.persistent);
    // 500 s, not 500 ms.
    EXPECT_GT(armed.seconds_left, 495.0);
    // The bounds leave some room for a slow run and for clock rounding.
    EXPECT_LE(armed.seconds_left, 500.5);
  }
  // Destroying the client must remove its timer, or the timer could fire for an object that is
  // gone.
  const timer_probe after = probe_timers(engine.base());
  EXPECT_EQ(after.count, before.count);
}

TEST_F(tcp_client_test, silent_connection_is_closed_and_reconnected_on_a_tick) {
  auto client = make_client(true);
  const int first_peer = connect(*client);
  ASSERT_GE(first_peer, 0);
  const std::string remote = ip::to_string(server_.address());

  scoped_log_recorder log;
  // 9 s of silence is within the time-out.
  advance_steady_clock_for_testing(9000);
  client->on_timer();
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(log->count_containing("timeout since"), 0u);

  // Past 10 s the connection is dead, but only a tick of the 500 s timer
  // notices: without one it stays up.
  advance_steady_clock_for_testing(2000);
  tcp_client_run_for(engine_, 30);
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(listener_.connects, std::vector<bool>{true});

  // Stands in for a tick of the timer. The silence is now 9 + 2 = 11 s, past the limit of 10.
  client->on_timer();
  EXPECT_EQ(log->count_containing("TCP connection to " + remote + " timeout since ", LOG_WARN),
            1u);
  EXPECT_EQ(log->count_containing("close timeout connection ", LOG_INFO), 1u);
  // The dropped connection is reported as on_connect(false), and this happens within on_timer
  // itself, before the loop runs again.
  EXPECT_EQ((std::vector<bool>{true, false}), listener_.connects);
  // And a new connect is under way at once.
  EXPECT_EQ(client->state(), tcp_client::kConnecting);
  EXPECT_FALSE(client->is_closed());
  // The third entry is the result of the new attempt, after true for the first connect and false
  // for the drop.
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return listener_.connects.size() == 3; }));
  EXPECT_EQ(listener_.connects.back(), true);
  EXPECT_GE(server_.accept_one(), 0);
  // The old socket was really closed, not just forgotten when the new one was made.
  EXPECT_TRUE(sees_eof(first_peer));
}

TEST_F(tcp_client_test, received_frames_keep_the_connection_alive) {
  auto client = make_client(true);
  const int peer = connect(*client);
  ASSERT_GE(peer, 0);
  advance_steady_clock_for_testing(8000);
  write_all(peer, make_frame(6, 1, 1));
  // The frame must be read before the clock moves again, because its arrival is what restarts the
  // silence measurement.
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return !listener_.frames.empty(); }));
  // 16 s since the connect, 8 s since the frame.
  advance_steady_clock_for_testing(8000);
  client->on_timer();
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(listener_.connects.size(), 1u);
}

TEST_F(tcp_client_test, listener_closing_on_timeout_stops_reconnection) {
  listener_.close_on_failure = true;
  auto client = make_client(true);
  ASSERT_GE(connect(*client), 0);
  advance_steady_clock_for_testing(11000);
  client->on_timer();
  // The listener closes the client inside on_connect(false). on_timer has to respect that after
  // the callback returns and not start the reconnect it would otherwise make.
  EXPECT_EQ((std::vector<bool>{true, false}), listener_.connects);
  EXPECT_TRUE(client->is_closed());
  EXPECT_EQ(client->state(), tcp_client::kClosed);
  tcp_client_run_for(engine_, 30);
  EXPECT_FALSE(server_.pending());

  // The recorder starts after the first tick, so the "stopped" line counted below belongs to the
  // second one.
  scoped_log_recorder log;
  advance_steady_clock_for_testing(11000);
  client->on_timer();
  EXPECT_EQ(log->count("TCP connection to " + ip::to_string(server_.address()) + " stopped",
                       LOG_INFO),
            1u);
  EXPECT_EQ(listener_.connects.size(), 2u);
}

TEST_F(tcp_client_test, without_check_timeout_silence_is_kept) {
  auto client = make_client(false);
  ASSERT_GE(connect(*client), 0);
  scoped_log_recorder log;
  // Six times the 10 s limit, and on_timer is called directly, so it is the switched-off check
  // that keeps the connection up.
  advance_steady_clock_for_testing(60000);
  client->on_timer();
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(log->count_containing("timeout since"), 0u);
}

TEST_F(tcp_client_test, tick_after_close_does_not_reconnect) {
  auto client = make_client(true);
  ASSERT_GE(connect(*client), 0);
  // A close() by the owner is final for later ticks: on_timer logs that the connection is stopped
  // and does not connect.
  client->close();
  EXPECT_TRUE(client->is_closed());
  scoped_log_recorder log;
  advance_steady_clock_for_testing(11000);
  client->on_timer();
  EXPECT_EQ(log->count("TCP connection to " + ip::to_string(server_.address()) + " stopped",
                       LOG_INFO),
            1u);
  // The owner's own close is not reported back to the listener, so the first result stays the only
  // entry.
  EXPECT_EQ(listener_.connects, std::vector<bool>{true});
  EXPECT_EQ(client->state(), tcp_client::kClosed);
  tcp_client_run_for(engine_, 30);
  EXPECT_FALSE(server_.pending());
}

TEST_F(tcp_client_test, failed_connection_is_retried_on_a_tick_when_not_stopped) {
  // The owner neither closed nor discarded the client after the error.
  auto client = make_client(true);
  const int peer = connect(*client);
  ASSERT_GE(peer, 0);
  ::shutdown(peer, SHUT_RDWR);
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return listener_.socket_errors == 1; }));
  advance_steady_clock_for_testing(11000);
  // An error leaves the client in kClosed, as close() does, but here nobody asked it to stop, so
  // the tick connects again. The 11 s advance is what makes the connection count as timed out.
  client->on_timer();
  EXPECT_EQ(client->state(), tcp_client::kConnecting);
  // No buffer event was left to close, so on_connect(false) is not heard.
  EXPECT_EQ(listener_.connects, std::vector<bool>{true});
  ASSERT_TRUE(tcp_client_run_until(engine_, [&] { return listener_.connects.size() == 2; }));
  EXPECT_TRUE(client->is_connected());
}

TEST_F(tcp_client_test, ping_cycle_runs_at_most_every_4_seconds_while_connected) {
  auto client = make_client(false);
  // Ping cycles depend on being connected, not on the time-out check, which is off here.
  client->on_timer();
  EXPECT_EQ(listener_.ping_cycles, 0);  // not connected

  ASSERT_GE(connect(*client), 0);
  // The first tick after connecting runs a cycle at once; the next, with almost no time passed, is
  // held back.
  client->on_timer();
  EXPECT_EQ(listener_.ping_cycles, 1);
  client->on_timer();
  EXPECT_EQ(listener_.ping_cycles, 1);
  // An advance of exactly 4000 ms is enough for the next cycle.
  advance_steady_clock_for_testing(4000);
  client->on_timer();
  EXPECT_EQ(listener_.ping_cycles, 2);

  client->close();
  // The interval has passed again, so it is the closed state alone that holds this cycle back.
  advance_steady_clock_for_testing(4000);
  client->on_timer();
  EXPECT_EQ(listener_.ping_cycles, 2);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
