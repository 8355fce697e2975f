// The SEI encoder: how a layout command becomes the record (colour text,
// 16.16 fractions, alpha), the block it makes with the time stamped in, and
// the hand-over between the engine thread and the video encoder's thread,
// including a clear or a new layout arriving while a block is being made.
#include "engine/rtc/media/sei_encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtc/core/rtc_engine_commands.h"

namespace kovra {
namespace rtc {
namespace {

using protocol::CmdSeiLayout;
using protocol::PSeiRegion;
using sei::VideoCompositingLayout;
using Bytes = std::vector<uint8_t>;

PSeiRegion region(uint32_t uid, double x, double y, double w, double h, int32_t z, double alpha,
                  int32_t mode) {
  PSeiRegion r;
  r.uid = uid;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  r.zOrder = z;
  r.alpha = alpha;
  r.renderMode = mode;
  return r;
}

CmdSeiLayout command(const std::string& color = "#102030", const std::string& appData = "") {
  CmdSeiLayout cmd;
  cmd.canvasWidth = 640;
  cmd.canvasHeight = 360;
  cmd.backgroundColor = color;
  cmd.appData = appData;
  cmd.regions.push_back(region(1, 0, 0, 0.5, 1, 0, 1, 1));
  return cmd;
}

TEST(SeiEncoderTest, BackgroundColour) {
  struct Case {
    const char* text;
    bool set;
    int32_t value;
  };
  const Case cases[] = {
      {"#00ff7F", true, 0x00FF7F}, {"#FFFFFF", true, 0xFFFFFF}, {"#000000", true, 0},
      {"#aBcDeF", true, 0xABCDEF}, {"00ff7f", false, 0},        {"#00ff7", false, 0},
      {"#00ff7g", false, 0},       {"#00ff7f0", false, 0},      {"", false, 0},
      {" #00ff7f", false, 0},      {"#-0ff7f", false, 0},       {"#0x1234", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const VideoCompositingLayout layout = SeiEncoder::buildLayout(command(c.text));
    EXPECT_TRUE(layout.isset.canvas);
    EXPECT_EQ(layout.canvas.isset.bgColor, c.set);
    if (c.set) {
      EXPECT_EQ(layout.canvas.bgColor, c.value);
    }
  }
}

TEST(SeiEncoderTest, CanvasAndApplicationData) {
  struct Case {
    int32_t width, height;
    int32_t expectWidth, expectHeight;
  };
  const Case cases[] = {{640, 360, 640, 360}, {0, 0, 0, 0}, {-1, 720, 0, 720}, {1920, -5, 1920, 0}};
  for (const Case& c : cases) {
    CmdSeiLayout cmd = command();
    cmd.canvasWidth = c.width;
    cmd.canvasHeight = c.height;
    const VideoCompositingLayout layout = SeiEncoder::buildLayout(cmd);
    EXPECT_TRUE(layout.isset.canvas);
    EXPECT_EQ(layout.canvas.width, c.expectWidth);
    EXPECT_EQ(layout.canvas.height, c.expectHeight);
  }
  EXPECT_FALSE(SeiEncoder::buildLayout(command("#102030", "")).isset.appData);
  const VideoCompositingLayout withData = SeiEncoder::buildLayout(command("#102030", "{\"a\":1}"));
  EXPECT_TRUE(withData.isset.appData);
  EXPECT_EQ(withData.appData, "{\"a\":1}");
}

TEST(SeiEncoderTest, RegionValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double fraction;  // used for x, y, width, height
    double alpha;
    int32_t fixed;
    bool alphaSet;
    int32_t alphaValue;
  };
  const Case cases[] = {
      {"half", 0.5, 1.0, 32768, true, 255},
      {"alpha half", 0.25, 0.5, 16384, true, 127},
      {"alpha zero", 1.0, 0.0, 65536, false, 0},
      {"alpha above one", 0.0, 2.0, 0, true, 255},
      {"alpha negative", -0.5, -0.5, -32768, true, 0},
      {"truncated", 0.99999, 0.999, 65535, true, 254},
      {"truncated negative", -0.00001, 0.001, 0, true, 0},
      // Out of range and NaN values from the application must not make the
      // conversion undefined.
      {"huge", 1e12, 1e12, 2147483647, true, 255},
      {"huge negative", -1e12, -1e12, -2147483647 - 1, true, 0},
      {"not a number", nan, nan, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmdSeiLayout cmd = command();
    cmd.regions = {region(0xFFFFFFF0u, c.fraction, c.fraction, c.fraction, c.fraction, 0, c.alpha, 3)};
    const VideoCompositingLayout layout = SeiEncoder::buildLayout(cmd);
    ASSERT_EQ(layout.regions.size(), 1u);
    const sei::Region& r = layout.regions[0];
    EXPECT_EQ(r.uid, -16);
    EXPECT_EQ(r.x, c.fixed);
    EXPECT_EQ(r.y, c.fixed);
    EXPECT_EQ(r.width, c.fixed);
    EXPECT_EQ(r.height, c.fixed);
    EXPECT_EQ(r.renderMode, 3);
    EXPECT_FALSE(r.isset.zOrder);
    EXPECT_EQ(r.isset.alpha, c.alphaSet);
    if (c.alphaSet) {
      EXPECT_EQ(r.alpha, c.alphaValue);
    }
  }
}

TEST(SeiEncoderTest, RegionsKeepTheirOrderAndZOrderOnlyWhenNotZero) {
  CmdSeiLayout cmd = command();
  cmd.regions = {region(5, 0, 0, 1, 1, 0, 1, 0), region(6, 0.5, 0.5, 0.5, 0.5, 2, 1, 1),
                 region(7, 0, 0, 0.1, 0.1, -1, 1, 2)};
  const VideoCompositingLayout layout = SeiEncoder::buildLayout(cmd);
  ASSERT_EQ(layout.regions.size(), 3u);
  EXPECT_EQ(layout.regions[0].uid, 5);
  EXPECT_FALSE(layout.regions[0].isset.zOrder);
  EXPECT_EQ(layout.regions[1].uid, 6);
  EXPECT_TRUE(layout.regions[1].isset.zOrder);
  EXPECT_EQ(layout.regions[1].zOrder, 2);
  EXPECT_EQ(layout.regions[2].uid, 7);
  EXPECT_EQ(layout.regions[2].zOrder, -1);
  EXPECT_EQ(layout.regions[2].width, 6553);  // 0.1 x 65536 = 6553.6
}

TEST(SeiEncoderTest, EncodeStampsTheClockIntoTheBlock) {
  int64_t now = 1234567890123;
  SeiEncoder encoder([&now] { return now; });
  Bytes out = {42};
  EXPECT_FALSE(encoder.encode(out));  // nothing installed
  EXPECT_EQ(out, Bytes{42});

  const CmdSeiLayout cmd = command("#00ff7F", "data");
  encoder.setSeiInfo(cmd);
  ASSERT_TRUE(encoder.encode(out));

  VideoCompositingLayout expected = SeiEncoder::buildLayout(cmd);
  expected.ts = now;
  Bytes block;
  ASSERT_TRUE(SeiEncoder::makeBlock(expected, block));
  EXPECT_EQ(out, block);

  VideoCompositingLayout decoded;
  ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), decoded));
  EXPECT_EQ(decoded, expected);
  EXPECT_EQ(decoded.ts, 1234567890123);
  EXPECT_EQ(decoded.canvas.bgColor, 0x00FF7F);

