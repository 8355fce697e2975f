// The record conventions the report and cache records keep: presence flags
// and setters, lenient reading, copy, swap and printing, and the item
// codec's failure answers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>

#include "engine/report/compact_codec.h"
#include "engine/report/report_item_codec.h"
#include "engine/report/zeldk_report_items_types.h"
#include "engine/services/cache_items_types.h"

namespace kovra {
namespace report {
namespace {

using namespace io::kovra::pimlo;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

template <class Record>
std::string text(const Record& r) {
  std::ostringstream out;
  out << r;
  return out.str();
}

TEST(ReportRecordsTest, SettersFlagOptionalFieldsOnly) {
  ReportItem item;
  item.__set_uri(1001);
  EXPECT_EQ(item.uri, 1001);
  EXPECT_FALSE(item.__isset.uri);
  ZeldkSession session;
  item.__set_zeldkSession(session);
  EXPECT_TRUE(item.__isset.zeldkSession);

  ZeldkErrorCodeItem error;
  error.__set_lts(5);
  error.__set_error(6);
  EXPECT_FALSE(error.__isset.lts);
  EXPECT_FALSE(error.__isset.error);

  // The same rule in the cache schema.
  ::kovra::rtc::cache::ReportCacheItem cached;
  cached.__set_sent_ts(1);
  cached.__set_payload("p");
  cached.__set_level(10);
  EXPECT_FALSE(cached.__isset.sent_ts || cached.__isset.payload || cached.__isset.level);
  ::kovra::rtc::cache::Policy policy;
  policy.__set_expired(1000);
  policy.__set_params("x");
  EXPECT_FALSE(policy.__isset.expired);
  EXPECT_TRUE(policy.__isset.params);

  ZeldkDeviceStatChange change;
  change.__set_StateType(3);
  EXPECT_TRUE(change.__isset.StateType);
  EXPECT_EQ(text(change), "ZeldkDeviceStatChange(header=<null>, deviceType=<null>, StateType=3)");
}

TEST(ReportRecordsTest, ReadingSkipsUnknownIdsAndWrongWireTypes) {
  // uri 1007, an unknown i32 field 5000, then member 1007 (an empty struct).
  const std::string wire = bytes({0x15, 0xDE, 0x0F, 0x05, 0x90, 0x4E, 0x02, 0x0C, 0xDE, 0x0F,
                                  0x00, 0x00});
  ReportItem item;
  ASSERT_TRUE(parseReportItem(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), item));
  EXPECT_EQ(item.uri, 1007);
  EXPECT_TRUE(item.__isset.uri);  // read fields flag default ones too
  EXPECT_TRUE(item.__isset.zeldkViLocalFrame);

  // uri as a string: skipped, its flag clear.
  ReportItem other;
  ASSERT_TRUE(decodeCompact(bytes({0x18, 0x01, 0x61, 0x00}), other));
  EXPECT_EQ(other.uri, 0);
  EXPECT_FALSE(other.__isset.uri);

  // Ids 2 to 4 are not used in the session record.
  ZeldkSession session;
  ASSERT_TRUE(decodeCompact(bytes({0x25, 0x02, 0x18, 0x01, 0x62, 0x16, 0x04, 0x18, 0x01,
                                   0x61, 0x00}),
                            session));
  EXPECT_TRUE(session.__isset.vk);
  EXPECT_EQ(session.vk, "a");
  EXPECT_EQ(text(session.header), "ZeldkHeader(sid=<null>, cname=<null>, cid=<null>, lts=<null>, "
                                  "ip=<null>, uid=<null>, success=<null>, elapse=<null>, peer=<null>)");

