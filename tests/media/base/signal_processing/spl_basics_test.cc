// Setup, memory helpers, min/max, division, square roots, scaling, vector
// arithmetic and random numbers of the fixed-point signal processing library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "media/base/signal_processing/signal_processing.h"
#include "media/base/signal_processing/signal_processing_tables.h"

namespace {

// Exercises the fixed-point routines in two ways: short worked examples with exact expected
// values, and random vectors compared with a plain model computed in wider integers or in double.
// The random generators have fixed seeds, so a failing case repeats. The min/max kernels are
// called by their C names, so those checks do not go through the function pointers that
// KovraRtcSpl_Init fills. These pointers are process-wide state, which the first test changes and
// puts back. Several tests reuse one buffer from call to call, so the order of their calls
// matters.
const int32_t kMin32 = std::numeric_limits<int32_t>::min();
const int32_t kMax32 = std::numeric_limits<int32_t>::max();

TEST(SplInit, ConcurrentInitFillsTheTableOnce) {
  // Starting at -1 keeps a result that was never written from passing as the expected 0.
  int results[2] = {-1, -1};
  std::thread a([&] { results[0] = KovraRtcSpl_Init(); });
  std::thread b([&] { results[1] = KovraRtcSpl_Init(); });
  a.join();
  b.join();
  EXPECT_EQ(0, results[0]);
  EXPECT_EQ(0, results[1]);
  // The table is read after both joins, so the writes of either thread are visible here. Comparing
  // addresses means that a platform-specific variant installed by KovraRtcSpl_Init would fail
  // these checks.
  EXPECT_EQ(&KovraRtcSpl_MaxAbsValueW16C, KovraRtcSpl_MaxAbsValueW16);
  EXPECT_EQ(&KovraRtcSpl_MaxAbsValueW32C, KovraRtcSpl_MaxAbsValueW32);
  EXPECT_EQ(&KovraRtcSpl_MaxValueW16C, KovraRtcSpl_MaxValueW16);
  EXPECT_EQ(&KovraRtcSpl_MaxValueW32C, KovraRtcSpl_MaxValueW32);
  EXPECT_EQ(&KovraRtcSpl_MinValueW16C, KovraRtcSpl_MinValueW16);
  EXPECT_EQ(&KovraRtcSpl_MinValueW32C, KovraRtcSpl_MinValueW32);
  EXPECT_EQ(&KovraRtcSpl_CrossCorrelationC, KovraRtcSpl_CrossCorrelation);
  EXPECT_EQ(&KovraRtcSpl_DownsampleFastC, KovraRtcSpl_DownsampleFast);
  EXPECT_EQ(&KovraRtcSpl_ScaleAndAddVectorsWithRoundC,
            KovraRtcSpl_ScaleAndAddVectorsWithRound);
  EXPECT_EQ(&KovraRtcSpl_CreateRealFFTC, KovraRtcSpl_CreateRealFFT);
  EXPECT_EQ(&KovraRtcSpl_FreeRealFFTC, KovraRtcSpl_FreeRealFFT);
  EXPECT_EQ(&KovraRtcSpl_RealForwardFFTC, KovraRtcSpl_RealForwardFFT);
  EXPECT_EQ(&KovraRtcSpl_RealInverseFFTC, KovraRtcSpl_RealInverseFFT);

  // A later call does not fill the table again.
  KovraRtcSpl_MaxValueW16 = &KovraRtcSpl_MinValueW16C;
  // The deliberately wrong pointer is the probe: a second fill would put KovraRtcSpl_MaxValueW16C
  // back. EXPECT rather than ASSERT lets the test go on to the restoring line even when a check
  // fails; otherwise later calls through this pointer would return minima.
  EXPECT_EQ(0, KovraRtcSpl_Init());
  EXPECT_EQ(&KovraRtcSpl_MinValueW16C, KovraRtcSpl_MaxValueW16);
  KovraRtcSpl_MaxValueW16 = &KovraRtcSpl_MaxValueW16C;
}

TEST(SplInit, VersionIsCopiedWithStrncpyLimits) {
  char buf[10];
  // The 'x' fill makes a missing terminator and untouched bytes visible. It is repeated before
  // each call because the first one, like strncpy, may write zeros past the text.
  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(0, KovraRtcSpl_get_version(buf, 10));
  EXPECT_STREQ("1.2.0", buf);

  memset(buf, 'x', sizeof(buf));
  // The text has five characters, so a length of 5 leaves no room for a terminator. memcmp is
  // needed here, since a string comparison would run on into the 'x' bytes and past the buffer.
  EXPECT_EQ(0, KovraRtcSpl_get_version(buf, 5));
  EXPECT_EQ(0, memcmp(buf, "1.2.0", 5));
  EXPECT_EQ('x', buf[5]);  // no terminator

  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(0, KovraRtcSpl_get_version(buf, 3));
  EXPECT_EQ(0, memcmp(buf, "1.2", 3));
  EXPECT_EQ('x', buf[3]);
}

TEST(SplMemory, SetCopyZerosAndOnes) {
  int16_t w16[6] = {9, 9, 9, 9, 9, 9};
  // Index 3 is the last element written and index 4 the first that must keep its 9.
  KovraRtcSpl_MemSetW16(w16, -3, 4);
  EXPECT_EQ(-3, w16[3]);
  EXPECT_EQ(9, w16[4]);
  int32_t w32[3] = {1, 1, 1};
  KovraRtcSpl_MemSetW32(w32, kMin32, 2);
  EXPECT_EQ(kMin32, w32[1]);
  EXPECT_EQ(1, w32[2]);

  const int16_t src[4] = {1, 2, 3, 4};
  int16_t dst[4] = {};
  // The destination argument points at the last element and is walked downwards: src[0] = 1 lands
  // in dst[3] and src[3] = 4 in dst[0]. Passing dst itself would write in front of the array.
  KovraRtcSpl_MemCpyReversedOrder(dst + 3, src, 4);
  EXPECT_EQ(4, dst[0]);
  EXPECT_EQ(1, dst[3]);

  const int16_t in[5] = {1, 2, 3, 4, 5};
  int16_t out[3] = {0, 0, 77};
  // Copying starts at index 5 - 2 = 3, so 4 and 5 arrive in their original order. The 77 guards
  // the element behind them.
  EXPECT_EQ(2, KovraRtcSpl_CopyFromEndW16(in, 5, 2, out));
  EXPECT_EQ(4, out[0]);
  EXPECT_EQ(5, out[1]);
  EXPECT_EQ(77, out[2]);
  // Asking for more than the input holds copies nothing.
  int16_t untouched[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(-1, KovraRtcSpl_CopyFromEndW16(in, 5, 6, untouched));
  EXPECT_EQ(7, untouched[0]);

  EXPECT_EQ(4, KovraRtcSpl_ZerosArrayW16(w16, 4));
  EXPECT_EQ(0, w16[0]);
  EXPECT_EQ(9, w16[4]);
  EXPECT_EQ(2, KovraRtcSpl_OnesArrayW32(w32, 2));
  EXPECT_EQ(1, w32[0]);
  // w16[0] is 0 from the zeroing above, so it would turn into 1 if a length of 0 still wrote an
  // element.
  EXPECT_EQ(0, KovraRtcSpl_OnesArrayW16(w16, 0));
  EXPECT_EQ(0, w16[0]);
  // The return value echoes the length argument, even a negative one, so it is no proof that
  // anything was written.
  EXPECT_EQ(-2, KovraRtcSpl_ZerosArrayW32(w32, -2));  // nothing written
}

TEST(SplMinMax, EdgeCases) {
  const int16_t min16[1] = {-32768};
  // The magnitude of -32768 is 32768, one more than int16_t holds, so the result is clipped to
  // 32767. Null or empty input gives -1, which no magnitude can equal.
  EXPECT_EQ(32767, KovraRtcSpl_MaxAbsValueW16C(min16, 1));
  EXPECT_EQ(-1, KovraRtcSpl_MaxAbsValueW16C(min16, 0));
  EXPECT_EQ(-1, KovraRtcSpl_MaxAbsValueW16C(nullptr, 3));
  const int32_t min32[2] = {5, kMin32};
  EXPECT_EQ(kMax32, KovraRtcSpl_MaxAbsValueW32C(min32, 2));
  EXPECT_EQ(-1, KovraRtcSpl_MaxAbsValueW32C(min32, -1));

  // Signed searches have no spare value for an error. Null or empty input returns the starting
  // value of the search, the lowest for a maximum and the highest for a minimum, which a caller
  // cannot tell from a real extreme.
  EXPECT_EQ(-32768, KovraRtcSpl_MaxValueW16C(nullptr, 4));
  EXPECT_EQ(-32768, KovraRtcSpl_MaxValueW16C(min16, 0));
  EXPECT_EQ(kMin32, KovraRtcSpl_MaxValueW32C(min32, 0));
  EXPECT_EQ(32767, KovraRtcSpl_MinValueW16C(nullptr, 4));
  EXPECT_EQ(kMax32, KovraRtcSpl_MinValueW32C(nullptr, 1));

  const int16_t v[3] = {3, 7, 7};
  // Ties go to the first occurrence, here index 1 rather than 2.
  EXPECT_EQ(1, KovraRtcSpl_MaxIndexW16(v, 3));
  EXPECT_EQ(0, KovraRtcSpl_MinIndexW16(v, 3));
  const int16_t abs_tie[3] = {3, -7, 7};
  EXPECT_EQ(1, KovraRtcSpl_MaxAbsIndexW16(abs_tie, 3));
  const int16_t extreme[2] = {32767, -32768};
  // The index search compares the true magnitudes 32767 and 32768. If it clipped like
  // KovraRtcSpl_MaxAbsValueW16C, the two would tie and index 0 would win.
  EXPECT_EQ(1, KovraRtcSpl_MaxAbsIndexW16(extreme, 2));
  const int32_t w[4] = {-1, -9, 4, -9};
  EXPECT_EQ(1, KovraRtcSpl_MinIndexW32(w, 4));
  EXPECT_EQ(2, KovraRtcSpl_MaxIndexW32(w, 4));
  for (int len : {0, -1}) {
    EXPECT_EQ(-1, KovraRtcSpl_MaxIndexW16(v, len));
    EXPECT_EQ(-1, KovraRtcSpl_MinIndexW16(v, len));
    EXPECT_EQ(-1, KovraRtcSpl_MaxAbsIndexW16(v, len));
    EXPECT_EQ(-1, KovraRtcSpl_MaxIndexW32(w, len));
    EXPECT_EQ(-1, KovraRtcSpl_MinIndexW32(w, len));
  }
}

TEST(SplMinMax, MatchesAPlainScanOnRandomVectors) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d16(-32768, 32767);
  for (int trial = 0; trial < 50; ++trial) {
    // Lengths run from 1 to 344 in steps of 7, so odd, even and very short vectors all occur.
    std::vector<int16_t> v(1 + trial * 7);
    std::vector<int32_t> w(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = (int16_t)d16(rng);
      w[i] = (int32_t)rng();
    }
    const int n = (int)v.size();
    int16_t maxv = -32768, minv = 32767;
    int32_t maxabs = 0;
    for (int16_t x : v) {
      maxv = std::max(maxv, x);
      minv = std::min(minv, x);
      // Widening before the absolute value keeps 32768 for an input of -32768; the clip to 32767
      // is applied at the comparison below.
      maxabs = std::max(maxabs, std::abs((int32_t)x));
    }
    EXPECT_EQ(maxv, KovraRtcSpl_MaxValueW16C(v.data(), n));
    EXPECT_EQ(minv, KovraRtcSpl_MinValueW16C(v.data(), n));
    EXPECT_EQ(std::min(maxabs, 32767), KovraRtcSpl_MaxAbsValueW16C(v.data(), n));
    // The element at the returned index is compared, not the index itself, so repeated maxima do
    // not matter here.
    EXPECT_EQ(maxv, v[KovraRtcSpl_MaxIndexW16(v.data(), n)]);
    int64_t maxabs32 = 0;
    // The 64-bit absolute value can hold 2^31, which the lowest int32_t needs.
    for (int32_t x : w) maxabs32 = std::max<int64_t>(maxabs32, std::llabs(x));
    EXPECT_EQ(std::min<int64_t>(maxabs32, kMax32),
              KovraRtcSpl_MaxAbsValueW32C(w.data(), n));
    EXPECT_EQ(*std::max_element(w.begin(), w.end()),
              KovraRtcSpl_MaxValueW32C(w.data(), n));
    EXPECT_EQ(*std::min_element(w.begin(), w.end()),
              KovraRtcSpl_MinValueW32C(w.data(), n));
  }
}

// One division with its two expected results: w32 is the full quotient and w16 the quotient cut to
// its low 16 bits.
struct DivCase {
  int32_t num;
  int16_t den;
  int32_t w32;
  int16_t w16;
};

TEST(SplDivision, SignedQuotientsTruncateAndDivisionByZeroSaturates) {
  // Quotients truncate toward zero, so -7 / 2 gives -3 and not -4. In the wrapping row 50000
  // becomes 50000 - 65536 = -15536. The last quotient wraps to 0x80000000, whose low 16 bits are
  // 0.
  const DivCase cases[] = {
      {7, 2, 3, 3},
      {-7, 2, -3, -3},
      {7, -2, -3, -3},
      {100000, 2, 50000, (int16_t)50000},  // int16 result wraps
      {123, 0, 0x7FFFFFFF, 0x7FFF},
      {kMin32, -1, kMin32, 0},  // the one overflowing quotient wraps
  };
  for (const DivCase& c : cases) {
    EXPECT_EQ(c.w32, KovraRtcSpl_DivW32W16(c.num, c.den)) << c.num << "/" << c.den;
    EXPECT_EQ(c.w16, KovraRtcSpl_DivW32W16ResW16(c.num, c.den))
        << c.num << "/" << c.den;
  }
  EXPECT_EQ(0xFFFFFFFFu, KovraRtcSpl_DivU32U16(12345, 0));
  EXPECT_EQ(14u, KovraRtcSpl_DivU32U16(100, 7));
  // 65535 * 65537 is exactly 2^32 - 1. Read as a signed number the dividend would be -1 and the
  // quotient 0, so this pins the unsigned arithmetic.
  EXPECT_EQ(65537u, KovraRtcSpl_DivU32U16(0xFFFFFFFFu, 65535));
}

// The result is num / den * 2^31, so 1 / 2 gives 2^30, with the sign following the usual rule.
TEST(SplDivision, ResultInQ31IsTheTruncatedQuotient) {
  EXPECT_EQ(0, KovraRtcSpl_DivResultInQ31(0, 5));
  EXPECT_EQ(1 << 30, KovraRtcSpl_DivResultInQ31(1, 2));
  EXPECT_EQ(-(1 << 30), KovraRtcSpl_DivResultInQ31(-1, 2));
  EXPECT_EQ(-(1 << 30), KovraRtcSpl_DivResultInQ31(1, -2));
  EXPECT_EQ(1 << 30, KovraRtcSpl_DivResultInQ31(-1, -2));
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    int64_t den = (int64_t)(rng() % 0x7FFFFFFF) + 1;
    // Keeping the numerator's magnitude below the denominator's keeps the quotient below 1.0,
    // which Q31 cannot represent in an int32_t.
    int64_t num = (int64_t)(rng() % (uint32_t)den);
    if (rng() & 1) den = -den;
    if (rng() & 1) num = -num;
    // Magnitudes are divided first and the sign is applied afterwards. This truncates toward zero
    // and avoids shifting a negative number; the shifted numerator stays below 2^62.
    const int64_t mag = (std::llabs(num) << 31) / std::llabs(den);
    const int64_t expected = ((num < 0) != (den < 0)) ? -mag : mag;
    EXPECT_EQ(num == 0 ? 0 : expected,
              KovraRtcSpl_DivResultInQ31((int32_t)num, (int32_t)den))
        << num << "/" << den;
  }
}

