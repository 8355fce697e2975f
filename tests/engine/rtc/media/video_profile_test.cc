// The video profile table: every row, swapped sizes, ids that are not in
// it, the custom row (16-bit values, written from another thread while the
// engine thread reads it) and the device profile's bitrate ceiling.
#include "engine/rtc/media/video_profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "engine/commons/json_wrapper.h"
#include "engine/rtc/core/rtc_context.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace {

// All members are int and kTable fills them by position, so reordering them would still compile
// and silently give each number another meaning. Width and height are the unswapped ones.
struct Row {
  int id, width, height, fps, kbps;
};

// The profile table, row by row, as applications rely on it.
const Row kTable[] = {
    {0, 160, 120, 15, 65},      {2, 120, 120, 15, 50},      {10, 320, 180, 15, 140},
    {12, 180, 180, 15, 100},    {13, 240, 180, 15, 120},    {20, 320, 240, 15, 200},
    {22, 240, 240, 15, 140},    {23, 424, 240, 15, 220},    {30, 640, 360, 15, 400},
    {32, 360, 360, 15, 260},    {33, 640, 360, 30, 600},    {35, 360, 360, 30, 400},
    {36, 480, 360, 15, 320},    {37, 480, 360, 30, 490},    {38, 640, 360, 15, 800},
    {39, 640, 360, 24, 800},    {100, 640, 360, 24, 1000},  {40, 640, 480, 15, 500},
    {42, 480, 480, 15, 400},    {43, 640, 480, 30, 750},    {45, 480, 480, 30, 600},
    {47, 848, 480, 15, 610},    {48, 848, 480, 30, 930},    {49, 640, 480, 10, 400},
    {50, 1280, 720, 15, 1130},  {52, 1280, 720, 30, 1710},  {54, 960, 720, 15, 910},
    {55, 960, 720, 30, 1380},   {60, 1920, 1080, 15, 2080}, {62, 1920, 1080, 30, 3150},
    {64, 1920, 1080, 60, 4780}, {66, 2560, 1440, 30, 4850}, {67, 2560, 1440, 60, 7350},
    {70, 3840, 2160, 30, 8190}, {72, 3840, 2160, 60, 13500},
};

// Each test gets a new context, but the custom row is static state of VideoProfile and carries
// over from one test to the next in the same process. Tests that read id -1 therefore write the
// row first.
class VideoProfileTest : public ::testing::Test {
 protected:
  VideoProfileTest() {
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.appId = "app";
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
  }

  void setDeviceProfile(const char* json) { context->setProfile(new JsonWrapper(json)); }

  fakes::IdleRtcEngine engine;
  fakes::RecordingRtcEventHandler handler;
  // Declared last so that it is destroyed first: the context was built with a reference to engine
  // and a pointer to handler.
  std::unique_ptr<RtcContext> context;
};

TEST_F(VideoProfileTest, EveryRowAsPublished) {
  ASSERT_EQ(sizeof kTable / sizeof kTable[0], 35u);  // plus the custom row
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.id);
    // Swapping exchanges the two sizes and nothing else: row 10 gives 320x180 at 15 fps and 140
    // kbps, then 180x320 with the same rate and bitrate.
    for (bool swap : {false, true}) {
      VideoNetOptions options;
      // Marker values that differ from the -1 expected of the fields left alone below, so a lookup
      // that reset the whole struct would be noticed.
      options.codec = 7;
      options.adjustedFrameRate = 8;
      ASSERT_TRUE(VideoProfile::getVideoOptionsByProfile(*context, row.id, swap, options));
      EXPECT_EQ(options.width, swap ? row.height : row.width);
      EXPECT_EQ(options.height, swap ? row.width : row.height);
      EXPECT_EQ(options.frameRate, row.fps);
      EXPECT_EQ(options.bitrate, row.kbps);
      // Only the four profile values are written.
      EXPECT_EQ(options.codec, 7);
      EXPECT_EQ(options.adjustedFrameRate, 8);
      EXPECT_EQ(options.fecLevel, -1);
      EXPECT_EQ(options.autoResize, -1);
      EXPECT_EQ(options.lowBitrateStream, -1);
    }
  }
}

