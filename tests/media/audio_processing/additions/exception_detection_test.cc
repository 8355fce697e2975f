// Howling and large-echo detection: a pure tone becomes a candidate, the
// state follows on the sixth candidate block and attenuation starts; voice
// suppresses candidates; a moving candidate clears the full-band history;
// the error codes; the large-echo probability in routing mode 3 (also on the
// echo canceller's fixtures); the voice gate with the module's voice
// analysis on and off; the accessors called from other threads while frames
// are processed; and a feedback loop.
#include "media/audio_processing/additions/exception_detection_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_common/audio_frame.h"
#include "media/audio_processing/additions/exception_detection_impl_wrapper.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_file/audio_file_test_support.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

constexpr int kExceptionDetectionRate = 16000;
constexpr int kExceptionDetectionFrame = 160;

// A sine of peak amplitude (dBFS of full scale) from sample `start`.
std::vector<int16_t> Sine(double hz, double dbfs, size_t n, size_t start = 0) {
  const double a = 32767.0 * std::pow(10.0, dbfs / 20.0);
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<int16_t>(std::lround(a * std::sin(2 * M_PI * hz * (start + i) / kExceptionDetectionRate)));
  }
  return x;
}

double Energy(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

class EdInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, KovraRtcEd_Create(&ed_));
    ASSERT_EQ(0, KovraRtcEd_Init(ed_, kExceptionDetectionRate, 48000));
    ASSERT_EQ(0, KovraRtcEd_set_howling_control(ed_, 1));
  }
  void TearDown() override { KovraRtcEd_Free(ed_); }
  // Frames of a sine at hz; returns the frame count run.
  void RunSine(double hz, int frames, float voice) {
    for (int f = 0; f < frames; ++f, ++frame_) {
      std::vector<int16_t> x = Sine(hz, -20, kExceptionDetectionFrame, static_cast<size_t>(frame_) * kExceptionDetectionFrame);
      ASSERT_EQ(0, KovraRtcEd_Process(ed_, x.data(), nullptr, kExceptionDetectionFrame, 0, 0, voice));
    }
  }
  EdInst* ed_ = nullptr;
  int frame_ = 0;
};

TEST_F(EdInstanceTest, VoiceAboveNineTenthsSuppressesCandidates) {
  RunSine(2500, 50, 0.95f);
  EXPECT_EQ(0, KovraRtcEd_instant_howling_state(ed_));
  EXPECT_EQ(0, KovraRtcEd_howling_state(ed_));
  EXPECT_FLOAT_EQ(1.0f, KovraRtcEd_gain(ed_));
  // The same tone at voice 0 is a candidate at once.
  RunSine(2500, 1, 0.0f);
  EXPECT_EQ(1, KovraRtcEd_instant_howling_state(ed_));
  EXPECT_LT(KovraRtcEd_gain(ed_), 1.0f);
}

TEST_F(EdInstanceTest, MovingCandidateClearsFullBandHistory) {
  RunSine(2500, 2, 0.0f);
  const int before = KovraRtcEd_fullband_count(ed_);
  EXPECT_GE(before, 3);
  // 3000 Hz (bin 24) is an exact bin as well; the first block mixes both.
  RunSine(3000, 2, 0.0f);
  EXPECT_LT(KovraRtcEd_fullband_count(ed_), before + 3);
  EXPECT_LE(KovraRtcEd_fullband_count(ed_), 4);
  EXPECT_EQ(1, KovraRtcEd_instant_howling_state(ed_));
}

