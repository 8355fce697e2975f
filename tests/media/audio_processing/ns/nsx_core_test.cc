// The fixed-point noise suppressor core and its module slots: life cycle and
// refusals, the policy floors, silence, start-up, the published measures
// and the band delays at 32 kHz.
#include "media/audio_processing/ns/nsx_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "media/audio_processing/audio_processing_impl.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/audio_processing/ns/noise_suppression_impl.h"
#include "media/audio_processing/ns/noise_suppression_x.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

using kovra_nsx::NsxCore;

// Releases the core through its own free call, so a test that stops early on a failed ASSERT still
// gives it back.
struct NsxDeleter {
  void operator()(NsxCore* p) const { KovraRtcNsx_Free(p); }
};
using NsxPtr = std::unique_ptr<NsxCore, NsxDeleter>;

// Create, Init and set_policy run in that order, and the pointer is owned as soon as Create
// returns. The checks are EXPECT because gtest's ASSERT macros return void and cannot be used in a
// function that returns a value.
NsxPtr MakeNsx(uint32_t fs, int policy) {
  NsxCore* raw = nullptr;
  EXPECT_EQ(0, KovraRtcNsx_Create(&raw));
  NsxPtr p(raw);
  EXPECT_EQ(0, KovraRtcNsx_Init(raw, fs));
  EXPECT_EQ(0, KovraRtcNsx_set_policy(raw, policy));
  return p;
}

// Gaussian white noise at rms, deterministic.
std::vector<int16_t> NsxCoreWhiteNoise(size_t n, double rms, unsigned seed) {
  // The fixed seed repeats the same samples from run to run, but the standard leaves the algorithm
  // of normal_distribution open, so another standard library may yield other samples.
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, rms);
  std::vector<int16_t> x(n);
  // A normal distribution has no bounds, and converting a double outside the int16_t range is
  // undefined, so the clamp has to come before the cast.
  for (auto& v : x) v = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, d(gen))));
  return x;
}

// Mean square in dB relative to one sample step: an rms of 1000 gives 60 dB. The 1e-12 keeps the
// logarithm finite for all-zero input, which gives -120 dB. n must not be 0.
double RmsDb(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(e / n + 1e-12);
}

TEST(NsxCoreTest, RefusesBadRatesPoliciesAndUninitialisedUse) {
  NsxCore* raw = nullptr;
  ASSERT_EQ(0, KovraRtcNsx_Create(&raw));
  NsxPtr p(raw);
  int16_t in[160] = {1, 2, 3};
  int16_t out[160];
  // Before Init, processing is refused and the noise estimate is null, yet its Q output is still
  // written: q goes from 0 to 11.
  EXPECT_EQ(-1, KovraRtcNsx_Process(raw, in, nullptr, out, nullptr, 0, 0, 1));
  int q = 0;
  EXPECT_EQ(nullptr, KovraRtcNsx_noise_estimate(raw, &q));
  EXPECT_EQ(11, q);
  for (uint32_t fs : {0u, 11025u, 22050u, 44100u, 96000u}) {
    EXPECT_EQ(-1, KovraRtcNsx_Init(raw, fs)) << fs;
  }
  EXPECT_EQ(-1, KovraRtcNsx_Init(nullptr, 16000));
  ASSERT_EQ(0, KovraRtcNsx_Init(raw, 32000));
  // Reinitialising frees the earlier FFT object and makes a new one.
  ASSERT_EQ(0, KovraRtcNsx_Init(raw, 32000));
  // At 32 kHz a null upper band is refused.
  EXPECT_EQ(-1, KovraRtcNsx_Process(raw, in, nullptr, out, nullptr, 0, 0, 1));
  ASSERT_EQ(0, KovraRtcNsx_set_policy(raw, 2));
  EXPECT_EQ(-1, KovraRtcNsx_set_policy(raw, 4));
  EXPECT_EQ(-1, KovraRtcNsx_set_policy(raw, -1));
  // The two refused policies leave the earlier one in force: 1024 is the floor of policy 2.
  EXPECT_EQ(1024, raw->denoise_bound);
  // A null handle yields fixed defaults here instead of an error code.
  EXPECT_EQ(31.0f, KovraRtcNsx_signal2noise_ratio(nullptr));
  EXPECT_EQ(1.0f, KovraRtcNsx_background_noise(nullptr));
  // 129 is 256 / 2 + 1, the bins of a real 256-point transform.
  EXPECT_EQ(129, KovraRtcNsx_num_freq());
}

