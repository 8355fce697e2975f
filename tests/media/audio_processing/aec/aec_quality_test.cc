// Echo canceller quality on speech through room responses (fixtures of
// tests/fixtures/audio/make_aec_fixtures.sh), measured with numpy
// (aec_measure.py) beside speexdsp's echo canceller and preprocessor on the
// same files: ERLE, linear ERLE, double-talk attenuation, reconvergence
// after path changes, clock drift, and the reported metrics and delays.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_file/audio_file_test_support.h"
#include "tests/media/audio_processing/apm_test_support.h"
#include "tests/support/test_paths.h"

#ifdef KOVRA_HAVE_SPEEXDSP
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#endif

namespace KovraRTC {
namespace {

const std::string& AecFixtureDirectory() { return apm_test::ScriptFixtureDirectory("make_aec_fixtures.sh"); }

// Each fixture is decoded once.
const std::vector<int16_t>& CachedWav(const std::string& name);

std::vector<int16_t> AecQualityReadWav(const std::string& name) {
  return apm_test::ReadScriptFixture("make_aec_fixtures.sh", name);
}

void WriteRaw(const std::string& path, const std::vector<int16_t>& x) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(x.data(), sizeof(int16_t), x.size(), f);
  fclose(f);
}

std::map<std::string, double> Measure(const std::string& args) {
  const std::string text = kovra_test::RunCommand(std::string(KOVRA_PYTHON) + " " +
                                                  KOVRA_SOURCE_DIR +
                                                  "/tests/media/audio_processing/aec/aec_measure.py " +
                                                  args);
  std::map<std::string, double> m;
  std::istringstream in(text);
  std::string key;
  double value;
  while (in >> key >> value) m[key] = value;
  return m;
}

struct Scenario {
  int rate = 16000;
  std::string far;
  std::string echo;
  std::string near;  // empty: no near talker
  std::string noise;
  int reported_ms = 80;
  bool auto_delay = false;
  bool drift_compensation = false;
  double drift_ppm = 0;  // reported per frame as a 48 kHz sound card would
};

struct Signals {
  std::vector<int16_t> far, mic;
};

const std::vector<int16_t>& CachedWav(const std::string& name) {
  static std::map<std::string, std::vector<int16_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, AecQualityReadWav(name)).first;
  return it->second;
}

Signals Load(const Scenario& s) {
  Signals sig;
  sig.far = CachedWav(s.far);
  const std::vector<int16_t>& echo = CachedWav(s.echo);
  const std::vector<int16_t>& noise = CachedWav(s.noise);
  static const std::vector<int16_t> kNone;
  const std::vector<int16_t>& near = s.near.empty() ? kNone : CachedWav(s.near);
  const size_t n = std::min(sig.far.size(), std::min(echo.size(), noise.size()));
  sig.far.resize(n);
  sig.mic.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int v = echo[i] + noise[i] + (i < near.size() ? near[i] : 0);
    sig.mic[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, v)));
  }
  return sig;
}

struct OurRun {
  std::vector<int16_t> out;
  std::vector<int16_t> linear;
  int reported_erle = 0;          // average at the end of the far-end-only part (8 s)
  int reported_erle_instant = 0;
  int delay_median_8s = 0;  // over 3-8 s, the far-end-only part
  int known_delay_8s = 0;   // samples at the low band's rate
  int delay_median = 0;
  int total_delay = 0;
};

void Tap(void* context, const float* e, int n) {
  auto* v = static_cast<std::vector<int16_t>*>(context);
  for (int i = 0; i < n; ++i) {
    v->push_back(static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, e[i]))));
  }
}

