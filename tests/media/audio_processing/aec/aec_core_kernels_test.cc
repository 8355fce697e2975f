// The canceller's four-wide filter kernels against the plain ones: the same
// bits on random spectra, for the normal and the extended filter length and
// every position of the circular far-end history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/aec/aec_rdft.h"
#include "media/audio_processing/aec/echo_cancellation_handle.h"

namespace {

// The suppressor's quantiles by selection against a full sort of the same
// values: sizes the three sample-rate multipliers give (24, 12, 8) and the
// output level's 56, with ties, zeros of both signs and values in [0, 1].
TEST(AecOrderStatisticsTest, SelectionGivesTheSortedValues) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  for (int n : {8, 12, 24, 56}) {
    // Trials 1, 4, 7 and so on get ties, trials 2, 7, 12 and so on get zeros, and trial 7 gets
    // both; the others keep plain random values.
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<float> v(n);
      for (float& x : v) x = u(rng);
      if (trial % 3 == 1) {
        for (int i = 0; i < n; i += 3) v[i] = v[0];  // many ties
      }
      if (trial % 5 == 2) {
        // Indices 1, 9, 17 become 0.f and 5, 13, 21 become -0.f. The two compare equal, so the
        // EXPECT_EQ checks below accept either sign where a zero is selected.
        for (int i = 1; i < n; i += 4) v[i] = (i % 8 == 1) ? 0.f : -0.f;
      }
      std::vector<float> sorted = v;
      std::qsort(sorted.data(), n, sizeof(float), CmpFloat);
      for (const auto& q : {std::make_pair(0.25f, 0.5f), std::make_pair(0.5f, 0.75f)}) {
        // Ranks are rounded down: for n = 24 the pairs are (5, 11) and (11, 17), for n = 8 they
        // are (1, 3) and (3, 5).
        const int lo = static_cast<int>(std::floor(q.first * (n - 1)));
        const int hi = static_cast<int>(std::floor(q.second * (n - 1)));
        // Selection works on a fresh copy, so the second pair also starts from the unsorted order.
        // The -1 start values lie outside [0, 1], so an output left unwritten cannot match.
        std::vector<float> w = v;
        float at_lo = -1, at_hi = -1;
        SelectTwoOrderStatistics(w.data(), n, lo, hi, &at_lo, &at_hi);
        EXPECT_EQ(sorted[lo], at_lo) << n << " " << trial;
        EXPECT_EQ(sorted[hi], at_hi) << n << " " << trial;
      }
    }
  }
}

#if defined(KOVRA_HAVE_AEC_SSE2)

class AecCoreKernelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body, but gtest still runs TearDown.
    ASSERT_EQ(0, KovraRtcAec_CreateAec(&aec_));
    ASSERT_EQ(0, KovraRtcAec_InitAec(aec_, 16000));
  }
  void TearDown() override { KovraRtcAec_FreeAec(aec_); }

  // Values over many magnitudes and both signs, zeros among them.
  void Fill(float* v, int n) {
    std::uniform_real_distribution<float> mant(-1.f, 1.f);
    std::uniform_int_distribution<int> expo(-12, 12);
    // Magnitudes stay below 2^12 = 4096, and indices 5, 42, 79 and so on are exactly zero.
    for (int i = 0; i < n; ++i) v[i] = (i % 37 == 5) ? 0.f : std::ldexp(mant(rng_), expo(rng_));
  }
  // Fills the whole extended length whatever num_partitions is, so a test can switch between 12
  // and 32 partitions without leaving stale spectra behind. Index 0 holds the real parts and index
  // 1 the imaginary parts.
  void FillState() {
    Fill(aec_->xfBuf[0], kExtendedNumPartitions * PART_LEN1);
    Fill(aec_->xfBuf[1], kExtendedNumPartitions * PART_LEN1);
    Fill(aec_->wfBuf[0], kExtendedNumPartitions * PART_LEN1);
    Fill(aec_->wfBuf[1], kExtendedNumPartitions * PART_LEN1);
  }
  // Compares bit patterns, not values: 0.f and -0.f count as different, and NaNs with equal bits
  // as the same. *at is written only on a mismatch, which is why callers preset it to -1.
  static bool Same(const float* a, const float* b, int n, int* at) {
    for (int i = 0; i < n; ++i) {
      if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
        *at = i;
        return false;
      }
    }
    return true;
  }

  AecCoreState* aec_ = nullptr;
  // gtest builds a new fixture for each test, so each one starts from the same seed; within a test
  // the sequence runs on and every Fill gives new data.
  std::mt19937 rng_{2024};
};

TEST_F(AecCoreKernelsTest, InitInstallsTheFourWideKernels) {
  EXPECT_EQ(KovraRtcAec_FilterFar, &KovraRtcAec_FilterFar_SSE2);
  EXPECT_EQ(KovraRtcAec_ScaleErrorSignal, &KovraRtcAec_ScaleErrorSignal_SSE2);
  EXPECT_EQ(KovraRtcAec_FilterAdaptation, &KovraRtcAec_FilterAdaptation_SSE2);
  EXPECT_EQ(KovraRtcAec_FarPower, &KovraRtcAec_FarPower_SSE2);
}