TEST(NsxCoreTest, SilenceDoesNotAdvanceTheModel) {
  NsxPtr nsx = MakeNsx(16000, 2);
  const std::vector<int16_t> noise = NsxCoreWhiteNoise(160 * 60, 1000, 1);
  std::vector<int16_t> out(160);
  for (int f = 0; f < 60; ++f) {
    ASSERT_EQ(0, KovraRtcNsx_Process(nsx.get(), &noise[f * 160], nullptr, out.data(), nullptr, 0,
                                     0, 1));
  }
  const int index = nsx->block_index;
  std::vector<uint32_t> prev(nsx->prev_noise_u32, nsx->prev_noise_u32 + 129);
  std::vector<uint16_t> gains(nsx->noise_sup_filter, nsx->noise_sup_filter + 129);
  const std::vector<int16_t> zeros(160, 0);
  // The first two silent blocks still see the noise tail in the window.
  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(0, KovraRtcNsx_Process(nsx.get(), zeros.data(), nullptr, out.data(), nullptr, 0, 0, 1));
  }
  // The snapshots are taken again here because the tail may still move the model. With a
  // 256-sample window and 160 new samples a block, one silent block leaves 96 noise samples in the
  // window, while two bring 320 zeros and clear it.
  const int index_after_tail = nsx->block_index;
  prev.assign(nsx->prev_noise_u32, nsx->prev_noise_u32 + 129);
  gains.assign(nsx->noise_sup_filter, nsx->noise_sup_filter + 129);
  for (int f = 0; f < 20; ++f) {
    ASSERT_EQ(0, KovraRtcNsx_Process(nsx.get(), zeros.data(), nullptr, out.data(), nullptr, 0, 0, 1));
    for (int16_t v : out) ASSERT_EQ(0, v);
  }
  // Each of the two tail blocks may advance the index by at most one; after them it must stand
  // still, and the noise estimate and gains must stay bit for bit the same.
  EXPECT_LE(index_after_tail, index + 2);
  EXPECT_EQ(index_after_tail, nsx->block_index);
  EXPECT_EQ(prev, std::vector<uint32_t>(nsx->prev_noise_u32, nsx->prev_noise_u32 + 129));
  EXPECT_EQ(gains, std::vector<uint16_t>(nsx->noise_sup_filter, nsx->noise_sup_filter + 129));
  EXPECT_EQ(1, nsx->zero_input_signal);
}

struct PolicyCase {
  int policy;
  // Lowest gain allowed, as a fraction of 16384, which is unity: 8192 is 0.5.
  int floor;
  double attenuation_db;  // expected white-noise attenuation
};

class NsxPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

// After start-up every gain lies between the policy's floor and unity, and
// white noise comes out lowered by about the floor.
TEST_P(NsxPolicyTest, GainsStayWithinTheFloorAndWhiteNoiseIsLowered) {
  const PolicyCase c = GetParam();
  NsxPtr nsx = MakeNsx(16000, c.policy);
  const int frames = 400;
  const std::vector<int16_t> noise = NsxCoreWhiteNoise(160 * frames, 1000, 7);
  std::vector<int16_t> out(160 * frames);
  for (int f = 0; f < frames; ++f) {
    ASSERT_EQ(0, KovraRtcNsx_Process(nsx.get(), &noise[f * 160], nullptr, &out[f * 160], nullptr,
                                     0, 0, 1));
    // Gains are left unchecked for the first 50 blocks, half a second of start-up.
    if (f >= 50) {
      for (int i = 0; i < 129; ++i) {
        ASSERT_GE(nsx->noise_sup_filter[i], c.floor) << f << " " << i;
        ASSERT_LE(nsx->noise_sup_filter[i], 16384) << f << " " << i;
      }
    }
  }
  // Levels are compared from block 200 on, sample 32000, so the noise estimate has settled. Both
  // ranges are 32000 samples long, which makes the output's short lag negligible.
  const size_t from = 200 * 160;
  const double att = RmsDb(&noise[from], noise.size() - from) - RmsDb(&out[from], out.size() - from);
  EXPECT_NEAR(c.attenuation_db, att, 3.0) << "policy " << c.policy;
}

// The attenuation follows from the floor as 20 log10(16384 / floor): 4096 gives 12.0 dB, 1024
// gives 24.1 dB and 800 gives 26.2 dB. Change the two together.
INSTANTIATE_TEST_SUITE_P(Policies, NsxPolicyTest,
                         ::testing::Values(PolicyCase{0, 8192, 6}, PolicyCase{1, 4096, 12},
                                           PolicyCase{2, 1024, 24}, PolicyCase{3, 800, 26}));