TEST(SplDivision, HiLowDivisionIsCloseToTheExactQuotient) {
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    // A normalised denominator in [0.5, 1) as Q31, split in high and low.
    const int32_t den = (int32_t)(0x40000000u + (rng() % 0x3FFFFFFFu));
    const int16_t hi = (int16_t)(den >> 16);
    // The lower 16 bits lose their last bit so that they fit a non-negative int16_t: 0xFFFF
    // becomes 0x7FFF.
    const int16_t low = (int16_t)((den - ((int32_t)hi << 16)) >> 1);
    // The reference divides by the value that hi and low really carry, so the dropped bit does not
    // count as an error of the division.
    const int32_t den_used = ((int32_t)hi << 16) + ((int32_t)low << 1);
    int32_t num = (int32_t)(rng() % (uint32_t)den_used);
    if (rng() & 1) num = -num;
    const double expected = (double)num / den_used * 2147483648.0;
    // 256 units of Q31 are 2^-23, about 1.2e-7 of full scale.
    EXPECT_NEAR(expected, KovraRtcSpl_DivW32HiLow(num, hi, low), 256.0)
        << num << "/" << den_used;
  }
}

TEST(SplSqrt, EdgeCases) {
  EXPECT_EQ(0, KovraRtcSpl_Sqrt(0));
  // A negative input gives the root of its magnitude. The lowest int32_t has no positive
  // counterpart, so it must give the same root as the highest.
  EXPECT_EQ(KovraRtcSpl_Sqrt(4), KovraRtcSpl_Sqrt(-4));
  EXPECT_EQ(2, KovraRtcSpl_Sqrt(4));
  EXPECT_EQ(KovraRtcSpl_Sqrt(kMax32), KovraRtcSpl_Sqrt(kMin32));
  EXPECT_NEAR(46340.95, KovraRtcSpl_Sqrt(kMax32), 1.0 + 46.34);
  EXPECT_EQ(0, KovraRtcSpl_SqrtFloor(0));
  EXPECT_EQ(1, KovraRtcSpl_SqrtFloor(3));
  EXPECT_EQ(2, KovraRtcSpl_SqrtFloor(4));
  // 46340^2 = 2147395600 still fits below 2^31 - 1, while 46341^2 does not.
  EXPECT_EQ(46340, KovraRtcSpl_SqrtFloor(kMax32));
}