OurRun RunOurs(const Scenario& s, const Signals& sig) {
  OurRun run;
  std::unique_ptr<AudioProcessingImpl> apm(new AudioProcessingImpl(0));
  EXPECT_EQ(0, apm->Initialize());
  EXPECT_EQ(0, apm->set_sample_rate_hz(s.rate));
  EchoCancellation* aec = apm->echo_cancellation();
  EXPECT_EQ(0, aec->Enable(true));
  EXPECT_EQ(0, aec->enable_metrics(true));
  EXPECT_EQ(0, aec->enable_delay_logging(true));
  if (s.auto_delay) {
    EXPECT_EQ(0, aec->enable_auto_delay(true));
  }
  if (s.drift_compensation) {
    EXPECT_EQ(0, aec->enable_drift_compensation(true));
  }
  KovraRtcAec_SetLinearOutputTap(aec->aec_core(), Tap, &run.linear);
  const int spc = s.rate / 100;
  std::unique_ptr<AudioFrame> frame(new AudioFrame()), far(new AudioFrame());
  double drift_acc = 0;
  const size_t frames = sig.mic.size() / spc;
  run.out.reserve(sig.mic.size());
  for (size_t k = 0; k < frames; ++k) {
    apm_test::FillFrame(far.get(), &sig.far[k * spc], spc, s.rate, 1);
    EXPECT_EQ(0, apm->AnalyzeReverseStream(far.get()));
    apm_test::FillFrame(frame.get(), &sig.mic[k * spc], spc, s.rate, 1);
    apm->set_stream_delay_ms(s.reported_ms);
    if (s.drift_compensation) {
      drift_acc += 480 * s.drift_ppm * 1e-6;
      const int d = static_cast<int>(drift_acc);
      drift_acc -= d;
      aec->set_stream_drift_samples(d);
    }
    EXPECT_EQ(0, apm->ProcessStream(frame.get()));
    run.out.insert(run.out.end(), frame->data_, frame->data_ + spc);
    if (k + 1 == 290) {
      // The first read delivers the statistics so far and starts them over;
      // they refresh themselves every 1250 blocks (5 s) from then on, so
      // the read at 8 s gives the 3-8 s part.
      int median = 0, spread = 0;
      float poor = 0;
      EXPECT_EQ(0, aec->GetDelayMetrics(&median, &spread, &poor));
    }
    if (k + 1 == 800) {
      EchoCancellation::Metrics m;
      EXPECT_EQ(0, aec->GetMetrics(&m));
      run.reported_erle = m.echo_return_loss_enhancement.average;
      run.reported_erle_instant = m.echo_return_loss_enhancement.instant;
      int spread = 0;
      float poor = 0;
      EXPECT_EQ(0, aec->GetDelayMetrics(&run.delay_median_8s, &spread, &poor));
      run.known_delay_8s = aec->aec_core()->knownDelay;
    }
  }
  int std = 0;
  float fraction = 0;
  EXPECT_EQ(0, aec->GetDelayMetrics(&run.delay_median, &std, &fraction));
  run.total_delay = aec->aec_total_delay();
  return run;
}

struct SpeexRun {
  std::vector<int16_t> out, linear;
  bool ran = false;
};

SpeexRun RunSpeex(const Scenario& s, const Signals& sig) {
  SpeexRun run;
#ifdef KOVRA_HAVE_SPEEXDSP
  const int spc = s.rate / 100;
  int rate = s.rate;
  // 128 ms of tail, the span of our 32 partitions at 16 kHz.
  SpeexEchoState* st = speex_echo_state_init(spc, s.rate * 128 / 1000);
  SpeexPreprocessState* pp = speex_preprocess_state_init(spc, s.rate);
  speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_ECHO_STATE, st);
  // It takes no delay: its far end is pre-delayed by the reported one.
  const size_t pre = static_cast<size_t>(s.reported_ms) * s.rate / 1000;
  std::vector<int16_t> far(sig.far.size(), 0);
  for (size_t i = pre; i < far.size(); ++i) far[i] = sig.far[i - pre];
  std::vector<int16_t> out(spc);
  for (size_t k = 0; k + spc <= sig.mic.size(); k += spc) {
    speex_echo_cancellation(st, &sig.mic[k], &far[k], out.data());
    run.linear.insert(run.linear.end(), out.begin(), out.end());
    speex_preprocess_run(pp, out.data());
    run.out.insert(run.out.end(), out.begin(), out.end());
  }
  speex_preprocess_state_destroy(pp);
  speex_echo_state_destroy(st);
  run.ran = true;
#else
  (void)s;
  (void)sig;
#endif
  return run;
}

class AecQualityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    dir_ = AecFixtureDirectory();
    ASSERT_FALSE(dir_.empty()) << "make_aec_fixtures.sh failed (espeak-ng, sox, numpy needed)";
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Save(const std::string& name, const std::vector<int16_t>& x) {
    WriteRaw(Path(name), x);
    return "'" + Path(name) + "'";
  }
  // The fixture as raw samples (Load left <name>.raw beside it).
  std::string Raw(const std::string& wav) { return "'" + Path(wav + ".raw") + "'"; }

  struct Row {
    std::map<std::string, double> m;
    OurRun ours;
  };
  // Ours and speexdsp's on one scenario with a near talker, measured in one
  // go.
  // Safe to run from several threads once Load(s) has run for it.
  Row RunBasic(const Scenario& s) {
    Row row;
    const Signals sig = Load(s);
    EXPECT_FALSE(sig.mic.empty());
    if (sig.mic.empty()) return row;
    row.ours = RunOurs(s, sig);
    const SpeexRun spx = RunSpeex(s, sig);
    std::string args = "basic " + std::to_string(s.rate) + " " + Raw(s.echo) + " " + Raw(s.near) +
                       " " + Raw(s.noise) + " " + Save(s.echo + ".out", row.ours.out) + " " +
                       (s.rate == 16000 ? Save(s.echo + ".lin", row.ours.linear) : std::string("-"));
    if (spx.ran) {
      args += " " + Save(s.echo + ".spx", spx.out) + " " + Save(s.echo + ".spxlin", spx.linear);
    }
    row.m = Measure(args);
    return row;
  }
  // RunBasic for every scenario, two at a time: each run is one canceller
  // and one measuring process.
  std::vector<Row> RunAll(const std::vector<Scenario>& scenarios) {
    for (const Scenario& s : scenarios) {
      EXPECT_FALSE(Load(s).mic.empty()) << s.echo;  // decoded here, read by the workers
    }
    std::vector<Row> rows(scenarios.size());
    std::atomic<size_t> next(0);
    auto worker = [&] {
      for (size_t i = next++; i < scenarios.size(); i = next++) rows[i] = RunBasic(scenarios[i]);
    };
    std::thread second(worker);
    worker();
    second.join();
    return rows;
  }
  // ERLE in 0.5 s windows around a path change at 6 s.
  std::map<std::string, double> Reconvergence(const Scenario& s, bool speex) {
    const Signals sig = Load(s);
    std::vector<int16_t> out;
    if (speex) {
      out = RunSpeex(s, sig).out;
      if (out.empty()) return {};
    } else {
      out = RunOurs(s, sig).out;
    }
    return Measure("reconv 16000 " + Raw(s.echo) + " " + Raw(s.noise) + " " +
                   Save("reconv.raw", out) + " 6");
  }

  std::string dir_;
};

TEST_F(AecQualityTest, ErleTableAt16kHz) {
  std::vector<Scenario> scenarios;
  for (int rt : {200, 300}) {
    for (int d : {40, 80, 120}) {
      Scenario s;
      s.far = "far_16000";
      s.echo = "echo_16000_rt" + std::to_string(rt) + "_d" + std::to_string(d);
      s.near = "near_16000";
      s.noise = "noise_16000_70";
      s.reported_ms = d;
      scenarios.push_back(s);
    }
  }
  const std::vector<Row> rows = RunAll(scenarios);

  // rep-meas: the reported ERLE's instant value at 8 s minus the measured
  // ERLE; avg-meas: its average (which still carries the first, unconverged
  // seconds) minus the measured ERLE.
  std::printf("%-11s| %5s %6s %6s %6s %8s %8s | %5s %6s %6s %6s | %6s\n", "16k -70dBFS", "ERLE",
              "lin2s", "lin4s", "DTatt", "rep-meas", "avg-meas", "spx", "spxl2", "spxl4",
              "spxDT", "median");
  for (size_t i = 0; i < scenarios.size(); ++i) {
    std::map<std::string, double> m = rows[i].m;
    const OurRun& ours = rows[i].ours;
    const std::string label = scenarios[i].echo.substr(11);
    std::printf("%-11s| %5.1f %6.1f %6.1f %6.1f %8.1f %8.1f | %5.1f %6.1f %6.1f %6.1f | %6d\n",
                label.c_str(), m["erle"], m["erle_linear"], m["erle_linear_converged"],
                m["dt_attenuation"], ours.reported_erle_instant - m["erle"],
                ours.reported_erle - m["erle"], m["spx_erle"], m["spx_erle_linear"],
                m["spx_erle_linear_converged"], m["spx_dt_attenuation"], ours.delay_median);
    ASSERT_TRUE(m.count("erle") && m.count("erle_linear_converged") && m.count("dt_attenuation"))
        << label;
    EXPECT_GE(m["erle"], 30.0) << label;
    EXPECT_GE(m["erle_linear_converged"], 15.0) << label;
    EXPECT_LE(m["dt_attenuation"], 6.0) << label;
    EXPECT_NEAR(m["erle"], ours.reported_erle_instant, 6.0) << label;
  }
}

