// The module's gain control: parameter codes, the analog level exchange,
// has-echo, and the gain control's own render-side functions.
#include "media/audio_processing/agc/gain_control_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

// Gives each test a fresh 16 kHz module and an empty device profile. The profile lives outside the
// module, so it is reset before the module is built and again afterwards; otherwise what one test
// merges would reach the next.
class GainControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    apm_.reset(new AudioProcessingImpl(0));
    ASSERT_EQ(0, apm_->Initialize());
    ASSERT_EQ(0, apm_->set_sample_rate_hz(16000));
    frame_.reset(new AudioFrame());
  }
  void TearDown() override { kovra::profile::SetProfile("{}"); }
  // The component itself: the adaptor that gain_control() hands out keeps
  // the level for the adaptive gain manager.
  GainControl* agc() { return apm_->gain_control_component(); }

  // A talker-like frame: harmonics of 140 Hz, amplitude amp.
  AudioFrame* Speech(int block, double amp, int channels = 1) {
    // The same samples go to all channels. Nothing clamps them: the six harmonics add up to at
    // most 2.45, so amp 16000 stays below 19600. The returned frame is the shared frame_, which
    // the next call overwrites, so it has to be processed before another one is requested.
    std::vector<int16_t> s(160 * channels);
    for (int i = 0; i < 160; ++i) {
      const double t = (block * 160 + i) / 16000.0;
      double v = 0;
      for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * 140 * h * t) / h;
      for (int c = 0; c < channels; ++c) s[i * channels + c] = (int16_t)std::lround(amp * v / 2);
    }
    apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, channels);
    return frame_.get();
  }

  std::unique_ptr<AudioProcessingImpl> apm_;
  std::unique_ptr<AudioFrame> frame_;
};

// The rows run in order on one component and build on each other. Level 300 is refused because the
// limits were last set to 0..255, after 0..65535 had been accepted. The target rows add the return
// code times 100 to the value read back, so 31 means code 0 with 40 limited to 31: out-of-range
// targets are clamped, while the other setters refuse such values.
TEST_F(GainControlTest, ParameterCodes) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int code;
  } cases[] = {
      {"mode 0", [&] { return agc()->set_mode(static_cast<AgcModes>(0)); }, -6},
      {"mode 4", [&] { return agc()->set_mode(static_cast<AgcModes>(4)); }, -6},
      {"mode 1", [&] { return agc()->set_mode(kAgcAdaptiveAnalog); }, 0},
      {"mode 2", [&] { return agc()->set_mode(kAgcAdaptiveDigital); }, 0},
      {"mode 3", [&] { return agc()->set_mode(kAgcFixedDigital); }, 0},
      {"limits -1..10", [&] { return agc()->set_analog_level_limits(-1, 10); }, -6},
      {"limits 10..5", [&] { return agc()->set_analog_level_limits(10, 5); }, -6},
      {"limits 0..65536", [&] { return agc()->set_analog_level_limits(0, 65536); }, -6},
      {"limits 0..65535", [&] { return agc()->set_analog_level_limits(0, 65535); }, 0},
      {"limits 0..255", [&] { return agc()->set_analog_level_limits(0, 255); }, 0},
      {"compression -1", [&] { return agc()->set_compression_gain_db(-1); }, -6},
      {"compression 91", [&] { return agc()->set_compression_gain_db(91); }, -6},
      {"compression 0", [&] { return agc()->set_compression_gain_db(0); }, 0},
      {"compression 90", [&] { return agc()->set_compression_gain_db(90); }, 0},
      {"target -5", [&] { return agc()->set_target_level_dbfs(-5) * 100 + agc()->target_level_dbfs(); }, 0},
      {"target 40", [&] { return agc()->set_target_level_dbfs(40) * 100 + agc()->target_level_dbfs(); }, 31},
      {"level 300", [&] { return agc()->set_stream_analog_level(300); }, -6},
      {"level 255", [&] { return agc()->set_stream_analog_level(255); }, 0},
      {"limiter off", [&] { return agc()->enable_limiter(false) * 10 + agc()->is_limiter_enabled(); }, 0},
  };
  ASSERT_EQ(0, agc()->Enable(true));
  for (const Case& c : cases) EXPECT_EQ(c.code, c.call()) << c.name;
  // The last accepted mode and gain remain; the refused calls changed neither.
  EXPECT_EQ(kAgcFixedDigital, agc()->mode());
  EXPECT_EQ(90, agc()->compression_gain_db());
}