TEST(SplSqrt, SeriesRootIsWithinItsTruncationError) {
  // The five-term series is exact to about 1e-3 relative at the worst
  // point (x = 0.5); the 16-bit rounding of the input adds far less.
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    // The random right shift spreads the inputs over all bit lengths; without it nearly all values
    // would be large and small roots would go untested.
    const int32_t v = (int32_t)((rng() >> 1) >> (rng() % 31));
    const double exact = std::sqrt((double)v);
    EXPECT_NEAR(exact, KovraRtcSpl_Sqrt(v), 1.0 + 1e-3 * exact) << v;
    // Taking the floor of the double root is exact here: below 2^31 the root of a non-square is at
    // least about 1e-5 away from an integer, far more than the rounding of a double.
    EXPECT_EQ((int32_t)std::floor(exact), KovraRtcSpl_SqrtFloor(v)) << v;
  }
  // These are Q15 values: 16384 is 0.5 and gives sqrt(0.75), about 28378. An input of 0 would give
  // 32768, so the expectation is clipped to 32767.
  const int16_t x[5] = {0, 16384, -16384, 32767, -32768};
  int16_t y[5];
  KovraRtcSpl_SqrtOfOneMinusXSquared(x, 5, y);
  for (int i = 0; i < 5; ++i) {
    const double xf = x[i] / 32768.0;
    const double exact = 32768.0 * std::sqrt(std::max(0.0, 1.0 - xf * xf));
    EXPECT_NEAR(std::min(exact, 32767.0), y[i], 2.0 + 1e-3 * exact) << x[i];
  }
}

