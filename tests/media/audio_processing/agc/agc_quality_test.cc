// Gain control on real talkers (espeak-ng and festival) behind a harness
// microphone whose level L scales the source by kGainMap[L] - kGainMap[128]
// dB: adaptive analog mode, adaptive digital mode and the adaptive gain
// manager, from sources at -50 ... -10 dBFS, with speexdsp's AGC on the same
// sources as the yardstick of convergence time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/audio_processing/agc/agc_manager_direct.h"
#include "media/audio_processing/agc/analog_agc.h"
#include "media/audio_processing/audio_processing.h"
#include "tests/media/audio_file/audio_file_test_support.h"

#ifdef KOVRA_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif

namespace KovraRTC {
namespace {

constexpr int kAgcQualityRate = 16000;
constexpr int kAgcQualityFrame = 160;
constexpr int kSeconds = 40;
constexpr int kFrames = kSeconds * 100;

struct Talker {
  std::string name;
  std::vector<int16_t> pcm;    // looped as needed
  std::vector<bool> speech;    // per 10 ms frame of pcm
  double active_dbfs = 0;      // level over the speech frames
};

double FrameDb(const int16_t* x) {
  double e = 0;
  for (int i = 0; i < kAgcQualityFrame; ++i) e += double(x[i]) * x[i];
  return 10 * std::log10(e / kAgcQualityFrame / (32768.0 * 32768.0) + 1e-20);
}

// Labels frames within 30 dB of the loudest frame as speech; the pauses
// between utterances are digital silence.
void Label(Talker* t) {
  const size_t frames = t->pcm.size() / kAgcQualityFrame;
  double peak = -200;
  for (size_t f = 0; f < frames; ++f) peak = std::max(peak, FrameDb(&t->pcm[f * kAgcQualityFrame]));
  double e = 0;
  size_t n = 0;
  t->speech.assign(frames, false);
  for (size_t f = 0; f < frames; ++f) {
    if (FrameDb(&t->pcm[f * kAgcQualityFrame]) > peak - 30) {
      t->speech[f] = true;
      for (int i = 0; i < kAgcQualityFrame; ++i) e += double(t->pcm[f * kAgcQualityFrame + i]) * t->pcm[f * kAgcQualityFrame + i];
      n += kAgcQualityFrame;
    }
  }
  t->active_dbfs = 10 * std::log10(e / n / (32768.0 * 32768.0));
}

std::vector<Talker>* MakeTalkers() {
  auto* talkers = new std::vector<Talker>();
  int status = -1;
  kovra_test::RunCommand(
      "command -v espeak-ng >/dev/null && command -v text2wave >/dev/null && "
      "command -v sox >/dev/null",
      &status);
  if (status != 0) return talkers;
  char pattern[] = "/tmp/kovra_agcq_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return talkers;
  const std::string dir = made;
  const std::string sentence1 =
      "The quick brown fox jumps over the lazy dog, and then it rests for a while.";
  const std::string sentence2 =
      "Please call me back tomorrow morning when you have read the whole report.";
  // sox -D: no dither, so every run gets the same samples.
  const std::string to_raw = " -r 16000 -c 1 -b 16 -e signed ";
  kovra_test::RunCommand("espeak-ng -w '" + dir + "/e1.wav' '" + sentence1 + "' && espeak-ng -w '" +
                             dir + "/e2.wav' '" + sentence2 + "' && sox -D '" + dir + "/e1.wav' '" +
                             dir + "/e2.wav' " + to_raw + "'" + dir +
                             "/e.raw' norm -3 pad 0 0.7",
                         &status);
  if (status == 0) {
    Talker t{"espeak-ng", kovra_test::ReadRawS16(dir + "/e.raw"), {}, 0};
    Label(&t);
    talkers->push_back(t);
  }
  kovra_test::RunCommand("echo '" + sentence1 + "' | text2wave -o '" + dir +
                             "/f1.wav' && echo '" + sentence2 + "' | text2wave -o '" + dir +
                             "/f2.wav' && sox -D '" + dir + "/f1.wav' '" + dir + "/f2.wav' " +
                             to_raw + "'" + dir + "/f.raw' norm -3 pad 0 0.7",
                         &status);
  if (status == 0) {
    Talker t{"festival", kovra_test::ReadRawS16(dir + "/f.raw"), {}, 0};
    Label(&t);
    talkers->push_back(t);
  }
  kovra_test::RunCommand("rm -rf '" + dir + "'");
  return talkers;
}

const std::vector<Talker>& Talkers() {
  static const std::vector<Talker>* talkers = MakeTalkers();
  return *talkers;
}

// The source frame f at `source_dbfs` active-speech level, through a
// microphone at `level` (none for a level below 0). A hard-clipped source is
// first raised by 12 dB into full scale, as a copy made with sox's gain +12.
// With `floor` the source carries white noise of that RMS (in sample units)
// before the microphone, as a real microphone's self-noise.
void SourceFrame(const Talker& t, size_t f, double source_dbfs, int level, int16_t* out,
                 bool* speech, double* source_energy, bool hard_clip = false,
                 std::mt19937* floor_rng = nullptr, double floor = 0) {
  const size_t frames = t.pcm.size() / kAgcQualityFrame;
  const size_t g = f % frames;
  const double to_source = std::pow(10.0, (source_dbfs - t.active_dbfs) / 20.0);
  const double mic = std::pow(10.0, (level >= 0 ? kGainMap[level] - kGainMap[128] : 0) / 20.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  *source_energy = 0;
  for (int i = 0; i < kAgcQualityFrame; ++i) {
    double v = t.pcm[g * kAgcQualityFrame + i] * to_source;
    if (hard_clip) v = std::max(-32768.0, std::min(32767.0, std::round(4 * v)));
    if (floor_rng != nullptr) v += floor * noise(*floor_rng);
    *source_energy += v * v;
    out[i] = (int16_t)std::max(-32768.0, std::min(32767.0, std::round(v * mic)));
  }
  *speech = t.speech[g];
}

struct GainRun {
  std::vector<double> out_frame_energy;  // per frame, of the output
  std::vector<double> in_frame_energy;   // per frame, of the source
  std::vector<bool> speech;
  std::vector<int> levels;  // microphone (or virtual) level after each frame
  int full_scale_late = 0;  // output samples at full scale in the last 5 s
};

double ActiveDb(const GainRun& r, int from, int to) {
  double e = 0;
  int n = 0;
  for (int f = from; f < to; ++f) {
    if (r.speech[f]) {
      e += r.out_frame_energy[f];
      n += kAgcQualityFrame;
    }
  }
  return n == 0 ? -200 : 10 * std::log10(e / n / (32768.0 * 32768.0));
}

void Record(GainRun* r, int f, const int16_t* x, bool speech, int level, double source_energy) {
  r->in_frame_energy.push_back(source_energy);
  double e = 0;
  for (int i = 0; i < kAgcQualityFrame; ++i) {
    e += double(x[i]) * x[i];
    if (f >= kFrames - 500 && (x[i] == 32767 || x[i] == -32768)) ++r->full_scale_late;
  }
  r->out_frame_energy.push_back(e);
  r->speech.push_back(speech);
  r->levels.push_back(level);
}

// `floor_below_speech_db` > 0 adds microphone self-noise that far below the
// talker's active-speech level; 0 keeps the pauses digital silence.
GainRun RunAnalogWithFloor(const Talker& t, double source_dbfs, double floor_below_speech_db) {
  GainRun r;
  void* h = nullptr;
  EXPECT_EQ(0, KovraRtcAgc_Create(&h));
  EXPECT_EQ(0, KovraRtcAgc_Init(h, 0, 255, kAgcModeAdaptiveAnalog, kAgcQualityRate));
  int32_t level = 128;
  int16_t x[kAgcQualityFrame];
  std::mt19937 rng(11);
  const double floor = 32768.0 * std::pow(10.0, (source_dbfs - floor_below_speech_db) / 20.0);
  for (int f = 0; f < kFrames; ++f) {
    bool speech = false;
    double in_e = 0;
    SourceFrame(t, f, source_dbfs, level, x, &speech, &in_e, false,
                floor_below_speech_db > 0 ? &rng : nullptr, floor);
    EXPECT_EQ(0, KovraRtcAgc_AddMic(h, x, nullptr, kAgcQualityFrame));
    int32_t out = 0;
    uint8_t sat = 0;
    EXPECT_EQ(0, KovraRtcAgc_Process(h, x, nullptr, kAgcQualityFrame, x, nullptr, level, &out, 0, 0, 0,
                                     &sat, 0));
    level = out;
    Record(&r, f, x, speech, level, in_e);
  }
  KovraRtcAgc_Free(h);
  return r;
}

GainRun RunAnalog(const Talker& t, double source_dbfs) { return RunAnalogWithFloor(t, source_dbfs, 0); }

// A microphone whose self-noise lies 35 dB below the talker: the pauses are
// never digital silence, so the zero-signal rule never arms its 8 s guard.
GainRun RunAnalogNoiseFloor(const Talker& t, double source_dbfs) {
  return RunAnalogWithFloor(t, source_dbfs, 35);
}

// The device stays at 128; the virtual microphone does the levelling.
GainRun RunDigital(const Talker& t, double source_dbfs) {
  GainRun r;
  void* h = nullptr;
  EXPECT_EQ(0, KovraRtcAgc_Create(&h));
  EXPECT_EQ(0, KovraRtcAgc_Init(h, 0, 255, kAgcModeAdaptiveDigital, kAgcQualityRate));
  int16_t x[kAgcQualityFrame];
  for (int f = 0; f < kFrames; ++f) {
    bool speech = false;
    double in_e = 0;
    SourceFrame(t, f, source_dbfs, 128, x, &speech, &in_e);
    int32_t virtual_level = 0;
    EXPECT_EQ(0, KovraRtcAgc_VirtualMic(h, x, nullptr, kAgcQualityFrame, 128, &virtual_level));
    int32_t out = 0;
    uint8_t sat = 0;
    EXPECT_EQ(0, KovraRtcAgc_Process(h, x, nullptr, kAgcQualityFrame, x, nullptr, virtual_level, &out, 0,
                                     0, 0, &sat, 0));
    Record(&r, f, x, speech, out, in_e);
  }
  KovraRtcAgc_Free(h);
  return r;
}

// The gain control the manager drives: one instance in fixed digital mode
// whose compression gain the manager sets.
class FixedDigitalGain : public GainControl {
 public:
  FixedDigitalGain() {
    EXPECT_EQ(0, KovraRtcAgc_Create(&h_));
    EXPECT_EQ(0, KovraRtcAgc_Init(h_, 0, 255, kAgcModeFixedDigital, kAgcQualityRate));
  }
  ~FixedDigitalGain() override { KovraRtcAgc_Free(h_); }
  void Apply(int16_t* x) {
    int32_t out = 0;
    uint8_t sat = 0;
    EXPECT_EQ(0, KovraRtcAgc_Process(h_, x, nullptr, kAgcQualityFrame, x, nullptr, 0, &out, 0, 0, 0, &sat,
                                     0));
  }
  int Enable(bool) override { return 0; }
  bool is_enabled() const override { return true; }
  int set_stream_analog_level(int) override { return 0; }
  int stream_analog_level() override { return 0; }
  int set_mode(AgcModes mode) override { return mode == kAgcFixedDigital ? 0 : -1; }
  AgcModes mode() const override { return kAgcFixedDigital; }
  int set_target_level_dbfs(int level) override {
    config_.targetLevelDbfs = (int16_t)level;
    return KovraRtcAgc_set_config(h_, config_);
  }
  int target_level_dbfs() const override { return config_.targetLevelDbfs; }
  int set_compression_gain_db(int gain) override {
    config_.compressionGaindB = (int16_t)gain;
    return KovraRtcAgc_set_config(h_, config_);
  }
  int compression_gain_db() const override { return config_.compressionGaindB; }
  int enable_limiter(bool enable) override {
    config_.limiterEnable = enable ? 1 : 0;
    return KovraRtcAgc_set_config(h_, config_);
  }
  bool is_limiter_enabled() const override { return config_.limiterEnable == 1; }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return 0; }
  int analog_level_maximum() const override { return 255; }
  bool stream_is_saturated() const override { return false; }

 private:
  void* h_ = nullptr;
  KovraRtcAgc_config_t config_{3, 9, 1};
};

class HarnessVolume : public VolumeCallbacks {
 public:
  void SetMicVolume(int v) override { volume = v; }
  int GetMicVolume() override { return volume; }
  int volume = 128;
};

// With `fixed_device` the microphone's gain stays at that of level 128
// whatever level the manager sets (a line input without a volume).
GainRun RunManager(const Talker& t, double source_dbfs, int* max_level = nullptr,
                   bool hard_clip = false, bool fixed_device = false) {
  GainRun r;
  FixedDigitalGain digital;
  HarnessVolume volume;
  AgcManagerDirect manager(&digital, &volume, 240);
  EXPECT_EQ(0, manager.Initialize());
  int16_t x[kAgcQualityFrame];
  for (int f = 0; f < kFrames; ++f) {
    bool speech = false;
    double in_e = 0;
    SourceFrame(t, f, source_dbfs, fixed_device ? 128 : volume.volume, x, &speech, &in_e,
                hard_clip);
    manager.AnalyzePreProcess(x, 1, kAgcQualityFrame);
    manager.Process(x, kAgcQualityFrame, kAgcQualityRate, 0);
    digital.Apply(x);
    Record(&r, f, x, speech, volume.volume, in_e);
  }
  if (max_level != nullptr) *max_level = manager.max_level();
  return r;
}

#ifdef KOVRA_HAVE_SPEEXDSP
GainRun AgcQualityRunSpeex(const Talker& t, double source_dbfs) {
  GainRun r;
  SpeexPreprocessState* st = speex_preprocess_state_init(kAgcQualityFrame, kAgcQualityRate);
  int on = 1, off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
  int16_t x[kAgcQualityFrame];
  for (int f = 0; f < kFrames; ++f) {
    bool speech = false;
    double in_e = 0;
    SourceFrame(t, f, source_dbfs, -1, x, &speech, &in_e);
    speex_preprocess_run(st, x);
    Record(&r, f, x, speech, 0, in_e);
  }
  speex_preprocess_state_destroy(st);
  return r;
}
#endif

// The whole chain's gain (output over source, speech frames) from frame
// `from` to `to`, in dB.
double GainDb(const GainRun& r, int from, int to) {
  double o = 0, i = 0;
  for (int f = from; f < to; ++f) {
    if (r.speech[f]) {
      o += r.out_frame_energy[f];
      i += r.in_frame_energy[f];
    }
  }
  return (o <= 0 || i <= 0) ? -200 : 10 * std::log10(o / i);
}

// Seconds until the chain's gain over every later 1 s stays within 2 dB of
// its gain over the last 5 s (the gain, not the level, so the talker's own
// loudness changes do not count).
double ConvergenceSeconds(const GainRun& r) {
  const double final_db = GainDb(r, kFrames - 500, kFrames);
  double t = 0;
  for (int w = 0; w < kSeconds; ++w) {
    const double d = GainDb(r, w * 100, (w + 1) * 100);
    if (d > -150 && std::fabs(d - final_db) > 2.0) t = w + 1;
  }
  return t;
}

int LateReversals(const GainRun& r) {
  int reversals = 0, last_dir = 0;
  for (int f = kFrames - 499; f < kFrames; ++f) {
    const int d = (r.levels[f] > r.levels[f - 1]) - (r.levels[f] < r.levels[f - 1]);
    if (d != 0 && last_dir != 0 && d != last_dir) ++reversals;
    if (d != 0) last_dir = d;
  }
  return reversals;
}

struct ModeCase {
  const char* name;
  GainRun (*run)(const Talker&, double);
  int settle_seconds;  // when the 3 dB band must hold; 0: never asked
};

GainRun RunManagerPlain(const Talker& t, double s) { return RunManager(t, s); }

// From every start level: the level holds still in the last 5 s, nothing
// reaches full scale, every run ends nearer the common level than its
// source was, and the output levels lie within 3 dB of each other once the
// mode has had the time it needs (the manager 20 s; the virtual microphone,
// which climbs by the analog controller's rate-limited steps, 40 s; the
// analog mode 20 s behind a microphone with self-noise). On the plain
// fixtures the analog mode is not asked for the band: their pauses are
// digital silence, and every pause of 0.51 s or more arms the zero-signal
// rule's 8 s block on raises, so the level can rise only in the last
// second or so of each 8.8-9.5 s loop and from -50 dBFS is still climbing
// at 40 s.
TEST(AgcQualityTest, TalkersConvergeFromEveryStartLevel) {
  if (Talkers().size() < 2) GTEST_SKIP() << "espeak-ng, festival or sox missing";
  const ModeCase modes[] = {
      {"analog", RunAnalog, 0},
      {"analog, noise floor", RunAnalogNoiseFloor, 20},
      {"digital", RunDigital, 40},
      {"manager", RunManagerPlain, 20},
#ifdef KOVRA_HAVE_SPEEXDSP
      {"speexdsp", AgcQualityRunSpeex, 0},
#endif
  };
  for (const Talker& t : Talkers()) {
    for (const ModeCase& m : modes) {
      std::vector<double> at20, at40;
      std::printf("%s %s:", t.name.c_str(), m.name);
      for (int s = -50; s <= -10; s += 10) {
        const GainRun r = m.run(t, s);
        at20.push_back(ActiveDb(r, 1500, 2000));
        at40.push_back(ActiveDb(r, kFrames - 500, kFrames));
        std::printf(" [%d: 20s %.1f, 40s %.1f, conv %.0f s, level %d]", s, at20.back(),
                    at40.back(), ConvergenceSeconds(r), r.levels.back());
        EXPECT_EQ(0, LateReversals(r)) << t.name << " " << m.name << " " << s;
        EXPECT_EQ(0, r.full_scale_late) << t.name << " " << m.name << " " << s;
      }
      const auto mm20 = std::minmax_element(at20.begin(), at20.end());
      const auto mm40 = std::minmax_element(at40.begin(), at40.end());
      std::printf("\n  spread 20 s %.1f dB, 40 s %.1f dB\n", *mm20.second - *mm20.first,
                  *mm40.second - *mm40.first);
      std::vector<double> sorted = at40;
      std::sort(sorted.begin(), sorted.end());
      const double common = sorted[sorted.size() / 2];
      for (size_t i = 0; i < at40.size(); ++i) {
        const double source = -50.0 + 10.0 * i;
        EXPECT_LE(std::fabs(at40[i] - common), std::fabs(source - common) + 0.5)
            << t.name << " " << m.name << " " << source;
      }
      if (m.settle_seconds == 20) {
        EXPECT_LE(*mm20.second - *mm20.first, 3.0) << t.name << " " << m.name;
      }
      if (m.settle_seconds > 0) {
        EXPECT_LE(*mm40.second - *mm40.first, 3.0) << t.name << " " << m.name;
      }
    }
  }
}

// A talker hard-clipped before the microphone (12 dB into full scale, as a
// copy made with sox's gain +12). On a device whose gain follows the level,
// the loudness control takes the level below 128 within seconds and the
// microphone then attenuates the clipped samples below full scale, so the
// maximum level steps down only a few times. On a device whose gain does not
// follow, the clipping never stops: the maximum level steps down by 15 at a
// time and stops at 170.
TEST(AgcQualityTest, HardClippedTalkerStepsMaxLevelDown) {
  if (Talkers().empty()) GTEST_SKIP() << "espeak-ng, festival or sox missing";
  for (const Talker& t : Talkers()) {
    int max_level = 0;
    const GainRun follows = RunManager(t, -10, &max_level, true, false);
    std::printf("%s, device follows: max level %d, level %d\n", t.name.c_str(), max_level,
                follows.levels.back());
    EXPECT_LT(max_level, 255) << t.name;
    EXPECT_GE(max_level, 170) << t.name;
    EXPECT_EQ(0, (255 - max_level) % 15) << t.name;
    EXPECT_LT(follows.levels.back(), 128) << t.name;

    const GainRun fixed = RunManager(t, -10, &max_level, true, true);
    std::printf("%s, fixed device: max level %d, level %d\n", t.name.c_str(), max_level,
                fixed.levels.back());
    EXPECT_EQ(170, max_level) << t.name;
    EXPECT_LE(fixed.levels.back(), 170) << t.name;
    EXPECT_EQ(240, *std::max_element(fixed.levels.begin(), fixed.levels.end())) << t.name;
  }
}

// ffmpeg's ebur128 filter on the manager's output over the last 5 s of each
// run: the integrated loudness must tell the same story as our active-speech
// level (the runs within 3 LU of each other, and each run's LUFS minus our
// dBFS within 1 dB of the runs' mean offset).
TEST(AgcQualityTest, Ebur128AgreesWithActiveSpeechLevels) {
  if (Talkers().empty()) GTEST_SKIP() << "espeak-ng, festival or sox missing";
  int status = -1;
  kovra_test::RunCommand("command -v ffmpeg >/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "ffmpeg missing";
  char pattern[] = "/tmp/kovra_agce_XXXXXX";
  const char* made = mkdtemp(pattern);
  ASSERT_NE(nullptr, made);
  const std::string dir = made;
  for (const Talker& t : Talkers()) {
    std::vector<double> ours, lufs;
    for (int s = -50; s <= -10; s += 10) {
      // Keep the output samples of the last 5 s.
      FixedDigitalGain digital;
      HarnessVolume volume;
      AgcManagerDirect manager(&digital, &volume, 240);
      ASSERT_EQ(0, manager.Initialize());
      GainRun r;
      std::vector<int16_t> tail;
      int16_t x[kAgcQualityFrame];
      for (int f = 0; f < kFrames; ++f) {
        bool speech = false;
        double in_e = 0;
        SourceFrame(t, f, s, volume.volume, x, &speech, &in_e);
        manager.AnalyzePreProcess(x, 1, kAgcQualityFrame);
        manager.Process(x, kAgcQualityFrame, kAgcQualityRate, 0);
        digital.Apply(x);
        Record(&r, f, x, speech, volume.volume, in_e);
        if (f >= kFrames - 500) tail.insert(tail.end(), x, x + kAgcQualityFrame);
      }
      ours.push_back(ActiveDb(r, kFrames - 500, kFrames));
      const std::string raw = dir + "/o.raw";
      {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(tail.data()), tail.size() * sizeof(int16_t));
      }
      const std::string report = kovra_test::RunCommand(
          "ffmpeg -hide_banner -nostats -f s16le -ar 16000 -ac 1 -i '" + raw +
              "' -af ebur128 -f null - 2>&1 | grep -E '^ +I:' | tail -1",
          &status);
      ASSERT_EQ(0, status) << report;
      double value = 0;
      ASSERT_EQ(1, std::sscanf(report.c_str(), " I: %lf", &value)) << report;
      lufs.push_back(value);
      std::printf("%s from %d dBFS: active %.1f dBFS, ebur128 %.1f LUFS\n", t.name.c_str(), s,
                  ours.back(), value);
    }
    const auto mm = std::minmax_element(lufs.begin(), lufs.end());
    EXPECT_LE(*mm.second - *mm.first, 3.0) << t.name;
    double mean_offset = 0;
    for (size_t i = 0; i < lufs.size(); ++i) mean_offset += (lufs[i] - ours[i]) / lufs.size();
    for (size_t i = 0; i < lufs.size(); ++i) {
      EXPECT_NEAR(mean_offset, lufs[i] - ours[i], 1.0) << t.name << " " << i;
    }
  }
  kovra_test::RunCommand("rm -rf '" + dir + "'");
}

// The digital gain at 32 and 48 kHz acts on the 0-8 kHz band only: a talker
// with a 12 kHz component through the module in fixed digital mode (9 dB
// compression gain) comes out with its lower band raised and the 12 kHz
// component as it went in. Reports the tilt between the two.
TEST(AgcQualityTest, UpperBandTiltAt32And48kHz) {
  for (int rate : {32000, 48000}) {
    std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
    ASSERT_EQ(0, apm->set_sample_rate_hz(rate));
    ASSERT_EQ(0, apm->gain_control()->set_mode(kAgcFixedDigital));
    ASSERT_EQ(0, apm->gain_control()->set_compression_gain_db(9));
    ASSERT_EQ(0, apm->gain_control()->Enable(true));
    const int n = rate / 100;
    const int frames = 600;
    std::vector<int16_t> in(static_cast<size_t>(n) * frames), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      const double env = (std::fmod(t, 0.5) < 0.35) ? 0.6 + 0.4 * std::sin(2 * M_PI * 4 * t) : 0;
      double v = 0;
      for (int h = 1; h <= 10; ++h) v += std::sin(2 * M_PI * 150 * h * t) / h;
      in[i] = (int16_t)std::lround(env * (1500 * v + 500 * std::sin(2 * M_PI * 12000 * t)));
    }
    std::unique_ptr<AudioFrame> frame(new AudioFrame());
    for (int f = 0; f < frames; ++f) {
      frame->UpdateFrame(0, 0, &in[static_cast<size_t>(f) * n], n, rate,
                         AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
      ASSERT_EQ(0, apm->ProcessStream(frame.get()));
      std::copy(frame->data_, frame->data_ + n, &out[static_cast<size_t>(f) * n]);
    }
    // Over the last 3 s: the 12 kHz component by correlation (allowing for
    // the splitter's delay), the lower band as what is left.
    const size_t from = in.size() - static_cast<size_t>(rate) * 3;
    auto tone_energy = [&](const std::vector<int16_t>& x) {
      double c = 0, q = 0;
      for (size_t i = from; i < x.size(); ++i) {
        const double w = 2 * M_PI * 12000 * static_cast<double>(i) / rate;
        c += x[i] * std::cos(w);
        q += x[i] * std::sin(w);
      }
      const double m = static_cast<double>(x.size() - from);
      // Amplitude 2|c + jq| / m; energy over the span amplitude^2 / 2 * m.
      return 2 * (c * c + q * q) / m;
    };
    auto total = [&](const std::vector<int16_t>& x) {
      double e = 0;
      for (size_t i = from; i < x.size(); ++i) e += double(x[i]) * x[i];
      return e;
    };
    const double hi_in = tone_energy(in), hi_out = tone_energy(out);
    const double lo_in = total(in) - hi_in, lo_out = total(out) - hi_out;
    const double lo_gain = 10 * std::log10(lo_out / lo_in);
    const double hi_gain = 10 * std::log10(hi_out / hi_in);
    std::printf("%d Hz: 0-8 kHz gain %.1f dB, 12 kHz gain %.1f dB, tilt %.1f dB\n", rate, lo_gain,
                hi_gain, lo_gain - hi_gain);
    EXPECT_GT(lo_gain, 2.0) << rate;
    EXPECT_NEAR(0.0, hi_gain, 1.0) << rate;
  }
}

}  // namespace
}  // namespace KovraRTC
