/*
 * Checks a real-input FFT through the RealFourier interface and the packed rdft routine on its
 * own. Forward turns 2^order floats into 2^(order-1) + 1 complex bins, and Inverse takes them back
 * to the signal at its original scale. Known signals and round trips cover the basics, while
 * numpy, run as a Python script, supplies independent reference values. Random inputs use fixed
 * seeds, so a failure repeats with the same data.
 */
#include "media/base/common_audio/real_fourier.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/common_audio/rdft.h"
#include "tests/support/python_helper.h"

namespace KovraRTC {
namespace {

TEST(RealFourierTest, OrderAndLengthHelpers) {
  struct Case {
    size_t length;
    int order;
  };
  const Case cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3},
                        {255, 8}, {256, 8}, {257, 9}, {1024, 10}};
  // FftOrder rounds up to the next power of two: length 5 needs 8 points, hence order 3, and 257
  // just passes 256, hence order 9.
  for (const Case& c : cases) EXPECT_EQ(c.order, RealFourier::FftOrder(c.length)) << c.length;
  EXPECT_EQ(256u, RealFourier::FftLength(8));
  EXPECT_EQ(1u, RealFourier::FftLength(0));
  EXPECT_EQ(129u, RealFourier::ComplexLength(8));
  EXPECT_EQ(2u, RealFourier::ComplexLength(1));
}

TEST(RealFourierTest, BuffersAreAlignedTo32Bytes) {
  // Counts of 3 and 5 aren't multiples of a 32-byte block, so the alignment has to come from the
  // allocator and not from a convenient size.
  RealFourier::fft_real_scoper real = RealFourier::AllocRealBuffer(3);
  RealFourier::fft_cplx_scoper cplx = RealFourier::AllocCplxBuffer(5);
  ASSERT_TRUE(real);
  ASSERT_TRUE(cplx);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(real.get()) % 32);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(cplx.get()) % 32);
}

TEST(RealFourierTest, ImpulseGivesOneInEveryBin) {
  for (int order = 1; order <= 10; ++order) {
    std::unique_ptr<RealFourier> fft = RealFourier::Create(order);
    EXPECT_EQ(order, fft->order());
    const size_t n = RealFourier::FftLength(order);
    std::vector<float> x(n, 0.f);
    // A unit sample at index 0 has the twiddle factor 1 in every bin, so any error in order, bin
    // count or scale shows directly as a value other than 1 + 0i.
    x[0] = 1.f;
    std::vector<std::complex<float>> bins(RealFourier::ComplexLength(order));
    fft->Forward(x.data(), bins.data());
    for (const std::complex<float>& b : bins) {
      EXPECT_NEAR(1.f, b.real(), 1e-6) << order;
      EXPECT_NEAR(0.f, b.imag(), 1e-6) << order;
    }
  }
}

TEST(RealFourierTest, InverseOfForwardReturnsTheSignal) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  for (int order : {1, 2, 3, 8, 9}) {
    std::unique_ptr<RealFourier> fft = RealFourier::Create(order);
    const size_t n = RealFourier::FftLength(order);
    std::vector<float> x(n), y(n);
    for (float& v : x) v = dist(rng);
    std::vector<std::complex<float>> bins(RealFourier::ComplexLength(order));
    // Twice, so the second pass runs on the tables built by the first.
    for (int pass = 0; pass < 2; ++pass) {
      fft->Forward(x.data(), bins.data());
      fft->Inverse(bins.data(), y.data());
      // No factor is applied here, so the 1/n scaling must happen inside the Forward and Inverse
      // pair, unlike the raw rdft below.
      for (size_t i = 0; i < n; ++i) ASSERT_NEAR(x[i], y[i], 2e-6) << order;
    }
  }
}

