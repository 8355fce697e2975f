// PacedSender against a driven clock: budget refills per interval, debt,
// priority order, the starvation escape, queue bounds and refusals.
#include "engine/transport/paced_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace pacing {
namespace {

struct Sent {
  uint32_t ssrc;
  uint32_t seq;
  int64_t captureTimeMs;
  bool operator==(const Sent& o) const {
    return ssrc == o.ssrc && seq == o.seq && captureTimeMs == o.captureTimeMs;
  }
};

class RecordingCallback : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(uint32_t ssrc, uint32_t seq, int64_t captureTimeMs) override {
    ++calls;
    if (refuse) return false;
    sent.push_back({ssrc, seq, captureTimeMs});
    return true;
  }
  std::vector<uint32_t> seqs() const {
    std::vector<uint32_t> out;
    for (const Sent& s : sent) out.push_back(s.seq);
    return out;
  }
  std::vector<Sent> sent;
  int calls = 0;
  bool refuse = false;
};

constexpr int64_t kStart = 1700000000000;  // a plausible wall-clock time

class PacedSenderTest : public ::testing::Test {
 protected:
  // 80 kbit/s: 1000 bytes per 100 ms interval, 50 bytes for the first 5 ms.
  std::unique_ptr<PacedSender> make(int kbps = 80, float factor = 1.0f) {
    return std::make_unique<PacedSender>(&callback_, kbps, factor, [this] { return now_; });
  }
  int64_t now_ = kStart;
  RecordingCallback callback_;
};

TEST_F(PacedSenderTest, DisabledPacerQueuesNothing) {
  auto pacer = make();
  pacer->SetStatus(false);
  EXPECT_FALSE(pacer->Enabled());
  EXPECT_TRUE(pacer->SendPacket(PacedSender::kNormalPriority, 1, 10, 5, 100));
  EXPECT_EQ(0u, pacer->queuedPackets());
  EXPECT_EQ(0, pacer->Process());
  EXPECT_EQ(0, callback_.calls);

  pacer->SetStatus(true);
  EXPECT_FALSE(pacer->SendPacket(PacedSender::kNormalPriority, 1, 10, 5, 100));
  EXPECT_EQ(1u, pacer->queuedPackets());
}

TEST_F(PacedSenderTest, DuplicateSequenceNumberAtSamePriorityIsDropped) {
  auto pacer = make();
  EXPECT_FALSE(pacer->SendPacket(PacedSender::kNormalPriority, 1, 7, 100, 10));
  EXPECT_FALSE(pacer->SendPacket(PacedSender::kNormalPriority, 1, 7, 200, 10));
  EXPECT_EQ(1u, pacer->queuedPackets());
  // Other priorities and other streams keep their own numbers.
  EXPECT_FALSE(pacer->SendPacket(PacedSender::kHighPriority, 1, 7, 300, 10));
  EXPECT_FALSE(pacer->SendPacket(PacedSender::kNormalPriority, 2, 7, 400, 10));
  EXPECT_EQ(3u, pacer->queuedPackets());

  pacer->Process();
  ASSERT_EQ(3u, callback_.sent.size());
  EXPECT_EQ((Sent{1, 7, 300}), callback_.sent[0]);
  EXPECT_EQ((Sent{1, 7, 100}), callback_.sent[1]);  // the first copy, not the second
  EXPECT_EQ((Sent{2, 7, 400}), callback_.sent[2]);
  // Once sent, the number may be queued again (sequence numbers wrap).
  EXPECT_FALSE(pacer->SendPacket(PacedSender::kNormalPriority, 1, 7, 500, 10));
  EXPECT_EQ(1u, pacer->queuedPackets());
}

TEST_F(PacedSenderTest, TargetRateAppliesPacingFactorAndIsClamped) {
  struct Case {
    int kbps;
    float factor;
    int32_t target;
    int32_t initialBytes;  // 5 ms worth
  };
  const Case cases[] = {
      {800, 1.0f, 800, 500},
      {800, 2.5f, 2000, 1250},
      {1001, 0.5f, 500, 312},
      {-300, 1.0f, 0, 0},  // a negative rate would lift the debt limit
      {std::numeric_limits<int>::max(), 2.0f, std::numeric_limits<int32_t>::max(),
       static_cast<int32_t>(5LL * std::numeric_limits<int32_t>::max() / 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbps);
    PacedSender pacer(&callback_, c.kbps, c.factor, [this] { return now_; });
    EXPECT_EQ(c.target, pacer.targetKbps());
    EXPECT_EQ(c.initialBytes, pacer.bytesRemaining());
  }
  auto pacer = make(100, 3.0f);
  pacer->UpdateBitrate(200, 7, 9);
  EXPECT_EQ(600, pacer->targetKbps());
  // A refill that would overflow 32 bits saturates.
  pacer->UpdateBitrate(std::numeric_limits<int>::max());
  pacer->UpdateBytesPerInterval(200);
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), pacer->bytesRemaining());
}