TEST_F(AecCoreKernelsTest, FarPowerGivesTheSameBits) {
  for (int partitions : {12, 32}) {
    FillState();
    // Set after InitAec, directly in the state, to override the filter length chosen there.
    aec_->num_partitions = partitions;
    float plain[PART_LEN1], vec[PART_LEN1];
    KovraRtcAec_FarPower_C(aec_, plain);
    KovraRtcAec_FarPower_SSE2(aec_, vec);
    int at = -1;
    EXPECT_TRUE(Same(plain, vec, PART_LEN1, &at)) << partitions << " partitions, at " << at;
  }
}

// A whole echo-cancelled call through the instance interface, once with the
// plain kernels (transform and filter) and once with the four-wide ones:
// every output sample the same. The far talker reaches the microphone through a short decaying
// echo path 30 ms late; a near talker and noise join for a while (double
// talk), so the filter adapts, the suppressor works and comfort noise runs.
TEST(AecKernelPathsTest, PlainAndFourWideKernelsGiveTheSameCall) {
  const int kRate = 16000, kSamples = kRate * 6;
  std::vector<int16_t> far(kSamples), near(kSamples);
  uint32_t seed = 99;
  // Top 16 bits of a linear congruential generator, scaled to [-1, 1). The state is shared by both
  // loops below, so the near-end noise continues where the far-end noise stopped, and the order of
  // calls shapes the signal.
  auto noise = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<int32_t>(seed >> 16) - 32768) / 32768.0;
  };
  std::vector<double> farf(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const double t = double(i) / kRate;
    const double f0 = 120 + 25 * std::sin(2 * M_PI * 0.5 * t);
    double v = 0;
    // Ten harmonics weighted 1/h sum to less than 2.93, so the far signal stays below about 14900
    // and fits int16 without clamping.
    for (int h = 1; h <= 10; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    farf[i] = 5000 * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) * v + 200 * noise();
    far[i] = static_cast<int16_t>(farf[i]);
  }
  for (int i = 0; i < kSamples; ++i) {
    const double t = double(i) / kRate;
    double echo = 0;
    for (int k = 0; k < 6; ++k) {
      // Taps at 480, 520, ... 680 samples (30 to 42.5 ms) with gains 0.5, 0.3, 0.18 and so on; the
      // first 480 samples carry no echo.
      const int j = i - 480 - 40 * k;
      if (j >= 0) echo += 0.5 * std::pow(0.6, k) * farf[j];
    }
    // The half-sine envelope is zero at 3.5 s and 4.5 s and peaks at 4 s, so the near talker
    // enters and leaves without a click.
    const double talk =
        (t > 3.5 && t < 4.5) ? 3000 * std::sin(2 * M_PI * 210 * t) * std::sin(M_PI * (t - 3.5)) : 0;
    near[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, echo + talk + 100 * noise())));
  }
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda must return
  // the samples.
  auto run = [&](bool plain) {
    AecHandle* aec = nullptr;
    EXPECT_EQ(0, KovraRtcAec_Create(&aec));
    EXPECT_EQ(0, KovraRtcAec_Init(aec, kRate, 48000));
    const AecHandleConfig config = {1, 1, kAecNlpModerate, 0, 1, 1};
    EXPECT_EQ(0, KovraRtcAec_set_config(aec, config));
    // The kernel pointers are global and Init sets them, so the plain ones must go in after Init,
    // and they outlive this handle. The next run's Init replaces them.
    if (plain) {  // Init installed the four-wide ones
      aec_rdft_use_c_kernels();
      KovraRtcAec_FilterFar = KovraRtcAec_FilterFar_C;
      KovraRtcAec_ScaleErrorSignal = KovraRtcAec_ScaleErrorSignal_C;
      KovraRtcAec_FilterAdaptation = KovraRtcAec_FilterAdaptation_C;
      KovraRtcAec_FarPower = KovraRtcAec_FarPower_C;
    }
    std::vector<int16_t> out(kSamples);
    for (int at = 0; at + 160 <= kSamples; at += 160) {
      // For each 10 ms block the far end is buffered before the near end is processed.
      EXPECT_EQ(0, KovraRtcAec_BufferFarend(aec, &far[at], 160));
      EXPECT_EQ(0, KovraRtcAec_Process(aec, &near[at], nullptr, &out[at], nullptr, 160, -1, 40, 0));
    }
    KovraRtcAec_Free(aec);
    return out;
  };
  const std::vector<int16_t> plain = run(true);
  const std::vector<int16_t> vec = run(false);
  // Put the four-wide kernels back for the tests that follow.
  AecHandle* reset = nullptr;
  ASSERT_EQ(0, KovraRtcAec_Create(&reset));
  ASSERT_EQ(0, KovraRtcAec_Init(reset, kRate, 48000));
  KovraRtcAec_Free(reset);
  ASSERT_EQ(KovraRtcAec_FarPower, &KovraRtcAec_FarPower_SSE2);
  ASSERT_EQ(kovra_cft_128, &kovra_cft_128_SSE2);
  // The canceller did work: the echo is well down by the last second.
  double e_in = 0, e_out = 0;
  // The near talker stopped at 4.5 s, so this second holds only echo and weak noise.
  for (int i = 5 * kRate; i < kSamples; ++i) {
    e_in += double(near[i]) * near[i];
    e_out += double(vec[i]) * vec[i];
  }
  EXPECT_GT(10 * std::log10(e_in / std::max(e_out, 1.0)), 10.0);
  size_t first_diff = kSamples;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] != vec[i]) {
      first_diff = i;
      break;
    }
  }
  EXPECT_EQ(size_t(kSamples), first_diff) << "first differing sample";
  uint64_t h = 1469598103934665603ull;
  // The cast to uint16_t keeps a negative sample from sign-extending over the upper hash bits. The
  // hash is printed, not checked.
  for (int16_t s : vec) h = (h ^ static_cast<uint16_t>(s)) * 1099511628211ull;
  std::printf("output hash %016llx\n", static_cast<unsigned long long>(h));
}

