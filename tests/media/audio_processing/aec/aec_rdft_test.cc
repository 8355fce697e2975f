// The 128-point transform against numpy's rfft and its own inverse.
#include "media/audio_processing/aec/aec_rdft.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks a 128-point real transform, reached through function pointers that can be switched
// between plain C and SSE2 kernels. Fixed input signals go through the forward transform and are
// compared with numpy's result, then back through the inverse to recover the input. Where SSE2 is
// built in, the vector kernels are also compared with the C ones bit for bit. The selected kernels
// are shared by the whole process, so a test that switches to C calls aec_rdft_init() afterwards
// to restore the default choice.
const double kPi = 3.14159265358979323846;

// numpy.fft.rfft of the 128 values: 65 (real, imag) pairs.
std::vector<double> NumpyRfft(const float* x) {
  std::string values;
  // std::to_string keeps six decimals, so a value moves by at most about 5e-7 on its way to numpy.
  // Over 128 values that adds up to 6.4e-5 at most in a bin.
  for (int i = 0; i < 128; ++i) values += std::to_string(x[i]) + (i < 127 ? "," : "");
  const std::string cmd = std::string(KOVRA_PYTHON) +
                          " -c \"import numpy as np;x=np.array([" + values +
                          "],dtype=np.float64);X=np.fft.rfft(x);"
                          "print(' '.join('%.9g %.9g'%(c.real,c.imag) for c in X))\"";
  std::vector<double> out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  double v;
  while (fscanf(pipe, "%lf", &v) == 1) out.push_back(v);
  pclose(pipe);
  return out;
}

struct Signal {
  // Becomes the suffix of the test's name, so it must be unique and made of characters gtest
  // accepts there.
  const char* name;
  std::vector<float> (*make)();
};

std::vector<float> Impulse() {
  std::vector<float> x(128, 0.f);
  x[0] = 1.f;
  return x;
}
std::vector<float> Sine() {
  std::vector<float> x(128);
  for (int j = 0; j < 128; ++j) x[j] = static_cast<float>(std::sin(2 * kPi * j / 128));
  return x;
}
std::vector<float> Random() {
  // The fixed seed gives the same input on each call within a build, so separate tests see the
  // same signal.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> d(-1000.f, 1000.f);
  std::vector<float> x(128);
  for (float& v : x) v = d(rng);
  return x;
}
// Puts energy in bin 5 with a phase offset, in bin 32, and in bin 64 through the alternating ±11.
// That last term alone adds 11 * 128 = 1408 to the bin that the packed layout keeps in a[1].
std::vector<float> Mixed() {
  std::vector<float> x(128);
  for (int j = 0; j < 128; ++j)
    x[j] = static_cast<float>(300 * std::cos(2 * kPi * 5 * j / 128 + 0.3) +
                              70 * std::sin(2 * kPi * 32 * j / 128) + 11 * ((j % 2) ? -1 : 1));
  return x;
}

class AecRdftTest : public ::testing::TestWithParam<Signal> {
 protected:
  void SetUp() override { aec_rdft_init(); }
};

TEST_P(AecRdftTest, ForwardMatchesNumpyWithPlusSineLayout) {
  std::vector<float> x = GetParam().make();
  const std::vector<double> ref = NumpyRfft(x.data());
  ASSERT_EQ(ref.size(), 130u) << "numpy unavailable under " << KOVRA_PYTHON;
  std::vector<float> a = x;
  aec_rdft_forward_128(a.data());
  double max_ref = 0;
  for (double v : ref) max_ref = std::max(max_ref, std::fabs(v));
  // The tolerance scales with the largest output: the sine peaks at 64, which allows 0.0064.
  const double tol = 1e-4 * max_ref;
  EXPECT_NEAR(a[0], ref[0], tol);
  // Bins 0 and 64 of a real signal have no imaginary part, so bin 64's real value takes the slot
  // where bin 0's imaginary part would be.
  EXPECT_NEAR(a[1], ref[2 * 64], tol);
  for (int k = 1; k < 64; ++k) {
    EXPECT_NEAR(a[2 * k], ref[2 * k], tol) << "R[" << k << "]";
    // The transform sums with +sin where numpy uses exp(-i...), so the imaginary parts have
    // opposite signs.
    EXPECT_NEAR(a[2 * k + 1], -ref[2 * k + 1], tol) << "I[" << k << "]";
  }
}

