// The byte-exact compact encodings of the report and cache records: each
// record built as the report server and the cache files expect is encoded
// to exactly these bytes and decodes back to an equal record, presence
// flags included.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/report/compact_codec.h"
#include "engine/report/zeldk_report_items_types.h"
#include "engine/services/cache_items_types.h"

namespace kovra {
namespace report {
namespace {

using namespace io::kovra::pimlo;
namespace cache = ::kovra::rtc::cache;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

template <class Record>
std::string printed(const Record& record) {
  std::ostringstream out;
  out << record;
  return out.str();
}

struct Vector {
  const char* name;
  const char* bytes;  // as hex() prints them
  // Encodes the record the row builds; decodes the bytes into a fresh
  // record of the same type and tells whether it equals the built one.
  std::function<std::string()> encode;
  std::function<::testing::AssertionResult(const std::string&)> decodesEqual;
};

template <class Record>
Vector row(const char* name, const char* bytes, std::function<void(Record&)> build) {
  Vector v;
  v.name = name;
  v.bytes = bytes;
  v.encode = [build]() {
    Record r;
    build(r);
    std::string out;
    EXPECT_TRUE(encodeCompact(r, out));
    return out;
  };
  v.decodesEqual = [build](const std::string& wire) -> ::testing::AssertionResult {
    Record want;
    build(want);
    Record got;
    std::string error;
    if (!decodeCompact(wire, got, &error)) return ::testing::AssertionFailure() << error;
    // operator== compares the flags of optional fields; the printed form
    // shows them as "<null>" too.
    if (!(got == want) || printed(got) != printed(want))
      return ::testing::AssertionFailure() << printed(got) << " != " << printed(want);
    return ::testing::AssertionSuccess();
  };
  return v;
}

const std::vector<Vector>& vectors() {
  static const std::vector<Vector> table = {
      // The envelope.
      row<ReportItem>("empty item", "15 00 00", [](ReportItem&) {}),
      row<ReportItem>("item 1007, empty member", "15 DE 0F 0C DE 0F 00 00",
                      [](ReportItem& r) {
                        r.__set_uri(1007);
                        r.__isset.zeldkViLocalFrame = true;
                      }),
      row<ReportItem>("uri set alone", "15 D2 0F 00", [](ReportItem& r) { r.__set_uri(1001); }),
      // The common header.
      row<ZeldkHeader>("header sid and lts", "18 01 73 36 02 00",
                       [](ZeldkHeader& h) {
                         h.__set_lts(1);
                         h.__set_sid("s");
                       }),
      row<ZeldkHeader>("header success false", "72 00",
                       [](ZeldkHeader& h) { h.__set_success(false); }),
      row<ZeldkHeader>("header uid 4294967295", "66 FE FF FF FF 1F 00",
                       [](ZeldkHeader& h) { h.__set_uid(4294967295LL); }),
      // Counters, session, signalling and media.
      row<ZeldkCounter>("counter of one item", "29 1C 35 04 15 02 00 00",
                        [](ZeldkCounter& c) {
                          ZeldkCounterItem item;
                          item.__set_id(1);
                          item.__set_value(2);
                          c.__set_items({item});
                        }),
      row<ZeldkCounter>("counter, empty items flagged", "29 0C 00",
                        [](ZeldkCounter& c) { c.__set_items({}); }),
      row<ZeldkSession>("session vk and os1", "58 01 61 95 10 00",
                        [](ZeldkSession& s) {
                          s.__set_os1(8);
                          s.__set_vk("a");
                        }),
      row<ZeldkZel>("zel first success", "91 00", [](ZeldkZel& z) { z.__set_firstSuccess(true); }),
      row<ZeldkPeer>("peer uid 4294967295", "26 FE FF FF FF 1F 00",
                     [](ZeldkPeer& p) { p.__set_peerUid(4294967295LL); }),
      // Peer-to-peer, errors, network and video streams.
      row<ZeldkP2POpen>("record with no flag", "00", [](ZeldkP2POpen&) {}),
      row<ZeldkErrorCodeItem>("error code item of zeros", "16 00 15 00 00",
                              [](ZeldkErrorCodeItem&) {}),
      row<ZeldkP2PSwitch>("p2p switch status 1", "24 02 00",
                          [](ZeldkP2PSwitch& s) { s.__set_status(1); }),
      row<ZeldkP2PJoinIce>("join ice map in key order", "4B 02 88 01 61 01 78 01 62 01 79 00",
                           [](ZeldkP2PJoinIce& j) {
                             j.externalAddresses["b"] = "y";
                             j.externalAddresses["a"] = "x";
                             j.__isset.externalAddresses = true;
                           }),
      row<ZeldkNetOb2>("netob2 binary payload", "28 02 61 62 00",
                       [](ZeldkNetOb2& n) { n.__set_payload("ab"); }),
      row<ZeldkNetOb3>("netob3 byte list", "29 23 01 02 00",
                       [](ZeldkNetOb3& n) { n.__set_payload({1, 2}); }),
      row<ZeldkViRemoteFrameDecoded>("decoded frame height before width", "35 02 15 04 00",
                                     [](ZeldkViRemoteFrameDecoded& f) {
                                       f.__set_width(2);
                                       f.__set_height(1);
                                     }),
      // Records of other clients.
      row<Zelb2s>("port 65535 as -1", "64 01 00",
                  [](Zelb2s& z) { z.__set_source_port(static_cast<int16_t>(65535)); }),
      row<WrtcPubStream>("pub stream audio true", "21 00",
                         [](WrtcPubStream& p) { p.__set_audio(true); }),
      row<WrtcPubStream>("pub stream audio false", "22 00",
                         [](WrtcPubStream& p) { p.__set_audio(false); }),
      // The cache files.
      row<cache::CacheDocument>("empty cache document", "00", [](cache::CacheDocument&) {}),
      row<cache::ReportCacheDocument>("empty report cache flagged", "1B 00 00",
                                      [](cache::ReportCacheDocument& d) {
                                        d.__set_reportCacheList({});
                                      }),
      row<cache::DnsItem2>("dns item of zeros", "16 00 19 08 00", [](cache::DnsItem2&) {}),
      row<cache::ReportCacheItem>("report cache item of zeros", "16 00 28 00 15 00 00",
                                  [](cache::ReportCacheItem&) {}),
      row<cache::CacheDocument>(
          "dnsList2 document",
          "5B 01 8B 01 6B 01 8C 01 68 16 80 C6 0A 19 18 07 31 2E 32 2E 33 2E 34 00 00",
          [](cache::CacheDocument& d) {
            cache::DnsItem2 answer;
            answer.__set_expired(86400);
            answer.__set_ipList({"1.2.3.4"});
            d.dnsList2["k"]["h"] = answer;
            d.__isset.dnsList2 = true;
          }),
      row<cache::Policy>("policy without params", "16 D0 0F 00",
                         [](cache::Policy& p) { p.__set_expired(1000); }),
  };
  return table;
}

TEST(RecordVectorsTest, EveryRecordEncodesToItsBytesAndDecodesBackEqual) {
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    const std::string wire = v.encode();
    EXPECT_EQ(hex(wire), v.bytes);
    EXPECT_TRUE(v.decodesEqual(wire));
  }
}

TEST(RecordVectorsTest, LikeRecordsEncodeAlike) {
  // The record name takes no part in the compact encoding.
  Zelb2s a;
  WrtcBrowser2Gateway b;
  a.__set_cid(4294967295LL);
  b.__set_cid(4294967295LL);
  a.__set_dest_port(443);
  b.__set_dest_port(443);
  std::string wa, wb;
  ASSERT_TRUE(encodeCompact(a, wa));
  ASSERT_TRUE(encodeCompact(b, wb));
  EXPECT_EQ(hex(wa), hex(wb));
  WrtcSubStream s;
  WrtcUnsubStream u;
  s.__set_peerUid(7);
  u.__set_peerUid(7);
  ASSERT_TRUE(encodeCompact(s, wa));
  ASSERT_TRUE(encodeCompact(u, wb));
  EXPECT_EQ(wa, wb);
  WhiteBoardJoinWebSocket j;
  WhiteBoardQuitWebSocket q;
  j.__set_uid("12");
  q.__set_uid("12");
  ASSERT_TRUE(encodeCompact(j, wa));
  ASSERT_TRUE(encodeCompact(q, wb));
  EXPECT_EQ(wa, wb);
}

}  // namespace
}  // namespace report
}  // namespace kovra