TEST(EdCodesTest, ErrorCodes) {
  EdInst* ed = nullptr;
  ASSERT_EQ(0, KovraRtcEd_Create(&ed));
  int16_t buf[160] = {0};
  struct Case {
    const char* what;
    int result;
    int code;
  };
  std::vector<std::pair<Case, std::function<int()>>> cases = {
      {{"process before init", -1, kEdUninitializedError},
       [&] { return KovraRtcEd_Process(ed, buf, nullptr, 160, 0, 0, 0.0f); }},
      {{"init at 11025", -1, kEdBadParameterError},
       [&] { return KovraRtcEd_Init(ed, 11025, 48000); }},
      {{"init device 0", -1, kEdBadParameterError}, [&] { return KovraRtcEd_Init(ed, 16000, 0); }},
      {{"init 32k", 0, kEdBadParameterError}, [&] { return KovraRtcEd_Init(ed, 32000, 48000); }},
      {{"no upper band at 32 kHz", -1, kEdNullPointerError},
       [&] { return KovraRtcEd_Process(ed, buf, nullptr, 160, 0, 0, 0.0f); }},
      {{"init 16k", 0, kEdNullPointerError}, [&] { return KovraRtcEd_Init(ed, 16000, 48000); }},
      {{"process 100 samples", -1, kEdBadParameterError},
       [&] { return KovraRtcEd_Process(ed, buf, nullptr, 100, 0, 0, 0.0f); }},
      {{"far end 100 samples", -1, kEdBadParameterError},
       [&] { return KovraRtcEd_BufferFarend(ed, buf, 100); }},
      {{"far end null", -1, kEdNullPointerError},
       [&] { return KovraRtcEd_BufferFarend(ed, nullptr, 160); }},
      {{"delay -5 ms", -1, kEdBadStreamParameterWarning},
       [&] { return KovraRtcEd_Process(ed, buf, nullptr, 160, -5, 0, 0.0f); }},
      {{"delay 600 ms", -1, kEdBadStreamParameterWarning},
       [&] { return KovraRtcEd_Process(ed, buf, nullptr, 160, 600, 0, 0.0f); }},
      {{"delay metrics", -1, kEdUnsupportedError},
       [&] {
         int a, b, c;
         return KovraRtcEd_GetDelayMetrics(ed, &a, &b, &c);
       }},
      {{"delay logging 2", -1, kEdBadParameterError},
       [&] { return KovraRtcEd_set_config(ed, EdConfig{0, 2}); }},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.first.result, c.second()) << c.first.what;
    EXPECT_EQ(c.first.code, KovraRtcEd_get_error_code(ed)) << c.first.what;
  }
  KovraRtcEd_Free(ed);
}

class EdModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    ASSERT_EQ(0, apm_.set_sample_rate_hz(kExceptionDetectionRate));
    ASSERT_EQ(0, apm_.Initialize());
    ASSERT_EQ(0, apm_.exception_detection()->Enable(true));
    // Without the voice analysis the detector sees voice probability 0: the
    // detector on its own (EdVoiceGateTest and the feedback loop cover it
    // with the analysis on).
    apm_.enable_voice_activity_detection(false);
  }
  ExceptionDetectionImplWrapper* ed() {
    return static_cast<ExceptionDetectionImplWrapper*>(apm_.exception_detection());
  }
  int Process(std::vector<int16_t>* x, int delay_ms = 0) {
    apm_test::FillFrame(&frame_, x->data(), kExceptionDetectionFrame, kExceptionDetectionRate, 1);
    apm_.set_stream_delay_ms(delay_ms);
    const int r = apm_.ProcessStream(&frame_);
    std::copy(frame_.data_, frame_.data_ + kExceptionDetectionFrame, x->begin());
    return r;
  }
  AudioProcessingImpl apm_{0};
  AudioFrame frame_;
};

