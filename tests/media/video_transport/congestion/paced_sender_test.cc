#include <gtest/gtest.h>

#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/process_thread.h"
#include "media/video_transport/congestion/paced_sender.h"

namespace KovraRTC {
namespace {

class RecordingCallback : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(uint32_t ssrc, uint16_t seq, int64_t capture_time_ms) override {
    (void)ssrc;
    sent.push_back(seq);
    capture_times.push_back(capture_time_ms);
    return accept;
  }
  int TimeToSendPadding(int bytes) override {
    padding_asks.push_back(bytes);
    return bytes;
  }
  bool accept = true;
  std::vector<uint16_t> sent;
  std::vector<int64_t> capture_times;
  std::vector<int> padding_asks;
};

class PacedSenderTest : public ::testing::Test {
 protected:
  PacedSenderTest() : clock_(int64_t{1000} * 1000000), pacer_(&clock_, &callback_, 300, 1.0f) {
    pacer_.SetStatus(true);
  }
  void Tick(int ms) {
    clock_.AdvanceTimeMilliseconds(ms);
    pacer_.Process();
  }
  SimulatedClock clock_;
  RecordingCallback callback_;
  PacedSender pacer_;
};

TEST_F(PacedSenderTest, DisabledSendsAtOnce) {
  pacer_.SetStatus(false);
  EXPECT_FALSE(pacer_.Enabled());
  EXPECT_TRUE(pacer_.SendPacket(PacedSender::kNormalPriority, 1, 1, 0, 1200));
  EXPECT_EQ(0, pacer_.QueueInMs());
  Tick(5);
  EXPECT_TRUE(callback_.sent.empty());
}

TEST_F(PacedSenderTest, DuplicateSequenceNumberDropped) {
  EXPECT_FALSE(pacer_.SendPacket(PacedSender::kNormalPriority, 1, 7, clock_.TimeInMilliseconds(), 100));
  EXPECT_FALSE(pacer_.SendPacket(PacedSender::kNormalPriority, 1, 7, clock_.TimeInMilliseconds(), 100));
  Tick(5);
  Tick(5);
  EXPECT_EQ(std::vector<uint16_t>({7}), callback_.sent);
}

// 300 kbps gives 187 bytes per 5 ms; a 1,200-byte packet leaves a debt of
// 1,013 that later intervals pay off before anything else goes.
TEST_F(PacedSenderTest, DebtCarriesSurplusDoesNot) {
  const int64_t t = clock_.TimeInMilliseconds();
  for (uint16_t seq = 1; seq <= 3; ++seq) pacer_.SendPacket(PacedSender::kNormalPriority, 1, seq, t, 1200);
  Tick(5);
  EXPECT_EQ(1u, callback_.sent.size());
  // -1013 + 187 × 5 = -78: still in debt after five more intervals.
  for (int i = 0; i < 5; ++i) Tick(5);
  EXPECT_EQ(1u, callback_.sent.size());
  Tick(5);  // -78 + 187 > 0
  EXPECT_EQ(2u, callback_.sent.size());
  // An idle stretch does not bank budget: after 100 ms idle one 5 ms
  // interval of budget is there, so a single small packet goes, not two
  // big ones.
  for (int i = 0; i < 30; ++i) Tick(5);
  callback_.sent.clear();
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 10, clock_.TimeInMilliseconds(), 150);
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 11, clock_.TimeInMilliseconds(), 150);
  Tick(5);
  EXPECT_EQ(std::vector<uint16_t>({10, 11}), callback_.sent);
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 12, clock_.TimeInMilliseconds(), 150);
  Tick(5);
  EXPECT_EQ(3u, callback_.sent.size());
}

TEST_F(PacedSenderTest, PrioritiesAndTheThirtyMsRule) {
  const int64_t t = clock_.TimeInMilliseconds();
  pacer_.SendPacket(PacedSender::kLowPriority, 1, 1, t, 1200);
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 2, t, 1200);
  pacer_.SendPacket(PacedSender::kHighPriority, 1, 3, t, 1200);
  Tick(5);
  EXPECT_EQ(std::vector<uint16_t>({3}), callback_.sent);
  // Budget exhausted (at its 100 ms floor): a 31 ms silence lets the normal
  // packet out, never the low one.
  pacer_.UpdateBitrate(10, 0, 0);
  Tick(30);
  EXPECT_EQ(1u, callback_.sent.size());
  Tick(1);
  EXPECT_EQ(std::vector<uint16_t>({3, 2}), callback_.sent);
  // The low packet waits for budget: the 125-byte debt floor at 10 kbps
  // takes four 30 ms grants (37 bytes each) to clear.
  for (int i = 0; i < 3; ++i) Tick(31);
  EXPECT_EQ(2u, callback_.sent.size());
  Tick(31);
  EXPECT_EQ(std::vector<uint16_t>({3, 2, 1}), callback_.sent);
}

