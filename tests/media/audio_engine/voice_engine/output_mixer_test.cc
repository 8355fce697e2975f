#include "media/audio_engine/voice_engine/output_mixer.h"

#include "media/audio_engine/voice_engine/coding_module_file_observer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"

namespace KovraRTC {
namespace {

const int kOutputMixerL16Wideband = 108;  // L16, 16 kHz, 10 ms

// One 10 ms L16 payload (big-endian) of a tone.
std::vector<uint8_t> L16Payload(int block, double freq_hz, double amplitude, int rate = 16000) {
  const int n = rate / 100;
  std::vector<uint8_t> out(2 * n);
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(block * n + i) / rate;
    const int16_t s = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * freq_hz * t));
    out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(s & 0xff);
  }
  return out;
}

long RssKb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double OutputMixerRms(const int16_t* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return n ? std::sqrt(sum / n) : 0;
}

class OutputMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("");
    ASSERT_EQ(0, OutputMixer::Create(mixer_, 1, &clock_));
  }
  void TearDown() override { OutputMixer::Destroy(mixer_); }

  int Push(uint32_t uid, int block, double amplitude = 8000, double freq = 1000) {
    std::vector<uint8_t> p = L16Payload(block, freq, amplitude);
    return mixer_->PushPayload(uid, p.data(), static_cast<uint16_t>(p.size()), kOutputMixerL16Wideband,
                               static_cast<uint32_t>(block * 160), static_cast<uint16_t>(block), 0);
  }
  // One 10 ms pull at 16 kHz with the given channels.
  int Pull(std::vector<int16_t>& out, uint8_t channels = 1) {
    out.assign(160 * channels, 0x5555);
    uint32_t got = 0;
    const int r = mixer_->PullMixedData(160, 2, channels, 16000, out.data(), got);
    EXPECT_EQ(160u, got);
    return r;
  }

  SimulatedClock clock_{100000000};
  OutputMixer* mixer_ = nullptr;
};

TEST_F(OutputMixerTest, NoPlayersZeroFillsTheDestination) {
  std::vector<int16_t> out;
  ASSERT_EQ(0, Pull(out, 2));
  for (int16_t s : out) ASSERT_EQ(0, s);
}

TEST_F(OutputMixerTest, PayloadsOfOneUserArePlayed) {
  std::vector<int16_t> out;
  double rms = 0;
  for (int block = 0; block < 30; ++block) {
    ASSERT_EQ(0, Push(7, block));
    clock_.AdvanceTimeMilliseconds(10);
    ASSERT_EQ(0, Pull(out));
    if (block >= 20) rms = std::max(rms, OutputMixerRms(out.data(), out.size()));
  }
  EXPECT_EQ(1u, mixer_->NumPlayers());
  // A sine of amplitude 8000 has an RMS of about 5657.
  EXPECT_NEAR(5657, rms, 600);
  uint32_t ts = 0;
  ASSERT_EQ(0, mixer_->GetLastReceivedTimestamp(7, ts));
  EXPECT_EQ(29u * 160u, ts);
  uint32_t ntp_s = 1, ntp_f = 1;
  ASSERT_EQ(0, mixer_->GetNTP(7, ntp_s, ntp_f));
  EXPECT_EQ(0u, ntp_s);
  EXPECT_EQ(0u, ntp_f);
}

TEST_F(OutputMixerTest, PlayerExpiresAfter15SecondsWithoutPayload) {
  struct Case {
    int64_t silence_ms;
    bool kept;
  } cases[] = {{14999, true}, {15000, true}, {15001, false}};
  uint32_t uid = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silence_ms);
    ASSERT_EQ(0, Push(uid, 0));
    ASSERT_TRUE(mixer_->HasPlayer(uid));
    clock_.AdvanceTimeMilliseconds(c.silence_ms);
    std::vector<int16_t> out;
    Pull(out);
    EXPECT_EQ(c.kept, mixer_->HasPlayer(uid));
    ++uid;
  }
}

TEST_F(OutputMixerTest, APayloadWithinTheWindowKeepsThePlayer) {
  ASSERT_EQ(0, Push(3, 0));
  clock_.AdvanceTimeMilliseconds(14999);
  ASSERT_EQ(0, Push(3, 1));
  clock_.AdvanceTimeMilliseconds(14999);
  std::vector<int16_t> out;
  Pull(out);
  EXPECT_TRUE(mixer_->HasPlayer(3));
  uint64_t last = 0;
  ASSERT_EQ(0, mixer_->GetLastReceivedTimeMs(3, last));
  EXPECT_EQ(static_cast<uint64_t>(clock_.TimeInMilliseconds() - 14999), last);
}

