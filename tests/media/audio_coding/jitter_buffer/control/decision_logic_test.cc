// The playout decision rules, with the buffer level and its limits pinned
// by small stand-ins of the filter and the delay manager.
#include <gtest/gtest.h>

#include <memory>

#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/control/buffer_level_filter.h"
#include "media/audio_coding/jitter_buffer/control/decision_logic.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"
#include "media/audio_coding/jitter_buffer/control/delay_peak_detector.h"
#include "media/audio_coding/jitter_buffer/playout/expand.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/playout/random_vector.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "media/base/system/clock.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"

namespace KovraRTC {
namespace {

constexpr int kFs = 16000;
constexpr int kOut = 160;

class PinnedLevelFilter : public BufferLevelFilter {
 public:
  void Update(int, int, int) override {}
  int filtered_current_level() const override { return level; }
  int level = 0;
};

class PinnedDelayManager : public DelayManager {
 public:
  PinnedDelayManager(DelayPeakDetector* detector, Clock* clock) : DelayManager(50, detector, clock) {}
  void BufferLimits(int* lower, int* higher) const override {
    *lower = low;
    *higher = high;
  }
  int TargetLevel() const override { return target; }
  int low = 256;
  int high = 512;
  int target = 256;
};

class DecisionLogicTest : public ::testing::Test {
 protected:
  DecisionLogicTest()
      : clock_(0),
        packet_buffer_(50),
        delay_manager_(&detector_, &clock_),
        sync_buffer_(1, 1000),
        background_noise_(1),
        expand_(&background_noise_, &sync_buffer_, &random_vector_, kFs, 1) {
    EXPECT_EQ(database_.RegisterPayload(108, kDecoderPCM16Bwb), 0);
    EXPECT_EQ(database_.RegisterPayload(98, kDecoderCNGwb), 0);
    logic_.reset(DecisionLogic::Create(kFs, kOut, kPlayOn, &database_, packet_buffer_,
                                       &delay_manager_, &filter_));
    logic_->set_packet_length_samples(320);
    sync_buffer_.set_end_timestamp(10000);
    // Leave exactly the overlap as future audio.
    sync_buffer_.set_next_index(sync_buffer_.Size() - expand_.overlap_length());
  }

  Operations Decide(uint8_t pt, uint32_t ts, Modes prev, bool has_packet = true) {
    RTPHeader header;
    header.payloadType = pt;
    header.timestamp = ts;
    bool reset = false;
    return logic_->GetDecision(sync_buffer_, expand_, 320, has_packet ? &header : nullptr, prev,
                               false, &reset);
  }

