// The 10 ms device callbacks of the engine: capture blocks become payloads
// at the send codec's rate, failed steps keep the microphone volume, the
// health checks run on the engine's driven clock, and the playout pull
// honours output muting.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_engine/voice_engine/che_neteq.h"
#include "media/audio_engine/voice_engine/engine_event_data.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_engine/voice_engine/voice_engine_harness.h"

namespace kovra_test {
namespace {

std::vector<int16_t> CapturePlayoutPathTone(int rate, int channels, double frequency, double amplitude, int64_t& phase) {
  const int n = rate / 100;
  std::vector<int16_t> block(static_cast<size_t>(n * channels));
  for (int i = 0; i < n; ++i, ++phase) {
    const int16_t s = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * frequency * phase / rate));
    for (int c = 0; c < channels; ++c) block[static_cast<size_t>(i * channels + c)] = s;
  }
  return block;
}

class CapturePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, h.base().Init());
    ASSERT_EQ(0, h.network().RegisterChETransport(transport));
    // Without gain control the microphone level stays as given, so every
    // block reaches the health checks.
    ASSERT_EQ(0, h.impl->audio_processing()->gain_control()->Enable(false));
  }

  uint32_t Capture(const std::vector<int16_t>& block, int rate, int channels, uint32_t mic = 0) {
    uint32_t new_mic = 12345;
    EXPECT_EQ(0, h.base().RecordedDataIsAvailable(block.data(), static_cast<uint32_t>(rate / 100), 2,
                                                  static_cast<uint8_t>(channels), static_cast<uint32_t>(rate), 0,
                                                  0, mic, false, new_mic));
    return new_mic;
  }

  void Play(int rate = 48000) {
    std::vector<int16_t> out(static_cast<size_t>(rate / 100 * 2), 1);
    uint32_t samples_out = 0;
    h.base().NeedMorePlayData(static_cast<uint32_t>(rate / 100), 2, 2, static_cast<uint32_t>(rate), out.data(),
                              samples_out);
    last_play = out;
  }

  EngineHarness h;
  RecordingChETransport transport;
  std::vector<int16_t> last_play;
};

