#include "engine/commons/net/ping_client.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "gtest/gtest.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

struct ping_result {
  std::string address;
  int status;
  int value;
  std::chrono::steady_clock::time_point at;
};

class ping_recorder {
 public:
  ping_client::callback_type callback() {
    return [this](const std::string& address, int status, int value) {
      results.push_back({address, status, value, std::chrono::steady_clock::now()});
    };
  }
  std::vector<ping_result> results;
};

// Runs the loop until done() holds or guard_ms of real time pass; whether
// done() held.
template <typename Done>
bool ping_client_run_until(event_engine& engine, Done done, uint64_t guard_ms = 5000) {
  auto check = engine.create_timer(
      [&] {
        if (done()) engine.break_loop();
      },
      5, true);
  auto guard = engine.create_timer(
      [&] { engine.break_loop(); }, guard_ms, false);
  guard->schedule(guard_ms);
  if (!done()) engine.run();
  return done();
}

// A 44-byte answer as the kernel returns it on a raw socket: a plain IPv4
// header, then the echoed request.
std::vector<uint8_t> make_answer(uint16_t identifier, uint8_t type, const char* destination,
                                 uint64_t send_time_ms) {
  std::vector<uint8_t> d(44, 0);
  d[0] = 0x45;
  d[9] = 1;
  d[20] = type;
  std::memcpy(&d[24], &identifier, 2);
  uint16_t sequence = 1;
  std::memcpy(&d[26], &sequence, 2);
  std::memcpy(&d[28], &send_time_ms, 8);
  struct in_addr a;
  inet_pton(AF_INET, destination, &a);
  std::memcpy(&d[36], &a.s_addr, 4);
  return d;
}

#define REQUIRE_SOCKET(client)                                                               \
  if ((client).open_result() != 0)                                                           \
  GTEST_SKIP() << "no ICMP socket here: ping sockets are not allowed for this group "        \
                  "(net.ipv4.ping_group_range) and raw sockets need root"

TEST(PingClientTest, PingsLoopbackAndMeasuresRoundTrips) {
  fakes::scoped_log_recorder log;
  event_engine engine;
  ping_recorder recorder;
  ping_client client(engine, recorder.callback(), 2000);
  REQUIRE_SOCKET(client.impl());
  std::string unused;
  ASSERT_EQ(0, client.add_address("127.0.0.1", 2000, unused));
  EXPECT_EQ(1u, log->count("add ping address 127.0.0.1", LOG_INFO));
  EXPECT_EQ(1u, log->count("PING 127.0.0.1:0 16(44) bytes of data", LOG_INFO));

  evhost* host = client.impl().find_host("127.0.0.1");
  ASSERT_NE(nullptr, host);
  EXPECT_TRUE(host->reply_timer->pending());
  ASSERT_TRUE(ping_client_run_until(engine, [&] { return !recorder.results.empty(); }));
  ASSERT_EQ(1u, recorder.results.size());
  EXPECT_EQ("127.0.0.1", recorder.results[0].address);
  EXPECT_EQ(0, recorder.results[0].status);
  int first = recorder.results[0].value;
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 2000);
  // Answered: the next ping waits one interval, the reply timer is off.
  EXPECT_FALSE(host->reply_timer->pending());
  EXPECT_TRUE(host->ping_timer->pending());
  EXPECT_EQ(2, host->sequence);
  EXPECT_EQ(1u, host->sent);
  EXPECT_EQ(1u, host->received);
  EXPECT_EQ(24u, host->bytes_sent);
  EXPECT_EQ(44u, host->bytes_received);

  // One answer: no spread, and no division by zero in the summary.
  ping_statistics one = ping_client_libevent::summarize(*host);
  EXPECT_EQ(1u, one.transmitted);
  EXPECT_EQ(1u, one.received);
  EXPECT_DOUBLE_EQ(0.0, one.loss_percent);
  EXPECT_EQ(first, one.min);
  EXPECT_EQ(first, one.avg);
  EXPECT_EQ(first, one.max);
  EXPECT_EQ(0, one.sdev);
  client.impl().stats();
  char line[128];
  std::snprintf(line, sizeof(line), "rtt min/avg/max/sdev = %d/%d/%d/0 ms", first, first, first);
  EXPECT_EQ(1u, log->count(line, LOG_INFO));
  EXPECT_EQ(1u, log->count("--- 127.0.0.1 ping statistics ---", LOG_INFO));
  EXPECT_EQ(1u, log->count_containing("1 packets transmitted, 1 received, 0.00% packet loss"));

  // The next ping as the ping timer would send it; the drivable clock moves
  // 40 ms while the answer travels, and the round trip shows it.
  client.impl().send_ping(*host);
  advance_steady_clock_for_testing(40);
  ASSERT_TRUE(ping_client_run_until(engine, [&] { return recorder.results.size() >= 2; }));
  int second = recorder.results[1].value;
  EXPECT_EQ(0, recorder.results[1].status);
  EXPECT_GE(second, 40);
  EXPECT_LT(second, 40 + 2000);

  ping_statistics two = ping_client_libevent::summarize(*host);
  EXPECT_EQ(2u, two.transmitted);
  EXPECT_EQ(2u, two.received);
  EXPECT_EQ(std::min(first, second), two.min);
  EXPECT_EQ(std::max(first, second), two.max);
  EXPECT_EQ((first + second) / 2, two.avg);
  double mean = (first + second) / 2.0;
  double sample_sd =
      std::sqrt(((first - mean) * (first - mean) + (second - mean) * (second - mean)) / 1.0);
  EXPECT_NEAR(sample_sd, two.sdev, 1.0);
  EXPECT_EQ(2u, client.impl().sent);
  EXPECT_EQ(0u, client.impl().send_errors);
}

