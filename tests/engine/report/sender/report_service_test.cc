// The report sender on a real engine context against the loopback
// service's report collector on the same event loop, with the steady and
// wall clocks driven by the test: framing, acknowledgement and retry, the
// report cache and its file (read back by python3-thrift), the limits, the
// address fitting, and acknowledgements that must not count.
#include "engine/report/sender/report_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/commons/city_hash.h"
#include "engine/commons/clock.h"
#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/net/network_info.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/cache/cache_manager.h"
#include "engine/services/cache_file.h"
#include "engine/services/deployment.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/loopback_dns_server.h"
#include "tests/support/test_paths.h"
#include "tools/loopback_service/report_collector.h"

namespace kovra {
namespace rtc {
namespace report_service_test {

using commons::ip::sockaddr_t;
using commons::network::network_info_t;
using loopback::ReportAckMode;
using loopback::ReportCollector;

network_info_t snapshot(int type) {
  network_info_t info;
  info.network_type = type;
  info.local_ip4 = "192.168.1.5";
  info.gateway_ip4 = "192.168.1.1";
  return info;
}

uint16_t u16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t u32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

struct Header {
  uint16_t length;
  uint8_t version;
  uint8_t needAck;
  uint32_t seq;
  uint32_t ts;
  std::string payload;
};
Header parse(const std::string& b) {
  Header h{};
  if (b.size() < 12) return h;
  h.length = u16(b, 0);
  h.version = static_cast<uint8_t>(b[2]);
  h.needAck = static_cast<uint8_t>(b[3]);
  h.seq = u32(b, 4);
  h.ts = u32(b, 8);
  h.payload = b.substr(12);
  return h;
}

std::string runCommand(const std::string& command, int& status) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) out += line;
  status = ::pclose(pipe);
  return out;
}

std::string generatedPythonDir() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/gen/py";
}

// "key level sent_ts payload-hex" per item of the report cache file, read
// by python3-thrift.
std::string pythonReadsReportCache(const std::string& file) {
  const std::string script =
      "import sys; sys.path.insert(0, '" + generatedPythonDir() +
      "')\n"
      "from thrift.protocol import TCompactProtocol\n"
      "from thrift.transport import TTransport\n"
      "from cache_items.ttypes import ReportCacheDocument\n"
      "d = ReportCacheDocument()\n"
      "d.read(TCompactProtocol.TCompactProtocol(TTransport.TMemoryBuffer(open('" +
      file +
      "', 'rb').read())))\n"
      "for k in sorted(d.reportCacheList or {}):\n"
      "  i = d.reportCacheList[k]\n"
      "  print(k, i.level, i.sent_ts, i.payload.encode('latin-1').hex() if isinstance(i.payload, "
      "str) else i.payload.hex())\n"
      "print('items', len(d.reportCacheList or {}))\n";
  const std::string path = file + ".py";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "";
  std::fputs(script.c_str(), f);
  std::fclose(f);
  int status = 0;
  std::string out = runCommand(std::string(KOVRA_PYTHON) + " " + path, status);
  ::unlink(path.c_str());
  return status == 0 ? out : "python failed: " + out;
}

std::string hexOf(const std::string& bytes) { return ReportCollector::hex(bytes); }

class ReportServiceTest : public ::testing::Test {
 protected:
  ReportServiceTest() {
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
    protocol::CmdStartService cmd;
    cmd.dataDir = dir.path();
    cmd.pluginDir = dir.path();
    context->startService(cmd);
    context->networkMonitor()->onNetworkChange(snapshot(commons::network::NETWORK_LAN));
    collector = std::make_unique<ReportCollector>(context->eventLoop.base(), "127.0.0.1",
                                                  ReportAckMode::kAll, [](const std::string&) {});
  }
  ~ReportServiceTest() override {
    sender.reset();
    collector.reset();
    context->stopService();
    context.reset();
    setDeployment(Deployment());
  }