TEST(SplScaling, ScalingSquareAndEnergy) {
  const int16_t loud[1] = {32767};
  EXPECT_EQ(0, KovraRtcSpl_GetScalingSquare(loud, 1, 1));
  // Four squares of 32767 add up to 4294705156, too much for int32_t. Shifting each right by 2
  // brings the sum down to about 2^30.
  EXPECT_EQ(2, KovraRtcSpl_GetScalingSquare(loud, 1, 4));  // 3 bits - 1
  const int16_t zeros[3] = {0, 0, 0};
  EXPECT_EQ(0, KovraRtcSpl_GetScalingSquare(zeros, 3, 1000));
  const int16_t small[1] = {100};
  // 1000 * 100^2 is 10^7, so no shift is needed despite the many terms.
  EXPECT_EQ(0, KovraRtcSpl_GetScalingSquare(small, 1, 1000));

  int scale = -1;
  const int16_t v[2] = {3, 4};
  EXPECT_EQ(25, KovraRtcSpl_Energy(v, 2, &scale));
  EXPECT_EQ(0, scale);

  // Full-scale vectors of any length never overflow the sum.
  std::mt19937 rng(9);
  for (int len : {1, 2, 3, 7, 64, 160, 320, 1000}) {
    std::vector<int16_t> x(len);
    // Samples at either end of the range give the largest possible squares, which is the worst
    // case for the chosen shift.
    for (int16_t& s : x) s = (rng() & 1) ? -32768 : 32767;
    const int32_t e = KovraRtcSpl_Energy(x.data(), len, &scale);
    double exact = 0;
    // Each square is shifted and floored before it is added, since shifting the finished sum could
    // give a different total.
    for (int16_t s : x) exact += std::floor((double)s * s / std::ldexp(1.0, scale));
    EXPECT_GT(e, 0) << len;
    EXPECT_EQ(exact, (double)e) << len;
  }
}

