/*
 * Compares a dense and a sparse FIR filter with a direct double-precision convolution or with
 * outputs worked out by hand. Most signals go through in several slices, because the filters must
 * carry past samples from one call to the next and give the same result as one long pass. The two
 * treat a bad configuration differently: the dense factory returns null, while the sparse
 * constructor ends the process.
 */
#include "media/base/common_audio/fir_filter.h"

#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/common_audio/sparse_fir_filter.h"

namespace KovraRTC {
namespace {

// Direct convolution of the whole signal in double precision.
std::vector<double> Convolve(const std::vector<float>& x,
                             const std::vector<float>& h) {
  std::vector<double> y(x.size(), 0.0);
  // Stopping at k <= i treats samples before the start as zero, like a filter with empty history,
  // and keeps the unsigned i - k from wrapping.
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t k = 0; k < h.size() && k <= i; ++k) y[i] += double(h[k]) * x[i - k];
  return y;
}

std::vector<float> RandomSignal(size_t n, uint32_t seed) {
  // A fixed seed repeats the same signal on each run, so a failure can be reproduced.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

TEST(FIRFilterTest, ThreeTapsAcrossTwoCalls) {
  const float coefficients[] = {1.f, 2.f, 3.f};
  std::unique_ptr<FIRFilter> filter(FIRFilter::Create(coefficients, 3, 2));
  ASSERT_TRUE(filter);
  const float first[] = {1.f, 0.f};
  const float second[] = {0.f, 0.f};
  float out[4];
  filter->Filter(first, 2, out);
  filter->Filter(second, 2, out + 2);
  EXPECT_EQ(1.f, out[0]);
  EXPECT_EQ(2.f, out[1]);
  // This 3 comes out of a call whose input is all zeros, so it must stem from the 1 remembered
  // from the first call.
  EXPECT_EQ(3.f, out[2]);
  EXPECT_EQ(0.f, out[3]);
}

TEST(FIRFilterTest, CreateRefusesMissingOrEmptyConfiguration) {
  const float coefficients[] = {1.f};
  EXPECT_EQ(nullptr, FIRFilter::Create(nullptr, 3, 10));
  EXPECT_EQ(nullptr, FIRFilter::Create(coefficients, 0, 10));
  EXPECT_EQ(nullptr, FIRFilter::Create(coefficients, 1, 0));
}

TEST(FIRFilterTest, BlockwiseFilteringEqualsOneLongConvolution) {
  const std::vector<float> h = RandomSignal(37, 1);
  const std::vector<float> x = RandomSignal(1000, 2);
  const std::vector<double> expected = Convolve(x, h);
  // Blocks of varying length, some longer than the announced maximum.
  std::unique_ptr<FIRFilter> filter(FIRFilter::Create(h.data(), h.size(), 64));
  std::vector<float> y(x.size());
  size_t pos = 0, block = 1;
  while (pos < x.size()) {
    const size_t n = std::min(block, x.size() - pos);
    filter->Filter(x.data() + pos, n, y.data() + pos);
    pos += n;
    // Gives lengths 1, 11, 80, 114, 52 and so on; 80 already exceeds the 64 passed to Create.
    block = (block * 7 + 3) % 150 + 1;
  }
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(expected[i], y[i], 1e-4) << i;
}

TEST(SparseFIRFilterTest, TwoTapsEverySecondSampleAfterOffset) {
  const float coefficients[] = {1.f, 1.f};
  SparseFIRFilter filter(coefficients, 2, 2, 1);
  const std::vector<float> x = RandomSignal(40, 3);
  std::vector<float> y(x.size());
  // Uneven slices so the history carries over calls.
  filter.Filter(x.data(), 1, y.data());
  filter.Filter(x.data() + 1, 2, y.data() + 1);
  filter.Filter(x.data() + 3, 37, y.data() + 3);
  for (size_t i = 0; i < x.size(); ++i) {
    // The taps sit at delays offset + j * sparsity, here 1 and 3, and inputs before the start
    // count as zero.
    const float expected = (i >= 1 ? x[i - 1] : 0.f) + (i >= 3 ? x[i - 3] : 0.f);
    EXPECT_FLOAT_EQ(expected, y[i]) << i;
  }
}

TEST(SparseFIRFilterTest, EqualsTheDenseFilterOfTheSameResponse) {
  struct Case {
    size_t taps;
    size_t sparsity;
    size_t offset;
  };
  const Case cases[] = {{1, 1, 0}, {1, 3, 5}, {4, 1, 0}, {3, 4, 2}, {5, 7, 11}};
  const std::vector<float> x = RandomSignal(500, 4);
  for (const Case& c : cases) {
    const std::vector<float> taps = RandomSignal(c.taps, 5);
    // The length just reaches the last tap: for {3, 4, 2} it is 2 + 2 * 4 + 1 = 11, with taps at
    // 2, 6 and 10 and zeros elsewhere.
    std::vector<float> dense(c.offset + (c.taps - 1) * c.sparsity + 1, 0.f);
    for (size_t j = 0; j < c.taps; ++j) dense[c.offset + j * c.sparsity] = taps[j];
    const std::vector<double> expected = Convolve(x, dense);
    SparseFIRFilter filter(taps.data(), c.taps, c.sparsity, c.offset);
    std::vector<float> y(x.size());
    // 500 is a multiple of 50, so the fixed slice length does not run past the input.
    for (size_t pos = 0; pos < x.size(); pos += 50)
      filter.Filter(x.data() + pos, 50, y.data() + pos);
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_NEAR(expected[i], y[i], 1e-5) << c.taps << "/" << c.sparsity << "/"
                                           << c.offset << " at " << i;
  }
}

TEST(SparseFIRFilterDeathTest, ZeroTapsOrSparsityStopTheProcess) {
  const float coefficients[] = {1.f};
  EXPECT_DEATH(SparseFIRFilter(coefficients, 0, 1, 0), "Check failed");
  EXPECT_DEATH(SparseFIRFilter(coefficients, 1, 0, 0), "Check failed");
}

}  // namespace
}  // namespace KovraRTC