  SimulatedClock clock_;
  DecoderDatabase database_;
  PacketBuffer packet_buffer_;
  DelayPeakDetector detector_;
  PinnedDelayManager delay_manager_;
  PinnedLevelFilter filter_;
  SyncBuffer sync_buffer_;
  BackgroundNoise background_noise_;
  RandomVector random_vector_;
  Expand expand_;
  std::unique_ptr<DecisionLogic> logic_;
};

TEST_F(DecisionLogicTest, CreateChoosesTheRulesByMode) {
  EXPECT_EQ(logic_->playout_mode(), kPlayOn);
  std::unique_ptr<DecisionLogic> fax(DecisionLogic::Create(kFs, kOut, kPlayFax, &database_,
                                                           packet_buffer_, &delay_manager_, &filter_));
  ASSERT_NE(fax, nullptr);
  EXPECT_EQ(fax->playout_mode(), kPlayFax);
  EXPECT_EQ(DecisionLogic::Create(kFs, kOut, static_cast<NetEqPlayoutMode>(9), &database_,
                                  packet_buffer_, &delay_manager_, &filter_),
            nullptr);
}

TEST_F(DecisionLogicTest, AfterAnErrorOnlyConcealmentOrReset) {
  EXPECT_EQ(Decide(108, 0, kPlayedError, false), kOpExpand);
  EXPECT_EQ(Decide(108, 10000, kPlayedError), kUndefined);
}

TEST_F(DecisionLogicTest, FutureComfortNoisePacket) {
  EXPECT_EQ(Decide(98, 10000 + kOut, kPlayedNormal), kOpExpand);
  // The comfort noise just played counts 10 ms towards the packet.
  EXPECT_EQ(Decide(98, 10000 + 2 * kOut, kPlayedRfc3389Cng), kOpRfc3389CngNoPacket);
  EXPECT_EQ(Decide(98, 10000, kPlayedNormal), kOpRfc3389Cng);
}

TEST_F(DecisionLogicTest, PacketBeforeTheEndOfTheSyncBufferIsUndefined) {
  EXPECT_EQ(Decide(108, 10000 - 320, kPlayedNormal), kUndefined);
}

TEST_F(DecisionLogicTest, TimeStretchThresholds) {
  struct Case {
    int level;
    int hold_off;  // blocks already waited before the decision
    Operations expected;
  };
  const Case cases[] = {
      {512, 0, kOpNormal},         // F = H but the hold-off is not over
      {512, 6, kOpAccelerate},     // F = H after the hold-off
      {2048, 0, kOpAccelerate},    // F = 4 H regardless of the hold-off
      {100, 6, kOpPreemptiveExpand},
      {100, 0, kOpNormal},
      {300, 6, kOpNormal},
  };
  for (const Case& c : cases) {
    logic_->SoftReset();
    filter_.level = c.level;
    for (int i = 0; i < c.hold_off; ++i) Decide(108, 10000, kPlayedExpand);
    EXPECT_EQ(Decide(108, 10000, kPlayedNormal), c.expected) << "level " << c.level;
  }
}

TEST_F(DecisionLogicTest, WaitingForALatePacketIsBounded) {
  // Next packet 500 ms ahead after concealment.
  const uint32_t ahead = 10000 + 8000;
  filter_.level = 200;  // at most the target
  int expands = 0;
  Operations op = kOpExpand;
  while (op == kOpExpand && expands < 200) {
    op = Decide(108, ahead, kPlayedExpand);
    logic_->ExpandDecision(op);
    if (op == kOpExpand) ++expands;
  }
  EXPECT_EQ(expands, 10);
  EXPECT_EQ(op, kOpMerge);
}

TEST_F(DecisionLogicTest, WaitingInDtxStateTwoIsLonger) {
  logic_->set_dtx_state(2);
  filter_.level = 500;  // at most twice the target
  int expands = 0;
  Operations op = kOpExpand;
  while (op == kOpExpand && expands < 200) {
    op = Decide(108, 10000 + 12000, kPlayedExpand);
    logic_->ExpandDecision(op);
    if (op == kOpExpand) ++expands;
  }
  EXPECT_EQ(expands, 42);
  EXPECT_EQ(op, kOpMerge);
}

TEST_F(DecisionLogicTest, LeapOfAHundredBlocksIsNotWaitedFor) {
  filter_.level = 0;
  EXPECT_EQ(Decide(108, 10000 + 100 * kOut, kPlayedExpand), kOpMerge);
  EXPECT_EQ(Decide(108, 10000 + 99 * kOut, kPlayedExpand), kOpExpand);
}

TEST_F(DecisionLogicTest, DtxBufferSizeUsesSerialNumberArithmetic) {
  // The newest packet lies past the 32-bit wrap, the played audio before
  // it: the buffer holds a few frames, not four billion samples.
  logic_->set_dtx_state(1);
  logic_->set_output_end_timestamp(0xFFFFFF00u);
  Packet* packet = test::MakePacket(108, 1, 0x100u, std::vector<uint8_t>(640, 0));
  ASSERT_EQ(packet_buffer_.InsertPacket(packet), PacketBuffer::kOK);
  sync_buffer_.set_end_timestamp(0xFFFFFF00u);
  filter_.level = 0;
  // A packet 512 samples ahead after comfort noise: with a wrapped-size
  // misreading the level would exceed 4 x optimal and force normal playout.
  EXPECT_EQ(Decide(108, 0x100u, kPlayedRfc3389Cng), kOpRfc3389CngNoPacket);
}

TEST_F(DecisionLogicTest, DtxBufferSizeOfAPacketNearlyHalfTheClockAhead) {
  // Packets just under 2^31 samples ahead after comfort noise: both are far
  // in the future and take the same decision (the size must not wrap
  // negative for the nearer one to the edge).
  Operations ops[2];
  const uint32_t kAhead[2] = {0x7FFF0000u, 0x7FFFFF00u};
  for (int i = 0; i < 2; ++i) {
    packet_buffer_.Flush();
    logic_->set_dtx_state(1);
    logic_->set_output_end_timestamp(10000);
    Packet* packet = test::MakePacket(108, 1, 10000 + kAhead[i], std::vector<uint8_t>(640, 0));
    ASSERT_EQ(packet_buffer_.InsertPacket(packet), PacketBuffer::kOK);
    filter_.level = 0;
    ops[i] = Decide(108, 10000 + kAhead[i], kPlayedRfc3389Cng);
  }
  EXPECT_EQ(ops[0], ops[1]);
}

TEST_F(DecisionLogicTest, FaxModeRepeatsAudio) {
  std::unique_ptr<DecisionLogic> fax(DecisionLogic::Create(kFs, kOut, kPlayFax, &database_,
                                                           packet_buffer_, &delay_manager_, &filter_));
  bool reset = false;
  EXPECT_EQ(fax->GetDecision(sync_buffer_, expand_, 320, nullptr, kPlayedNormal, false, &reset),
            kOpAudioRepetition);
  RTPHeader header;
  header.payloadType = 108;
  header.timestamp = 10000 + 320;
  EXPECT_EQ(fax->GetDecision(sync_buffer_, expand_, 320, &header, kPlayedNormal, false, &reset),
            kOpAudioRepetitionIncreaseTimestamp);
  header.timestamp = 10000;
  EXPECT_EQ(fax->GetDecision(sync_buffer_, expand_, 320, &header, kPlayedNormal, false, &reset),
            kOpNormal);
}

}  // namespace
}  // namespace KovraRTC