TEST(SplScaling, DotProductShiftsEachProduct) {
  const int16_t a[3] = {1, 2, 3};
  const int16_t b[3] = {4, 5, 6};
  // The products are 4, 10 and 18. With a shift of 1 they count as 2, 5 and 9.
  EXPECT_EQ(32, KovraRtcSpl_DotProductWithScale(a, b, 3, 0));
  EXPECT_EQ(2 + 5 + 9, KovraRtcSpl_DotProductWithScale(a, b, 3, 1));
  EXPECT_EQ(0, KovraRtcSpl_DotProductWithScale(a, b, 0, 0));
}

TEST(SplVector, ShiftsScalesAndSums) {
  const int16_t in[2] = {-8, 7};
  int16_t out[2];
  // A positive shift goes right and a negative one left. The right shift rounds down, so 7 >> 2
  // gives 1.
  KovraRtcSpl_VectorBitShiftW16(out, 2, in, 2);
  EXPECT_EQ(-2, out[0]);
  EXPECT_EQ(1, out[1]);
  KovraRtcSpl_VectorBitShiftW16(out, 2, in, -2);
  EXPECT_EQ(-32, out[0]);
  EXPECT_EQ(28, out[1]);

  const int32_t in32[3] = {100000, -100000, 1000};
  int32_t out32[3];
  KovraRtcSpl_VectorBitShiftW32(out32, 3, in32, 3);
  EXPECT_EQ(12500, out32[0]);
  EXPECT_EQ(-12500, out32[1]);
  int16_t out16[3];
  // Narrowing to 16 bits saturates after the shift: 100000 clips at shift 0 but fits as 6250 at
  // shift 4.
  KovraRtcSpl_VectorBitShiftW32ToW16(out16, 3, in32, 0);
  EXPECT_EQ(32767, out16[0]);
  EXPECT_EQ(-32768, out16[1]);
  EXPECT_EQ(1000, out16[2]);
  KovraRtcSpl_VectorBitShiftW32ToW16(out16, 3, in32, 4);
  EXPECT_EQ(6250, out16[0]);
  EXPECT_EQ(-6250, out16[1]);
  EXPECT_EQ(62, out16[2]);

  const int16_t x[3] = {1000, -1000, 30000};
  // A gain of 16384 with a shift of 14 is 1.0, so the samples come back unchanged.
  KovraRtcSpl_ScaleVector(x, out16, 16384, 3, 14);
  EXPECT_EQ(1000, out16[0]);
  EXPECT_EQ(-1000, out16[1]);
  KovraRtcSpl_ScaleVectorWithSat(x, out16, 2, 3, 0);
  EXPECT_EQ(2000, out16[0]);
  EXPECT_EQ(32767, out16[2]);
  KovraRtcSpl_ScaleVector(x, out16, 2, 3, 0);
  EXPECT_EQ((int16_t)60000, out16[2]);  // no saturation: wraps

  const int16_t y[3] = {10, 20, 30};
  // Each input has its own gain and shift: (1000 * 3 >> 1) + (10 * 5 >> 0) = 1550.
  KovraRtcSpl_ScaleAndAddVectors(x, 3, 1, y, 5, 0, out16, 3);
  EXPECT_EQ(1500 + 50, out16[0]);
  EXPECT_EQ(-1500 + 100, out16[1]);

  const int16_t w[3] = {16384, 8192, 4096};
  KovraRtcSpl_ElementwiseVectorMult(out16, y, w, 3, 14);
  EXPECT_EQ(10, out16[0]);
  EXPECT_EQ(10, out16[1]);
  EXPECT_EQ(7, out16[2]);  // 30 / 4 truncated
  // The weight pointer names the last weight and moves backwards, so y[0] meets w[2].
  KovraRtcSpl_ReverseOrderMultArrayElements(out16, y, w + 2, 3, 14);
  EXPECT_EQ(2, out16[0]);   // 10 * 0.25
  EXPECT_EQ(10, out16[1]);  // 20 * 0.5
  EXPECT_EQ(30, out16[2]);  // 30 * 1.0

  KovraRtcSpl_AddVectorsAndShift(out16, x, y, 3, 1);
  EXPECT_EQ(505, out16[0]);
  EXPECT_EQ(-490, out16[1]);

  KovraRtcSpl_AffineTransformVector(out16, y, 3, 4, 1, 3);
  EXPECT_EQ(17, out16[0]);  // (30 + 4) >> 1
  EXPECT_EQ(32, out16[1]);
  // This variant adds to what the buffer holds, so it relies on the call above: 17 + 17 = 34.
  KovraRtcSpl_AddAffineVectorToVector(out16, y, 3, 4, 1, 3);
  EXPECT_EQ(34, out16[0]);
  int16_t keep[1] = {5};
  KovraRtcSpl_AffineTransformVector(keep, y, 3, 4, 1, 0);
  EXPECT_EQ(5, keep[0]);
}