TEST_F(PacedSenderTest, BudgetRefillsOnlyAfterFullInterval) {
  // (ms after creation of each Process call, budget after the last one)
  struct Case {
    std::vector<int64_t> calls;
    int32_t bytes;
  };
  const Case cases[] = {
      {{20, 40, 60, 80}, 50},          // shorter gaps leave the first 5 ms budget
      {{99}, 50},
      {{20, 40, 60, 80, 100}, 1000},   // every 20 ms: 100 ms worth at 100 ms
      {{100, 120, 140, 160, 180}, 1000},
      {{100, 200}, 1000},              // unspent budget is not carried over
      {{150}, 1500},
      {{200}, 2000},
      {{350}, 2000},                   // a long gap refills at most 200 ms worth
      {{350, 420}, 2000},              // and the next interval counts from then
      {{350, 450}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.calls));
    now_ = kStart;
    auto pacer = make();
    for (int64_t t : c.calls) {
      now_ = kStart + t;
      pacer->Process();
    }
    EXPECT_EQ(c.bytes, pacer->bytesRemaining());
  }
}

TEST_F(PacedSenderTest, DebtCarriesIntoNextRefillAndIsLimited) {
  struct Case {
    int32_t packetBytes;
    int32_t afterSend;
    int32_t afterRefill;
  };
  const Case cases[] = {
      {1200, -200, 800},
      {1000, 0, 1000},
      {1999, -999, 1},
      {5000, -1000, 0},  // at most 100 ms worth of debt
      {std::numeric_limits<int32_t>::max(), -1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packetBytes);
    now_ = kStart;
    auto pacer = make();
    now_ += 100;
    pacer->Process();
    ASSERT_EQ(1000, pacer->bytesRemaining());
    pacer->SendPacket(PacedSender::kNormalPriority, 1, 1, -1, c.packetBytes);
    pacer->Process();
    EXPECT_EQ(c.afterSend, pacer->bytesRemaining());
    now_ += 100;
    pacer->Process();
    EXPECT_EQ(c.afterRefill, pacer->bytesRemaining());
  }
  // Bytes sent outside the pacer are charged the same way.
  now_ = kStart;
  auto pacer = make();
  pacer->UpdateMediaBytesSent(30);
  EXPECT_EQ(20, pacer->bytesRemaining());
  pacer->UpdateMediaBytesSent(-500);  // nonsense counts take nothing back
  EXPECT_EQ(20, pacer->bytesRemaining());
  pacer->UpdateMediaBytesSent(100000);
  EXPECT_EQ(-1000, pacer->bytesRemaining());
}

TEST_F(PacedSenderTest, BudgetIsSpentByPriority) {
  auto pacer = make();
  now_ += 100;  // 1000 bytes
  pacer->SendPacket(PacedSender::kLowPriority, 1, 1, -1, 400);
  pacer->SendPacket(PacedSender::kNormalPriority, 1, 2, -1, 400);
  pacer->SendPacket(PacedSender::kHighPriority, 1, 3, -1, 400);
  pacer->SendPacket(PacedSender::kNormalPriority, 1, 4, -1, 400);
  pacer->SendPacket(PacedSender::kHighPriority, 1, 5, -1, 400);
  pacer->Process();
  // 1000 -> 600 -> 200 -> -200: three leave, the budget went into debt.
  EXPECT_EQ((std::vector<uint32_t>{3, 5, 2}), callback_.seqs());
  EXPECT_EQ(-200, pacer->bytesRemaining());

  now_ += 20;
  pacer->Process();  // no refill, no budget, last release only 20 ms ago
  EXPECT_EQ(3u, callback_.sent.size());

  now_ += 80;  // refill: 1000 - 200 = 800 -> 400 -> 0
  pacer->SendPacket(PacedSender::kHighPriority, 1, 6, -1, 400);
  pacer->Process();
  EXPECT_EQ((std::vector<uint32_t>{3, 5, 2, 6, 4}), callback_.seqs());
  EXPECT_EQ(0, pacer->bytesRemaining());

  now_ += 100;
  pacer->Process();
  EXPECT_EQ((std::vector<uint32_t>{3, 5, 2, 6, 4, 1}), callback_.seqs());
  EXPECT_EQ(0u, pacer->queuedPackets());
}

TEST_F(PacedSenderTest, EmptyBudgetLetsOneHighOrNormalPacketGoAfter200Ms) {
  struct Case {
    PacedSender::Priority priority;
    int64_t sinceLastRelease;
    size_t released;
  };
  const Case cases[] = {
      {PacedSender::kHighPriority, 200, 0},  {PacedSender::kHighPriority, 201, 1},
      {PacedSender::kNormalPriority, 200, 0}, {PacedSender::kNormalPriority, 201, 1},
      {PacedSender::kNormalPriority, 5000, 1}, {PacedSender::kLowPriority, 201, 0},
      {PacedSender::kLowPriority, 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.priority << " after " << c.sinceLastRelease);
    callback_.sent.clear();
    now_ = kStart;
    auto pacer = make();
    pacer->UpdateBitrate(0);  // refills add nothing
    pacer->UpdateMediaBytesSent(1000);
    ASSERT_EQ(0, pacer->bytesRemaining());
    for (uint32_t seq = 1; seq <= 3; ++seq) pacer->SendPacket(c.priority, 9, seq, -1, 300);
    now_ += c.sinceLastRelease;
    pacer->Process();
    EXPECT_EQ(c.released, callback_.sent.size());
    // Only one: that release restarts the 200 ms.
    pacer->Process();
    EXPECT_EQ(c.released, callback_.sent.size());
  }
}