TEST_F(GainControlTest, ManagerRunsItInFixedDigitalMode) {
  // The adaptive gain manager configures the component at the module's
  // first initialisation and reads the level through the adaptor.
  EXPECT_EQ(kAgcFixedDigital, agc()->mode());
  // Nothing in this test configures the component, so these values come from the module's
  // initialisation.
  EXPECT_EQ(3, agc()->target_level_dbfs());
  EXPECT_EQ(7, agc()->compression_gain_db());
  EXPECT_TRUE(agc()->is_limiter_enabled());
  GainControl* adaptor = apm_->gain_control();
  EXPECT_NE(adaptor, agc());
  // The level goes in and out through the adaptor, not the component. It goes in as 100 and has to
  // read 240 after a single frame.
  ASSERT_EQ(0, adaptor->set_stream_analog_level(100));
  ASSERT_EQ(0, apm_->ProcessStream(Speech(0, 1000)));
  // The first volume check raises the level to the startup minimum.
  EXPECT_EQ(240, adaptor->stream_analog_level());
}

TEST_F(GainControlTest, AdaptiveAnalogNeedsTheLevelEveryFrame) {
  ASSERT_EQ(0, agc()->Enable(true));
  ASSERT_EQ(0, agc()->set_mode(kAgcAdaptiveAnalog));
  EXPECT_EQ(127, agc()->stream_analog_level());  // (255 - 0) >> 1
  // No level has been set for this frame, so it is refused; the default of 127 does not count as
  // one.
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, apm_->ProcessStream(Speech(0, 1000)));
  // A refused level still counts as set.
  EXPECT_EQ(-6, agc()->set_stream_analog_level(300));
  // The call above returned an error, yet it satisfies the requirement for this frame.
  EXPECT_EQ(0, apm_->ProcessStream(Speech(1, 1000)));
  // The processed frame used up the level, so the next one needs a new call even though the value
  // has not changed.
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, apm_->ProcessStream(Speech(2, 1000)));
  // In the other modes no level is needed.
  ASSERT_EQ(0, agc()->set_mode(kAgcFixedDigital));
  EXPECT_EQ(0, apm_->ProcessStream(Speech(3, 1000)));
}

TEST_F(GainControlTest, QuietTalkerGetsAHigherLevel) {
  apm_->enable_voice_activity_detection(false);  // the component alone
  ASSERT_EQ(0, agc()->Enable(true));
  ASSERT_EQ(0, agc()->set_mode(kAgcAdaptiveAnalog));
  int level = 128;
  for (int b = 0; b < 1500; ++b) {
    // The order within a frame is fixed: set the current level, process, then read the
    // recommendation for the next frame.
    ASSERT_EQ(0, agc()->set_stream_analog_level(level));
    // Speech has no pauses of its own, so the amplitude supplies them: 28 blocks at 200, then 12
    // at 2.
    ASSERT_EQ(0, apm_->ProcessStream(Speech(b, ((b % 40) < 28) ? 200 : 2)));
    level = agc()->stream_analog_level();
  }
  EXPECT_GT(level, 128);
  EXPECT_FALSE(agc()->stream_is_saturated());
}

TEST_F(GainControlTest, StereoCaptureReportsTheMeanLevel) {
  // One instance per channel: a talker on the left, near silence on the
  // right. Each recommends its own level; the module reports their mean,
  // which lies between the single-channel answers.
  auto run = [&](int channels, bool right_silent) {
    // Each run builds a new module, so the second does not inherit levels or gains from the first.
    // agc() looks the component up through apm_ at each call and therefore follows the change.
    apm_.reset(new AudioProcessingImpl(0));
    EXPECT_EQ(0, apm_->Initialize());
    EXPECT_EQ(0, apm_->set_sample_rate_hz(16000));
    EXPECT_EQ(0, apm_->set_num_channels(channels, channels));
    apm_->enable_voice_activity_detection(false);
    EXPECT_EQ(0, agc()->Enable(true));
    EXPECT_EQ(0, agc()->set_mode(kAgcAdaptiveAnalog));
    int level = 200;
    for (int b = 0; b < 600; ++b) {
      EXPECT_EQ(0, agc()->set_stream_analog_level(level));
      AudioFrame* f = Speech(b, (b % 40) < 28 ? 16000 : 20, channels);
      if (right_silent) {
        // Samples are interleaved, so the right channel sits at the odd indices. Both channels
        // first carry the talker, and the right one is then wiped.
        for (int i = 0; i < 160; ++i) f->data_[i * 2 + 1] = 0;
      }
      EXPECT_EQ(0, apm_->ProcessStream(f));
      // The mean goes back in as the level for both channels. If the left asked for 150 and the
      // right for 200, the next frame would start from 175.
      level = agc()->stream_analog_level();
    }
    return level;
  };
  const int loud = run(1, false);
  const int mixed = run(2, true);
  EXPECT_LT(loud, 200);
  // The silent channel has no reason to go down, so it holds the mean above the answer of the loud
  // channel alone, while the left keeps it from rising past the start.
  EXPECT_GT(mixed, loud);
  EXPECT_LE(mixed, 200);
}

