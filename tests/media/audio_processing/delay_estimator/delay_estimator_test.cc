#include "media/audio_processing/delay_estimator/delay_estimator_wrapper.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

const int kSpectrumSize = 65;

struct Estimator {
  Estimator(int history, int lookahead) {
    farend = KovraRtc_CreateDelayEstimatorFarend(kSpectrumSize, history);
    handle = KovraRtc_CreateDelayEstimator(farend, lookahead);
    KovraRtc_InitDelayEstimatorFarend(farend);
    KovraRtc_InitDelayEstimator(handle);
  }
  ~Estimator() {
    KovraRtc_FreeDelayEstimator(handle);
    KovraRtc_FreeDelayEstimatorFarend(farend);
  }
  void* farend;
  void* handle;
};

// Random magnitude spectra: every band above or below its mean at random,
// as speech or noise would be.
std::vector<std::vector<float>> RandomSpectra(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::exponential_distribution<float> mag(1.0f);
  std::vector<std::vector<float>> s(count, std::vector<float>(kSpectrumSize));
  for (auto& spectrum : s) {
    for (float& v : spectrum) v = 1000 * mag(rng);
  }
  return s;
}

TEST(DelayEstimatorTest, FindsAnInjectedDelayOfThirtyBlocks) {
  const int kDelay = 30;
  for (int lookahead : {0, 15}) {
    Estimator e(140, lookahead);
    const auto far = RandomSpectra(600, 7);
    int delay = -2;
    for (int t = 0; t < 600; ++t) {
      ASSERT_EQ(0, KovraRtc_AddFarSpectrumFloat(e.farend, far[t].data(), kSpectrumSize));
      const std::vector<float> near =
          t >= kDelay ? far[t - kDelay] : std::vector<float>(kSpectrumSize, 0.0f);
      delay = KovraRtc_DelayEstimatorProcessFloat(e.handle, near.data(), kSpectrumSize);
    }
    // The near end is compared lookahead blocks late.
    EXPECT_EQ(kDelay + lookahead, delay) << "lookahead " << lookahead;
    EXPECT_EQ(delay, KovraRtc_last_delay(e.handle));
    EXPECT_GT(KovraRtc_last_delay_quality(e.handle), 8192);
  }
}

TEST(DelayEstimatorTest, FixedPointFrontEndFindsTheSameDelay) {
  Estimator e(100, 0);
  const auto far = RandomSpectra(600, 11);
  int delay = -2;
  for (int t = 0; t < 600; ++t) {
    std::vector<uint16_t> f(kSpectrumSize), n(kSpectrumSize, 0);
    for (int k = 0; k < kSpectrumSize; ++k) f[k] = static_cast<uint16_t>(std::min(far[t][k], 65535.0f));
    if (t >= 12) {
      for (int k = 0; k < kSpectrumSize; ++k) {
        n[k] = static_cast<uint16_t>(std::min(far[t - 12][k], 65535.0f));
      }
    }
    ASSERT_EQ(0, KovraRtc_AddFarSpectrumFix(e.farend, f.data(), kSpectrumSize, 0));
    delay = KovraRtc_DelayEstimatorProcessFix(e.handle, n.data(), kSpectrumSize, 0);
  }
  EXPECT_EQ(12, delay);
}

TEST(DelayEstimatorTest, SpectrumSizeBoundAndBadArguments) {
  EXPECT_EQ(nullptr, KovraRtc_CreateDelayEstimatorFarend(42, 100));
  EXPECT_EQ(nullptr, KovraRtc_CreateDelayEstimatorFarend(65, 1));
  void* farend = KovraRtc_CreateDelayEstimatorFarend(43, 100);
  ASSERT_NE(nullptr, farend);
  EXPECT_EQ(nullptr, KovraRtc_CreateDelayEstimator(farend, -1));
  EXPECT_EQ(nullptr, KovraRtc_CreateDelayEstimator(nullptr, 0));
  void* handle = KovraRtc_CreateDelayEstimator(farend, 0);
  ASSERT_NE(nullptr, handle);
  ASSERT_EQ(0, KovraRtc_InitDelayEstimatorFarend(farend));
  ASSERT_EQ(0, KovraRtc_InitDelayEstimator(handle));
  // A 43-bin spectrum is read up to its last bin and no further.
  std::vector<float> s(43, 5.0f);
  std::vector<uint16_t> u(43, 5);
  EXPECT_EQ(0, KovraRtc_AddFarSpectrumFloat(farend, s.data(), 43));
  EXPECT_EQ(-2, KovraRtc_DelayEstimatorProcessFloat(handle, s.data(), 43));
  EXPECT_EQ(-1, KovraRtc_AddFarSpectrumFloat(farend, s.data(), 42));
  EXPECT_EQ(-1, KovraRtc_AddFarSpectrumFloat(farend, nullptr, 43));
  EXPECT_EQ(-1, KovraRtc_AddFarSpectrumFix(farend, u.data(), 43, 16));
  EXPECT_EQ(-1, KovraRtc_DelayEstimatorProcessFix(handle, u.data(), 43, 16));
  EXPECT_EQ(-1, KovraRtc_DelayEstimatorProcessFloat(nullptr, s.data(), 43));
  EXPECT_EQ(-1, KovraRtc_set_allowed_offset(handle, -1));
  EXPECT_EQ(0, KovraRtc_set_allowed_offset(handle, 16));
  EXPECT_EQ(-1, KovraRtc_enable_robust_validation(handle, 2));
  EXPECT_EQ(0, KovraRtc_enable_robust_validation(handle, 1));
  EXPECT_EQ(-1, KovraRtc_last_delay(nullptr));
  EXPECT_EQ(-1, KovraRtc_InitDelayEstimator(nullptr));
  KovraRtc_FreeDelayEstimator(handle);
  KovraRtc_FreeDelayEstimatorFarend(farend);
}

TEST(DelayEstimatorTest, AllZeroFarSpectraKeepMinusTwo) {
  Estimator e(140, 15);
  EXPECT_EQ(0, KovraRtc_last_delay_quality(e.handle));
  const auto near = RandomSpectra(300, 3);
  std::vector<float> zeros(kSpectrumSize, 0.0f);
  for (int t = 0; t < 300; ++t) {
    ASSERT_EQ(0, KovraRtc_AddFarSpectrumFloat(e.farend, zeros.data(), kSpectrumSize));
    EXPECT_EQ(-2, KovraRtc_DelayEstimatorProcessFloat(e.handle, near[t].data(), kSpectrumSize));
  }
  EXPECT_EQ(0, KovraRtc_last_delay_quality(e.handle));
  // The means never moved: every delay still holds the initial 20 bits.
  const BinaryDelayState* state = static_cast<DelayEstimatorState*>(e.handle)->binary_handle;
  for (int i = 0; i <= state->history_size; ++i) EXPECT_EQ(10240, state->mean_bit_counts[i]);
}

TEST(DelayEstimatorTest, MeanEstimatorMovesByAShiftOfTheDifference) {
  const struct {
    int32_t value, mean;
    int shift;
    int32_t expected;
  } cases[] = {{1000, 0, 4, 62}, {0, 1000, 4, 938}, {-17, 0, 3, -2}, {64, 64, 6, 64}};
  for (const auto& c : cases) {
    int32_t mean = c.mean;
    KovraRtc_MeanEstimatorFix(c.value, c.shift, &mean);
    EXPECT_EQ(c.expected, mean) << c.value << " " << c.mean << " " << c.shift;
  }
}

}  // namespace
