/*
 * Tests a resampler that converts interleaved 16-bit audio in blocks of 10 ms, from argument
 * checks to measured sound quality. An instance must be initialised with two rates and a channel
 * count before it accepts blocks, and it then keeps filter history from block to block until the
 * settings change. Lengths count samples over all channels, and refused calls return -1. Quality
 * is judged by fitting a sine to the output and comparing its amplitude and phase with the same
 * input converted by sox.
 */
#include "media/base/common_audio/push_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/common_audio/push_sinc_resampler.h"
#include "tests/media/base/common_audio/sine_fit.h"
#include "tests/media/base/common_audio/sox_helper.h"

namespace KovraRTC {
namespace {

constexpr double kPushResamplerPi = 3.14159265358979323846;

// Runs a mono signal through in 10 ms blocks.
std::vector<int16_t> Convert(PushResampler* resampler, const std::vector<int16_t>& in,
                             int in_rate, int out_rate) {
  const int block = in_rate / 100;
  std::vector<int16_t> out, buffer(out_rate / 100);
  // A tail shorter than one block is dropped, because the resampler refuses partial blocks.
  for (size_t pos = 0; pos + block <= in.size(); pos += block) {
    const int n = resampler->Resample(in.data() + pos, block, buffer.data(),
                                      static_cast<int>(buffer.size()));
    // The ASSERT macros of gtest need a function returning void, so a wrong length is reported
    // here and the break below ends the loop on -1.
    EXPECT_EQ(out_rate / 100, n);
    if (n < 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

TEST(PushResamplerTest, ExactOutputLengthPerBlockForEveryRatePair) {
  const int rates[] = {8000, 16000, 22050, 32000, 44100, 48000};
  for (int src : rates) {
    for (int dst : rates) {
      for (int channels : {1, 2}) {
        PushResampler resampler;
        ASSERT_EQ(0, resampler.InitializeIfNeeded(src, dst, channels));
        // Dividing first keeps whole frames: 22050 Hz stereo gives 220 * 2 = 440 samples, not 441.
        const int in_length = src / 100 * channels;
        const int out_length = dst / 100 * channels;
        // The eight spare samples keep a small overrun inside the vector, where the check on the
        // first of them can see it.
        std::vector<int16_t> in(in_length, 1000), out(out_length + 8, 0);
        for (int block = 0; block < 3; ++block) {
          ASSERT_EQ(out_length, resampler.Resample(in.data(), in_length, out.data(),
                                                   out_length))
              << src << " -> " << dst << " x" << channels;
        }
        // Nothing is written past one block.
        EXPECT_EQ(0, out[out_length]);
      }
    }
  }
}

TEST(PushResamplerTest, RefusesBadConfigurationsAndBlocks) {
  PushResampler resampler;
  std::vector<int16_t> in(960), out(960);
  EXPECT_EQ(-1, resampler.Resample(in.data(), 480, out.data(), 960))
      << "not initialised";
  EXPECT_EQ(-1, resampler.InitializeIfNeeded(48000, 16000, 3));
  EXPECT_EQ(-1, resampler.InitializeIfNeeded(48000, 16000, 0));
  EXPECT_EQ(-1, resampler.InitializeIfNeeded(0, 16000, 1));
  EXPECT_EQ(-1, resampler.InitializeIfNeeded(48000, -16000, 1));
  // A 10 ms block of 10 frames is shorter than half the sinc kernel.
  EXPECT_EQ(-1, resampler.InitializeIfNeeded(1000, 16000, 1));
  // 50 / 100 is 0 in integer arithmetic, so an output block would hold no frames.
  EXPECT_EQ(-1, resampler.InitializeIfNeeded(16000, 50, 1));

  ASSERT_EQ(0, resampler.InitializeIfNeeded(48000, 16000, 1));
  // The input must be exactly 480 samples: 479 is too short, and 960 is refused although it holds
  // two full blocks.
  EXPECT_EQ(-1, resampler.Resample(in.data(), 479, out.data(), 160));
  EXPECT_EQ(-1, resampler.Resample(in.data(), 960, out.data(), 160));
  EXPECT_EQ(-1, resampler.Resample(in.data(), 480, out.data(), 159));
  EXPECT_EQ(-1, resampler.Resample(nullptr, 480, out.data(), 160));
  // Succeeds on the same instance, so the refused calls above left it usable.
  EXPECT_EQ(160, resampler.Resample(in.data(), 480, out.data(), 160));

  ASSERT_EQ(0, resampler.InitializeIfNeeded(48000, 16000, 2));
  // In stereo the same 10 ms is 960 samples in and 320 out, so the mono length of 480 is now
  // refused.
  EXPECT_EQ(-1, resampler.Resample(in.data(), 480, out.data(), 320));
  EXPECT_EQ(-1, resampler.Resample(in.data(), 960, out.data(), 319));
  EXPECT_EQ(320, resampler.Resample(in.data(), 960, out.data(), 320));
}

TEST(PushResamplerTest, EqualRatesCopy) {
  PushResampler resampler;
  ASSERT_EQ(0, resampler.InitializeIfNeeded(16000, 16000, 2));
  // 320 samples make 160 stereo frames. The sine is simply read as interleaved data, since the
  // test is about equality alone.
  const std::vector<int16_t> in = test::Sine(440, 16000, 20000, 320);
  std::vector<int16_t> out(320);
  EXPECT_EQ(320, resampler.Resample(in.data(), 320, out.data(), 320));
  EXPECT_EQ(in, out);
}

TEST(PushResamplerTest, FirstBlockCarriesOnlyHalfAKernelOfDelay) {
  // 48000 -> 44100, mono: 480 in, 441 out. An impulse at input 100 shows
  // up at output (100 + 16) * 441 / 480 = 106.6, inside the first block.
  PushResampler resampler;
  ASSERT_EQ(0, resampler.InitializeIfNeeded(48000, 44100, 1));
  std::vector<int16_t> in(480, 0), out(441);
  in[100] = 30000;
  ASSERT_EQ(441, resampler.Resample(in.data(), 480, out.data(), 441));
  const size_t peak =
      std::max_element(out.begin(), out.end()) - out.begin();
  EXPECT_GE(peak, 106u);
  EXPECT_LE(peak, 107u);
  EXPECT_GT(out[peak], 20000);
  // Output 79 lies at input 79 * 480 / 441 - 16, about 70. A kernel reaching 16 frames to each
  // side ends near 86 there, before the impulse at 100.
  for (size_t i = 0; i < 80; ++i) EXPECT_EQ(0, out[i]) << i;
}

TEST(PushResamplerTest, SineIsCleanAndLagsSoxByHalfAKernel) {
  struct Case {
    int in_rate;
    int out_rate;
  };
  const Case cases[] = {{48000, 16000}, {44100, 48000}, {16000, 48000},
                        {8000, 16000},  {32000, 44100}, {48000, 8000}};
  for (const Case& c : cases) {
    const std::vector<int16_t> in = test::Sine(1000, c.in_rate, 16384, c.in_rate / 2);
    PushResampler resampler;
    ASSERT_EQ(0, resampler.InitializeIfNeeded(c.in_rate, c.out_rate, 1));
    const std::vector<int16_t> ours = Convert(&resampler, in, c.in_rate, c.out_rate);
    const std::vector<int16_t> sox = test::SoxRate(in, c.in_rate, c.out_rate);
    // Runs before the fits, because a missing or much shorter sox result would not cover the range
    // they read.
    ASSERT_GE(sox.size() + 2, ours.size()) << "sox failed";
    // Leaves out the first 100 ms and the last 50 ms, so that the edges of the signal do not
    // disturb the fit. For 48000 -> 16000 this keeps samples 1600 to 7200 of 8000.
    const size_t begin = c.out_rate / 10, end = ours.size() - c.out_rate / 20;
    const test::SineFit fit_ours =
        test::FitSine(test::ToDouble(ours), begin, end, 1000, c.out_rate);
    const test::SineFit fit_sox =
        test::FitSine(test::ToDouble(sox), begin, end, 1000, c.out_rate);
    const std::string name = std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate);
    EXPECT_GT(fit_ours.snr_db, 60) << name;
    EXPECT_GT(fit_sox.snr_db, 60) << name;
    // The 32-tap kernel droops a little in the passband when it is widened
    // for a large downsampling ratio (0.23 dB at 1 kHz for 48 -> 8 kHz).
    EXPECT_NEAR(20 * std::log10(fit_sox.amplitude), 20 * std::log10(fit_ours.amplitude),
                0.3)
        << name;
    // sox removes its filter's delay. Ours keeps half the kernel (16 input
    // frames) plus less than one output frame, because the first pass
    // discards a whole number of output frames.
    const double ratio = double(c.in_rate) / c.out_rate;
    const double period = c.in_rate / 1000.0;  // input frames per cycle
    // A fitted phase repeats with each cycle, so the lag is known only up to whole periods, which
    // are 48 input frames long at 48 kHz.
    const double lag_frames =
        (fit_sox.phase - fit_ours.phase) / (2 * kPushResamplerPi) * period;
    // std::remainder removes the nearest whole number of cycles. At 8 kHz a period is 8 frames, so
    // a lag of 16 is two full cycles and shows as phase 0, yet the result here is still 0.
    const double beyond_half_kernel = std::remainder(lag_frames - 16, period);
    EXPECT_GT(beyond_half_kernel, -0.05) << name;
    // One output frame lasts ratio input frames: for 48000 -> 16000 the accepted lag is 16 to 19
    // input frames, with 0.05 of tolerance at both ends.
    EXPECT_LT(beyond_half_kernel, ratio + 0.05) << name;
    RecordProperty("snr_" + std::to_string(c.in_rate) + "_" + std::to_string(c.out_rate),
                   std::to_string(fit_ours.snr_db) + " sox " +
                       std::to_string(fit_sox.snr_db));
  }
}

TEST(PushResamplerTest, DownsamplingAttenuatesToneAboveTheNewNyquist) {
  // 12 kHz at 48 kHz would alias to 4 kHz at 16 kHz.
  PushResampler resampler;
  ASSERT_EQ(0, resampler.InitializeIfNeeded(48000, 16000, 1));
  const std::vector<int16_t> in = test::Sine(12000, 48000, 16384, 24000);
  const std::vector<int16_t> out = Convert(&resampler, in, 48000, 16000);
  // Skips the first fifth, because the sudden start of the tone spreads energy over other
  // frequencies.
  const double dbfs = test::PowerDbfs(test::ToDouble(out), out.size() / 5, out.size());
  EXPECT_LT(dbfs, -60);
  RecordProperty("alias_48000_16000_12k", std::to_string(dbfs));
  // 10 kHz lies in the kernel's transition band: attenuated less, but still.
  PushResampler transition;
  ASSERT_EQ(0, transition.InitializeIfNeeded(48000, 16000, 1));
  const std::vector<int16_t> in10 = test::Sine(10000, 48000, 16384, 24000);
  const std::vector<int16_t> out10 = Convert(&transition, in10, 48000, 16000);
  const double dbfs10 =
      test::PowerDbfs(test::ToDouble(out10), out10.size() / 5, out10.size());
  EXPECT_LT(dbfs10, -20);
  RecordProperty("alias_48000_16000_10k", std::to_string(dbfs10));
}

TEST(PushResamplerTest, StereoChannelsStayApartAndMatchMono) {
  const std::vector<int16_t> left = test::Sine(1000, 32000, 15000, 960);
  std::vector<int16_t> interleaved(1920, 0);
  // The right channel stays zero, so a leak from the left one shows up as a nonzero sample.
  for (int i = 0; i < 960; ++i) interleaved[2 * i] = left[i];
  PushResampler stereo, mono;
  ASSERT_EQ(0, stereo.InitializeIfNeeded(32000, 44100, 2));
  ASSERT_EQ(0, mono.InitializeIfNeeded(32000, 44100, 1));
  std::vector<int16_t> out(882), expected(441);
  for (int block = 0; block < 3; ++block) {
    // 320 frames are 640 interleaved samples. Running three blocks in a row makes the comparison
    // cover the history of both channels too.
    ASSERT_EQ(882, stereo.Resample(interleaved.data() + 640 * block, 640, out.data(), 882));
    ASSERT_EQ(441, mono.Resample(left.data() + 320 * block, 320, expected.data(), 441));
    for (int i = 0; i < 441; ++i) {
      ASSERT_EQ(expected[i], out[2 * i]) << i;
      ASSERT_EQ(0, out[2 * i + 1]) << i;
    }
  }
}

TEST(PushResamplerTest, OvershootSaturatesWithoutWrapping) {
  // A full-scale square wave rings above full scale after the sinc kernel.
  PushResampler resampler;
  ASSERT_EQ(0, resampler.InitializeIfNeeded(48000, 44100, 1));
  std::vector<int16_t> in(4800);
  // The sign flips every 60 samples, which is a 400 Hz square wave at 48 kHz.
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 60) % 2 ? -32768 : 32767;
  const std::vector<int16_t> out = Convert(&resampler, in, 48000, 44100);
  EXPECT_EQ(32767, *std::max_element(out.begin(), out.end()));
  EXPECT_EQ(-32768, *std::min_element(out.begin(), out.end()));
  // A value of 33000 wrapped to int16_t would become -32536, a jump of 65303 next to a clipped
  // 32767. A filtered edge is spread over several samples and has to stay below the limit.
  for (size_t i = 1; i < out.size(); ++i)
    ASSERT_LT(std::abs(int(out[i]) - int(out[i - 1])), 60000) << i;
}

TEST(PushResamplerTest, ReinitialisingOnlyOnChange) {
  const std::vector<int16_t> in = test::Sine(1000, 16000, 10000, 320);
  // b is initialised once and serves as the reference for an undisturbed history.
  PushResampler a, b;
  ASSERT_EQ(0, a.InitializeIfNeeded(16000, 48000, 1));
  ASSERT_EQ(0, b.InitializeIfNeeded(16000, 48000, 1));
  std::vector<int16_t> out_a(480), out_b(480);
  a.Resample(in.data(), 160, out_a.data(), 480);
  b.Resample(in.data(), 160, out_b.data(), 480);
  // Same settings: the history is kept and the outputs stay equal.
  ASSERT_EQ(0, a.InitializeIfNeeded(16000, 48000, 1));
  a.Resample(in.data() + 160, 160, out_a.data(), 480);
  b.Resample(in.data() + 160, 160, out_b.data(), 480);
  // A restart of a would put silence in place of the end of the first block and make the outputs
  // differ.
  EXPECT_EQ(out_b, out_a);
  // A change rebuilds: the same block now starts from silence.
  ASSERT_EQ(0, a.InitializeIfNeeded(16000, 32000, 1));
  // Having no history, this instance shows what the second input block gives when it comes first.
  PushResampler fresh;
  ASSERT_EQ(0, fresh.InitializeIfNeeded(16000, 32000, 1));
  std::vector<int16_t> out_changed(320), out_fresh(320);
  EXPECT_EQ(320, a.Resample(in.data() + 160, 160, out_changed.data(), 320));
  EXPECT_EQ(320, fresh.Resample(in.data() + 160, 160, out_fresh.data(), 320));
  EXPECT_EQ(out_fresh, out_changed);
}

TEST(PushSincResamplerTest, RefusesWrongBlockSizes) {
  // The arguments are the input and output frames of one block, here 10 ms at 48000 and 16000 Hz.
  PushSincResampler resampler(480, 160);
  std::vector<int16_t> in(480), out(160);
  EXPECT_EQ(-1, resampler.Resample(in.data(), 479, out.data(), 160));
  EXPECT_EQ(-1, resampler.Resample(in.data(), 480, out.data(), 159));
  EXPECT_EQ(160, resampler.Resample(in.data(), 480, out.data(), 160));
  // The delay is half of the 32-tap kernel: 16 input frames, or a third of a millisecond at 48
  // kHz.
  EXPECT_FLOAT_EQ(16.f / 48000, PushSincResampler::AlgorithmicDelaySeconds(48000));
}

}  // namespace
}  // namespace KovraRTC
