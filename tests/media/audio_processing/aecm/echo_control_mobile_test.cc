// Mobile echo control: the instance's start-up, delay clamping, far-frame
// reuse and echo path; the component's refusals, routing modes and the
// exclusion with the echo canceller; and suppression of the echo fixtures
// (tests/fixtures/audio/make_aec_fixtures.sh) in every routing mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/aecm/aecm_core.h"
#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/aecm/echo_control_mobile_x.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_file/audio_file_test_support.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

struct AecmDeleter {
  void operator()(AecMobile* p) const { KovraRtcAecm_Free(p); }
};
using AecmPtr = std::unique_ptr<AecMobile, AecmDeleter>;

// The raw pointer goes to its owner before Init, so the instance is freed even if Init fails. The
// checks are EXPECT because ASSERT needs a function that returns void.
AecmPtr MakeAecm(int rate) {
  AecMobile* raw = nullptr;
  EXPECT_EQ(0, KovraRtcAecm_Create(&raw));
  AecmPtr p(raw);
  EXPECT_EQ(0, KovraRtcAecm_Init(raw, rate));
  return p;
}

// The fixed seed makes repeated runs comparable sample by sample. Values are clamped while still
// double, because converting an out-of-range double to int16_t is undefined.
std::vector<int16_t> Noise(size_t n, double rms, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, rms);
  std::vector<int16_t> x(n);
  for (auto& v : x) v = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, d(gen))));
  return x;
}

TEST(AecmInstanceTest, OutputEqualsInputUntilTheFarBufferReachesItsStartSize) {
  AecmPtr aecm = MakeAecm(16000);
  const std::vector<int16_t> far = Noise(160 * 100, 2000, 1);
  const std::vector<int16_t> near = Noise(160 * 100, 1000, 2);
  std::vector<int16_t> out(160);
  int frames_in_startup = 0;
  for (int f = 0; f < 100; ++f) {
    ASSERT_EQ(0, KovraRtcAecm_BufferFarend(aecm.get(), &far[f * 160], 160, nullptr, 0));
    // The flag is read after the far frame goes in but before Process, so the call that ends
    // start-up is also held to copy its input to its output.
    const bool startup = KovraRtcAecm_in_startup(aecm.get()) == 1;
    ASSERT_EQ(0, KovraRtcAecm_Process(aecm.get(), &near[f * 160], nullptr, out.data(), 160, 100,
                                      nullptr, nullptr, 0));
    if (startup) {
      ++frames_in_startup;
      ASSERT_TRUE(std::equal(out.begin(), out.end(), near.begin() + f * 160)) << f;
    }
  }
  EXPECT_EQ(0, KovraRtcAecm_in_startup(aecm.get()));
  // A steady 100 ms: six stable calls give a start size of 3 * 110 * 2 / 40.
  EXPECT_EQ(16, KovraRtcAecm_buffer_start_size(aecm.get()));
  EXPECT_LE(KovraRtcAecm_buffer_start_size(aecm.get()), 50);
  EXPECT_GE(frames_in_startup, 6);
}

