// The link quality estimator: level rules from losses and counts, verdict
// runs, the round-trip filter, pongs turned into verdicts and ZelQosData,
// speaker reports, and the choice of the worse direction.
#include "engine/transport/zel_qos.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "tests/engine/transport/zel_link_fixture.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/support/test_paths.h"

namespace kovra {
namespace rtc {
namespace test {
namespace {

TEST(ZelQosRules, LevelFromLoss) {
  struct Case {
    int loss;
    int level;
  };
  const Case cases[] = {{-3, 1}, {0, 1}, {1, 2}, {9, 2}, {10, 3}, {29, 3},
                        {30, 4}, {49, 4}, {50, 5}, {100, 5}};
  for (const Case& c : cases) EXPECT_EQ(ZelQos::calcTxQuality(c.loss), c.level) << c.loss;
}

TEST(ZelQosRules, LevelFromCounts) {
  struct Case {
    int sent;
    int received;
    int level;
    int loss;
  };
  const Case cases[] = {
      {90, 90, 0, 0},    // a window of exactly 90 gives no verdict
      {91, 91, 1, 0},    {100, 101, 1, 0},  // one late packet of the last window
      {100, 102, 0, 0},  {100, 60, 4, 40},  {100, 50, 5, 50}, {100, 95, 2, 5},
      {100, 75, 3, 25},  {100, 100, 1, 0},  {0, 0, 0, 0},     {91, 0, 5, 100},
      // Differences of running totals with the top bit set: the loss is
      // worked out without overflow and never passes 100 %.
      {100, INT32_MIN, 5, 100},  {INT32_MAX, INT32_MIN, 5, 100},  {INT32_MAX, -1, 5, 100},
      {INT32_MAX, INT32_MAX, 1, 0},  {INT32_MAX, 0, 5, 100},
  };
  for (const Case& c : cases) {
    int loss = -1;
    EXPECT_EQ(ZelQos::calcRxTxNetworkQuality(c.sent, c.received, loss), c.level)
        << c.sent << "/" << c.received;
    EXPECT_EQ(loss, c.loss) << c.sent << "/" << c.received;
  }
}

TEST(ZelQosRules, VerdictRuns) {
  struct Case {
    std::vector<int> levels;
    int count;
  };
  const Case cases[] = {
      {{4, 5, 4}, 3}, {{4, 3}, 1}, {{4, 0}, 0}, {{4, 0, 4}, 1},
      {{1, 1, 1}, 3}, {{2, 1}, 1}, {{5, 5}, 2}, {{3, 4}, 1},
  };
  for (const Case& c : cases) {
    ZelQuality q;
    for (int level : c.levels) q.update(level, level * 10);
    EXPECT_EQ(q.count, c.count);
    EXPECT_EQ(q.level, c.levels.back());
    EXPECT_EQ(q.loss, c.levels.back() * 10);
    EXPECT_GT(q.tick, 0);
  }
  EXPECT_TRUE(ZelQuality::isQualityBad(4));
  EXPECT_TRUE(ZelQuality::isQualityBad(5));
  EXPECT_FALSE(ZelQuality::isQualityBad(6));
  EXPECT_FALSE(ZelQuality::isQualityBad(3));
  const char* texts[] = {"unknown", "excellent", "good", "poor", "bad", "very bad", "down",
                         "unknown"};
  for (int level = 0; level <= 7; ++level) EXPECT_STREQ(ZelQuality::desc(level), texts[level]);
}

class ZelQosTest : public ZelLinkTest {
 protected:
  void SetUp() override { makeLink(); }
};

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/fuzz/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The datagram the link's fuzz harness found (minimised): a pong whose
// running totals, less the zero baselines, have the top bit set. The loss
// figures and verdicts must stay percentages.
TEST_F(ZelQosTest, PongWithTopBitTotalsGivesLossesWithinAHundredPercent) {
  const std::string datagram = readFixture("zel_link/pong_totals_top_bit.bin");
  ASSERT_EQ(datagram.size(), 58u);
  protocol::PPong1_v4 pong;
  commons::unpacker u(datagram.data(), datagram.size(), 2);
  pong.unmarshall(u);
  ASSERT_FALSE(u.failed());
  ASSERT_EQ(pong.uri, protocol::PPong1_v4::URI);
  // Video uplink: a received total with the top bit set against a large
  // positive sent total; their difference does not fit in 32 bits.
  EXPECT_GT(static_cast<int32_t>(pong.video.clientSent), ZelQos::kMinWindowPackets);
  EXPECT_LT(static_cast<int32_t>(pong.video.serverReceived), 0);

  login();
  const uint64_t before = link->lastRecvTick();
  commons::advance_steady_clock_for_testing(1);
  server.sendRaw(linkAddress(), datagram);
  ASSERT_TRUE(runUntil([&] { return link->lastRecvTick() != before; }));

  const ZelQos& qos = link->quality();
  for (const ZelQos::QualityCollection* c :
       {&qos.audioQuality, &qos.videoQuality, &qos.allQuality}) {
    for (const ZelQuality* q : {&c->tx, &c->rx}) {
      EXPECT_GE(q->loss, 0);
      EXPECT_LE(q->loss, 100);
      EXPECT_GE(q->level, kQualityUnknown);
      EXPECT_LE(q->level, kQualityVeryBad);
    }
  }
  // The video uplink is judged: everything sent counts as lost.
  EXPECT_EQ(qos.videoQuality.tx.level, kQualityVeryBad);
  EXPECT_EQ(qos.videoQuality.tx.loss, 100);
  ASSERT_EQ(recorder.qos.size(), 1u);
  const signal::ZelQosData& d = recorder.qos[0].second;
  for (int loss : {d.allTxLoss, d.allRxLoss, d.audioTxLoss, d.audioRxLoss, d.videoTxLoss,
                   d.videoRxLoss}) {
    EXPECT_GE(loss, 0);
    EXPECT_LE(loss, 100);
  }
}

// Found by the same harness: a pong whose echoed send time has the top bit
// set overflowed the round-trip difference. A send time that far ahead
// counts as not older than now: no round-trip sample, a negative figure.
TEST_F(ZelQosTest, PongWithTopBitSendTimeLeavesTheRoundTripAlone) {
  const std::string datagram = readFixture("zel_link/pong_ts_top_bit.bin");
  ASSERT_EQ(datagram.size(), 58u);
  protocol::PPong1_v4 pong;
  commons::unpacker u(datagram.data(), datagram.size(), 2);
  pong.unmarshall(u);
  ASSERT_FALSE(u.failed());
  ASSERT_GE(pong.ts, uint64_t{1} << 63);

  login();
  const uint64_t before = link->lastRecvTick();
  commons::advance_steady_clock_for_testing(1);
  server.sendRaw(linkAddress(), datagram);
  ASSERT_TRUE(runUntil([&] { return link->lastRecvTick() != before; }));

  EXPECT_TRUE(link->quality().rttSamples().empty());
  EXPECT_EQ(link->quality().rtt(), 0);
  ASSERT_EQ(recorder.qos.size(), 1u);
  EXPECT_LT(recorder.qos[0].second.rtt, 0);
}

// A pong answering a ping sent at steady time 0 (or far back) gives a
// round-trip figure that stays positive.
TEST_F(ZelQosTest, PongOfAnAncientPingGivesAPositiveRoundTrip) {
  protocol::PPong1_v4 pong;
  pong.ts = 0;
  link->quality().onPong(pong);
  ASSERT_EQ(recorder.qos.size(), 1u);
  EXPECT_GT(recorder.qos[0].second.rtt, 0);
  EXPECT_EQ(link->quality().rtt(), 0xFFFF);
}

TEST_F(ZelQosTest, RoundTripIsTheMeanOfTheSmallestFourOfTheLastEight) {
  fakes::scoped_log_recorder logs;
  ZelQos qos(*link);
  const uint16_t samples[] = {300, 10, 20, 30, 40};
  for (uint16_t s : samples) qos.updateRtt(s);
  EXPECT_EQ(qos.rtt(), 25);
  EXPECT_EQ(manager.rttRefreshes, 5);
  EXPECT_EQ(logs->count("[ch0] rtt: 300"), 1u);
  EXPECT_EQ(logs->count_containing("rtt:"), 1u);
  // Eight samples kept: after four more of 500 the small ones start to go.
  for (int i = 0; i < 4; ++i) qos.updateRtt(500);
  EXPECT_EQ(qos.rttSamples().size(), 8u);
  EXPECT_EQ(qos.rttSamples().front(), 10);
  EXPECT_EQ(qos.rtt(), 25);
  qos.updateRtt(500);
  EXPECT_EQ(qos.rtt(), (20 + 30 + 40 + 500) / 4);
  qos.reset();
  EXPECT_EQ(qos.rtt(), 0);
  EXPECT_TRUE(qos.rttSamples().empty());
  qos.updateRtt(7);
  EXPECT_EQ(qos.rtt(), 7);
  EXPECT_EQ(logs->count("[ch0] rtt: 7"), 1u);
}

TEST_F(ZelQosTest, PongGivesVerdictsPerKindAndTheQualityRecord) {
  ASSERT_NE(peers->peerForPacket(99, true), nullptr);
  ZelQos& qos = link->quality();
  qos.audioData.rxCount = 91;
  qos.allData.rxCount = 91;
  qos.videoData.rxCount = 10;

  protocol::PPong1_v4 pong;
  pong.ts = commons::steady_ms() - 40;
  pong.audio.clientSent = 100;
  pong.audio.serverReceived = 60;
  pong.audio.serverSent = 91;
  pong.video.clientSent = 10;
  pong.video.serverReceived = 10;
  pong.video.serverSent = 12;
  pong.peerDelays[99] = 123;
  pong.peerDelays[555] = 9;  // unknown peer: ignored
  qos.onPong(pong);

  EXPECT_GE(qos.rtt(), 40);
  EXPECT_LT(qos.rtt(), 1000);
  uint16_t delay = 0;
  ASSERT_TRUE(peers->getPeerDelay(99, delay));
  EXPECT_EQ(delay, 123);

  EXPECT_EQ(qos.audioQuality.rx.level, 1);
  EXPECT_EQ(qos.audioQuality.tx.level, 4);
  EXPECT_EQ(qos.audioQuality.tx.loss, 40);
  EXPECT_EQ(qos.audioData.rxCount, 0);
  EXPECT_EQ(qos.audioData.baseServerSent, 91);
  EXPECT_EQ(qos.audioData.baseServerReceived, 60);
  EXPECT_EQ(qos.audioData.baseClientSent, 100);
  // Video: windows of 12 and 10 packets are too short; they keep growing.
  EXPECT_EQ(qos.videoQuality.rx.level, 0);
  EXPECT_EQ(qos.videoQuality.tx.level, 0);
  EXPECT_EQ(qos.videoData.rxCount, 10);
  EXPECT_EQ(qos.videoData.baseServerSent, 0);
  // Both: 110 sent, 70 received uplink; 103 sent, 91 received downlink.
  EXPECT_EQ(qos.allQuality.tx.level, 4);
  EXPECT_EQ(qos.allQuality.tx.loss, (110 - 70) * 100 / 110);
  EXPECT_EQ(qos.allQuality.rx.level, 3);
  EXPECT_EQ(qos.allQuality.rx.loss, (103 - 91) * 100 / 103);

  ASSERT_EQ(recorder.qos.size(), 1u);
  EXPECT_EQ(recorder.qos[0].first, 0);
  const signal::ZelQosData& d = recorder.qos[0].second;
  EXPECT_GE(d.rtt, 40);
  EXPECT_EQ(d.allTxLoss, 36);
  EXPECT_EQ(d.allRxLoss, 11);
  EXPECT_EQ(d.audioTxLoss, 40);
  EXPECT_EQ(d.audioRxLoss, 0);
  EXPECT_EQ(d.videoTxLoss, 0);
  EXPECT_EQ(d.videoRxLoss, 0);

  bool tx = false;
  EXPECT_EQ(qos.getQuality(&tx), &qos.allQuality.tx);
  EXPECT_TRUE(tx);

  // The next window starts at the baselines.
  pong.audio.clientSent = 200;
  pong.audio.serverReceived = 150;
  pong.audio.serverSent = 150;
  qos.onPong(pong);
  EXPECT_EQ(qos.audioQuality.tx.level, 3);
  EXPECT_EQ(qos.audioQuality.tx.loss, 10);
  EXPECT_EQ(qos.audioQuality.tx.count, 1);
  EXPECT_EQ(qos.audioQuality.rx.level, 1);  // unchanged: 59 sent is no window yet
}

TEST_F(ZelQosTest, PongNotOlderThanNowLeavesTheRoundTripButStillJudges) {
  ZelQos& qos = link->quality();
  qos.updateRtt(80);
  qos.audioData.rxCount = 95;
  protocol::PPong1_v4 pong;
  pong.ts = commons::steady_ms() + 5000;
  pong.audio.serverSent = 100;
  qos.onPong(pong);
  EXPECT_EQ(qos.rtt(), 80);
  EXPECT_EQ(qos.rttSamples().size(), 1u);
  EXPECT_EQ(qos.audioQuality.rx.level, 2);
  EXPECT_EQ(qos.audioQuality.rx.loss, 5);
  ASSERT_EQ(recorder.qos.size(), 1u);
  EXPECT_LE(recorder.qos[0].second.rtt, -4990);
  EXPECT_EQ(recorder.qos[0].second.audioRxLoss, 5);
}

TEST_F(ZelQosTest, SpeakerReportsJudgeTheSecondUplinkAndAreForwarded) {
  ZelQos& qos = link->quality();
  struct Case {
    uint8_t lost400;
    int level;
  };
  const Case cases[] = {{0, 1}, {9, 2}, {10, 3}, {29, 3}, {30, 4}, {49, 4}, {50, 5}, {200, 5}};
  for (const Case& c : cases) {
    protocol::PSpeakerReport report;
    report.uid = 99;
    report.stat.loss.lost_400 = c.lost400;
    qos.onSpeakerStat(report);
    EXPECT_EQ(qos.audioQuality.tx2.level, c.level) << int(c.lost400);
    EXPECT_EQ(qos.audioQuality.tx2.loss, c.lost400);
  }
  EXPECT_EQ(recorder.speakers.size(), 8u);
  protocol::PPresenterReport presenter;
  presenter.uid = 5;
  qos.onPresenterStat(presenter);
  EXPECT_EQ(recorder.presenters, (std::vector<std::pair<int32_t, uint32_t>>{{0, 5}}));
}

TEST_F(ZelQosTest, WorseDirection) {
  struct Case {
    int txLevel, txCount, rxLevel, rxCount;
    bool txReturned;
  };
  const Case cases[] = {
      {3, 1, 2, 9, true},  {2, 9, 4, 1, false}, {1, 2, 1, 5, true},  {1, 5, 1, 2, false},
      {1, 3, 1, 3, false}, {4, 3, 4, 1, true},  {4, 1, 4, 3, false}, {0, 0, 0, 0, false},
  };
  ZelQos& qos = link->quality();
  for (const Case& c : cases) {
    qos.allQuality.tx.level = c.txLevel;
    qos.allQuality.tx.count = c.txCount;
    qos.allQuality.rx.level = c.rxLevel;
    qos.allQuality.rx.count = c.rxCount;
    bool out = false;
    const ZelQuality* q = qos.getQuality(&out);
    EXPECT_EQ(q, c.txReturned ? &qos.allQuality.tx : &qos.allQuality.rx)
        << c.txLevel << "," << c.txCount << " / " << c.rxLevel << "," << c.rxCount;
    EXPECT_EQ(out, c.txLevel == c.rxLevel ? true : c.txReturned);
    EXPECT_EQ(qos.getQuality(nullptr), q);
  }
}

}  // namespace
}  // namespace test
}  // namespace rtc
}  // namespace kovra
