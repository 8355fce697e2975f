// The module: result codes, the 48 kHz rule, file mixing and its queue,
// the call counter and the profile, silence, debug dumps, and the answers
// of the switches and slots that have no stage behind them yet.
#include "media/audio_processing/audio_processing_impl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "media/audio_processing/additions/bss.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/additions/music_detection.h"
#include "media/audio_processing/additions/music_detection_core.h"
#include "media/audio_processing/additions/music_detection_impl.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/level_estimator.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/audio_processing/voice_detection.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

class ApmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    apm_.reset(new AudioProcessingImpl(0));
    ASSERT_EQ(0, apm_->Initialize());
    frame_.reset(new AudioFrame());
  }
  void TearDown() override { kovra::profile::SetProfile("{}"); }

  // A frame of constant value.
  AudioFrame* Frame(int16_t value, int rate = 16000, int channels = 1) {
    std::vector<int16_t> s(static_cast<size_t>(rate / 100) * channels, value);
    apm_test::FillFrame(frame_.get(), s.data(), rate / 100, rate, channels);
    return frame_.get();
  }

  std::unique_ptr<AudioProcessingImpl> apm_;
  std::unique_ptr<AudioFrame> frame_;
};

struct CodeCase {
  const char* name;
  std::function<int(AudioProcessingImpl*, AudioFrame*)> call;
  int code;
};

class ApmCodeTest : public ApmTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ApmCodeTest, ResultCode) {
  std::vector<int16_t> s(160, 0);
  apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, 1);
  EXPECT_EQ(GetParam().code, GetParam().call(apm_.get(), frame_.get())) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ApmCodeTest,
    ::testing::Values(
        CodeCase{"null frame",
                 [](AudioProcessingImpl* a, AudioFrame*) { return a->ProcessStream(nullptr); }, -5},
        CodeCase{"rate differs",
                 [](AudioProcessingImpl* a, AudioFrame* f) {
                   f->sample_rate_hz_ = 32000;
                   return a->ProcessStream(f);
                 },
                 -7},
        CodeCase{"channels differ",
                 [](AudioProcessingImpl* a, AudioFrame* f) {
                   f->num_channels_ = 2;
                   return a->ProcessStream(f);
                 },
                 -9},
        CodeCase{"length differs",
                 [](AudioProcessingImpl* a, AudioFrame* f) {
                   f->samples_per_channel_ = 80;
                   return a->ProcessStream(f);
                 },
                 -8},
        CodeCase{"good frame",
                 [](AudioProcessingImpl* a, AudioFrame* f) { return a->ProcessStream(f); }, 0},
        CodeCase{"rate 44100",
                 [](AudioProcessingImpl* a, AudioFrame*) { return a->set_sample_rate_hz(44100); },
                 -6},
        CodeCase{"more outputs",
                 [](AudioProcessingImpl* a, AudioFrame*) { return a->set_num_channels(1, 2); }, -6},
        CodeCase{"three channels",
                 [](AudioProcessingImpl* a, AudioFrame*) { return a->set_num_channels(3, 3); }, -6},
        CodeCase{"three reverse",
                 [](AudioProcessingImpl* a, AudioFrame*) { return a->set_num_reverse_channels(3); },
                 -6},
        CodeCase{"far end of three",
                 [](AudioProcessingImpl* a, AudioFrame* f) {
                   f->num_channels_ = 3;
                   return a->AnalyzeReverseStream(f);
                 },
                 -6},
        CodeCase{
            "null far end",
            [](AudioProcessingImpl* a, AudioFrame*) { return a->AnalyzeReverseStream(nullptr); },
            -5},
        CodeCase{
            "null dump name",
            [](AudioProcessingImpl* a, AudioFrame*) { return a->StartDebugRecording(nullptr); },
            -5},
        CodeCase{"delay 600",
                 [](AudioProcessingImpl* a, AudioFrame*) {
                   int r = a->set_stream_delay_ms(600);
                   return r * 1000 + a->stream_delay_ms();
                 },
                 -13 * 1000 + 500},
        CodeCase{"delay -10 offset 20",
                 [](AudioProcessingImpl* a, AudioFrame*) {
                   a->set_delay_offset_ms(20);
                   int r = a->set_stream_delay_ms(-10);
                   return r * 1000 + a->stream_delay_ms();
                 },
                 10},
        CodeCase{"delay -30 offset 20",
                 [](AudioProcessingImpl* a, AudioFrame*) {
                   a->set_delay_offset_ms(20);
                   int r = a->set_stream_delay_ms(-30);
                   return r * 1000 + a->stream_delay_ms();
                 },
                 -13 * 1000},
        CodeCase{"clamped delay still processes",
                 [](AudioProcessingImpl* a, AudioFrame* f) {
                   a->set_stream_delay_ms(900);
                   return a->ProcessStream(f);
                 },
                 0}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::to_string(info.index); });

