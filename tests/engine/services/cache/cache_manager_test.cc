// The cache manager on a real engine context: file paths, the address
// filter, the network keys, the freshness of cached answers, lookups through
// a resolver on loopback, the installation id and the writes at destruction.
#include "engine/services/cache/cache_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/net/network_info.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/cache_file.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/loopback_dns_server.h"

namespace kovra {
namespace rtc {
namespace cache_manager_test {

using commons::network::network_info_t;
using Addresses = std::vector<std::string>;

// Whole seconds, as the expiry fields hold them: the division drops the remainder, so 1999 ms
// counts as second 1.
int64_t nowSeconds() { return static_cast<int64_t>(commons::wall_clock_ms() / 1000); }

network_info_t snapshot(int type, const std::string& bssid = "", const std::string& dns = "") {
  network_info_t info;
  info.network_type = type;
  info.local_ip4 = "192.168.1.5";
  info.gateway_ip4 = "192.168.1.1";
  info.bssid = bssid;
  if (!dns.empty()) info.dns_list = {dns};
  return info;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drives the loop until done() holds, and returns at once without running it if that is already
// so. One timer polls the condition and the other breaks the loop after 5000 ms, so a lost answer
// gives false instead of a hang. Both lambdas refer to the arguments, which must stay valid for
// the whole call.
bool runUntil(commons::event_engine& loop, const std::function<bool()>& done) {
  if (done()) return true;
  auto poll = loop.create_timer([&] { if (done()) loop.break_loop(); }, 2, true);
  auto guard = loop.create_timer([&] { loop.break_loop(); }, 5000, false);
  guard->schedule(5000);
  loop.run();
  return done();
}

// The constructor builds a context but starts no service, so a test can also look at the state
// before start(). The cache entries are seeded through cacheEntry() and the network is steered
// through localAddresses and new snapshots.
class CacheManagerTest : public ::testing::Test {
 protected:
  CacheManagerTest() { makeContext(); }

  void makeContext() {
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
  }

  // Starts the service on the scratch folder with a known network: LAN whose
  // first local address is 10.1.1.1 unless the test says otherwise.
  CacheManager& start(const network_info_t& info = snapshot(commons::network::NETWORK_LAN)) {
    // Both directories are the fixture's scratch folder, which outlives a single context. A second
    // start() after stop() and makeContext() therefore finds the files the first context left.
    protocol::CmdStartService cmd;
    cmd.dataDir = dir.path();
    cmd.pluginDir = dir.path();
    context->startService(cmd);
    context->dnsParserManager()->set_timeout(1000, 1);
    // The lambda reads the member at call time, so a test can assign localAddresses later and the
    // next key follows it without another installation. It is in place before the network is
    // announced below.
    context->cacheManager.setLocalAddressSourceForTesting(
        [this](int) { return localAddresses; });
    context->networkMonitor()->onNetworkChange(network_info_t(info));
    return context->cacheManager;
  }

  // Destroying the context is what writes the cache files. References obtained from start() dangle
  // afterwards, so tests copy the paths and ids they still need beforehand.
  void stop() {
    context->stopService();
    context.reset();
  }

  void cacheEntry(const std::string& key, const std::string& host, const Addresses& list,
                  int64_t expired) {
    cache::DnsItem2 item;
    item.ipList = list;
    item.expired = expired;
    context->cacheManager.cache().dnsList2[key][host] = item;
    // Changing a Thrift field directly does not touch its __isset flag, and an optional field with
    // the flag unset is left out on writing.
    context->cacheManager.cache().__isset.dnsList2 = true;
  }

  // Declared before the context and so destroyed after it: the folder must still exist when the
  // context's destruction writes its files.
  fakes::scratch_dir dir;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  Addresses localAddresses = {"10.1.1.1", "10.2.2.2"};
};

TEST(CacheManagerPathTest, FilePathsFollowTheDataDirectory) {
  // A slash is added unless the directory is empty or already ends in a slash or backslash. An
  // empty directory gives the bare name, relative to the working directory.
  const struct {
    const char* dir;
    const char* expected;
  } cases[] = {{"", "kovrasdk.dat"},
               {"/d", "/d/kovrasdk.dat"},
               {"/d/", "/d/kovrasdk.dat"},
               {"C:\\d\\", "C:\\d\\kovrasdk.dat"},
               {"rel", "rel/kovrasdk.dat"}};
  for (const auto& c : cases)
    EXPECT_EQ(CacheManager::filePath(c.dir, CacheManager::kCacheFileName), c.expected) << c.dir;
}

TEST(CacheManagerFilterTest, AdmitsDottedQuadsAndAnythingWithAColon) {
  const struct {
    const char* address;
    bool admitted;
  } cases[] = {{"10.0.0.1", true},   {"0.0.0.0", false},    {"fe80::1", true},
               {"abc", false},       {"", false},           {"1.2.3", false},
               {"1.2.3.4.5", false}, {"999.1.1.1", true},   {"1.2.3.x", false},
               {"::ffff:1.2.3.4", true}, {"...", true}};
  for (const auto& c : cases)
    EXPECT_EQ(CacheManager::admitAddress(c.address), c.admitted) << c.address;
}

TEST_F(CacheManagerTest, TheNetworkKeyComesFromTheCurrentSnapshot) {
  CacheManager& cache = start();
  using namespace commons::network;
  // LAN and mobile networks take the first local address, Wi-Fi takes the bssid, and a
  // disconnected network has no key. The types do not fall back on each other's source: LAN
  // without addresses stays empty although a bssid is there, and so does Wi-Fi without a bssid.
  const struct {
    int type;
    const char* bssid;
    Addresses local;
    const char* key;
  } cases[] = {
      {NETWORK_LAN, "", {"10.1.1.1", "10.2.2.2"}, "10.1.1.1"},
      {NETWORK_LAN, "aa:bb", {}, ""},
      {NETWORK_MOBILE_4G, "", {"100.64.0.9"}, "100.64.0.9"},
      {NETWORK_MOBILE_2G, "", {"100.64.0.8"}, "100.64.0.8"},
      {NETWORK_WIFI, "aa:bb:cc:dd:ee:ff", {"10.1.1.1"}, "aa:bb:cc:dd:ee:ff"},
      {NETWORK_WIFI, "", {"10.1.1.1"}, ""},
      {NETWORK_DISCONNECTED, "aa:bb", {"10.1.1.1"}, ""},
  };
  for (const auto& c : cases) {
    localAddresses = c.local;
    context->networkMonitor()->onNetworkChange(snapshot(c.type, c.bssid));
    EXPECT_EQ(cache.getCurrentNetworkCacheKey(), c.key) << c.type << " " << c.bssid;
  }
}

TEST_F(CacheManagerTest, CachedAnswersAreFilteredAndFreshThroughTheirLastSecond) {
  CacheManager& cache = start();
  const int64_t now = nowSeconds();
  // An entry is good while expired is not below the current second, so now still answers and now -
  // 1 does not. Zero means no expiry rather than long past. In the last row the entry is fresh,
  // but the filter leaves nothing, which counts as a miss.
  const struct {
    int64_t expired;
    Addresses stored;
    Addresses answered;  // empty: no cache answer
  } cases[] = {
      {now + 5, {"0.0.0.0", "10.0.0.1", "fe80::1", "abc"}, {"10.0.0.1", "fe80::1"}},
      {now, {"10.0.0.2"}, {"10.0.0.2"}},
      {now - 1, {"10.0.0.3"}, {}},
      {0, {"10.0.0.4"}, {"10.0.0.4"}},
      {now + 5, {"0.0.0.0"}, {}},
  };
  for (const auto& c : cases) {
    cacheEntry("10.1.1.1", "h.kovra.test", c.stored, c.expired);
    Addresses out;
    EXPECT_EQ(cache.getCachedAddressList("10.1.1.1", "h.kovra.test", out), !c.answered.empty());
    EXPECT_EQ(out, c.answered) << c.expired - now;
    // Another network's key, or none, never answers.
    Addresses other;
    EXPECT_FALSE(cache.getCachedAddressList("10.9.9.9", "h.kovra.test", other));
    EXPECT_FALSE(cache.getCachedAddressList("", "h.kovra.test", other));
  }
  // A stale entry is left as it was.
  EXPECT_EQ(cache.cache().dnsList2["10.1.1.1"]["h.kovra.test"].ipList, Addresses{"0.0.0.0"});
}

TEST_F(CacheManagerTest, AHitAnswersBeforeReturningWithoutAHandle) {
  start();
  cacheEntry("10.1.1.1", "h.kovra.test", {"10.0.0.1", "fe80::1"}, nowSeconds() + 100);
  int calls = 0;
  Addresses got;
  // The loop does not run in this test, so the callback can only have been called inside queryDns.
  // The key matches because the fixture's first local address is 10.1.1.1.
  commons::dns_parser* handle = context->queryDns(
      this, "h.kovra.test",
      [&](int code, const Addresses& list) {
        ++calls;
        EXPECT_EQ(code, 0);
        got = list;
      },
      true);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, (Addresses{"10.0.0.1", "fe80::1"}));
}

TEST_F(CacheManagerTest, LookupsStoreTheirAnswerUnderTheNetworkTheyBeganOn) {
  if (!fakes::loopback_dns_server::available()) GTEST_SKIP() << "dnsmasq is not installed";
  fakes::loopback_dns_server dns;
  ASSERT_TRUE(dns.start("10.0.0.7 h.kovra.test\n10.0.0.8 h.kovra.test\n"));
  // The snapshot carries the loopback server's address, which sends the lookup there instead of to
  // the machine's own resolver.
  CacheManager& cache = start(snapshot(commons::network::NETWORK_LAN, "", dns.server()));
  // A stale entry that the answer replaces.
  cacheEntry("10.1.1.1", "h.kovra.test", {"0.0.0.0"}, nowSeconds() - 10);

  int calls = 0;
  Addresses got;
  // Starts as true so that the check for false below holds only if the callback really assigned
  // it.
  bool storedWhenCalled = true;
  std::unique_ptr<commons::dns_parser> handle(context->queryDns(
      this, "h.kovra.test",
      [&](int code, const Addresses& list) {
        ++calls;
        EXPECT_EQ(code, 0);
        got = list;
        // The callback runs before the cache takes the answer.
        storedWhenCalled = cache.cache().dnsList2["10.1.1.1"]["h.kovra.test"].ipList !=
                           Addresses{"0.0.0.0"};
      },
      true));
  ASSERT_NE(handle, nullptr);
  // The network changes while the lookup runs: the answer still goes to the
  // key it began on.
  localAddresses = {"10.3.3.3"};
  ASSERT_TRUE(runUntil(context->eventLoop, [&] { return calls > 0; }));
  EXPECT_FALSE(storedWhenCalled);
  // The order of the addresses in an answer is not fixed, so both lists are sorted before they are
  // compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Addresses{"10.0.0.7", "10.0.0.8"}));
  const cache::DnsItem2& entry = cache.cache().dnsList2["10.1.1.1"]["h.kovra.test"];
  Addresses stored = entry.ipList;
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, got);
  // The expiry was set when the answer was stored, a little before this line. Stored at second
  // 1000 and read at 1001, it is 1000 plus the lifetime, inside the two seconds allowed.
  EXPECT_GE(entry.expired, nowSeconds() + CacheManager::kDnsEntryLifetimeS - 2);
  EXPECT_LE(entry.expired, nowSeconds() + CacheManager::kDnsEntryLifetimeS);
  // Uses count() because operator[] would insert the very key whose absence is checked.
  EXPECT_EQ(cache.cache().dnsList2.count("10.3.3.3"), 0u);