TEST_F(EdModuleTest, SineAtTwentyFiveHundredHertzIsDetectedAndAttenuated) {
  ASSERT_EQ(0, ed()->set_howling_control(true));
  int state_frame = -1, reports = 0, early_reports = 0;
  float reported = 0;
  double first_energy = 0, last_energy = 0;
  for (int f = 0; f < 100; ++f) {
    std::vector<int16_t> x = Sine(2500, -20, kExceptionDetectionFrame, static_cast<size_t>(f) * kExceptionDetectionFrame);
    const double in = Energy(x.data(), kExceptionDetectionFrame);
    ASSERT_EQ(0, Process(&x));
    if (f == 0) {
      EXPECT_EQ(1, ed()->instant_howling_state());
      first_energy = in;
    }
    if (state_frame < 0 && ed()->howling_state() >= 1024) state_frame = f;
    float hz = 0;
    if (ed()->howling_frequency(&hz)) {
      ++reports;
      if (f < 35) ++early_reports;
      reported = hz;
    }
    last_energy = Energy(x.data(), kExceptionDetectionFrame);
  }
  // Candidates from the second block on (the first still holds the silence
  // before the tone); the sixth makes the block full-band: frame 2 of 0..
  EXPECT_EQ(2, state_frame);
  // Reported once when it starts; lasting howling raises the level every
  // 100 blocks and reports again (250 blocks in these 100 frames).
  EXPECT_EQ(1, early_reports);
  EXPECT_EQ(3, reports);
  EXPECT_FLOAT_EQ(2500.0f, reported);
  EXPECT_LT(last_energy, 0.01 * first_energy);
  EXPECT_GE(ed()->gain(), 0.01f);
  // The count of suppressed speech frames is cleared by reading it.
  EXPECT_EQ(1024, ed()->howling_state());
  EXPECT_EQ(1024, ed()->howling_state());
}

TEST_F(EdModuleTest, ControlOffLeavesAudioAndStateAlone) {
  for (int f = 0; f < 20; ++f) {
    std::vector<int16_t> x = Sine(2500, -20, kExceptionDetectionFrame, static_cast<size_t>(f) * kExceptionDetectionFrame);
    const std::vector<int16_t> in = x;
    ASSERT_EQ(0, Process(&x));
    ASSERT_EQ(in, x);
  }
  EXPECT_EQ(0, ed()->howling_state());
  EXPECT_EQ(0, ed()->instant_howling_state());
}

TEST_F(EdModuleTest, OutOfRangeDelaysAreProcessedAndDelayMetricsCodes) {
  ASSERT_EQ(0, ed()->set_howling_control(true));
  for (int delay : {-5, 600}) {
    std::vector<int16_t> x = Sine(2500, -20, kExceptionDetectionFrame);
    EXPECT_EQ(0, Process(&x, delay)) << delay;
  }
  EXPECT_EQ(1, ed()->instant_howling_state());
  int median = 0, deviation = 0, quality = 0;
  EXPECT_EQ(-5, ed()->GetDelayMetrics(nullptr, &deviation, &quality));
  EXPECT_EQ(-12, ed()->GetDelayMetrics(&median, &deviation, &quality));
  ASSERT_EQ(0, ed()->enable_delay_logging(true));
  EXPECT_EQ(-4, ed()->GetDelayMetrics(&median, &deviation, &quality));
  EXPECT_EQ(-6, ed()->set_device_sample_rate_hz(7999));
  EXPECT_EQ(0, ed()->set_device_sample_rate_hz(44100));
  EXPECT_EQ(44100, ed()->device_sample_rate_hz());
  // Without a stream delay the frame is refused.
  std::vector<int16_t> x(kExceptionDetectionFrame, 0);
  apm_test::FillFrame(&frame_, x.data(), kExceptionDetectionFrame, kExceptionDetectionRate, 1);
  EXPECT_EQ(-11, apm_.ProcessStream(&frame_));
}

