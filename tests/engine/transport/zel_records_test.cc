// Records inside media edge packets: each packs to its fixed size, reads
// back field for field, and refuses to be read from fewer bytes.
#include "engine/transport/zel_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {
namespace protocol {
namespace {

using commons::packer;
using commons::unpacker;
using commons::wire_min_size;

struct RecordCase {
  const char* name;
  size_t wire_size;      // from the record's layout
  size_t declared_size;  // wire_min_size of the record type
  std::function<std::string()> pack;                 // a record with distinct values
  std::function<bool(unpacker&)> read_matches;       // reads one and compares
  std::function<void(unpacker&)> read;               // reads one, ignoring the values
};

template <class R>
RecordCase record_case(const char* name, size_t wire_size, R value) {
  RecordCase c;
  c.name = name;
  c.wire_size = wire_size;
  c.declared_size = wire_min_size<R>::value;
  c.pack = [value]() {
    packer p(0, 0);
    p << value;
    return std::string(p.data(), p.position());
  };
  c.read_matches = [value](unpacker& u) {
    R r;
    u >> r;
    return r == value;
  };
  c.read = [](unpacker& u) {
    R r;
    u >> r;
    EXPECT_EQ(r, R()) << "a record cut short must read as all zeros";
  };
  return c;
}

std::vector<RecordCase> cases() {
  LastMileStat lm;
  lm.clientSent = 0x01020304;
  lm.serverReceived = 0x05060708;
  lm.serverSent = 0x090a0b0c;

  Video3Header vh;
  vh.frameTs = 0x00abcdef;
  vh.tag1 = 1;
  vh.tag2 = 2;
  vh.setTypeAndStream(1, 2);
  vh.codecKind = 2;
  vh.sizeFlags = (3 << 2) | 1;
  vh.interop = 10;
  vh.reserved1 = 0x1111;
  vh.reserved2 = 0x22222222;

  video_stat vs;
  vs.reserved = 0x3344;
  vs.jitter = {1, 2, 3, 4, 5};
  vs.lost = 7;
  vs.rate1 = 500;
  vs.rate2 = 600;

  PPeerState_v2 ps;
  ps.uid = 42;
  ps.state = 0x45;
  ps.width = 640;
  ps.height = 360;
  ps.fps = 15;

  return {record_case("LastMileStat", 12, lm), record_case("Video3Header", 16, vh),
          record_case("video_stat", 17, vs), record_case("PPeerState_v2", 14, ps)};
}

TEST(ZelRecordsTest, FixedSizesRoundTripAndShortReads) {
  for (const RecordCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.pack();
    EXPECT_EQ(bytes.size(), c.wire_size);
    EXPECT_EQ(c.declared_size, c.wire_size);

    unpacker whole(bytes.data(), bytes.size());
    EXPECT_TRUE(c.read_matches(whole));
    EXPECT_FALSE(whole.failed());
    EXPECT_EQ(whole.remaining(), 0u);

    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      // An exact-size copy, so a read past the end is caught by the sanitizer.
      std::vector<char> shorter(bytes.begin(), bytes.begin() + cut);
      unpacker u(shorter.data(), shorter.size());
      c.read(u);
      EXPECT_TRUE(u.failed()) << "cut at " << cut;
    }
  }
}

TEST(ZelRecordsTest, Video3HeaderNibbles) {
  Video3Header h;
  h.setTypeAndStream(2, 1);
  EXPECT_EQ(h.typeAndStream, 0x21);
  EXPECT_EQ(h.frameType(), 2);
  EXPECT_EQ(h.streamType(), 1);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
