/*
 * Checks the Hanning and Kaiser-Bessel-derived windows against hand-worked values, numpy, scipy
 * and basic properties such as symmetry. The reference tests run a Python script through RunPython
 * and get back one flat list of doubles, so both sides must produce their values in the same
 * order. Results are compared index by index after the list size has been checked. The last test
 * covers the smallest length, which ends the process.
 */
#include "media/base/common_audio/window_generator.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/python_helper.h"

namespace KovraRTC {
namespace {

TEST(WindowGeneratorTest, HanningOfFive) {
  // The points follow 0.5 * (1 - cos(2 * pi * i / 4)): i = 1 gives 0.5 * (1 - 0) = 0.5 and i = 2
  // gives 0.5 * (1 + 1) = 1.
  float window[5];
  WindowGenerator::Hanning(5, window);
  const float expected[] = {0.f, 0.5f, 1.f, 0.5f, 0.f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(expected[i], window[i], 1e-7) << i;
}

TEST(WindowGeneratorTest, HanningMatchesNumpy) {
  // The same lengths stand in the script below. Both lists must change together, because the
  // windows are joined without separators and matched only by position.
  const int lengths[] = {2, 3, 8, 33, 256, 480};
  std::vector<double> ours;
  for (int length : lengths) {
    std::vector<float> w(length);
    WindowGenerator::Hanning(length, w.data());
    ours.insert(ours.end(), w.begin(), w.end());
  }
  bool ok = false;
  const std::vector<double> reference = test::RunPython(
      "import numpy\n"
      "for n in [2, 3, 8, 33, 256, 480]:\n"
      "    for v in numpy.hanning(n):\n"
      "        print(repr(v))\n",
      {}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ours.size(), reference.size());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_NEAR(reference[i], ours[i], 1e-6) << i;
}

TEST(WindowGeneratorTest, KaiserBesselDerivedOfEightIsPowerComplementary) {
  float w[8];
  WindowGenerator::KaiserBesselDerived(1.5f, 8, w);
  // Four steps cover the window: i and 7 - i are mirror images, and i and i + 4 lie half a window
  // apart, where the squares must add up to 1.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(w[i], w[7 - i]) << i;
    EXPECT_NEAR(1.f, w[i] * w[i] + w[i + 4] * w[i + 4], 1e-6) << i;
    EXPECT_GT(w[i], 0.f);
  }
  EXPECT_LT(w[0], w[1]);
  EXPECT_LT(w[2], w[3]);
}

// The window's Bessel function is a polynomial fit that is exact to about
// 1e-7 up to an argument of 3.75 and drifts beyond it. Up to alpha 1.5 (the
// value in use, argument 4.71) the window still matches scipy's
// Kaiser-Bessel-derived window (shape parameter pi * alpha) to 1e-5
// relative; at alpha 2 the drift reaches a few 1e-4. Every case also matches
// the same fit evaluated in double precision.
TEST(WindowGeneratorTest, KaiserBesselDerivedMatchesScipy) {
  struct Case {
    float alpha;
    size_t length;
    double scipy_tolerance;
  };
  // The Bessel argument peaks at pi * alpha. Alpha 1.19 gives about 3.74, just inside the 3.75
  // limit of the fit, while alpha 2 gives about 6.28 and so gets the wider scipy tolerance.
  const Case cases[] = {{0.5f, 16, 1e-5}, {1.0f, 256, 1e-5}, {1.19f, 64, 1e-5},
                        {1.5f, 256, 1e-5}, {1.5f, 8, 1e-5},  {2.0f, 128, 1e-3}};
  std::vector<double> input;
  std::vector<std::vector<float>> ours;
  for (const Case& c : cases) {
    std::vector<float> w(c.length);
    WindowGenerator::KaiserBesselDerived(c.alpha, c.length, w.data());
    ours.push_back(w);
    // Widening the float alpha to double keeps its rounded value. The script turns it back into
    // float32, so both sides work from the same alpha even for 1.19, which has no exact binary
    // form.
    input.push_back(c.alpha);
    input.push_back(static_cast<double>(c.length));
  }
  // Prints 2 * n numbers per case: scipy's window, then the fit's. For n = 8 the fit is summed at
  // r = -1, -0.5, 0, 0.5 and 1. The square roots of the first four running sums over the total
  // form the rising half, and the reversed half follows.
  const std::string script =
      "import numpy, sys\n"
      "from scipy.signal.windows import kaiser_bessel_derived\n"
      "v = numpy.loadtxt(sys.argv[1]).reshape(-1, 2)\n"
      "def i0_fit(x):\n"
      "    y = (x / 3.75) ** 2\n"
      "    return 1 + y * (3.5156229 + y * (3.0899425 + y * (1.2067492 + y * (\n"
      "        0.2659732 + y * (0.0360768 + y * 0.0045813)))))\n"
      "for alpha, n in v:\n"
      "    n = int(n)\n"
      "    for s in kaiser_bessel_derived(n, numpy.pi * numpy.float32(alpha)):\n"
      "        print(repr(s))\n"
      "    k = numpy.arange(n // 2 + 1)\n"
      "    r = 4.0 * k / n - 1\n"
      "    c = numpy.cumsum(i0_fit(numpy.pi * numpy.float32(alpha) * numpy.sqrt(1 - r * r)))\n"
      "    half = numpy.sqrt(c[:n // 2] / c[-1])\n"
      "    for s in numpy.concatenate([half, half[::-1]]):\n"
      "        print(repr(s))\n";
  bool ok = false;
  const std::vector<double> reference = test::RunPython(script, input, &ok);
  ASSERT_TRUE(ok);
  // Start of the current case's block in the flat list. With lengths 16 and 256 first, the blocks
  // begin at 0, 32 and 544.
  size_t k = 0;
  for (size_t c = 0; c < ours.size(); ++c) {
    const std::vector<float>& w = ours[c];
    ASSERT_LE(k + 2 * w.size(), reference.size());
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_NEAR(reference[k + i], w[i],
                  cases[c].scipy_tolerance * std::fabs(reference[k + i]))
          << "scipy, alpha " << cases[c].alpha << " length " << w.size() << " at " << i;
      EXPECT_NEAR(reference[k + w.size() + i], w[i],
                  1e-5 * std::fabs(reference[k + w.size() + i]))
          << "fit, alpha " << cases[c].alpha << " length " << w.size() << " at " << i;
    }
    k += 2 * w.size();
  }
  // Surplus script output fails here; too little already stops at the check inside the loop.
  EXPECT_EQ(reference.size(), k);
}

TEST(WindowGeneratorTest, KaiserBesselDerivedOfOddLengthIsSymmetricAndFinite) {
  // For an odd length the middle sample is its own mirror image, so the symmetry check says
  // nothing about it and only the finiteness check does.
  for (size_t length : {3u, 5u, 9u, 255u}) {
    std::vector<float> w(length);
    WindowGenerator::KaiserBesselDerived(1.5f, length, w.data());
    for (size_t i = 0; i < length; ++i) {
      EXPECT_TRUE(std::isfinite(w[i])) << length << " " << i;
      EXPECT_FLOAT_EQ(w[i], w[length - 1 - i]) << length << " " << i;
    }
  }
}

TEST(WindowGeneratorDeathTest, LengthOfOneStopsTheProcess) {
  float w[1];
  // Each EXPECT_DEATH runs its statement in a child process, so the second check still runs after
  // the first call has died.
  EXPECT_DEATH(WindowGenerator::Hanning(1, w), "Check failed");
  EXPECT_DEATH(WindowGenerator::KaiserBesselDerived(1.5f, 1, w), "Check failed");
}

}  // namespace
}  // namespace KovraRTC