  // A sender pointed at the collector (or at nothing when unconfigured).
  ReportService& makeSender(ReportAckMode mode, bool configured = true) {
    if (collector->port() == 0) {
      EXPECT_EQ(collector->start(0), 0);
    }
    collector->setMode(mode);
    Deployment d;
    if (configured) {
      d.reportAddresses = {"127.0.0.1"};
      d.reportPort = collector->port();
    }
    setDeployment(d);
    sender = std::make_unique<ReportService>(*context);
    return *sender;
  }

  // Runs the loop until the collector holds count datagrams (or 3 s).
  bool receive(size_t count) {
    commons::event_engine& loop = context->eventLoop;
    auto done = [&] { return collector->received().size() >= count; };
    if (done()) return settle();
    auto poll = loop.create_timer([&] { if (done()) loop.break_loop(); }, 2, true);
    auto guard = loop.create_timer([&] { loop.break_loop(); }, 3000, false);
    guard->schedule(3000);
    loop.run();
    return done() && settle();
  }
  // Runs the loop until done() holds (or 3 s): for acknowledgements a test
  // expects to have arrived, however slow the machine (a fixed wait of a
  // few ms is too short under a sanitizer beside other work).
  template <typename Done>
  bool settleUntil(Done done) {
    commons::event_engine& loop = context->eventLoop;
    if (done()) return true;
    auto poll = loop.create_timer([&] { if (done()) loop.break_loop(); }, 2, true);
    auto guard = loop.create_timer([&] { loop.break_loop(); }, 3000, false);
    guard->schedule(3000);
    loop.run();
    return done();
  }
  // Lets acknowledgements already sent arrive.
  bool settle() {
    commons::event_engine& loop = context->eventLoop;
    auto stop = loop.create_timer([&] { loop.break_loop(); }, 30, false);
    stop->schedule(30);
    loop.run();
    return true;
  }

  int send(const std::string& payload, int level, int retries) {
    return sender->sendReport(payload.data(), payload.size(), level, retries);
  }
  // One resend cycle, as the timer runs it, after ms of steady time.
  void cycleAfter(uint64_t ms) {
    commons::advance_steady_clock_for_testing(ms);
    sender->onTimer();
  }
  cache::ReportCacheDocument& reportCache() { return context->cacheManager.reportCache(); }

  fakes::scratch_dir dir;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  std::unique_ptr<ReportCollector> collector;
  std::unique_ptr<ReportService> sender;
};

TEST_F(ReportServiceTest, DatagramsCarryTheHeaderBeforeThePayload) {
  makeSender(ReportAckMode::kNone);
  const struct {
    int networkType;
    int retries;
    uint8_t needAck;
    bool kept;
  } cases[] = {{commons::network::NETWORK_LAN, 5, 1, true},
               {commons::network::NETWORK_LAN, 0, 0, false},
               {commons::network::NETWORK_MOBILE_2G, 5, 0, false},
               {commons::network::NETWORK_MOBILE_4G, 2, 1, true}};
  size_t received = 0;
  uint32_t expectedSeq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.networkType * 100 + c.retries);
    context->networkMonitor()->onNetworkChange(snapshot(c.networkType));
    const std::string payload(100, static_cast<char>('a' + received));
    const size_t pendingBefore = sender->pendingCount();
    const uint32_t txBefore = sender->txBytes();
    const uint32_t wallBefore = static_cast<uint32_t>(commons::wall_clock_ms() / 1000);
    EXPECT_EQ(send(payload, 10, c.retries), 0);
    ASSERT_TRUE(receive(++received));
    const std::string& bytes = collector->received().back().bytes;
    ASSERT_EQ(bytes.size(), 112u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x70);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x00);
    const Header h = parse(bytes);
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.needAck, c.needAck);
    if (c.kept) ++expectedSeq;
    EXPECT_EQ(h.seq, c.kept ? expectedSeq : 0u);
    EXPECT_GE(h.ts, wallBefore);
    EXPECT_LE(h.ts, wallBefore + 1);
    EXPECT_EQ(h.payload, payload);
    EXPECT_EQ(sender->pendingCount(), pendingBefore + (c.kept ? 1 : 0));
    EXPECT_EQ(sender->txBytes() - txBefore, 112u + 28u);
  }
}

