#include "engine/commons/net/dns_parser_manager.h"

#include <event2/dns.h>
#include <event2/util.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/event_engine.h"
#include "gtest/gtest.h"
#include "tests/fakes/loopback_dns_server.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

constexpr uint64_t kGuardMs = 5000;

// Runs the loop until done() holds or the guard expires; false on the guard.
bool run_until(event_engine& engine, const std::function<bool()>& done,
               uint64_t guard_ms = kGuardMs) {
  if (done()) return true;
  bool guard_fired = false;
  auto poll = engine.create_timer(
      [&] {
        if (done()) engine.break_loop();
      },
      2, true);
  auto guard = engine.create_timer(
      [&] {
        guard_fired = true;
        engine.break_loop();
      },
      guard_ms, false);
  guard->schedule(guard_ms);
  engine.run();
  return !guard_fired && done();
}

void run_for(event_engine& engine, uint64_t ms) {
  run_until(engine, [] { return false; }, ms);
}

struct answer {
  int calls = 0;
  int result = 1;
  std::vector<std::string> addresses;

  dns_parser_manager::result_callback callback() {
    return [this](int r, const std::vector<std::string>& a) {
      ++calls;
      result = r;
      addresses = a;
    };
  }
  std::vector<std::string> sorted() const {
    auto out = addresses;
    std::sort(out.begin(), out.end());
    return out;
  }
};

const char kHosts[] =
    "127.0.0.5 alpha.kovra.test\n"
    "fd00::5 alpha.kovra.test\n"
    "127.0.0.7 multi.kovra.test\n"
    "127.0.0.8 multi.kovra.test\n"
    "fd00::6 v6only.kovra.test\n";

class DnsParserManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fakes::loopback_dns_server::available())
      GTEST_SKIP() << "dnsmasq is not installed (" << fakes::kDnsmasqPath << ")";
    ASSERT_TRUE(dns_.start(kHosts)) << "dnsmasq did not start on 127.0.0.1";
    servers_ = {dns_.server()};
  }
  void TearDown() override { dns_.stop(); }

  bool lookup(dns_parser_manager& manager, const void* owner, answer& out,
              const std::string& host, int family = AF_INET) {
    return manager.create_parser(owner, out.callback(), engine_.base(), host, &servers_,
                                 family, SOCK_STREAM, IPPROTO_TCP, 0);
  }

  event_engine engine_;
  fakes::loopback_dns_server dns_;
  std::vector<std::string> servers_;
};

constexpr int kAnyError = 1;  // expected: some non-zero resolver error

TEST_F(DnsParserManagerTest, AnswersComeBackAsAddressTexts) {
  struct test_case {
    const char* host;
    int family;
    int expected_result;
    std::vector<std::string> expected;  // sorted
  };
  const test_case cases[] = {
      {"alpha.kovra.test", AF_INET, 0, {"127.0.0.5"}},
      {"alpha.kovra.test", AF_INET6, 0, {"fd00::5"}},
      {"multi.kovra.test", AF_INET, 0, {"127.0.0.7", "127.0.0.8"}},
      {"nope.kovra.test", AF_INET, EVUTIL_EAI_NONAME, {}},
      {"nope.kovra.test", AF_INET6, EVUTIL_EAI_NONAME, {}},
      {"v6only.kovra.test", AF_INET, kAnyError, {}},
      {"127.0.0.9", AF_INET, 0, {"127.0.0.9"}},
      {"fe80::1%lo", AF_INET6, 0, {"fe80::1"}},
  };
  dns_parser_manager manager;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.family == AF_INET ? " A" : " AAAA"));
    answer got;
    int owner = 0;
    ASSERT_TRUE(lookup(manager, &owner, got, c.host, c.family));
    ASSERT_TRUE(run_until(engine_, [&] { return got.calls > 0; }));
    EXPECT_EQ(got.calls, 1);
    if (c.expected_result == kAnyError) {
      EXPECT_NE(got.result, 0);
    } else {
      EXPECT_EQ(got.result, c.expected_result);
    }
    EXPECT_EQ(got.sorted(), c.expected);
    EXPECT_FALSE(manager.has_handler(&owner));
  }
}

TEST_F(DnsParserManagerTest, IPv4AnswersAreLogged) {
  fakes::scoped_log_recorder logs;
  dns_parser_manager manager;
  answer got;
  int owner = 0;
  ASSERT_TRUE(lookup(manager, &owner, got, "alpha.kovra.test"));
  ASSERT_TRUE(run_until(engine_, [&] { return got.calls > 0; }));
  EXPECT_EQ(logs->count("[dns] parsed ip 127.0.0.5", LOG_INFO), 1u);
}

TEST_F(DnsParserManagerTest, NumericHostAnswersAtOnceWithoutAQuery) {
  fakes::silent_dns_server silent;
  std::vector<std::string> servers = {silent.server()};
  dns_parser_manager manager;
  answer got;
  int owner = 0;
  ASSERT_TRUE(manager.create_parser(&owner, got.callback(), engine_.base(), "127.0.0.9",
                                    &servers, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0));
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.addresses, std::vector<std::string>{"127.0.0.9"});
  EXPECT_EQ(manager.size(), 0u);
  run_for(engine_, 20);
  EXPECT_FALSE(silent.queried());
}