TEST(AecmInstanceTest, DelayIsClampedWithAWarningAndTheFrameProcessed) {
  AecmPtr aecm = MakeAecm(16000);
  const std::vector<int16_t> near = Noise(160, 1000, 3);
  std::vector<int16_t> out(160, 0);
  // 600 is held to 500 and stored with 10 added, giving 510; the -5 below is held to 0 and stored
  // as 10. The -1 reports the warning without stopping the frame: no far end has been buffered, so
  // the instance is still in start-up and copies its input.
  EXPECT_EQ(-1, KovraRtcAecm_Process(aecm.get(), near.data(), nullptr, out.data(), 160, 600,
                                     nullptr, nullptr, 0));
  EXPECT_EQ(AECM_BAD_PARAMETER_WARNING, KovraRtcAecm_get_error_code(aecm.get()));
  EXPECT_EQ(510, KovraRtcAecm_stored_delay(aecm.get()));
  EXPECT_EQ(near, out);
  EXPECT_EQ(-1, KovraRtcAecm_Process(aecm.get(), near.data(), nullptr, out.data(), 160, -5,
                                     nullptr, nullptr, 0));
  EXPECT_EQ(10, KovraRtcAecm_stored_delay(aecm.get()));
  // Refusals.
  EXPECT_EQ(-1, KovraRtcAecm_Process(aecm.get(), near.data(), nullptr, out.data(), 100, 50,
                                     nullptr, nullptr, 0));
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR, KovraRtcAecm_get_error_code(aecm.get()));
  EXPECT_EQ(-1, KovraRtcAecm_BufferFarend(aecm.get(), nullptr, 160, nullptr, 0));
  EXPECT_EQ(AECM_NULL_POINTER_ERROR, KovraRtcAecm_get_error_code(aecm.get()));
  EXPECT_EQ(-1, KovraRtcAecm_Init(aecm.get(), 22050));
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR, KovraRtcAecm_get_error_code(aecm.get()));
  AecmConfig bad = {1, 5, 0, 0};
  EXPECT_EQ(-1, KovraRtcAecm_set_config(aecm.get(), bad));
  AecMobile* raw = nullptr;
  ASSERT_EQ(0, KovraRtcAecm_Create(&raw));
  AecmPtr uninit(raw);
  EXPECT_EQ(-1, KovraRtcAecm_Process(raw, near.data(), nullptr, out.data(), 160, 50, nullptr,
                                     nullptr, 0));
  EXPECT_EQ(AECM_UNINITIALIZED_ERROR, KovraRtcAecm_get_error_code(raw));
}

// A 160-sample call at 16 kHz makes two core frames; with one far frame
// buffered the second reuses the last far frame instead of failing.
TEST(AecmInstanceTest, ShortFarEndReusesTheLastFarFrame) {
  AecmPtr aecm = MakeAecm(16000);
  const std::vector<int16_t> far = Noise(160 * 40, 2000, 6);
  const std::vector<int16_t> near = Noise(160 * 40, 1000, 7);
  std::vector<int16_t> out(160);
  for (int f = 0; f < 30; ++f) {
    KovraRtcAecm_BufferFarend(aecm.get(), &far[f * 160], 160, nullptr, 0);
    ASSERT_EQ(0, KovraRtcAecm_Process(aecm.get(), &near[f * 160], nullptr, out.data(), 160, 40,
                                      nullptr, nullptr, 0));
  }
  ASSERT_EQ(0, KovraRtcAecm_in_startup(aecm.get()));
  KovraRtcAecm_BufferFarend(aecm.get(), &far[30 * 160], 80, nullptr, 0);
  // Empty the buffer but for the one frame just added.
  while (KovraRtcAecm_far_samples_buffered(aecm.get()) > 80) {
    ASSERT_EQ(0, KovraRtcAecm_Process(aecm.get(), &near[31 * 160], nullptr, out.data(), 160, 40,
                                      nullptr, nullptr, 0));
  }
  const int left = KovraRtcAecm_far_samples_buffered(aecm.get());
  ASSERT_LE(left, 80);
  // This call needs two far frames and finds at most one; it must still succeed and leave the
  // buffer empty.
  EXPECT_EQ(0, KovraRtcAecm_Process(aecm.get(), &near[32 * 160], nullptr, out.data(), 160, 40,
                                    nullptr, nullptr, 0));
  EXPECT_EQ(0, KovraRtcAecm_far_samples_buffered(aecm.get()));
}

