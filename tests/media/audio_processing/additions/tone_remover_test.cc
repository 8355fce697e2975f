// The tone remover: notches appear after 256 peak frames, go after 256
// clear frames and retune past 5 Hz; harmonic tones bring the low-pass filter
// and mute the upper bands; and, through the module, a hum in speech is
// removed while the speech level stays.
#include "media/audio_processing/additions/tone_remover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_file/audio_file_test_support.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

std::vector<float> Spectrum(std::initializer_list<std::pair<int, float>> peaks) {
  std::vector<float> n(129, 100.0f);
  for (const auto& p : peaks) n[p.first] = p.second;
  return n;
}

TEST(ToneRemoverTest, NotchAfter256PeakFramesAndReleaseAfter256ClearFrames) {
  ToneRemover tr(nullptr);
  const std::vector<float> peak = Spectrum({{64, 20000.0f}, {63, 3000.0f}, {65, 3000.0f}});
  for (int f = 0; f < 255; ++f) ASSERT_EQ(0, tr.AnalyzeCaptureAudio(peak));
  EXPECT_TRUE(tr.filters().empty());
  ASSERT_EQ(0, tr.AnalyzeCaptureAudio(peak));
  ASSERT_EQ(1u, tr.filters().count(64));
  EXPECT_NEAR(4000.0f, tr.filters().at(64).frequency, 0.5f);
  EXPECT_EQ(2u, tr.filters().at(64).states.size());
  ASSERT_FALSE(tr.log_lines().empty());
  EXPECT_EQ("[Tone] Tone signal found at frequency = 4000.000000Hz", tr.log_lines().back());

  // Quiet again: the level history of the bin must clear fully first.
  const std::vector<float> quiet = Spectrum({});
  for (int f = 0; f < 255; ++f) ASSERT_EQ(0, tr.AnalyzeCaptureAudio(quiet));
  EXPECT_EQ(1u, tr.filters().count(64));
  ASSERT_EQ(0, tr.AnalyzeCaptureAudio(quiet));
  EXPECT_EQ(0u, tr.filters().count(64));
  EXPECT_EQ("[Tone] Tone signal collapses at frequency = 4000.000000Hz", tr.log_lines().back());
}

TEST(ToneRemoverTest, RetunesOnlyPastFiveHertz) {
  ToneRemover tr(nullptr);
  std::vector<float> s = Spectrum({{64, 20000.0f}, {63, 3000.0f}, {65, 3000.0f}});
  for (int f = 0; f < 256; ++f) tr.AnalyzeCaptureAudio(s);
  ASSERT_EQ(1u, tr.filters().count(64));
  const float a1 = tr.filters().at(64).a1;
  // A parabola peak about 2 Hz up (a bin is 62.5 Hz).
  s[65] = 5000.0f;
  tr.AnalyzeCaptureAudio(s);
  EXPECT_EQ(a1, tr.filters().at(64).a1);
  // About 6 Hz up: new coefficients, the stored frequency stays.
  s[65] = 8600.0f;
  tr.AnalyzeCaptureAudio(s);
  EXPECT_NE(a1, tr.filters().at(64).a1);
  EXPECT_NEAR(4000.0f, tr.filters().at(64).frequency, 0.5f);
  const float f_new = ToneRemover::FindParabolicMax(3000.0f, 20000.0f, 8600.0f, 64) * 8000.0f / 128;
  EXPECT_NEAR(-2.0f * std::cos(static_cast<float>(M_PI) * f_new / 8000.0f),
              tr.filters().at(64).a1, 1e-5f);
}

TEST(ToneRemoverTest, HarmonicPairBringsTheLowPassAndMutesTheUpperBand) {
  ToneRemover tr(nullptr);
  const std::vector<float> s = Spectrum({{10, 20000.0f}, {20, 20000.0f}});
  for (int f = 0; f < 256; ++f) tr.AnalyzeCaptureAudio(s);
  ASSERT_EQ(2u, tr.filters().size());
  // Harmonic bits start with the frame the second notch came in.
  for (int f = 0; f < 254; ++f) tr.AnalyzeCaptureAudio(s);
  EXPECT_EQ(0u, tr.filters().count(ToneRemover::kLowPassKey));
  tr.AnalyzeCaptureAudio(s);
  ASSERT_EQ(1u, tr.filters().count(ToneRemover::kLowPassKey));
  EXPECT_EQ("[Tone] Too many harmonic tones, lowpass filter kicks in", tr.log_lines().back());

  AudioBuffer buf(1, 320);
  AudioFrame frame;
  std::vector<int16_t> x(320, 1000);
  apm_test::FillFrame(&frame, x.data(), 320, 32000, 1);
  buf.DeinterleaveFrom(&frame);
  for (int i = 0; i < 160; ++i) buf.high_pass_split_data(0)[i] = 1234;
  ASSERT_EQ(0, tr.ProcessCaptureAudio(&buf));
  for (int i = 0; i < 160; ++i) ASSERT_EQ(0, buf.high_pass_split_data(0)[i]);
}

