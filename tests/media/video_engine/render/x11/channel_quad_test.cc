// Where a stream's picture lands in its area: texture corners per
// rotation, crop and fit per render mode, mirrored placement.
#include <gtest/gtest.h>

#include <string>

#include "media/video_engine/render/x11/video_channel_glx.h"

namespace {

using KovraRTC::ChannelQuad;
using KovraRTC::ComputeChannelQuad;

struct QuadCase {
  const char* name;
  int width, height, rotation;
  float left, top, right, bottom;
  int viewWidth, viewHeight, mode;
  // Expected corners top-left, top-right, bottom-right, bottom-left.
  float x[4], y[4], s[4], t[4];
};

class ChannelQuadTest : public ::testing::TestWithParam<QuadCase> {};

TEST_P(ChannelQuadTest, CornersMatch) {
  const QuadCase& c = GetParam();
  const ChannelQuad q = ComputeChannelQuad(c.width, c.height, c.rotation, c.left, c.top, c.right,
                                           c.bottom, c.viewWidth, c.viewHeight, c.mode);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(c.x[i], q.x[i], 1e-4) << c.name << " corner " << i;
    EXPECT_NEAR(c.y[i], q.y[i], 1e-4) << c.name << " corner " << i;
    EXPECT_NEAR(c.s[i], q.s[i], 1e-2) << c.name << " corner " << i;
    EXPECT_NEAR(c.t[i], q.t[i], 1e-2) << c.name << " corner " << i;
  }
}

// 640 x 360 is 16:9; k = 0.5625 against a square area.
const float kBars = 0.5625f;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelQuadTest,
    ::testing::Values(
        // The middle 360 x 360 texels of a 640 x 360 frame fill a square view.
        QuadCase{"crop", 640, 360, 0, 0, 0, 1, 1, 360, 360, 1,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {140, 500, 500, 140}, {0, 0, 360, 360}},
        // Fit: the whole picture, its height scaled by 0.5625.
        QuadCase{"fit", 640, 360, 0, 0, 0, 1, 1, 360, 360, 2,
                 {-1, 1, 1, -1}, {kBars, kBars, -kBars, -kBars}, {0, 640, 640, 0},
                 {0, 0, 360, 360}},
        // Mode 3 with D / C = 1.78: crop.
        QuadCase{"auto crop", 640, 360, 0, 0, 0, 1, 1, 360, 360, 3,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {140, 500, 500, 140}, {0, 0, 360, 360}},
        // Mode 3 with D / C = 1.0667: fit, thin bars above and below.
        QuadCase{"auto fit", 640, 480, 0, 0, 0, 1, 1, 640, 512, 3,
                 {-1, 1, 1, -1}, {0.9375f, 0.9375f, -0.9375f, -0.9375f}, {0, 640, 640, 0},
                 {0, 0, 480, 480}},
        // A taller view than the picture: crop keeps the middle rows, fit
        // narrows the picture.
        QuadCase{"crop rows", 640, 480, 0, 0, 0, 1, 1, 640, 360, 1,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {0, 640, 640, 0}, {60, 60, 420, 420}},
        QuadCase{"fit columns", 640, 480, 0, 0, 0, 1, 1, 640, 360, 2,
                 {-0.75f, 0.75f, 0.75f, -0.75f}, {1, 1, -1, -1}, {0, 640, 640, 0},
                 {0, 0, 480, 480}},
        // Quarter turns: the picture's top edge along the right side; the
        // displayed aspect is H / W, so a 360 x 640 view needs no bars.
        QuadCase{"rotation 90", 640, 360, 90, 0, 0, 1, 1, 360, 640, 1,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {0, 0, 640, 640}, {360, 0, 0, 360}},
        QuadCase{"rotation 180", 640, 360, 180, 0, 0, 1, 1, 640, 360, 1,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {640, 0, 0, 640}, {360, 360, 0, 0}},
        QuadCase{"rotation 270", 640, 360, 270, 0, 0, 1, 1, 360, 640, 1,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {640, 640, 0, 0}, {0, 360, 360, 0}},
        QuadCase{"rotation 450", 640, 360, 450, 0, 0, 1, 1, 360, 640, 1,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {0, 0, 640, 640}, {360, 0, 0, 360}},
        // A turned picture cropped into a square keeps image columns 140..500.
        QuadCase{"rotation 90 crop", 640, 360, 90, 0, 0, 1, 1, 360, 360, 1,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {140, 140, 500, 500}, {360, 0, 0, 360}},
        // Negative turns fall under the last row of the table.
        QuadCase{"rotation -90", 640, 360, -90, 0, 0, 1, 1, 640, 360, 1,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {0, 640, 640, 0}, {0, 0, 360, 360}},
        // Left edge 1, right edge 0: mirrored.
        QuadCase{"mirrored", 640, 360, 0, 1, 0, 0, 1, 640, 360, 1,
                 {1, -1, -1, 1}, {1, 1, -1, -1}, {0, 640, 640, 0}, {0, 0, 360, 360}},
        // The right half of the view.
        QuadCase{"half", 640, 360, 0, 0.5f, 0, 1, 1, 1280, 360, 1,
                 {0, 1, 1, 0}, {1, 1, -1, -1}, {0, 640, 640, 0}, {0, 0, 360, 360}},
        // No view (-1 x -1): the whole picture, stretched.
        QuadCase{"no view", 640, 360, 0, 0, 0, 1, 1, -1, -1, 1,
                 {-1, 1, 1, -1}, {1, 1, -1, -1}, {0, 640, 640, 0}, {0, 0, 360, 360}}),
    [](const ::testing::TestParamInfo<QuadCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
