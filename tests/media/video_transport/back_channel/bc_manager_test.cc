// The back-channel manager's decisions, fed as datagrams where a receiver
// would send them, on a drivable clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {
namespace {

// Takes the place of the network. It copies each datagram, so the bytes can be examined after the
// call, and returns the full length as a complete send would. Entry i of users belongs to entry i
// of datagrams.
class RecordingSender : public IBcSender {
 public:
  int Send(uint32_t user_id, const uint8_t* data, int length) override {
    users.push_back(user_id);
    datagrams.emplace_back(data, data + length);
    return length;
  }
  std::vector<uint32_t> users;
  std::vector<std::vector<uint8_t>> datagrams;
};

// Puts the 5-byte header before a payload: two 0xAA marks, the type and the length with its low
// byte first, so 18 bytes give 0x12 0x00. The numbers inside the payloads run the other way, high
// byte first: 0x01 0x2C is 300.
std::vector<uint8_t> Datagram(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> d(5 + payload.size());
  d[0] = 0xAA;
  d[1] = 0xAA;
  d[2] = type;
  d[3] = static_cast<uint8_t>(payload.size());
  d[4] = static_cast<uint8_t>(payload.size() >> 8);
  for (size_t i = 0; i < payload.size(); ++i) d[5 + i] = payload[i];
  return d;
}

// results describes start, start + 1 and so on. history goes backwards from the frame before
// start, so with start 110 its entries {1, 0, 1} speak of 109, 108 and 107.
std::vector<uint8_t> GoodBad(uint32_t start, const std::vector<uint8_t>& results,
                             const std::vector<uint8_t>& history = {}) {
  return Datagram(8, WriteGoodBadReport(start, results, history));
}

class BcManagerTest : public ::testing::Test {
 protected:
  BcManagerTest() : clock_(1000000000), bcm_(new BcManager(42, &clock_)) {}
  bool Feed(const std::vector<uint8_t>& d) {
    return bcm_->OnIncomingMessage(d.data(), static_cast<int>(d.size()));
  }
  // Declared before the manager, which is given its address, so the clock is built first and
  // destroyed last.
  SimulatedClock clock_;
  std::unique_ptr<BcManager> bcm_;
};

TEST_F(BcManagerTest, HexFixturesAgainstState) {
  // Intra request.
  EXPECT_TRUE(Feed({0xAA, 0xAA, 0x03, 0x00, 0x00}));
  // A request from the peer sets 2. The manager's own request after a long silence sets 1, as a
  // later test shows.
  EXPECT_EQ(bcm_->GetIntraRequestSend(), 2);
  // Network report: 300 kbps, loss 4096/32768, bursts 3/1/7, spread -2,
  // delay trend -20 (stored as delay +20).
  EXPECT_TRUE(Feed({0xAA, 0xAA, 0x84, 0x12, 0x00, 0x01, 0x2C, 0x0B, 0x10, 0x00, 0x0D, 0x03,
                    0x01, 0x07, 0x0E, 0x7F, 0xFF, 0xFF, 0xFE, 0x7F, 0xFF, 0xFF, 0xEC}));
  BcManager::Snapshot s = bcm_->GetSnapshot();
  EXPECT_EQ(s.peer_bandwidth, 300);
  EXPECT_DOUBLE_EQ(s.last_loss, 0.125);
  // The value fits a weight of 3/8 for a rising loss: starting from 0, 0.125 * 3/8 = 0.046875.
  EXPECT_DOUBLE_EQ(s.smoothed_loss, 0.046875);
  EXPECT_EQ(s.max_burst, 3);
  EXPECT_EQ(s.common_burst, 1);
  EXPECT_EQ(s.common_burst_count, 7);
  EXPECT_EQ(s.rate_spread, -2);
  EXPECT_EQ(s.delay, 20);
  EXPECT_TRUE(s.report_flag);
  // A second report with no loss.
  EXPECT_TRUE(Feed({0xAA, 0xAA, 0x84, 0x12, 0x00, 0x01, 0x2C, 0x0B, 0x00, 0x00, 0x0D, 0x00,
                    0x00, 0x00, 0x0E, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}));
  // With no new loss the average keeps 7/8 of itself: 0.046875 * 7/8 = 0.041015625. It falls more
  // slowly than it rose.
  EXPECT_DOUBLE_EQ(bcm_->GetSnapshot().smoothed_loss, 0.041015625);
  // Good/bad: 3 frames from 10: good, bad, good.
  EXPECT_TRUE(Feed({0xAA, 0xAA, 0x08, 0x06, 0x00, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xA0}));
  // The count 3 comes first, then the start frame in four bytes, then one bit per frame from the
  // top: 0xA0 is 1010 0000, so frames 10, 11 and 12 read good, bad, good.
  EXPECT_EQ(bcm_->StartFrameNumberSend(), 10u);
  ASSERT_EQ(bcm_->PositionInGoodBadInfoSend(), 3);
  EXPECT_EQ(bcm_->GoodBadInfoSend()[0], 1);
  EXPECT_EQ(bcm_->GoodBadInfoSend()[1], 0);
  EXPECT_EQ(bcm_->GoodBadInfoSend()[2], 1);
  EXPECT_EQ(bcm_->GetGoodBadInfSend(), 1);
  // Requested stream.
  EXPECT_TRUE(Feed({0xAA, 0xAA, 0x09, 0x01, 0x00, 0x01}));
  EXPECT_TRUE(bcm_->GetSnapshot().type9);
  EXPECT_EQ(bcm_->GetSnapshot().requested_stream_by_peer, 1);
  // Raw data has no handler; the datagram is still the back channel's.
  EXPECT_TRUE(Feed({0xAA, 0xAA, 0x0C, 0x02, 0x00, 0x01, 0x02}));
  // Not the back channel.
  EXPECT_FALSE(Feed({0x80, 0x60, 0x00, 0x01, 0x00}));
}

TEST_F(BcManagerTest, TruncatedDatagramsAreDroppedWithoutReadingPastThem) {
  // Each entry ends before its header or its counts say it should. Nine frames, for instance, need
  // two bytes of bits, but only one is there.
  struct Case {
    std::vector<uint8_t> datagram;
  } cases[] = {
      {Datagram(0x84, std::vector<uint8_t>(17, 0x0B))},            // one byte short
      {{0xAA, 0xAA, 0x84, 0x12, 0x00}},                           // field says 18, none came
      {{0xAA, 0xAA, 0x08, 0x05, 0x00, 0x10, 0, 0, 0, 1}},          // 16 frames, no bits
      {{0xAA, 0xAA, 0x08, 0x05, 0x00, 0x09, 0, 0, 0, 1, 0xFF}},    // 9 frames, one byte
      {{0xAA, 0xAA, 0x08, 0x00, 0x00}},                           // no header
      {{0xAA, 0xAA, 0x09, 0x01, 0x00}},                           // empty requested stream
      {{0xAA, 0xAA, 0x08}},
      {{0xAA}},
  };
  for (const Case& c : cases) {
    // A heap copy of exactly the datagram, so a sanitizer sees any over-read.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.datagram.size()]);
    std::memcpy(copy.get(), c.datagram.data(), c.datagram.size());
    // The return value is not tested. What counts is the state after the loop, which must look as
    // if none of these datagrams had come.
    bcm_->OnIncomingMessage(copy.get(), static_cast<int>(c.datagram.size()));
  }
  BcManager::Snapshot s = bcm_->GetSnapshot();
  EXPECT_EQ(s.peer_bandwidth, 0);
  EXPECT_FALSE(s.report_flag);
  EXPECT_FALSE(s.type9);
  EXPECT_EQ(bcm_->PositionInGoodBadInfoSend(), 0);
  EXPECT_EQ(bcm_->GetGoodBadInfSend(), 0);
}

TEST_F(BcManagerTest, GapBeforeAReportIsMarkedBadAndHistoryRepairs) {
  ASSERT_TRUE(Feed(GoodBad(100, {1, 1, 1})));  // 100..102
  // Starts 5 frames after the buffer's end (103): 103..107 bad, then 108, 109.
  ASSERT_TRUE(Feed(GoodBad(108, {1, 0})));
  // Three entries, five for the gap and two from the new report make ten. Filling the gap keeps
  // entry i equal to the start frame plus i.
  ASSERT_EQ(bcm_->PositionInGoodBadInfoSend(), 10);
  // Points into the manager's own buffer, so the checks further down see the later changes through
  // the same pointer.
  const int* e = bcm_->GoodBadInfoSend();
  const int expect[10] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(e[i], expect[i]) << i;
  // Consumed through 104; then a report for 110 whose history says 109
  // and 107 were good (bits: 109, 108, 107).
  bcm_->ResetPositionInGoodBadInfoSend(104);
  // Frames 100 to 104 leave the buffer and 105 to 109 move to its front, so entry 0 again belongs
  // to the start frame.
  EXPECT_EQ(bcm_->StartFrameNumberSend(), 105u);
  ASSERT_EQ(bcm_->PositionInGoodBadInfoSend(), 5);
  ASSERT_TRUE(Feed(GoodBad(110, {1}, {1, 0, 1})));
  // Only frame 110 is appended. The history turns 107 and 109 from bad to good, while 108, stored
  // as good, stays good although its history bit is 0: history repairs entries but does not spoil
  // them.
  ASSERT_EQ(bcm_->PositionInGoodBadInfoSend(), 6);
  const int after[6] = {0, 0, 1, 1, 1, 1};  // 105..110
  for (int i = 0; i < 6; ++i) EXPECT_EQ(e[i], after[i]) << i;
  // Overlapping and older reports are ignored.
  ASSERT_TRUE(Feed(GoodBad(106, {1, 1})));
  EXPECT_EQ(bcm_->PositionInGoodBadInfoSend(), 6);
  // Too far ahead.
  ASSERT_TRUE(Feed(GoodBad(105 + 2000, {1})));
  // The buffer ends at 110, so taking a report for 2105 would mean 1994 bad entries in between. It
  // is ignored and the stored entries stay.
  EXPECT_EQ(bcm_->PositionInGoodBadInfoSend(), 6);
}

TEST_F(BcManagerTest, ReceiverRestartResetsTheManager) {
  ASSERT_TRUE(Feed(GoodBad(500, {1, 1})));
  bcm_->ResetPositionInGoodBadInfoSend(501);
  // The value 2 serves as a marker: it survives a report that is merely old and is cleared when
  // the manager resets itself.
  bcm_->SetIntraRequestSend(2);
  ASSERT_TRUE(Feed(GoodBad(400, {1})));  // older, not a restart
  EXPECT_EQ(bcm_->GetIntraRequestSend(), 2);
  ASSERT_TRUE(Feed(GoodBad(3, {1})));  // numbering restarted
  EXPECT_EQ(bcm_->GetIntraRequestSend(), 0);
  // The report that revealed the restart is not stored either; the buffer starts empty.
  EXPECT_EQ(bcm_->PositionInGoodBadInfoSend(), 0);
}

// A sender that starts a new stream (a new encoder, frames numbered from
// 0 again) may still get the receiver's report on the earlier one. Taken,
// it made the new frames' reports look older and dropped them until the
// new numbers passed the old ones.
TEST_F(BcManagerTest, ReportOnTheEarlierStreamAfterARestartIsDropped) {
  // Frames 0 to 30 are recorded as encoded, so the report on 20 to 22 refers to frames of this
  // stream.
  for (uint32_t f = 0; f <= 30; ++f) bcm_->UpdateInfoAfterEncodeAFrame(f, 0, 1000, 0);
  ASSERT_TRUE(Feed(GoodBad(20, {1, 1, 1})));
  bcm_->ResetPositionInGoodBadInfoSend(22);

  bcm_->Reset();
  // After Reset no frame has been encoded, so nothing can be reported yet. A newly made manager
  // differs: it takes a first report without any encoded frame, as the next test shows.
  ASSERT_TRUE(Feed(GoodBad(23, {1, 1})));  // before the new stream's first frame
  EXPECT_EQ(bcm_->GetGoodBadInfSend(), 0);
  EXPECT_EQ(bcm_->PositionInGoodBadInfoSend(), 0);
  // Frame 0 is now the only frame of the new stream, so a report starting at 25 cannot be about
  // it.
  bcm_->UpdateInfoAfterEncodeAFrame(0, 0, 1000, 3);
  ASSERT_TRUE(Feed(GoodBad(25, {1, 1, 1, 1, 1, 1})));  // after it, still the old numbers
  EXPECT_EQ(bcm_->GetGoodBadInfSend(), 0);
  EXPECT_EQ(bcm_->PositionInGoodBadInfoSend(), 0);

  // The first report that starts at a frame of the new stream is accepted and ends the check.
  ASSERT_TRUE(Feed(GoodBad(0, {1})));
  EXPECT_EQ(bcm_->GetGoodBadInfSend(), 1);
  EXPECT_EQ(bcm_->StartFrameNumberSend(), 0u);
  ASSERT_EQ(bcm_->PositionInGoodBadInfoSend(), 1);
  EXPECT_EQ(bcm_->GoodBadInfoSend()[0], 1);
  bcm_->ResetPositionInGoodBadInfoSend(0);
  bcm_->ResetGetGoodBadInfSend();
  // From then on reports are taken as before, without the check.
  ASSERT_TRUE(Feed(GoodBad(1, {1, 0})));
  // Frames 1 and 2 were not recorded as encoded in this stream, yet the report is stored, which
  // shows that the check is over.
  ASSERT_EQ(bcm_->PositionInGoodBadInfoSend(), 2);
  EXPECT_EQ(bcm_->StartFrameNumberSend(), 1u);
  EXPECT_EQ(bcm_->GoodBadInfoSend()[1], 0);
}

// A manager made for a new receiver takes its first report at once.
TEST_F(BcManagerTest, NewManagerTakesReportsBeforeAnyFrameIsEncoded) {
  ASSERT_TRUE(Feed(GoodBad(7, {1})));
  EXPECT_EQ(bcm_->GetGoodBadInfSend(), 1);
  EXPECT_EQ(bcm_->StartFrameNumberSend(), 7u);
}

TEST_F(BcManagerTest, IntraRequestAfterFiveSecondsOfSilence) {
  bcm_->OnOutgoingMessage();
  EXPECT_EQ(bcm_->GetIntraRequestSend(), 0);  // no report seen yet
  ASSERT_TRUE(Feed(GoodBad(1, {1})));
  // The limit itself does not count as silence: at exactly 5000 ms nothing is asked, and one
  // millisecond later the request appears.
  clock_.AdvanceTimeMilliseconds(5000);
  bcm_->OnOutgoingMessage();
  EXPECT_EQ(bcm_->GetIntraRequestSend(), 0);
  clock_.AdvanceTimeMilliseconds(1);
  bcm_->OnOutgoingMessage();
  EXPECT_EQ(bcm_->GetIntraRequestSend(), 1);
  // Once a request has been made the wait starts again from that moment, so without any report the
  // next one comes 5001 ms later.
  bcm_->SetIntraRequestSend(0);
  clock_.AdvanceTimeMilliseconds(5000);
  bcm_->OnOutgoingMessage();
  EXPECT_EQ(bcm_->GetIntraRequestSend(), 0);
  clock_.AdvanceTimeMilliseconds(1);
  bcm_->OnOutgoingMessage();
  EXPECT_EQ(bcm_->GetIntraRequestSend(), 1);
}

TEST_F(BcManagerTest, RoundTripWindowBaselineAndSpike) {
  bool spike = false;
  int mean = 0;
  // Frames encoded at t, reported good 100 ms later.
  for (uint32_t f = 1; f <= 16; ++f) {
    // The order matters: the frame is recorded as encoded, the clock moves, the report arrives and
    // only then is the delay updated. The clock's step between the first and the last is the
    // sample.
    bcm_->UpdateInfoAfterEncodeAFrame(f, 0, 1000, f == 1 ? 3 : 0);
    clock_.AdvanceTimeMilliseconds(100);
    ASSERT_TRUE(Feed(GoodBad(f, {1})));
    bcm_->UpdateRoundTripDelay(1, &f, &spike, &mean);
    EXPECT_FALSE(spike);
  }
  BcManager::Snapshot s = bcm_->GetSnapshot();
  EXPECT_EQ(s.rtt_count, 16);
  EXPECT_EQ(s.rtt_mean, 100);
  EXPECT_EQ(s.rtt_baseline, 100);
  EXPECT_EQ(mean, 100);
  // A 700 ms sample: above 600 and above 4x the mean of the window.
  uint32_t f = 17;
  bcm_->UpdateInfoAfterEncodeAFrame(f, 0, 1000, 0);
  clock_.AdvanceTimeMilliseconds(700);
  ASSERT_TRUE(Feed(GoodBad(17, {1})));
  bcm_->UpdateRoundTripDelay(1, &f, &spike, &mean);
  EXPECT_TRUE(spike);
  // The window holds 16 samples, so the new one replaces the oldest. The integer result is 2200 /
  // 16 = 137.
  EXPECT_EQ(mean, (15 * 100 + 700) / 16);
  // A 30 ms round trip pulls the baseline no lower than 50.
  for (uint32_t g = 18; g < 18 + 16; ++g) {
    bcm_->UpdateInfoAfterEncodeAFrame(g, 0, 1000, 0);
    clock_.AdvanceTimeMilliseconds(30);
    ASSERT_TRUE(Feed(GoodBad(g, {1})));
    bcm_->UpdateRoundTripDelay(1, &g, &spike, &mean);
  }
  EXPECT_EQ(bcm_->GetSnapshot().rtt_mean, 30);
  EXPECT_EQ(bcm_->GetSnapshot().rtt_baseline, 50);
}

// One row for the bandwidth check. The fields up to smoothed_loss are placed in a manager or
// passed as the picture size, and the expect fields are compared afterwards. latest, mean,
// baseline and smoothed are round-trip values.
struct CheckCase {
  const char* name;
  int bandwidth, peer, delay, min_delay;
  int latest, mean, baseline, smoothed;
  int width, height;
  double smoothed_loss;
  int expect_bandwidth;
  // Whether the check itself must record a decrease at the current time; the bandwidth may also
  // fall to a cap without one.
  bool expect_decrease;
  int expect_level;
  int expect_target;  // -1: not checked
};

TEST_F(BcManagerTest, BandwidthCheckTable) {
  // In the calm rows the growth shrinks as the delay rises: 19, 11, 8 and 0 at delays of 15, 25,
  // 45 and 60. The caps 444, 666 and 1111 fit rates of 400, 600 and 1000 divided by 0.9, and
  // 640x480 itself still belongs to the middle one. With a loss of 0.12 the level is 3 at a target
  // of 500 but 0 at a target of 60.
  const CheckCase cases[] = {
      {"calm, delay 15", 300, 250, 15, 0, 100, 100, 100, 100, 640, 360, 0.0, 319, false, 0, -1},
      {"calm, delay 25", 300, 250, 25, 0, 100, 100, 100, 100, 640, 360, 0.0, 311, false, 0, -1},
      {"calm, delay 45", 300, 250, 45, 0, 100, 100, 100, 100, 640, 360, 0.0, 308, false, 0, -1},
      {"calm, delay 60", 300, 250, 60, 0, 100, 100, 100, 100, 640, 360, 0.0, 300, false, 0, -1},
      {"strong rise", 320, 200, 180, 0, 500, 450, 100, 100, 640, 360, 0.0, 310, true, 0, -1},
      {"strong rise to peer", 320, 200, 250, 0, 500, 450, 100, 100, 640, 360, 0.0, 200, true, 0,
       -1},
      {"mild rise", 400, 100, 120, 0, 400, 300, 100, 200, 640, 360, 0.0, 397, true, 0, -1},
      {"mild rise, not above smoothed", 400, 100, 120, 0, 400, 300, 100, 350, 640, 360, 0.0, 400,
       false, 0, -1},
      {"heavy loss", 900, 200, 60, 0, 100, 100, 100, 100, 1280, 720, 0.3, 400, true, 1, -1},
      {"floor", 10, 0, 60, 0, 100, 100, 100, 100, 320, 240, 0.0, 49, false, 0, -1},
      {"cap 640x480", 5000, 0, 60, 0, 100, 100, 100, 100, 640, 480, 0.0, 666, false, 0, -1},
      {"cap 640x481", 5000, 0, 60, 0, 100, 100, 100, 100, 640, 481, 0.0, 1111, false, 0, -1},
      {"cap small", 5000, 0, 60, 0, 100, 100, 100, 100, 320, 200, 0.0, 444, false, 0, -1},
      {"below threshold", 150, 0, 60, 0, 100, 100, 100, 100, 640, 480, 0.0, 150, false, 0, -1},
      {"loss 0.12, 500 target", 556, 0, 60, 0, 100, 100, 100, 100, 640, 360, 0.12, 556, false, 3,
       500},
      {"loss 0.12, 60 target", 67, 0, 60, 0, 100, 100, 100, 100, 640, 360, 0.12, 67, false, 0, 60},
      {"loss 0.2", 556, 0, 60, 0, 100, 100, 100, 100, 640, 360, 0.2, 556, false, 2, 500},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each row keeps one row's state out of the next. Only the clock is shared,
    // and it moves forward.
    BcManager m(7, &clock_);
    m.SetBandwidthForTest(c.bandwidth, c.peer, c.delay, c.min_delay);
    m.SetRttStateForTest(c.latest, c.mean, c.baseline, c.smoothed, 16);
    m.SetLossForTest(c.smoothed_loss, c.smoothed_loss);
    clock_.AdvanceTimeMilliseconds(10);
    // Starting at -1 shows whether the check wrote the outputs at all, since a level of 0 is a
    // valid answer.
    int level = -1, hint = -1, loss = -1;
    m.check_bandwidth(c.width * c.height, &level, &hint, &loss, 0, 0);
    BcManager::Snapshot s = m.GetSnapshot();
    EXPECT_EQ(s.bandwidth, c.expect_bandwidth);
    // The clock stands still between the check and this line, so equal times mean that this very
    // call recorded the decrease.
    EXPECT_EQ(s.last_decrease_ms == clock_.TimeInMilliseconds(), c.expect_decrease);
    EXPECT_EQ(level, c.expect_level);
    EXPECT_EQ(s.fec_level, c.expect_level);
    // The loss is handed out in whole percent, so 0.12 becomes 12.
    EXPECT_EQ(loss, static_cast<int>(c.smoothed_loss * 100));
    if (c.expect_target >= 0) {
      EXPECT_EQ(s.target_send_rate, c.expect_target);
    }
  }
}

TEST_F(BcManagerTest, FecShareAndRestartThreshold) {
  BcManager m(7, &clock_);
  m.SetBandwidthForTest(556, 0, 60, 0);
  m.SetRttStateForTest(100, 100, 100, 100, 16);
  m.SetLossForTest(0.12, 0.12);
  m.check_bandwidth(640 * 360, nullptr, nullptr, nullptr, 0, 0);
  // The target send rate for 556 is 500, and at level 3 the encoder gets three quarters of it: 500
  // * 3 / 4 = 375. The rest is left for FEC.
  EXPECT_EQ(m.GetTargetBitrate(), 375);
  EXPECT_EQ(m.fec_ratio_level(), 3);

  // Below the 640x480 threshold of 200: the baselines restart.
  BcManager low(8, &clock_);
  low.SetBandwidthForTest(150, 0, 70, 10);
  low.SetRttStateForTest(300, 100, 100, 100, 16);
  low.check_bandwidth(640 * 480, nullptr, nullptr, nullptr, 0, 0);
  BcManager::Snapshot s = low.GetSnapshot();
  EXPECT_EQ(s.bandwidth, 150);
  // The minimum delay takes over the current delay of 70 in place of the old 10. The round-trip
  // baseline rises from 100 to 320, 20 above the latest sample of 300.
  EXPECT_EQ(s.min_delay, 70);
  EXPECT_EQ(s.rtt_baseline, 320);
}

TEST_F(BcManagerTest, FirstCheckUsesTheStartBandwidth) {
  // Peer reports 800 kbps: capped to 600, bandwidth 500.
  ASSERT_TRUE(Feed(Datagram(0x84, [] {
    // Only the bandwidth is set; the other fields keep their defaults. The buffer has the 18 bytes
    // that a network report takes.
    NetworkReport r;
    r.bandwidth_kbps = 800;
    std::vector<uint8_t> p(18);
    WriteNetworkReport(r, p.data());
    return p;
  }())));
  int level = -1;
  bcm_->check_bandwidth(640 * 360, &level, nullptr, nullptr, 0, 0);
  BcManager::Snapshot s = bcm_->GetSnapshot();
  EXPECT_EQ(s.peer_bandwidth, 600);
  EXPECT_EQ(s.bandwidth, 500);
  // The target send rate is nine tenths of the bandwidth: 500 * 0.9 = 450.
  EXPECT_EQ(s.target_send_rate, 450);
  EXPECT_EQ(bcm_->GetDefaultSendBitRate(), 80);  // no round-trip sample yet
}

TEST_F(BcManagerTest, CopyTakesStateButNotIdentity) {
  ASSERT_TRUE(Feed(GoodBad(10, {1, 1})));
  RecordingSender sender;
  // The sender is static and so shared by all managers. It points at a local object here and must
  // be set back to null before the test ends.
  BcManager::SetSender(&sender);
  BcManager copy(*bcm_);
  EXPECT_EQ(copy.user_id(), 0u);
  EXPECT_EQ(copy.PositionInGoodBadInfoSend(), 2);
  EXPECT_EQ(copy.GetDecoderStatusCallback(), nullptr);
  copy.set_user_id(99);
  // The copy has its own dispatcher, wired to itself.
  const std::vector<uint8_t> intra = {0xAA, 0xAA, 0x03, 0x00, 0x00};
  EXPECT_TRUE(copy.OnIncomingMessage(intra.data(), 5));
  EXPECT_EQ(copy.GetIntraRequestSend(), 2);
  // The request reached the copy only. A dispatcher still wired to the original would have changed
  // this value.
  EXPECT_EQ(bcm_->GetIntraRequestSend(), 0);
  EXPECT_EQ(copy.SendBcIntraMessage(5), 0);
  ASSERT_EQ(sender.datagrams.size(), 1u);
  EXPECT_EQ(sender.users[0], 5u);
  EXPECT_EQ(sender.datagrams[0], intra);
  BcManager::SetSender(nullptr);
  // The call returns 0 with and without a sender, so only the number of recorded datagrams shows
  // whether something went out.
  EXPECT_EQ(copy.SendBcIntraMessage(5), 0);  // nothing to send through
  EXPECT_EQ(sender.datagrams.size(), 1u);
}

TEST_F(BcManagerTest, FecModeMarksOneFramePerInterval) {
  bcm_->SetFecMode(1);
  bcm_->set_fec_ratio_level(3, true, 500);
  // In this mode the requested level 3 is not used. One frame per interval gets level 1 and the
  // others get 0.
  EXPECT_EQ(bcm_->fec_ratio_level(), 1);
  clock_.AdvanceTimeMilliseconds(499);
  bcm_->set_fec_ratio_level(3, true, 500);
  EXPECT_EQ(bcm_->fec_ratio_level(), 0);
  // The interval is complete at exactly 500 ms after the last marked frame; at 499 the frame was
  // still left unmarked.
  clock_.AdvanceTimeMilliseconds(1);
  bcm_->set_fec_ratio_level(3, true, 500);
  EXPECT_EQ(bcm_->fec_ratio_level(), 1);
  // A frame of this kind is not marked, even though the interval has run out by then.
  bcm_->frame_kind_ = 1;
  clock_.AdvanceTimeMilliseconds(600);
  bcm_->set_fec_ratio_level(3, true, 500);
  EXPECT_EQ(bcm_->fec_ratio_level(), 0);
  // With false as the second argument the level is taken as given, and the interval plays no part.
  bcm_->set_fec_ratio_level(4, false, 500);
  EXPECT_EQ(bcm_->fec_ratio_level(), 4);
}

// One row for the rapid tuning decision. latest and last_loss replace the calm values after the
// bandwidth check, and advance_ms is the time that passes from that check to the question.
struct RapidCase {
  const char* name;
  int latest;
  double last_loss;
  int advance_ms;
  bool saw_report;
  bool expect;
};

TEST_F(BcManagerTest, RapidTuneTable) {
  // The first row meets all the conditions, and each of the others breaks just one of them. The
  // waiting time is met at exactly 140 ms but not at 139.
  const RapidCase cases[] = {
      {"calm link", 100, 0.0, 140, true, true},
      {"too soon after the check", 100, 0.0, 139, true, false},
      {"no report seen", 100, 0.0, 140, false, false},
      {"round trip rose", 170, 0.0, 140, true, false},
      {"loss", 100, 0.08, 140, true, false},
  };
  for (const RapidCase& c : cases) {
    SCOPED_TRACE(c.name);
    BcManager m(3, &clock_);
    m.SetMaxBandwidthSend(1000);
    m.EnableRapidBitrateTune(true);
    m.SetBandwidthForTest(556, 0, 60, 0);
    m.SetRttStateForTest(100, 100, 100, 100, 16);
    // Runs on the same calm state in each row, so all start from the same target of 500. The
    // values of the row are set only afterwards.
    m.check_bandwidth(640 * 360, nullptr, nullptr, nullptr, 0, 0);
    ASSERT_EQ(m.GetTargetSendRate(), 500);
    m.SetRttStateForTest(c.latest, 100, 100, 100, 16);
    m.SetLossForTest(c.last_loss, 0.0);
    if (c.saw_report) {
      const std::vector<uint8_t> d = GoodBad(1, {1});
      m.OnIncomingMessage(d.data(), static_cast<int>(d.size()));
    }
    m.GetGoodBadInfSend();
    clock_.AdvanceTimeMilliseconds(c.advance_ms);
    EXPECT_EQ(m.GetBandwidthSendFlag(), c.expect);
  }
}

TEST(BcManagerStaticTest, InstanceIsOneObjectAndHelpers) {
  BcManager* a = BcManager::Instance();
  EXPECT_EQ(a, BcManager::Instance());
  EXPECT_EQ(a->user_id(), 0xFFFFFFFFu);
  // For these arguments the numbers fit adding 50 and the last argument, then dividing by 0.9:
  // (600 + 40 + 50) / 0.9 = 766, with the fraction cut off.
  EXPECT_EQ(BcManager::maxSendBr2MaxBw(0, 600, 1, true, 40), 766);
  // The other direction takes nine tenths and subtracts 60, which is 50 plus the last argument:
  // 500 gives 450 - 60 = 390 and 100 gives 30. For 60 the result would be negative, and 0 comes
  // back.
  EXPECT_EQ(BcManager::maxBw2MaxSendBr(60, 1, true, 10), 0);
  EXPECT_EQ(BcManager::maxBw2MaxSendBr(100, 1, true, 10), 30);
  EXPECT_EQ(BcManager::maxBw2MaxSendBr(500, 1, true, 10), 390);
}

}  // namespace
}  // namespace KovraRTC