  // The layout stays installed: the next block has the next time.
  now += 40;
  ASSERT_TRUE(encoder.encode(out));
  ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), decoded));
  EXPECT_EQ(decoded.ts, 1234567890163);
}

TEST(SeiEncoderTest, WallClockBlocksDifferOnlyInTheirTime) {
  SeiEncoder encoder;
  encoder.setSeiInfo(command("#abcdef", "x"));
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  Bytes first;
  Bytes second;
  ASSERT_TRUE(encoder.encode(first));
  ASSERT_TRUE(encoder.encode(second));
  const int64_t after = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  VideoCompositingLayout a;
  VideoCompositingLayout b;
  ASSERT_TRUE(SeiEncoder::decode(first.data(), first.size(), a));
  ASSERT_TRUE(SeiEncoder::decode(second.data(), second.size(), b));
  EXPECT_GE(a.ts, before);
  EXPECT_LE(a.ts, b.ts);
  EXPECT_LE(b.ts, after);
  b.ts = a.ts;
  EXPECT_EQ(a, b);
}

TEST(SeiEncoderTest, ClearAndReplace) {
  SeiEncoder encoder([] { return int64_t{7}; });
  Bytes out;
  encoder.setSeiInfo(command("#000001"));
  encoder.setSeiInfo(command("#000002"));
  ASSERT_TRUE(encoder.encode(out));
  VideoCompositingLayout decoded;
  ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), decoded));
  EXPECT_EQ(decoded.canvas.bgColor, 2);

  encoder.clear();
  out = {1, 2};
  EXPECT_FALSE(encoder.encode(out));
  EXPECT_EQ(out, (Bytes{1, 2}));
  encoder.clear();  // nothing to clear

  encoder.setSeiInfo(command("#000003"));
  ASSERT_TRUE(encoder.encode(out));
  ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), decoded));
  EXPECT_EQ(decoded.canvas.bgColor, 3);
}