TEST_F(VideoProfileTest, UnknownIdsLeaveTheOptionsUntouched) {
  // Gaps inside the table (1, 31, 41), both neighbours of 100, the number after the last id 72,
  // the one below the custom id -1, and the two ends of int.
  for (int id : {1, 31, 41, 99, 101, 73, -2, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(id);
    VideoNetOptions options;
    // Four different values, so a partial write shows. With swap set to true below, exchanging 11
    // and 12 on a failed lookup would show as well.
    options.width = 11;
    options.height = 12;
    options.frameRate = 13;
    options.bitrate = 14;
    EXPECT_FALSE(VideoProfile::getVideoOptionsByProfile(*context, id, true, options));
    EXPECT_EQ(options.width, 11);
    EXPECT_EQ(options.height, 12);
    EXPECT_EQ(options.frameRate, 13);
    EXPECT_EQ(options.bitrate, 14);
  }
}

TEST_F(VideoProfileTest, TheCustomRowKeepsSixteenBitsOfEachValue) {
  struct Case {
    int width, height, fps, kbps;
    int expectWidth, expectHeight, expectFps, expectKbps;
  };
  // The low 16 bits are kept and read back as signed: 65536 + 320 becomes 320, 70000 becomes 4464,
  // 40000 becomes -25536. 32767 is the largest value that survives, and 32768 turns into -32768.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {1000, 700, 20, 900, 1000, 700, 20, 900},
      {65536 + 320, 2 * 65536 + 240, 65536 + 15, 70000, 320, 240, 15, 70000 - 65536},
      {40000, -1, 32767, 32768, 40000 - 65536, -1, 32767, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // The result is 0 even when a value gets cut, so a caller can't learn of the truncation from
    // it.
    EXPECT_EQ(context->setVideoProfileEx(c.width, c.height, c.fps, c.kbps), 0);
    VideoNetOptions options;
    ASSERT_TRUE(context->getVideoOptionsByProfile(-1, false, options));
    EXPECT_EQ(options.width, c.expectWidth);
    EXPECT_EQ(options.height, c.expectHeight);
    EXPECT_EQ(options.frameRate, c.expectFps);
    EXPECT_EQ(options.bitrate, c.expectKbps);
    // Reads the same stored row again: the swap belongs to the lookup and leaves the row as it was
    // written.
    ASSERT_TRUE(context->getVideoOptionsByProfile(-1, true, options));
    EXPECT_EQ(options.width, c.expectHeight);
    EXPECT_EQ(options.height, c.expectWidth);
  }
}

TEST_F(VideoProfileTest, TheCustomRowOutlivesTheEngineContext) {
  VideoProfile::setVideoProfile(848, 480, 24, 777);
  // Destroys the old context before the next one is built. Assigning the new one directly would
  // construct it while the old one still lived, and the two would overlap.
  context.reset();
  RtcEngineContextEx c;
  c.eventHandler = &handler;
  c.appId = "other";
  c.deviceId = "test-device";
  context = std::make_unique<RtcContext>(engine, c);
  VideoNetOptions options;
  ASSERT_TRUE(context->getVideoOptionsByProfile(-1, false, options));
  EXPECT_EQ(options.width, 848);
  EXPECT_EQ(options.bitrate, 777);
}

TEST_F(VideoProfileTest, TheDeviceProfileSwitches) {
  struct Case {
    const char* profile;
    bool customer;        // quorinApp(false)
    int limit;            // getVideoBitrateLimitation(-1)
    int capped;           // the bitrate of every profile when capped, else -1
  };
  // The limit is in bits per second and the table in kbps, so it is divided by 1000 and rounded
  // down: 250999 gives 250, and 999 gives 0. A cap needs lurex to be true and a limit above zero.
  // A value of the wrong type, or keys outside an audioEngine object, count as absent and yield
  // the caller's default.
  const Case cases[] = {
      {"{\"audioEngine\":{\"lurex\":true,\"maxBitRateSupported\":540000}}", true, 540000, 540},
      {"{\"audioEngine\":{\"lurex\":true,\"maxBitRateSupported\":250999}}", true, 250999, 250},
      {"{\"audioEngine\":{\"lurex\":true,\"maxBitRateSupported\":999}}", true, 999, 0},
      {"{\"audioEngine\":{\"lurex\":true}}", true, -1, -1},
      {"{\"audioEngine\":{\"lurex\":true,\"maxBitRateSupported\":0}}", true, 0, -1},
      {"{\"audioEngine\":{\"lurex\":true,\"maxBitRateSupported\":-5}}", true, -5, -1},
      {"{\"audioEngine\":{\"lurex\":false,\"maxBitRateSupported\":540000}}", false, 540000, -1},
      {"{\"audioEngine\":{\"maxBitRateSupported\":540000}}", false, 540000, -1},
      {"{\"audioEngine\":{\"lurex\":\"yes\",\"maxBitRateSupported\":\"540000\"}}", false, -1, -1},
      {"{\"audioEngine\":true,\"lurex\":true,\"maxBitRateSupported\":540000}", false, -1, -1},
      {"{}", false, -1, -1},
      {"not json", false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // Uncapped cases follow capped ones on the same context, so a limit left over from the
    // previous profile would fail them.
    setDeviceProfile(c.profile);
    EXPECT_EQ(VideoProfile::quorinApp(*context, false), c.customer);
    EXPECT_EQ(VideoProfile::getVideoBitrateLimitation(*context, -1), c.limit);
    for (const Row& row : kTable) {
      VideoNetOptions options;
      ASSERT_TRUE(context->getVideoOptionsByProfile(row.id, false, options));
      // The cap replaces the bitrate and is not a minimum of the two: under a limit of 540000, row
      // 0 goes up from 65 to 540 kbps, while row 72 comes down from 13500.
      EXPECT_EQ(options.bitrate, c.capped >= 0 ? c.capped : row.kbps) << row.id;
      EXPECT_EQ(options.frameRate, row.fps);
    }
  }
  // Defaults come back when the profile has no say.
  setDeviceProfile("not json");
  // Uses defaults opposite to those in the loop, which proves that the caller's argument comes
  // back and not a fixed false or -1.
  EXPECT_TRUE(VideoProfile::quorinApp(*context, true));
  EXPECT_EQ(VideoProfile::getVideoBitrateLimitation(*context, 540000), 540000);
}

TEST_F(VideoProfileTest, TheCustomRowCapsLikeTheOthers) {
  setDeviceProfile("{\"audioEngine\":{\"lurex\":true,\"maxBitRateSupported\":300000}}");
  // The write takes no context and so cannot know the device limit; the cap comes in at the lookup
  // below, where 900 turns into 300000 / 1000 = 300.
  VideoProfile::setVideoProfile(320, 240, 15, 900);
  VideoNetOptions options;
  ASSERT_TRUE(context->getVideoOptionsByProfile(-1, false, options));
  EXPECT_EQ(options.width, 320);
  EXPECT_EQ(options.bitrate, 300);
}

// The application writes the custom row while the engine thread reads it:
// a read sees one whole write, never a mix of two.
TEST_F(VideoProfileTest, ConcurrentWritesAreSeenWhole) {
  // Gives the row four equal values before any read. A row left by an earlier test, such as
  // 320x240, would otherwise count as mixed. It also matches the starting value of last.
  VideoProfile::setVideoProfile(1, 1, 1, 1);
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    // Each write stores one number four times, so any two unequal fields reveal a mix. k runs from
    // 1 to 30000 and starts again at 1, staying below 32768, where the stored value would change
    // sign.
    for (int k = 1; !stop.load(); k = k % 30000 + 1) VideoProfile::setVideoProfile(k, k, k, k);
  });
  // Read until the writer has visibly moved on many times (bounded, so a
  // stalled writer only makes the test weaker, never hang).
  int mixed = 0;
  int changes = 0;
  int last = 1;
  for (int i = 0; i < 2000000 && changes < 2000; ++i) {
    VideoNetOptions options;
    ASSERT_TRUE(context->getVideoOptionsByProfile(-1, false, options));
    if (options.width != options.height || options.width != options.frameRate ||
        options.width != options.bitrate) {
      ++mixed;
    }
    if (options.width != last) {
      last = options.width;
      ++changes;
    }
  }
  // Has to come before join(): the writer's loop ends on this flag alone.
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