TEST_F(PacedSenderTest, RefusedPacketStaysQueued) {
  callback_.accept = false;
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 5, clock_.TimeInMilliseconds(), 10);
  Tick(5);
  callback_.accept = true;
  Tick(5);
  EXPECT_EQ(std::vector<uint16_t>({5, 5}), callback_.sent);
  Tick(5);
  EXPECT_EQ(2u, callback_.sent.size());
}

TEST_F(PacedSenderTest, PaddingOnlyWhenQueuesAreEmpty) {
  pacer_.UpdateBitrate(300, 80, 800);
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 1, clock_.TimeInMilliseconds(), 1200);
  Tick(5);
  EXPECT_TRUE(callback_.padding_asks.empty());
  for (int i = 0; i < 20; ++i) Tick(5);
  ASSERT_FALSE(callback_.padding_asks.empty());
  // min(padding 80 kbps × 5 ms, pad-up-to 800 kbps × 5 ms) bytes.
  EXPECT_EQ(50, callback_.padding_asks.back());
}

TEST_F(PacedSenderTest, PausedKeepsPacketsAndQueueAge) {
  pacer_.Pause();
  pacer_.SendPacket(PacedSender::kNormalPriority, 1, 1, -1, 100);
  Tick(50);
  EXPECT_TRUE(callback_.sent.empty());
  EXPECT_EQ(50, pacer_.QueueInMs());
  pacer_.Resume();
  Tick(5);
  EXPECT_EQ(1u, callback_.sent.size());
  EXPECT_EQ(0, pacer_.QueueInMs());
}

TEST_F(PacedSenderTest, TimeUntilNextProcess) {
  Tick(0);
  EXPECT_EQ(5, pacer_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(2);
  EXPECT_EQ(3, pacer_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(3);
  EXPECT_EQ(0, pacer_.TimeUntilNextProcess());
}

// A process thread that only counts the wake-ups it is asked for.
class CountingProcessThread : public ProcessThread {
 public:
  int32_t Start() override { return 0; }
  int32_t Stop() override { return 0; }
  int32_t RegisterModule(Module*) override { return 0; }
  int32_t DeRegisterModule(const Module*) override { return 0; }
  void WakeUp(Module* module) override { woken.push_back(module); }
  std::vector<Module*> woken;
};

// Disabled, nothing can be queued: the pacer asks for a step only now and
// then, and enabling it wakes its thread so the 5 ms steps start at once.
TEST_F(PacedSenderTest, DisabledPacerStepsRarelyAndEnablingWakesItsThread) {
  CountingProcessThread thread;
  pacer_.SetProcessThread(&thread);
  pacer_.SetStatus(false);
  EXPECT_TRUE(thread.woken.empty());
  Tick(0);
  EXPECT_EQ(PacedSender::kDisabledProcessIntervalMs, pacer_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(40);
  EXPECT_EQ(PacedSender::kDisabledProcessIntervalMs, pacer_.TimeUntilNextProcess());

  pacer_.SetStatus(true);
  EXPECT_EQ(std::vector<Module*>({&pacer_}), thread.woken);
  EXPECT_EQ(0, pacer_.TimeUntilNextProcess());  // 40 ms since the last step
  // Already enabled: no second wake-up.
  pacer_.SetStatus(true);
  EXPECT_EQ(1u, thread.woken.size());
  // Paused is not disabled: packets may be waiting, so steps stay at 5 ms.
  Tick(0);
  pacer_.Pause();
  EXPECT_EQ(5, pacer_.TimeUntilNextProcess());
  pacer_.SetProcessThread(nullptr);
  pacer_.SetStatus(false);
  pacer_.SetStatus(true);
  EXPECT_EQ(1u, thread.woken.size());
}

// After a long disabled spell the first step grants at most 30 ms of budget.
TEST_F(PacedSenderTest, FirstStepAfterEnablingGrantsBoundedBudget) {
  pacer_.SetStatus(false);
  Tick(0);
  clock_.AdvanceTimeMilliseconds(PacedSender::kDisabledProcessIntervalMs);
  pacer_.SetStatus(true);
  // 300 kbps: 30 ms is 1,125 bytes, so of three 600-byte packets two leave.
  for (uint16_t seq = 1; seq <= 3; ++seq) {
    EXPECT_FALSE(pacer_.SendPacket(PacedSender::kNormalPriority, 1, seq, clock_.TimeInMilliseconds(), 600));
  }
  pacer_.Process();
  EXPECT_EQ(std::vector<uint16_t>({1, 2}), callback_.sent);
}

}  // namespace
}  // namespace KovraRTC