TEST_F(ReportServiceTest, BadInputAndAnUnconfiguredSenderKeepNothing) {
  {
    ReportService& unconfigured = makeSender(ReportAckMode::kAll, false);
    EXPECT_EQ(unconfigured.sendReport("x", 1, 10, 5), -4);
    EXPECT_EQ(unconfigured.pendingCount(), 0u);
    EXPECT_EQ(unconfigured.sequence(), 0u);
    EXPECT_FALSE(unconfigured.hasResendTimer());
  }
  ReportService& s = makeSender(ReportAckMode::kAll);
  EXPECT_EQ(s.sendReport(nullptr, 5, 10, 5), -2);
  EXPECT_EQ(s.sendReport("x", 0, 10, 5), -2);
  // The length field is 16 bits: 12 + 65,523 is the longest datagram.
  const std::string tooLong(ReportService::kMaxPayload + 1, 'z');
  EXPECT_EQ(send(tooLong, 10, 5), -2);
  EXPECT_EQ(s.pendingCount(), 0u);
  EXPECT_EQ(s.sequence(), 0u);
  EXPECT_EQ(s.txBytes(), 0u);
  // The longest payload is framed (the system may refuse a datagram that
  // large; the record stays kept either way).
  const std::string longest(ReportService::kMaxPayload, 'y');
  EXPECT_NE(send(longest, 10, 5), -2);
  EXPECT_EQ(s.pendingCount(), 1u);
  EXPECT_EQ(s.txBytes(), 65535u + 28u);
  settle();
  EXPECT_TRUE(collector->received().empty());
}

TEST_F(ReportServiceTest, AnUnackedRecordIsSentOnceAndFiveTimesMoreThenCachedAndFlushedAtChange20) {
  makeSender(ReportAckMode::kNone);
  const std::vector<std::string> payloads = {"record-one", "record-two", "record-three"};
  for (const std::string& p : payloads) EXPECT_EQ(send(p, 10, 5), 0);
  ASSERT_TRUE(receive(3));
  const std::string file = context->cacheManager.reportCacheFile();

  // Five resend cycles, 5 s apart: each sends every record again under its
  // own seq, version 0.
  for (int cycle = 1; cycle <= 5; ++cycle) {
    cycleAfter(5000);
    ASSERT_TRUE(receive(3 + 3 * cycle));
    EXPECT_TRUE(reportCache().reportCacheList.empty());
  }
  std::vector<std::vector<Header>> bySeq(4);
  for (const auto& d : collector->received()) {
    const Header h = parse(d.bytes);
    ASSERT_GE(h.seq, 1u);
    ASSERT_LE(h.seq, 3u);
    bySeq[h.seq].push_back(h);
  }
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    ASSERT_EQ(bySeq[seq].size(), 6u) << seq;
    EXPECT_EQ(bySeq[seq][0].version, 2);
    for (size_t i = 1; i < 6; ++i) {
      EXPECT_EQ(bySeq[seq][i].version, 0);
      EXPECT_EQ(bySeq[seq][i].needAck, 1);
      EXPECT_EQ(bySeq[seq][i].payload, bySeq[seq][0].payload);
    }
  }

  // Retries used up: copied into the cache on every cycle while pending,
  // the file written only at the 20th change.
  cycleAfter(5000);
  EXPECT_EQ(reportCache().reportCacheList.size(), 3u);
  EXPECT_EQ(collector->received().size(), 18u);
  for (int cycle = 7; cycle <= 11; ++cycle) cycleAfter(5000);
  EXPECT_EQ(sender->flushChangeCount(), 18u);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  cycleAfter(5000);
  EXPECT_EQ(sender->flushChangeCount(), 21u);
  ASSERT_EQ(access(file.c_str(), F_OK), 0);

  const std::string read = pythonReadsReportCache(file);
  EXPECT_NE(read.find("items 3"), std::string::npos) << read;
  for (const std::string& p : payloads) {
    const int64_t key = static_cast<int64_t>(commons::CityHash64WithSeed(p.data(), p.size(), 17));
    EXPECT_NE(read.find(std::to_string(key) + " 10 "), std::string::npos) << p << "\n" << read;
    EXPECT_NE(read.find(" " + hexOf(p) + "\n"), std::string::npos) << p << "\n" << read;
  }
  // The pending entries leave 70,001 ms after their first transmission.
  EXPECT_EQ(sender->pendingCount(), 3u);
  // (The steady clock also runs on by itself while the test runs.)
  cycleAfter(5000);  // 65 s
  cycleAfter(4000);  // 69 s: still there
  EXPECT_EQ(sender->pendingCount(), 3u);
  cycleAfter(1001);  // past 70,001 ms
  EXPECT_EQ(sender->pendingCount(), 0u);
  EXPECT_TRUE(sender->hasResendTimer());
  cycleAfter(5000);
  EXPECT_FALSE(sender->hasResendTimer());
}

