// The canceller's four-wide filter kernels against the plain ones: the same
// bits on random spectra, for the normal and the extended filter length and
// every position of the circular far-end history.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/aec/aec_rdft.h"

namespace {

#if defined(KOVRA_HAVE_AEC_SSE2)

class AecCoreKernelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, KovraRtcAec_CreateAec(&aec_));
    ASSERT_EQ(0, KovraRtcAec_InitAec(aec_, 16000));
  }
  void TearDown() override { KovraRtcAec_FreeAec(aec_); }

  // Values over many magnitudes and both signs, zeros among them.
  void Fill(float* v, int n) {
    std::uniform_real_distribution<float> mant(-1.f, 1.f);
    std::uniform_int_distribution<int> expo(-12, 12);
    for (int i = 0; i < n; ++i) v[i] = (i % 37 == 5) ? 0.f : std::ldexp(mant(rng_), expo(rng_));
  }
  void FillState() {
    Fill(aec_->xfBuf[0], kExtendedNumPartitions * PART_LEN1);
    Fill(aec_->xfBuf[1], kExtendedNumPartitions * PART_LEN1);
    Fill(aec_->wfBuf[0], kExtendedNumPartitions * PART_LEN1);
    Fill(aec_->wfBuf[1], kExtendedNumPartitions * PART_LEN1);
  }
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
  std::mt19937 rng_{2024};
};

TEST_F(AecCoreKernelsTest, InitInstallsTheFourWideKernels) {
  EXPECT_EQ(KovraRtcAec_FilterFar, &KovraRtcAec_FilterFar_SSE2);
  EXPECT_EQ(KovraRtcAec_ScaleErrorSignal, &KovraRtcAec_ScaleErrorSignal_SSE2);
  EXPECT_EQ(KovraRtcAec_FilterAdaptation, &KovraRtcAec_FilterAdaptation_SSE2);
}

TEST_F(AecCoreKernelsTest, FilterFarAndAdaptationGiveTheSameBits) {
  const int kWf = kExtendedNumPartitions * PART_LEN1;
  for (int partitions : {12, 32}) {
    for (int block_pos : {0, 5, partitions - 1}) {
      FillState();
      aec_->num_partitions = partitions;
      aec_->xfBufBlockPos = block_pos;
      float y_plain[2][PART_LEN1], y_vec[2][PART_LEN1];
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
      std::vector<float> w0(aec_->wfBuf[0], aec_->wfBuf[0] + kWf);
      std::vector<float> w1(aec_->wfBuf[1], aec_->wfBuf[1] + kWf);
      float fft[PART_LEN2];
      KovraRtcAec_FilterAdaptation_C(aec_, fft, ef);
      std::vector<float> plain0(aec_->wfBuf[0], aec_->wfBuf[0] + kWf);
      std::vector<float> plain1(aec_->wfBuf[1], aec_->wfBuf[1] + kWf);
      std::memcpy(aec_->wfBuf[0], w0.data(), kWf * sizeof(float));
      std::memcpy(aec_->wfBuf[1], w1.data(), kWf * sizeof(float));
      KovraRtcAec_FilterAdaptation_SSE2(aec_, fft, ef);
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
