// Two-microphone separation through the module: setter ranges, the stages
// it stands aside for (mono, 8 kHz), direction tracking on simulated
// two-microphone scenes (13 cm spacing, fractional delays), separation of
// a talker from an interferer, and the interference verdict as the gain
// control's has-echo flag.
#include "media/audio_processing/additions/bss_impl.h"
#include "media/audio_processing/additions/bss_core.h"
#include "media/audio_processing/agc/gain_control_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "media/audio_common/audio_frame.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_file/audio_file_test_support.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;
constexpr double kSpacing = 0.13;
constexpr double kSoundSpeed = 343.0;

// Sources made by the real tools, as floats at 16 kHz.
class Sources {
 public:
  Sources() {
    char pattern[] = "/tmp/kovra_bss_XXXXXX";
    const char* made = mkdtemp(pattern);
    dir_ = made != nullptr ? made : "";
  }
  ~Sources() {
    if (!dir_.empty()) kovra_test::RunCommand("rm -rf '" + dir_ + "'");
  }
  // Pink noise, seconds long, from ffmpeg's noise source with this seed:
  // the same noise for a seed every run, another for another seed (sox's
  // noises take no seed).
  std::vector<float> Pink(int seconds, int seed) {
    const std::string name = "pink" + std::to_string(seed);
    return Make("ffmpeg -nostdin -v error -y -f lavfi -i 'anoisesrc=color=pink:sample_rate=16000:"
                "amplitude=0.5:duration=" +
                    std::to_string(seconds) + ":seed=" + std::to_string(seed) +
                    "' -ac 1 -f s16le '" + Raw(name) + "'",
                name);
  }
  // An espeak-ng talker, repeated to at least seconds.
  std::vector<float> Talker(int seconds) {
    const std::string wav = dir_ + "/talker.wav";
    kovra_test::RunCommand(
        "espeak-ng -s 150 -w '" + wav +
        "' 'The quick brown fox jumps over the lazy dog. Please call me back when you "
        "are ready, we will meet at the station at seven o clock tonight.' 2>/dev/null");
    std::vector<float> one = Make("sox -R '" + wav + "' -r 16000 -c 1 -b 16 -t raw -e signed -L '" +
                                      Raw("talker") + "'",
                                  "talker");
    std::vector<float> out;
    while (!one.empty() && out.size() < static_cast<size_t>(seconds) * kRate) {
      out.insert(out.end(), one.begin(), one.end());
    }
    out.resize(static_cast<size_t>(seconds) * kRate);
    return out;
  }

 private:
  std::string Raw(const std::string& name) const { return dir_ + "/" + name + ".raw"; }
  std::vector<float> Make(const std::string& cmd, const std::string& name) {
    int status = -1;
    kovra_test::RunCommand(cmd, &status);
    if (status != 0) return {};
    const std::vector<int16_t> s = kovra_test::ReadRawS16(Raw(name));
    return std::vector<float>(s.begin(), s.end());
  }
  std::string dir_;
};

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return std::sqrt(e / std::max<size_t>(1, to - from));
}

std::vector<float> Scaled(std::vector<float> x, double rms_dbfs) {
  const double g = 32768.0 * std::pow(10.0, rms_dbfs / 20.0) / Rms(x, 0, x.size());
  for (float& v : x) v = static_cast<float>(v * g);
  return x;
}

// x delayed by d samples (fractional), by a Hann-windowed sinc of 129 taps.
std::vector<float> Delayed(const std::vector<float>& x, double d) {
  const int half = 64;
  std::vector<float> y(x.size(), 0.0f);
  std::vector<double> h(2 * half + 1);
  for (int t = -half; t <= half; ++t) {
    const double u = t - d;
    const double sinc = std::fabs(u) < 1e-9 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
    const double win = 0.5 + 0.5 * std::cos(M_PI * u / (half + 1));
    h[t + half] = std::fabs(u) > half + 1 ? 0.0 : sinc * win;
  }
  for (size_t i = 0; i < x.size(); ++i) {
    double acc = 0;
    for (int t = -half; t <= half; ++t) {
      const long j = static_cast<long>(i) - t;
      if (j >= 0 && j < static_cast<long>(x.size())) acc += h[t + half] * x[j];
    }
    y[i] = static_cast<float>(acc);
  }
  return y;
}