// Reported, not held to the 16 kHz thresholds: 32 and 48 kHz per 8 kHz band
// (at 48 kHz the 16-24 kHz band reaches no canceller), and microphone noise
// at -45 dBFS.
TEST_F(AecQualityTest, WideBandAndNoisyRuns) {
  std::vector<Scenario> scenarios;
  for (int rate : {32000, 48000}) {
    Scenario s;
    const std::string r = std::to_string(rate);
    s.rate = rate;
    s.far = "far_" + r;
    s.echo = "echo_" + r + "_rt300_d80";
    s.near = "near_" + r;
    s.noise = "noise_" + r + "_70";
    scenarios.push_back(s);
  }
  for (int rt : {200, 300}) {
    Scenario s;
    s.far = "far_16000";
    s.echo = "echo_16000_rt" + std::to_string(rt) + "_d80";
    s.near = "near_16000";
    s.noise = "noise_16000_45";
    scenarios.push_back(s);
  }
  const std::vector<Row> rows = RunAll(scenarios);
  std::printf("%-22s| %5s %6s %6s %6s %6s | %5s %6s %6s %6s %6s\n", "RT300 d80", "ERLE", "0-8",
              "8-16", "16-24", "DTatt", "spx", "0-8", "8-16", "16-24", "spxDT");
  for (size_t i = 0; i < 2; ++i) {
    std::map<std::string, double> m = rows[i].m;
    const int rate = scenarios[i].rate;
    std::printf("%-22s| %5.1f %6.1f %6.1f %6.1f %6.1f | %5.1f %6.1f %6.1f %6.1f %6.1f\n",
                (std::to_string(rate) + " Hz, -70 dBFS").c_str(), m["erle"], m["erle_band_0_8"],
                m["erle_band_8_16"], m["erle_band_16_24"], m["dt_attenuation"], m["spx_erle"],
                m["spx_erle_band_0_8"], m["spx_erle_band_8_16"], m["spx_erle_band_16_24"],
                m["spx_dt_attenuation"]);
    // The low band is cancelled as at 16 kHz.
    EXPECT_GE(m["erle_band_0_8"], 25.0) << rate;
    EXPECT_LE(m["dt_attenuation"], 6.0) << rate;
  }
  std::printf("%-22s| %5s %6s %6s %6s %6s | %5s %6s %6s\n", "16 kHz, -45 dBFS", "ERLE", "lin2s",
              "lin4s", "DTatt", "", "spx", "spxl4", "spxDT");
  for (size_t i = 2; i < 4; ++i) {
    std::map<std::string, double> m = rows[i].m;
    const std::string label = scenarios[i].echo.substr(11);
    std::printf("%-22s| %5.1f %6.1f %6.1f %6.1f %6s | %5.1f %6.1f %6.1f\n", label.c_str(),
                m["erle"], m["erle_linear"], m["erle_linear_converged"], m["dt_attenuation"], "",
                m["spx_erle"], m["spx_erle_linear_converged"], m["spx_dt_attenuation"]);
    EXPECT_GE(m["erle"], 10.0) << label;
  }
}

// A response swap and a +40 ms jump of the bulk delay at 6 s: seconds until
// the ERLE (0.5 s windows) is back within 3 dB of what it was before.
TEST_F(AecQualityTest, ReconvergenceAfterPathChanges) {
  for (const char* echo : {"echo_swap_16000", "echo_jump_16000"}) {
    Scenario s;
    s.far = "farlong_16000";
    s.echo = echo;
    s.noise = "noise_16000_70_long";
    s.reported_ms = 80;
    auto ours = Reconvergence(s, false);
    auto spx = Reconvergence(s, true);
    std::printf("%s: ours %.1f dB before, back in %.1f s; speexdsp %.1f dB before, back in %.1f s\n",
                echo, ours["erle_before"], ours["reconvergence_s"], spx["erle_before"],
                spx["reconvergence_s"]);
    ASSERT_TRUE(ours.count("reconvergence_s")) << echo;
    EXPECT_GE(ours["reconvergence_s"], 0.0) << echo << ": never back within 3 dB";
    EXPECT_LE(ours["reconvergence_s"], 6.0) << echo;
  }
}