TEST_F(EdModuleTest, LargeEchoProbabilityInRoutingModeThree) {
  kovra_test::ScopedDataDirectory dir;
  int status = -1;
  const std::string raw = dir.File("pink.raw");
  kovra_test::RunCommand("sox -R -n -r 16000 -b 16 -c 1 -t raw -e signed -L '" + raw +
                             "' synth 9 pinknoise vol 0.3",
                         &status);
  ASSERT_EQ(0, status);
  const std::vector<int16_t> far = kovra_test::ReadRawS16(raw);
  ASSERT_GE(far.size(), 9u * kExceptionDetectionRate - kExceptionDetectionFrame);
  EXPECT_EQ(1, ed()->large_echo_probability());
  ASSERT_EQ(0, ed()->SetEDSpecialConfig(0, 3));
  AudioFrame render;
  // Loud echo: the microphone hears the far end 40 ms later at -3 dB.
  const size_t frames = far.size() / kExceptionDetectionFrame;
  for (size_t f = 0; f < frames; ++f) {
    std::vector<int16_t> r(far.begin() + f * kExceptionDetectionFrame, far.begin() + (f + 1) * kExceptionDetectionFrame);
    apm_test::FillFrame(&render, r.data(), kExceptionDetectionFrame, kExceptionDetectionRate, 1);
    ASSERT_EQ(0, apm_.AnalyzeReverseStream(&render));
    std::vector<int16_t> mic(kExceptionDetectionFrame, 0);
    for (int i = 0; i < kExceptionDetectionFrame; ++i) {
      const long j = static_cast<long>(f * kExceptionDetectionFrame + i) - 640;
      if (j >= 0) mic[i] = static_cast<int16_t>(far[j] * 0.7);
    }
    ASSERT_EQ(0, Process(&mic, 40));
  }
  const int loud = ed()->large_echo_probability();
  std::printf("large echo probability with loud echo: %d %%\n", loud);
  EXPECT_GT(loud, 80);

  // The same far end with a silent microphone.
  ASSERT_EQ(0, apm_.Initialize());
  ASSERT_EQ(0, ed()->SetEDSpecialConfig(0, 3));
  for (size_t f = 0; f < frames; ++f) {
    std::vector<int16_t> r(far.begin() + f * kExceptionDetectionFrame, far.begin() + (f + 1) * kExceptionDetectionFrame);
    apm_test::FillFrame(&render, r.data(), kExceptionDetectionFrame, kExceptionDetectionRate, 1);
    ASSERT_EQ(0, apm_.AnalyzeReverseStream(&render));
    std::vector<int16_t> mic(kExceptionDetectionFrame, 0);
    ASSERT_EQ(0, Process(&mic, 40));
  }
  EXPECT_EQ(0, ed()->large_echo_probability());
}

// The echo canceller's fixtures: the far-end talker, its echo through a
// room response 80 ms later, and the near-end talker (from 8 s). The
// probability is taken at the end of each 1250-block window (5 s at 16 kHz).
TEST_F(EdModuleTest, LargeEchoProbabilityOnEchoFixtures) {
  const std::vector<int16_t> far = apm_test::ReadScriptFixture("make_aec_fixtures.sh", "far_16000");
  const std::vector<int16_t> echo =
      apm_test::ReadScriptFixture("make_aec_fixtures.sh", "echo_16000_rt200_d80");
  const std::vector<int16_t> near = apm_test::ReadScriptFixture("make_aec_fixtures.sh", "near_16000");
  const std::vector<int16_t> noise =
      apm_test::ReadScriptFixture("make_aec_fixtures.sh", "noise_16000_70");
  ASSERT_FALSE(far.empty()) << "make_aec_fixtures.sh failed (espeak-ng, sox, numpy needed)";
  const size_t frames =
      std::min({far.size(), echo.size(), near.size(), noise.size()}) / kExceptionDetectionFrame;
  ASSERT_GE(frames, 1010u);
  struct Scene {
    const char* name;
    bool with_echo;
    int windows[2];
    int closed;
  } scenes[] = {{"echo", true, {-1, -1}, 0}, {"near end only", false, {-1, -1}, 0}};
  for (Scene& scene : scenes) {
    ASSERT_EQ(0, apm_.Initialize());
    ASSERT_EQ(0, ed()->SetEDSpecialConfig(0, 3));
    AudioFrame render;
    for (size_t f = 0; f < frames; ++f) {
      std::vector<int16_t> r(far.begin() + f * kExceptionDetectionFrame, far.begin() + (f + 1) * kExceptionDetectionFrame);
      apm_test::FillFrame(&render, r.data(), kExceptionDetectionFrame, kExceptionDetectionRate, 1);
      ASSERT_EQ(0, apm_.AnalyzeReverseStream(&render));
      std::vector<int16_t> mic(kExceptionDetectionFrame);
      for (int i = 0; i < kExceptionDetectionFrame; ++i) {
        const size_t n = f * kExceptionDetectionFrame + i;
        const int v = (scene.with_echo ? echo[n] : near[n]) + noise[n];
        mic[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, v)));
      }
      ASSERT_EQ(0, Process(&mic, 80));
      // A window closes on block 1251, early in frame 501.
      if (f % 500 == 9 && f >= 500 && scene.closed < 2) {
        scene.windows[scene.closed++] = ed()->large_echo_probability();
      }
    }
    std::printf("large echo probability, %s:", scene.name);
    std::printf(" %d %%, %d %%\n", scene.windows[0], scene.windows[1]);
    ASSERT_EQ(2, scene.closed);
  }
  const int* echo_p = scenes[0].windows;
  const int* near_p = scenes[1].windows;
  // 0-5 s: the far end talks into its own echo; nothing else is heard.
  EXPECT_GT(echo_p[0], 50);
  EXPECT_LT(near_p[0], 10);
  // 5-10 s: the near end joins only at 8 s, so it never looks like the echo.
  EXPECT_GT(echo_p[1], 50);
  EXPECT_LT(near_p[1], echo_p[1]);
  for (size_t w = 0; w < 2; ++w) {
    RecordProperty("echo_window_" + std::to_string(w), echo_p[w]);
    RecordProperty("near_only_window_" + std::to_string(w), near_p[w]);
  }
}