TEST_F(OutputMixerTest, AUserBackAfterExpiryIsServedAgain) {
  ASSERT_EQ(0, Push(3, 0));
  uint32_t ts = 0;
  ASSERT_EQ(0, mixer_->GetLastReceivedTimestamp(3, ts));
  clock_.AdvanceTimeMilliseconds(15001);
  // No pull in between: the push itself replaces the expired player.
  ASSERT_EQ(0, Push(3, 7));
  ASSERT_EQ(0, mixer_->GetLastReceivedTimestamp(3, ts));
  EXPECT_EQ(7u * 160u, ts);
  int delay = -1;
  ASSERT_EQ(0, mixer_->GetJitterBufferDelayMs(3, delay));
  EXPECT_EQ(0, delay);
  EXPECT_EQ(1u, mixer_->NumPlayers());
}

TEST_F(OutputMixerTest, UserZeroAndEmptyPayloadsAreRefused) {
  std::vector<uint8_t> p = L16Payload(0, 1000, 1000);
  EXPECT_EQ(-1, mixer_->PushPayload(0, p.data(), static_cast<uint16_t>(p.size()), kOutputMixerL16Wideband, 0, 0, 0));
  EXPECT_EQ(-1, mixer_->PushPayload(5, nullptr, 10, kOutputMixerL16Wideband, 0, 0, 0));
  EXPECT_EQ(-1, mixer_->PushPayload(5, p.data(), 0, kOutputMixerL16Wideband, 0, 0, 0));
  EXPECT_EQ(0u, mixer_->NumPlayers());
  EXPECT_EQ(3u, mixer_->RefusedPayloads());
}

TEST_F(OutputMixerTest, UnknownPayloadTypeIsDroppedButThePlayerStays) {
  std::vector<uint8_t> p = L16Payload(0, 1000, 1000);
  EXPECT_EQ(-1, mixer_->PushPayload(5, p.data(), static_cast<uint16_t>(p.size()), 55, 0, 0, 0));
  EXPECT_TRUE(mixer_->HasPlayer(5));
}

TEST_F(OutputMixerTest, LivePlayersAreCappedAndExpiredOnesMakeRoom) {
  for (uint32_t uid = 1; uid <= OutputMixer::kMaxLivePlayers; ++uid) ASSERT_EQ(0, Push(uid, 0)) << uid;
  EXPECT_EQ(-1, Push(1000, 0));
  EXPECT_EQ(-1, Push(1000, 1));
  EXPECT_FALSE(mixer_->HasPlayer(1000));
  EXPECT_EQ(2u, mixer_->RefusedPayloads());
  // Known users still get through.
  EXPECT_EQ(0, Push(5, 1));
  clock_.AdvanceTimeMilliseconds(15001);
  EXPECT_EQ(0, Push(1000, 2));
  EXPECT_TRUE(mixer_->HasPlayer(1000));
  EXPECT_EQ(1u, mixer_->NumPlayers());
}

TEST_F(OutputMixerTest, MemoryStaysFlatUnderManyDistinctUsers) {
  for (uint32_t uid = 1; uid <= OutputMixer::kMaxLivePlayers; ++uid) Push(uid, 0);
  const long before = RssKb();
  for (uint32_t uid = 100; uid < 10100; ++uid) Push(uid, 0);
  const long after = RssKb();
  EXPECT_EQ(OutputMixer::kMaxLivePlayers, mixer_->NumPlayers());
  EXPECT_EQ(10000u, mixer_->RefusedPayloads());
  // A player costs 45 to 150 kB, so 10 000 players would add hundreds of MB; the
  // bound leaves room for allocator and sanitizer bookkeeping (freed blocks
  // held in quarantine).
  EXPECT_LT(after - before, 16 * 1024) << "RSS grew from " << before << " kB to " << after << " kB";
}

