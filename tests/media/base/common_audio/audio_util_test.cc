/*
 * Pins down the numeric contract of the helpers that convert samples between int16_t and float,
 * add with saturation and interleave channels. Two float scales are covered: one normalised to
 * -1..1 and one that already spans the int16_t range. Expected values are literals or an exact
 * round trip, so a change in rounding, scale or clipping shows up as a failed case.
 */
#include "media/base/common_audio/audio_util.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace KovraRTC {
namespace {

// The scale depends on the sign: 0.5 * 32767 = 16383.5 rounds up to 16384, while -0.5 * 32768 is
// exactly -16384.
TEST(AudioUtilTest, FloatToS16RoundsAndSaturates) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {1.0f, 32767},   {0.5f, 16384},    {-1.0f, -32768}, {-0.5f, -16384},
      {2.0f, 32767},   {-2.0f, -32768},  {0.0f, 0},       {1e-6f, 0},
      {0.99999f, 32767}, {-0.99999f, -32768}, {1.0f / 32767, 1},
      {-1.0f / 32768, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, FloatToS16(c.in)) << c.in;
    // The array overload has to agree with the single-value one, so both run on the same table.
    int16_t out;
    FloatToS16(&c.in, 1, &out);
    EXPECT_EQ(c.out, out) << c.in;
  }
}

TEST(AudioUtilTest, S16ToFloatReachesBothEndsExactly) {
  const int16_t in[] = {-32768, 32767, 0, 16384, -16384};
  float out[5];
  S16ToFloat(in, 5, out);
  EXPECT_EQ(-1.0f, out[0]);
  EXPECT_EQ(1.0f, out[1]);
  EXPECT_EQ(0.0f, out[2]);
  // Positive samples are divided by 32767 and negative ones by 32768, so 16384 does not become
  // exactly 0.5.
  EXPECT_FLOAT_EQ(16384.0f / 32767.0f, out[3]);
  EXPECT_FLOAT_EQ(-0.5f, out[4]);
}

TEST(AudioUtilTest, S16RoundTripThroughFloatIsExact) {
  // The counter is an int because an int16_t could not exceed 32767 and the loop would not end.
  for (int v = -32768; v <= 32767; ++v) {
    const int16_t s = static_cast<int16_t>(v);
    ASSERT_EQ(s, FloatToS16(S16ToFloat(s))) << v;
  }
}

TEST(AudioUtilTest, FloatS16ToS16RoundsHalfAwayFromZero) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {2.5f, 3},          {-2.5f, -3},        {2.4f, 2},
      {-2.4f, -2},        {32766.5f, 32767},  {32766.4f, 32766},
      {40000.f, 32767},   {-32767.5f, -32768}, {-32767.4f, -32767},
      {-40000.f, -32768}, {0.f, 0},
  };
  for (const Case& c : cases) {
    int16_t out;
    FloatS16ToS16(&c.in, 1, &out);
    EXPECT_EQ(c.out, out) << c.in;
  }
}

TEST(AudioUtilTest, SaturateAddS16ClampsAtBothEnds) {
  int16_t acc[] = {30000, -30000, 100, 32767, -32768};
  const int16_t add[] = {10000, -10000, -300, 0, -1};
  // The sums go back into acc: 30000 + 10000 = 40000 clips to 32767, and -32768 - 1 stays at
  // -32768 instead of wrapping to 32767.
  SaturateAddS16(acc, add, 5);
  EXPECT_EQ(32767, acc[0]);
  EXPECT_EQ(-32768, acc[1]);
  EXPECT_EQ(-200, acc[2]);
  EXPECT_EQ(32767, acc[3]);
  EXPECT_EQ(-32768, acc[4]);
}

TEST(AudioUtilTest, InterleaveAndDeinterleaveAreInverse) {
  const int16_t interleaved[] = {1, 10, 100, 2, 20, 200, 3, 30, 300, 4, 40, 400};
  int16_t a[4], b[4], c[4];
  int16_t* channels[] = {a, b, c};
  // Frame f of channel ch sits at index f * 3 + ch, so the 30 at index 7 is frame 2 of channel 1.
  Deinterleave(interleaved, 4, 3, channels);
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 4}), std::vector<int16_t>(a, a + 4));
  EXPECT_EQ((std::vector<int16_t>{10, 20, 30, 40}),
            std::vector<int16_t>(b, b + 4));
  EXPECT_EQ((std::vector<int16_t>{100, 200, 300, 400}),
            std::vector<int16_t>(c, c + 4));
  int16_t back[12] = {0};
  const int16_t* const_channels[] = {a, b, c};
  Interleave(const_channels, 4, 3, back);
  EXPECT_EQ(std::vector<int16_t>(interleaved, interleaved + 12),
            std::vector<int16_t>(back, back + 12));
}

TEST(AudioUtilTest, ZeroOrNegativeCountsLeaveOutputsAlone) {
  const float in[] = {1.f, 2.f};
  // The value 7 does not occur in the input, so a stray write would change it.
  float out[2] = {7.f, 7.f};
  float* channels[] = {out};
  Deinterleave(in, 0, 1, channels);
  Deinterleave(in, -3, 1, channels);
  Deinterleave(in, 2, 0, channels);
  const float* const_channels[] = {in};
  Interleave(const_channels, -1, 1, out);
  EXPECT_EQ(7.f, out[0]);
  EXPECT_EQ(7.f, out[1]);
}

}  // namespace
}  // namespace KovraRTC
