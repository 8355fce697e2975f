// The high-pass filter at 16 kHz: DC decays, speech-band tones pass, the
// fixed-point filter matches scipy's lfilter on noise and saturates.
#include "media/audio_processing/high_pass_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/high_pass_filter_impl.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

// Runs samples through a 16 kHz module with only the high-pass filter on.
std::vector<int16_t> FilterThroughModule(const std::vector<int16_t>& in) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  EXPECT_EQ(0, apm->high_pass_filter()->Enable(true));
  EXPECT_TRUE(apm->high_pass_filter()->is_enabled());
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  std::vector<int16_t> out;
  for (size_t at = 0; at + 160 <= in.size(); at += 160) {
    apm_test::FillFrame(frame.get(), &in[at], 160, 16000, 1);
    EXPECT_EQ(0, apm->ProcessStream(frame.get()));
    out.insert(out.end(), frame->data_, frame->data_ + 160);
  }
  return out;
}

TEST(HighPassFilterTest, DcDecays) {
  const std::vector<int16_t> out = FilterThroughModule(std::vector<int16_t>(16000, 1000));
  EXPECT_GT(std::abs(out[0]), 500);
  // After 200 ms the constant is gone.
  for (size_t i = 3200; i < out.size(); ++i) ASSERT_LE(std::abs(out[i]), 2) << i;
}

TEST(HighPassFilterTest, KiloHertzTonePassesWithinHalfDecibel) {
  std::vector<int16_t> in(16000);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 1000 * i / 16000.0)));
  }
  const std::vector<int16_t> out = FilterThroughModule(in);
  const double change = apm_test::RmsDb(&out[1600], 14400) - apm_test::RmsDb(&in[1600], 14400);
  EXPECT_LT(std::fabs(change), 0.5);
}

TEST(HighPassFilterTest, MatchesScipyLfilterOnNoise) {
  const std::vector<int16_t> in = apm_test::ReadFixture("apm_noise_16000_1.wav");
  ASSERT_EQ(16000u, in.size());
  const std::vector<int16_t> out = FilterThroughModule(in);
  const std::string dir = kovra_test::FixtureDirectory();
  {
    std::ofstream f(dir + "/hpf_in.raw", std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), in.size() * 2);
    std::ofstream g(dir + "/hpf_out.raw", std::ios::binary);
    g.write(reinterpret_cast<const char*>(out.data()), out.size() * 2);
  }
  // The filter as a rational transfer function: b in Q12, and the feedback
  // works on the Q12 output, so a is in Q12 as well.
  const std::string script =
      "import numpy as np, scipy.signal as s\n"
      "x = np.fromfile('" +
      dir +
      "/hpf_in.raw', dtype='<i2').astype(float)\n"
      "y = np.fromfile('" +
      dir +
      "/hpf_out.raw', dtype='<i2').astype(float)\n"
      "r = s.lfilter(np.array([4012, -8024, 4012]) / 4096.0, [1, -8002 / 4096.0, 3913 / 4096.0], "
      "x)\n"
      "print(int(np.max(np.abs(r - y))))\n";
  {
    std::ofstream f(dir + "/hpf_check.py");
    f << script;
  }
  int status = -1;
  const std::string output =
      kovra_test::RunCommand(std::string(KOVRA_PYTHON) + " '" + dir + "/hpf_check.py'", &status);
  ASSERT_EQ(0, status) << output;
  EXPECT_LE(std::stoi(output), 3) << "largest difference from scipy in LSB";
}

TEST(HighPassFilterTest, FullScaleSquareSaturatesWithoutWrapping) {
  HighPassFilterState state = {{0, 0, 0, 0}, {0, 0}, kFilterCoefficients};
  std::vector<int16_t> square(1600);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 8) % 2 ? -32768 : 32767;
  std::vector<int16_t> out = square;
  HighPassFilter_Process(&state, out.data(), static_cast<int>(out.size()));
  int saturated = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    // Each edge overshoots; the output holds the rail instead of flipping
    // sign.
    if (square[i] != square[i - 1]) {
      EXPECT_EQ(square[i] > 0 ? 32767 : -32768, out[i]) << i;
      ++saturated;
    }
    if (square[i] > 0) {
      EXPECT_GT(out[i], -2000) << i;
    } else {
      EXPECT_LT(out[i], 2000) << i;
    }
  }
  EXPECT_GT(saturated, 100);
}

TEST(HighPassFilterTest, EightKilohertzModuleUsesItsOwnCoefficients) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  ASSERT_EQ(0, apm->set_sample_rate_hz(8000));
  ASSERT_EQ(0, apm->high_pass_filter()->Enable(true));
  // DC at 8 kHz: the step response of the 8 kHz set starts at b0 * x.
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  std::vector<int16_t> dc(80, 4096);
  apm_test::FillFrame(frame.get(), dc.data(), 80, 8000, 1);
  ASSERT_EQ(0, apm->ProcessStream(frame.get()));
  EXPECT_EQ((3798 * 4096 + 2048) >> 12, frame->data_[0]);
}

}  // namespace
}  // namespace KovraRTC