TEST_P(AecRdftTest, RoundTripTimesOneSixtyFourth) {
  std::vector<float> x = GetParam().make();
  std::vector<float> a = x;
  aec_rdft_forward_128(a.data());
  aec_rdft_inverse_128(a.data());
  float max_abs = 0;
  for (float v : x) max_abs = std::max(max_abs, std::fabs(v));
  // Neither direction normalises: an impulse of 1 comes back as 64, half the length. The small
  // absolute term keeps a floor under the tolerance for quiet inputs.
  for (int j = 0; j < 128; ++j) EXPECT_NEAR(a[j] / 64.f, x[j], 1e-5f * max_abs + 1e-6f) << j;
}

INSTANTIATE_TEST_SUITE_P(Signals, AecRdftTest,
                         ::testing::Values(Signal{"impulse", Impulse}, Signal{"sine", Sine},
                                           Signal{"random", Random}, Signal{"mixed", Mixed}),
                         [](const ::testing::TestParamInfo<Signal>& info) {
                           return std::string(info.param.name);
                         });

TEST(AecRdftInitTest, IdempotentAndSetsTheFourKernels) {
  aec_rdft_init();
  const float w3 = kovra_rdft_w[3];
  const rft_sub_128_t f = kovra_rftfsub_128;
  aec_rdft_init();
  EXPECT_EQ(w3, kovra_rdft_w[3]);
  EXPECT_EQ(kovra_rftfsub_128, f);
#if defined(KOVRA_HAVE_RDFT_SSE2)
  EXPECT_EQ(kovra_cft_128, &kovra_cft_128_SSE2);
  EXPECT_EQ(kovra_rdft_forward_128, &kovra_rdft_forward_128_SSE2);
  EXPECT_EQ(kovra_rdft_inverse_128, &kovra_rdft_inverse_128_SSE2);
  EXPECT_EQ(kovra_cft1st_128, &kovra_cft1st_128_SSE2);
  EXPECT_EQ(kovra_cftmdl_128, &kovra_cftmdl_128_SSE2);
  EXPECT_EQ(kovra_rftfsub_128, &kovra_rftfsub_128_SSE2);
  EXPECT_EQ(kovra_rftbsub_128, &kovra_rftbsub_128_SSE2);
#endif
  aec_rdft_use_c_kernels();
  EXPECT_EQ(kovra_cft_128, &kovra_cft_128_C);
  EXPECT_EQ(kovra_rdft_forward_128, &kovra_rdft_forward_128_C);
  EXPECT_EQ(kovra_rdft_inverse_128, &kovra_rdft_inverse_128_C);
  EXPECT_EQ(kovra_cft1st_128, &kovra_cft1st_128_C);
  EXPECT_EQ(kovra_cftmdl_128, &kovra_cftmdl_128_C);
  EXPECT_EQ(kovra_rftfsub_128, &kovra_rftfsub_128_C);
  EXPECT_EQ(kovra_rftbsub_128, &kovra_rftbsub_128_C);
  // Later tests in the process would otherwise run on the C kernels.
  aec_rdft_init();
}

#if defined(KOVRA_HAVE_RDFT_SSE2)
// The vector kernels keep the C kernels' arithmetic term for term, so each
// must give the same bits, on inputs spanning many magnitudes and signs
// (zeros and negative zeros included).
std::vector<float> WideRandom(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> mant(-1.f, 1.f);
  std::uniform_int_distribution<int> expo(-20, 20);
  std::vector<float> x(128);
  // The two draws may be evaluated in either order, which is harmless because both kernels get
  // copies of one finished array.
  for (float& v : x) v = std::ldexp(mant(rng), expo(rng));
  x[7] = 0.f;
  x[40] = -0.f;
  return x;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b, int* first_diff) {
  for (size_t i = 0; i < a.size(); ++i) {
    // Comparing bytes tells 0.f from -0.f, which == would treat as equal. first_diff is written
    // only on a mismatch.
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      *first_diff = static_cast<int>(i);
      return false;
    }
  }
  return true;
}

struct KernelPair {
  const char* name;
  rft_sub_128_t plain;
  rft_sub_128_t vector;
};