// The two microphone signals of a source at angle degrees (90 broadside,
// below 90 nearer microphone 1): microphone 0 hears it tau samples later.
struct Pair {
  std::vector<float> m0, m1;
};
Pair Place(const std::vector<float>& s, double degrees) {
  const double tau = kSpacing * std::cos(degrees * M_PI / 180.0) * kRate / kSoundSpeed;
  return {Delayed(s, 8.0 + tau / 2), Delayed(s, 8.0 - tau / 2)};
}

std::vector<int16_t> Interleave(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<int16_t> out(2 * a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    out[2 * i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, std::round(a[i]))));
    out[2 * i + 1] =
        static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, std::round(b[i]))));
  }
  return out;
}

class BssModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    ASSERT_EQ(0, apm_.set_sample_rate_hz(kRate));
    ASSERT_EQ(0, apm_.set_num_channels(2, 2));
    ASSERT_EQ(0, apm_.Initialize());
    ASSERT_EQ(0, apm_.bss()->Enable(true));
    ASSERT_TRUE(apm_.bss()->is_enabled());
  }
  BssImpl* bss() { return static_cast<BssImpl*>(apm_.bss()); }
  // Channel 0 of the output; checks that channel 1 carries the same.
  std::vector<float> Run(const std::vector<int16_t>& stereo,
                         const std::function<void(int)>& per_frame = nullptr) {
    std::vector<float> out;
    AudioFrame frame;
    int index = 0;
    for (size_t k = 0; k + 2 * kFrame <= stereo.size(); k += 2 * kFrame, ++index) {
      apm_test::FillFrame(&frame, &stereo[k], kFrame, kRate, 2);
      EXPECT_EQ(0, apm_.ProcessStream(&frame));
      for (int i = 0; i < kFrame; ++i) {
        out.push_back(frame.data_[2 * i]);
        if (frame.data_[2 * i] != frame.data_[2 * i + 1]) ++channel_mismatch_;
      }
      if (per_frame) per_frame(index);
    }
    return out;
  }
  AudioProcessingImpl apm_{0};
  int channel_mismatch_ = 0;
};

TEST_F(BssModuleTest, SetterRanges) {
  struct Case {
    const char* what;
    float value;
    int expected;
  };
  const Case cases[] = {
      {"angle", -0.5f, -1}, {"angle", 0.0f, 0},    {"angle", 90.0f, 0},   {"angle", 180.0f, 0},
      {"angle", 180.5f, -1}, {"spacing", 3.0f, -1}, {"spacing", 3.1f, 0}, {"spacing", 13.0f, 0},
      {"spacing", 30.0f, 0}, {"spacing", 31.0f, -1}, {"level", -1.0f, -6}, {"level", 0.0f, 0},
      {"level", 7.0f, 0},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    int got;
    if (what == "angle") {
      got = apm_.bss()->set_target_angle(c.value);
    } else if (what == "spacing") {
      got = apm_.bss()->set_microphone_spacing(c.value);
    } else {
      got = apm_.bss()->set_level(static_cast<int>(c.value));
      if (got == 0) {
        EXPECT_EQ(static_cast<int>(c.value), apm_.bss()->level());
      }
    }
    EXPECT_EQ(c.expected, got) << what << " " << c.value;
  }
  EXPECT_EQ(7, apm_.bss()->level());  // the refused -1 left it alone
  EXPECT_EQ(0, apm_.bss()->set_doa_tracking(true));
  // Disabled, the setters do nothing and report success.
  ASSERT_EQ(0, apm_.bss()->Enable(false));
  EXPECT_EQ(0, apm_.bss()->set_target_angle(500.0f));
  EXPECT_EQ(0, apm_.bss()->set_microphone_spacing(1.0f));
  EXPECT_FALSE(apm_.bss()->is_interference_signal());
}