  // Only peerAddr present.
  ZeldkP2PSuccStun stun;
  ASSERT_TRUE(decodeCompact(bytes({0x88, 0x03, 0x61, 0x3A, 0x31, 0x00}), stun));
  EXPECT_EQ(stun.peerAddr, "a:1");
  EXPECT_FALSE(stun.__isset.peerIP);
  EXPECT_FALSE(stun.__isset.peerPort);
}

TEST(ReportRecordsTest, ReadingReplacesWhatAListHeld) {
  ZeldkCounter counter;
  counter.items.resize(3);
  ASSERT_TRUE(decodeCompact(bytes({0x29, 0x1C, 0x35, 0x04, 0x15, 0x02, 0x00, 0x00}), counter));
  ASSERT_EQ(counter.items.size(), 1u);
  EXPECT_EQ(counter.items[0].value, 2);
  EXPECT_EQ(counter.items[0].id, 1);
}

// Peak resident memory (KiB) of a child that decodes bytes into a fresh
// Record, above what the child held before; -1 when it could not be told.
template <class Record>
long decodingPeakKiB(const std::string& input) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    Record record;
    const bool ok = decodeCompact(input, record);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const long grown = ok ? -2 : after.ru_maxrss - before.ru_maxrss;
    (void)!::write(fds[1], &grown, sizeof grown);
    ::_exit(0);
  }
  ::close(fds[1]);
  long grown = -1;
  if (::read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return grown;
}

std::string varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

// A list header that claims an element for nearly every byte of a 1 MB
// input, the rest being bytes that end the list at its first element:
// nothing is made room for beyond what was read.
TEST(ReportRecordsTest, AListHeaderMakesNoRoomForElementsNotRead) {
  const size_t total = 1 << 20;
  // A report counter's item list (structs), and a cache document's address
  // list (strings) two maps deep.
  std::string counter = bytes({0x29, 0xFC}) + varint(total - 8);
  counter += std::string(total - counter.size(), '\xFF');
  std::string cache = bytes({0x5B, 0x01, 0x8B, 0x00, 0x01, 0x8C, 0x00, 0x29, 0xF8}) +
                      varint(total - 16);
  cache += std::string(total - cache.size(), '\xFF');
  const long counterKiB = decodingPeakKiB<ZeldkCounter>(counter);
  const long cacheKiB = decodingPeakKiB<rtc::cache::CacheDocument>(cache);
  EXPECT_GE(counterKiB, 0);
  EXPECT_GE(cacheKiB, 0);
  EXPECT_LT(counterKiB, 8 * 1024);
  EXPECT_LT(cacheKiB, 8 * 1024);

  // Elements that are there are all read, one by one.
  ZeldkCounter many;
  std::string items = bytes({0x29, 0xFC}) + varint(100000) + std::string(100000, '\0') + bytes({0});
  ASSERT_TRUE(decodeCompact(items, many));
  EXPECT_EQ(many.items.size(), 100000u);
}

TEST(ReportRecordsTest, CopyAndSwapTakeTheFlagsAlong) {
  ReportItem item;
  item.__set_uri(1018);
  ZeldkP2PSwitch sw;
  sw.__set_status(1);
  sw.__set_reportTs(1700000000000LL);
  item.__set_zeldkP2PSwitch(sw);
  std::string original;
  ASSERT_TRUE(serializeReportItem(item, original));

  ReportItem copy(item);
  std::string copied;
  ASSERT_TRUE(serializeReportItem(copy, copied));
  EXPECT_EQ(copied, original);
  ReportItem assigned;
  assigned = item;
  EXPECT_TRUE(assigned.zeldkP2PSwitch.__isset.reportTs);

  ReportItem empty;
  swap(empty, copy);
  std::string swapped;
  ASSERT_TRUE(serializeReportItem(empty, swapped));
  EXPECT_EQ(swapped, original);
  ASSERT_TRUE(serializeReportItem(copy, swapped));
  EXPECT_EQ(swapped, bytes({0x15, 0x00, 0x00}));
}

TEST(ReportRecordsTest, PrintingShowsNullForClearOptionalFields) {
  ZeldkP2PSwitch sw;
  sw.__set_status(1);
  EXPECT_EQ(text(sw), "ZeldkP2PSwitch(header=<null>, status=1, reportTs=<null>)");
  ZeldkErrorCodeItem error;
  EXPECT_EQ(text(error), "ZeldkErrorCodeItem(lts=0, error=0)");
}

TEST(ReportRecordsTest, AnItemIsTheStructAloneAndWhatFollowsItIsIgnored) {
  ReportItem item;
  item.__set_uri(1006);
  ZeldkPeer peer;
  peer.__set_peerUid(4294967295LL);
  item.__set_zeldkPeer(peer);
  std::string wire;
  ASSERT_TRUE(serializeReportItem(item, wire));
  // uri, the member's long field header, its field, two stops; nothing else.
  EXPECT_EQ(wire, bytes({0x15, 0xDC, 0x0F, 0x0C, 0xDC, 0x0F, 0x26, 0xFE, 0xFF, 0xFF, 0xFF,
                         0x1F, 0x00, 0x00}));
  const std::string trailing = wire + bytes({0x15, 0x02, 0xFF});
  ReportItem back;
  ASSERT_TRUE(parseReportItem(reinterpret_cast<const uint8_t*>(trailing.data()),
                              trailing.size(), back));
  EXPECT_EQ(back.zeldkPeer.peerUid, 4294967295LL);
}

TEST(ReportRecordsTest, MalformedInputIsRefusedWithoutAnException) {
  const struct {
    const char* what;
    std::string wire;
  } cases[] = {
      {"empty", ""},
      {"cut inside the member", bytes({0x15, 0xDC, 0x0F, 0x0C, 0xDC, 0x0F, 0x26, 0xFE})},
      {"no field stop", bytes({0x15, 0x02})},
      {"unknown type code", bytes({0x1D, 0x00})},
      {"list count past the end", bytes({0x19, 0xF8, 0xFF, 0xFF, 0xFF, 0x07})},
      {"string length past the end", bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x61})},
      {"negative count", bytes({0x19, 0xF8, 0x80, 0x80, 0x80, 0x80, 0x08})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReportItem item;
    item.__set_uri(5);
    item.__isset.zeldkP2POpen = true;
    EXPECT_FALSE(parseReportItem(reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size(),
                                 item));
    // Nothing of the part-read item survives.
    std::string wire;
    ASSERT_TRUE(serializeReportItem(item, wire));
    EXPECT_EQ(wire, bytes({0x15, 0x00, 0x00}));
  }
}

}  // namespace
}  // namespace report
}  // namespace kovra