TEST_F(PacedSenderTest, RefusedPacketStaysAtFrontWithItsBytesCharged) {
  auto pacer = make();
  now_ += 100;
  pacer->SendPacket(PacedSender::kNormalPriority, 1, 1, 111, 300);
  pacer->SendPacket(PacedSender::kNormalPriority, 1, 2, 222, 300);
  callback_.refuse = true;
  pacer->Process();
  EXPECT_EQ(1, callback_.calls);  // stops at the first refusal
  EXPECT_EQ(700, pacer->bytesRemaining());
  EXPECT_EQ(2u, pacer->queuedPackets());
  EXPECT_EQ(0, pacer->maxSentCaptureTs());

  callback_.refuse = false;
  pacer->Process();
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), callback_.seqs());
  EXPECT_EQ(100, pacer->bytesRemaining());
  EXPECT_EQ(222, pacer->maxSentCaptureTs());
}

TEST_F(PacedSenderTest, CaptureTimesAndQueueAge) {
  auto pacer = make();
  EXPECT_EQ(0, pacer->QueueInMs());
  pacer->SendPacket(PacedSender::kHighPriority, 1, 1, kStart + 500, 10);  // not counted
  pacer->SendPacket(PacedSender::kLowPriority, 1, 2, kStart - 40, 10);
  pacer->SendPacket(PacedSender::kNormalPriority, 1, 3, -1, 10);  // becomes now
  pacer->SendPacket(PacedSender::kNormalPriority, 1, 4, kStart - 70, 10);
  EXPECT_EQ(kStart, pacer->maxQueuedCaptureTs());
  now_ += 30;
  // Fronts are kStart+500, kStart, kStart-40: the oldest is 70 ms old.
  EXPECT_EQ(70, pacer->QueueInMs());

  pacer->Process();  // 50 bytes of budget are enough for all four
  ASSERT_EQ(4u, callback_.sent.size());
  EXPECT_EQ(kStart, callback_.sent[1].captureTimeMs);
  EXPECT_EQ(kStart, pacer->maxSentCaptureTs());
  EXPECT_EQ(0, pacer->QueueInMs());
}

TEST_F(PacedSenderTest, PausedPacerReleasesNothing) {
  auto pacer = make();
  pacer->SendPacket(PacedSender::kHighPriority, 1, 1, -1, 10);
  pacer->Pause();
  now_ += 500;
  pacer->Process();
  EXPECT_EQ(0, callback_.calls);
  EXPECT_EQ(50, pacer->bytesRemaining());  // no refill either
  pacer->Resume();
  pacer->Process();
  EXPECT_EQ(1u, callback_.sent.size());
}

TEST_F(PacedSenderTest, QueuesAreBoundedAndOverflowIsLogged) {
  fakes::scoped_log_recorder recorder;
  auto pacer = make();
  const uint32_t cap = static_cast<uint32_t>(PacedSender::PacketList::kMaxPackets);
  for (uint32_t seq = 0; seq < cap + 50; ++seq)
    EXPECT_FALSE(pacer->SendPacket(PacedSender::kLowPriority, 1, seq, -1, 10));
  EXPECT_EQ(cap, pacer->queuedPackets());
  EXPECT_EQ(1u, recorder.bridge().count_containing("queue full", commons::LOG_WARN));
  // Another queue still takes packets.
  pacer->SendPacket(PacedSender::kHighPriority, 1, 0, -1, 10);
  EXPECT_EQ(cap + 1, pacer->queuedPackets());

  // The oldest packets were kept, the newest dropped.
  now_ += 200;
  pacer->UpdateBitrate(1000000);
  pacer->Process();
  ASSERT_EQ(cap + 1, callback_.sent.size());
  EXPECT_EQ(cap - 1, callback_.sent.back().seq);
}

TEST_F(PacedSenderTest, WallClockSetBackDoesNotStallTheBudget) {
  auto pacer = make();
  now_ -= 3600 * 1000;
  pacer->Process();
  EXPECT_EQ(50, pacer->bytesRemaining());
  now_ += 100;
  pacer->Process();
  EXPECT_EQ(1000, pacer->bytesRemaining());
}

TEST(PacedSenderClockTest, DefaultClockIsWallClockMilliseconds) {
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const int64_t ms = PacedSender::WallClockMs();
  EXPECT_GE(ms, before);
  EXPECT_LT(ms, before + 60000);
  RecordingCallback callback;
  PacedSender pacer(&callback, 80, 1.0f);
  pacer.SendPacket(PacedSender::kNormalPriority, 1, 1, -1, 10);
  EXPECT_GE(pacer.QueueInMs(), 0);
  EXPECT_LT(pacer.QueueInMs(), 60000);
}

}  // namespace
}  // namespace pacing
}  // namespace kovra
