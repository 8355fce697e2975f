#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics_impl.h"

namespace KovraRTC {
namespace {

class ReceiveStatisticsTest : public ::testing::Test {
 protected:
  ReceiveStatisticsTest() : clock_(int64_t{1000} * 1000000), stats_(&clock_) {}
  void Receive(uint16_t seq, uint32_t ts = 0, bool retransmitted = false, uint32_t ssrc = 0x1234) {
    RTPHeader h;
    h.ssrc = ssrc;
    h.sequenceNumber = seq;
    h.timestamp = ts;
    h.headerLength = 12;
    h.payload_type_frequency = 90000;
    stats_.IncomingPacket(h, 100, retransmitted);
  }
  StreamStatistician::Statistics Report(uint32_t ssrc = 0x1234) {
    StreamStatistician::Statistics s;
    EXPECT_TRUE(stats_.GetStatistician(ssrc)->GetStatistics(&s, true));
    return s;
  }
  SimulatedClock clock_;
  ReceiveStatisticsImpl stats_;
};

TEST_F(ReceiveStatisticsTest, LossTable) {
  struct Case {
    const char* what;
    std::vector<uint16_t> seqs;
    uint8_t fraction;
    uint32_t cumulative;
    uint32_t extended_max;
  };
  const Case cases[] = {
      {"reordered, not lost", {1, 2, 3, 5, 4}, 0, 0, 5},
      {"12 and 13 missing", {10, 11, 14, 15, 16, 17, 18, 19}, 51, 2, 19},
      {"wrap", {65534, 65535, 0, 1}, 0, 0, 0x00010001},
      {"loss across the wrap", {65533, 0, 1}, 102, 2, 0x00010001},
      {"loss on both sides of the wrap", {65530, 65533, 0, 1}, 127, 4, 0x00010001},
      {"one packet", {7}, 0, 0, 7},
  };
  for (const Case& c : cases) {
    ReceiveStatisticsImpl stats(&clock_);
    RTPHeader h;
    h.ssrc = 1;
    h.payload_type_frequency = 90000;
    for (uint16_t seq : c.seqs) {
      h.sequenceNumber = seq;
      stats.IncomingPacket(h, 50, false);
    }
    StreamStatistician::Statistics s;
    ASSERT_TRUE(stats.GetStatistician(1)->GetStatistics(&s, true)) << c.what;
    EXPECT_EQ(c.fraction, s.fraction_lost) << c.what;
    EXPECT_EQ(c.cumulative, s.cumulative_lost) << c.what;
    EXPECT_EQ(c.extended_max, s.extended_max_sequence_number) << c.what;
  }
}

TEST_F(ReceiveStatisticsTest, ReportsAccumulate) {
  StreamStatistician::Statistics s;
  Receive(1);
  StreamStatistician* st = stats_.GetStatistician(0x1234);
  ASSERT_NE(nullptr, st);
  EXPECT_FALSE(st->GetStatistics(&s, false));
  for (uint16_t seq : {2, 4, 5}) Receive(seq);
  s = Report();
  EXPECT_EQ(255 * 1 / 5, s.fraction_lost);
  EXPECT_EQ(1u, s.cumulative_lost);
  StreamStatistician::Statistics again;
  ASSERT_TRUE(st->GetStatistics(&again, false));
  EXPECT_EQ(s.fraction_lost, again.fraction_lost);
  EXPECT_EQ(s.cumulative_lost, again.cumulative_lost);
  for (uint16_t seq : {6, 9, 10}) Receive(seq);
  s = Report();
  EXPECT_EQ(255 * 2 / 5, s.fraction_lost);
  EXPECT_EQ(3u, s.cumulative_lost);
  uint32_t bytes, packets;
  st->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(700u, bytes);
  EXPECT_EQ(7u, packets);
  st->ResetStatistics();
  EXPECT_FALSE(st->GetStatistics(&s, true));
}

TEST_F(ReceiveStatisticsTest, InOrderAndRestart) {
  Receive(100);
  StreamStatistician* st = stats_.GetStatistician(0x1234);
  EXPECT_TRUE(st->IsPacketInOrder(101));
  EXPECT_FALSE(st->IsPacketInOrder(100));
  EXPECT_FALSE(st->IsPacketInOrder(90));
  EXPECT_FALSE(st->IsPacketInOrder(51));
  EXPECT_TRUE(st->IsPacketInOrder(49));  // more than 50 back: a restart
  stats_.SetMaxReorderingThreshold(5);
  EXPECT_TRUE(st->IsPacketInOrder(94));
  // Retransmitted out-of-order packets count apart, still as received.
  Receive(101);
  Receive(99, 0, true);
  uint32_t packets;
  st->GetDataCounters(nullptr, &packets);
  EXPECT_EQ(3u, packets);
}

TEST_F(ReceiveStatisticsTest, RestartIsNoWrapAndNoLoss) {
  for (uint16_t seq = 1000; seq <= 1010; ++seq) Receive(seq);
  StreamStatistician::Statistics s = Report();
  EXPECT_EQ(0u, s.cumulative_lost);
  for (uint16_t seq = 900; seq <= 905; ++seq) Receive(seq);
  s = Report();
  EXPECT_EQ(0, s.fraction_lost);
  EXPECT_EQ(0u, s.cumulative_lost);
  EXPECT_EQ(905u, s.extended_max_sequence_number);
  for (uint16_t seq = 906; seq <= 910; seq += 2) Receive(seq);
  s = Report();
  EXPECT_EQ(255 * 2 / 5, s.fraction_lost);
  EXPECT_EQ(2u, s.cumulative_lost);
}

TEST_F(ReceiveStatisticsTest, JitterGate) {
  struct Case {
    uint32_t d;
    bool moves;
  };
  for (const Case& c : {Case{449999, true}, Case{450000, false}}) {
    ReceiveStatisticsImpl stats(&clock_);
    RTPHeader h;
    h.ssrc = 9;
    h.payload_type_frequency = 90000;
    h.sequenceNumber = 1;
    h.timestamp = 1000000;
    stats.IncomingPacket(h, 10, false);
    h.sequenceNumber = 2;
    stats.IncomingPacket(h, 10, false);  // same timestamp: no jitter sample
    // Arrives at the same instant, timestamp c.d earlier: |D| = c.d.
    h.sequenceNumber = 3;
    h.timestamp = 1000000 - c.d;
    stats.IncomingPacket(h, 10, false);
    StreamStatistician::Statistics s;
    ASSERT_TRUE(stats.GetStatistician(9)->GetStatistics(&s, true));
    // One step of 1/16 from 0.
    EXPECT_EQ(c.moves ? c.d >> 4 : 0u, s.jitter) << c.d;
    EXPECT_EQ(s.jitter, s.max_jitter);
  }
}

TEST_F(ReceiveStatisticsTest, JitterFromArrivalSpread) {
  // 30 ms frames arriving alternately 10 ms late and 10 ms early: |D| is
  // 10 ms = 900 units each time; the estimate climbs toward 900.
  uint32_t ts = 0;
  for (uint16_t seq = 1; seq <= 200; ++seq) {
    Receive(seq, ts);
    ts += 2700;
    clock_.AdvanceTimeMilliseconds(seq % 2 ? 40 : 20);
  }
  const StreamStatistician::Statistics s = Report();
  EXPECT_GT(s.jitter, 850u);
  EXPECT_LE(s.jitter, 900u);
}

TEST_F(ReceiveStatisticsTest, ActiveStatisticiansAndEviction) {
  Receive(1, 0, false, 1);
  clock_.AdvanceTimeMilliseconds(7999);
  Receive(1, 0, false, 2);
  EXPECT_EQ(2u, stats_.GetActiveStatisticians().size());
  clock_.AdvanceTimeMilliseconds(1);
  const StatisticianMap active = stats_.GetActiveStatisticians();
  ASSERT_EQ(1u, active.size());
  EXPECT_EQ(1u, active.count(2));
  // Many streams: once 64 exist, the silent ones make room, and a pointer
  // taken earlier still points at a live statistician.
  StreamStatistician* held = stats_.GetStatistician(1);
  for (uint32_t ssrc = 100; ssrc < 162; ++ssrc) Receive(1, 0, false, ssrc);
  EXPECT_EQ(64u, stats_.NumStatisticians());
  clock_.AdvanceTimeMilliseconds(8000);
  Receive(1, 0, false, 500);
  EXPECT_EQ(1u, stats_.NumStatisticians());
  EXPECT_EQ(nullptr, stats_.GetStatistician(1));
  uint32_t bytes = 1;
  held->GetDataCounters(&bytes, nullptr);  // still a valid object
  for (uint32_t ssrc = 600; ssrc < 700; ++ssrc) Receive(1, 0, false, ssrc);
  EXPECT_EQ(101u, stats_.NumStatisticians());
}

TEST_F(ReceiveStatisticsTest, RetransmitOfOldPacket) {
  Receive(10, 9000);
  clock_.AdvanceTimeMilliseconds(100);
  Receive(11, 18000);
  StreamStatistician* st = stats_.GetStatistician(0x1234);
  RTPHeader old;
  old.sequenceNumber = 5;
  old.timestamp = 0;
  old.payload_type_frequency = 90000;
  clock_.AdvanceTimeMilliseconds(10);
  // 10 ms since the last packet, timestamp 200 ms older: an old packet.
  EXPECT_TRUE(st->IsRetransmitOfOldPacket(old, 0));
  EXPECT_TRUE(st->IsRetransmitOfOldPacket(old, 30));
  old.timestamp = 18000 + 90 * 5;  // only 5 ms newer than the last
  EXPECT_TRUE(st->IsRetransmitOfOldPacket(old, 0));
  old.timestamp = 18000 + 90 * 50;
  EXPECT_FALSE(st->IsRetransmitOfOldPacket(old, 0));
  old.sequenceNumber = 12;  // in order: never an old retransmission
  EXPECT_FALSE(st->IsRetransmitOfOldPacket(old, 0));
  old.sequenceNumber = 5;
  old.payload_type_frequency = 0;  // no clock rate known: no division by zero
  st->IsRetransmitOfOldPacket(old, 0);
}

TEST_F(ReceiveStatisticsTest, ProcessSchedule) {
  EXPECT_EQ(0, stats_.TimeUntilNextProcess());
  stats_.Process();
  EXPECT_EQ(1000, stats_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(400);
  EXPECT_EQ(600, stats_.TimeUntilNextProcess());
  Receive(1);
  stats_.ChangeSsrc(0x1234, 0x9999);
  EXPECT_EQ(nullptr, stats_.GetStatistician(0x1234));
  EXPECT_NE(nullptr, stats_.GetStatistician(0x9999));
  ReceiveStatistics* null_stats = NullObjectReceiveStatistics();
  EXPECT_EQ(null_stats, NullObjectReceiveStatistics());
  EXPECT_EQ(nullptr, null_stats->GetStatistician(1));
  EXPECT_TRUE(null_stats->GetActiveStatisticians().empty());
}

}  // namespace
}  // namespace KovraRTC
