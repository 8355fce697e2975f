// The compositing layout records in the compact protocol: golden bytes
// worked out by hand from the field ids and types, the SEI block around
// them, Debian's python3-thrift reading what we write, and a reader that
// refuses truncated or hostile input instead of running past it.
#include "engine/rtc/media/video_compositing_layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/rtc/media/compact_protocol.h"
#include "engine/rtc/media/sei_encoder.h"
#include "tests/fakes/engine_test_support.h"

namespace kovra {
namespace rtc {
namespace {

using sei::Canvas;
using sei::Region;
using sei::VideoCompositingLayout;
using Bytes = std::vector<uint8_t>;

Region makeRegion(int32_t uid, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode) {
  Region r;
  r.uid = uid;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  r.renderMode = mode;
  return r;
}

// 640 x 360, no regions.
VideoCompositingLayout noRegions() {
  VideoCompositingLayout layout;
  Canvas canvas;
  canvas.width = 640;
  canvas.height = 360;
  layout.setCanvas(canvas);
  layout.ts = 1;
  return layout;
}

// 1280 x 720 on #00FF7F, one region (no z-order), application data "ab".
VideoCompositingLayout oneRegion() {
  VideoCompositingLayout layout;
  Canvas canvas;
  canvas.width = 1280;
  canvas.height = 720;
  canvas.setBgColor(0x00FF7F);
  layout.setCanvas(canvas);
  Region r = makeRegion(7, 32768, 0, 32768, 65536, 2);
  r.setAlpha(127);
  layout.regions.push_back(r);
  layout.ts = 1500000000000;
  layout.setAppData("ab");
  return layout;
}

// An empty canvas and three regions: a uid above 2^31, a negative x, with
// and without z-order and alpha.
VideoCompositingLayout threeRegions() {
  VideoCompositingLayout layout;
  layout.setCanvas(Canvas());
  Region r1 = makeRegion(static_cast<int32_t>(0xFFFFFFFFu), 0, 0, 65536, 65536, 1);
  r1.setZOrder(1);
  r1.setAlpha(255);
  Region r2 = makeRegion(2, -1, 1, 2, 3, 0);
  r2.setZOrder(100);
  Region r3 = makeRegion(3, 0, 0, 0, 0, 0);
  layout.regions = {r1, r2, r3};
  layout.ts = 64;
  return layout;
}

struct GoldenCase {
  const char* name;
  VideoCompositingLayout (*make)();
  Bytes record;
};

std::vector<GoldenCase> goldenCases() {
  return {
      {"no regions", noRegions,
       {
           0x1C,                    // field 1, struct: canvas
           0x15, 0x80, 0x0A,        //   width 640 (zigzag 1280)
           0x15, 0xD0, 0x05,        //   height 360 (zigzag 720)
           0x00,                    //   stop
           0x19, 0x0C,              // field 2, list: 0 structs
           0x16, 0x02,              // field 3, i64: ts 1
           0x00,                    // stop
       }},
      {"one region", oneRegion,
       {
           0x1C,                                // canvas
           0x15, 0x80, 0x14,                    //   width 1280
           0x15, 0xA0, 0x0B,                    //   height 720
           0x15, 0xFE, 0xFD, 0x07,              //   bgColor 0x00FF7F
           0x00,                                //
           0x19, 0x1C,                          // regions: 1 struct
           0x15, 0x0E,                          //   uid 7
           0x15, 0x80, 0x80, 0x04,              //   x 32768
           0x15, 0x00,                          //   y 0
           0x15, 0x80, 0x80, 0x04,              //   width 32768
           0x15, 0x80, 0x80, 0x08,              //   height 65536
           0x15, 0x04,                          //   renderMode 2
           0x25, 0xFE, 0x01,                    //   alpha 127: field 8, delta 2
           0x00,                                //
           0x16, 0x80, 0xE0, 0xBC, 0xEF, 0xA7, 0x57,  // ts 1500000000000
           0x18, 0x02, 'a', 'b',                // field 4, binary: appData
           0x00,
       }},
      {"three regions", threeRegions,
       {
           0x1C, 0x15, 0x00, 0x15, 0x00, 0x00,  // canvas 0 x 0
           0x19, 0x3C,                          // regions: 3 structs
           0x15, 0x01,                          //   uid -1
           0x15, 0x00, 0x15, 0x00,              //   x, y 0
           0x15, 0x80, 0x80, 0x08,              //   width 65536
           0x15, 0x80, 0x80, 0x08,              //   height 65536
           0x15, 0x02,                          //   renderMode 1
           0x15, 0x02,                          //   zOrder 1
           0x15, 0xFE, 0x03,                    //   alpha 255
           0x00,                                //
           0x15, 0x04,                          //   uid 2
           0x15, 0x01,                          //   x -1
           0x15, 0x02, 0x15, 0x04, 0x15, 0x06,  //   y 1, width 2, height 3
           0x15, 0x00,                          //   renderMode 0
           0x15, 0xC8, 0x01,                    //   zOrder 100
           0x00,                                //
           0x15, 0x06,                          //   uid 3
           0x15, 0x00, 0x15, 0x00, 0x15, 0x00, 0x15, 0x00, 0x15, 0x00,
           0x00,                                //
           0x16, 0x80, 0x01,                    // ts 64
           0x00,
       }},
  };
}

TEST(VideoCompositingLayoutTest, GoldenRecordsAndBlocks) {
  for (const GoldenCase& c : goldenCases()) {
    SCOPED_TRACE(c.name);
    const VideoCompositingLayout layout = c.make();
    Bytes record;
    ASSERT_TRUE(layout.serialize(record));
    EXPECT_EQ(record, c.record);

    Bytes block;
    ASSERT_TRUE(SeiEncoder::makeBlock(layout, block));
    const size_t total = c.record.size() + 4;
    Bytes expected = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), 1, 0};
    expected.insert(expected.end(), c.record.begin(), c.record.end());
    EXPECT_EQ(block, expected);