TEST(RealFourierTest, ForwardMatchesNumpyRfft) {
  // Orders 1 to 10 on one random vector each; numpy computes in double.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  // All orders share one flat list, 2 + 4 + ... + 1024 = 2046 values, so Python starts only once.
  // The script must slice it in the same order as this loop fills it.
  std::vector<double> input;
  std::vector<std::vector<std::complex<float>>> ours;
  for (int order = 1; order <= 10; ++order) {
    const size_t n = RealFourier::FftLength(order);
    std::vector<float> x(n);
    for (float& v : x) {
      v = dist(rng);
      input.push_back(v);
    }
    std::unique_ptr<RealFourier> fft = RealFourier::Create(order);
    std::vector<std::complex<float>> bins(RealFourier::ComplexLength(order));
    fft->Forward(x.data(), bins.data());
    ours.push_back(bins);
  }
  const std::string script =
      "import numpy, sys\n"
      "x = numpy.loadtxt(sys.argv[1])\n"
      "pos = 0\n"
      "for order in range(1, 11):\n"
      "    n = 1 << order\n"
      "    X = numpy.fft.rfft(x[pos:pos + n])\n"
      "    pos += n\n"
      "    for b in X:\n"
      "        print(repr(b.real), repr(b.imag))\n";
  bool ok = false;
  const std::vector<double> reference = test::RunPython(script, input, &ok);
  ASSERT_TRUE(ok);
  // k walks the printed numbers, two per bin: real part at k, imaginary part at k + 1. Order 1 has
  // 2 bins and uses entries 0 to 3, so order 2 starts at 4.
  size_t k = 0;
  for (size_t o = 0; o < ours.size(); ++o) {
    double peak = 0;
    for (size_t i = 0; i < ours[o].size(); ++i)
      peak = std::max(peak, std::hypot(reference[k + 2 * i], reference[k + 2 * i + 1]));
    for (const std::complex<float>& b : ours[o]) {
      ASSERT_LT(k + 1, reference.size());
      // Relative to the spectrum's peak: single against double precision.
      EXPECT_NEAR(reference[k], b.real(), 1e-5 * peak) << "order " << o + 1;
      EXPECT_NEAR(reference[k + 1], b.imag(), 1e-5 * peak) << "order " << o + 1;
      k += 2;
    }
  }
  // The ten spectra hold 1023 + 10 = 1033 bins, so 2066 numbers must have been used; extra output
  // from the script would fail here.
  EXPECT_EQ(reference.size(), k);
}

TEST(RealFourierTest, InverseMatchesNumpyIrfft) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  const int order = 7;
  const size_t n = 128;
  std::vector<std::complex<float>> bins(65);
  std::vector<double> input;
  for (size_t i = 0; i < bins.size(); ++i) {
    // Bins 0 and n/2 of a real signal are real.
    const float im = (i == 0 || i == 64) ? 0.f : dist(rng);
    bins[i] = std::complex<float>(dist(rng), im);
    input.push_back(bins[i].real());
    input.push_back(bins[i].imag());
  }
  std::unique_ptr<RealFourier> fft = RealFourier::Create(order);
  std::vector<float> y(n);
  fft->Inverse(bins.data(), y.data());
  const std::string script =
      "import numpy, sys\n"
      "v = numpy.loadtxt(sys.argv[1])\n"
      "X = v[0::2] + 1j * v[1::2]\n"
      "for s in numpy.fft.irfft(X, 128):\n"
      "    print(repr(s))\n";
  bool ok = false;
  const std::vector<double> reference = test::RunPython(script, input, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(n, reference.size());
  // numpy's irfft divides by n, so this also pins the scale of Inverse, which a round trip alone
  // can't do.
  for (size_t i = 0; i < n; ++i) EXPECT_NEAR(reference[i], y[i], 1e-6) << i;
}

TEST(RdftTest, PacksNyquistIntoSlotOneWithPositiveSineTerms) {
  // x = cos(2 pi 1 j / 8) + 0.5 sin(2 pi 2 j / 8) + 0.25 (-1)^j.
  const double kPi = 3.14159265358979323846;
  float a[8];
  for (int j = 0; j < 8; ++j)
    a[j] = static_cast<float>(std::cos(2 * kPi * j / 8) +
                              0.5 * std::sin(2 * kPi * 2 * j / 8) +
                              0.25 * ((j & 1) ? -1 : 1));
  // ip and w go unchanged from the forward call to the inverse call, which works in place on the
  // forward result left in a.
  size_t ip[8] = {0};
  float w[5] = {0};
  KovraRtc_rdft(8, 1, a, ip, w);
  // Layout is a[0] = bin 0, a[1] = bin n/2, then real and imaginary pairs. The cosine in bin 1
  // gives 8/2 * 1 = 4 in a[2], the sine in bin 2 gives 8/2 * 0.5 = 2 in a[5], and the alternating
  // term gives 8 * 0.25 = 2 in a[1]. With the usual exp(-i) sign a[5] would be -2.
  const float expected[8] = {0.f, 2.f, 4.f, 0.f, 0.f, 2.f, 0.f, 0.f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(expected[i], a[i], 1e-5) << i;
  KovraRtc_rdft(8, -1, a, ip, w);
  // The unscaled inverse gives n/2 times the signal.
  for (int j = 0; j < 8; ++j) {
    const double x = std::cos(2 * kPi * j / 8) + 0.5 * std::sin(2 * kPi * 2 * j / 8) +
                     0.25 * ((j & 1) ? -1 : 1);
    EXPECT_NEAR(4 * x, a[j], 1e-5) << j;
  }
}

TEST(RealFourierDeathTest, OrderBelowOneStopsTheProcess) {
  EXPECT_DEATH(RealFourierOoura(0), "Check failed");
}

}  // namespace
}  // namespace KovraRTC