struct RoundCase {
  int16_t a, sa, b, sb;
  int shift;
  int16_t expected;
};

TEST(SplVector, ScaleAndAddWithRound) {
  // The rounding term is half of 2^shift, and the right shift then rounds down. Halves therefore
  // go up: -3.5 becomes -3. The fourth row is (3000 + 5000 + 4) >> 3 = 1000.
  const RoundCase cases[] = {
      {3, 1, 4, 1, 1, 4},       // (7 + 1) >> 1
      {3, 1, 4, 1, 0, 7},       // no rounding term for shift 0
      {-3, 1, -4, 1, 1, -3},    // (-7 + 1) >> 1
      {1000, 3, 1000, 5, 3, 1000},
      {-5, 1, 0, 1, 2, -1},     // (-5 + 2) >> 2
  };
  for (const RoundCase& c : cases) {
    int16_t out = 0;
    EXPECT_EQ(0, KovraRtcSpl_ScaleAndAddVectorsWithRoundC(&c.a, c.sa, &c.b,
                                                          c.sb, c.shift, &out, 1));
    EXPECT_EQ(c.expected, out);
  }
  int16_t v[1] = {1};
  int16_t out[1] = {99};
  // These five calls share one output, whose 99 is checked after the last of them, so a rejected
  // call must not write.
  EXPECT_EQ(-1, KovraRtcSpl_ScaleAndAddVectorsWithRoundC(v, 1, v, 1, -1, out, 1));
  EXPECT_EQ(-1, KovraRtcSpl_ScaleAndAddVectorsWithRoundC(nullptr, 1, v, 1, 0, out, 1));
  EXPECT_EQ(-1, KovraRtcSpl_ScaleAndAddVectorsWithRoundC(v, 1, nullptr, 1, 0, out, 1));
  EXPECT_EQ(-1, KovraRtcSpl_ScaleAndAddVectorsWithRoundC(v, 1, v, 1, 0, nullptr, 1));
  EXPECT_EQ(-1, KovraRtcSpl_ScaleAndAddVectorsWithRoundC(v, 1, v, 1, 0, out, 0));
  EXPECT_EQ(99, out[0]);
}