    VideoCompositingLayout back;
    ASSERT_TRUE(SeiEncoder::decode(block.data(), block.size(), back));
    EXPECT_EQ(back, layout);
    EXPECT_EQ(back.toString(), layout.toString());
  }
}

TEST(VideoCompositingLayoutTest, FifteenRegionsOrMoreUseTheLongListHeader) {
  VideoCompositingLayout layout;
  for (int i = 0; i < 15; ++i) layout.regions.push_back(makeRegion(i, 0, 0, 0, 0, 0));
  Bytes record;
  ASSERT_TRUE(layout.serialize(record));
  // No canvas: the list is field 2 with delta 2, then size 15 as a varint.
  ASSERT_GE(record.size(), 3u);
  EXPECT_EQ(record[0], 0x29);
  EXPECT_EQ(record[1], 0xFC);
  EXPECT_EQ(record[2], 0x0F);
  VideoCompositingLayout back;
  ASSERT_TRUE(back.deserialize(record.data(), record.size()));
  EXPECT_EQ(back, layout);
  EXPECT_FALSE(back.isset.canvas);
}

TEST(VideoCompositingLayoutTest, TextForm) {
  EXPECT_EQ(oneRegion().toString(),
            "VideoCompositingLayout(canvas=Canvas(width=1280, height=720, bgColor=65407), "
            "regions=[Region(uid=7, x=32768, y=0, width=32768, height=65536, renderMode=2, "
            "zOrder=<null>, alpha=127)], ts=1500000000000, appData=ab)");
  EXPECT_EQ(VideoCompositingLayout().toString(),
            "VideoCompositingLayout(canvas=<null>, regions=[], ts=0, appData=<null>)");
  Region r = makeRegion(1, 2, 3, 4, 5, 6);
  r.setZOrder(7);
  EXPECT_EQ(r.toString(),
            "Region(uid=1, x=2, y=3, width=4, height=5, renderMode=6, zOrder=7, alpha=<null>)");
}

TEST(VideoCompositingLayoutTest, EqualityRespectsPresence) {
  Canvas a;
  Canvas b;
  b.bgColor = 5;  // not set: not compared
  EXPECT_EQ(a, b);
  b.setBgColor(0);
  EXPECT_NE(a, b);
  a.setBgColor(0);
  EXPECT_EQ(a, b);
}

// Every prefix of a valid record is refused, and the reader never reads
// outside the range it was given (the copy has no bytes after the prefix).
TEST(VideoCompositingLayoutTest, TruncatedRecordsAreRefused) {
  for (const GoldenCase& c : goldenCases()) {
    SCOPED_TRACE(c.name);
    for (size_t n = 0; n < c.record.size(); ++n) {
      std::vector<uint8_t> prefix(c.record.begin(), c.record.begin() + n);
      VideoCompositingLayout back;
      EXPECT_FALSE(back.deserialize(prefix.data(), prefix.size())) << "prefix " << n;
    }
  }
}

TEST(VideoCompositingLayoutTest, DecodeChecksTheHeader) {
  Bytes block;
  ASSERT_TRUE(SeiEncoder::makeBlock(oneRegion(), block));
  VideoCompositingLayout out;
  ASSERT_TRUE(SeiEncoder::decode(block.data(), block.size(), out));

  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
  };
  const Case cases[] = {
      {"length one less", 0, static_cast<uint8_t>(block.size() - 1)},
      {"length one more", 0, static_cast<uint8_t>(block.size() + 1)},
      {"length high byte", 1, 1},
      {"version 0", 2, 0},
      {"version 2", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = block;
    bad[c.offset] = c.value;
    EXPECT_FALSE(SeiEncoder::decode(bad.data(), bad.size(), out));
  }
  const uint8_t tiny[] = {3, 0, 1};
  EXPECT_FALSE(SeiEncoder::decode(tiny, sizeof tiny, out));
  EXPECT_FALSE(SeiEncoder::decode(nullptr, 0, out));
  const uint8_t headerOnly[] = {4, 0, 1, 0};  // no record at all
  EXPECT_FALSE(SeiEncoder::decode(headerOnly, sizeof headerOnly, out));
}

TEST(VideoCompositingLayoutTest, BlocksThatWouldNotFitTheLengthFieldAreNotMade) {
  VideoCompositingLayout layout = noRegions();
  layout.setAppData(std::string(70000, 'x'));
  Bytes block = {9};
  EXPECT_FALSE(SeiEncoder::makeBlock(layout, block));
  EXPECT_EQ(block, Bytes{9});

  // The largest that fits: 4 bytes of block header, 13 of the layout without
  // data, 1 of field header, 3 of string length (a varint of 15 to 21 bits),
  // then the data. One byte more does not fit.
  const size_t largest = 0xFFFF - 4 - 13 - 1 - 3;
  layout.setAppData(std::string(largest + 1, 'x'));
  EXPECT_FALSE(SeiEncoder::makeBlock(layout, block));
  layout.setAppData(std::string(largest, 'x'));
  ASSERT_TRUE(SeiEncoder::makeBlock(layout, block));
  EXPECT_EQ(block.size(), 0xFFFFu);
  VideoCompositingLayout back;
  ASSERT_TRUE(SeiEncoder::decode(block.data(), block.size(), back));
  EXPECT_EQ(back, layout);
}

// A newer writer's fields, and known fields of an unexpected type, are
// passed over; what we know is still read.
TEST(VideoCompositingLayoutTest, UnknownFieldsAreSkipped) {
  // Built with the writer so that the unknown parts are well formed.
  Bytes bytes;
  CompactProtocolWriter w(bytes);
  w.writeStructBegin();
  w.writeFieldBegin(1, CompactType::Struct);
  w.writeStructBegin();
  w.writeFieldBegin(1, CompactType::I32);
  w.writeI32(640);
  w.writeFieldBegin(2, CompactType::Double);  // height, but not an i32
  w.writeDouble(1.5);
  w.writeFieldBegin(2, CompactType::I32);     // the same id again, right type
  w.writeI32(360);
  w.writeFieldBegin(40, CompactType::Binary);  // long-form id
  w.writeString("future");
  w.writeFieldStop();
  w.writeStructEnd();
  w.writeBoolField(9, true);
  w.writeFieldBegin(10, CompactType::List);
  w.writeListBegin(CompactType::BoolTrue, 3);
  for (int i = 0; i < 3; ++i) w.writeByte(i == 1 ? 2 : 1);
  w.writeFieldBegin(11, CompactType::Map);
  bytes.push_back(0x02);  // map of 2 entries
  bytes.push_back(0x58);  // i32 -> binary
  w.writeI32(-3);
  w.writeString("x");
  w.writeI32(4);
  w.writeString("");
  w.writeFieldBegin(12, CompactType::Struct);  // nested unknown struct
  w.writeStructBegin();
  w.writeFieldBegin(1, CompactType::List);
  w.writeListBegin(CompactType::I64, 2);
  w.writeI64(-1);
  w.writeI64(1LL << 40);
  w.writeFieldBegin(-5, CompactType::Byte);
  w.writeByte(-1);
  w.writeFieldBegin(2, CompactType::I16);
  w.writeI16(-300);
  w.writeFieldStop();
  w.writeStructEnd();
  w.writeFieldBegin(3, CompactType::I64);  // ts, after fields of higher ids
  w.writeI64(99);
  w.writeFieldBegin(2, CompactType::Set);  // regions with a foreign type
  w.writeListBegin(CompactType::I32, 1);
  w.writeI32(5);
  w.writeFieldStop();
  w.writeStructEnd();
  ASSERT_FALSE(w.failed());

  VideoCompositingLayout back;
  ASSERT_TRUE(back.deserialize(bytes.data(), bytes.size()));
  EXPECT_TRUE(back.isset.canvas);
  EXPECT_EQ(back.canvas.width, 640);
  EXPECT_EQ(back.canvas.height, 360);
  EXPECT_FALSE(back.canvas.isset.bgColor);
  EXPECT_TRUE(back.regions.empty());
  EXPECT_EQ(back.ts, 99);
  EXPECT_FALSE(back.isset.appData);
}

TEST(VideoCompositingLayoutTest, HostileInputIsRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      // A list claiming 2^31 - 1 regions in a 7-byte record.
      {"huge list", {0x19, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
      // A string longer than what follows.
      {"long string", {0x48, 0x10, 'a', 'b', 0x00}},
      // A varint that never ends within its type's length.
      {"endless varint", {0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"i32 too wide", {0x1C, 0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x00, 0x00}},
      {"unknown type 13", {0x1D, 0x00}},
      {"stop with a delta", {0x10}},
      {"map of huge size", {0x5B, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x55, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCompositingLayout back;
    EXPECT_FALSE(back.deserialize(c.bytes.data(), c.bytes.size()));
  }
}

// Unknown structs (field 5 holding field 5 holding ...) and lists of lists
// are skipped to a modest depth; deeper ones are refused rather than
// recursing without bound.
Bytes nestedStructs(int depth) {
  Bytes bytes(depth, 0x5C);
  bytes.insert(bytes.end(), depth + 1, 0x00);
  return bytes;
}
Bytes nestedLists(int depth) {
  Bytes bytes = {0x59};
  bytes.insert(bytes.end(), depth - 1, 0x19);  // one element, itself a list
  bytes.push_back(0x05);                       // the innermost: empty list of i32
  bytes.push_back(0x00);
  return bytes;
}

TEST(VideoCompositingLayoutTest, NestingIsBounded) {
  for (int depth : {10, 1000}) {
    SCOPED_TRACE(depth);
    const bool accepted = depth < CompactProtocolReader::kMaxDepth;
    VideoCompositingLayout back;
    const Bytes structs = nestedStructs(depth);
    EXPECT_EQ(back.deserialize(structs.data(), structs.size()), accepted);
    const Bytes lists = nestedLists(depth);
    EXPECT_EQ(back.deserialize(lists.data(), lists.size()), accepted);
  }
}

// Damaged records (fixed-seed byte changes of the golden ones) are either
// refused or read as a record that survives its own round trip.
TEST(VideoCompositingLayoutTest, DamagedRecordsAreRefusedOrReadConsistently) {
  std::mt19937 random(20240611);
  int accepted = 0;
  for (const GoldenCase& c : goldenCases()) {
    for (int trial = 0; trial < 3000; ++trial) {
      Bytes damaged = c.record;
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < changes; ++k) {
        damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      }
      VideoCompositingLayout back;
      if (!back.deserialize(damaged.data(), damaged.size())) continue;
      ++accepted;
      Bytes again;
      ASSERT_TRUE(back.serialize(again));
      VideoCompositingLayout twice;
      ASSERT_TRUE(twice.deserialize(again.data(), again.size()));
      EXPECT_EQ(twice, back);
    }
  }
  EXPECT_GT(accepted, 0);  // some changes only alter values
}

// The outside check: Debian's python3-thrift reads the block with the
// generic protocol calls (no generated code) and prints every value.
const char kThriftReader[] = R"PY(
import struct, sys
try:
    from thrift.protocol import TCompactProtocol
    from thrift.transport import TTransport
    from thrift.Thrift import TType
except ImportError:
    sys.exit(3)

data = open(sys.argv[1], 'rb').read()
length, version = struct.unpack('<HH', data[:4])
print('length=%d of %d version=%d' % (length, len(data), version))
buf = TTransport.TMemoryBuffer(data[4:])
p = TCompactProtocol.TCompactProtocol(buf)

def read_struct(fields):
    values = {}
    p.readStructBegin()
    while True:
        _, ftype, fid = p.readFieldBegin()
        if ftype == TType.STOP:
            break
        if fid in fields and fields[fid][1] == ftype:
            values[fields[fid][0]] = fields[fid][2]()
        else:
            print('unexpected field %d type %d' % (fid, ftype))
            p.skip(ftype)
        p.readFieldEnd()
    p.readStructEnd()
    return values

def opt(values, name):
    return str(values[name]) if name in values else 'none'

CANVAS = {1: ('width', TType.I32, p.readI32), 2: ('height', TType.I32, p.readI32),
          3: ('bgColor', TType.I32, p.readI32)}
REGION = {1: ('uid', TType.I32, p.readI32), 2: ('x', TType.I32, p.readI32),
          3: ('y', TType.I32, p.readI32), 4: ('width', TType.I32, p.readI32),
          5: ('height', TType.I32, p.readI32), 6: ('renderMode', TType.I32, p.readI32),
          7: ('zOrder', TType.I32, p.readI32), 8: ('alpha', TType.I32, p.readI32)}

def read_regions():
    etype, size = p.readListBegin()
    assert etype == TType.STRUCT
    regions = [read_struct(REGION) for _ in range(size)]
    p.readListEnd()
    return regions

layout = read_struct({1: ('canvas', TType.STRUCT, lambda: read_struct(CANVAS)),
                      2: ('regions', TType.LIST, read_regions),
                      3: ('ts', TType.I64, p.readI64),
                      4: ('appData', TType.STRING, p.readBinary)})
if 'canvas' in layout:
    c = layout['canvas']
    print('canvas width=%s height=%s bgColor=%s' % (opt(c, 'width'), opt(c, 'height'), opt(c, 'bgColor')))
else:
    print('canvas none')
for r in layout.get('regions', []):
    print('region ' + ' '.join('%s=%s' % (n, opt(r, n)) for n in
          ('uid', 'x', 'y', 'width', 'height', 'renderMode', 'zOrder', 'alpha')))
print('ts=%s' % opt(layout, 'ts'))
print('appData=%s' % (layout['appData'].hex() if 'appData' in layout else 'none'))
print('left=%d' % (len(data) - 4 - buf._buffer.tell()))
)PY";

std::string hexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string optText(bool set, int32_t value) { return set ? std::to_string(value) : "none"; }

// What the reader above must print for this layout.
std::string expectedReading(const VideoCompositingLayout& layout, size_t blockSize) {
  std::string text = "length=" + std::to_string(blockSize) + " of " + std::to_string(blockSize) +
                     " version=1\n";
  if (layout.isset.canvas) {
    text += "canvas width=" + std::to_string(layout.canvas.width) +
            " height=" + std::to_string(layout.canvas.height) +
            " bgColor=" + optText(layout.canvas.isset.bgColor, layout.canvas.bgColor) + "\n";
  } else {
    text += "canvas none\n";
  }
  for (const Region& r : layout.regions) {
    text += "region uid=" + std::to_string(r.uid) + " x=" + std::to_string(r.x) +
            " y=" + std::to_string(r.y) + " width=" + std::to_string(r.width) +
            " height=" + std::to_string(r.height) + " renderMode=" + std::to_string(r.renderMode) +
            " zOrder=" + optText(r.isset.zOrder, r.zOrder) +
            " alpha=" + optText(r.isset.alpha, r.alpha) + "\n";
  }
  text += "ts=" + std::to_string(layout.ts) + "\n";
  text += "appData=" + (layout.isset.appData ? hexOf(layout.appData) : std::string("none")) + "\n";
  text += "left=0\n";
  return text;
}

bool pythonHasThrift() {
  const std::string command = std::string(KOVRA_PYTHON) + " -c 'import thrift' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string runReader(const std::string& script, const std::string& block) {
  FILE* pipe = popen((std::string(KOVRA_PYTHON) + " " + script + " " + block + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(VideoCompositingLayoutTest, PythonThriftReadsOurBlocks) {
  if (!pythonHasThrift()) {
    GTEST_SKIP() << "python3-thrift is not installed for " << KOVRA_PYTHON
                 << " (apt-get install python3-thrift); the outside check is skipped";
  }
  fakes::scratch_dir dir;
  ASSERT_TRUE(dir.valid());
  const std::string script = dir.path() + "/read_layout.py";
  {
    std::ofstream out(script);
    out << kThriftReader;
  }

  std::vector<VideoCompositingLayout> layouts = {noRegions(), oneRegion(), threeRegions()};
  // Many regions (long list header), extreme values, data that needs a
  // two-byte length and bytes that are not text.
  VideoCompositingLayout many;
  Canvas canvas;
  canvas.width = 2147483647;
  canvas.height = -2147483647 - 1;
  canvas.setBgColor(0xFFFFFF);
  many.setCanvas(canvas);
  for (int i = 0; i < 20; ++i) {
    Region r = makeRegion(i * 100003, -i * 7000, i * 3277, 65536 - i, 1 << i, i % 3);
    if (i % 2 == 0) r.setZOrder(-i);
    if (i % 3 == 0) r.setAlpha(i * 12);
    many.regions.push_back(r);
  }
  many.ts = 1700000000123;
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i & 0xFF);
  many.setAppData(data);
  layouts.push_back(many);
  VideoCompositingLayout bare;  // neither canvas nor data
  bare.ts = -5;
  layouts.push_back(bare);

  for (size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes block;
    ASSERT_TRUE(SeiEncoder::makeBlock(layouts[i], block));
    const std::string path = dir.path() + "/block" + std::to_string(i) + ".bin";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    EXPECT_EQ(runReader(script, path), expectedReading(layouts[i], block.size()));
  }
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