TEST(AecmInstanceTest, EchoPathRoundTrip) {
  AecmPtr aecm = MakeAecm(16000);
  // The size is in bytes, 65 values of two bytes each, which is why 129 below is the near miss.
  EXPECT_EQ(130u, KovraRtcAecm_echo_path_size_bytes());
  int16_t path[65];
  for (int i = 0; i < 65; ++i) path[i] = static_cast<int16_t>(1000 + 37 * i);
  ASSERT_EQ(0, KovraRtcAecm_InitEchoPath(aecm.get(), path, 130));
  int16_t back[65] = {0};
  ASSERT_EQ(0, KovraRtcAecm_GetEchoPath(aecm.get(), back, 130));
  EXPECT_TRUE(std::equal(path, path + 65, back));
  EXPECT_EQ(-1, KovraRtcAecm_InitEchoPath(aecm.get(), path, 129));
  EXPECT_EQ(-1, KovraRtcAecm_GetEchoPath(aecm.get(), nullptr, 130));
  // Init restores the default path.
  ASSERT_EQ(0, KovraRtcAecm_Init(aecm.get(), 16000));
  // The array still holds the custom path from the first read, so a match with the default table
  // shows both that Init dropped that path and that this read wrote the array.
  ASSERT_EQ(0, KovraRtcAecm_GetEchoPath(aecm.get(), back, 130));
  EXPECT_TRUE(std::equal(kChannelStored16kHz, kChannelStored16kHz + 65, back));
}

TEST(AecmCoreTest, MagicIdsFoldAndLogEnergyOfZero) {
  // The result is a base of 896 plus a base-2 logarithm with 8 fractional bits, less the second
  // argument in the same scale. Zero energy gives the base alone; 1024 is 2 to the power 10, so
  // with 3 it gives 896 + 2560 - 768 = 2688.
  EXPECT_EQ(896, kovra_aecm::LogEnergy(0, 0));
  EXPECT_EQ(896 + (10 << 8) - (3 << 8), kovra_aecm::LogEnergy(1024, 3));
  const std::map<int, int> folds = {{6, 9}, {7, 9}, {11, 9}, {12, 9}, {15, 14},
                                    {17, 14}, {5, 2}, {3, 3}, {46, 46}};
  // Each id gets a fresh instance, fed the same noise as far and near end, and must end with an
  // echo status from 0 to 3. The upper-band test below compares the output of 6 with 9 and of 15
  // with 14.
  for (const auto& kv : folds) {
    AecmPtr aecm = MakeAecm(16000);
    AecmConfig config = {1, 3, 0, static_cast<int16_t>(kv.first)};
    ASSERT_EQ(0, KovraRtcAecm_set_config(aecm.get(), config));
    const std::vector<int16_t> x = Noise(160 * 30, 1000, 8);
    std::vector<int16_t> out(160);
    for (int f = 0; f < 30; ++f) {
      KovraRtcAecm_BufferFarend(aecm.get(), &x[f * 160], 160, nullptr, 0);
      KovraRtcAecm_Process(aecm.get(), &x[f * 160], nullptr, out.data(), 160, 20, nullptr,
                           nullptr, 0);
    }
    int16_t state = -1;
    ASSERT_EQ(0, KovraRtcAecm_get_echo_status(aecm.get(), &state));
    EXPECT_GE(state, 0);
    EXPECT_LE(state, 3);
  }
}

// ---------------------------------------------------------------- module

class AecmModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    apm_.reset(new AudioProcessingImpl(0));
    ASSERT_EQ(0, apm_->Initialize());
  }
  std::unique_ptr<AudioProcessingImpl> apm_;
};

// Whichever component is enabled first holds the place: the other's Enable returns -6 and leaves
// it disabled. Disabling the first releases the place, so the second half has to do that before it
// enables the other.
TEST_F(AecmModuleTest, ExcludesTheEchoCancellerBothWays) {
  EchoControlMobile* aecm = apm_->echo_control_mobile();
  ASSERT_EQ(0, aecm->Enable(true));
  EXPECT_TRUE(aecm->is_enabled());
  EXPECT_EQ(-6, apm_->echo_cancellation()->Enable(true));
  EXPECT_FALSE(apm_->echo_cancellation()->is_enabled());
  ASSERT_EQ(0, aecm->Enable(false));
  ASSERT_EQ(0, apm_->echo_cancellation()->Enable(true));
  EXPECT_EQ(-6, aecm->Enable(true));
  EXPECT_FALSE(aecm->is_enabled());
}

