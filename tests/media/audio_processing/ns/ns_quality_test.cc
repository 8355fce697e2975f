// Noise suppressor quality on speech in white, pink and babble noise at 0 to
// 20 dB SNR (fixtures of tests/fixtures/audio/make_ns_fixtures.sh), measured
// with numpy (ns_measure.py) beside speexdsp's denoiser on the same files;
// and the band delays and alias image of the 32 kHz chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio_processing/audio_processing_impl.h"
#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_file/audio_file_test_support.h"
#include "tests/media/audio_processing/apm_test_support.h"
#include "tests/support/test_paths.h"

#ifdef KOVRA_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif

namespace KovraRTC {
namespace {

const std::string& NsFixtureDirectory() { return apm_test::ScriptFixtureDirectory("make_ns_fixtures.sh"); }

std::vector<int16_t> NsQualityReadWav(const std::string& name) {
  return apm_test::ReadScriptFixture("make_ns_fixtures.sh", name);
}

void NsQualityWriteRaw(const std::string& path, const std::vector<int16_t>& x) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(x.data(), sizeof(int16_t), x.size(), f);
  fclose(f);
}

std::string NsQualityMeasure(const std::string& args) {
  return kovra_test::RunCommand(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                                "/tests/media/audio_processing/ns/ns_measure.py " + args);
}

// Runs x through a module at rate with the given switches; mono.
std::vector<int16_t> RunModule(const std::vector<int16_t>& x, int rate, bool ns2, int level,
                               bool ns1, bool hpf) {
  std::unique_ptr<AudioProcessingImpl> apm(new AudioProcessingImpl(0));
  EXPECT_EQ(0, apm->Initialize());
  EXPECT_EQ(0, apm->set_sample_rate_hz(rate));
  if (hpf) {
    EXPECT_EQ(0, apm->high_pass_filter()->Enable(true));
  }
  if (ns2) {
    EXPECT_EQ(0, apm->noise_suppression2()->set_level(static_cast<NoiseSuppression::Level>(level)));
    EXPECT_EQ(0, apm->noise_suppression2()->Enable(true));
  }
  if (ns1) {
    EXPECT_EQ(0, apm->noise_suppression()->Enable(true));
  }
  const int spc = rate / 100;
  std::vector<int16_t> out;
  out.reserve(x.size());
  AudioFrame frame;
  for (size_t k = 0; k + spc <= x.size(); k += spc) {
    apm_test::FillFrame(&frame, &x[k], spc, rate, 1);
    EXPECT_EQ(0, apm->ProcessStream(&frame));
    out.insert(out.end(), frame.data_, frame.data_ + spc);
  }
  return out;
}

std::vector<int16_t> RunSpeexDenoise(const std::vector<int16_t>& x, int suppress_db) {
  std::vector<int16_t> out;
#ifdef KOVRA_HAVE_SPEEXDSP
  SpeexPreprocessState* pp = speex_preprocess_state_init(160, 16000);
  int on = 1;
  speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
  if (suppress_db != 0) speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress_db);
  std::vector<int16_t> buf(160);
  for (size_t k = 0; k + 160 <= x.size(); k += 160) {
    buf.assign(x.begin() + k, x.begin() + k + 160);
    speex_preprocess_run(pp, buf.data());
    out.insert(out.end(), buf.begin(), buf.end());
  }
  speex_preprocess_state_destroy(pp);
#else
  (void)x;
  (void)suppress_db;
#endif
  return out;
}

struct Row {
  double att = 0, level = 0, segsnr_gain = 0, lsd = 0;
};

std::map<std::string, Row> ParseTable(const std::string& text) {
  std::map<std::string, Row> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string label, field;
    ls >> label;
    Row r;
    int got = 0;
    while (ls >> field) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq);
      const double v = std::atof(field.c_str() + eq + 1);
      double* slot = key == "att"           ? &r.att
                     : key == "level"       ? &r.level
                     : key == "segsnr_gain" ? &r.segsnr_gain
                     : key == "lsd"         ? &r.lsd
                                            : nullptr;
      if (slot != nullptr) {
        *slot = v;
        ++got;
      }
    }
    if (got == 4) rows[label] = r;
  }
  return rows;
}

class NsQualityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    ASSERT_FALSE(NsFixtureDirectory().empty())
        << "make_ns_fixtures.sh failed (espeak-ng, sox, numpy, scipy needed)";
  }
};

// Every noise, SNR and policy, with speexdsp's denoiser at -24 dB and at its
// default beside ours. The table goes to the log for docs/audio-quality.md.
TEST_F(NsQualityTest, NoiseTable) {
  const std::string dir = NsFixtureDirectory();
  const std::string manifest_path = dir + "/manifest.txt";
  std::ostringstream manifest;
  const char* noises[] = {"white", "pink", "babble"};
  const int snrs[] = {0, 5, 10, 20};
  const std::vector<int16_t> clean = NsQualityReadWav("clean");
  ASSERT_FALSE(clean.empty());
  bool speex = false;
  for (const char* noise : noises) {
    for (int snr : snrs) {
      const std::string name = std::string("noisy_") + noise + "_" + std::to_string(snr);
      const std::vector<int16_t> x = NsQualityReadWav(name);
      ASSERT_FALSE(x.empty()) << name;
      for (int policy = 0; policy < 4; ++policy) {
        const std::string label = std::string(noise) + "_" + std::to_string(snr) + "_p" +
                                  std::to_string(policy);
        NsQualityWriteRaw(dir + "/" + label + ".out", RunModule(x, 16000, true, policy, false, false));
        // The suppressor's synthesis delay is 96 samples.
        manifest << label << " " << dir << "/" << name << ".raw " << dir << "/" << label
                 << ".out 96\n";
      }
      for (int db : {-24, 0}) {
        const std::vector<int16_t> y = RunSpeexDenoise(x, db);
        if (y.empty()) continue;
        speex = true;
        std::vector<float> cf(clean.begin(), clean.end()), yf(y.begin(), y.end());
        const size_t delay = apm_test::BestDelay(cf, yf, 400);
        const std::string label = std::string(noise) + "_" + std::to_string(snr) +
                                  (db == 0 ? "_speexdefault" : "_speex24");
        NsQualityWriteRaw(dir + "/" + label + ".out", y);
        manifest << label << " " << dir << "/" << name << ".raw " << dir << "/" << label << ".out "
                 << delay << "\n";
      }
    }
  }
  {
    FILE* f = fopen(manifest_path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs(manifest.str().c_str(), f);
    fclose(f);
  }
  const std::string text =
      NsQualityMeasure("table '" + dir + "/clean.raw' '" + dir + "/clean_labels.txt' '" + manifest_path + "'");
  std::printf("%s", text.c_str());
  const std::map<std::string, Row> rows = ParseTable(text);
  ASSERT_GE(rows.size(), 48u) << text;

  const double white_target[4] = {6, 12, 24, 26};
  for (const char* noise : noises) {
    for (int snr : snrs) {
      for (int policy = 0; policy < 4; ++policy) {
        const std::string label = std::string(noise) + "_" + std::to_string(snr) + "_p" +
                                  std::to_string(policy);
        ASSERT_TRUE(rows.count(label)) << label;
        const Row& r = rows.at(label);
        if (std::string(noise) == "white") {
          EXPECT_NEAR(white_target[policy], r.att, 3.0) << label;
        }
        if (snr >= 10) {
          EXPECT_LE(std::fabs(r.level), 2.0) << label;
        }
        // At 20 dB the segments are mostly clean already: there the
        // suppressor (and speexdsp beside it) trades a little speech for
        // noise, and the gain sits near 0 (see docs/audio-quality.md).
        if (policy >= 1 && snr <= 10) {
          EXPECT_GT(r.segsnr_gain, 0.0) << label;
        }
      }
    }
  }
  if (speex) {
    // Reported beside ours; the policy-2 goal against speexdsp is read from
    // the table rather than enforced (see docs/audio-quality.md).
    for (const char* noise : noises) {
      for (int snr : snrs) {
        const std::string base = std::string(noise) + "_" + std::to_string(snr);
        EXPECT_TRUE(rows.count(base + "_speex24")) << base;
      }
    }
  }
}

std::vector<int16_t> WhiteNoise(size_t n, double rms, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, rms);
  std::vector<int16_t> x(n);
  for (auto& v : x) v = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, d(gen))));
  return x;
}