TEST_F(GainControlTest, HasEchoFromTheEchoCanceller) {
  // With the echo canceller enabled and reporting no echo, the level may
  // rise; the flag itself is tested through the instance (echo blocks rises).
  ASSERT_EQ(0, apm_->echo_cancellation()->Enable(true));
  apm_->enable_voice_activity_detection(false);
  ASSERT_EQ(0, agc()->Enable(true));
  ASSERT_EQ(0, agc()->set_mode(kAgcAdaptiveAnalog));
  int level = 60;
  for (int b = 0; b < 800; ++b) {
    // The far end is silent, so there is nothing to echo. Both streams use the same frame_, and
    // the near-end Speech call below refills it after this one has been analysed.
    ASSERT_EQ(0, apm_->AnalyzeReverseStream(Speech(b, 0)));
    // Delay and level are both supplied again for each capture frame, before ProcessStream.
    ASSERT_EQ(0, apm_->set_stream_delay_ms(0));
    ASSERT_EQ(0, agc()->set_stream_analog_level(level));
    ASSERT_EQ(0, apm_->ProcessStream(Speech(b, ((b % 40) < 28) ? 200 : 2)));
    EXPECT_FALSE(apm_->echo_cancellation()->stream_has_echo());
    level = agc()->stream_analog_level();
  }
  // Starts at 60 with a quiet talker; a wrongly raised echo flag would hold the level down, as the
  // instance test with echo set to 1 shows.
  EXPECT_GT(level, 60);
}

TEST_F(GainControlTest, DownlinkCompressionOnlyWithGainControl) {
  // An active intelligibility enhancer takes over the far-end compression.
  ASSERT_EQ(0, apm_->SetIntelligibilityStatus(false));
  // Switching compression on is accepted without gain control but has no effect yet: the frame
  // must come back sample for sample.
  ASSERT_EQ(0, apm_->SetDownlinkCompressionStatus(true));
  std::vector<int16_t> s(160);
  for (int i = 0; i < 160; ++i) s[i] = (int16_t)(3000 * std::sin(i * 0.05));
  apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm_->AnalyzeReverseStream(frame_.get()));
  EXPECT_TRUE(std::equal(s.begin(), s.end(), frame_->data_));
  ASSERT_EQ(0, agc()->Enable(true));
  // Refilled so that both passes start from the same samples and enabling gain control is the one
  // difference between them.
  apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm_->AnalyzeReverseStream(frame_.get()));
  EXPECT_FALSE(std::equal(s.begin(), s.end(), frame_->data_));
}

TEST_F(GainControlTest, DeviceAttenuationReadsTheCachedProfile) {
  apm_->set_magicId_routing(179, 3);
  std::vector<int16_t> s(160, 1000);
  apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm_->ScaleReverseStream(frame_.get()));
  // 1000 becomes 300, a factor of 0.3 or about -10.5 dB. The input is constant, so one sample is
  // enough to read the factor.
  EXPECT_EQ(300, frame_->data_[0]);
  // The module and its routing stay as they are. The merged setting has to take effect at the next
  // frame, which then passes at full level.
  kovra::profile::MergeProfile("{\"audioEngine\":{\"applicationMode\":1}}");
  // Scaling happens in place, so without a refill the second pass would start from 300.
  apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm_->ScaleReverseStream(frame_.get()));
  EXPECT_EQ(1000, frame_->data_[0]);
}

}  // namespace
}  // namespace KovraRTC
