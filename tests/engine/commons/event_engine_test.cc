#include "engine/commons/event_engine.h"

#include <errno.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/packet.h"
#include "gtest/gtest.h"
#include "tests/fakes/loopback_dns_server.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

// Upper bound for any single loop run, so a broken test fails instead of
// hanging.
constexpr uint64_t kEventEngineGuardMs = 5000;

// Runs the loop until something calls break_loop, or the guard expires.
// Returns false when the guard ended it.
bool event_engine_run_until_break(event_engine& engine, uint64_t guard_ms = kEventEngineGuardMs) {
  bool guard_fired = false;
  auto guard = engine.create_timer(
      [&] {
        guard_fired = true;
        engine.break_loop();
      },
      guard_ms, false);
  guard->schedule(guard_ms);
  engine.run();
  return !guard_fired;
}

// Runs the loop for about ms.
void event_engine_run_for(event_engine& engine, uint64_t ms) {
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  engine.stop(&tv);
  engine.run();
}

bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A UDP socket bound to the wildcard address on port (0: system's choice);
// -1 when the port is taken. Wildcard, because that is what udp_bind binds.
int bind_udp(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t local_port(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  return ntohs(sin.sin_port);
}

// A base port P with P, P+1 and P+2 free at the time of the call.
uint16_t find_free_udp_run() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int probe = bind_udp(0);
    uint16_t p = local_port(probe);
    close(probe);
    if (p == 0 || p > 65000) continue;
    bool all_free = true;
    for (int i = 0; i < 3 && all_free; ++i) {
      int fd = bind_udp(static_cast<uint16_t>(p + i));
      if (fd < 0) all_free = false;
      else close(fd);
    }
    if (all_free) return p;
  }
  return 0;
}

TEST(event_engine, construction_records_buffer_event_options) {
  event_engine plain(false);
  event_engine safe(true);
  ASSERT_NE(plain.base(), nullptr);
  EXPECT_EQ(plain.buffer_event_options(), 0);
  EXPECT_EQ(safe.buffer_event_options(), BEV_OPT_THREADSAFE);
  EXPECT_EQ(plain.bytes_sent, 0u);
  EXPECT_EQ(plain.packets_received, 0u);
  EXPECT_EQ(plain.last_datagram_size, 0u);
}

TEST(event_engine, set_priorities_below_two_changes_nothing) {
  event_engine engine;
  ASSERT_EQ(event_base_get_npriorities(engine.base()), 1);
  engine.set_priorities(1);
  EXPECT_EQ(event_base_get_npriorities(engine.base()), 1);
  engine.set_priorities(0);
  EXPECT_EQ(event_base_get_npriorities(engine.base()), 1);
  engine.set_priorities(4);
  EXPECT_EQ(event_base_get_npriorities(engine.base()), 4);
}

TEST(event_engine, one_shot_timer_waits_for_schedule) {
  event_engine engine;
  int fired = 0;
  auto timer = engine.create_timer([&] { ++fired; }, 20, false);
  ASSERT_TRUE(timer->valid());
  EXPECT_FALSE(timer->pending());
  event_engine_run_for(engine, 80);  // well past the 20 ms given at creation
  EXPECT_EQ(fired, 0);

  // schedule(0) fires on the very next pass of the loop.
  timer->schedule(0);
  EXPECT_TRUE(timer->pending());
  event_base_loop(engine.base(), EVLOOP_NONBLOCK);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->pending());
}

TEST(event_engine, cancel_then_schedule_fires_once_after_the_new_delay) {
  event_engine engine;
  std::vector<uint64_t> fired_at;
  auto timer = engine.create_timer([&] { fired_at.push_back(steady_ms()); }, 0, false);
  timer->schedule(30);
  timer->cancel();
  EXPECT_FALSE(timer->pending());
  // Re-arming replaces a pending expiry: only the last schedule counts.
  timer->schedule(5000);
  const uint64_t armed = steady_ms();
  timer->schedule(40);
  event_engine_run_for(engine, 300);
  ASSERT_EQ(fired_at.size(), 1u);
  EXPECT_GE(fired_at[0] - armed, 35u);
  EXPECT_LT(fired_at[0] - armed, 5000u);
}