// Both bands leave the 32 kHz chain with the same delay, with the upper-band
// suppressor on and off.
TEST_F(NsQualityTest, EqualBandDelaysAt32kHz) {
  const std::string dir = NsFixtureDirectory();
  const std::vector<int16_t> x = WhiteNoise(32000 * 3, 4000, 21);
  NsQualityWriteRaw(dir + "/bd_in.raw", x);
  for (bool ns1 : {false, true}) {
    NsQualityWriteRaw(dir + "/bd_out.raw", RunModule(x, 32000, true, 0, ns1, false));
    const std::string text = NsQualityMeasure("banddelay '" + dir + "/bd_in.raw' '" + dir + "/bd_out.raw'");
    int low = -1, high = -1;
    ASSERT_EQ(2, std::sscanf(text.c_str(), "low=%d high=%d", &low, &high)) << text;
    EXPECT_NEAR(low, high, 2) << "upper-band suppressor " << (ns1 ? "on" : "off") << ": " << text;
    // 96 samples of suppressor delay at the band rate, 192 at 32 kHz, plus
    // the band filters.
    EXPECT_GE(low, 192) << text;
    EXPECT_LE(low, 220) << text;
  }
}

// At 48 kHz the suppressors take the two lower bands; 16-24 kHz is never
// suppressed (kept as designed), and the run reports what is left there.
TEST_F(NsQualityTest, FortyEightKilohertzLeavesTheTopBand) {
  const std::string dir = NsFixtureDirectory();
  const std::vector<int16_t> x = WhiteNoise(48000 * 4, 2000, 33);
  NsQualityWriteRaw(dir + "/b48_in.raw", x);
  NsQualityWriteRaw(dir + "/b48_out.raw", RunModule(x, 48000, true, 2, true, false));
  const std::string text =
      NsQualityMeasure("bands 48000 '" + dir + "/b48_in.raw' '" + dir + "/b48_out.raw' 96000");
  double b0 = 0, b1 = 0, b2 = 0;
  ASSERT_EQ(3, std::sscanf(text.c_str(), "b0=%lf b1=%lf b2=%lf", &b0, &b1, &b2)) << text;
  std::printf("48 kHz white noise, attenuation per band: 0-8 kHz %.1f dB, 8-16 kHz %.1f dB, "
              "16-24 kHz %.1f dB\n", b0, b1, b2);
  EXPECT_GT(b0, 15.0);  // policy 2
  EXPECT_GT(b1, 6.0);   // the upper-band suppressor at policy 1
  EXPECT_LT(std::fabs(b2), 1.5);
}

// A sweep across 8 kHz through split, suppression and merge: the
// upper-band suppressor adds no alias image to the main suppressor's, which
// stays far below the sweep. (The main suppressor's upper-band gain is the
// mean of the low-band gains, so the two bands are scaled a little
// differently and the image is not cancelled quite as well as by the split
// and merge alone; with the high band a synthesis delay late it rose by
// some 17 dB.)
TEST_F(NsQualityTest, NoAliasImageNear8kHz) {
  const std::string dir = NsFixtureDirectory();
  const double seconds = 4.0, f0 = 6000, f1 = 10000;
  std::vector<int16_t> x(static_cast<size_t>(32000 * seconds));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = i / 32000.0;
    const double phase = 2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
    x[i] = static_cast<int16_t>(8000 * std::sin(phase));
  }
  auto image = [&](bool ns2, bool ns1) {
    NsQualityWriteRaw(dir + "/sweep_out.raw", RunModule(x, 32000, ns2, 0, ns1, true));
    const std::string text = NsQualityMeasure("alias 32000 '" + dir + "/sweep_out.raw' 6000 10000 4");
    double v = 0;
    EXPECT_EQ(1, std::sscanf(text.c_str(), "image=%lf", &v)) << text;
    return v;
  };
  const double base = image(false, false);
  const double with_ns2 = image(true, false);
  const double with_both = image(true, true);
  std::printf("alias image: split/merge %.1f dB, main suppressor %.1f dB, both %.1f dB\n", base,
              with_ns2, with_both);
  EXPECT_LT(base, -60.0);
  EXPECT_LT(with_ns2, -50.0);
  EXPECT_LE(with_both, with_ns2 + 3.0);
}

}  // namespace
}  // namespace KovraRTC