TEST_F(AecmModuleTest, SettersAndEchoPath) {
  EchoControlMobile* aecm = apm_->echo_control_mobile();
  EXPECT_EQ(-6, aecm->set_routing_mode(5));
  EXPECT_EQ(-6, aecm->set_routing_mode(-1));
  EXPECT_TRUE(aecm->is_comfort_noise_enabled());
  ASSERT_EQ(0, aecm->enable_comfort_noise(false));
  EXPECT_FALSE(aecm->is_comfort_noise_enabled());
  int16_t path[65];
  for (int i = 0; i < 65; ++i) path[i] = static_cast<int16_t>(2000 - 11 * i);
  int16_t back[65];
  // Reading needs an enabled component and gives -12 otherwise. The size is checked before that:
  // 129 bytes gives -6 below although the component is still disabled.
  EXPECT_EQ(-12, aecm->GetEchoPath(back, 130));
  EXPECT_EQ(-5, aecm->SetEchoPath(nullptr, 130));
  EXPECT_EQ(-6, aecm->SetEchoPath(path, 129));
  EXPECT_EQ(-6, aecm->GetEchoPath(back, 129));
  // A path is accepted while the component is disabled and reaches the instance at Enable, as the
  // read-back confirms.
  ASSERT_EQ(0, aecm->SetEchoPath(path, 130));
  ASSERT_EQ(0, aecm->Enable(true));
  ASSERT_EQ(0, aecm->GetEchoPath(back, 130));
  EXPECT_TRUE(std::equal(path, path + 65, back));
  // Reloaded at every re-initialisation.
  ASSERT_EQ(0, apm_->set_sample_rate_hz(32000));
  // Init puts the default path back into an instance, as tested above, so a path that survives the
  // rate change must come from a copy the module keeps.
  ASSERT_EQ(0, aecm->GetEchoPath(back, 130));
  EXPECT_TRUE(std::equal(path, path + 65, back));
  for (int mode = 0; mode <= 4; ++mode) EXPECT_EQ(0, aecm->set_routing_mode(mode));
  // This id does not fit the int16_t field of the instance's configuration; its low 16 bits are 9.
  // The setter has to take it without an error.
  EXPECT_EQ(0, aecm->set_magic_id(0x10009));
}

TEST_F(AecmModuleTest, StreamDelayRulesAndWarning) {
  EchoControlMobile* aecm = apm_->echo_control_mobile();
  ASSERT_EQ(0, aecm->Enable(true));
  const std::vector<int16_t> x = Noise(160, 1000, 9);
  AudioFrame frame, far;
  apm_test::FillFrame(&far, x.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm_->AnalyzeReverseStream(&far));
  apm_test::FillFrame(&frame, x.data(), 160, 16000, 1);
  // No delay set for this frame.
  EXPECT_EQ(-11, apm_->ProcessStream(&frame));
  apm_test::FillFrame(&frame, x.data(), 160, 16000, 1);
  // The module clamps the delay itself (the instance's own clamp is tested
  // above) and the frame is processed.
  EXPECT_EQ(-13, apm_->set_stream_delay_ms(600));
  EXPECT_EQ(0, apm_->ProcessStream(&frame));
}

