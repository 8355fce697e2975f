#include "media/base/common_audio/sinc_resampler.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "tests/media/base/common_audio/sine_fit.h"

namespace KovraRTC {
namespace {

constexpr double kSincResamplerPi = 3.14159265358979323846;

// Supplies a sine of a given frequency at the input rate and counts calls.
class SineSource : public SincResamplerCallback {
 public:
  SineSource(double frequency_hz, double rate_hz)
      : step_(2 * kSincResamplerPi * frequency_hz / rate_hz) {}
  void Run(int frames, float* destination) override {
    ++calls;
    frames_requested += frames;
    for (int i = 0; i < frames; ++i)
      destination[i] = static_cast<float>(0.5 * std::sin(step_ * position_++));
  }
  int calls = 0;
  long frames_requested = 0;

 private:
  double step_;
  long position_ = 0;
};

TEST(SincResamplerTest, KernelIsAWindowedSincWithTheRatiosCutoff) {
  SineSource source(1000, 48000);
  SincResampler upsampler(0.5, 480, &source);
  const float* kernel = upsampler.get_kernel_for_testing();
  // Offset 0: the centre tap is the window's peak (1) times the cutoff 0.9.
  EXPECT_NEAR(0.9f, kernel[16], 1e-6);
  EXPECT_NEAR(0.0f, kernel[0], 1e-6) << "the window starts at 0";
  // Offset 32/32 is offset 0 moved by one tap.
  for (int i = 1; i < 32; ++i)
    EXPECT_NEAR(kernel[i - 1], kernel[32 * 32 + i], 1e-6) << i;

  SincResampler downsampler(2.0, 480, &source);
  EXPECT_NEAR(0.45f, downsampler.get_kernel_for_testing()[16], 1e-6);
  // SetRatio rebuilds the kernel as a fresh object of that ratio has it.
  upsampler.SetRatio(2.0);
  for (int i = 0; i < SincResampler::kKernelStorageSize; ++i) {
    ASSERT_NEAR(downsampler.get_kernel_for_testing()[i],
                upsampler.get_kernel_for_testing()[i], 1e-6)
        << i;
  }
}

TEST(SincResamplerTest, ProducesExactFramesAndPullsInputAsNeeded) {
  SineSource source(1000, 44100);
  const double ratio = 441.0 / 480.0;
  SincResampler resampler(ratio, 441, &source);
  EXPECT_EQ(static_cast<int>((441 - 16) / ratio), resampler.ChunkSize());
  std::vector<float> out(5000);
  resampler.Resample(0, out.data());
  EXPECT_EQ(0, source.calls) << "nothing asked, nothing fetched";
  resampler.Resample(1, out.data());
  EXPECT_EQ(1, source.calls) << "priming";
  resampler.Resample(4999, out.data() + 1);
  // 5000 outputs need about 5000 * ratio inputs, plus the primed block.
  const double needed = 5000 * ratio;
  EXPECT_GE(source.frames_requested, static_cast<long>(needed));
  EXPECT_LE(source.frames_requested, static_cast<long>(needed) + 2 * 441);

  resampler.Flush();
  source.calls = 0;
  resampler.Resample(1, out.data());
  EXPECT_EQ(1, source.calls) << "a flush primes again";
}

TEST(SincResamplerTest, SineThroughSeveralRatiosStaysClean) {
  struct Case {
    double in_rate;
    double out_rate;
  };
  const Case cases[] = {{8000, 48000}, {44100, 48000}, {48000, 44100},
                        {48000, 16000}, {16000, 8000}, {32000, 44100}};
  for (const Case& c : cases) {
    SineSource source(1000, c.in_rate);
    SincResampler resampler(c.in_rate / c.out_rate,
                            static_cast<int>(c.in_rate / 100), &source);
    const size_t frames = static_cast<size_t>(c.out_rate / 2);
    std::vector<float> out(frames);
    // Uneven slices across block boundaries.
    size_t pos = 0, slice = 1;
    while (pos < frames) {
      const size_t n = std::min(slice, frames - pos);
      resampler.Resample(static_cast<int>(n), out.data() + pos);
      pos += n;
      slice = slice * 5 % 997 + 1;
    }
    const std::vector<double> x(out.begin(), out.end());
    const test::SineFit fit = test::FitSine(x, frames / 5, frames, 1000, c.out_rate);
    EXPECT_GT(fit.snr_db, 60) << c.in_rate << " -> " << c.out_rate;
    EXPECT_NEAR(0.5, fit.amplitude, 0.5 * 0.01) << c.in_rate << " -> " << c.out_rate;
    // Output n lies at input time n * ratio: the first fetch starts half a
    // kernel into the buffer, so the kernel's look-ahead costs no delay here.
    const double expected_phase = -kSincResamplerPi / 2;
    EXPECT_NEAR(0, std::remainder(fit.phase - expected_phase, 2 * kSincResamplerPi), 0.01)
        << c.in_rate << " -> " << c.out_rate;
  }
}

TEST(SincResamplerDeathTest, TooShortRequestStopsTheProcess) {
  SineSource source(1000, 48000);
  EXPECT_DEATH(SincResampler(1.0, 16, &source), "Check failed");
  EXPECT_DEATH(SincResampler(0.0, 480, &source), "Check failed");
}

}  // namespace
}  // namespace KovraRTC