TEST(ToneRemoverTest, SingleNotchIsNeverHarmonic) {
  ToneRemover tr(nullptr);
  const std::vector<float> s = Spectrum({{30, 20000.0f}});
  for (int f = 0; f < 800; ++f) tr.AnalyzeCaptureAudio(s);
  EXPECT_EQ(1u, tr.filters().size());
  EXPECT_EQ(0u, tr.filters().count(ToneRemover::kLowPassKey));
}

TEST(ToneRemoverTest, NotchSectionRemovesItsTone) {
  ToneRemover tr(nullptr);
  const std::vector<float> s = Spectrum({{64, 20000.0f}, {63, 3000.0f}, {65, 3000.0f}});
  for (int f = 0; f < 256; ++f) tr.AnalyzeCaptureAudio(s);
  AudioBuffer buf(1, 160);
  AudioFrame frame;
  double in_e = 0, out_e = 0;
  for (int f = 0; f < 100; ++f) {
    std::vector<int16_t> x(160);
    for (int i = 0; i < 160; ++i) {
      x[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 4000.0 * (f * 160 + i) / 16000.0));
    }
    apm_test::FillFrame(&frame, x.data(), 160, 16000, 1);
    buf.DeinterleaveFrom(&frame);
    tr.ProcessCaptureAudio(&buf);
    if (f >= 50) {
      for (int i = 0; i < 160; ++i) {
        in_e += static_cast<double>(x[i]) * x[i];
        out_e += static_cast<double>(buf.low_pass_split_data(0)[i]) * buf.low_pass_split_data(0)[i];
      }
    }
  }
  EXPECT_GT(10 * std::log10(in_e / std::max(out_e, 1.0)), 30.0);
}

// ------------------------------------------------------------- fixtures

const std::string& ToneFixtureDirectory() { return apm_test::ScriptFixtureDirectory("make_ns_fixtures.sh"); }

std::vector<int16_t> ReadWav(const std::string& name) {
  return apm_test::ReadScriptFixture("make_ns_fixtures.sh", name);
}

// Level in dB of x at f Hz over [from, to) (single-bin DFT).
double ToneDb(const std::vector<int16_t>& x, size_t from, size_t to, double f, int rate) {
  double re = 0, im = 0;
  for (size_t i = from; i < to; ++i) {
    re += x[i] * std::cos(2 * M_PI * f * i / rate);
    im += x[i] * std::sin(2 * M_PI * f * i / rate);
  }
  return 10 * std::log10((re * re + im * im) / ((to - from) * (to - from)) + 1e-9);
}

class ToneModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    ASSERT_FALSE(ToneFixtureDirectory().empty()) << "make_ns_fixtures.sh failed";
  }
  std::vector<int16_t> Run(const std::vector<int16_t>& x, int rate, AudioProcessingImpl* apm) {
    const int spc = rate / 100;
    std::vector<int16_t> out;
    AudioFrame frame;
    for (size_t k = 0; k + spc <= x.size(); k += spc) {
      apm_test::FillFrame(&frame, &x[k], spc, rate, 1);
      EXPECT_EQ(0, apm->ProcessStream(&frame));
      out.insert(out.end(), frame.data_, frame.data_ + spc);
    }
    return out;
  }
};