// The debug trace goes to the module's log directory, only while debug
// recording is on.
TEST_F(AecmModuleTest, DebugTraceGoesToTheLogDirectoryOnly) {
  // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/kovra_aecm_trace_XXXXXX";
  const char* made = mkdtemp(pattern);
  ASSERT_NE(nullptr, made);
  const std::string dir = made;
  ASSERT_EQ(0, SetAudioProcessingDumpDirectory(dir));
  ASSERT_EQ(0, apm_->echo_control_mobile()->Enable(true));
  const std::vector<int16_t> x = Noise(160 * 10, 1000, 12);
  AudioFrame frame, far;
  // A failed ASSERT in here leaves the lambda alone, and the test goes on. Each call starts again
  // at the first frame of x, which holds ten, so frames must not exceed that.
  auto run = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      apm_test::FillFrame(&far, &x[f * 160], 160, 16000, 1);
      ASSERT_EQ(0, apm_->AnalyzeReverseStream(&far));
      apm_test::FillFrame(&frame, &x[f * 160], 160, 16000, 1);
      apm_->set_stream_delay_ms(20);
      ASSERT_EQ(0, apm_->ProcessStream(&frame));
    }
  };
  run(3);
  struct stat st;
  EXPECT_NE(0, stat((dir + "/para_part0.bin").c_str(), &st));
  ASSERT_EQ(0, apm_->StartDebugRecording("ignored.dump"));
  run(5);
  ASSERT_EQ(0, apm_->StopDebugRecording());
  run(1);  // closes the trace
  ASSERT_EQ(0, stat((dir + "/para_part0.bin").c_str(), &st));
  // Four int16 per far-end and per capture call.
  EXPECT_EQ(5 * 2 * 4 * 2, st.st_size);
  EXPECT_NE(0, stat("para_part0.bin", &st));
  // The directory is set outside apm_, so it is reset here before the directory is removed;
  // otherwise later tests would still point at it.
  SetAudioProcessingDumpDirectory("");
  kovra_test::RunCommand("rm -rf '" + dir + "'");
}

// ------------------------------------------------------------- quality

const std::string& AecmFixtureDirectory() { return apm_test::ScriptFixtureDirectory("make_aec_fixtures.sh"); }

std::vector<int16_t> EchoControlMobileReadWav(const std::string& name) {
  return apm_test::ReadScriptFixture("make_aec_fixtures.sh", name);
}

// This is total energy, not a mean, so two results can be subtracted as a level change when their
// ranges are equally long. Adding 1 keeps silence at 0 dB instead of minus infinity. For example,
// 160 samples of 1000 sum to 1.6e8, about 82 dB. The end is held to the size of the vector.
double EnergyDb(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) e += double(x[i]) * x[i];
  return 10 * std::log10(e + 1);
}

// ERLE over the echo-active 10 ms frames (within 30 dB of the loudest).
double Erle(const std::vector<int16_t>& echo, const std::vector<int16_t>& mic,
            const std::vector<int16_t>& out, size_t from, size_t to) {
  // Echo energy is measured per frame in a first pass because the threshold depends on the loudest
  // one. The range must hold at least one whole frame, or there is no maximum to read, and mic and
  // out must cover it, since they are indexed without a bounds check.
  std::vector<double> fe;
  for (size_t k = from; k + 160 <= to; k += 160) fe.push_back(EnergyDb(echo, k, k + 160));
  const double top = *std::max_element(fe.begin(), fe.end());
  double m = 0, o = 0;
  size_t idx = 0;
  for (size_t k = from; k + 160 <= to; k += 160, ++idx) {
    // With the loudest frame at 90 dB, frames below 60 dB are skipped, so pauses in the echo do
    // not weigh background noise into the sums.
    if (fe[idx] < top - 30) continue;
    for (size_t i = k; i < k + 160; ++i) {
      m += double(mic[i]) * mic[i];
      o += double(out[i]) * out[i];
    }
  }
  // Energies of 1e9 in and 1e7 out give 20 dB. The lower bound of 1 prevents a division by zero
  // when the output is silent.
  return 10 * std::log10(m / std::max(o, 1.0));
}

