// The echo canceller as the module drives it: codes, clamps, settings, the
// output delay, and setters called from another thread while frames run.
#include "media/audio_processing/aec/echo_cancellation_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

// Drives the echo canceller through the audio module: Render feeds the far end to
// AnalyzeReverseStream, Capture feeds the near end to ProcessStream, and the checks read return
// codes, the core's state or the processed samples. With the canceller on, a capture needs a
// stream delay set first, and a drift value as well once drift compensation is on; otherwise it
// returns -11. Tests reach settings through the component and then look into the core to see that
// they arrived. The last test runs capture, render and setters on three threads that share one
// module.
class AecComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile is set by a free function and not on the module, so a value left behind would
    // reach the next test. It is put in place before the module is constructed, and TearDown
    // restores the same value.
    kovra::profile::SetProfile("{}");
    apm_.reset(new AudioProcessingImpl(0));
    ASSERT_EQ(0, apm_->Initialize());
    frame_.reset(new AudioFrame());
    far_.reset(new AudioFrame());
  }
  void TearDown() override { kovra::profile::SetProfile("{}"); }
  EchoCancellation* aec() { return apm_->echo_cancellation(); }

  // A frame is 10 ms, so the buffer holds rate / 100 samples per channel, interleaved: 160 values
  // for 16 kHz mono, 320 for 16 kHz stereo, 480 for 48 kHz mono. The pointer passed in is returned
  // so that the call can be nested in a module call.
  AudioFrame* Frame(AudioFrame* frame, int16_t value, int rate = 16000, int channels = 1) {
    std::vector<int16_t> s(static_cast<size_t>(rate / 100) * channels, value);
    apm_test::FillFrame(frame, s.data(), rate / 100, rate, channels);
    return frame;
  }
  int Render(int rate = 16000) { return apm_->AnalyzeReverseStream(Frame(far_.get(), 50, rate)); }
  int Capture(int rate = 16000) { return apm_->ProcessStream(Frame(frame_.get(), 70, rate)); }

  std::unique_ptr<AudioProcessingImpl> apm_;
  // Processed in place: after ProcessStream the same frame holds the output.
  std::unique_ptr<AudioFrame> frame_;
  std::unique_ptr<AudioFrame> far_;
};

TEST_F(AecComponentTest, CodesOfTheComponent) {
  int erl = 0, erle = 0, poor = 0, quality = 0, supp = 0, supp_sum = 0, median = 0, std = 0;
  float fraction = 0;
  EchoCancellation::Metrics metrics;
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
  };
  // The rows run in order on one module, and each relies on the state left by those before it.
  // Both clamped delays return -13 yet still count as set, which is why the captures after them
  // succeed. The lambdas hold the locals by reference, so the checks below the loop see what the
  // final calls wrote.
  const std::vector<Case> cases = {
      {"metrics to null", [&] { return aec()->GetMetrics(nullptr); }, -5},
      {"metrics while off", [&] { return aec()->GetMetrics(&metrics); }, -12},
      {"delay metrics while off", [&] { return aec()->GetDelayMetrics(&median, &std, &fraction); },
       -12},
      {"report while off",
       [&] { return aec()->GetAECReportMetrics(&erl, &erle, &poor, &quality, &supp, &supp_sum); },
       -12},
      {"enable", [&] { return aec()->Enable(true); }, 0},
      {"render", [&] { return Render(); }, 0},
      {"capture without a delay", [&] { return Capture(); }, -11},
      {"delay -5 clamped", [&] { return apm_->set_stream_delay_ms(-5); }, -13},
      {"capture at 0 ms", [&] { return Capture(); }, 0},
      {"delay 600 clamped", [&] { return apm_->set_stream_delay_ms(600); }, -13},
      {"capture at 500 ms", [&] { return Capture(); }, 0},
      {"drift compensation on", [&] { return aec()->enable_drift_compensation(true); }, 0},
      {"delay 40", [&] { return apm_->set_stream_delay_ms(40); }, 0},
      {"capture without a drift", [&] { return Capture(); }, -11},
      {"drift", [&] { return aec()->set_stream_drift_samples(1); }, 0},
      {"delay 40 again", [&] { return apm_->set_stream_delay_ms(40); }, 0},
      {"capture with a drift", [&] { return Capture(); }, 0},
      {"drift compensation off", [&] { return aec()->enable_drift_compensation(false); }, 0},
      {"suppression level 3",
       [&] { return aec()->set_suppression_level(static_cast<EchoCancellation::SuppressionLevel>(3)); },
       -6},
      {"high suppression",
       [&] { return aec()->set_suppression_level(EchoCancellation::kHighSuppression); }, 0},
      {"device rate 7999", [&] { return aec()->set_device_sample_rate_hz(7999); }, -6},
      {"device rate 96001", [&] { return aec()->set_device_sample_rate_hz(96001); }, -6},
      {"device rate 44100", [&] { return aec()->set_device_sample_rate_hz(44100); }, 0},
      {"metrics with metrics off", [&] { return aec()->GetMetrics(&metrics); }, -12},
      {"report with metrics off",
       [&] { return aec()->GetAECReportMetrics(&erl, &erle, &poor, &quality, &supp, &supp_sum); },
       -12},
      {"metrics on", [&] { return aec()->enable_metrics(true); }, 0},
      {"metrics", [&] { return aec()->GetMetrics(&metrics); }, 0},
      {"delay metrics to null", [&] { return aec()->GetDelayMetrics(nullptr, &std, &fraction); },
       -5},
      {"delay metrics", [&] { return aec()->GetDelayMetrics(&median, &std, &fraction); }, 0},
      {"report",
       [&] { return aec()->GetAECReportMetrics(&erl, &erle, &poor, &quality, &supp, &supp_sum); },
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.call()) << c.name;
  EXPECT_EQ(44100, aec()->device_sample_rate_hz());
  EXPECT_EQ(EchoCancellation::kHighSuppression, aec()->suppression_level());
  EXPECT_EQ(-50, metrics.echo_return_loss.average);
  EXPECT_EQ(-50, metrics.residual_echo_return_loss.average);
  // No delay statistics have been gathered yet, so the median is still its -1 marker and not a
  // delay of -1 ms.
  EXPECT_EQ(-1, median);
  EXPECT_EQ(-50, erl);
  EXPECT_EQ(-50, erle);
  EXPECT_EQ(-999, poor);  // no delay values yet: fraction -1
  EXPECT_EQ(0.0f, aec()->db_suppressed());
  EXPECT_FALSE(aec()->nearend_signal_on());
}