  // A name with no address removes the host's entry of that network.
  localAddresses = {"10.1.1.1"};
  // Seeded as expired: a fresh entry would be answered from the cache and no lookup would run.
  cacheEntry("10.1.1.1", "gone.kovra.test", {"10.0.0.9"}, nowSeconds() - 10);
  // Without the reset runUntil() would return at once on the first lookup's count.
  calls = 0;
  Addresses none = {"x"};
  handle.reset();  // one lookup per owner: the finished one goes first
  handle.reset(context->queryDns(
      this, "gone.kovra.test",
      [&](int, const Addresses& list) {
        ++calls;
        none = list;
      },
      true));
  ASSERT_TRUE(runUntil(context->eventLoop, [&] { return calls > 0; }));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(cache.cache().dnsList2["10.1.1.1"].count("gone.kovra.test"), 0u);
  EXPECT_EQ(cache.cache().dnsList2["10.1.1.1"].count("h.kovra.test"), 1u);
}

TEST_F(CacheManagerTest, WithoutANetworkKeyNothingIsAnsweredOrStored) {
  if (!fakes::loopback_dns_server::available()) GTEST_SKIP() << "dnsmasq is not installed";
  fakes::loopback_dns_server dns;
  ASSERT_TRUE(dns.start("10.0.0.7 h.kovra.test\n"));
  // Wi-Fi without an access point name.
  CacheManager& cache = start(snapshot(commons::network::NETWORK_WIFI, "", dns.server()));
  // With expiry 0 this entry does not go stale, so it would be answered if the empty key were
  // looked up at all.
  cacheEntry("", "h.kovra.test", {"10.0.0.1"}, 0);
  int calls = 0;
  Addresses got;
  std::unique_ptr<commons::dns_parser> handle(context->queryDns(
      this, "h.kovra.test",
      [&](int, const Addresses& list) {
        ++calls;
        got = list;
      },
      true));
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(runUntil(context->eventLoop, [&] { return calls > 0; }));
  EXPECT_EQ(got, Addresses{"10.0.0.7"});
  EXPECT_EQ(cache.cache().dnsList2[""]["h.kovra.test"].ipList, Addresses{"10.0.0.1"});
  // One key in total shows that the answer was not filed under some other network either.
  EXPECT_EQ(cache.cache().dnsList2.size(), 1u);
}

TEST_F(CacheManagerTest, TheInstallIdIsMadeOnceAndSurvivesARestart) {
  CacheManager& cache = start();
  const std::string path = cache.cacheFile();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // A copy, since getInstallId() returns a reference into the context that stop() destroys.
  const std::string id = cache.getInstallId();
  ASSERT_EQ(id.size(), 32u);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
  // Written at once, mode 0644.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string written = readFile(path);
  EXPECT_NE(written.find(id), std::string::npos);
  // The second call makes nothing new and writes nothing.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(&cache.getInstallId(), &cache.getInstallId());
  EXPECT_EQ(cache.getInstallId(), id);
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  stop();  // destruction writes the file again
  makeContext();
  EXPECT_EQ(start().getInstallId(), id);
}

TEST_F(CacheManagerTest, DestructionWritesBothDocuments) {
  CacheManager& cache = start();
  const std::string sdk = cache.cacheFile();
  const std::string report = cache.reportCacheFile();
  cache.cache().__set_lastSid("S-destroyed");
  // An expiry of 1234 is long past, yet the entry is expected in the file: writing does not drop
  // stale entries.
  cacheEntry("10.1.1.1", "h.kovra.test", {"10.0.0.1"}, 1234);
  cache::ReportCacheItem item;
  item.sent_ts = 42;
  item.payload = "payload";
  item.level = 10;
  cache.reportCache().reportCacheList[-7] = item;
  stop();

  cache::CacheDocument sdkDoc;
  ASSERT_TRUE(cache::readCacheFile(sdk, sdkDoc));
  EXPECT_EQ(sdkDoc.lastSid, "S-destroyed");
  EXPECT_EQ(sdkDoc.dnsList2["10.1.1.1"]["h.kovra.test"].expired, 1234);
  cache::ReportCacheDocument reportDoc;
  ASSERT_TRUE(cache::readCacheFile(report, reportDoc));
  ASSERT_EQ(reportDoc.reportCacheList.count(-7), 1u);
  EXPECT_EQ(reportDoc.reportCacheList[-7].payload, "payload");
}

TEST_F(CacheManagerTest, AnEmptyReportCacheIsWrittenWithItsListPresent) {
  CacheManager& cache = start();
  // An older, longer file: the new document replaces it whole.
  {
    std::ofstream old(cache.reportCacheFile(), std::ios::binary);
    old << std::string(64, 'x');
  }
  EXPECT_TRUE(cache.flushReportCache());
  // The explicit length is needed because the literal holds zero bytes and would otherwise end at
  // the first one. Comparing the whole file also catches any leftover of the 64 old bytes.
  EXPECT_EQ(readFile(cache.reportCacheFile()), std::string("\x1b\x00\x00", 3));
}

TEST_F(CacheManagerTest, NothingIsWrittenWithoutInitialize) {
  // A context whose service never started.
  EXPECT_FALSE(context->cacheManager.initialized());
  EXPECT_FALSE(context->cacheManager.save());
  EXPECT_FALSE(context->cacheManager.flushReportCache());
  context.reset();
  // Looks in the working directory, where the bare file name would land if destruction wrote with
  // an empty data directory.
  EXPECT_NE(access("kovrasdk.dat", F_OK), 0);
}

}  // namespace cache_manager_test
}  // namespace rtc
}  // namespace kovra