TEST(AecmQualityTest, EchoFixturesInEveryRoutingMode) {
  ASSERT_FALSE(AecmFixtureDirectory().empty()) << "make_aec_fixtures.sh failed";
  const std::vector<int16_t> far = EchoControlMobileReadWav("far_16000");
  const std::vector<int16_t> echo = EchoControlMobileReadWav("echo_16000_rt200_d80");
  const std::vector<int16_t> noise = EchoControlMobileReadWav("noise_16000_70");
  const std::vector<int16_t> near = EchoControlMobileReadWav("near_16000");
  ASSERT_FALSE(far.empty() || echo.empty() || noise.empty() || near.empty());
  // The near-end speech is left out of the minimum and counts as silence past its end, so a
  // shorter speech file does not shorten the runs.
  const size_t n = std::min({far.size(), echo.size(), noise.size()});
  std::vector<int16_t> mic(n), mic_dt(n);
  for (size_t i = 0; i < n; ++i) {
    mic[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, echo[i] + noise[i])));
    const int v = echo[i] + noise[i] + (i < near.size() ? near[i] : 0);
    mic_dt[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, v)));
  }
  std::printf("mode  ERLE 4-8 s  double-talk change 8-11 s  near-only change 11-13 s\n");
  for (int mode = 0; mode <= 4; ++mode) {
    AudioProcessingImpl apm(0);
    ASSERT_EQ(0, apm.Initialize());
    ASSERT_EQ(0, apm.echo_control_mobile()->set_routing_mode(mode));
    ASSERT_EQ(0, apm.echo_control_mobile()->Enable(true));
    std::vector<int16_t> out, out_dt;
    AudioFrame frame, far_frame;
    bool startup_equal = true;
    // The first pass carries echo and noise and gives the echo reduction; the second adds near-end
    // speech and gives the two level changes. A new module is built for each pass, so a path
    // learnt in the first gives the second no head start.
    for (int pass = 0; pass < 2; ++pass) {
      AudioProcessingImpl run(0);
      ASSERT_EQ(0, run.Initialize());
      ASSERT_EQ(0, run.echo_control_mobile()->set_routing_mode(mode));
      ASSERT_EQ(0, run.echo_control_mobile()->Enable(true));
      const std::vector<int16_t>& m = pass == 0 ? mic : mic_dt;
      std::vector<int16_t>& o = pass == 0 ? out : out_dt;
      for (size_t k = 0; k + 160 <= n; k += 160) {
        apm_test::FillFrame(&far_frame, &far[k], 160, 16000, 1);
        ASSERT_EQ(0, run.AnalyzeReverseStream(&far_frame));
        apm_test::FillFrame(&frame, &m[k], 160, 16000, 1);
        // The delay is set again for each frame, since ProcessStream returns -11 without one, as
        // tested above.
        run.set_stream_delay_ms(80);
        ASSERT_EQ(0, run.ProcessStream(&frame));
        // ProcessStream writes its result over the frame, so the comparison goes back to the
        // source in m. The first five frames fall in start-up, where the output must equal the
        // input.
        if (k < 160 * 5 && !std::equal(frame.data_, frame.data_ + 160, m.begin() + k)) {
          startup_equal = false;
        }
        o.insert(o.end(), frame.data_, frame.data_ + 160);
      }
    }
    EXPECT_TRUE(startup_equal) << mode;
    const double erle = Erle(echo, mic, out, 16000 * 4, 16000 * 8);
    // A negative value means the output is quieter than the microphone. Both terms cover the same
    // samples, as a difference of total energies requires.
    const double dt = EnergyDb(out_dt, 16000 * 8, 16000 * 11) - EnergyDb(mic_dt, 16000 * 8, 16000 * 11);
    const double ne = EnergyDb(out_dt, 16000 * 11, 16000 * 13) - EnergyDb(mic_dt, 16000 * 11, 16000 * 13);
    std::printf("%d     %6.1f dB   %6.1f dB                  %6.1f dB\n", mode, erle, dt, ne);
    // Modes 1, 2 and 4 reach 20 dB; mode 3 falls short (see
    // docs/audio-quality.md: its near-end detector also fires on the echo).
    if (mode == 3) {
      EXPECT_GE(erle, 10.0);
    } else if (mode != 0) {
      // Mode 0 has no limit here; a test of its own follows below.
      EXPECT_GE(erle, 20.0);
    }
  }
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// One 32 kHz run of the instance on split bands in routing mode 1: near-end
// speech in the low band (from 3.5 s of the fixture, so that it starts
// after the first 1000 blocks), noise following its envelope in the high
// band, a silent far end.
struct UpperBandRun {
  std::vector<int16_t> out_low, out_high, in_high;
  std::vector<int16_t> states;  // echo state per frame
};