TEST_F(AecCoreKernelsTest, FilterFarAndAdaptationGiveTheSameBits) {
  const int kWf = kExtendedNumPartitions * PART_LEN1;
  for (int partitions : {12, 32}) {
    for (int block_pos : {0, 5, partitions - 1}) {
      FillState();
      aec_->num_partitions = partitions;
      aec_->xfBufBlockPos = block_pos;
      float y_plain[2][PART_LEN1], y_vec[2][PART_LEN1];
      // Both kernels start from the same random output, so what they do with its earlier content
      // is compared too.
      Fill(y_plain[0], PART_LEN1);
      Fill(y_plain[1], PART_LEN1);
      std::memcpy(y_vec, y_plain, sizeof(y_plain));
      KovraRtcAec_FilterFar_C(aec_, y_plain);
      KovraRtcAec_FilterFar_SSE2(aec_, y_vec);
      int at = -1;
      ASSERT_TRUE(Same(&y_plain[0][0], &y_vec[0][0], 2 * PART_LEN1, &at))
          << "FilterFar, " << partitions << " partitions, position " << block_pos << ", at " << at;

      float ef[2][PART_LEN1];
      Fill(ef[0], PART_LEN1);
      Fill(ef[1], PART_LEN1);
      // Adaptation changes wfBuf in place: the weights are saved, adapted by the plain kernel,
      // copied out, and restored, so that the second kernel starts from the same weights and not
      // from adapted ones.
      std::vector<float> w0(aec_->wfBuf[0], aec_->wfBuf[0] + kWf);
      std::vector<float> w1(aec_->wfBuf[1], aec_->wfBuf[1] + kWf);
      float fft[PART_LEN2];
      KovraRtcAec_FilterAdaptation_C(aec_, fft, ef);
      std::vector<float> plain0(aec_->wfBuf[0], aec_->wfBuf[0] + kWf);
      std::vector<float> plain1(aec_->wfBuf[1], aec_->wfBuf[1] + kWf);
      std::memcpy(aec_->wfBuf[0], w0.data(), kWf * sizeof(float));
      std::memcpy(aec_->wfBuf[1], w1.data(), kWf * sizeof(float));
      KovraRtcAec_FilterAdaptation_SSE2(aec_, fft, ef);
      // The full extended length is compared, so a stray write past the partitions in use also
      // shows.
      ASSERT_TRUE(Same(plain0.data(), aec_->wfBuf[0], kWf, &at))
          << "FilterAdaptation real, " << partitions << " partitions, at " << at;
      ASSERT_TRUE(Same(plain1.data(), aec_->wfBuf[1], kWf, &at))
          << "FilterAdaptation imag, " << partitions << " partitions, at " << at;
    }
  }
}

TEST_F(AecCoreKernelsTest, ScaleErrorSignalGivesTheSameBitsAboveAndBelowTheThreshold) {
  for (float thresh : {1e-6f, 2e-6f, 1e3f}) {
    aec_->errThresh = thresh;
    aec_->mu = 0.5f;
    Fill(aec_->xPow, PART_LEN1);
    // xPow stands for a power, so the random values lose their sign; the exact zeros stay in.
    for (float& p : aec_->xPow) p = std::fabs(p);
    float plain[2][PART_LEN1], vec[2][PART_LEN1];
    Fill(plain[0], PART_LEN1);
    Fill(plain[1], PART_LEN1);
    std::memcpy(vec, plain, sizeof(plain));
    KovraRtcAec_ScaleErrorSignal_C(aec_, plain);
    KovraRtcAec_ScaleErrorSignal_SSE2(aec_, vec);
    int at = -1;
    EXPECT_TRUE(Same(&plain[0][0], &vec[0][0], 2 * PART_LEN1, &at)) << thresh << " at " << at;
  }
}

#endif

}  // namespace