TEST(PingClientTest, AnsweredHostIsPingedAgainOneIntervalAfterEachAnswer) {
  event_engine engine;
  ping_recorder recorder;
  const int interval = 60;
  ping_client client(engine, recorder.callback(), interval);
  REQUIRE_SOCKET(client.impl());
  client.impl().set_quiet(true);
  std::string unused;
  ASSERT_EQ(0, client.add_address("127.0.0.1", 999999, unused));
  ASSERT_TRUE(ping_client_run_until(engine, [&] { return recorder.results.size() >= 3; }));
  for (size_t i = 1; i < recorder.results.size(); ++i) {
    EXPECT_EQ(0, recorder.results[i].status);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(recorder.results[i].at -
                                                                     recorder.results[i - 1].at);
    // The interval argument of add_address has no effect; the client's does.
    EXPECT_GE(gap.count(), interval - 5);
  }
}

TEST(PingClientTest, UnansweredHostTimesOutThenWaitsOneInterval) {
  event_engine engine;
  ping_recorder recorder;
  ping_client client(engine, recorder.callback(), 2000);
  REQUIRE_SOCKET(client.impl());
  std::string unused;
  ASSERT_EQ(0, client.add_address("127.0.0.1", 2000, unused));
  evhost* host = client.impl().find_host("127.0.0.1");
  ASSERT_NE(nullptr, host);
  ASSERT_TRUE(host->reply_timer->pending());

  // The loop never reads the answer; the reply timer expires instead.
  client.impl().on_reply_timeout(*host);
  ASSERT_EQ(1u, recorder.results.size());
  EXPECT_EQ("127.0.0.1", recorder.results[0].address);
  EXPECT_EQ(1, recorder.results[0].status);
  EXPECT_EQ(5000, recorder.results[0].value);
  EXPECT_EQ(1u, host->lost);
  EXPECT_EQ(2, host->sequence);
  EXPECT_TRUE(host->ping_timer->pending());

  // The ping timer's expiry sends again and waits for the reply once more.
  host->reply_timer->cancel();
  client.impl().send_ping(*host);
  EXPECT_TRUE(host->reply_timer->pending());
  EXPECT_EQ(2u, host->sent);
  ping_statistics s = ping_client_libevent::summarize(*host);
  EXPECT_DOUBLE_EQ(100.0, s.loss_percent);
}