TEST(SplRandom, LinearCongruentialSequence) {
  uint32_t seed = 1;
  EXPECT_EQ(69070u, KovraRtcSpl_IncreaseSeed(&seed));
  EXPECT_EQ(69070u, seed);

  // Independent model of the generator.
  uint64_t model = 12345;
  uint32_t s = 12345;
  int16_t values[20];
  EXPECT_EQ(20, KovraRtcSpl_RandUArray(values, 20, &s));
  for (int i = 0; i < 20; ++i) {
    // The state keeps 31 bits: seed * 69069 + 1 modulo 2^31. The model multiplies in 64 bits, so
    // nothing is lost before the mask.
    model = (model * 69069 + 1) & 0x7FFFFFFF;
    EXPECT_EQ((int16_t)(model >> 16), values[i]);
  }
  EXPECT_EQ(model, s);
  // An empty request must not advance the seed, or later numbers would differ.
  EXPECT_EQ(0, KovraRtcSpl_RandUArray(values, 0, &s));
  EXPECT_EQ(model, s);

  seed = 1;
  EXPECT_EQ(1, KovraRtcSpl_RandU(&seed));  // 69070 >> 16
  seed = 1;
  EXPECT_EQ(9178, KovraRtcSpl_RandN(&seed));  // index 69070 >> 23 = 0
}

