// Capture, render and engine threads call the module at once, as the voice
// engine does. Built with -fsanitize=thread (a build folder configured with
// CMAKE_CXX_FLAGS, CMAKE_C_FLAGS and CMAKE_EXE_LINKER_FLAGS set to it) this
// must report nothing; in a plain build it checks that the calls keep
// working while they interleave.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/level_estimator.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

TEST(ApmConcurrencyTest, CaptureRenderAndEngineThreadsAtOnce) {
  kovra::profile::SetProfile("{}");
  std::unique_ptr<AudioProcessingImpl> apm(new AudioProcessingImpl(0));
  ASSERT_EQ(0, apm->Initialize());
  ASSERT_EQ(0, apm->set_sample_rate_hz(48000));
  ASSERT_EQ(0, apm->high_pass_filter()->Enable(true));
  ASSERT_EQ(0, apm->level_estimator()->Enable(true));
  ASSERT_EQ(0, apm->SetDownlinkCompressionStatus(true));
  ASSERT_EQ(0, apm->gain_control()->Enable(true));
  const int kFrames = 300;
  std::atomic<int> failures(0);

  std::thread capture([&] {
    std::unique_ptr<AudioFrame> frame(new AudioFrame());
    std::vector<int16_t> s(480);
    for (int k = 0; k < kFrames; ++k) {
      for (int i = 0; i < 480; ++i) s[i] = static_cast<int16_t>((i * 97 + k * 13) % 4000 - 2000);
      apm_test::FillFrame(frame.get(), s.data(), 480, 48000, 1);
      apm->set_stream_delay_ms(40);
      // The analog level crosses from the voice engine to the capture thread.
      apm->gain_control()->set_stream_analog_level(apm->gain_control()->stream_analog_level());
      if (apm->ProcessStream(frame.get()) != 0) ++failures;
      apm->gain_control()->stream_is_saturated();
      apm->LoudnessOfSignal(kLoudnessNearEnd);
      apm->LoudnessOfSignal(kLoudnessLevelEstimator);
      apm->LoudnessOfSignal(kLoudnessFarEnd);
      apm->SilenceOfSignal(kLoudnessNearEnd);
    }
  });
  std::thread render([&] {
    std::unique_ptr<AudioFrame> frame(new AudioFrame());
    std::vector<int16_t> s(480);
    for (int k = 0; k < kFrames; ++k) {
      for (int i = 0; i < 480; ++i) s[i] = static_cast<int16_t>((i * 31 + k) % 6000 - 3000);
      apm_test::FillFrame(frame.get(), s.data(), 480, 48000, 1);
      if (apm->AnalyzeReverseStream(frame.get()) != 0) ++failures;
      apm->ScaleReverseStream(frame.get());
      apm->PerformFarendVolumeCalculation(frame.get());
    }
  });
  std::thread engine([&] {
    const std::vector<int16_t> packet(480, 100);
    const std::string dir = kovra_test::FixtureDirectory();
    SetAudioProcessingDumpDirectory(dir);
    for (int k = 0; k < kFrames; ++k) {
      apm->set_magicId_routing(k % 2 ? 990 : 0, k % 5);
      apm->enable_voice_activity_detection(k % 3 != 0);
      apm->NotifyUsingStereoCodec(k % 7 == 0);
      apm->PushAudioPacket(packet.data(), 480, 1, 48000, kFileMixAdd);
      apm->set_apm_call_count(0);
      apm->get_apm_call_count();
      apm->level_estimator()->SetRecordSignalMultiplier(100 + k % 50);
      apm->set_delay_offset_ms(k % 10);
      apm->gain_control()->set_stream_analog_level(100 + k % 100);
      apm->gain_control()->stream_analog_level();
      apm->gain_control()->set_target_level_dbfs(k % 10);
      apm->gain_control()->set_compression_gain_db(k % 20);
      apm->gain_control()->enable_limiter(k % 4 != 0);
      apm->gain_control()->mode();
      if (k % 25 == 0) {
        kovra::profile::MergeProfile(k % 50 ? "{\"audioEngine\":{\"appMode\":6}}"
                                            : "{\"audioEngine\":{\"soloMode\":true}}");
      }
      if (k % 40 == 0) apm->StartDebugRecording("apm");
      if (k % 40 == 20) apm->StopDebugRecording();
      if (k % 60 == 0) apm->SetDownlinkCompressionStatus(k % 120 == 0);
    }
    apm->StopDebugRecording();
    SetAudioProcessingDumpDirectory("");
  });
  capture.join();
  render.join();
  engine.join();
  EXPECT_EQ(0, failures.load());
  kovra::profile::SetProfile("{}");
}

}  // namespace
}  // namespace KovraRTC