// The output lags the input by the synthesis overlap: 256 - 160 samples.
TEST(NsxCoreTest, DelayIs96SamplesAt16kHz) {
  // Policy 0 has the highest floor, so enough of the input survives to be matched. White noise
  // resembles itself at zero shift only, which makes the best delay unambiguous.
  NsxPtr nsx = MakeNsx(16000, 0);
  const int frames = 300;
  const std::vector<int16_t> x = NsxCoreWhiteNoise(160 * frames, 3000, 13);
  std::vector<int16_t> y(x.size());
  for (int f = 0; f < frames; ++f) {
    ASSERT_EQ(0, KovraRtcNsx_Process(nsx.get(), &x[f * 160], nullptr, &y[f * 160], nullptr, 0, 0,
                                     1));
  }
  const std::vector<float> xf(x.begin(), x.end()), yf(y.begin(), y.end());
  EXPECT_EQ(96u, apm_test::BestDelay(xf, yf, 300));
}

TEST(NsxCoreTest, ConfiguredPolicyFlagZeroForcesPolicyOne) {
  NsxPtr nsx = MakeNsx(16000, 3);
  const std::vector<int16_t> noise = NsxCoreWhiteNoise(160, 500, 3);
  std::vector<int16_t> out(160);
  // A last argument of 0 switches the core from policy 3 to policy 1, whose floor is 4096. The
  // switch is lasting: the next call passes 1 and does not bring policy 3 back.
  ASSERT_EQ(0, KovraRtcNsx_Process(nsx.get(), noise.data(), nullptr, out.data(), nullptr, 0, 0, 0));
  EXPECT_EQ(1, nsx->aggr_mode);
  EXPECT_EQ(4096, nsx->denoise_bound);
  ASSERT_EQ(0, KovraRtcNsx_Process(nsx.get(), noise.data(), nullptr, out.data(), nullptr, 0, 0, 1));
  EXPECT_EQ(1, nsx->aggr_mode);
}

TEST(NsxCoreTest, EightKilohertzUsesSixtyFiveBins) {
  NsxPtr nsx = MakeNsx(8000, 1);
  // 65 is 128 / 2 + 1: at 8 kHz the transform is half as long, and a 10 ms block is 80 samples.
  EXPECT_EQ(65, nsx->magn_len);
  const std::vector<int16_t> noise = NsxCoreWhiteNoise(80 * 100, 800, 5);
  std::vector<int16_t> out(80);
  for (int f = 0; f < 100; ++f) {
    ASSERT_EQ(0, KovraRtcNsx_Process(nsx.get(), &noise[f * 80], nullptr, out.data(), nullptr, 0, 0, 1));
  }
  // The index names the last block counted from 0, so 100 non-silent blocks end at 99.
  EXPECT_EQ(99, nsx->block_index);
}

TEST(NsxCoreTest, ThirtyTwoKilohertzNeedsTheUpperBand) {
  NsxPtr nsx = MakeNsx(32000, 1);
  int16_t in[160] = {100};
  int16_t out[160];
  EXPECT_EQ(-1, KovraRtcNsx_Process(nsx.get(), in, nullptr, out, nullptr, 0, 0, 1));
  int16_t hb[160] = {0};
  // The same array serves as upper-band input and output, so this call also covers in-place use.
  EXPECT_EQ(0, KovraRtcNsx_Process(nsx.get(), in, hb, out, hb, 0, 0, 1));
}

// ---------------------------------------------------------------- module

class NsModuleTest : public ::testing::Test {
 protected:
  // The profile is set outside the fixture and outlives a test, so it is emptied before the module
  // is built and again in TearDown, to keep one test's settings from reaching the next.
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    apm_.reset(new AudioProcessingImpl(0));
    ASSERT_EQ(0, apm_->Initialize());
  }
  void TearDown() override { kovra::profile::SetProfile("{}"); }
  // Owns the module. The NoiseSuppression pointers the tests fetch are borrowed from it and must
  // not be deleted or kept beyond it.
  std::unique_ptr<AudioProcessingImpl> apm_;
};

TEST_F(NsModuleTest, AnswersWithoutHandles) {
  NoiseSuppression* ns = apm_->noise_suppression2();
  EXPECT_FALSE(ns->is_enabled());
  // These defaults agree with the code functions: 255 is the code for a ratio of 31, and 39 is the
  // background code when its flag is false. The speech probability of -4 lies outside 0 to 1, so
  // it cannot pass for a real one.
  EXPECT_EQ(255, ns->signal2noise_ratio());
  EXPECT_EQ(39, ns->background_noise());
  EXPECT_FLOAT_EQ(-4.0f, ns->speech_probability());
  EXPECT_EQ(129, ns->noise_freq_num());
  EXPECT_EQ(NoiseSuppression::kModerate, ns->level());
  // Levels just outside the range are refused with -6 and leave the current level as it was.
  EXPECT_EQ(-6, ns->set_level(static_cast<NoiseSuppression::Level>(4)));
  EXPECT_EQ(-6, ns->set_level(static_cast<NoiseSuppression::Level>(-1)));
  EXPECT_EQ(NoiseSuppression::kModerate, ns->level());
  const std::vector<float> est = ns->noise_estimate();
  ASSERT_EQ(129u, est.size());
  for (float v : est) EXPECT_EQ(0.0f, v);
}