TEST_F(ApmTest, SampleRateReads32000OnlyInsideA48kFrame) {
  ASSERT_EQ(0, apm_->set_sample_rate_hz(48000));
  int seen = 0, split = 0;
  apm_->SetCaptureProbeForTesting([&](const AudioProcessingImpl& a) {
    seen = a.sample_rate_hz();
    split = a.split_sample_rate_hz();
    return 0;
  });
  ASSERT_EQ(0, apm_->ProcessStream(Frame(100, 48000)));
  EXPECT_EQ(32000, seen);
  EXPECT_EQ(16000, split);
  EXPECT_EQ(48000, apm_->sample_rate_hz());
  // A failing stage ends the frame with its code and the rate is restored.
  apm_->SetCaptureProbeForTesting([](const AudioProcessingImpl&) { return -11; });
  EXPECT_EQ(-11, apm_->ProcessStream(Frame(100, 48000)));
  EXPECT_EQ(48000, apm_->sample_rate_hz());
  // The next frame is processed normally.
  apm_->SetCaptureProbeForTesting(nullptr);
  EXPECT_EQ(0, apm_->ProcessStream(Frame(100, 48000)));
}

TEST_F(ApmTest, StereoFrameMixedToMonoAt48k) {
  ASSERT_EQ(0, apm_->set_sample_rate_hz(48000));
  ASSERT_EQ(0, apm_->set_num_channels(2, 1));
  std::vector<int16_t> s(960);
  for (int i = 0; i < 480; ++i) {
    s[2 * i] = 1000;
    s[2 * i + 1] = 3000;
  }
  apm_test::FillFrame(frame_.get(), s.data(), 480, 48000, 2);
  ASSERT_EQ(0, apm_->ProcessStream(frame_.get()));
  EXPECT_EQ(1, frame_->num_channels_);
  // The mix of 1000 and 3000 after the three-band split and merge.
  EXPECT_NEAR(2000, frame_->data_[300], 300);
}

TEST_F(ApmTest, EverythingOffLeavesStereoUnchanged) {
  ASSERT_EQ(0, apm_->set_num_channels(2, 2));
  std::vector<int16_t> s(320);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(i * 37);
  apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, 2);
  ASSERT_EQ(0, apm_->ProcessStream(frame_.get()));
  EXPECT_TRUE(std::equal(s.begin(), s.end(), frame_->data_));
}