TEST_F(BssModuleTest, MonoAndEightKilohertzFramesAreLeftUnchanged) {
  Sources src;
  const std::vector<float> pink = Scaled(src.Pink(1, 1), -20);
  ASSERT_FALSE(pink.empty());
  std::vector<int16_t> mono(pink.size());
  for (size_t i = 0; i < pink.size(); ++i) mono[i] = static_cast<int16_t>(pink[i]);

  // Mono capture: the stage is idle.
  ASSERT_EQ(0, apm_.set_num_channels(1, 1));
  ASSERT_TRUE(apm_.bss()->is_enabled());
  AudioFrame frame;
  for (size_t k = 0; k + kFrame <= mono.size(); k += kFrame) {
    apm_test::FillFrame(&frame, &mono[k], kFrame, kRate, 1);
    ASSERT_EQ(0, apm_.ProcessStream(&frame));
    ASSERT_TRUE(std::equal(frame.data_, frame.data_ + kFrame, &mono[k])) << k;
  }

  // Stereo at 8 kHz: the bands hold 80 samples and the stage stands aside.
  ASSERT_EQ(0, apm_.set_num_channels(2, 2));
  ASSERT_EQ(0, apm_.set_sample_rate_hz(8000));
  ASSERT_TRUE(apm_.bss()->is_enabled());
  const Pair p = Place(pink, 40);
  const std::vector<int16_t> stereo = Interleave(p.m0, p.m1);
  for (size_t k = 0; k + 160 <= stereo.size(); k += 160) {
    apm_test::FillFrame(&frame, &stereo[k], 80, 8000, 2);
    ASSERT_EQ(0, apm_.ProcessStream(&frame));
    ASSERT_TRUE(std::equal(frame.data_, frame.data_ + 160, &stereo[k])) << k;
  }
}

class BssTrackingTest : public BssModuleTest, public ::testing::WithParamInterface<int> {};

TEST_P(BssTrackingTest, TracksSourceWithinTenDegrees) {
  const int angle = GetParam();
  Sources src;
  const std::vector<float> pink = Scaled(src.Pink(3, angle), -26);
  ASSERT_FALSE(pink.empty());
  ASSERT_EQ(0, apm_.bss()->set_doa_tracking(true));
  const Pair p = Place(pink, angle);
  Run(Interleave(p.m0, p.m1));
  EXPECT_NEAR(angle, bss()->tracked_direction(), 10.0) << "source at " << angle;
  EXPECT_NEAR(angle, bss()->estimated_direction(), 10.0) << "source at " << angle;
  EXPECT_EQ(0, channel_mismatch_);
}

INSTANTIATE_TEST_SUITE_P(Angles, BssTrackingTest, ::testing::Values(30, 60, 90, 120, 150));