UpperBandRun RunUpperBand(int16_t magic_id) {
  UpperBandRun r;
  const std::vector<int16_t> near = EchoControlMobileReadWav("near_16000");
  const size_t offset = 16000 * 7 / 2;
  const size_t n = 16000 * 7;
  EXPECT_GE(near.size(), offset + n);
  if (near.size() < offset + n) return r;
  // At an rms of 1 the conversion to int16_t cuts towards zero, so about two thirds of these
  // samples are 0 and the rest are small whole numbers, scaled up below.
  const std::vector<int16_t> noise = Noise(n, 1.0, 99);
  r.in_high.resize(n);
  double env = 0;
  for (size_t i = 0; i < n; ++i) {
    // A smoothed speech level: each sample moves it 0.5% of the way to the new magnitude, a time
    // constant of about 200 samples or 12.5 ms. At a steady magnitude of 1000 it settles at 1000,
    // and the noise is then scaled by 500.
    env = 0.995 * env + 0.005 * std::abs(near[offset + i]);
    r.in_high[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, noise[i] * env * 0.5)));
  }
  AecmPtr aecm = MakeAecm(32000);
  AecmConfig config = {1, 1, 0, magic_id};
  EXPECT_EQ(0, KovraRtcAecm_set_config(aecm.get(), config));
  const std::vector<int16_t> silence(160, 0);
  std::vector<int16_t> lo(160), hi(160);
  for (size_t k = 0; k < n; k += 160) {
    KovraRtcAecm_BufferFarend(aecm.get(), silence.data(), 160, silence.data(), 0);
    KovraRtcAecm_Process(aecm.get(), &near[offset + k], nullptr, lo.data(), 160, 20,
                         &r.in_high[k], hi.data(), 0);
    r.out_low.insert(r.out_low.end(), lo.begin(), lo.end());
    r.out_high.insert(r.out_high.end(), hi.begin(), hi.end());
    int16_t state = -1;
    KovraRtcAecm_get_echo_status(aecm.get(), &state);
    r.states.push_back(state);
  }
  return r;
}

// The upper band is muted for the first 1000 blocks (4 s) and whenever no
// near-end talk alone is found; in near-end talk it passes whole, or at
// -20 dB for devices 9 and 14 and the ids folded into them.
TEST(AecmCoreTest, UpperBandGainFollowsNearTalkAndTheMagicId) {
  ASSERT_FALSE(AecmFixtureDirectory().empty()) << "make_aec_fixtures.sh failed";
  struct Case {
    int16_t id;
    double gain_db;
    int16_t twin;  // the id it folds into (its output must be the same), or -1
  };
  // The order matters: id 0 comes first as the low-band reference, and 9 and 14 come before 6 and
  // 15, which are compared with them. Looking up a run not yet made would insert an empty one into
  // the map.
  const Case cases[] = {{0, 0.0, -1}, {9, -20.0, -1}, {6, -20.0, 9}, {14, -20.0, -1},
                        {15, -20.0, 14}};
  std::map<int, UpperBandRun> runs;
  const size_t four_seconds = 16000 * 4;
  for (const Case& c : cases) {
    runs[c.id] = RunUpperBand(c.id);
    const UpperBandRun& r = runs[c.id];
    ASSERT_EQ(r.in_high.size(), r.out_high.size()) << c.id;
    // 1000 blocks of 64 samples are 64000 samples, exactly 4 s at the 16 kHz rate of one band, so
    // the muted stretch is checked to its last sample.
    EXPECT_TRUE(std::all_of(r.out_high.begin(), r.out_high.begin() + four_seconds,
                            [](int16_t v) { return v == 0; }))
        << c.id;
    EXPECT_GT(std::count(r.states.begin(), r.states.end(), 2), 100) << c.id;
    // The noise follows the speech envelope, so frames muted in pauses hold little energy and talk
    // decides the gain over the last 3 s. A gain of -20 dB is a tenth of the amplitude.
    const double gain = EnergyDb(r.out_high, four_seconds, r.out_high.size()) -
                        EnergyDb(r.in_high, four_seconds, r.in_high.size());
    EXPECT_NEAR(c.gain_db, gain, 1.0) << c.id;
    if (c.twin >= 0) {
      EXPECT_TRUE(r.out_high == runs[c.twin].out_high) << c.id << " as " << c.twin;
    }
    // The id only touches the upper band in this routing mode.
    EXPECT_TRUE(r.out_low == runs[0].out_low) << c.id;
  }
}