TEST_F(OutputMixerTest, RedundantAudioPicksTheDecoderFromItsBlockHeader) {
  // A single-block redundant payload: F=0 header naming L16 16 kHz, then the
  // primary's samples.
  std::vector<uint8_t> primary = L16Payload(0, 1000, 1000);
  std::vector<uint8_t> red;
  red.push_back(kOutputMixerL16Wideband);
  red.insert(red.end(), primary.begin(), primary.end());
  mixer_->PushPayload(9, red.data(), static_cast<uint16_t>(red.size()), 127, 0, 0, 0);
  ASSERT_TRUE(mixer_->HasPlayer(9));
  std::vector<int16_t> out;
  Pull(out);
  // The mix runs at the receive codec's rate, which is L16's 16 kHz, not
  // the 8 kHz of the redundancy row.
  AudioFrame record;
  mixer_->GetFarendRecordFrame(record);
  EXPECT_EQ(16000, record.sample_rate_hz_);
}

TEST_F(OutputMixerTest, BinauralTwoUsersLeftAndRight) {
  ASSERT_EQ(0, mixer_->EnableStereoPlayout(true));
  std::vector<int16_t> out;
  double left_rms = 0, right_rms = 0;
  for (int block = 0; block < 30; ++block) {
    ASSERT_EQ(0, Push(4, block, 8000));   // lower id: left
    ASSERT_EQ(0, Push(9, block, 0));      // silent on the right
    clock_.AdvanceTimeMilliseconds(10);
    ASSERT_EQ(0, Pull(out, 2));
    if (block >= 20) {
      std::vector<int16_t> l, r;
      for (int i = 0; i < 160; ++i) {
        l.push_back(out[2 * i]);
        r.push_back(out[2 * i + 1]);
      }
      left_rms = std::max(left_rms, OutputMixerRms(l.data(), l.size()));
      right_rms = std::max(right_rms, OutputMixerRms(r.data(), r.size()));
    }
  }
  EXPECT_EQ(1, mixer_->PlayerPosition(4));
  EXPECT_EQ(2, mixer_->PlayerPosition(9));
  ASSERT_GT(left_rms, 3000);
  EXPECT_NEAR(0.1, right_rms / left_rms, 0.02);
}

TEST_F(OutputMixerTest, BinauralThreeUsersSpreadAfterTenSeconds) {
  ASSERT_EQ(0, mixer_->EnableStereoPlayout(true));
  // Positions by arrival: 0, then 1/2, then 0 again.
  ASSERT_EQ(0, Push(1, 0));
  ASSERT_EQ(0, Push(2, 0));
  ASSERT_EQ(0, Push(3, 0));
  EXPECT_EQ(1, mixer_->PlayerPosition(1));
  EXPECT_EQ(2, mixer_->PlayerPosition(2));
  EXPECT_EQ(0, mixer_->PlayerPosition(3));
  std::vector<int16_t> out;
  for (int i = 0; i < 1000; ++i) {
    if (i % 100 == 0) {
      Push(1, i / 100 + 1);
      Push(2, i / 100 + 1);
      Push(3, i / 100 + 1);
    }
    clock_.AdvanceTimeMilliseconds(10);
    Pull(out, 2);
  }
  // Three distinct positions stay as they are.
  EXPECT_EQ(1, mixer_->PlayerPosition(1));
  EXPECT_EQ(2, mixer_->PlayerPosition(2));
  EXPECT_EQ(0, mixer_->PlayerPosition(3));
}

// Records what the mixer reports.
class RecordingStatistics : public ChENetEQ {
 public:
  int GetJitterStatistics(int uid, JitterStatistics* statistics) override {
    ++jitter_reports;
    last_uid = uid;
    last = *statistics;
    return 0;
  }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override {
    ++by_packet;
    return 0;
  }
  int GetRecapStatistics(uint8_t*, int length) override {
    ++recap_reports;
    recap_length = length;
    return 0;
  }
  int GetSpeakersReport(int* pairs, int count, int total) override {
    ++speaker_reports;
    speakers.assign(pairs, pairs + 2 * count);
    total_volume = total;
    return 0;
  }
  int jitter_reports = 0, by_packet = 0, recap_reports = 0, speaker_reports = 0;
  int last_uid = 0, recap_length = -1, total_volume = 0;
  JitterStatistics last;
  std::vector<int> speakers;
};