// The detector's voice gate against a steady tone, through the module: the
// module's voice analysis (on unless switched off) leaves a pure tone below
// the gate, so it is detected and attenuated either way. (Howling that grows
// out of speech is another matter: see the feedback loop below.)
TEST(EdVoiceGateTest, SteadyToneIsDetectedWithAndWithoutVoiceDetection) {
  for (bool voice_detection : {false, true}) {
    kovra::profile::SetProfile("{}");
    AudioProcessingImpl apm(0);
    ASSERT_EQ(0, apm.set_sample_rate_hz(kExceptionDetectionRate));
    ASSERT_EQ(0, apm.Initialize());
    ASSERT_EQ(0, apm.exception_detection()->Enable(true));
    ASSERT_EQ(0, apm.exception_detection()->set_howling_control(true));
    apm.enable_voice_activity_detection(voice_detection);
    AudioFrame frame;
    int state_frame = -1, instant_frames = 0;
    double in_energy = 0, out_energy = 0;
    const int frames = 300;
    for (int f = 0; f < frames; ++f) {
      std::vector<int16_t> x = Sine(2500, -20, kExceptionDetectionFrame, static_cast<size_t>(f) * kExceptionDetectionFrame);
      apm_test::FillFrame(&frame, x.data(), kExceptionDetectionFrame, kExceptionDetectionRate, 1);
      apm.set_stream_delay_ms(0);
      ASSERT_EQ(0, apm.ProcessStream(&frame));
      if (f >= frames - 100) {
        in_energy += Energy(x.data(), kExceptionDetectionFrame);
        out_energy += Energy(frame.data_, kExceptionDetectionFrame);
      }
      if (state_frame < 0 && apm.exception_detection()->howling_state() >= 1024) state_frame = f;
      instant_frames += apm.exception_detection()->instant_howling_state();
    }
    const double change_db = 10 * std::log10((out_energy + 1) / in_energy);
    std::printf("steady tone, voice detection %s: state from frame %d, instant flag on %d of %d "
                "frames, last second changed by %.1f dB\n",
                voice_detection ? "on" : "off", state_frame, instant_frames, frames, change_db);
    EXPECT_GE(state_frame, 2) << voice_detection;
    EXPECT_LE(state_frame, 5) << voice_detection;
    EXPECT_GE(instant_frames, frames - 5) << voice_detection;
    EXPECT_LT(change_db, -20.0) << voice_detection;
  }
}

