/*
 * Checks how a sample buffer lays out channels and bands in memory, and how a paired float and
 * int16_t buffer keeps its two views in step. Taking a view for writing makes the other one stale,
 * and the next access to that other view converts the samples. Writes through a pointer therefore
 * have to be finished before the other view is asked for.
 */
#include "media/base/common_audio/channel_buffer.h"

#include "gtest/gtest.h"

namespace KovraRTC {
namespace {

TEST(ChannelBufferTest, BandsAndChannelsPointIntoOneBlock) {
  ChannelBuffer<float> buffer(480, 2, 3);
  EXPECT_EQ(480u, buffer.num_frames());
  EXPECT_EQ(160u, buffer.num_frames_per_band());
  EXPECT_EQ(2u, buffer.num_channels());
  EXPECT_EQ(3u, buffer.num_bands());
  EXPECT_EQ(960u, buffer.size());
  const float* base = buffer.data();
  for (size_t ch = 0; ch < 2; ++ch) {
    for (size_t band = 0; band < 3; ++band) {
      // A channel takes 480 consecutive samples and its three bands lie one after another inside
      // them, so both lookups must give the same address.
      const float* start = base + ch * 480 + band * 160;
      EXPECT_EQ(start, buffer.channels(band)[ch]);
      EXPECT_EQ(start, buffer.bands(ch)[band]);
    }
  }
  // Channel 1, band 2 starts at sample 480 + 320.
  EXPECT_EQ(base + 800, buffer.bands(1)[2]);
  // Band 0 gives every channel's full row, zeroed at creation.
  for (size_t i = 0; i < 480; ++i) EXPECT_EQ(0.f, buffer.channels()[1][i]);
}

TEST(ChannelBufferDeathTest, OutOfRangeBandOrChannelStopsTheProcess) {
  // With two channels and two bands the valid indices are 0 and 1, so 2 is the first one out of
  // range.
  ChannelBuffer<int16_t> buffer(160, 2, 2);
  EXPECT_DEATH(buffer.channels(2), "Check failed");
  EXPECT_DEATH(buffer.bands(2), "Check failed");
}

TEST(IFChannelBufferTest, FloatWritesReachTheIntViewRoundedAndSaturated) {
  IFChannelBuffer buffer(4, 2);
  float* const* f = buffer.fbuf()->channels();
  const float left[] = {2.5f, -2.5f, 40000.f, -40000.f};
  const float right[] = {0.4f, -0.6f, 32766.4f, -32767.5f};
  for (int i = 0; i < 4; ++i) {
    f[0][i] = left[i];
    f[1][i] = right[i];
  }
  const int16_t* const* s = buffer.ibuf_const()->channels();
  EXPECT_EQ(3, s[0][0]);
  EXPECT_EQ(-3, s[0][1]);
  EXPECT_EQ(32767, s[0][2]);
  EXPECT_EQ(-32768, s[0][3]);
  EXPECT_EQ(0, s[1][0]);
  EXPECT_EQ(-1, s[1][1]);
  EXPECT_EQ(32766, s[1][2]);
  EXPECT_EQ(-32768, s[1][3]);
  // The const access left the float view valid: it still holds the floats.
  float* const* f_again = buffer.fbuf()->channels();
  // A conversion back from int16_t would give 32767 here and 0 in the next check.
  EXPECT_EQ(40000.f, f_again[0][2]);
  EXPECT_EQ(0.4f, f_again[1][0]);
}

TEST(IFChannelBufferTest, IntWritesReachTheFloatView) {
  IFChannelBuffer buffer(3, 1, 1);
  int16_t* const* s = buffer.ibuf()->channels();
  s[0][0] = -32768;
  s[0][1] = 7;
  s[0][2] = 32767;
  const float* const* f = buffer.fbuf_const()->channels();
  EXPECT_EQ(-32768.f, f[0][0]);
  EXPECT_EQ(7.f, f[0][1]);
  EXPECT_EQ(32767.f, f[0][2]);
  // Writing the float view now makes the int view stale until asked for.
  buffer.fbuf()->channels()[0][1] = 100.6f;
  // Asking for the int view converts again, and 100.6 rounds to 101 in place of the earlier 7.
  EXPECT_EQ(101, buffer.ibuf_const()->channels()[0][1]);
  EXPECT_EQ(3u, buffer.num_frames());
  EXPECT_EQ(1u, buffer.num_channels());
}

}  // namespace
}  // namespace KovraRTC