TEST_F(OutputMixerTest, ReportPeriods) {
  RecordingStatistics stats;
  mixer_->set_neteq_statistics(&stats);
  struct Case {
    int value;
    int pulls_per_report;
  } cases[] = {{240, 25}, {5, 2}, {9, 2}, {200, 21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    OutputMixer::Destroy(mixer_);
    ASSERT_EQ(0, OutputMixer::Create(mixer_, 1, &clock_));
    mixer_->set_neteq_statistics(&stats);
    mixer_->SetRecapFunctionEnable(c.value);
    stats.recap_reports = 0;
    std::vector<int16_t> out;
    const int pulls = 3 * c.pulls_per_report;
    for (int i = 0; i < pulls; ++i) {
      Push(6, i, 10000);
      clock_.AdvanceTimeMilliseconds(10);
      Pull(out);
    }
    EXPECT_EQ(3, stats.recap_reports);
  }
}

TEST_F(OutputMixerTest, VolumeReportEvery210Milliseconds) {
  RecordingStatistics stats;
  mixer_->set_neteq_statistics(&stats);
  mixer_->SetVolumeReportEnable(200, 3);
  std::vector<int16_t> out;
  // Voice-active L16 frames of a loud tone from two users.
  for (int i = 0; i < 210; ++i) {
    Push(6, i, 20000);
    Push(8, i, 20000);
    clock_.AdvanceTimeMilliseconds(10);
    Pull(out);
  }
  // 210 pulls, a report every 21st: 10 at most (reports need speakers).
  EXPECT_LE(stats.speaker_reports, 10);
  EXPECT_GE(stats.speaker_reports, 1);
  ASSERT_FALSE(stats.speakers.empty());
  EXPECT_TRUE(stats.speakers[0] == 6 || stats.speakers[0] == 8);
  EXPECT_GT(stats.total_volume, 0);
}

TEST_F(OutputMixerTest, JitterStatisticsEveryTwoSeconds) {
  RecordingStatistics stats;
  mixer_->set_neteq_statistics(&stats);
  std::vector<int16_t> out;
  for (int i = 0; i < 400; ++i) {
    Push(6, i, 5000);
    clock_.AdvanceTimeMilliseconds(10);
    Pull(out);
  }
  EXPECT_EQ(2, stats.jitter_reports);
  EXPECT_EQ(6, stats.last_uid);
  EXPECT_EQ(130, stats.last.tag);
  EXPECT_EQ(2000, stats.last.constant);
  EXPECT_EQ(400, stats.by_packet);
}

TEST_F(OutputMixerTest, MixesAtTheHighestReceiveRate) {
  // 16 kHz L16 and 32 kHz L16 users: the record frame runs at 32 kHz.
  std::vector<int16_t> out;
  for (int i = 0; i < 3; ++i) {
    Push(6, i, 5000);
    std::vector<uint8_t> p = L16Payload(i, 1000, 5000, 32000);
    mixer_->PushPayload(8, p.data(), static_cast<uint16_t>(p.size()), 109, static_cast<uint32_t>(i * 320),
                        static_cast<uint16_t>(i), 0);
    clock_.AdvanceTimeMilliseconds(10);
    Pull(out);
  }
  AudioFrame record;
  mixer_->GetFarendRecordFrame(record);
  EXPECT_EQ(32000, record.sample_rate_hz_);
  EXPECT_EQ(320, record.samples_per_channel_);
}

TEST_F(OutputMixerTest, PlayoutSignalMultiplierIsClamped) {
  struct Case {
    int percent;
    float gain;
  } cases[] = {{100, 1.0f}, {250, 2.5f}, {1000, 4.0f}, {-5, 0.0f}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, mixer_->SetPlayoutSignalMultiplier(c.percent));
    EXPECT_FLOAT_EQ(c.gain, mixer_->PlayoutGain()) << c.percent;
  }
}