TEST_F(ReportServiceTest, AfterARestartTheCacheGoesOutTenAtATimeAndAckedItemsLeaveTheFile) {
  // The service restarts on the same folder, which an earlier run left
  // (the first context writes its own empty cache as it goes).
  collector.reset();
  context->stopService();
  context.reset();
  // Fifteen records left by an earlier run, and three the cycle drops.
  const std::string file = dir.path() + "/kovrareport.dat";
  {
    cache::ReportCacheDocument old;
    const int64_t now = static_cast<int64_t>(commons::wall_clock_ms());
    for (int i = 0; i < 15; ++i) {
      cache::ReportCacheItem item;
      item.payload = "cached-" + std::to_string(i);
      item.sent_ts = now - 1000 * i;
      item.level = 20;
      old.reportCacheList[ReportService::cacheKey(item.payload)] = item;
    }
    cache::ReportCacheItem empty;
    empty.sent_ts = now;
    empty.level = 10;
    // First in key order, so the first cycle walks them.
    const int64_t first = std::numeric_limits<int64_t>::min();
    old.reportCacheList[first] = empty;
    cache::ReportCacheItem stale;
    stale.payload = "eight-days-old";
    stale.sent_ts = now - 8LL * 86400000;
    stale.level = 10;
    old.reportCacheList[first + 1] = stale;
    cache::ReportCacheItem level30;
    level30.payload = "level-30";
    level30.sent_ts = now;
    level30.level = 30;
    old.reportCacheList[first + 2] = level30;
    old.__isset.reportCacheList = true;
    ASSERT_TRUE(cache::writeCacheFile(file, old));
  }
  {
    RtcEngineContextEx c;
    c.appId = "app";
    context = std::make_unique<RtcContext>(engine, c);
    protocol::CmdStartService cmd;
    cmd.dataDir = dir.path();
    cmd.pluginDir = dir.path();
    context->startService(cmd);
    context->networkMonitor()->onNetworkChange(snapshot(commons::network::NETWORK_LAN));
    collector = std::make_unique<ReportCollector>(context->eventLoop.base(), "127.0.0.1",
                                                  ReportAckMode::kAll, [](const std::string&) {});
  }
  ASSERT_EQ(reportCache().reportCacheList.size(), 18u);
  makeSender(ReportAckMode::kAll);
  // The first send runs the first cache cycle: the three bad items go
  // unsent, ten of the others go out.
  EXPECT_EQ(send("new", 10, 0), 0);
  ASSERT_TRUE(receive(11));
  ASSERT_TRUE(settleUntil([&] { return sender->inFlightCount() == 0; }));
  EXPECT_EQ(collector->received().size(), 11u);
  EXPECT_EQ(reportCache().reportCacheList.size(), 5u);
  std::set<std::string> sent;
  for (size_t i = 1; i < collector->received().size(); ++i) {
    const Header h = parse(collector->received()[i].bytes);
    EXPECT_EQ(h.version, 0);
    EXPECT_EQ(h.needAck, 1);
    EXPECT_EQ(h.payload.compare(0, 7, "cached-"), 0) << h.payload;
    sent.insert(h.payload);
  }
  EXPECT_EQ(sent.size(), 10u);
  EXPECT_EQ(sender->inFlightCount(), 0u);

  // The next cycle sends the last five; the last acknowledgement empties
  // the cache and the file follows.
  commons::advance_steady_clock_for_testing(10000);
  sender->onCacheReportTimer();
  ASSERT_TRUE(receive(16));
  ASSERT_TRUE(settleUntil([&] { return reportCache().reportCacheList.empty(); }));
  EXPECT_TRUE(reportCache().reportCacheList.empty());
  const std::string read = pythonReadsReportCache(file);
  EXPECT_NE(read.find("items 0"), std::string::npos) << read;

  // On 2G the cycle sends nothing.
  cache::ReportCacheItem item;
  item.payload = "waits";
  item.sent_ts = static_cast<int64_t>(commons::wall_clock_ms());
  item.level = 10;
  reportCache().reportCacheList[9] = item;
  context->networkMonitor()->onNetworkChange(snapshot(commons::network::NETWORK_MOBILE_2G));
  sender->onCacheReportTimer();
  settle();
  EXPECT_EQ(collector->received().size(), 16u);
  EXPECT_EQ(reportCache().reportCacheList.size(), 1u);
}

