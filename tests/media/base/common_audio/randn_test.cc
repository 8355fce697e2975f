/*
 * Draws pseudo-random floats from GenerateRandn and checks them statistically, since no exact
 * values are expected. The first test pools 200000 values from two calls and compares moments,
 * tail shares and the whole distribution with the standard normal. The second checks that
 * back-to-back calls don't repeat themselves.
 */
#include "media/base/common_audio/randn.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gtest/gtest.h"

namespace KovraRTC {
namespace {

TEST(RandnTest, ValuesFollowTheStandardNormalDistribution) {
  constexpr size_t kCount = 200000;
  std::vector<float> values(kCount);
  // Several calls: the generator state carries over.
  GenerateRandn(values.data(), 1000);
  GenerateRandn(values.data() + 1000, kCount - 1000);
  double mean = 0, var = 0, fourth = 0;
  size_t beyond_3 = 0, beyond_r = 0;
  for (float v : values) {
    ASSERT_TRUE(std::isfinite(v));
    mean += v;
  }
  mean /= kCount;
  for (float v : values) {
    const double d = v - mean;
    var += d * d;
    fourth += d * d * d * d;
    if (std::fabs(v) > 3.0) ++beyond_3;
    if (std::fabs(v) > 3.3) ++beyond_r;
  }
  var /= kCount;
  const double kurtosis = fourth / kCount / (var * var);
  // The standard error of the mean is 1 / sqrt(200000), about 0.0022, so 0.01 allows roughly 4.5
  // of them; the variance and kurtosis limits are similarly wide.
  EXPECT_NEAR(0.0, mean, 0.01);
  EXPECT_NEAR(1.0, var, 0.015);
  EXPECT_NEAR(3.0, kurtosis, 0.05);
  // P(|x| > 3) = 0.0027; P(|x| > 3.3) = 0.00097 (the tail algorithm's range).
  EXPECT_NEAR(0.0027, double(beyond_3) / kCount, 0.0006);
  EXPECT_NEAR(0.00097, double(beyond_r) / kCount, 0.0003);

  // Kolmogorov-Smirnov distance to the normal distribution function.
  std::sort(values.begin(), values.end());
  double d_max = 0;
  for (size_t i = 0; i < kCount; ++i) {
    const double cdf = 0.5 * std::erfc(-values[i] / std::sqrt(2.0));
    // The empirical distribution jumps from i/n to (i+1)/n at the i-th sorted value, so the
    // largest gap can lie on either side of the jump.
    d_max = std::max(d_max, std::max(std::fabs(cdf - double(i) / kCount),
                                     std::fabs(cdf - double(i + 1) / kCount)));
  }
  // 1.95 / sqrt(n) is the 0.1 % critical value.
  EXPECT_LT(d_max, 1.95 / std::sqrt(double(kCount)));
}

TEST(RandnTest, SuccessiveCallsContinueTheSequence) {
  float a[4], b[4];
  GenerateRandn(a, 4);
  GenerateRandn(b, 4);
  EXPECT_FALSE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]);
  GenerateRandn(nullptr, 0);
}

}  // namespace
}  // namespace KovraRTC