TEST_F(ToneModuleTest, HumInSpeechIsRemovedAndSpeechLevelKept) {
  const std::vector<int16_t> hum = ReadWav("hum1k");
  const std::vector<int16_t> clean = ReadWav("clean");
  ASSERT_FALSE(hum.empty());
  AudioProcessingImpl apm(0);
  ASSERT_EQ(0, apm.Initialize());
  // Mild policy, so that the suppressor alone does not take the hum away.
  ASSERT_EQ(0, apm.noise_suppression2()->set_level(NoiseSuppression::kLow));
  ASSERT_EQ(0, apm.noise_suppression2()->Enable(true));
  const std::vector<int16_t> out = Run(hum, 16000, &apm);
  ASSERT_NE(nullptr, apm.tone_remover());
  ASSERT_EQ(1u, apm.tone_remover()->filters().size());
  const int key = apm.tone_remover()->filters().begin()->first;
  EXPECT_NEAR(1000.0f, apm.tone_remover()->filters().begin()->second.frequency, 20.0f) << key;
  // From 2.56 s on (plus the suppressor's start-up), the hum is 20 dB down.
  const size_t from = 16000 * 3, to = out.size();
  const double before = ToneDb(hum, from, to, 1000.0, 16000);
  const double after = ToneDb(out, from + 96 > to ? to : from + 96, to, 1000.0, 16000);
  EXPECT_GE(before - after, 20.0) << before << " " << after;
  // Speech level in the second utterance (after the notch came in), against
  // the clean speech: the hum's removal leaves it within 1 dB beyond the
  // suppressor's own change measured on the hum-free file.
  AudioProcessingImpl ref(0);
  ASSERT_EQ(0, ref.Initialize());
  ASSERT_EQ(0, ref.noise_suppression2()->set_level(NoiseSuppression::kLow));
  ASSERT_EQ(0, ref.noise_suppression2()->Enable(true));
  const std::vector<int16_t> ref_out = Run(clean, 16000, &ref);
  // The second utterance (labelled by the fixture script) comes after the
  // notch is in; its level through suppressor and notch against the
  // suppressor alone on the hum-free speech.
  size_t s0 = 0, e0 = 0, s1 = 0, e1 = 0;
  {
    FILE* f = fopen((ToneFixtureDirectory() + "/clean_labels.txt").c_str(), "r");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(4, std::fscanf(f, "%zu %zu %zu %zu", &s0, &e0, &s1, &e1));
    fclose(f);
  }
  auto level_no_hum = [&](const std::vector<int16_t>& y) {
    double e = 0;
    for (size_t i = s1 + 96; i < e1 + 96 && i < y.size(); ++i) e += double(y[i]) * y[i];
    return 10 * std::log10(e + 1);
  };
  EXPECT_NEAR(level_no_hum(ref_out), level_no_hum(out), 1.0);
}

TEST_F(ToneModuleTest, HarmonicHumsMuteTheUpperBandAt32kHz) {
  const std::vector<int16_t> hum = ReadWav("hum500_1k_32k");
  ASSERT_FALSE(hum.empty());
  AudioProcessingImpl apm(0);
  ASSERT_EQ(0, apm.Initialize());
  ASSERT_EQ(0, apm.set_sample_rate_hz(32000));
  ASSERT_EQ(0, apm.noise_suppression2()->set_level(NoiseSuppression::kLow));
  ASSERT_EQ(0, apm.noise_suppression2()->Enable(true));
  const std::vector<int16_t> out = Run(hum, 32000, &apm);
  EXPECT_EQ(1u, apm.tone_remover()->filters().count(ToneRemover::kLowPassKey));
  EXPECT_GE(apm.tone_remover()->filters().size(), 3u);
  // Once muted, nothing above 8 kHz is left but the merge filters' leakage.
  const size_t tail = out.size() - 32000;
  double hi = 0, all = 0;
  for (size_t i = tail; i < out.size(); ++i) all += double(out[i]) * out[i];
  for (double f = 9000; f < 15000; f += 250) hi += std::pow(10, ToneDb(out, tail, out.size(), f, 32000) / 10);
  EXPECT_GT(all, 0.0);
  EXPECT_LT(10 * std::log10(hi + 1e-9), 10 * std::log10(all / 32000.0) - 40.0);
}

TEST_F(ToneModuleTest, StoppedHumReleasesItsNotchAndReinitialisationStartsOver) {
  const std::vector<int16_t> hum = ReadWav("hum1k_stop");
  ASSERT_FALSE(hum.empty());
  AudioProcessingImpl apm(0);
  ASSERT_EQ(0, apm.Initialize());
  ASSERT_EQ(0, apm.noise_suppression2()->set_level(NoiseSuppression::kLow));
  ASSERT_EQ(0, apm.noise_suppression2()->Enable(true));
  // Frame at which the notch goes.
  int released_at = -1;
  int frame = 0;
  apm.SetCaptureProbeForTesting([&](const AudioProcessingImpl& m) {
    ++frame;
    if (released_at < 0 && m.tone_remover() && !m.tone_remover()->log_lines().empty() &&
        m.tone_remover()->filters().empty()) {
      released_at = frame;
    }
    return 0;
  });
  Run(hum, 16000, &apm);
  // The hum stops at frame 500; the notch stays at least 256 frames more
  // and goes once the noise estimate has settled below the presence level.
  EXPECT_GT(released_at, 500 + 256);
  EXPECT_LT(released_at, 1500);
  const std::vector<std::string>& log = apm.tone_remover()->log_lines();
  bool found = false, collapsed = false;
  for (const std::string& l : log) {
    found |= l.rfind("[Tone] Tone signal found at frequency = ", 0) == 0;
    collapsed |= l.rfind("[Tone] Tone signal collapses at frequency = ", 0) == 0;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(collapsed);
  EXPECT_TRUE(apm.tone_remover()->filters().empty());
  ASSERT_EQ(0, apm.Initialize());
  ASSERT_NE(nullptr, apm.tone_remover());
  EXPECT_TRUE(apm.tone_remover()->log_lines().empty());
}

}  // namespace
}  // namespace KovraRTC