TEST_F(OutputMixerTest, PerUserOperationsWithoutPlayerFail) {
  uint32_t ts = 0;
  int delay = 0;
  EXPECT_EQ(-1, mixer_->GetPlayoutTimestampNir(42, ts));
  EXPECT_EQ(-1, mixer_->GetJitterBufferDelayMs(42, delay));
  EXPECT_EQ(-1, mixer_->SetInitialPlayoutDelay(42, 100));
  EXPECT_EQ(-1, mixer_->SetMaximumPlayoutDelay(42u, 100));
  EXPECT_EQ(0, mixer_->SetMaximumPlayoutDelay(0u, 100));  // all users
  EXPECT_EQ(0, mixer_->SetOriginalPackSize(42, 320, 1, 0));
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// An application's coding-module file observer: one sink per user, which
// counts what reaches it.
struct CountingSink : kovra::media::IAudioFileSink {
  void OnDecodedAudio(uint32_t, int, const int16_t*, uint32_t bytes) override {
    ++decoded_blocks;
    decoded_bytes += bytes;
  }
  void OnEncoderInput(uint32_t, int, const int16_t*, uint32_t) override { ++encoder_blocks; }
  int startRecording() override { return 0; }
  int stopRecording() override { return 0; }
  void attachedToPlayer(unsigned int uid) override { attached.push_back(uid); }
  void detachedFromPlayer(unsigned int uid) override { detached.push_back(uid); }
  int decoded_blocks = 0, encoder_blocks = 0;
  uint64_t decoded_bytes = 0;
  std::vector<unsigned int> attached, detached;
};

struct SinkPerUser : kovra::media::ICMFileObserver {
  kovra::media::IAudioFileSink* getFileSink(unsigned int uid) override {
    asked.push_back(uid);
    return uid == 7 ? &sink : nullptr;
  }
  int onAudioPacket(unsigned int, const uint8_t*, uint16_t, int, uint32_t, uint16_t) override {
    return 0;
  }
  CountingSink sink;
  std::vector<unsigned int> asked;
};

TEST_F(OutputMixerTest, EachPlayerAsksTheFileObserverForItsUsersSink) {
  SinkPerUser observer;
  ASSERT_EQ(0, kovra::media::RegisterICMFileObserver(&observer));
  std::vector<int16_t> out;
  for (int block = 0; block < 20; ++block) {
    ASSERT_EQ(0, Push(7, block));
    ASSERT_EQ(0, Push(8, block));
    clock_.AdvanceTimeMilliseconds(10);
    ASSERT_EQ(0, Pull(out));
  }
  // One question per player, at its creation; only user 7 has a sink.
  EXPECT_EQ((std::vector<unsigned int>{7, 8}), observer.asked);
  EXPECT_EQ(std::vector<unsigned int>{7}, observer.sink.attached);
  EXPECT_TRUE(observer.sink.detached.empty());
  // Every pull hands the sink the user's decoded 10 ms; nothing is encoded.
  EXPECT_EQ(20, observer.sink.decoded_blocks);
  EXPECT_EQ(20u * 160u * 2u, observer.sink.decoded_bytes);
  EXPECT_EQ(0, observer.sink.encoder_blocks);
  // The player expires after 15 s of silence and lets its sink go.
  clock_.AdvanceTimeMilliseconds(15001);
  Pull(out);
  EXPECT_FALSE(mixer_->HasPlayer(7));
  EXPECT_EQ(std::vector<unsigned int>{7}, observer.sink.detached);
  ASSERT_EQ(0, kovra::media::RegisterICMFileObserver(nullptr));
  // Without an observer a new player asks nobody.
  ASSERT_EQ(0, Push(9, 0));
  EXPECT_EQ(2u, observer.asked.size());
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// A user whose timestamps jump most of the way round the 32-bit clock: the
// jitter buffer's largest delay (in samples) is then near 2^31 on every
// pull, and a statistics window of them must average without overflowing.
TEST_F(OutputMixerTest, HugeJitterBufferDelaysAverageWithoutOverflow) {
  const uint32_t kFar = 0x70000000u;
  std::vector<uint8_t> p = L16Payload(0, 1000, 8000);
  ASSERT_EQ(0, mixer_->PushPayload(5, p.data(), static_cast<uint16_t>(p.size()), kOutputMixerL16Wideband, 0, 0, 0));
  ASSERT_EQ(0, mixer_->PushPayload(5, p.data(), static_cast<uint16_t>(p.size()), kOutputMixerL16Wideband, kFar, 1, 0));
  std::vector<int16_t> out;
  for (int i = 0; i < AudioPlayer::kStatisticsWindowPulls; ++i) {
    clock_.AdvanceTimeMilliseconds(10);
    Pull(out);
  }
  int delay_ms = -1;
  ASSERT_EQ(0, mixer_->GetJitterBufferDelayMs(5, delay_ms));
  // Near 2^31 samples at 16 kHz is about 1.2e8 ms, not a wrapped negative.
  EXPECT_GT(delay_ms, 100000000);
}

}  // namespace
}  // namespace KovraRTC
