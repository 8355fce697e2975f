// Voice detection in the module: its settings and their codes, the mapping
// of likelihood to the detector's mode, outside verdicts, windows of 20 and
// 30 ms gathered from 10 ms frames, and the verdict reaching the frame on
// espeak-ng speech between stretches of silence at every rate.
#include "media/audio_processing/voice_detection_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_processing/audio_processing_impl.h"
#include "media/audio_processing/vad/vad.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

// The fixture's layout: silence, then speech, then silence.
const double kLeadSilenceS = 0.8;
const double kTrailSilenceS = 1.2;

class VoiceDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    apm_.reset(new AudioProcessingImpl(0));
    ASSERT_EQ(0, apm_->Initialize());
    vd_ = apm_->voice_detection();
  }
  void TearDown() override { kovra::profile::SetProfile("{}"); }

  // Runs the samples through the module 10 ms at a time and returns each
  // frame's voice activity.
  std::vector<AudioFrame::VADActivity> Run(const std::vector<int16_t>& pcm, int rate,
                                           int channels) {
    std::vector<AudioFrame::VADActivity> out;
    const size_t spc = static_cast<size_t>(rate / 100);
    const size_t step = spc * channels;
    AudioFrame frame;
    for (size_t off = 0; off + step <= pcm.size(); off += step) {
      apm_test::FillFrame(&frame, pcm.data() + off, static_cast<int>(spc), rate, channels);
      EXPECT_EQ(0, apm_->ProcessStream(&frame));
      out.push_back(frame.vad_activity_);
    }
    return out;
  }

  AudioFrame::VADActivity OneFrame(int16_t value, int rate = 16000) {
    std::vector<int16_t> s(static_cast<size_t>(rate / 100), value);
    AudioFrame frame;
    apm_test::FillFrame(&frame, s.data(), rate / 100, rate, 1);
    EXPECT_EQ(0, apm_->ProcessStream(&frame));
    return frame.vad_activity_;
  }

  std::unique_ptr<AudioProcessingImpl> apm_;
  VoiceDetection* vd_ = nullptr;
};

// The detector's own decisions on consecutive windows of window_ms, spread
// over the 10 ms frames: a frame carries the decision of the last window
// completed by it or before it; frames before the first window none (-1).
std::vector<int> DirectDecisions(const std::vector<int16_t>& pcm, int rate, int mode,
                                 int window_ms) {
  VadInst* vad = KovraRtcVad_Create();
  EXPECT_EQ(0, KovraRtcVad_Init(vad));
  EXPECT_EQ(0, KovraRtcVad_set_mode(vad, mode));
  const size_t piece = static_cast<size_t>(rate / 100);
  const size_t window = piece * static_cast<size_t>(window_ms / 10);
  std::vector<int> out;
  int last = -1;
  for (size_t off = 0; off + piece <= pcm.size(); off += piece) {
    const size_t end = off + piece;
    if (end % window == 0) {
      last = KovraRtcVad_Process(vad, rate, pcm.data() + end - window, window);
    }
    out.push_back(last);
  }
  KovraRtcVad_Free(vad);
  return out;
}

int AsDecision(AudioFrame::VADActivity a) {
  return a == AudioFrame::kVadActive ? 1 : a == AudioFrame::kVadPassive ? 0 : -1;
}

TEST_F(VoiceDetectionTest, StartsDisabledWithLowLikelihoodAndTenMsFrames) {
  EXPECT_FALSE(vd_->is_enabled());
  EXPECT_FALSE(vd_->stream_has_voice());
  EXPECT_EQ(VoiceDetection::kLowLikelihood, vd_->likelihood());
  EXPECT_EQ(10, vd_->frame_size_ms());
  // Disabled, it gives no verdict: the frame's activity passes unchanged.
  EXPECT_EQ(AudioFrame::kVadUnknown, OneFrame(8000));
  EXPECT_FALSE(apm_->is_data_processed());
}

struct SettingCase {
  const char* name;
  bool enabled;
  int value;
  int code;
};

class VoiceDetectionLikelihoodTest : public VoiceDetectionTest,
                                     public ::testing::WithParamInterface<SettingCase> {};

TEST_P(VoiceDetectionLikelihoodTest, SetLikelihood) {
  const SettingCase& c = GetParam();
  ASSERT_EQ(0, vd_->Enable(c.enabled));
  EXPECT_EQ(c.code, vd_->set_likelihood(static_cast<VoiceDetection::Likelihood>(c.value)));
  EXPECT_EQ(c.code == 0 ? c.value : VoiceDetection::kLowLikelihood, vd_->likelihood());
}