// At 32 kHz the bands are split and merged only when a component that
// changes audio is on: the level estimator alone leaves the samples alone,
// the high-pass filter brings the split, its filter and the merge.
TEST_F(ApmTest, ThirtyTwoKilohertzSplitsOnlyWhenDataIsProcessed) {
  ASSERT_EQ(0, apm_->set_sample_rate_hz(32000));
  std::vector<int16_t> s(320);
  for (int i = 0; i < 320; ++i) s[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
  apm_test::FillFrame(frame_.get(), s.data(), 320, 32000, 1);
  ASSERT_EQ(0, apm_->ProcessStream(frame_.get()));
  EXPECT_TRUE(std::equal(s.begin(), s.end(), frame_->data_));
  ASSERT_EQ(0, apm_->level_estimator()->Enable(true));
  EXPECT_FALSE(apm_->is_data_processed());
  apm_test::FillFrame(frame_.get(), s.data(), 320, 32000, 1);
  ASSERT_EQ(0, apm_->ProcessStream(frame_.get()));
  EXPECT_TRUE(std::equal(s.begin(), s.end(), frame_->data_));
  ASSERT_EQ(0, apm_->high_pass_filter()->Enable(true));
  EXPECT_TRUE(apm_->is_data_processed());
  apm_test::FillFrame(frame_.get(), s.data(), 320, 32000, 1);
  ASSERT_EQ(0, apm_->ProcessStream(frame_.get()));
  EXPECT_FALSE(std::equal(s.begin(), s.end(), frame_->data_));
}

TEST_F(ApmTest, FileMixingStartsAtFivePacketsAndTakesOnePerFrame) {
  const std::vector<int16_t> packet(160, 1000);
  // Frames 1-4: a packet queued before each, nothing mixed yet.
  for (int k = 1; k <= 4; ++k) {
    ASSERT_EQ(0, apm_->PushAudioPacket(packet.data(), 160, 1, 16000, kFileMixReplace));
    ASSERT_EQ(0, apm_->ProcessStream(Frame(7)));
    EXPECT_EQ(7, frame_->data_[80]) << "frame " << k;
  }
  // Frame 5: mixing starts, one packet per frame.
  ASSERT_EQ(0, apm_->PushAudioPacket(packet.data(), 160, 1, 16000, kFileMixReplace));
  ASSERT_EQ(0, apm_->ProcessStream(Frame(7)));
  EXPECT_NEAR(1000, frame_->data_[80], 2);
  EXPECT_EQ(4u, apm_->queued_audio_packets());
  // Drain the rest.
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(0, apm_->ProcessStream(Frame(7)));
    EXPECT_NEAR(1000, frame_->data_[80], 2);
  }
  EXPECT_EQ(0u, apm_->queued_audio_packets());
  // Empty: mixing stops; one new packet waits until five are queued again.
  ASSERT_EQ(0, apm_->ProcessStream(Frame(7)));
  EXPECT_EQ(7, frame_->data_[80]);
  ASSERT_EQ(0, apm_->PushAudioPacket(packet.data(), 160, 1, 16000, kFileMixAdd));
  ASSERT_EQ(0, apm_->ProcessStream(Frame(7)));
  EXPECT_EQ(7, frame_->data_[80]);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(0, apm_->PushAudioPacket(packet.data(), 160, 1, 16000, kFileMixAdd));
  }
  // Mode 1 adds with saturation.
  ASSERT_EQ(0, apm_->ProcessStream(Frame(32000)));
  EXPECT_EQ(32767, frame_->data_[80]);
  ASSERT_EQ(0, apm_->ProcessStream(Frame(7)));
  EXPECT_NEAR(1007, frame_->data_[80], 2);
}

TEST_F(ApmTest, StereoPacketsUpmixTheFrameForAStereoCodec) {
  apm_->NotifyUsingStereoCodec(true);
  std::vector<int16_t> packet(320);
  for (int i = 0; i < 160; ++i) {
    packet[2 * i] = 1000;
    packet[2 * i + 1] = -1000;
  }
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(0, apm_->PushAudioPacket(packet.data(), 160, 2, 16000, kFileMixReplace));
  }
  ASSERT_EQ(0, apm_->ProcessStream(Frame(7)));
  EXPECT_EQ(2, frame_->num_channels_);
  EXPECT_NEAR(1000, frame_->data_[160], 2);
  EXPECT_NEAR(-1000, frame_->data_[161], 2);
}

