// Network statistics of the jitter buffer: rates, concealment runs, the DTX
// correction and the waiting-time store.
#include <gtest/gtest.h>

#include <vector>

#include "media/audio_coding/jitter_buffer/control/decision_logic.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"
#include "media/audio_coding/jitter_buffer/control/delay_peak_detector.h"
#include "media/audio_coding/jitter_buffer/control/buffer_level_filter.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/control/statistics_calculator.h"
#include "media/base/system/clock.h"

namespace KovraRTC {
namespace {

// Drives StatisticsCalculator with synthetic 10 ms blocks, packets and headers and checks the
// figures it reports. The fixture builds a real DelayManager and DecisionLogic because
// GetNetworkStatistics takes them as arguments. Tests feed events through Block or directly into
// stats_, then call Report, which also starts a new reporting interval; several tests depend on
// that to check a second set of figures.
class StatisticsCalculatorTest : public ::testing::Test {
 protected:
  StatisticsCalculatorTest()
      : clock_(0),
        packet_buffer_(50),
        delay_manager_(50, &peak_detector_, &clock_),
        logic_(DecisionLogic::Create(16000, 160, kPlayOn, &database_, packet_buffer_,
                                     &delay_manager_, &filter_)) {
    stats_.SetFrameSize(160);
    logic_->set_packet_length_samples(320);
  }

  NetEqNetworkStatistics Report() {
    NetEqNetworkStatistics out;
    stats_.GetNetworkStatistics(16000, 0, 320, delay_manager_, *logic_, &out);
    return out;
  }

  // One output block with the given operation.
  void Block(Operations op) {
    // 160 samples at 16 kHz are 10 ms. The counter moves first, then the operation is set for that
    // block.
    stats_.IncreaseCounter(160, 16000);
    stats_.SetCurrOperation(op);
  }