INSTANTIATE_TEST_SUITE_P(
    Values, VoiceDetectionLikelihoodTest,
    ::testing::Values(SettingCase{"VeryLow", true, 0, 0}, SettingCase{"Low", true, 1, 0},
                      SettingCase{"Moderate", true, 2, 0}, SettingCase{"High", true, 3, 0},
                      SettingCase{"HighDisabled", false, 3, 0},
                      SettingCase{"Negative", true, -1, -6}, SettingCase{"Four", true, 4, -6},
                      SettingCase{"FourDisabled", false, 4, -6}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

class VoiceDetectionFrameSizeTest : public VoiceDetectionTest,
                                    public ::testing::WithParamInterface<SettingCase> {};

TEST_P(VoiceDetectionFrameSizeTest, SetFrameSize) {
  const SettingCase& c = GetParam();
  ASSERT_EQ(0, vd_->Enable(c.enabled));
  EXPECT_EQ(c.code, vd_->set_frame_size_ms(c.value));
  EXPECT_EQ(c.code == 0 ? c.value : 10, vd_->frame_size_ms());
  if (c.enabled && c.code == 0) {
    auto* impl = static_cast<VoiceDetectionImpl*>(vd_);
    EXPECT_EQ(c.value * 16, impl->frame_size_samples());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, VoiceDetectionFrameSizeTest,
    ::testing::Values(SettingCase{"Ten", true, 10, 0}, SettingCase{"Twenty", true, 20, 0},
                      SettingCase{"Thirty", true, 30, 0},
                      SettingCase{"ThirtyDisabled", false, 30, 0},
                      SettingCase{"Fifteen", true, 15, -6}, SettingCase{"Zero", true, 0, -6},
                      SettingCase{"Forty", true, 40, -6},
                      SettingCase{"FifteenDisabled", false, 15, -6}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

TEST_F(VoiceDetectionTest, FrameSizeInSamplesFollowsTheSplitRate) {
  const struct {
    int rate;
    int ms;
    int samples;
  } cases[] = {{8000, 10, 80}, {8000, 30, 240}, {16000, 20, 320},
               {32000, 10, 160}, {32000, 30, 480}, {48000, 20, 320}};
  ASSERT_EQ(0, vd_->Enable(true));
  auto* impl = static_cast<VoiceDetectionImpl*>(vd_);
  for (const auto& c : cases) {
    ASSERT_EQ(0, apm_->set_sample_rate_hz(c.rate)) << c.rate;
    ASSERT_EQ(0, vd_->set_frame_size_ms(c.ms)) << c.rate;
    EXPECT_EQ(c.samples, impl->frame_size_samples()) << c.rate << " Hz " << c.ms << " ms";
  }
}

TEST_F(VoiceDetectionTest, OutsideVerdictHoldsForOneFrame) {
  ASSERT_EQ(0, vd_->Enable(true));
  // Silence: the detector says passive.
  EXPECT_EQ(AudioFrame::kVadPassive, OneFrame(0));
  EXPECT_FALSE(vd_->stream_has_voice());

  EXPECT_EQ(0, vd_->set_stream_has_voice(true));
  EXPECT_TRUE(vd_->stream_has_voice());
  EXPECT_EQ(AudioFrame::kVadActive, OneFrame(0));
  EXPECT_TRUE(vd_->stream_has_voice());
  // The next frame runs the detector again.
  EXPECT_EQ(AudioFrame::kVadPassive, OneFrame(0));
  EXPECT_FALSE(vd_->stream_has_voice());

  EXPECT_EQ(0, vd_->set_stream_has_voice(false));
  EXPECT_EQ(AudioFrame::kVadPassive, OneFrame(0));
  EXPECT_FALSE(vd_->stream_has_voice());
}

TEST_F(VoiceDetectionTest, ModuleInitialisationDropsAnOutsideVerdict) {
  ASSERT_EQ(0, vd_->Enable(true));
  EXPECT_EQ(0, vd_->set_stream_has_voice(true));
  ASSERT_EQ(0, apm_->Initialize());
  EXPECT_EQ(AudioFrame::kVadPassive, OneFrame(0));
  EXPECT_FALSE(vd_->stream_has_voice());
}

TEST_F(VoiceDetectionTest, DisablingStopsTheVerdict) {
  ASSERT_EQ(0, vd_->Enable(true));
  EXPECT_TRUE(vd_->is_enabled());
  EXPECT_EQ(AudioFrame::kVadPassive, OneFrame(0));
  ASSERT_EQ(0, vd_->Enable(false));
  EXPECT_FALSE(vd_->is_enabled());
  EXPECT_EQ(AudioFrame::kVadUnknown, OneFrame(0));
}

// With only voice detection on, a 32 kHz frame is split for the detector but
// its samples leave the module unchanged.
TEST_F(VoiceDetectionTest, ThirtyTwoKilohertzSamplesUnchanged) {
  const std::vector<int16_t> pcm = apm_test::ReadFixture("apm_vad_32000_1.wav");
  ASSERT_FALSE(pcm.empty());
  ASSERT_EQ(0, apm_->set_sample_rate_hz(32000));
  ASSERT_EQ(0, vd_->Enable(true));
  AudioFrame frame;
  int decided = 0;
  for (size_t off = 0; off + 320 <= pcm.size(); off += 320) {
    apm_test::FillFrame(&frame, pcm.data() + off, 320, 32000, 1);
    ASSERT_EQ(0, apm_->ProcessStream(&frame));
    ASSERT_TRUE(std::equal(frame.data_, frame.data_ + 320, pcm.data() + off)) << off;
    decided += frame.vad_activity_ != AudioFrame::kVadUnknown;
  }
  EXPECT_EQ(static_cast<int>(pcm.size() / 320), decided);
}

// The module hands the detector its low band at the split rate; at 8 and
// 16 kHz that band is the frame itself, so the module's verdicts equal the
// detector's own on the same signal, for every likelihood (mode 3 - it) and
// window. Windows of 20 and 30 ms are gathered from 10 ms frames: before the
// first one is full the frame keeps its own activity, then each frame
// carries the last window's verdict.
struct WindowCase {
  int rate;
  int likelihood;
  int window_ms;
};

class VoiceDetectionWindowTest : public VoiceDetectionTest,
                                 public ::testing::WithParamInterface<WindowCase> {};

TEST_P(VoiceDetectionWindowTest, EqualsTheDetectorOnTheSameWindows) {
  const WindowCase& c = GetParam();
  const std::vector<int16_t> pcm =
      apm_test::ReadFixture("apm_vad_" + std::to_string(c.rate) + "_1.wav");
  ASSERT_FALSE(pcm.empty());
  ASSERT_EQ(0, apm_->set_sample_rate_hz(c.rate));
  ASSERT_EQ(0, vd_->Enable(true));
  ASSERT_EQ(0, vd_->set_likelihood(static_cast<VoiceDetection::Likelihood>(c.likelihood)));
  ASSERT_EQ(0, vd_->set_frame_size_ms(c.window_ms));

  const std::vector<AudioFrame::VADActivity> got = Run(pcm, c.rate, 1);
  const std::vector<int> want = DirectDecisions(pcm, c.rate, 3 - c.likelihood, c.window_ms);
  ASSERT_EQ(want.size(), got.size());
  int speech_frames = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(want[i], AsDecision(got[i])) << "frame " << i;
    speech_frames += want[i] == 1;
  }
  // Both verdicts occur, so the comparison means something.
  EXPECT_GT(speech_frames, 50);
  EXPECT_LT(speech_frames, static_cast<int>(got.size()) - 50);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceDetectionWindowTest,
    ::testing::Values(WindowCase{16000, 0, 10}, WindowCase{16000, 1, 10},
                      WindowCase{16000, 2, 10}, WindowCase{16000, 3, 10},
                      WindowCase{8000, 1, 10}, WindowCase{8000, 1, 20}, WindowCase{8000, 1, 30},
                      WindowCase{16000, 1, 20}, WindowCase{16000, 0, 30},
                      WindowCase{16000, 3, 30}),
    [](const ::testing::TestParamInfo<WindowCase>& info) {
      return std::to_string(info.param.rate) + "Hz_likelihood" +
             std::to_string(info.param.likelihood) + "_" + std::to_string(info.param.window_ms) +
             "ms";
    });

TEST_F(VoiceDetectionTest, LikelihoodChangesTheVerdicts) {
  const std::vector<int16_t> pcm = apm_test::ReadFixture("apm_vad_16000_1.wav");
  ASSERT_FALSE(pcm.empty());
  ASSERT_EQ(0, vd_->Enable(true));
  int active[4] = {0, 0, 0, 0};
  for (int l = 0; l < 4; ++l) {
    ASSERT_EQ(0, apm_->Initialize());
    ASSERT_EQ(0, vd_->set_likelihood(static_cast<VoiceDetection::Likelihood>(l)));
    for (AudioFrame::VADActivity a : Run(pcm, 16000, 1)) active[l] += a == AudioFrame::kVadActive;
  }
  // A more demanding likelihood (a less aggressive detector) never calls
  // fewer frames voice, and the extremes differ.
  EXPECT_LE(active[0], active[1]);
  EXPECT_LE(active[1], active[2]);
  EXPECT_LE(active[2], active[3]);
  EXPECT_LT(active[0], active[3]);
}

// Speech between silences through the whole module, at every rate and
// window, mono and two channels (mixed by the detector or by the module):
// speech is called voice, the silences after the detector's hangover are
// not.
struct SpeechCase {
  const char* fixture;
  int rate;
  int in_channels;
  int out_channels;
  int window_ms;
};

class VoiceDetectionSpeechTest : public VoiceDetectionTest,
                                 public ::testing::WithParamInterface<SpeechCase> {};

TEST_P(VoiceDetectionSpeechTest, SpeechIsVoiceAndSilenceIsNot) {
  const SpeechCase& c = GetParam();
  const std::vector<int16_t> pcm = apm_test::ReadFixture(c.fixture);
  ASSERT_FALSE(pcm.empty());
  ASSERT_EQ(0, apm_->set_sample_rate_hz(c.rate));
  ASSERT_EQ(0, apm_->set_num_channels(c.in_channels, c.out_channels));
  ASSERT_EQ(0, vd_->Enable(true));
  ASSERT_EQ(0, vd_->set_frame_size_ms(c.window_ms));
  const std::vector<AudioFrame::VADActivity> got = Run(pcm, c.rate, c.in_channels);
  ASSERT_FALSE(got.empty());

  const int frames = static_cast<int>(got.size());
  const int speech_from = static_cast<int>(kLeadSilenceS * 100);
  const int speech_to = frames - static_cast<int>(kTrailSilenceS * 100);
  // The first 100 ms let the model settle; the 400 ms after speech cover
  // the hangover.
  int lead = 0, lead_fa = 0, speech = 0, hits = 0, trail = 0, trail_fa = 0, undecided = 0;
  for (int i = 0; i < frames; ++i) {
    const int d = AsDecision(got[i]);
    if (d < 0) {
      ++undecided;
      continue;
    }
    if (i >= 10 && i < speech_from) {
      ++lead;
      lead_fa += d;
    } else if (i >= speech_from && i < speech_to) {
      ++speech;
      hits += d;
    } else if (i >= speech_to + 40) {
      ++trail;
      trail_fa += d;
    }
  }
  // Only the frames before the first full window go without a verdict.
  EXPECT_EQ(c.window_ms / 10 - 1, undecided);
  EXPECT_TRUE(vd_->stream_has_voice() == (got.back() == AudioFrame::kVadActive));
  ASSERT_GT(speech, 0);
  const double hit_rate = 100.0 * hits / speech;
  const double fa_rate = 100.0 * (lead_fa + trail_fa) / (lead + trail);
  RecordProperty("hit_rate", std::to_string(hit_rate));
  RecordProperty("false_alarm_rate", std::to_string(fa_rate));
  std::printf("%s %d Hz %d->%d ch %d ms: hits %.1f %%, false alarms %.1f %%\n", c.fixture, c.rate,
              c.in_channels, c.out_channels, c.window_ms, hit_rate, fa_rate);
  EXPECT_GE(hit_rate, 75.0);
  EXPECT_LE(fa_rate, 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceDetectionSpeechTest,
    ::testing::Values(SpeechCase{"apm_vad_8000_1.wav", 8000, 1, 1, 10},
                      SpeechCase{"apm_vad_16000_1.wav", 16000, 1, 1, 10},
                      SpeechCase{"apm_vad_32000_1.wav", 32000, 1, 1, 10},
                      SpeechCase{"apm_vad_48000_1.wav", 48000, 1, 1, 10},
                      SpeechCase{"apm_vad_32000_1.wav", 32000, 1, 1, 20},
                      SpeechCase{"apm_vad_32000_1.wav", 32000, 1, 1, 30},
                      SpeechCase{"apm_vad_48000_1.wav", 48000, 1, 1, 20},
                      SpeechCase{"apm_vad_48000_1.wav", 48000, 1, 1, 30},
                      SpeechCase{"apm_vad_32000_2.wav", 32000, 2, 2, 10},
                      SpeechCase{"apm_vad_32000_2.wav", 32000, 2, 1, 30}),
    [](const ::testing::TestParamInfo<SpeechCase>& info) {
      return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.in_channels) +
             "to" + std::to_string(info.param.out_channels) + "ch_" +
             std::to_string(info.param.window_ms) + "ms";
    });

// Two identical channels mixed for the detector give the verdicts of one.
TEST_F(VoiceDetectionTest, TwoEqualChannelsDecideAsOne) {
  const std::vector<int16_t> mono = apm_test::ReadFixture("apm_vad_32000_1.wav");
  const std::vector<int16_t> stereo = apm_test::ReadFixture("apm_vad_32000_2.wav");
  ASSERT_FALSE(mono.empty());
  ASSERT_EQ(mono.size() * 2, stereo.size());
  ASSERT_EQ(0, apm_->set_sample_rate_hz(32000));
  ASSERT_EQ(0, vd_->Enable(true));
  const std::vector<AudioFrame::VADActivity> one = Run(mono, 32000, 1);
  ASSERT_EQ(0, apm_->set_num_channels(2, 2));
  const std::vector<AudioFrame::VADActivity> two = Run(stereo, 32000, 2);
  EXPECT_EQ(one, two);
}

}  // namespace
}  // namespace KovraRTC