TEST(SplRandom, GaussianTableHasItsFixedStartAndUnitQ13Spread) {
  const int16_t start[8] = {9178, -7260, 40, 10189, 4894, -3531, -13779, 14764};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(start[i], KovraRTC::kRandNTable[i]);
  double sum = 0, sum2 = 0, sum4 = 0;
  for (int16_t v : KovraRTC::kRandNTable) {
    // Entries are in Q13, so 8192 stands for one standard deviation.
    const double z = v / 8192.0;
    sum += z;
    sum2 += z * z;
    sum4 += z * z * z * z;
  }
  const double mean = sum / 256, var = sum2 / 256 - mean * mean;
  // The standard error is 1 / sqrt(256) = 0.0625 for the mean and sqrt(2 / 256), about 0.088, for
  // the variance.
  EXPECT_NEAR(0.0, mean, 0.2);   // 3 standard errors of a mean of 256
  EXPECT_NEAR(1.0, var, 0.27);   // 3 standard errors of a variance
  EXPECT_NEAR(3.0, sum4 / 256 / (var * var), 0.9);  // kurtosis of a normal

  // Every entry is reachable through RandN.
  std::vector<bool> seen(256);
  uint32_t seed = 77;
  for (int i = 0; i < 20000; ++i) {
    const int16_t v = KovraRtcSpl_RandN(&seed);
    // KovraRtcSpl_RandN advances the seed first and then uses its top 8 of 31 bits as the index,
    // so the updated seed tells which entry was drawn.
    EXPECT_EQ(KovraRTC::kRandNTable[seed >> 23], v);
    seen[seed >> 23] = true;
  }
  EXPECT_EQ(256, std::count(seen.begin(), seen.end(), true));
}

}  // namespace