  // Members are built in this order and destroyed in reverse. The delay manager takes pointers to
  // the clock and peak detector, and logic_ takes pointers to the members above it, so these must
  // be declared earlier.
  SimulatedClock clock_;
  DecoderDatabase database_;
  PacketBuffer packet_buffer_;
  DelayPeakDetector peak_detector_;
  DelayManager delay_manager_;
  BufferLevelFilter filter_;
  std::unique_ptr<DecisionLogic> logic_;
  StatisticsCalculator stats_;
};

TEST_F(StatisticsCalculatorTest, ReportAfterConstructionIsAllZero) {
  const NetEqNetworkStatistics s = Report();
  EXPECT_EQ(s.loss_rate_q14, 0);
  EXPECT_EQ(s.expand_blocks, 0);
  EXPECT_EQ(s.in_time_percent, 0);
  EXPECT_EQ(s.redundant_frames, 0);
  EXPECT_EQ(s.shorten_rate_q14, 0);
  EXPECT_EQ(s.zero_samples_added, 0);
}

TEST_F(StatisticsCalculatorTest, ConcealmentRuns) {
  struct Case {
    std::vector<int> runs;  // lengths of expand runs separated by one normal block
    int blocks, longest, long_runs, long_ms;
  };
  // In the expected values a run counts for half its blocks, rounded up: 25 gives 13, while 3 and
  // 4 give 2 each, so 4 in total with a longest run of 2. The long-run time keeps the full length,
  // 25 * 10 ms = 250. Runs of 20 and 25 blocks count as long, those of 1, 3 and 4 do not. The
  // empty case shows that the report before it cleared everything.
  const Case cases[] = {
      {{25}, 13, 13, 1, 250},
      {{3, 4}, 4, 2, 0, 0},
      {{20, 1}, 11, 10, 1, 200},
      {{}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (int run : c.runs) {
      for (int i = 0; i < run; ++i) Block(kOpExpand);
      // The normal block ends the run; without it neighbouring runs would merge into one.
      Block(kOpNormal);
    }
    const NetEqNetworkStatistics s = Report();
    EXPECT_EQ(s.expand_blocks, c.blocks);
    EXPECT_EQ(s.longest_expand_run, c.longest);
    EXPECT_EQ(s.long_expand_runs, c.long_runs);
    EXPECT_EQ(s.long_expand_ms, c.long_ms);
  }
}

TEST_F(StatisticsCalculatorTest, BlocksBeyondTwoSecondsLandOnTheLastFlag) {
  // 250 blocks are 2.5 s. The index has to stop at the last flag instead of running past the
  // array, and later blocks then overwrite that flag.
  for (int i = 0; i < 250; ++i) Block(kOpNormal);
  EXPECT_EQ(stats_.block_index(), StatisticsCalculator::kBlocks - 1);
  Block(kOpExpand);
  EXPECT_TRUE(stats_.expand_flag(StatisticsCalculator::kBlocks - 1));
}

TEST_F(StatisticsCalculatorTest, LossRateSaturates) {
  stats_.IncreaseCounter(160, 16000);
  // 1000 lost of 160 played would exceed 1, so the rate is held at 16384, which is 1.0 in Q14. The
  // second report sees only its own interval: 160 / 1600 * 16384 = 1638.4, truncated to 1638.
  stats_.LostSamples(1000);
  EXPECT_EQ(Report().loss_rate_q14, 16384);
  stats_.IncreaseCounter(1600, 16000);
  stats_.LostSamples(160);
  EXPECT_EQ(Report().loss_rate_q14, 1638);
}

TEST_F(StatisticsCalculatorTest, OneMinuteWithoutReportRestartsTheLossWindow) {
  stats_.LostSamples(500);
  // 6001 blocks of 10 ms are 60.01 s, just past the minute, so the 500 lost samples from before
  // are dropped.
  for (int i = 0; i <= 6000; ++i) stats_.IncreaseCounter(160, 16000);
  EXPECT_EQ(stats_.lost_timestamps(), 0u);
}

TEST_F(StatisticsCalculatorTest, PackSizeChangeZeroesRedundantFrames) {
  stats_.SetOrigPackSize(640, 1);
  for (uint16_t sn = 0; sn < 10; ++sn) stats_.RecordSeqNumber(sn, false, false);
  stats_.SetPackSize(320);
  const NetEqNetworkStatistics first = Report();
  EXPECT_EQ(first.redundant_frames, 0) << "the first change of pack size sets the duplicate count";
  // The same sequence numbers count as distinct again, because the report cleared the set of
  // numbers seen.
  for (uint16_t sn = 0; sn < 10; ++sn) stats_.RecordSeqNumber(sn, false, false);
  // interleave 1 x 10 distinct speech - 0 duplicates, x (320 / 160), halved
  EXPECT_EQ(Report().redundant_frames, 10);
  // With the original pack size equal to the current one there is no redundancy left to report.
  stats_.SetOrigPackSize(320, 1);
  for (uint16_t sn = 0; sn < 10; ++sn) stats_.RecordSeqNumber(sn, false, false);
  EXPECT_EQ(Report().redundant_frames, 0);
}

TEST_F(StatisticsCalculatorTest, InTimePercentAndDistinctCounts) {
  for (uint16_t sn = 0; sn < 4; ++sn) {
    stats_.RecordSeqNumber(sn, false, false);
    stats_.PacketExpired(sn, sn == 3);
  }
  stats_.RecordSeqNumber(2, false, false);  // seen before: only the record count grows
  const NetEqNetworkStatistics s = Report();
  EXPECT_EQ(s.distinct_sequence_numbers, 4);
  // 3 / 5 in Q14 is 9830, and 9830 * 100 / 16384 is 59.99, which truncates to 59 and not 60.
  EXPECT_EQ(s.in_time_percent, 59);  // 3 of 5, in Q14 arithmetic
}

TEST_F(StatisticsCalculatorTest, WaitingTimesKeepTheLastHundredInArrayOrder) {
  // The store is a ring of 100. Values 100 to 149 overwrite slots 0 to 49, while slots 50 to 99
  // still hold 50 to 99, so the output is in slot order and not in order of age.
  for (int i = 0; i < 150; ++i) stats_.StoreWaitingTime(i);
  std::vector<int> times;
  stats_.WaitingTimes(&times);
  ASSERT_EQ(times.size(), 100u);
  EXPECT_EQ(times[0], 100);
  EXPECT_EQ(times[49], 149);
  EXPECT_EQ(times[50], 50);
  // Reading empties the store, so a second read returns nothing.
  stats_.WaitingTimes(&times);
  EXPECT_TRUE(times.empty());
}

TEST_F(StatisticsCalculatorTest, DtxSilenceIsNotCountedAsConcealment) {
  stats_.SetPackSize(320);
  stats_.SetOrigPackSize(320, 0);
  Report();  // clears the effect of the pack size change
  Block(kOpNormal);
  stats_.InsertStatHeader(10, 1000, 0);
  for (int i = 0; i < 50; ++i) Block(kOpExpand);  // 500 ms of sender silence
  Block(kOpNormal);
  // The sequence number is the next one, yet the timestamp is 8000 samples later, which is 500 ms
  // at 16 kHz and matches the 50 expand blocks. No packet is missing, so the gap was silence at
  // the sender and its flags are taken back.
  stats_.InsertStatHeader(11, 1000 + 8000, 0);
  const NetEqNetworkStatistics s = Report();
  EXPECT_LE(s.expand_blocks, 1) << "only the first examined block may stay flagged";
}

TEST_F(StatisticsCalculatorTest, HeaderListStaysBounded) {
  for (int i = 0; i < 5000; ++i) {
    stats_.InsertStatHeader(static_cast<uint16_t>(i), 320u * i, 0);
    // Checked after every insert, since a limit applied only at report time would let the list
    // grow between reports.
    EXPECT_LE(stats_.header_list_size(), static_cast<size_t>(StatisticsCalculator::kHeaderRecords));
  }
  Report();
  // A report trims the list to a single record.
  EXPECT_EQ(stats_.header_list_size(), 1u);
}

}  // namespace
}  // namespace KovraRTC