// The mapping is static and needs no module. Its input is the handle's error code, not a return
// value: 0 maps to -1 like an unlisted code, so it is meant for use after a handle call has
// failed. The clamp warning 12050 becomes -13, the code set_stream_delay_ms gives for a clamped
// delay.
TEST(AecErrorMapTest, HandleCodesMapToModuleCodes) {
  const struct {
    int handle_error, module_error;
  } cases[] = {{12000, -1}, {12001, -4}, {12002, -1}, {12003, -1},
               {12004, -6}, {12050, -13}, {0, -1},     {-1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.module_error, EchoCancellationImpl::MapHandleError(c.handle_error))
        << c.handle_error;
  }
}

// The core is fetched anew for each check and not kept in a local, because the pointer does not
// last: it is null once the canceller is disabled.
TEST_F(AecComponentTest, SettingsReachTheHandles) {
  ASSERT_EQ(0, aec()->Enable(true));
  ASSERT_NE(nullptr, aec()->aec_core());
  EXPECT_EQ(16000, aec()->aec_core()->sampFreq);
  EXPECT_EQ(1, aec()->aec_core()->nlp_mode);
  ASSERT_EQ(0, aec()->enable_nlp(false));
  EXPECT_EQ(0, aec()->aec_core()->nlp_mode);  // the suppressor off runs as mode 0
  ASSERT_EQ(0, aec()->enable_nlp(true));
  ASSERT_EQ(0, aec()->set_suppression_level(EchoCancellation::kHighSuppression));
  EXPECT_EQ(2, aec()->aec_core()->nlp_mode);
  // Logging is switched off first so that the 1 read from the core further down can only come from
  // enabling auto delay.
  ASSERT_EQ(0, aec()->enable_delay_logging(false));
  EXPECT_EQ(0, aec()->aec_core()->delay_logging_enabled);
  ASSERT_EQ(0, aec()->enable_auto_delay(true));
  EXPECT_TRUE(aec()->is_delay_logging_enabled());  // auto delay needs the statistics
  EXPECT_EQ(1, aec()->aec_core()->delay_logging_enabled);

  apm_->set_magicId_routing(17, 3);
  // The routing mode is not among these arguments; the 3 found in the core comes from the module's
  // set_magicId_routing call. The second argument arrives as the hardware flag.
  ASSERT_EQ(0, aec()->SetAECSpecialConfig(17, 1, 0));
  EXPECT_EQ(17, aec()->aec_core()->magic_id);
  EXPECT_EQ(3, aec()->aec_core()->routing_mode);
  EXPECT_EQ(1, aec()->aec_core()->hardware_flag);

  // No stream delay has been set in this test so far, so the total is the offset alone.
  apm_->set_delay_offset_ms(20);
  EXPECT_EQ(20, aec()->aec_total_delay());

  // 48 kHz runs the handles as 32 kHz: two bands reach the canceller.
  ASSERT_EQ(0, apm_->set_sample_rate_hz(48000));
  EXPECT_EQ(32000, aec()->aec_core()->sampFreq);
  ASSERT_EQ(0, Render(48000));
  ASSERT_EQ(0, apm_->set_stream_delay_ms(40));
  EXPECT_EQ(0, Capture(48000));

  ASSERT_EQ(0, aec()->Enable(false));
  EXPECT_EQ(nullptr, aec()->aec_core());
  EXPECT_EQ(0, aec()->SetAECSpecialConfig(1, 0, 0));  // off: stored only
}