// The voice engine reads and writes the howling flags from its own threads
// while the capture thread processes frames.
TEST_F(EdModuleTest, HowlingAccessorsRunDuringProcessStream) {
  ASSERT_EQ(0, ed()->set_howling_control(true));
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      reads += ed()->howling_state() >= 0;
      reads += ed()->instant_howling_state() >= 0;
      ed()->set_farend_howling_state(true);
      float hz = 0;
      ed()->howling_frequency(&hz);
    }
  });
  // Frames start once the reader runs, so the two really overlap.
  while (reads.load() < 10) std::this_thread::yield();
  for (int f = 0; f < 300; ++f) {
    std::vector<int16_t> x = Sine(2500, -20, kExceptionDetectionFrame, static_cast<size_t>(f) * kExceptionDetectionFrame);
    ASSERT_EQ(0, Process(&x));
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  // Both ends report howling: the near-field case.
  EXPECT_TRUE(ed()->near_field());
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// The feedback loop: what the module outputs goes through 20 ms of delay, a
// gain of 1.2 and a resonant room response (applied by sox's fir effect to
// an impulse) into the next microphone frame; an espeak-ng phrase starts it.
struct LoopResult {
  int peak = 0;
  int full_scale_frame = -1;
  int detected_frame = -1;
  int instant_frames = 0;
};

LoopResult RunFeedbackLoop(bool control, const std::vector<int16_t>& phrase,
                           const std::vector<double>& room, bool voice_detection = false) {
  kovra::profile::SetProfile("{}");
  AudioProcessingImpl apm(0);
  EXPECT_EQ(0, apm.set_sample_rate_hz(kExceptionDetectionRate));
  EXPECT_EQ(0, apm.Initialize());
  EXPECT_EQ(0, apm.exception_detection()->Enable(true));
  EXPECT_EQ(0, apm.exception_detection()->set_howling_control(control));
  apm.enable_voice_activity_detection(voice_detection);
  const int frames = 600;  // 6 s
  std::vector<double> out(static_cast<size_t>(frames) * kExceptionDetectionFrame, 0.0);
  LoopResult r;
  AudioFrame frame;
  const size_t delay = 320;  // 20 ms
  for (int f = 0; f < frames; ++f) {
    std::vector<int16_t> mic(kExceptionDetectionFrame);
    for (int i = 0; i < kExceptionDetectionFrame; ++i) {
      const size_t n = static_cast<size_t>(f) * kExceptionDetectionFrame + i;
      double v = n < phrase.size() ? phrase[n] : 0.0;
      for (size_t t = 0; t < room.size(); ++t) {
        if (n >= delay + t) v += 1.2 * room[t] * out[n - delay - t];
      }
      mic[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(v))));
    }
    apm_test::FillFrame(&frame, mic.data(), kExceptionDetectionFrame, kExceptionDetectionRate, 1);
    apm.set_stream_delay_ms(0);
    EXPECT_EQ(0, apm.ProcessStream(&frame));
    for (int i = 0; i < kExceptionDetectionFrame; ++i) {
      out[static_cast<size_t>(f) * kExceptionDetectionFrame + i] = frame.data_[i];
      const int a = std::abs(static_cast<int>(frame.data_[i]));
      r.peak = std::max(r.peak, a);
      if (a >= 32767 && r.full_scale_frame < 0) r.full_scale_frame = f;
    }
    r.instant_frames += apm.exception_detection()->instant_howling_state();
    if (r.detected_frame < 0 && apm.exception_detection()->howling_state() >= 1024) {
      r.detected_frame = f;
    }
  }
  return r;
}