TEST_F(ReportServiceTest, FourHundredPendingRecordsSendTheNextOnceWithoutAck) {
  makeSender(ReportAckMode::kNone);
  // In batches, so the collector's socket buffer never overflows.
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(send("r" + std::to_string(i), 10, 3), 0);
    if (i % 50 == 49) {
      ASSERT_TRUE(receive(static_cast<size_t>(i + 1)));
    }
  }
  EXPECT_EQ(sender->pendingCount(), 400u);
  EXPECT_EQ(send("one-too-many", 10, 3), 0);
  ASSERT_TRUE(receive(401));
  const Header last = parse(collector->received().back().bytes);
  EXPECT_EQ(last.payload, "one-too-many");
  EXPECT_EQ(last.needAck, 0);
  EXPECT_EQ(last.seq, 0u);
  EXPECT_EQ(sender->pendingCount(), 400u);
  EXPECT_EQ(sender->sequence(), 400u);
}

TEST_F(ReportServiceTest, OnlyAWholeAckFromTheServerCounts) {
  makeSender(ReportAckMode::kNone);
  ASSERT_EQ(send("needs-ack", 10, 5), 0);
  ASSERT_TRUE(receive(1));
  const std::string header = collector->received()[0].bytes.substr(0, 12);
  std::string ack = header;
  ack[0] = 12;
  ack[1] = 0;
  const sockaddr_t to = sender->localAddress().is_ipv4()
                            ? commons::ip::to_address("127.0.0.1", sender->localAddress().port())
                            : sockaddr_t();
  ASSERT_FALSE(to.empty());

  // From another port of this machine: a forgery.
  ReportCollector other(context->eventLoop.base(), "127.0.0.1", ReportAckMode::kNone,
                        [](const std::string&) {});
  ASSERT_EQ(other.start(0), 0);
  ASSERT_TRUE(other.send(to, ack));
  // From the server's port but cut short (eight bytes, length 8).
  std::string shortAck = ack.substr(0, 8);
  shortAck[0] = 8;
  ASSERT_TRUE(collector->send(to, shortAck));
  settle();
  EXPECT_FALSE(sender->isAcked(1));

  // The forged cache acknowledgement does not erase a cached record either.
  cache::ReportCacheItem item;
  item.payload = "cached";
  item.sent_ts = static_cast<int64_t>(commons::wall_clock_ms());
  item.level = 10;
  reportCache().reportCacheList[ReportService::cacheKey("cached")] = item;
  commons::advance_steady_clock_for_testing(10000);
  sender->onCacheReportTimer();
  ASSERT_TRUE(receive(2));
  std::string cacheAck = collector->received()[1].bytes.substr(0, 12);
  cacheAck[0] = 12;
  cacheAck[1] = 0;
  ASSERT_TRUE(other.send(to, cacheAck));
  settle();
  EXPECT_EQ(reportCache().reportCacheList.size(), 1u);
  EXPECT_EQ(sender->inFlightCount(), 1u);

  // The server's own whole acknowledgements count.
  ASSERT_TRUE(collector->send(to, ack));
  ASSERT_TRUE(collector->send(to, cacheAck));
  ASSERT_TRUE(settleUntil([&] { return sender->isAcked(1) && sender->inFlightCount() == 0; }));
  EXPECT_TRUE(sender->isAcked(1));
  EXPECT_TRUE(reportCache().reportCacheList.empty());
  EXPECT_EQ(sender->inFlightCount(), 0u);
}