TEST_F(AecComponentTest, MoreFarChannelsThanHandlesIsRefused) {
  ASSERT_EQ(0, aec()->Enable(true));
  // A stereo far end handed straight to the component, without the module
  // re-initialising for it: there is one handle only.
  AudioBuffer buffer(2, 160);
  buffer.DeinterleaveFrom(Frame(far_.get(), 10, 16000, 2));
  // ProcessRenderAudio is called on the concrete wrapper, not through the interface pointer. The
  // cast yields null if the module hands out another type, hence the assertion before use.
  EchoCancellationImplWrapper* component =
      dynamic_cast<EchoCancellationImplWrapper*>(apm_->echo_cancellation());
  ASSERT_NE(nullptr, component);
  EXPECT_EQ(-14, component->ProcessRenderAudio(&buffer));
}

// The output lags the input by the block of the overlap-add (64 samples)
// plus the 48 samples the 80-sample frames leave queued against 64-sample
// blocks.
TEST_F(AecComponentTest, ImpulsesComeOutOneHundredTwelveSamplesLate) {
  ASSERT_EQ(0, aec()->Enable(true));
  const int kFrames = 200;
  std::vector<float> in, out;
  std::vector<int16_t> s(160);
  for (int k = 0; k < kFrames; ++k) {
    for (int i = 0; i < 160; ++i) {
      const int n = k * 160 + i;
      // One impulse every 997 samples, a spacing longer than the 400 given to BestDelay, so an
      // output impulse is not matched with a neighbouring input one. As 997 is no multiple of 160,
      // the position within the frame changes: sample 500 is at index 20 of its frame, sample 1497
      // at index 57.
      s[i] = (n % 997 == 500) ? 8000 : 0;
      in.push_back(s[i]);
    }
    ASSERT_EQ(0, Render());
    apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, 1);
    ASSERT_EQ(0, apm_->set_stream_delay_ms(20));
    ASSERT_EQ(0, apm_->ProcessStream(frame_.get()));
    for (int i = 0; i < 160; ++i) out.push_back(frame_->data_[i]);
  }
  EXPECT_EQ(112u, apm_test::BestDelay(in, out, 400));
}

TEST_F(AecComponentTest, SettersDuringProcessing) {
  ASSERT_EQ(0, aec()->Enable(true));
  ASSERT_EQ(0, aec()->enable_metrics(true));
  const int kFrames = 300;
  // Shared by the three threads. Failures are counted instead of asserted because a fatal
  // assertion would return from the lambda early, and in the capture thread that would leave done
  // unset and the setters looping for ever.
  std::atomic<int> failures(0);
  std::atomic<bool> done(false);
  std::thread capture([&] {
    // Each audio thread owns its frame and samples; the fixture's frames are left alone, so the
    // module is the only audio state they share.
    std::unique_ptr<AudioFrame> frame(new AudioFrame());
    std::vector<int16_t> s(160);
    for (int k = 0; k < kFrames; ++k) {
      for (int i = 0; i < 160; ++i) s[i] = static_cast<int16_t>((i * 97 + k * 13) % 4000 - 2000);
      apm_test::FillFrame(frame.get(), s.data(), 160, 16000, 1);
      apm_->set_stream_delay_ms(40);
      if (apm_->ProcessStream(frame.get()) != 0) ++failures;
    }
    done = true;
  });
  std::thread render([&] {
    std::unique_ptr<AudioFrame> frame(new AudioFrame());
    std::vector<int16_t> s(160);
    for (int k = 0; k < kFrames; ++k) {
      for (int i = 0; i < 160; ++i) s[i] = static_cast<int16_t>((i * 31 + k) % 6000 - 3000);
      apm_test::FillFrame(frame.get(), s.data(), 160, 16000, 1);
      if (apm_->AnalyzeReverseStream(frame.get()) != 0) ++failures;
    }
  });
  std::thread setters([&] {
    int k = 0;
    EchoCancellation::Metrics m;
    int a, b, c, d, e, f;
    float g;
    while (!done) {
      if (aec()->enable_nlp(k % 2 == 0) != 0) ++failures;
      if (aec()->enable_auto_delay(k % 3 == 0) != 0) ++failures;
      // Drift compensation stays off in this test, so captures do not depend on this value
      // arriving before a frame.
      aec()->set_stream_drift_samples(k % 5);
      if (aec()->SetAECSpecialConfig(k % 4, 0, k % 2) != 0) ++failures;
      aec()->aec_total_delay();
      // k % 3 stays within 0 to 2; level 3 would be refused with -6 and counted as a failure.
      if (aec()->set_suppression_level(
              static_cast<EchoCancellation::SuppressionLevel>(k % 3)) != 0) {
        ++failures;
      }
      // Must succeed on every pass, which holds because metrics were enabled before the threads
      // started; with metrics off it returns -12.
      if (aec()->GetMetrics(&m) != 0) ++failures;
      aec()->GetDelayMetrics(&a, &b, &g);
      aec()->GetAECReportMetrics(&a, &b, &c, &d, &e, &f);
      aec()->stream_has_echo();
      aec()->has_farend_signal();
      ++k;
    }
  });
  // Capture is joined first: it sets done after its last frame, and that is what lets the setters
  // thread end.
  capture.join();
  render.join();
  setters.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
}  // namespace KovraRTC