TEST_F(ApmTest, PacketQueueIsBoundedAndRefusesBadPackets) {
  const std::vector<int16_t> packet(1920, 5);
  for (int k = 0; k < 60; ++k) {
    ASSERT_EQ(0, apm_->PushAudioPacket(packet.data(), 160, 1, 16000, kFileMixAdd));
  }
  EXPECT_EQ(50u, apm_->queued_audio_packets());
  EXPECT_EQ(10, apm_->dropped_audio_packets());
  EXPECT_EQ(-5, apm_->PushAudioPacket(nullptr, 160, 1, 16000, kFileMixAdd));
  EXPECT_EQ(-6, apm_->PushAudioPacket(packet.data(), 320, 1, 16000, kFileMixAdd));  // 20 ms
  EXPECT_EQ(-6, apm_->PushAudioPacket(packet.data(), 160, 3, 16000, kFileMixAdd));
  EXPECT_EQ(-6, apm_->PushAudioPacket(packet.data(), 160, 0, 16000, kFileMixAdd));
  EXPECT_EQ(-6, apm_->PushAudioPacket(packet.data(), 0, 1, 16000, kFileMixAdd));
  EXPECT_EQ(-6, apm_->PushAudioPacket(packet.data(), 160, 1, 0, kFileMixAdd));
  EXPECT_EQ(50u, apm_->queued_audio_packets());
  apm_->ClearAudioPacketQueue();
  EXPECT_EQ(0u, apm_->queued_audio_packets());
  // 10 ms of 96 kHz stereo is valid and fits a 48 kHz stereo frame.
  ASSERT_EQ(0, apm_->set_sample_rate_hz(48000));
  ASSERT_EQ(0, apm_->set_num_channels(2, 2));
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(0, apm_->PushAudioPacket(packet.data(), 960, 2, 96000, kFileMixReplace));
  }
  ASSERT_EQ(0, apm_->ProcessStream(Frame(0, 48000, 2)));
  EXPECT_NEAR(5, frame_->data_[900], 2);
}

TEST_F(ApmTest, CallCounterFollowsAppMode) {
  ASSERT_EQ(0, apm_->ProcessStream(Frame(1)));
  ASSERT_EQ(0, apm_->ProcessStream(Frame(1)));
  EXPECT_EQ(-2, apm_->get_apm_call_count());
  ASSERT_EQ(0, apm_->AnalyzeReverseStream(Frame(1)));
  EXPECT_EQ(-1, apm_->get_apm_call_count());
  // The profile changes while the module runs: the next frame sees it.
  kovra::profile::MergeProfile("{\"audioEngine\":{\"appMode\":6}}");
  ASSERT_EQ(0, apm_->ProcessStream(Frame(1)));
  ASSERT_EQ(0, apm_->AnalyzeReverseStream(Frame(1)));
  EXPECT_EQ(-1, apm_->get_apm_call_count());
  kovra::profile::SetAudioEngineIntValue("appMode", 4);
  ASSERT_EQ(0, apm_->ProcessStream(Frame(1)));
  EXPECT_EQ(-2, apm_->get_apm_call_count());
  EXPECT_EQ(0, apm_->set_apm_call_count(0));
  EXPECT_EQ(0, apm_->get_apm_call_count());
}

TEST_F(ApmTest, SilenceOfSignal) {
  ASSERT_EQ(0, apm_->ProcessStream(Frame(0)));
  ASSERT_EQ(0, apm_->ProcessStream(Frame(0)));
  EXPECT_TRUE(apm_->SilenceOfSignal(kLoudnessNearEnd));
  EXPECT_FALSE(apm_->SilenceOfSignal(kLoudnessNearEnd));  // nothing since
  ASSERT_EQ(0, apm_->ProcessStream(Frame(0)));
  std::vector<int16_t> s(160, 0);
  s[100] = 1;
  apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm_->ProcessStream(frame_.get()));
  EXPECT_FALSE(apm_->SilenceOfSignal(kLoudnessFarEnd));
  ASSERT_EQ(0, apm_->ProcessStream(Frame(0)));
  EXPECT_TRUE(apm_->SilenceOfSignal(kLoudnessNearEnd));
}