TEST_F(CapturePathTest, CapturedBlocksBecomePayloadsAtTheCodecRate) {
  struct Case {
    const char* codec;
    int codec_rate;
    int device_rate;
    int device_channels;
  };
  const Case cases[] = {
      {"L16", 32000, 48000, 1}, {"L16", 16000, 48000, 2}, {"L16", 32000, 32000, 1}, {"L16", 16000, 192000, 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(h.SetSendCodec(c.codec, c.codec_rate)) << c.codec_rate;
    transport.sent.clear();
    int64_t phase = 0;
    for (int i = 0; i < 10; ++i) Capture(CapturePlayoutPathTone(c.device_rate, c.device_channels, 440, 8000, phase), c.device_rate,
                                         c.device_channels);
    // L16 sends one payload per 10 ms: 3 header bytes and 2 bytes a sample.
    ASSERT_EQ(10u, transport.sent.size()) << c.device_rate;
    const size_t samples = static_cast<size_t>(c.codec_rate / 100);
    for (size_t i = 0; i < transport.sent.size(); ++i) {
      EXPECT_EQ(3 + 2 * samples, transport.sent[i].bytes.size());
      EXPECT_EQ(0x10, transport.sent[i].bytes[2]);
      if (i > 0) {
        EXPECT_EQ(samples, transport.sent[i].timestamp - transport.sent[i - 1].timestamp);
      }
    }
    // The tone arrives: the last payload is far from silent.
    const std::vector<uint8_t>& last = transport.sent.back().bytes;
    int peak = 0;
    for (size_t k = 3; k + 1 < last.size(); k += 2) {
      peak = std::max(peak, std::abs(static_cast<int16_t>((last[k] << 8) | last[k + 1])));
    }
    EXPECT_GT(peak, 2000) << c.device_rate;
  }
}

TEST_F(CapturePathTest, AudienceModeNeitherProcessesNorSends) {
  ASSERT_TRUE(h.SetSendCodec("L16", 16000));
  kovra::profile::SetAudioEngineBooleanValue("audienceMode", true);
  int64_t phase = 0;
  const uint32_t before = h.base().capture_callbacks();
  EXPECT_EQ(12345u, Capture(CapturePlayoutPathTone(48000, 1, 440, 8000, phase), 48000, 1));
  kovra::profile::SetAudioEngineBooleanValue("audienceMode", false);
  EXPECT_TRUE(transport.sent.empty());
  EXPECT_EQ(before, h.base().capture_callbacks());
}

TEST_F(CapturePathTest, FailedResamplingKeepsTheMicrophoneVolume) {
  // No send codec yet: the record frame cannot be made.
  int64_t phase = 0;
  EXPECT_EQ(0u, Capture(CapturePlayoutPathTone(48000, 1, 440, 8000, phase), 48000, 1, 100));
  // An unusable device rate.
  ASSERT_TRUE(h.SetSendCodec("L16", 16000));
  std::vector<int16_t> odd(7, 0);
  uint32_t new_mic = 5;
  LineCollector collector;
  KovraRTC::Trace::CreateTrace();
  const uint32_t filter = KovraRTC::Trace::level_filter();
  KovraRTC::AudioEngine::SetTraceFilter(KovraRTC::kTraceAll);
  KovraRTC::AudioEngine::SetTraceCallback(&collector);
  EXPECT_EQ(0, h.base().RecordedDataIsAvailable(odd.data(), 7, 2, 1, 700, 0, 0, 100, false, new_mic));
  KovraRTC::Trace::Flush();
  KovraRTC::AudioEngine::SetTraceCallback(nullptr);
  KovraRTC::AudioEngine::SetTraceFilter(filter);
  KovraRTC::Trace::ReturnTrace();
  EXPECT_TRUE(collector.Contains("unable to resample form 700 to 16000"));
  EXPECT_EQ(0u, new_mic);
}

TEST_F(CapturePathTest, AbnormalCallbackRatesAreReportedOnTheDrivenClock) {
  ASSERT_TRUE(h.SetSendCodec("L16", 16000));
  struct Case {
    int blocks;            // capture and playout callbacks before the check
    int64_t elapsed_ms;    // clock advance before the check
    bool abnormal;
  };
  // The check runs on every 600th capture block once more than 4000 ms have
  // passed; twice the callbacks since the last check above the elapsed
  // milliseconds is abnormal.
  const Case cases[] = {{600, 6000, false}, {2400, 4001, true}, {1800, 4001, false}};
  for (const Case& c : cases) {
    EngineHarness e;
    RecordingEngineObserver observer;
    ASSERT_EQ(0, e.base().RegisterAudioEngineObserver(observer));
    ASSERT_EQ(0, e.base().Init());
    ASSERT_EQ(0, e.impl->audio_processing()->gain_control()->Enable(false));
    ASSERT_TRUE(e.SetSendCodec("L16", 16000));
    int64_t phase = 0;
    std::vector<int16_t> out(960);
    // The check runs inside the block after the counted ones.
    for (int i = 0; i <= c.blocks; ++i) {
      if (i == c.blocks) e.clock.AdvanceTimeMilliseconds(c.elapsed_ms);
      uint32_t samples_out = 0;
      if (i < c.blocks) e.base().NeedMorePlayData(480, 2, 2, 48000, out.data(), samples_out);
      uint32_t new_mic = 0;
      const std::vector<int16_t> block = CapturePlayoutPathTone(16000, 1, 300, 3000, phase);
      e.base().RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 0, false, new_mic);
    }
    const bool record_warning =
        std::count(observer.warnings.begin(), observer.warnings.end(), 1021) > 0;
    const bool playout_warning =
        std::count(observer.warnings.begin(), observer.warnings.end(), 1020) > 0;
    EXPECT_EQ(c.abnormal, record_warning) << c.blocks << " in " << c.elapsed_ms;
    EXPECT_EQ(c.abnormal, playout_warning) << c.blocks << " in " << c.elapsed_ms;
    EXPECT_EQ(static_cast<uint32_t>(c.blocks + 1), e.base().capture_callbacks());
  }
}