// 60 s of far end with the loudspeaker 100 ppm fast; the harness reports the
// drift a 48 kHz sound card would see (0.048 samples a frame, as whole
// samples).
TEST_F(AecQualityTest, HundredPpmDriftForAMinute) {
  for (bool compensate : {false, true}) {
    Scenario s;
    s.far = "fardrift_16000";
    s.echo = "echo_drift_16000";
    s.noise = "noise_16000_70_long";
    s.reported_ms = 80;
    s.drift_compensation = compensate;
    s.drift_ppm = 100;
    const Signals sig = Load(s);
    const OurRun ours = RunOurs(s, sig);
    auto m = Measure("window 16000 " + Raw(s.echo) + " " + Raw(s.noise) + " " +
                     Save("drift.raw", ours.out) + " 5 15 50 60");
    std::printf("100 ppm, compensation %s: ERLE %.1f dB at 5-15 s, %.1f dB at 50-60 s\n",
                compensate ? "on" : "off", m["erle_5_15"], m["erle_50_60"]);
    ASSERT_TRUE(m.count("erle_50_60"));
    EXPECT_GE(m["erle_50_60"], 20.0) << compensate;
  }
}

// A reported delay 40 ms short of the true one moves the echo later in the
// aligned far end, and so the median of the delay statistics. The buffer
// delay behind the alignment only moves outside a 16 ms band of hysteresis,
// so the median moves by the error less what the alignment itself moved:
// that difference is held to 4 ms (one block), the move itself to 40 ± 16 ms.
// The median is the whole call's: over 3-8 s alone it sits on the edge of
// two 8 ms bins and moved by 24 or 32 ms with the fixtures' dither.
TEST_F(AecQualityTest, DelayMedianFollowsAReportedDelayError) {
  int medians[2] = {0, 0};
  int known[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    Scenario s;
    s.far = "far_16000";
    s.echo = "echo_16000_rt200_d120";
    s.near = "near_16000";
    s.noise = "noise_16000_70";
    s.reported_ms = i == 0 ? 120 : 80;
    const Signals sig = Load(s);
    const OurRun run = RunOurs(s, sig);
    medians[i] = run.delay_median;
    known[i] = run.known_delay_8s;
    std::printf("reported %d ms: median %d ms over 3-8 s (%d ms over 0-13 s), alignment %d ms\n",
                s.reported_ms, run.delay_median_8s, run.delay_median, run.known_delay_8s / 16);
  }
  const double moved = medians[1] - medians[0];
  const double alignment_moved = (known[0] - known[1]) / 16.0;
  std::printf("median (0-13 s) moved %.0f ms for a 40 ms error; the alignment moved %.1f ms\n", moved,
              alignment_moved);
  EXPECT_NEAR(alignment_moved, moved, 4);
  EXPECT_NEAR(40, moved, 16);
}

// A delay error of 120 ms either way, with auto delay on: whether the
// review's shifts bring the alignment back (reported; only the sign rule is
// held: an echo that leads the far end never shifts it).
TEST_F(AecQualityTest, AutoDelayWithA120MsError) {
  const struct {
    const char* name;
    int reported_ms;  // true bulk delay 120 ms
  } cases[] = {{"reported 120 ms short", 0}, {"reported 120 ms long", 240}};
  for (const auto& c : cases) {
    Scenario s;
    s.far = "fardrift_16000";
    s.echo = "echo_long_d120_16000";
    s.noise = "noise_16000_70_long";
    s.reported_ms = c.reported_ms;
    s.auto_delay = true;
    const Signals sig = Load(s);
    const OurRun ours = RunOurs(s, sig);
    auto m = Measure("window 16000 " + Raw(s.echo) + " " + Raw(s.noise) + " " +
                     Save("auto.raw", ours.out) + " 2 5 25 30");
    std::printf("%s, auto delay: shifted %d ms in total, ERLE %.1f dB at 2-5 s, %.1f dB at 25-30 s\n",
                c.name, ours.total_delay, m["erle_2_5"], m["erle_25_30"]);
    EXPECT_TRUE(m.count("erle_25_30")) << c.name;
    if (c.reported_ms > 120) {
      EXPECT_EQ(0, ours.total_delay) << c.name;
    }
  }
}

}  // namespace
}  // namespace KovraRTC
