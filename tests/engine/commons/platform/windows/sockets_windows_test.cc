// The base library's sockets on winsock under wine: the event engine and
// UDP servers trading frames on loopback, the wake-up pair across threads,
// and socket errors read as the C library's numbers.
#include <winsock2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <event2/event.h>

#include "engine/commons/async_queue.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/packet.h"
#include "engine/commons/system_util.h"
#include "engine/commons/net/ping_client.h"
#include "engine/commons/net/udp_server.h"
#include "gtest/gtest.h"

namespace kovra {
namespace commons {
namespace {

// Runs the loop until pred holds or 5 s pass.
bool run_until(event_engine& engine, const std::function<bool()>& pred) {
  // EVLOOP_ONCE sleeps until some event is ready, so on a quiet engine this empty repeating timer
  // is what brings the loop back to look at pred and the deadline.
  auto keep_alive = engine.create_timer([] {}, 5, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // pred comes first on each pass: a condition that already holds returns without running the
  // loop, and one met by the last pass still counts.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    event_base_loop(engine.base(), EVLOOP_ONCE);
  }
  return true;
}

// One received frame as the handler saw it. The address is a copy, so the test can reply to it
// after the callback has returned.
struct delivered {
  ip::sockaddr_t from;
  uint16_t service_type = 0;
  uint16_t uri = 0;
};

TEST(SocketsWindows, UdpServersTradeFramesOnLoopback) {
  event_engine engine(false);
  ASSERT_NE(nullptr, engine.base());
  std::vector<delivered> at_a, at_b;
  // The handler holds a reference to the vector it fills, so the vectors are declared before the
  // servers and outlive them.
  auto keep = [](std::vector<delivered>& into) {
    return [&into](udp_server*, const ip::sockaddr_t& from, unpacker&, uint16_t service_type,
                   uint16_t uri) { into.push_back({from, service_type, uri}); };
  };
  udp_server a(engine, nullptr), b(engine, nullptr);
  // Port 0 lets the system pick a free port, which is why both ports are read back from
  // local_address() below.
  ASSERT_TRUE(a.bind(keep(at_a), AF_INET, "", 0, 1));
  ASSERT_TRUE(b.bind(keep(at_b), AF_INET, "", 0, 1));
  const uint16_t port_a = a.local_address().port(), port_b = b.local_address().port();
  ASSERT_NE(0, port_a);
  ASSERT_NE(port_a, port_b);
  EXPECT_EQ(0, b.send_message(ip::to_address("127.0.0.1", port_a), packet(0x21, 0x0305)));
  ASSERT_TRUE(run_until(engine, [&] { return !at_a.empty(); }));
  EXPECT_EQ(0x21, at_a[0].service_type);
  EXPECT_EQ(0x0305, at_a[0].uri);
  // The source port seen by a must be the one b is bound to, or the reply below would go
  // elsewhere.
  EXPECT_EQ("127.0.0.1:" + std::to_string(port_b), ip::to_string(at_a[0].from));
  // And back to where it came from.
  EXPECT_EQ(0, a.send_message(at_a[0].from, packet(0x22, 1)));
  ASSERT_TRUE(run_until(engine, [&] { return !at_b.empty(); }));
  EXPECT_EQ(0x22, at_b[0].service_type);
  // Both servers share the engine and its counter: one frame from b and one from a make 2.
  EXPECT_EQ(2u, engine.packets_sent);
}

TEST(SocketsWindows, ErrorsReadAsTheCLibrarysNumbers) {
  // Winsock refuses socket() until it has been started in the process, and this test calls it
  // directly, without an engine.
  ASSERT_TRUE(start_socket_library());
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(INVALID_SOCKET, s);
  // On a blocking socket the recv below would wait for a datagram that nobody sends.
  ASSERT_EQ(0, evutil_make_socket_nonblocking(static_cast<evutil_socket_t>(s)));
  ip::sockaddr_t local = ip::to_address("127.0.0.1", 0);
  // An unbound socket would make recv fail with WSAEINVAL instead of the would-block error wanted
  // here.
  ASSERT_EQ(0, ::bind(s, local.get(), local.length()));
  char buffer[16];
  EXPECT_EQ(SOCKET_ERROR, ::recv(s, buffer, sizeof(buffer), 0));
  // Winsock's own code is WSAEWOULDBLOCK (10035), a different number from the C library's
  // EWOULDBLOCK, so this holds only if socket_errno() translates. It is read right after the recv,
  // since a later socket call may replace the error.
  EXPECT_EQ(EWOULDBLOCK, socket_errno());
  // A full buffer and an unreachable host read as udp_server's own codes.
  EXPECT_EQ(udp_server::kErrNoBuffers, udp_server::send_error_code(EWOULDBLOCK));
  EXPECT_EQ(udp_server::kErrUnreachable, udp_server::send_error_code(ENETUNREACH));
  closesocket(s);
}

TEST(SocketsWindows, WakeUpPairAcrossThreads) {
  event_engine engine(false);
  efd_socketpair pair;
  ASSERT_GE(pair.read_fd(), 0);
  std::atomic<int> woken{0};
  struct event* reader = event_new(
      engine.base(), pair.read_fd(), EV_READ | EV_PERSIST,
      [](evutil_socket_t, short, void* arg) {
        auto* p = static_cast<std::pair<efd_socketpair*, std::atomic<int>*>*>(arg);
        // The read event is level-triggered: it would fire on every pass while the wake-up stays
        // unread, so that is taken out before counting.
        p->first->consume();
        ++*p->second;
      },
      new std::pair<efd_socketpair*, std::atomic<int>*>(&pair, &woken));
  ASSERT_NE(nullptr, reader);
  event_add(reader, nullptr);
  // The producer has ended before the loop first runs, so the wake-up must stay pending until
  // somebody polls for it.
  std::thread producer([&] { EXPECT_TRUE(pair.notify()); });
  producer.join();
  EXPECT_TRUE(run_until(engine, [&] { return woken.load() > 0; }));
  // The event refers to the engine's base and to the pair's descriptor, so it goes before either
  // of them is destroyed.
  event_free(reader);
}

TEST(SocketsWindows, PingsLoopbackThroughARawSocket) {
  event_engine engine(false);
  struct answer {
    std::string address;
    int status = -1;
    int value = -1;
  };
  std::vector<answer> answers;
  ping_client_libevent client(
      engine,
      [&](const std::string& address, int status, int value) {
        answers.push_back({address, status, value});
      },
      2000);
  if (client.open_result() != 0) GTEST_SKIP() << "no raw socket here: it needs the raw-network capability";
  EXPECT_FALSE(client.datagram_socket());
  ASSERT_EQ(0, client.add_address("127.0.0.1", 2000));
  ASSERT_TRUE(run_until(engine, [&] { return !answers.empty(); }));
  EXPECT_EQ("127.0.0.1", answers[0].address);
  EXPECT_EQ(0, answers[0].status);
  EXPECT_GE(answers[0].value, 0);
  EXPECT_LT(answers[0].value, 2000);
  const evhost* host = client.find_host("127.0.0.1");
  ASSERT_NE(nullptr, host);
  EXPECT_EQ(1u, host->received);
  EXPECT_EQ(0u, client.bad_header + client.mismatched);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