TEST_F(CapturePathTest, CountersReachTheEventBlock) {
  ASSERT_TRUE(h.SetSendCodec("L16", 16000));
  int64_t phase = 0;
  for (int i = 0; i < 20; ++i) {
    Play();
    Capture(CapturePlayoutPathTone(16000, 1, 300, 3000, phase), 16000, 1);
  }
  const kovra::media::ChatEngineEventData events = kovra::media::GetEngineEventData();
  const int32_t* fields = events.fields;
  // Written during the 20th block, before its own count.
  EXPECT_EQ(19 / 2, fields[kovra::media::kEventCaptureCallbacks]);
  EXPECT_EQ(20 / 2, fields[kovra::media::kEventPlayoutCallbacks]);
  EXPECT_EQ(19, fields[kovra::media::kEventFramesHandedOver]);
  EXPECT_EQ(h.impl->audio_processing()->get_apm_call_count() + 200, fields[kovra::media::kEventApmCallCount]);
}

class SpeakerReports : public KovraRTC::ChENetEQ {
 public:
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 0; }
  int GetRecapStatistics(uint8_t*, int) override { return 0; }
  int GetSpeakersReport(int* pairs, int count, int total) override {
    if (count == 1 && pairs[0] == 0) near_end.push_back(pairs[1]);
    totals.push_back(total);
    return 0;
  }
  std::vector<int> near_end;
  std::vector<int> totals;
};

TEST_F(CapturePathTest, NearEndVolumeIsReportedEveryIntervalUnlessMuted) {
  ASSERT_TRUE(h.SetSendCodec("L16", 16000));
  SpeakerReports reports;
  ASSERT_EQ(0, h.base().registerJitterStatisticsCallBack(reports));
  ASSERT_EQ(0, h.base().SetVolumeReportEnable(100, 3));  // every 10 blocks
  int64_t phase = 0;
  for (int i = 0; i < 30; ++i) Capture(CapturePlayoutPathTone(16000, 1, 300, 20000, phase), 16000, 1);
  // The count starts with the first block: reports at blocks 10, 20, 30.
  ASSERT_EQ(3u, reports.near_end.size());
  // A loud tone: the smoothed volume climbs towards 28 times the meter's
  // level, and each report is the near end's own figure.
  EXPECT_GT(reports.near_end.back(), reports.near_end.front());
  EXPECT_LE(reports.near_end.back(), 252);
  EXPECT_EQ(reports.near_end, reports.totals);
  ASSERT_EQ(0, h.base().setMuteStatus(true));
  for (int i = 0; i < 20; ++i) Capture(CapturePlayoutPathTone(16000, 1, 300, 20000, phase), 16000, 1);
  EXPECT_EQ(3u, reports.near_end.size());
  // Intervals of 9 ms and less switch the report off.
  ASSERT_EQ(0, h.base().setMuteStatus(false));
  ASSERT_EQ(0, h.base().SetVolumeReportEnable(9, 3));
  for (int i = 0; i < 20; ++i) Capture(CapturePlayoutPathTone(16000, 1, 300, 20000, phase), 16000, 1);
  EXPECT_EQ(3u, reports.near_end.size());
}

TEST_F(CapturePathTest, MutedOutputGivesTheDeviceSilence) {
  Play();
  EXPECT_EQ(0, h.base().SetMuteOutput(true));
  Play();
  for (int16_t s : last_play) ASSERT_EQ(0, s);
  EXPECT_EQ(2u, h.base().playout_callbacks());
}

}  // namespace
}  // namespace kovra_test