TEST_F(ApmTest, FarEndMeterAndDeviceAttenuation) {
  std::vector<int16_t> s(160);
  for (int i = 0; i < 160; ++i) s[i] = i % 2 ? -32768 : 32767;
  apm_test::FillFrame(frame_.get(), s.data(), 160, 16000, 1);
  apm_->PerformFarendVolumeCalculation(frame_.get());
  EXPECT_EQ(127, apm_->LoudnessOfSignal(kLoudnessFarEnd));
  EXPECT_EQ(0, apm_->LoudnessOfSignal(kLoudnessFarEnd));
  // No device yet: no attenuation.
  EXPECT_EQ(0, apm_->get_magicId());
  EXPECT_EQ(1, apm_->get_routing_mode());
  ASSERT_EQ(0, apm_->ScaleReverseStream(Frame(1000)));
  EXPECT_EQ(1000, frame_->data_[0]);
  apm_->set_magicId_routing(990, 2);
  ASSERT_EQ(0, apm_->ScaleReverseStream(Frame(1000)));
  EXPECT_EQ(500, frame_->data_[0]);
  ASSERT_EQ(0, apm_->ScaleReverseStream(Frame(1000, 16000, 2)));
  EXPECT_EQ(1000, frame_->data_[0]);
}

class ScopedDirectory {
 public:
  ScopedDirectory() {
    char pattern[] = "/tmp/kovra_apm_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~ScopedDirectory() {
    SetAudioProcessingDumpDirectory("");
    kovra_test::RunCommand("rm -rf '" + path_ + "'");
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST_F(ApmTest, DebugDumpsGoToTheLogDirectoryOnly) {
  ScopedDirectory dir;
  // Without a log directory nothing is written and the caller hears so.
  EXPECT_EQ(-1, apm_->StartDebugRecording("apm"));
  ASSERT_EQ(0, SetAudioProcessingDumpDirectory(dir.path()));
  // The name selects no path.
  EXPECT_EQ(0, apm_->StartDebugRecording("../../etc/evil"));
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(0, apm_->ProcessStream(Frame(5)));
    ASSERT_EQ(0, apm_->ScaleReverseStream(Frame(6)));
  }
  EXPECT_EQ(0, apm_->StopDebugRecording());
  EXPECT_EQ(3 * 160 * 2, FileSize(dir.path() + "/near_in.pcm"));
  EXPECT_EQ(3 * 160 * 2, FileSize(dir.path() + "/near_out.pcm"));
  EXPECT_EQ(3 * 160 * 2, FileSize(dir.path() + "/far_in.pcm"));
  EXPECT_EQ(-1, FileSize("near_in.pcm"));
  EXPECT_EQ(-1, FileSize(dir.path() + "/../../etc/evil"));
  // After stopping nothing more is written.
  ASSERT_EQ(0, apm_->ProcessStream(Frame(5)));
  EXPECT_EQ(3 * 160 * 2, FileSize(dir.path() + "/near_in.pcm"));
  // A dump that cannot be created fails the call and leaves recording off.
  ASSERT_EQ(0, mkdir((dir.path() + "/sub").c_str(), 0755));
  ASSERT_EQ(0, mkdir((dir.path() + "/sub/near_out.pcm").c_str(), 0755));
  ASSERT_EQ(0, SetAudioProcessingDumpDirectory(dir.path() + "/sub"));
  EXPECT_EQ(-1, apm_->StartDebugRecording("apm"));
  ASSERT_EQ(0, apm_->ProcessStream(Frame(5)));
  EXPECT_EQ(0, FileSize(dir.path() + "/sub/near_in.pcm"));
  EXPECT_EQ(-1, SetAudioProcessingDumpDirectory(dir.path() + "/missing"));
}

TEST_F(ApmTest, TransientSwitchAnswersZeroAndFalseAndChangesNothing) {
  ASSERT_EQ(0, apm_->ProcessStream(Frame(1234)));
  const int16_t before = frame_->data_[10];
  EXPECT_EQ(0, apm_->SetTransientSuppressorStatus(true));
  EXPECT_FALSE(apm_->GetTransientSuppressorStatus());
  ASSERT_EQ(0, apm_->ProcessStream(Frame(1234)));
  EXPECT_EQ(before, frame_->data_[10]);
}

TEST_F(ApmTest, MusicDetectionHasOneInstanceAndNoAnalysis) {
  MusicDetectionImpl* md = static_cast<MusicDetectionImpl*>(apm_->music_detection());
  EXPECT_FLOAT_EQ(0.f, md->musicProbability());
  EXPECT_EQ(nullptr, md->instance());
  ASSERT_EQ(0, md->Enable(true));
  EXPECT_TRUE(md->is_enabled());
  void* instance = md->instance();
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ(16000, KovraRtcMd_SampleRate(static_cast<KovraRtcMdInst*>(instance)));
  ASSERT_EQ(0, apm_->Initialize());
  EXPECT_EQ(instance, md->instance());
  ASSERT_EQ(0, apm_->ProcessStream(Frame(1000)));
  EXPECT_FLOAT_EQ(0.f, md->musicProbability());
  // 8 kHz is not a rate the detector takes: the module's initialisation fails.
  EXPECT_EQ(-1, apm_->set_sample_rate_hz(8000));
  ASSERT_EQ(0, md->Enable(false));
  EXPECT_EQ(0, apm_->Initialize());
}

// A fresh module has every stage but the enhancer switched off and reports
// nothing.
TEST_F(ApmTest, FreshModuleReportsNothing) {
  EXPECT_FALSE(apm_->echo_cancellation()->is_enabled());
  EXPECT_FALSE(apm_->echo_cancellation()->stream_has_echo());
  EXPECT_FALSE(apm_->voice_detection()->stream_has_voice());
  EXPECT_EQ(0, apm_->exception_detection()->howling_state());
  EXPECT_FALSE(apm_->is_data_processed());
  // The enhancer exists from initialisation (applicationMode is not 1) and
  // starts at intensity 1; switching it off keeps it.
  EXPECT_TRUE(apm_->GetIntelligibilityStatus());
  EXPECT_EQ(1, apm_->GetIntelligibilityIntensity());
  EXPECT_EQ(0, apm_->SetIntelligibilityStatus(false));
  EXPECT_FALSE(apm_->GetIntelligibilityStatus());
  EXPECT_EQ(0, apm_->SetIntelligibilityStatus(true));
  EXPECT_TRUE(apm_->GetIntelligibilityStatus());
}

TEST(ApmCreateTest, LiveBroadcastingAtConstructionMeansNoEnhancer) {
  kovra::profile::SetProfile("{\"audioEngine\":{\"applicationMode\":1}}");
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  kovra::profile::SetProfile("{}");
  // Read once at construction: a later change does not grant it.
  EXPECT_EQ(0, apm->SetIntelligibilityStatus(true));
  EXPECT_FALSE(apm->GetIntelligibilityStatus());
  EXPECT_EQ(0, apm->GetIntelligibilityIntensity());
}

TEST(ApmCreateTest, CreateInitialisesAndRejectsNothingByDefault) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(7));
  ASSERT_NE(nullptr, apm);
  EXPECT_EQ(16000, apm->sample_rate_hz());
  EXPECT_EQ(1, apm->num_input_channels());
  EXPECT_EQ(-1, apm->TimeUntilNextProcess());
  EXPECT_EQ(-1, apm->Process());
  EXPECT_EQ(0, apm->ChangeUniqueId(9));
}

}  // namespace
}  // namespace KovraRTC