TEST_F(ReportServiceTest, SettingTheWallClockBackNeitherCachesNorDropsEarly) {
  makeSender(ReportAckMode::kNone);
  ASSERT_EQ(send("pending", 10, 5), 0);
  ASSERT_TRUE(receive(1));
  // A cached item from before the clock was set back.
  cache::ReportCacheItem item;
  item.payload = "stamped-ahead";
  item.sent_ts = static_cast<int64_t>(commons::wall_clock_ms());
  item.level = 10;
  reportCache().reportCacheList[ReportService::cacheKey(item.payload)] = item;

  commons::shift_wall_clock_for_testing(-60000);
  struct Restore {
    ~Restore() { commons::shift_wall_clock_for_testing(60000); }
  } restore;
  // The pending record is resent, not cached, and stays pending.
  cycleAfter(5000);
  ASSERT_TRUE(receive(2));
  const Header resent = parse(collector->received()[1].bytes);
  EXPECT_EQ(resent.payload, "pending");
  EXPECT_EQ(resent.version, 0);
  EXPECT_EQ(reportCache().reportCacheList.size(), 1u);
  EXPECT_EQ(sender->pendingCount(), 1u);
  // The cached item stamped in the future is sent.
  sender->onCacheReportTimer();
  ASSERT_TRUE(receive(3));
  EXPECT_EQ(parse(collector->received()[2].bytes).payload, "stamped-ahead");
  EXPECT_EQ(reportCache().reportCacheList.size(), 1u);
}

TEST_F(ReportServiceTest, TheAckRateCountsRecordsOlderThanTenSeconds) {
  makeSender(ReportAckMode::kEverySecond);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(send("rate-" + std::to_string(i), 10, 5), 0);
  ASSERT_TRUE(receive(4));
  ASSERT_TRUE(settleUntil([&] { return sender->isAcked(2) && sender->isAcked(4); }));
  // Records 2 and 4 are acknowledged, the resent 1 and 3 are not.
  collector->setMode(ReportAckMode::kNone);
  cycleAfter(5000);  // 5 s: too young to count
  EXPECT_EQ(sender->ackRate(), 0);
  receive(6);
  cycleAfter(5001);  // 10,001 ms
  EXPECT_EQ(sender->ackRate(), 50);
}