// A loud background clamps at 255 instead of wrapping round to a quiet code.
TEST(NsCodesTest, LevelCodesClampInsteadOfWrapping) {
  // 39 stands both for a false flag and for a level too low to code: ln(1e6) is 13.8, below the
  // offset of 16, so the outer logarithm would have a negative argument.
  EXPECT_EQ(39, NoiseSuppressionImpl::BackgroundNoiseCode(0.0f, false));
  EXPECT_EQ(39, NoiseSuppressionImpl::BackgroundNoiseCode(1e6f, true));
  // ln(1e20) = 46.05: 93.8 ln(30.05) + 1 = 320, which used to wrap to 64.
  EXPECT_EQ(255, NoiseSuppressionImpl::BackgroundNoiseCode(1e20f, true));
  // Below the clamp the code rises with the level and inverts on the
  // receiving side as exp((code - 1) / 93.8) + 16.
  const uint8_t mid = NoiseSuppressionImpl::BackgroundNoiseCode(1e10f, true);
  // (within one code step, truncation)
  EXPECT_NEAR(std::log(1e10), std::exp((mid - 1) / 93.8) + 16.0, 0.1);
  // The ratio code tops out at 255 from 31 upwards and bottoms out at 1, so a ratio of 0 does not
  // give code 0.
  EXPECT_EQ(255, NoiseSuppressionImpl::Signal2NoiseCode(31.0f));
  EXPECT_EQ(255, NoiseSuppressionImpl::Signal2NoiseCode(1000.0f));
  EXPECT_EQ(1, NoiseSuppressionImpl::Signal2NoiseCode(0.0f));
  EXPECT_EQ(1, NoiseSuppressionImpl::Signal2NoiseCode(0.005f));
}

TEST_F(NsModuleTest, EnabledSuppressorPublishesItsMeasures) {
  NoiseSuppression* ns = apm_->noise_suppression2();
  ASSERT_EQ(0, ns->set_level(NoiseSuppression::kHigh));
  ASSERT_EQ(0, ns->Enable(true));
  EXPECT_TRUE(ns->is_enabled());
  std::vector<float> est = ns->noise_estimate();
  ASSERT_EQ(129u, est.size());
  // Enabling alone leaves the estimate at zero; it takes processed frames to fill it.
  for (float v : est) EXPECT_EQ(0.0f, v);
  const std::vector<int16_t> noise = NsxCoreWhiteNoise(160 * 300, 3000, 11);
  AudioFrame frame;
  std::vector<int16_t> out;
  for (int f = 0; f < 300; ++f) {
    // ProcessStream writes its result into the frame it was given, so the frame is refilled with
    // fresh input each time and the output is copied out straight after.
    apm_test::FillFrame(&frame, &noise[f * 160], 160, 16000, 1);
    ASSERT_EQ(0, apm_->ProcessStream(&frame));
    out.insert(out.end(), frame.data_, frame.data_ + 160);
  }
  const size_t from = 200 * 160;
  EXPECT_GT(RmsDb(&noise[from], noise.size() - from) - RmsDb(&out[from], out.size() - from), 15.0);
  // est is a copy, so it has to be fetched again to see the new estimate.
  est = ns->noise_estimate();
  ASSERT_EQ(129u, est.size());
  // White noise: a flat estimate well above zero in the middle bins.
  double mid = 0;
  // Averages the 80 bins 20 to 99, which leaves out both ends of the spectrum.
  for (int i = 20; i < 100; ++i) mid += est[i];
  EXPECT_GT(mid / 80, 1.0);
  // Pure noise: the signal-to-noise measure is low; the background level
  // is a real code, not the no-handle default.
  EXPECT_LT(ns->signal2noise_ratio(), 255);
  EXPECT_NE(0, ns->background_noise());
  // A re-initialisation re-applies the level.
  ASSERT_EQ(0, apm_->Initialize());
  // ns was fetched before the re-initialisation and is used again here, so Initialize must keep
  // that object alive.
  ASSERT_EQ(0, ns->set_level(NoiseSuppression::kVeryHigh));
  EXPECT_EQ(NoiseSuppression::kVeryHigh, ns->level());
}

}  // namespace
}  // namespace KovraRTC