TEST(PingClientTest, AddAddressChecksTheText) {
  event_engine engine;
  ping_recorder recorder;
  ping_client_libevent client(engine, recorder.callback(), 2000);
  const bool has_socket = client.open_result() == 0;
  struct {
    const char* text;
    int expected_with_socket;
  } cases[] = {
      {"", -22},        {"0.0.0.0", -22}, {"host.example", -22}, {"1.2.3", -22},
      {"127.0.0.1", 0}, {"::1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int expected = c.expected_with_socket;
    if (!has_socket && expected == 0) expected = -19;
    EXPECT_EQ(expected, client.add_address(c.text, 2000));
  }
  if (!has_socket) return;
  // An IPv6 text passes the check, but the IPv4 socket cannot send to it:
  // the send error is counted and no timer is armed.
  evhost* v6 = client.find_host("::1");
  ASSERT_NE(nullptr, v6);
  EXPECT_EQ(0u, v6->sent);
  EXPECT_FALSE(v6->reply_timer->pending());
  EXPECT_FALSE(v6->ping_timer->pending());
  EXPECT_EQ(1u, client.send_errors);
  EXPECT_EQ(1u, client.sent);

  // Adding a known address sends nothing and leaves its ping timer unarmed.
  EXPECT_EQ(0, client.add_address("127.0.0.1", 2000));
  EXPECT_EQ(1u, client.sent);
  EXPECT_FALSE(client.find_host("127.0.0.1")->ping_timer->pending());
}

TEST(PingClientTest, MalformedAndForeignDatagramsOnlyRaiseCounters) {
  struct counters {
    uint64_t bad_header, mismatched, unknown_host;
  };
  struct datagram_case {
    const char* name;
    std::vector<uint8_t> (*make)(uint16_t id, uint64_t now);
    counters expected;
  };
  const datagram_case cases[] = {
      {"empty", [](uint16_t, uint64_t) { return std::vector<uint8_t>(); }, {1, 0, 0}},
      {"shorter than header and ICMP header",
       [](uint16_t id, uint64_t now) {
         auto d = make_answer(id, 0, "127.0.0.1", now);
         d.resize(27);
         return d;
       },
       {1, 0, 0}},
      {"header length below five words",
       [](uint16_t id, uint64_t now) {
         auto d = make_answer(id, 0, "127.0.0.1", now);
         d[0] = 0x44;
         return d;
       },
       {1, 0, 0}},
      {"45 bytes",
       [](uint16_t id, uint64_t now) {
         auto d = make_answer(id, 0, "127.0.0.1", now);
         d.push_back(0);
         return d;
       },
       {0, 1, 0}},
      {"other identifier",
       [](uint16_t id, uint64_t now) {
         return make_answer(static_cast<uint16_t>(id + 1), 0, "127.0.0.1", now);
       },
       {0, 1, 0}},
      {"longer IPv4 header",
       [](uint16_t id, uint64_t now) {
         auto d = make_answer(id, 0, "127.0.0.1", now);
         d[0] = 0x46;
         std::memcpy(&d[28], &id, 2);
         return d;
       },
       {0, 1, 0}},
      {"unknown destination",
       [](uint16_t id, uint64_t now) { return make_answer(id, 0, "127.0.0.9", now); },
       {0, 0, 1}},
      {"own echo request seen by a raw socket",
       [](uint16_t id, uint64_t now) { return make_answer(id, 8, "127.0.0.1", now); },
       {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    event_engine engine;
    ping_recorder recorder;
    ping_client_libevent client(engine, recorder.callback(), 2000);
    REQUIRE_SOCKET(client);
    ASSERT_EQ(0, client.add_address("127.0.0.1", 2000));
    uint64_t now = steady_ms();
    std::vector<uint8_t> d = c.make(client.identifier(), now);
    client.on_datagram(d.data(), d.size(), now);
    EXPECT_EQ(1u, client.received);
    EXPECT_EQ(c.expected.bad_header, client.bad_header);
    EXPECT_EQ(c.expected.mismatched, client.mismatched);
    EXPECT_EQ(c.expected.unknown_host, client.unknown_host);
    EXPECT_TRUE(recorder.results.empty());
    evhost* host = client.find_host("127.0.0.1");
    EXPECT_EQ(0u, host->received);
    EXPECT_EQ(0u, host->lost);
    EXPECT_TRUE(host->reply_timer->pending());
  }
}

TEST(PingClientTest, OtherIcmpTypeCountsAsTimeOut) {
  event_engine engine;
  ping_recorder recorder;
  ping_client_libevent client(engine, recorder.callback(), 2000);
  REQUIRE_SOCKET(client);
  ASSERT_EQ(0, client.add_address("127.0.0.1", 2000));
  uint64_t now = steady_ms();
  auto d = make_answer(client.identifier(), 3, "127.0.0.1", now);
  client.on_datagram(d.data(), d.size(), now);
  ASSERT_EQ(1u, recorder.results.size());
  EXPECT_EQ(1, recorder.results[0].status);
  EXPECT_EQ(5000, recorder.results[0].value);
  EXPECT_EQ(1u, client.find_host("127.0.0.1")->lost);
}

TEST(PingClientTest, SummaryOfSeveralAnswers) {
  event_engine engine;
  ping_recorder recorder;
  ping_client_libevent client(engine, recorder.callback(), 2000);
  REQUIRE_SOCKET(client);
  ASSERT_EQ(0, client.add_address("127.0.0.1", 2000));
  // Answers of 10, 20 and 30 ms: mean 20, sample standard deviation 10.
  uint64_t now = steady_ms();
  for (int rtt : {10, 20, 30}) {
    auto d = make_answer(client.identifier(), 0, "127.0.0.1", now - static_cast<uint64_t>(rtt));
    client.on_datagram(d.data(), d.size(), now);
  }
  ASSERT_EQ(3u, recorder.results.size());
  EXPECT_EQ(10, recorder.results[0].value);
  EXPECT_EQ(30, recorder.results[2].value);
  evhost* host = client.find_host("127.0.0.1");
  ping_statistics s = ping_client_libevent::summarize(*host);
  EXPECT_EQ(3u, s.received);
  EXPECT_EQ(60u, s.time_ms);
  EXPECT_EQ(10, s.min);
  EXPECT_EQ(20, s.avg);
  EXPECT_EQ(30, s.max);
  EXPECT_EQ(10, s.sdev);
  EXPECT_EQ(132u, host->bytes_received);
}

TEST(PingClientTest, RemoveAddressStopsCallbacks) {
  event_engine engine;
  ping_recorder recorder;
  ping_client client(engine, recorder.callback(), 2000);
  REQUIRE_SOCKET(client.impl());
  std::string unused;
  EXPECT_EQ(-1, client.remove_address("127.0.0.1"));
  EXPECT_EQ(-1, client.remove_address("not an address"));
  ASSERT_EQ(0, client.add_address("127.0.0.1", 2000, unused));
  EXPECT_EQ(0, client.remove_address("127.0.0.1"));
  EXPECT_EQ(nullptr, client.impl().find_host("127.0.0.1"));
  // The answer already on its way arrives for a host no longer known.
  ASSERT_TRUE(ping_client_run_until(engine, [&] { return client.impl().unknown_host >= 1; }));
  EXPECT_TRUE(recorder.results.empty());

  ASSERT_EQ(0, client.add_address("127.0.0.2", 2000, unused));
  ASSERT_EQ(0, client.add_address("127.0.0.3", 2000, unused));
  client.remove_all_addresses();
  EXPECT_EQ(nullptr, client.impl().find_host("127.0.0.2"));
  EXPECT_EQ(nullptr, client.impl().find_host("127.0.0.3"));
}

TEST(PingClientTest, StatusTexts) {
  struct {
    int code;
    const char* status;
    const char* error;
  } cases[] = {
      {0, "ok", "no error"},
      {1, "host unreachable", "request timed out"},
      {2, "net unreachable", "[Unknown error code]"},
      {3, "timed out", "[Unknown error code]"},
      {7, "unknown error", "[Unknown error code]"},
      {10, "unknown error", "ping subsystem shut down"},
      {12, "unknown error", "ping request canceled"},
      {16, "unknown error", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.status, ping_client::status_to_string(c.code)) << c.code;
    EXPECT_STREQ(c.error, ping_client_libevent::error_to_string(c.code)) << c.code;
  }
}

// Where the kernel admits our group, the client uses a datagram ICMP socket,
// whose answers come without the IP header and with the kernel's identifier.
// The test admits root's group inside a network namespace of its own, so the
// machine's setting stays untouched.
TEST(PingClientTest, DatagramSocketInOwnNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  int out[2];
  ASSERT_EQ(0, pipe(out));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    auto finish = [&](const std::string& text) {
      ssize_t ignored = write(out[1], text.data(), text.size());
      (void)ignored;
      _exit(0);
    };
    if (unshare(CLONE_NEWNET) != 0) finish(std::string("SKIP unshare: ") + strerror(errno));
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    std::strcpy(ifr.ifr_name, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) finish("FAIL reading loopback flags");
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) finish("FAIL bringing loopback up");
    close(s);
    FILE* range = std::fopen("/proc/sys/net/ipv4/ping_group_range", "w");
    if (range == nullptr) finish("SKIP ping_group_range not writable");
    std::fputs("0 0", range);
    if (std::fclose(range) != 0) finish("SKIP ping_group_range not writable");

    event_engine engine;
    ping_recorder recorder;
    ping_client client(engine, recorder.callback(), 2000);
    if (client.impl().open_result() != 0) finish("FAIL no socket");
    if (!client.impl().datagram_socket()) finish("FAIL raw socket chosen");
    std::string unused;
    if (client.add_address("127.0.0.1", 2000, unused) != 0) finish("FAIL add_address");
    if (!ping_client_run_until(engine, [&] { return !recorder.results.empty(); }))
      finish("FAIL no answer");
    const ping_result& r = recorder.results[0];
    if (r.address != "127.0.0.1" || r.status != 0 || r.value < 0 || r.value > 2000)
      finish("FAIL answer " + r.address + " " + std::to_string(r.status));
    evhost* host = client.impl().find_host("127.0.0.1");
    if (host->bytes_received != 44) finish("FAIL length " + std::to_string(host->bytes_received));
    finish("OK");
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  if (text.compare(0, 4, "SKIP") == 0) GTEST_SKIP() << text;
  EXPECT_EQ("OK", text);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