TEST_F(ReportServiceTest, TheReportHostsAddressesGoFirstOnceTheLookupAnswers) {
  if (!fakes::loopback_dns_server::available()) GTEST_SKIP() << "dnsmasq is not installed";
  fakes::loopback_dns_server dns;
  ASSERT_TRUE(dns.start("127.0.0.1 report.kovra.test\n"));
  network_info_t info = snapshot(commons::network::NETWORK_LAN);
  info.dns_list = {dns.server()};
  context->networkMonitor()->onNetworkChange(std::move(info));
  context->dnsParserManager()->set_timeout(1000, 1);
  ASSERT_EQ(collector->start(0), 0);
  const struct {
    const char* host;
    bool answered;
  } cases[] = {{"missing.kovra.test", false}, {"report.kovra.test", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Deployment d;
    // A built-in entry that is never sent to before the answer.
    d.reportAddresses = {"127.0.0.9"};
    d.reportHost = c.host;
    d.reportPort = collector->port();
    setDeployment(d);
    sender = std::make_unique<ReportService>(*context);
    EXPECT_TRUE(sender->hasDnsTimer());
    EXPECT_EQ(commons::ip::to_string(sender->destination()),
              "127.0.0.9:" + std::to_string(collector->port()));
    commons::event_engine& loop = context->eventLoop;
    auto stop = loop.create_timer([&] { loop.break_loop(); }, 1500, false);
    stop->schedule(1500);
    auto poll = loop.create_timer([&] { if (!sender->hasDnsTimer()) loop.break_loop(); }, 2, true);
    loop.run();
    EXPECT_EQ(sender->hasDnsTimer(), !c.answered);
    EXPECT_EQ(sender->maxDnsParseTime() >= 0, c.answered);
    const std::string expected = c.answered ? "127.0.0.1" : "127.0.0.9";
    EXPECT_EQ(commons::ip::to_string(sender->destination()),
              expected + ":" + std::to_string(collector->port()));
    EXPECT_EQ(sender->endpoints().front(), expected);
  }
  // The answer's address is where reports go.
  EXPECT_EQ(send("via-dns", 10, 0), 0);
  ASSERT_TRUE(receive(1));
  EXPECT_EQ(parse(collector->received()[0].bytes).payload, "via-dns");
}

TEST(ReportServiceFitTest, Nat64FittingBothWays) {
  // The expected synthesised address as Python's ipaddress module makes it.
  int status = 0;
  std::string synthesised = runCommand(
      std::string(KOVRA_PYTHON) +
          " -c \"import ipaddress; print(ipaddress.IPv6Address(int(ipaddress.IPv6Address("
          "'64:ff9b::')) | int(ipaddress.IPv4Address('192.0.2.1'))))\"",
      status);
  ASSERT_EQ(status, 0) << synthesised;
  while (!synthesised.empty() && synthesised.back() == '\n') synthesised.pop_back();
  EXPECT_EQ(synthesised, "64:ff9b::c000:201");
  const std::vector<uint8_t> learned = {0x20, 0x01, 0x0d, 0xb8, 0, 0x64, 0, 0, 0, 0, 0, 0};
  const struct {
    const char* in;
    bool ipv6Only;
    const std::vector<uint8_t>* prefix;
    std::string out;  // "" : unusable
  } cases[] = {
      {"192.0.2.1", true, nullptr, synthesised},
      {"192.0.2.1", true, &learned, "2001:db8:64::c000:201"},
      {"2001:db8::1", true, nullptr, "2001:db8::1"},
      {"64:ff9b::c000:201", false, nullptr, "192.0.2.1"},
      {"::ffff:192.0.2.1", false, nullptr, "192.0.2.1"},
      {"2001:db8:64::c000:201", false, &learned, "192.0.2.1"},
      {"2001:db8::1", false, nullptr, ""},
      {"192.0.2.1", false, nullptr, "192.0.2.1"},
  };
  for (const auto& c : cases) {
    const sockaddr_t fitted =
        ReportService::fitDestination(commons::ip::to_address(c.in, 8000), c.ipv6Only, c.prefix);
    EXPECT_EQ(commons::ip::address_text(fitted), c.out) << c.in << " " << c.ipv6Only;
    if (!c.out.empty()) {
      EXPECT_EQ(fitted.port(), 8000) << c.in;
    }
  }
  EXPECT_TRUE(ReportService::fitDestination(sockaddr_t(), false, nullptr).empty());
  EXPECT_TRUE(ReportService::fitDestination(sockaddr_t(), true, nullptr).empty());
}

}  // namespace report_service_test
}  // namespace rtc
}  // namespace kovra