TEST(AecRdftSse2Test, EachKernelGivesTheSameBitsAsTheCKernel) {
  aec_rdft_init();
  const KernelPair kernels[] = {
      {"cft", kovra_cft_128_C, kovra_cft_128_SSE2},
      {"forward", kovra_rdft_forward_128_C, kovra_rdft_forward_128_SSE2},
      {"inverse", kovra_rdft_inverse_128_C, kovra_rdft_inverse_128_SSE2},
      {"cft1st", kovra_cft1st_128_C, kovra_cft1st_128_SSE2},
      {"cftmdl", kovra_cftmdl_128_C, kovra_cftmdl_128_SSE2},
      {"rftfsub", kovra_rftfsub_128_C, kovra_rftfsub_128_SSE2},
      {"rftbsub", kovra_rftbsub_128_C, kovra_rftbsub_128_SSE2},
  };
  for (const KernelPair& k : kernels) {
    for (unsigned seed = 1; seed <= 50; ++seed) {
      std::vector<float> plain = WideRandom(seed);
      std::vector<float> vec = plain;
      // Both kernels are called directly, whatever the pointers currently select.
      k.plain(plain.data());
      k.vector(vec.data());
      int diff = -1;
      ASSERT_TRUE(SameBits(plain, vec, &diff))
          << k.name << " seed " << seed << " differs at " << diff << ": " << plain[diff]
          << " vs " << vec[diff];
    }
  }
}

TEST(AecRdftSse2Test, ForwardAndInverseMatchTheCKernelsAndNumpy) {
  const std::vector<float> inputs[] = {Impulse(), Sine(), Random(), Mixed(), WideRandom(99)};
  for (const std::vector<float>& x : inputs) {
    std::vector<float> plain = x, vec = x;
    aec_rdft_use_c_kernels();
    aec_rdft_forward_128(plain.data());
    aec_rdft_init();
    aec_rdft_forward_128(vec.data());
    int diff = -1;
    ASSERT_TRUE(SameBits(plain, vec, &diff)) << "forward differs at " << diff;
    aec_rdft_use_c_kernels();
    // The inverse starts from forward results already shown identical, so a mismatch here comes
    // from the inverse alone.
    aec_rdft_inverse_128(plain.data());
    aec_rdft_init();
    aec_rdft_inverse_128(vec.data());
    ASSERT_TRUE(SameBits(plain, vec, &diff)) << "inverse differs at " << diff;
  }
  // And the vector path against an independent transform.
  std::vector<float> x = Random();
  const std::vector<double> ref = NumpyRfft(x.data());
  ASSERT_EQ(ref.size(), 130u) << "numpy unavailable under " << KOVRA_PYTHON;
  aec_rdft_init();
  aec_rdft_forward_128(x.data());
  double max_ref = 0;
  for (double v : ref) max_ref = std::max(max_ref, std::fabs(v));
  for (int k = 1; k < 64; ++k) {
    EXPECT_NEAR(x[2 * k], ref[2 * k], 1e-4 * max_ref) << "R[" << k << "]";
    EXPECT_NEAR(x[2 * k + 1], -ref[2 * k + 1], 1e-4 * max_ref) << "I[" << k << "]";
  }
}

TEST(AecRdftSse2Test, WorksOnUnalignedArrays) {
  aec_rdft_init();
  std::vector<float> storage(129);
  // One float past the start is a 4-byte shift, so this address and storage.data() can't both be
  // 16-byte aligned. An SSE2 load or store that demands alignment would fault on a misaligned one.
  float* unaligned = storage.data() + 1;
  const std::vector<float> x = Random();
  std::copy(x.begin(), x.end(), unaligned);
  std::vector<float> aligned = x;
  aec_rdft_forward_128(unaligned);
  aec_rdft_forward_128(aligned.data());
  std::vector<float> got(unaligned, unaligned + 128);
  int diff = -1;
  EXPECT_TRUE(SameBits(got, aligned, &diff)) << diff;
}
#endif

TEST(AecRdftInitTest, SineGivesSingleImaginaryBin) {
  aec_rdft_init();
  std::vector<float> a = Sine();
  aec_rdft_forward_128(a.data());
  // Bin 1's imaginary part sits at index 2 * 1 + 1 = 3. The sum of sin² over 128 points is 64,
  // positive under the +sin convention.
  EXPECT_NEAR(a[3], 64.f, 1e-3f);
  for (int i = 0; i < 128; ++i)
    if (i != 3) {
      EXPECT_NEAR(a[i], 0.f, 1e-3f) << i;
    }
}

}  // namespace