// Routing mode 0 (echo-presence detection): while the delay estimate's
// quality stays weak the first decision (block 512, 2 s) finds no echo and
// the band passes unsuppressed; once the path is learnt the next decision
// (block 1024) finds the echo and suppression takes over.
TEST(AecmQualityTest, RoutingModeZeroPassesTheBandWhileNoEchoIsFound) {
  ASSERT_FALSE(AecmFixtureDirectory().empty()) << "make_aec_fixtures.sh failed";
  const std::vector<int16_t> far = EchoControlMobileReadWav("far_16000");
  const std::vector<int16_t> echo = EchoControlMobileReadWav("echo_16000_rt200_d80");
  const std::vector<int16_t> noise = EchoControlMobileReadWav("noise_16000_70");
  const size_t n = 16000 * 7;
  ASSERT_GE(std::min({far.size(), echo.size(), noise.size()}), n);
  std::vector<int16_t> mic(n);
  for (size_t i = 0; i < n; ++i) {
    mic[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, echo[i] + noise[i])));
  }
  std::map<int, std::vector<int16_t>> out;
  for (int16_t mode : {0, 1}) {
    AecmPtr aecm = MakeAecm(16000);
    // The third field is 1 for mode 0 and 0 for mode 1, so the two runs differ in that field as
    // well as in the mode.
    AecmConfig config = {1, mode, static_cast<int16_t>(mode == 0), 0};
    ASSERT_EQ(0, KovraRtcAecm_set_config(aecm.get(), config));
    std::vector<int16_t>& o = out[mode];
    // The output is sized beforehand because Process writes straight into it. n is 700 times 160,
    // so the last call ends on the last sample.
    o.resize(n);
    for (size_t k = 0; k < n; k += 160) {
      KovraRtcAecm_BufferFarend(aecm.get(), &far[k], 160, nullptr, 0);
      KovraRtcAecm_Process(aecm.get(), &mic[k], nullptr, &o[k], 160, 20, nullptr, nullptr, 0);
    }
  }
  const auto change = [&](int mode, double from_s, double to_s) {
    const size_t a = static_cast<size_t>(from_s * 16000), b = static_cast<size_t>(to_s * 16000);
    return EnergyDb(out[mode], a, b) - EnergyDb(mic, a, b);
  };
  // Between the decisions (a 64-sample block of delay aside) the signal
  // passes at its level; mode 1 suppresses the same echo.
  for (double t = 2.25; t < 3.75; t += 0.5) {
    EXPECT_NEAR(0.0, change(0, t, t + 0.5), 0.5) << t;
    EXPECT_LT(change(1, t, t + 0.5), -6.0) << t;
  }
  // After the second decision the echo is suppressed.
  EXPECT_LT(change(0, 4.5, 7.0), -15.0);
}

}  // namespace
}  // namespace KovraRTC
