#include "media/audio_coding/acm2/acm_resampler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ACMResamplerTest, TenMillisecondBlocks) {
  KovraRTC::acm2::ACMResampler r;
  std::vector<int16_t> in(960);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int16_t>(i * 7);
  std::vector<int16_t> out(960);
  EXPECT_EQ(160, r.Resample10Msec(in.data(), 48000, 16000, 2, 960, out.data()));
  // Equal rates copy, when the room suffices.
  EXPECT_EQ(480, r.Resample10Msec(in.data(), 48000, 48000, 2, 960, out.data()));
  EXPECT_EQ(in, out);
  EXPECT_EQ(-1, r.Resample10Msec(in.data(), 48000, 48000, 2, 959, out.data()));
  EXPECT_EQ(-1, r.Resample10Msec(in.data(), 48000, 16000, 3, 960, out.data()));
  EXPECT_EQ(-1, r.Resample10Msec(in.data(), 48000, 16000, 2, 100, out.data()));
  EXPECT_EQ(80, r.Resample10Msec(in.data(), 16000, 8000, 1, 960, out.data()));
}

}  // namespace