TEST(event_engine, repeating_timer_first_fires_after_its_period) {
  event_engine engine;
  std::vector<uint64_t> fired_at;
  const uint64_t created = steady_ms();
  auto timer = engine.create_timer(
      [&] {
        fired_at.push_back(steady_ms());
        if (fired_at.size() == 2) engine.break_loop();
      },
      100, true);
  EXPECT_TRUE(timer->pending());
  ASSERT_TRUE(event_engine_run_until_break(engine));
  ASSERT_EQ(fired_at.size(), 2u);
  EXPECT_GE(fired_at[0] - created, 90u);
  EXPECT_GE(fired_at[1] - fired_at[0], 50u);
}

TEST(event_engine, timer_destroyed_inside_its_own_callback_stops) {
  event_engine engine;
  int fired = 0;
  std::unique_ptr<timer_event> timer;
  timer = engine.create_timer(
      [&] {
        ++fired;
        timer.reset();  // the owner lets go of it from the callback
      },
      10, true);
  event_engine_run_for(engine, 100);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer, nullptr);
}

TEST(event_engine, moved_timer_keeps_its_callback) {
  event_engine engine;
  int fired = 0;
  auto created = engine.create_timer([&] { ++fired; }, 0, false);
  timer_event moved(std::move(*created));
  EXPECT_FALSE(created->valid());
  created.reset();  // destroying the moved-from handle must not cancel it
  moved.schedule(0);
  event_base_loop(engine.base(), EVLOOP_NONBLOCK);
  EXPECT_EQ(fired, 1);
}

struct udp_bind_case {
  const char* name;
  int taken;       // ports P.. P+taken-1 held by the test
  size_t tries;
  bool bound;
  int bound_offset;  // expected port - P
  int warnings;
};

TEST(event_engine, udp_bind_moves_up_over_taken_ports) {
  const udp_bind_case cases[] = {
      {"first port free", 0, 1, true, 0, 0},
      {"two taken, three tries", 2, 3, true, 2, 2},
      {"all three taken", 3, 3, false, 0, 3},
      {"no tries", 0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    event_engine engine;
    fakes::scoped_log_recorder recorder;
    const uint16_t base_port = find_free_udp_run();
    ASSERT_NE(base_port, 0);
    std::vector<int> held;
    for (int i = 0; i < c.taken; ++i) {
      int fd = bind_udp(static_cast<uint16_t>(base_port + i));
      ASSERT_GE(fd, 0);
      held.push_back(fd);
    }
    std::string address = "unchanged";
    uint16_t port = base_port;
    auto ev = engine.udp_bind([](evutil_socket_t) {}, AF_INET, address, port, c.tries);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->valid(), c.bound);
    if (c.bound) {
      EXPECT_EQ(port, base_port + c.bound_offset);
      EXPECT_EQ(local_port(ev->socket()), port);
      EXPECT_EQ(address, "");  // wildcard address
    } else {
      EXPECT_EQ(ev->socket(), -1);
    }
    EXPECT_EQ(recorder->count_containing("to bind on port", LOG_WARN),
              static_cast<size_t>(c.warnings));
    for (int i = 0; i < c.warnings; ++i) {
      char expected[160];
      snprintf(expected, sizeof(expected), "try %u to bind on port %u failed, err=%d '%s'",
               static_cast<unsigned>(c.tries - i), static_cast<unsigned>(base_port + i),
               EADDRINUSE, strerror(EADDRINUSE));
      EXPECT_EQ(recorder->count(expected, LOG_WARN), 1u) << expected;
    }
    for (int fd : held) close(fd);
  }
}