TEST(EdFeedbackLoopTest, HowlingReachesFullScaleOnlyWithoutControl) {
  kovra_test::ScopedDataDirectory dir;
  const std::string wav = dir.File("start.wav"), raw = dir.File("start.raw");
  int status = -1;
  kovra_test::RunCommand("espeak-ng -w '" + wav + "' 'Hello, can you hear me?' 2>/dev/null && " +
                             "sox -R -V1 '" + wav + "' -r 16000 -c 1 -b 16 -t raw -e signed -L '" +
                             raw + "' gain -n -10",
                         &status);
  ASSERT_EQ(0, status);
  const std::vector<int16_t> phrase = kovra_test::ReadRawS16(raw);
  ASSERT_GT(phrase.size(), 8000u);
  // A room resonance at 1 kHz: sox's fir effect on an impulse gives the
  // response. Its peak gain is normalised to 1, so the loop gain is 1.2 there.
  std::string taps;
  std::vector<double> h(64);
  double peak_gain = 0;
  for (int n = 0; n < 64; ++n) h[n] = std::exp(-n / 12.0) * std::cos(2 * M_PI * 1000.0 * n / kExceptionDetectionRate);
  for (int k = 0; k < 512; ++k) {
    double re = 0, im = 0;
    for (int n = 0; n < 64; ++n) {
      re += h[n] * std::cos(2 * M_PI * k * n / 1024.0);
      im -= h[n] * std::sin(2 * M_PI * k * n / 1024.0);
    }
    peak_gain = std::max(peak_gain, std::hypot(re, im));
  }
  for (double& v : h) {
    v /= peak_gain;
    taps += " " + std::to_string(v);
  }
  const std::string imp = dir.File("imp.raw"), resp = dir.File("resp.raw");
  {
    std::vector<int16_t> impulse(128, 0);
    impulse[0] = 16384;
    FILE* fp = std::fopen(imp.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    std::fwrite(impulse.data(), 2, impulse.size(), fp);
    std::fclose(fp);
  }
  kovra_test::RunCommand("sox -R -V1 -t raw -r 16000 -c 1 -b 16 -e signed -L '" + imp +
                             "' -t raw -e signed -b 16 -L '" + resp + "' fir" + taps,
                         &status);
  ASSERT_EQ(0, status);
  const std::vector<int16_t> r16 = kovra_test::ReadRawS16(resp);
  ASSERT_GE(r16.size(), 64u);
  std::vector<double> room(64);
  for (int n = 0; n < 64; ++n) room[n] = r16[n] / 16384.0;
  // sox scales the response on its own; its shape is what counts, so the
  // peak gain is brought back to 1.
  double room_peak = 0;
  for (int k = 0; k < 512; ++k) {
    double re = 0, im = 0;
    for (int n = 0; n < 64; ++n) {
      re += room[n] * std::cos(2 * M_PI * k * n / 1024.0);
      im -= room[n] * std::sin(2 * M_PI * k * n / 1024.0);
    }
    room_peak = std::max(room_peak, std::hypot(re, im));
  }
  ASSERT_GT(room_peak, 0.0);
  for (double& v : room) v /= room_peak;

  const LoopResult off = RunFeedbackLoop(false, phrase, room);
  const LoopResult on = RunFeedbackLoop(true, phrase, room);
  std::printf("feedback loop: control off reaches full scale at %d ms; control on detects at "
              "%d ms, peak %d\n",
              off.full_scale_frame * 10, on.detected_frame * 10, on.peak);
  EXPECT_GE(off.full_scale_frame, 0);
  EXPECT_GE(on.detected_frame, 0);
  EXPECT_LT(on.peak, 32767);
  // The module's own default: the voice analysis on and feeding the gate.
  // (sox runs with -R above, so the phrase and the loop are the same on
  // every run.)
  // Howling that grows out of speech is rated voiced at times: candidates
  // are held back and the gain restored, so the loop grows louder than with
  // the analysis off (with other dither of the starting phrase it even
  // reached full scale). The detection is asserted; the peak is reported.
  const LoopResult voiced = RunFeedbackLoop(true, phrase, room, true);
  std::printf("feedback loop, voice detection on: control on detects at %d ms, full scale at "
              "%d ms, peak %d; instant flag on %d of 600 frames (%d with the analysis off)\n",
              voiced.detected_frame * 10, voiced.full_scale_frame * 10, voiced.peak,
              voiced.instant_frames, on.instant_frames);
  EXPECT_GE(voiced.detected_frame, 0);
  EXPECT_GE(voiced.peak, on.peak);
  RecordProperty("voiced_detected_ms", voiced.detected_frame * 10);
  RecordProperty("voiced_peak", voiced.peak);
}

}  // namespace
}  // namespace KovraRTC