TEST_F(DnsParserManagerTest, WithoutUsableServerTheLookupDoesNotStart) {
  const std::vector<std::string> empty;
  const std::vector<std::string> blank = {""};
  const std::vector<std::string> garbage = {"not-an-address"};
  const std::vector<std::string>* lists[] = {nullptr, &empty, &blank, &garbage};
  dns_parser_manager manager;
  for (const auto* list : lists) {
    fakes::scoped_log_recorder logs;
    answer got;
    int owner = 0;
    EXPECT_FALSE(manager.create_parser(&owner, got.callback(), engine_.base(),
                                       "alpha.kovra.test", list, AF_INET, SOCK_STREAM,
                                       IPPROTO_TCP, 0));
    EXPECT_EQ(logs->count("[dns] cannot find dns server", LOG_WARN), 1u);
    EXPECT_FALSE(manager.has_handler(&owner));
    run_for(engine_, 20);
    EXPECT_EQ(got.calls, 0);
  }
}

TEST_F(DnsParserManagerTest, ResolverLibraryLinesReachTheEngineLog) {
  fakes::scoped_log_recorder logs;
  dns_parser_manager manager;
  const std::vector<std::string> garbage = {"not-an-address"};
  answer got;
  int owner = 0;
  EXPECT_FALSE(manager.create_parser(&owner, got.callback(), engine_.base(), "alpha.kovra.test",
                                     &garbage, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0));
  // The resolver's own complaint about the server text, under our tag.
  bool found = false;
  for (const auto& line : logs->lines())
    if (line.text.rfind("[dns] ", 0) == 0 &&
        line.text.find("not-an-address") != std::string::npos && line.level == LOG_INFO)
      found = true;
  EXPECT_TRUE(found);
}

TEST_F(DnsParserManagerTest, SecondLookupOfAnOwnerIsRefusedAndTheFirstContinues) {
  dns_parser_manager manager;
  answer first, second;
  int owner = 0;
  ASSERT_TRUE(lookup(manager, &owner, first, "alpha.kovra.test"));
  EXPECT_FALSE(lookup(manager, &owner, second, "multi.kovra.test"));
  ASSERT_TRUE(run_until(engine_, [&] { return first.calls > 0; }));
  run_for(engine_, 30);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.addresses, std::vector<std::string>{"127.0.0.5"});
  EXPECT_EQ(second.calls, 0);
}

TEST_F(DnsParserManagerTest, DestroyingTheHandleCancelsTheLookup) {
  dns_parser_manager manager;
  answer cancelled, control;
  int owner = 0, other = 0;
  ASSERT_TRUE(lookup(manager, &owner, cancelled, "alpha.kovra.test"));
  ASSERT_TRUE(lookup(manager, &other, control, "alpha.kovra.test"));
  { dns_parser handle(&manager, &owner); }
  EXPECT_FALSE(manager.has_handler(&owner));
  // The same server answers the other lookup, so the first answer had its
  // chance to arrive too.
  ASSERT_TRUE(run_until(engine_, [&] { return control.calls > 0; }));
  run_for(engine_, 30);
  EXPECT_EQ(cancelled.calls, 0);
  EXPECT_EQ(control.result, 0);
  EXPECT_EQ(manager.size(), 0u);
  // Nothing left to cancel: no effect.
  manager.erase_handler(&owner);
  int stranger = 0;
  manager.erase_handler(&stranger);
}

TEST_F(DnsParserManagerTest, SilentServerTimesOut) {
  fakes::silent_dns_server silent;
  std::vector<std::string> servers = {silent.server()};
  dns_parser_manager manager;
  manager.set_timeout(150, 1);
  answer got;
  int owner = 0;
  ASSERT_TRUE(manager.create_parser(&owner, got.callback(), engine_.base(), "alpha.kovra.test",
                                    &servers, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0));
  ASSERT_TRUE(run_until(engine_, [&] { return got.calls > 0; }));
  EXPECT_TRUE(silent.queried());
  EXPECT_NE(got.result, 0);
  EXPECT_TRUE(got.addresses.empty());
  EXPECT_FALSE(manager.has_handler(&owner));
}

TEST_F(DnsParserManagerTest, CallbackMayStartTheOwnersNextLookup) {
  dns_parser_manager manager;
  int owner = 0;
  answer second;
  bool restarted = false;
  ASSERT_TRUE(manager.create_parser(
      &owner,
      [&](int, const std::vector<std::string>&) {
        restarted = lookup(manager, &owner, second, "multi.kovra.test");
      },
      engine_.base(), "alpha.kovra.test", &servers_, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0));
  ASSERT_TRUE(run_until(engine_, [&] { return second.calls > 0; }));
  EXPECT_TRUE(restarted);
  EXPECT_EQ(second.sorted(), (std::vector<std::string>{"127.0.0.7", "127.0.0.8"}));
}

TEST_F(DnsParserManagerTest, DestroyingTheManagerAbandonsEveryLookup) {
  fakes::silent_dns_server silent;
  std::vector<std::string> silent_servers = {silent.server()};
  answer a, b;
  int owner_a = 0, owner_b = 0;
  auto manager = std::make_unique<dns_parser_manager>();
  ASSERT_TRUE(lookup(*manager, &owner_a, a, "alpha.kovra.test"));
  ASSERT_TRUE(manager->create_parser(&owner_b, b.callback(), engine_.base(), "alpha.kovra.test",
                                     &silent_servers, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP, 0));
  auto handle = std::make_unique<dns_parser>(manager.get(), &owner_a);
  manager.reset();
  // A handle that outlives its manager does nothing when it goes.
  handle.reset();
  run_for(engine_, 100);
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(b.calls, 0);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