TEST(event_engine, udp_bind_port_zero_reports_the_chosen_port) {
  event_engine engine;
  std::string address;
  uint16_t port = 0;
  auto ev = engine.udp_bind([](evutil_socket_t) {}, AF_INET, address, port, 1);
  ASSERT_TRUE(ev->valid());
  EXPECT_NE(port, 0);
  EXPECT_EQ(local_port(ev->socket()), port);
  // Non-blocking, so a read callback can never hang the loop.
  EXPECT_NE(fcntl(ev->socket(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(event_engine, udp_datagram_reaches_the_callback) {
  event_engine engine;
  std::string address;
  uint16_t port = 0;
  std::string received;
  auto ev = engine.udp_bind(
      [&](evutil_socket_t fd) {
        char buf[64];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n > 0) received.assign(buf, static_cast<size_t>(n));
        engine.break_loop();
      },
      AF_INET, address, port, 1);
  ASSERT_TRUE(ev->valid());

  int sender = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(event_engine::sendto(sender, ip::to_address("127.0.0.1", port), "hello", 5), 5);
  ASSERT_TRUE(event_engine_run_until_break(engine));
  EXPECT_EQ(received, "hello");
  // An empty address cannot be sent to.
  EXPECT_EQ(event_engine::sendto(sender, ip::sockaddr_t(), "x", 1), -14);
  close(sender);
}

TEST(event_engine, udp_event_destruction_closes_its_socket) {
  event_engine engine;
  std::string address;
  uint16_t port = 0;
  auto ev = engine.udp_bind([](evutil_socket_t) {}, AF_INET, address, port, 1);
  ASSERT_TRUE(ev->valid());
  const int fd = ev->socket();
  udp_event moved(std::move(*ev));
  ev.reset();
  EXPECT_TRUE(fd_is_open(fd));  // the moved-to object owns it now
  moved = udp_event();
  EXPECT_FALSE(fd_is_open(fd));
}

TEST(event_engine, close_ignores_null) {
  event_engine engine;
  engine.close(static_cast<struct event*>(nullptr));
  engine.close(static_cast<struct bufferevent*>(nullptr));
  engine.close(static_cast<struct evconnlistener*>(nullptr));
  EXPECT_EQ(engine.send_buffer(nullptr, "x", 1), -14);
}

// --------------------------------------------------------------------- TCP

// Server side: accepts, answers "ping" with a framed packet and records
// what the engine tells it.
class echo_server : public bind_listener, public tcp_listener {
 public:
  explicit echo_server(event_engine& engine) : engine_(engine) {}

  void on_accept(struct evconnlistener*, evutil_socket_t fd, struct sockaddr* peer,
                 int) override {
    peer_family = peer->sa_family;
    accepted_fd = fd;
    bev = engine_.set_tcp_listener(fd, this);
  }
  void on_read(struct bufferevent* b) override {
    char buf[64];
    size_t n = bufferevent_read(b, buf, sizeof(buf));
    received.append(buf, n);
    if (received == "ping") reply_length = engine_.send_message(b, packet(0, 3));
  }
  void on_write(struct bufferevent*) override {}
  void on_event(struct bufferevent* b, short events) override {
    events_seen |= events;
    if (events & BEV_EVENT_EOF) {
      eof_fd = bufferevent_getfd(b);
      bev = nullptr;  // forget it; the engine frees it
      // Look after this callback has returned.
      check = engine_.create_timer(
          [this] {
            fd_closed_after_eof = !fd_is_open(eof_fd);
            engine_.break_loop();
          },
          0, false);
      check->schedule(0);
    }
  }

  event_engine& engine_;
  struct bufferevent* bev = nullptr;
  int accepted_fd = -1;
  int peer_family = 0;
  std::string received;
  int reply_length = 0;
  short events_seen = 0;
  int eof_fd = -1;
  bool fd_closed_after_eof = false;
  std::unique_ptr<timer_event> check;
};

class tcp_ping_client : public connect_listener, public tcp_listener {
 public:
  explicit tcp_ping_client(event_engine& engine) : engine_(engine) {}

  void on_connect(struct bufferevent* b, short events) override {
    connect_events = events;
    if (events & BEV_EVENT_CONNECTED) {
      engine_.set_tcp_listener(b, this);
      sent = engine_.send_buffer(b, "ping", 4);
    } else {
      failed_fd = bufferevent_getfd(b);
      engine_.break_loop();
    }
  }
  void on_read(struct bufferevent* b) override {
    unsigned char buf[64];
    size_t n = bufferevent_read(b, buf, sizeof(buf));
    reply.insert(reply.end(), buf, buf + n);
    if (reply.size() >= 6) {
      // Closing the client makes the server see EOF.
      engine_.close(b);
      bev = nullptr;
    }
  }
  void on_write(struct bufferevent*) override {}
  void on_event(struct bufferevent*, short) override {}

  event_engine& engine_;
  struct bufferevent* bev = nullptr;
  short connect_events = 0;
  int sent = 0;
  int failed_fd = -1;
  std::vector<unsigned char> reply;
};

uint16_t listener_port(struct evconnlistener* listener) {
  return local_port(evconnlistener_get_fd(listener));
}

TEST(event_engine, tcp_connect_and_bind_exchange_frames_on_loopback) {
  event_engine engine;
  echo_server server(engine);
  struct evconnlistener* listener = engine.tcp_bind(0, &server, "127.0.0.1");
  ASSERT_NE(listener, nullptr);
  const uint16_t port = listener_port(listener);
  ASSERT_NE(port, 0);

  tcp_ping_client client(engine);
  client.bev = engine.tcp_connect("127.0.0.1", port, &client);
  ASSERT_NE(client.bev, nullptr);
  ASSERT_TRUE(event_engine_run_until_break(engine));

  EXPECT_NE(client.connect_events & BEV_EVENT_CONNECTED, 0);
  EXPECT_EQ(client.sent, 4);
  EXPECT_EQ(server.peer_family, AF_INET);
  EXPECT_EQ(server.received, "ping");
  EXPECT_EQ(server.reply_length, 6);
  const std::vector<unsigned char> frame = {0x06, 0x00, 0x00, 0x00, 0x03, 0x00};
  EXPECT_EQ(client.reply, frame);
  // EOF reached the listener and the engine freed the buffer event (and so
  // closed the accepted socket) once on_event had returned.
  EXPECT_NE(server.events_seen & BEV_EVENT_EOF, 0);
  EXPECT_EQ(server.eof_fd, server.accepted_fd);
  EXPECT_TRUE(server.fd_closed_after_eof);
  engine.close(listener);
}

// Sends an unpacker's whole frame, not only its unread part.
class frame_sink : public bind_listener, public tcp_listener {
 public:
  explicit frame_sink(event_engine& engine) : engine_(engine) {}
  void on_accept(struct evconnlistener*, evutil_socket_t fd, struct sockaddr*, int) override {
    bev = engine_.set_tcp_listener(fd, this);
  }
  void on_read(struct bufferevent* b) override {
    char buf[64];
    size_t n = bufferevent_read(b, buf, sizeof(buf));
    received.append(buf, n);
    if (received.size() >= 6) engine_.break_loop();
  }
  void on_write(struct bufferevent*) override {}
  void on_event(struct bufferevent*, short) override {}
  event_engine& engine_;
  struct bufferevent* bev = nullptr;
  std::string received;
};

class unpacker_sender : public connect_listener {
 public:
  explicit unpacker_sender(event_engine& engine) : engine_(engine) {}
  void on_connect(struct bufferevent* b, short events) override {
    if (!(events & BEV_EVENT_CONNECTED)) return;
    static const char frame[] = {0x06, 0x00, 0x00, 0x00, 0x09, 0x00};
    unpacker u(frame, sizeof(frame), 4, false);  // already read up to the uri
    sent = engine_.send_message(b, u);
  }
  event_engine& engine_;
  int sent = 0;
};

TEST(event_engine, send_message_of_an_unpacker_sends_the_whole_frame) {
  event_engine engine;
  frame_sink sink(engine);
  struct evconnlistener* listener = engine.tcp_bind(0, &sink, "127.0.0.1");
  ASSERT_NE(listener, nullptr);
  unpacker_sender sender(engine);
  struct bufferevent* bev = engine.tcp_connect("127.0.0.1", listener_port(listener), &sender);
  ASSERT_NE(bev, nullptr);
  ASSERT_TRUE(event_engine_run_until_break(engine));
  EXPECT_EQ(sender.sent, 6);
  EXPECT_EQ(sink.received, std::string("\x06\x00\x00\x00\x09\x00", 6));
  engine.close(bev);
  engine.close(sink.bev);
  engine.close(listener);
}

TEST(event_engine, refused_connect_reports_error_and_frees_the_buffer_event) {
  // A port nobody listens on: bind, read it back, close.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
  const uint16_t port = local_port(probe);
  close(probe);

  event_engine engine;
  tcp_ping_client client(engine);
  // The refusal is reported through the listener, not by a null return.
  ASSERT_NE(engine.tcp_connect("127.0.0.1", port, &client), nullptr);
  ASSERT_TRUE(event_engine_run_until_break(engine));
  EXPECT_NE(client.connect_events & BEV_EVENT_ERROR, 0);
  // Freed (and its socket closed) by the engine after on_connect returned.
  ASSERT_GE(client.failed_fd, 0);
  event_engine_run_for(engine, 10);
  EXPECT_FALSE(fd_is_open(client.failed_fd));
}

TEST(event_engine, tcp_connect_and_bind_refuse_unusable_addresses) {
  event_engine engine;
  echo_server server(engine);
  tcp_ping_client client(engine);
  EXPECT_EQ(engine.tcp_bind(0, &server, ""), nullptr);
  EXPECT_EQ(engine.tcp_bind(0, &server, "0.0.0.0"), nullptr);
  EXPECT_EQ(engine.tcp_bind(0, &server, "localhost"), nullptr);
  EXPECT_EQ(engine.tcp_connect("localhost", 80, &client), nullptr);
  EXPECT_EQ(engine.tcp_connect(ip::sockaddr_t(), &client), nullptr);
}

// A service stopped on the loop's last callback cancels its host lookup; the
// resolver completes a cancellation only through a deferred callback of the
// base, and that callback alone frees the request. The engine runs it
// before the base goes.
TEST(EventEngineTest, ALookupCancelledAfterTheLastPassCompletesBeforeTheEngineEnds) {
  fakes::silent_dns_server silent;
  struct outcome {
    struct evdns_base* resolver = nullptr;
    int calls = 0;
    int result = 0;
  } got;
  auto engine = std::make_unique<event_engine>();
  got.resolver = evdns_base_new(engine->base(), 0);
  ASSERT_NE(got.resolver, nullptr);
  ASSERT_EQ(evdns_base_nameserver_ip_add(got.resolver, silent.server().c_str()), 0);
  struct evutil_addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct evdns_getaddrinfo_request* request = evdns_getaddrinfo(
      got.resolver, "alpha.kovra.test", nullptr, &hints,
      [](int result, struct evutil_addrinfo* answers, void* arg) {
        auto* o = static_cast<outcome*>(arg);
        ++o->calls;
        o->result = result;
        if (answers) evutil_freeaddrinfo(answers);
        evdns_base_free(o->resolver, 0);
        o->resolver = nullptr;
      },
      &got);
  ASSERT_NE(request, nullptr);
  evdns_getaddrinfo_cancel(request);
  EXPECT_EQ(got.calls, 0);  // not before the loop runs
  engine.reset();
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.result, EVUTIL_EAI_CANCEL);
  EXPECT_EQ(got.resolver, nullptr);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