// The clock runs while the encoder holds the layout out of the pointer, so
// a clock that clears or installs shows what happens when the engine thread
// does so in the middle of an encode.
TEST(SeiEncoderTest, AClearDuringAnEncodeIsNotUndone) {
  SeiEncoder* self = nullptr;
  int calls = 0;
  SeiEncoder encoder([&] {
    if (++calls == 1) self->clear();
    return int64_t{1};
  });
  self = &encoder;
  encoder.setSeiInfo(command());
  Bytes out;
  EXPECT_TRUE(encoder.encode(out));  // this block was made before the clear
  EXPECT_FALSE(encoder.encode(out));
  EXPECT_EQ(calls, 1);
}

TEST(SeiEncoderTest, ANewLayoutDuringAnEncodeWins) {
  SeiEncoder* self = nullptr;
  int calls = 0;
  SeiEncoder encoder([&] {
    if (++calls == 1) self->setSeiInfo(command("#0000ff"));
    return int64_t{1};
  });
  self = &encoder;
  encoder.setSeiInfo(command("#ff0000"));
  Bytes out;
  VideoCompositingLayout decoded;
  ASSERT_TRUE(encoder.encode(out));
  ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), decoded));
  EXPECT_EQ(decoded.canvas.bgColor, 0xFF0000);
  ASSERT_TRUE(encoder.encode(out));
  ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), decoded));
  EXPECT_EQ(decoded.canvas.bgColor, 0x0000FF);
}

TEST(SeiEncoderTest, ALayoutTooLargeForABlockGivesNoBlock) {
  SeiEncoder encoder;
  encoder.setSeiInfo(command("#102030", std::string(70000, 'a')));
  Bytes out = {5};
  EXPECT_FALSE(encoder.encode(out));
  EXPECT_EQ(out, Bytes{5});
}

// The engine thread installs and clears while the encoder's thread makes
// blocks; every block made must be whole and one of the installed layouts.
// (Run under a sanitizer this also checks that no layout is used after it
// was deleted.)
TEST(SeiEncoderTest, InstallAndEncodeOnTwoThreads) {
  SeiEncoder encoder([] { return int64_t{3}; });
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<int> bad{0};
  std::thread video([&] {
    Bytes out;
    while (!stop.load()) {
      if (!encoder.encode(out)) continue;
      VideoCompositingLayout decoded;
      if (!SeiEncoder::decode(out.data(), out.size(), decoded) || decoded.regions.size() != 1 ||
          decoded.canvas.bgColor < 1 || decoded.canvas.bgColor > 2000) {
        ++bad;
      }
      ++blocks;
    }
  });
  char color[8];
  // Go on until the encoder has made a fair number of blocks (bounded, so a
  // starved encoder thread only makes the test weaker, never hang).
  for (int i = 1; i <= 200000 && (i <= 2000 || blocks.load() < 500); ++i) {
    std::snprintf(color, sizeof color, "#%06x", i % 2000 + 1);
    encoder.setSeiInfo(command(color));
    if (i % 3 == 0) encoder.clear();
  }
  encoder.clear();
  stop = true;
  video.join();
  EXPECT_EQ(bad.load(), 0);
  Bytes out;
  EXPECT_FALSE(encoder.encode(out));  // the last clear holds
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
