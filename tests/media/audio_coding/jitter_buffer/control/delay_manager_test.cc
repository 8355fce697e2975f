// Delay manager: histogram, target level, limits, and arrival traces made by
// the fixture script.
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"

#include <fstream>
#include <numeric>
#include <sstream>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/control/buffer_level_filter.h"
#include "media/audio_coding/jitter_buffer/control/delay_peak_detector.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"

namespace KovraRTC {
namespace {

int64_t Sum(const DelayManager::IATVector& v) {
  return std::accumulate(v.begin(), v.end(), int64_t{0});
}

class DelayManagerTest : public ::testing::Test {
 protected:
  DelayManagerTest() : dm_(240, &detector_) {}
  // 20 ms packets at 16 kHz: timestamps 320 apart.
  void Insert(uint16_t seq, int elapsed_ms_before) {
    dm_.UpdateCounters(elapsed_ms_before);
    ASSERT_EQ(dm_.Update(seq, 320u * seq + ts_offset_, 16000, false), 0);
  }
  DelayPeakDetector detector_;
  DelayManager dm_;
  uint32_t ts_offset_ = 0;
};

TEST_F(DelayManagerTest, InitialState) {
  EXPECT_EQ(dm_.TargetLevel(), 1024);
  EXPECT_EQ(dm_.base_target_level(), 4);
  EXPECT_EQ(Sum(dm_.iat_vector()), 1 << 30);
  EXPECT_EQ(dm_.iat_vector()[0], 0x20010000);
  EXPECT_EQ(dm_.iat_vector()[1], 0x10000000);
  EXPECT_EQ(dm_.iat_vector()[13], 0x00010000);
  EXPECT_EQ(dm_.iat_vector()[14], 0);
  EXPECT_EQ(dm_.Update(0, 0, 0, false), -1);
}

TEST_F(DelayManagerTest, SecondPacketReplacesHistogramAndTargetsOnePacket) {
  ASSERT_EQ(dm_.SetPacketAudioLength(20), 0);
  Insert(0, 0);
  Insert(1, 20);
  EXPECT_EQ(dm_.packet_len_ms(), 20);
  EXPECT_EQ(dm_.iat_vector()[1], 1 << 30);
  EXPECT_EQ(dm_.TargetLevel(), 256);
  EXPECT_EQ(Sum(dm_.iat_vector()), 1 << 30);
}

TEST_F(DelayManagerTest, InterArrivalTable) {
  struct Case {
    const char* name;
    uint16_t seq;
    int elapsed_ms;
    int expected_iat;
  } cases[] = {
      {"on time", 1, 20, 1},
      {"three skipped after 80 ms", 4, 80, 1},
      {"reordered after 10 ms", 0xFFFF, 10, 2},  // one below the previous (0)
      {"100 packets late", 1, 2000, 64},
  };
  for (const Case& c : cases) {
    DelayPeakDetector detector;
    DelayManager dm(240, &detector);
    dm.SetPacketAudioLength(20);
    dm.Update(0, 0, 16000, false);
    dm.UpdateCounters(c.elapsed_ms);
    // Timestamps follow the sequence numbers (wrap included).
    dm.Update(c.seq, 320u * static_cast<uint32_t>(static_cast<int16_t>(c.seq)), 16000, false);
    // The first measured interval takes the whole histogram.
    EXPECT_EQ(dm.iat_vector()[static_cast<size_t>(c.expected_iat)], 1 << 30) << c.name;
  }
}

TEST_F(DelayManagerTest, SequenceWrapIsContinuous) {
  dm_.SetPacketAudioLength(20);
  ts_offset_ = 0xFFFFF000u;  // and the timestamps wrap too
  uint16_t seq = 65530;
  Insert(seq, 0);
  for (int k = 0; k < 12; ++k) Insert(++seq, 20);
  EXPECT_EQ(seq, 6);
  EXPECT_EQ(dm_.TargetLevel(), 256);
  EXPECT_GT(dm_.iat_vector()[1], (1 << 30) - (1 << 20));
}

TEST_F(DelayManagerTest, LimitsMaximumBeatsMinimumsAndCapacityWins) {
  dm_.SetPacketAudioLength(20);
  EXPECT_TRUE(dm_.SetMaximumDelay(100));
  EXPECT_FALSE(dm_.SetMinimumDelay(500));
  EXPECT_TRUE(dm_.AdjustMinDelayForMultiFrame(200));
  EXPECT_TRUE(dm_.SetDerivedMinimumDelay(80));
  // Drive the histogram to 8 packets: every inter-arrival is 8.
  Insert(0, 0);
  for (uint16_t s = 1; s < 40; ++s) Insert(s, 160);
  EXPECT_EQ(dm_.base_target_level(), 8);
  EXPECT_GE(dm_.iat_factor(), 32745);  // climbed towards 32748 (Q15)
  EXPECT_LE(dm_.iat_factor(), 32748);
  EXPECT_EQ(Sum(dm_.iat_vector()), 1 << 30);
  EXPECT_EQ(dm_.TargetLevel(), 1280);  // the 100 ms maximum, not 200 ms
  EXPECT_EQ(dm_.least_required_delay_ms(), 160);
  EXPECT_TRUE(dm_.SetMaximumDelay(0));

  DelayPeakDetector detector;
  DelayManager small(4, &detector);
  small.SetPacketAudioLength(20);
  small.Update(0, 0, 16000, false);
  for (uint16_t s = 1; s < 40; ++s) {
    small.UpdateCounters(200);
    small.Update(s, 320u * s, 16000, false);
    EXPECT_LE(small.TargetLevel(), 768);
    EXPECT_GE(small.TargetLevel(), 256);
  }
  EXPECT_TRUE(small.SetMinimumDelay(60));
  EXPECT_FALSE(small.SetMinimumDelay(61));  // above 75 % of 4 x 20 ms
}

// One late packet among hundreds: under 1/20 of the mass, over 1/2000.
TEST(DelayManagerModeTest, StreamingModeTargetsTheRarerQuantile) {
  for (bool streaming : {false, true}) {
    DelayPeakDetector detector;
    DelayManager dm(240, &detector);
    dm.set_streaming_mode(streaming);
    dm.SetPacketAudioLength(20);
    uint16_t seq = 0;
    dm.Update(seq, 0, 16000, false);
    for (int k = 0; k < 300; ++k) {
      dm.UpdateCounters(k == 250 ? 100 : 20);
      ++seq;
      dm.Update(seq, 320u * seq, 16000, false);
    }
    if (streaming) {
      EXPECT_GE(dm.base_target_level(), 5);
    } else {
      EXPECT_EQ(dm.base_target_level(), 1);
      EXPECT_EQ(dm.TargetLevel(), 256);
    }
  }
}

TEST_F(DelayManagerTest, DelaySettersAndBufferLimits) {
  EXPECT_TRUE(dm_.SetMaximumDelay(400));
  EXPECT_FALSE(dm_.SetMinimumDelay(500));
  EXPECT_EQ(dm_.GetMinimumDelay(), 0);
  EXPECT_TRUE(dm_.SetMinimumDelay(300));
  EXPECT_FALSE(dm_.SetMaximumDelay(200));
  EXPECT_TRUE(dm_.SetMaximumDelay(0));
  EXPECT_EQ(dm_.SetPacketAudioLength(0), -1);
  EXPECT_EQ(dm_.packet_len_ms(), 0);
  int lower = 0, higher = 0;
  dm_.BufferLimits(&lower, &higher);
  EXPECT_EQ(higher, 1024 + 0x7FFF);
  dm_.BufferLimits(nullptr, &higher);  // logged, nothing written
  dm_.SetPacketAudioLength(20);
  Insert(0, 0);
  Insert(1, 20);
  Insert(2, 40);  // iat 2 -> target grows
  dm_.SetMinimumDelay(0);
  dm_.LastDecoderType(kDecoderCNGwb);
  EXPECT_EQ(dm_.last_pack_cng_or_dtmf(), 1);
  dm_.LastDecoderType(kDecoderOpus);
  EXPECT_EQ(dm_.last_pack_cng_or_dtmf(), -1);
  dm_.set_last_pack_cng_or_dtmf(0);
  dm_.LastDecoderType(kDecoderOpus);
  EXPECT_EQ(dm_.last_pack_cng_or_dtmf(), 0);
}

TEST_F(DelayManagerTest, BufferLimitsOfHalfTarget) {
  DelayPeakDetector detector;
  DelayManager dm(240, &detector);
  dm.SetPacketAudioLength(20);
  dm.Update(0, 0, 16000, false);
  dm.UpdateCounters(40);
  dm.Update(1, 320, 16000, false);  // iat 2: target 512
  ASSERT_EQ(dm.TargetLevel(), 512);
  int lower = 0, higher = 0;
  dm.BufferLimits(&lower, &higher);
  EXPECT_EQ(lower, 512);
  EXPECT_EQ(higher, 768);
}

// The mean inter-arrival in parts per million of a packet; the 32-bit sum
// overflowed once the mean passed about two packets.
TEST_F(DelayManagerTest, AverageIatTable) {
  struct Case {
    int iat;
    int expected_ppm;
  } cases[] = {{1, 0}, {2, 1000000}, {3, 2000000}, {10, 9000000}, {64, 63000000}};
  for (const Case& c : cases) {
    DelayPeakDetector detector;
    DelayManager dm(240, &detector);
    dm.SetPacketAudioLength(20);
    dm.Update(0, 0, 16000, false);
    dm.UpdateCounters(20 * c.iat);
    dm.Update(1, 320, 16000, false);
    EXPECT_NEAR(dm.AverageIAT(), c.expected_ppm, 100) << c.iat;
  }
}

TEST(BufferLevelFilterTest, ConvergesAndSubtractsStretchedSamples) {
  BufferLevelFilter filter;
  filter.SetTargetBufferLevel(5);
  for (int i = 0; i < 2000; ++i) filter.Update(4, 0, 320);
  // The truncating filter settles a little under 4 packets (1024).
  EXPECT_GT(filter.filtered_current_level(), 900);
  EXPECT_LE(filter.filtered_current_level(), 1024);
  const int before = filter.filtered_current_level();
  filter.Update(4, 160, 320);
  const int step = ((253 * before) >> 8) + 3 * 4;
  EXPECT_EQ(filter.filtered_current_level(), step - 128);
  BufferLevelFilter low;
  low.Update(0, 3200, 320);
  EXPECT_EQ(low.filtered_current_level(), 0);
  low.Update(0, -320, 320);  // expansion raises
  EXPECT_EQ(low.filtered_current_level(), 256);
}

// Arrival traces with normal and Pareto jitter: once converged the target k
// keeps the trace's share of inter-arrival times above k within 5 %, and
// k - 1 would not (within one packet).
TEST(DelayManagerTraceTest, TargetMeetsTheEmpiricalQuantile) {
  struct Case {
    const char* kind;
    int seed;
  } cases[] = {{"normal", 1}, {"normal", 2}, {"pareto", 3}, {"pareto", 4}};
  for (const Case& c : cases) {
    const std::string trace_path = test::TempPath(".txt");
    int status = 0;
    test::RunCommand(test::FixtureScript() + " trace " + c.kind + " " + std::to_string(c.seed) +
                         " 3000 > " + trace_path,
                     &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(trace_path);
    DelayPeakDetector detector;
    DelayManager dm(240, &detector);
    dm.SetPacketAudioLength(20);
    unsigned seq;
    double arrival_ms;
    double last_ms = -1;
    while (in >> seq >> arrival_ms) {
      // Whole milliseconds, as the core's 10 ms blocks would count them.
      if (last_ms >= 0) dm.UpdateCounters(static_cast<int>(arrival_ms) - static_cast<int>(last_ms));
      last_ms = arrival_ms;
      dm.Update(static_cast<uint16_t>(seq), 160u * seq, 8000, false);
    }
    const int k = dm.base_target_level();
    const auto exceed = [&](int level) {
      return std::stod(test::RunCommand(test::FixtureScript() + " exceed " + trace_path + " " +
                                        std::to_string(level)));
    };
    EXPECT_LE(exceed(k + 1), 0.05) << c.kind << c.seed << " k=" << k;
    EXPECT_GT(exceed(k - 2), 0.05) << c.kind << c.seed << " k=" << k;
    remove(trace_path.c_str());
  }
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// The same long waits, once as delay peaks (the stream stalls and its
// packets then arrive together, in order) and once as overtaken packets
// (each arrives after ten newer ones): only the first raises the target to
// the peak height.
TEST(DelayManagerReorderTest, OvertakenPacketsAreNoDelayPeaks) {
  for (bool reordered : {false, true}) {
    DelayPeakDetector detector;
    DelayManager dm(240, &detector);
    ASSERT_EQ(dm.SetPacketAudioLength(20), 0);
    uint16_t seq = 0;
    auto insert = [&](uint16_t s, int elapsed_ms) {
      dm.UpdateCounters(elapsed_ms);
      ASSERT_EQ(dm.Update(s, 320u * s, 16000, false), 0);
    };
    insert(seq++, 0);
    for (int event = 0; event < 5; ++event) {
      for (int i = 0; i < 100; ++i) insert(seq++, 20);  // two steady seconds
      if (reordered) {
        const uint16_t late = seq++;
        for (int i = 0; i < 10; ++i) insert(seq++, 20);
        insert(late, 0);  // waited 220 ms behind ten newer packets
      } else {
        dm.UpdateCounters(220);
        for (int i = 0; i < 11; ++i) insert(seq++, 0);  // the stall's backlog
      }
    }
    if (reordered) {
      EXPECT_FALSE(detector.peak_found());
      EXPECT_LE(dm.TargetLevel() >> 8, 2);
    } else {
      EXPECT_TRUE(detector.peak_found());
      EXPECT_GE(dm.TargetLevel() >> 8, 11);
    }
  }
}

}  // namespace
}  // namespace KovraRTC
