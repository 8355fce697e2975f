#include "media/video_engine/send/vie_codec_rules.h"

#include <gtest/gtest.h>

namespace {

using kovra::media::CapVideoBitrate;
using kovra::media::CheckFrameResize;
using kovra::media::CodecIndexForType;
using kovra::media::LiveWidth;
using kovra::media::PreferredFrameSize;
using kovra::media::PrivatePacketModeForType;
using kovra::media::SwapToLandscape;
using kovra::media::TovuCodecSize;
using kovra::media::TovuFrameRate;
using kovra::media::TovuMaxBitrate;

TEST(VideoCodecRulesTest, CodecTypeGivesIndexAndPacketMode) {
  struct Case {
    int type, index;
    bool privateMode;
  } cases[] = {{0, 0, false}, {1, 1, false}, {2, 2, false}, {5, 5, false},
               {6, 0, true},  {7, 1, true},  {8, -1, false}, {-1, -1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(CodecIndexForType(c.type), c.index) << c.type;
    EXPECT_EQ(PrivatePacketModeForType(c.type), c.privateMode) << c.type;
  }
}

TEST(VideoCodecRulesTest, SmallDeviceModeFollowsTheNetworkTypes) {
  struct Case {
    int local, remote, maxSupported, bitrate, frameRate;
  } cases[] = {
      {3, 2, 0, 80000, 10},      {2, 3, 0, 80000, 10},     {4, 2, 0, 240000, 15},
      {2, 4, 0, 240000, 15},     {5, 2, 0, 400000, 15},    {4, 5, 0, 240000, 15},
      {2, 2, 0, 500000, 15},     {2, 2, 600000, 600000, 15}, {3, 3, 50000, 80000, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovuMaxBitrate(c.local, c.remote, c.maxSupported), c.bitrate)
        << c.local << "/" << c.remote;
    EXPECT_EQ(TovuFrameRate(c.local, c.remote), c.frameRate) << c.local << "/" << c.remote;
  }
  struct Size {
    int local, w, h, wantW, wantH;
  } sizes[] = {{3, 240, 240, 180, 180}, {3, 320, 240, 212, 120}, {3, 320, 180, 212, 120},
               {3, 640, 480, 640, 480}, {2, 240, 240, 240, 240}, {2, 320, 240, 320, 240}};
  for (const auto& s : sizes) {
    int w = s.w, h = s.h;
    TovuCodecSize(s.local, 2, &w, &h);
    EXPECT_EQ(w, s.wantW);
    EXPECT_EQ(h, s.wantH);
  }
}

TEST(VideoCodecRulesTest, BitrateCapAndLiveWidth) {
  EXPECT_EQ(CapVideoBitrate(1000000, 600000), 600000);
  EXPECT_EQ(CapVideoBitrate(500000, 600000), 500000);
  EXPECT_EQ(CapVideoBitrate(1000000, 0), 1000000);
  EXPECT_EQ(LiveWidth(640), 640);
  EXPECT_EQ(LiveWidth(360), 352);
  EXPECT_EQ(LiveWidth(212), 208);
  EXPECT_EQ(LiveWidth(15), 0);
}

TEST(VideoCodecRulesTest, PortraitRequestsTurnLandscapeOnlyForACapturingCamera) {
  struct Case {
    int w, h;
    bool keep, capturing;
    int device;
    bool swap;
  } cases[] = {
      {360, 640, false, true, 0, true},     {360, 640, true, true, 0, false},
      {360, 640, false, false, 0, false},   {360, 640, false, true, 2048, false},
      {360, 640, false, true, 2049, false}, {360, 640, false, true, 1024, false},
      {360, 640, false, true, 1025, true},  {640, 360, false, true, 0, false},
      {480, 480, false, true, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SwapToLandscape(c.w, c.h, c.keep, c.capturing, c.device), c.swap)
        << c.w << "x" << c.h << " device " << c.device;
  }
}

TEST(VideoCodecRulesTest, CroppedSizesAreAskedFromTheCameraAs640x480) {
  struct Case {
    bool cropping;
    int w, h, wantW, wantH;
  } cases[] = {
      {true, 640, 360, 640, 480},   {true, 360, 640, 640, 480},  {true, 512, 320, 640, 480},
      {true, 320, 512, 640, 480},   {true, 1280, 720, 1280, 720}, {false, 640, 360, 640, 360},
      {true, 320, 240, 320, 240},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    PreferredFrameSize(c.cropping, c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
  }
}

TEST(VideoCodecRulesTest, ResizeKeepsTheAspectAndNeverGrows) {
  struct Case {
    int w, h, cw, ch, result;
  } cases[] = {
      {320, 180, 640, 360, 0},  {640, 360, 640, 360, 0}, {1280, 720, 640, 360, -1},
      {320, 240, 640, 360, -2}, {336, 180, 640, 360, -2},  // 1.867 vs 1.778: 0.089
      {328, 180, 640, 360, 0},  // 1.822 vs 1.778: 0.044
      {320, 0, 640, 360, -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckFrameResize(c.w, c.h, c.cw, c.ch), c.result) << c.w << "x" << c.h;
  }
}

}  // namespace