// Least-squares fit of y (from `from` to `to`) by x filtered with taps at
// delays lo..hi; returns the energy of the fit and of the residual.
void Project(const std::vector<float>& x, const std::vector<float>& y, size_t from, size_t to,
             int lo, int hi, double* fit, double* residual) {
  const int n = hi - lo + 1;
  std::vector<double> a(static_cast<size_t>(n) * n, 0.0), b(n, 0.0);
  for (size_t t = from; t < to; ++t) {
    for (int i = 0; i < n; ++i) {
      const double xi = x[t - lo - i];
      b[i] += xi * y[t];
      for (int j = i; j < n; ++j) a[i * n + j] += xi * x[t - lo - j];
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];
  for (int i = 0; i < n; ++i) a[i * n + i] += 1e-6 * a[i * n + i] + 1e-9;
  // Gaussian elimination (the matrix is symmetric positive definite).
  for (int c = 0; c < n; ++c) {
    for (int r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> h(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < n; ++k) s -= a[r * n + k] * h[k];
    h[r] = s / a[r * n + r];
  }
  *fit = *residual = 0;
  for (size_t t = from; t < to; ++t) {
    double f = 0;
    for (int i = 0; i < n; ++i) f += h[i] * x[t - lo - i];
    *fit += f * f;
    *residual += (y[t] - f) * (y[t] - f);
  }
}

TEST_F(BssModuleTest, TalkerInFrontGainsOverInterfererAtThirtyDegrees) {
  Sources src;
  const std::vector<float> talker = Scaled(src.Talker(12), -26);
  const std::vector<float> noise = Scaled(src.Pink(12, 2), -32);
  ASSERT_EQ(talker.size(), noise.size());
  const Pair t = Place(talker, 90), i = Place(noise, 30);
  std::vector<float> m0(t.m0.size()), m1(t.m0.size());
  for (size_t k = 0; k < m0.size(); ++k) {
    m0[k] = t.m0[k] + i.m0[k];
    m1[k] = t.m1[k] + i.m1[k];
  }
  const std::vector<float> out = Run(Interleave(m0, m1));
  // The last two seconds, after ten of adaptation. Everything in the output
  // that is not a linear image of the talker counts against it.
  const size_t from = 10 * kRate, to = out.size() - 200;
  double fit, residual;
  Project(t.m0, out, from, to, 64, 160, &fit, &residual);
  double tin = 0, iin = 0;
  for (size_t k = from; k < to; ++k) {
    tin += static_cast<double>(t.m0[k]) * t.m0[k];
    iin += static_cast<double>(i.m0[k]) * i.m0[k];
  }
  const double tir_in = 10 * std::log10(tin / iin);
  const double tir_out = 10 * std::log10(fit / residual);
  std::printf("separation: mic 0 TIR %.1f dB, output TIR %.1f dB, gain %.1f dB\n", tir_in,
              tir_out, tir_out - tir_in);
  RecordProperty("tir_gain_db", std::to_string(tir_out - tir_in));
  EXPECT_GT(tir_out, tir_in);
  EXPECT_EQ(0, channel_mismatch_);
}

TEST_F(BssModuleTest, SpeechLevelGainAndClippingAtMinus26Dbfs) {
  Sources src;
  const std::vector<float> talker = Scaled(src.Talker(6), -26);
  ASSERT_FALSE(talker.empty());
  const Pair t = Place(talker, 90);
  const std::vector<float> out = Run(Interleave(t.m0, t.m1));
  const size_t from = kRate, to = out.size();
  size_t clipped = 0;
  for (size_t k = from; k < to; ++k) clipped += (out[k] >= 32767 || out[k] <= -32768);
  const double gain = 20 * std::log10(Rms(out, from, to) / Rms(t.m0, from, to));
  const double fraction = static_cast<double>(clipped) / (to - from);
  std::printf("separation at -26 dBFS: level gain %.1f dB, clipped fraction %.5f\n", gain,
              fraction);
  RecordProperty("level_gain_db", std::to_string(gain));
  RecordProperty("clipped_fraction", std::to_string(fraction));
  // The stage scales by six (+15.6 dB) and does not scale back; the
  // probability weighting and projection take a little off.
  EXPECT_GT(gain, 6.0);
  EXPECT_LT(gain, 16.0);
  // Saturated, not wrapped: the peaks of speech clip, the body does not.
  EXPECT_LT(fraction, 0.05);
}

// The gain control asks the separation on every frame: an interferer alone
// turns into the has-echo flag that holds back its analog level.
TEST_F(BssModuleTest, InterfererAloneIsReportedAsInterference) {
  Sources src;
  const std::vector<float> noise = Scaled(src.Pink(6, 3), -26);
  ASSERT_FALSE(noise.empty());
  ASSERT_EQ(0, apm_.gain_control()->set_mode(kAgcAdaptiveDigital));
  ASSERT_EQ(0, apm_.gain_control()->Enable(true));
  const GainControlImpl* agc = apm_.gain_control_component();
  const Pair i = Place(noise, 30);
  EXPECT_FALSE(apm_.bss()->is_interference_signal());
  int first = -1, echo_frames = 0, disagreements = 0;
  Run(Interleave(i.m0, i.m1), [&](int frame) {
    const bool interference = apm_.bss()->is_interference_signal();
    if (first < 0 && interference) first = frame;
    // No echo control runs, so the flag is the separation's verdict on the
    // same frame.
    if (agc->last_has_echo() != (interference ? 1 : 0)) ++disagreements;
    echo_frames += agc->last_has_echo();
  });
  const int frames = static_cast<int>(noise.size()) / kFrame;
  std::printf("interference flagged from frame %d; has-echo on %d of %d frames\n", first,
              echo_frames, frames);
  EXPECT_GE(first, 0);
  EXPECT_TRUE(apm_.bss()->is_interference_signal());
  EXPECT_LT(bss()->target_signal_probability(), 0.3f);
  EXPECT_EQ(0, disagreements);
  // The verdict wavers now and then but holds for most of the interferer.
  EXPECT_GT(echo_frames, (frames - first) * 9 / 10);
  EXPECT_EQ(1, agc->last_has_echo());

  // With the separation off the interferer no longer reaches the flag.
  ASSERT_EQ(0, apm_.bss()->Enable(false));
  std::vector<int16_t> x(2 * kFrame);
  for (int k = 0; k < kFrame; ++k) {
    x[2 * k] = static_cast<int16_t>(i.m0[k]);
    x[2 * k + 1] = static_cast<int16_t>(i.m1[k]);
  }
  Run(x);
  EXPECT_EQ(0, agc->last_has_echo());
}

TEST_F(BssModuleTest, DigitalSilenceOutputsTheTailThenZeros) {
  Sources src;
  const std::vector<float> noise = Scaled(src.Pink(1, 4), -26);
  ASSERT_FALSE(noise.empty());
  const Pair p = Place(noise, 90);
  std::vector<int16_t> stereo = Interleave(p.m0, p.m1);
  stereo.resize(stereo.size() + 2 * 5 * kFrame, 0);
  const std::vector<float> out = Run(stereo);
  const size_t silent_from = noise.size() - noise.size() % kFrame;
  // The first silent frame still sees the last samples in its window; the
  // second outputs the overlap tail; after that only zeros.
  for (size_t k = silent_from + 2 * kFrame; k < out.size(); ++k) ASSERT_EQ(0.0f, out[k]) << k;
}

// Tracking off, the source within 20° of the target: the matrices restart
// every 626 active frames; a source far from the target never restarts them.
TEST(BssCoreTest, MatricesRestartEvery626ActiveFramesNearTheTarget) {
  Sources src;
  const std::vector<float> pink = Scaled(src.Pink(14, 5), -26);
  ASSERT_GE(pink.size(), 1300u * kFrame);
  for (int angle : {95, 30}) {
    BssInst* bss = nullptr;
    ASSERT_EQ(0, KovraRtcBss_Create(&bss));
    int16_t dummy[kFrame] = {0};
    EXPECT_EQ(-1, KovraRtcBss_Process(bss, dummy, nullptr, dummy, nullptr, dummy, nullptr));
    ASSERT_EQ(0, KovraRtcBss_Init(bss, 8000));  // the rate is ignored
    const Pair p = Place(pink, angle);
    const std::vector<int16_t> stereo = Interleave(p.m0, p.m1);
    std::vector<int16_t> a(kFrame), b(kFrame), out(kFrame);
    for (int f = 0; f < 1300; ++f) {
      for (int i = 0; i < kFrame; ++i) {
        a[i] = stereo[2 * (f * kFrame + i)];
        b[i] = stereo[2 * (f * kFrame + i) + 1];
      }
      ASSERT_EQ(0, KovraRtcBss_Process(bss, a.data(), nullptr, b.data(), nullptr, out.data(),
                                       nullptr));
    }
    EXPECT_EQ(1300, KovraRtcBss_GetActiveFrames(bss));
    EXPECT_EQ(angle == 95 ? 1252 : 0, KovraRtcBss_GetLastReinitFrame(bss)) << angle;
    KovraRtcBss_Free(bss);
  }
}

}  // namespace
}  // namespace KovraRTC
