// The video receive stream: sequence window (with the 16-bit wrap),
// retransmission requests with their spacing and limit, restarts,
// retransmission delay, the minimum-delay ramp, and a call's repair-only
// stream with its counts.
#include "engine/rtc/peers/video_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

class RecordingHost : public IVideoStreamHost {
 public:
  void sendVideoRexferRequest(uint32_t uid, uint64_t, const uint16_t* seqs, int count,
                              int streamType) override {
    EXPECT_EQ(uid, 7u);
    EXPECT_EQ(streamType, 0);
    requests.emplace_back(seqs, seqs + count);
  }
  int setAudioMinPlayoutDelay(int minDelay) override {
    audioDelays.push_back(minDelay);
    return 0;
  }
  int setVideoMinimumPlayout(uint32_t, int minDelay) override {
    videoDelays.push_back(minDelay);
    return videoResult;
  }

  // Every number requested since the last call, in request order.
  std::vector<uint16_t> takeRequested() {
    std::vector<uint16_t> all;
    for (const auto& r : requests) all.insert(all.end(), r.begin(), r.end());
    requests.clear();
    return all;
  }

  std::vector<std::vector<uint16_t>> requests;
  std::vector<int> audioDelays;
  std::vector<int> videoDelays;
  int videoResult = 0;
};

class VideoStreamTest : public ::testing::Test {
 protected:
  VideoStream::Packet packet(uint16_t seq) {
    VideoStream::Packet p;
    p.seq = seq;
    p.receiveTs = now_;
    p.frameId = seq;
    p.packetKind = 1;
    return p;
  }
  int offer(uint16_t seq) { return stream.onFilterPacket(packet(seq)); }
  void advance(uint64_t ms) { now_ += ms; }
  VideoStream::Clock clock() {
    return [this] { return now_; };
  }

  // A driven clock: starts far from 0 so that times before creation exist.
  uint64_t now_ = 1000000;
  RecordingHost host;
  VideoStream stream{host, nullptr, 7, 0, 500, 256, clock()};
};

TEST_F(VideoStreamTest, AcceptsFirstPacketAndDropsItsDuplicate) {
  const uint16_t firsts[] = {0, 1, 1000, 40000, 65535};
  for (uint16_t seq : firsts) {
    RecordingHost h;
    VideoStream s(h, nullptr, 7, 0, 500, 256, clock());
    VideoStream::Packet p = packet(seq);
    EXPECT_EQ(s.onFilterPacket(p), 0) << seq;
    EXPECT_EQ(s.onFilterPacket(p), 1) << seq;
    EXPECT_EQ(s.baseSeq(), seq);
    EXPECT_EQ(s.nextSeq(), static_cast<uint16_t>(seq + 1));
  }
}

TEST_F(VideoStreamTest, WindowStatesFollowTheNextExpectedNumber) {
  struct {
    uint16_t first;
    int state;
  } cases[] = {{5, 1}, {1022, 1}, {1023, 3}, {30000, 3}, {65535, 2}};
  for (const auto& c : cases) {
    RecordingHost h;
    VideoStream s(h, nullptr, 7, 0, 500, 256, clock());
    ASSERT_EQ(s.onFilterPacket(packet(c.first)), 0);
    EXPECT_EQ(s.windowState(), c.state) << c.first;
  }
}

TEST_F(VideoStreamTest, SequenceWrapFrom65530To20) {
  ASSERT_EQ(offer(65530), 0);
  ASSERT_EQ(offer(20), 0);
  EXPECT_EQ(stream.windowState(), 2);
  EXPECT_EQ(stream.nextSeq(), 21);
  EXPECT_EQ(stream.baseSeq(), 65530);

  // Everything between is missing and requested at the next tick.
  stream.onRexferTimer();
  std::set<uint16_t> requested;
  for (uint16_t s : host.takeRequested()) requested.insert(s);
  std::set<uint16_t> expected;
  for (uint16_t s = 65531; s != 20; ++s) expected.insert(s);
  EXPECT_EQ(requested, expected);

  struct {
    uint16_t seq;
    int result;
  } cases[] = {
      {65533, 0},  // before the wrap, inside the window
      {5, 0},      // after the wrap, inside the window
      {5, 1},      // duplicate
      {64600, 1},  // older than the window
      {65529, 1},  // just before the window
      {21, 0},     // next in order
      {300, 0},    // forward
  };
  for (const auto& c : cases) EXPECT_EQ(offer(c.seq), c.result) << c.seq;
  EXPECT_EQ(stream.nextSeq(), 301);
}

TEST_F(VideoStreamTest, MissingPacketIsRequestedWithSpacingAtMostFiveTimes) {
  ASSERT_EQ(offer(10), 0);
  ASSERT_EQ(offer(12), 0);
  // Spacing: max(rexferDelay 200 + 2 x deviation 0, 50).
  const uint64_t spacing = 200;
  int requests = 0;
  for (int tick = 0; tick < 60; ++tick) {
    stream.onRexferTimer();
    std::vector<uint16_t> got = host.takeRequested();
    if (!got.empty()) {
      EXPECT_EQ(got, std::vector<uint16_t>{11});
      ++requests;
      // Not again within the spacing.
      advance(spacing - 1);
      stream.onRexferTimer();
      EXPECT_TRUE(host.takeRequested().empty());
      advance(1);
      continue;
    }
    advance(50);
  }
  EXPECT_EQ(requests, 5);
  EXPECT_EQ(stream.slot(1).requestCount(), 5);
}

TEST_F(VideoStreamTest, NumbersNotYetDueAreNotRequested) {
  ASSERT_EQ(offer(10), 0);
  stream.onRexferTimer();
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(VideoStreamTest, ManyMissingPacketsGoOutInBatchesOf64) {
  ASSERT_EQ(offer(0), 0);
  ASSERT_EQ(offer(200), 0);
  stream.onRexferTimer();
  ASSERT_EQ(host.requests.size(), 4u);
  EXPECT_EQ(host.requests[0].size(), 64u);
  EXPECT_EQ(host.requests[0].front(), 199);  // newest first
  EXPECT_EQ(host.requests[3].size(), 199u - 3 * 64);
}

TEST_F(VideoStreamTest, NoRequestsWhileRoundTripIsAbove2000) {
  ASSERT_EQ(offer(10), 0);
  ASSERT_EQ(offer(12), 0);
  stream.setRtt(2001);
  stream.onRexferTimer();
  EXPECT_TRUE(host.requests.empty());
  stream.setRtt(2000);
  stream.onRexferTimer();
  EXPECT_EQ(host.takeRequested(), std::vector<uint16_t>{11});
}

TEST_F(VideoStreamTest, PacketFarBehindIsAForwardJump) {
  ASSERT_EQ(offer(5000), 0);
  ASSERT_EQ(stream.windowState(), 3);
  // 1024 behind nextSeq: below the base, rejected.
  EXPECT_EQ(offer(5001 - 1024), 1);
  // 1025 behind: taken as a jump forward past the wrap.
  EXPECT_EQ(offer(5001 - 1025), 0);
  EXPECT_EQ(stream.nextSeq(), 5001 - 1024);
  EXPECT_EQ(stream.baseSeq(), static_cast<uint16_t>(5001 - 1024 - 256));
}

TEST_F(VideoStreamTest, SixtyFourRejectionsAreDroppedAndTheNextRestarts) {
  ASSERT_EQ(offer(100), 0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(offer(100), 1) << i;
  EXPECT_EQ(stream.windowState(), 1);  // still the old window
  EXPECT_EQ(offer(100), 1);                // the 65th restarts
  EXPECT_EQ(stream.windowState(), 0);
  EXPECT_EQ(stream.baseSeq(), -1);
  EXPECT_EQ(offer(100), 0);  // a new window starts with it
}

TEST_F(VideoStreamTest, RejectionAfterTwoSecondsWithoutAcceptRestarts) {
  ASSERT_EQ(offer(100), 0);
  advance(2000);
  EXPECT_EQ(offer(100), 1);
  EXPECT_EQ(stream.windowState(), 1);
  advance(1);
  EXPECT_EQ(offer(100), 1);
  EXPECT_EQ(stream.windowState(), 0);
}

TEST_F(VideoStreamTest, OtherStreamTypeIsDropped) {
  VideoStream::Packet p = packet(1);
  p.streamType = 1;
  EXPECT_EQ(stream.onFilterPacket(p), 1);
  EXPECT_EQ(stream.windowState(), 0);
}

TEST_F(VideoStreamTest, RetransmissionDelayIsSmoothedUnlessTheRequestIsTooOld) {
  ASSERT_EQ(offer(10), 0);
  struct {
    uint32_t age;
    int delay;
    int dev;
  } cases[] = {
      {10000, 200, 0},  // too old: unchanged
      {100, 190, 9},    // 0.9 x 200 + 0.1 x 100; 0.1 x |190 - 100|
      {1003, 271, 81},  // 171 + 100.3; 8.1 + 0.1 x 732
      {9999, 1243, 948},  // 243.9 + 999.9; 72.9 + 0.1 x 8756
  };
  uint16_t seq = 11;
  for (const auto& c : cases) {
    VideoStream::Packet p = packet(seq++);
    p.rxFlags = 0x05;
    p.requestTs = static_cast<uint32_t>(now_) - c.age;
    stream.onFilterPacket(p);
    EXPECT_EQ(stream.rexferDelay(), c.delay) << c.age;
    EXPECT_EQ(stream.rexferDelayDev(), c.dev) << c.age;
  }
  // Bit 2 alone (no echoed request time) measures nothing.
  VideoStream::Packet p = packet(seq);
  p.rxFlags = 0x04;
  p.requestTs = static_cast<uint32_t>(now_) - 100;
  stream.onFilterPacket(p);
  EXPECT_EQ(stream.rexferDelay(), 1243);
}

TEST_F(VideoStreamTest, MinimumDelayRampsTo500InCleanPeriods) {
  // Applied at creation.
  EXPECT_EQ(host.videoDelays, std::vector<int>{0});
  uint16_t seq = 0;
  for (int period = 0; period < 7; ++period) {
    for (int i = 0; i < 50; ++i) ASSERT_EQ(offer(seq++), 0);
    stream.onStatsTimer();
  }
  EXPECT_EQ(host.videoDelays, (std::vector<int>{0, 120, 240, 360, 480, 500}));
  EXPECT_EQ(host.audioDelays, host.videoDelays);
  EXPECT_FALSE(stream.ramping());
  // A period without packets changes nothing.
  const double rate = stream.packetRate();
  stream.onStatsTimer();
  EXPECT_EQ(stream.packetRate(), rate);
}

TEST_F(VideoStreamTest, LossyPeriodsRampFasterAndLossIsCounted) {
  RecordingHost h;
  VideoStream s(h, nullptr, 7, 0, 2000, 256, clock());
  // Every second packet arrives only as a retransmission: e = 0.5.
  uint16_t seq = 0;
  for (int i = 0; i < 50; ++i) {
    VideoStream::Packet p = packet(seq++);
    p.rxFlags = (i % 2) ? 0x01 : 0;
    ASSERT_EQ(s.onFilterPacket(p), 0);
  }
  s.onStatsTimer();
  EXPECT_EQ(h.videoDelays.back(), 600);
  EXPECT_DOUBLE_EQ(s.smoothedLoss(), 0.2 * 0.5);
  // Slots that leave the window unreceived are lost.
  ASSERT_EQ(s.onFilterPacket(packet(static_cast<uint16_t>(seq + 300))), 0);
  EXPECT_GT(s.lostCount(), 0);
}

TEST_F(VideoStreamTest, WindowGrowsWithRateButStaysBounded) {
  RecordingHost h;
  VideoStream s(h, nullptr, 7, 0, 5000, 256, clock());
  uint16_t seq = 0;
  // A sender pushing thousands of packets per period.
  for (int period = 0; period < 12; ++period) {
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(s.onFilterPacket(packet(seq++)), 0);
    s.onStatsTimer();
  }
  EXPECT_GT(s.windowSize(), 256u);
  EXPECT_LE(s.windowSize(), static_cast<size_t>(VideoStream::kMaxWindowSlots));
}

TEST_F(VideoStreamTest, FailedVideoDelayIsLogged) {
  fakes::scoped_log_recorder recorder;
  RecordingHost h;
  h.videoResult = -1;
  VideoStream s(h, nullptr, 9, 0, 500, 256, clock());
  EXPECT_EQ(recorder->count("Failed to set video minimum delay for user:9", commons::LOG_WARN), 1u);
  EXPECT_EQ(recorder->count("[videostream] created: uid(9), type(0)"), 1u);
}

// A call's stream repairs only: it asks sooner and more often (a call's
// private receiver gives a gap up 30 ms after the next frame is whole) and
// never touches the playout delays, which belong to the call's receivers.
TEST_F(VideoStreamTest, CallRepairAsksSoonerAndLeavesTheDelaysAlone) {
  RecordingHost h;
  VideoStream s(h, nullptr, 7, 0, 500, 256, clock(), VideoStream::Role::kCallRepair);
  EXPECT_EQ(s.rexferIntervalMs(), 10);
  EXPECT_EQ(stream.rexferIntervalMs(), 50);
  uint16_t seq = 0;
  for (int period = 0; period < 3; ++period) {
    for (int i = 0; i < 50; ++i) ASSERT_EQ(s.onFilterPacket(packet(seq++)), 0);
    s.onStatsTimer();
  }
  EXPECT_TRUE(h.videoDelays.empty());
  EXPECT_TRUE(h.audioDelays.empty());

  // One missing number, asked again after the call's 20 ms spacing once the
  // answers are known to come back fast.
  ASSERT_EQ(s.onFilterPacket(packet(static_cast<uint16_t>(seq + 1))), 0);
  for (int i = 0; i < 40; ++i) {
    VideoStream::Packet answer = packet(static_cast<uint16_t>(seq + 2 + i));
    answer.rxFlags = 0x05;
    answer.requestTs = static_cast<uint32_t>(now_) - 2;
    s.onFilterPacket(answer);
  }
  ASSERT_LT(s.rexferDelay() + 2 * s.rexferDelayDev(), 20);
  s.onRexferTimer();
  EXPECT_EQ(h.takeRequested(), std::vector<uint16_t>{seq});
  advance(19);
  s.onRexferTimer();
  EXPECT_TRUE(h.takeRequested().empty());
  advance(1);
  s.onRexferTimer();
  EXPECT_EQ(h.takeRequested(), std::vector<uint16_t>{seq});
}

TEST_F(VideoStreamTest, RepairCountsTellAskedRepairedLateAndLost) {
  fakes::scoped_log_recorder recorder;
  {
    RecordingHost h;
    VideoStream s(h, nullptr, 7, 0, 500, 256, clock(), VideoStream::Role::kCallRepair);
    ASSERT_EQ(s.onFilterPacket(packet(10)), 0);
    ASSERT_EQ(s.onFilterPacket(packet(13)), 0);
    s.onRexferTimer();  // 11 and 12
    VideoStream::Packet answer = packet(11);
    answer.rxFlags = 0x01;
    EXPECT_EQ(s.onFilterPacket(answer), 0);
    EXPECT_EQ(s.onFilterPacket(answer), 1);  // a second answer to a second ask
    // 12 never comes: the window moves past it.
    ASSERT_EQ(s.onFilterPacket(packet(13 + 256)), 0);
    const VideoStream::RepairCounts& c = s.repairCounts();
    EXPECT_EQ(c.requested, 2u);
    EXPECT_EQ(c.repaired, 1u);
    EXPECT_EQ(c.late, 1u);
    EXPECT_EQ(c.lost, 1u);
  }
  EXPECT_EQ(recorder->count(
                "[videostream] uid(7) type(0) repair: requested 2, repaired 1, late 1, lost 1"),
            1u);
}

// A call's loss may start long after its last repair: the first answer's
// delay is taken whole, so a request or answer lost on the way is asked
// again within the private receiver's wait for a gap (100 ms), not after
// the 200 ms the estimate starts from. A live audience's stream keeps its
// slow start.
TEST_F(VideoStreamTest, CallRepairTakesTheFirstAnswerDelayWhole) {
  struct Case {
    VideoStream::Role role;
    int answerMs;
    int expectDelay;
    int expectDev;
  };
  for (const Case c : {Case{VideoStream::Role::kCallRepair, 10, 10, 5},
                       Case{VideoStream::Role::kCallRepair, 40, 40, 20},
                       Case{VideoStream::Role::kLiveAudience, 10, 181, 17}}) {
    SCOPED_TRACE(testing::Message() << "answer after " << c.answerMs << " ms");
    RecordingHost h;
    VideoStream s(h, nullptr, 7, 0, 500, 256, clock(), c.role);
    ASSERT_EQ(s.onFilterPacket(packet(0)), 0);
    ASSERT_EQ(s.onFilterPacket(packet(2)), 0);
    s.onRexferTimer();
    ASSERT_EQ(h.takeRequested(), std::vector<uint16_t>{1});
    const uint64_t asked = now_;
    advance(static_cast<uint64_t>(c.answerMs));
    VideoStream::Packet answer = packet(1);
    answer.rxFlags = 0x05;
    answer.requestTs = static_cast<uint32_t>(asked);
    ASSERT_EQ(s.onFilterPacket(answer), 0);
    EXPECT_EQ(s.rexferDelay(), c.expectDelay);
    EXPECT_EQ(s.rexferDelayDev(), c.expectDev);
    if (c.role != VideoStream::Role::kCallRepair) continue;
    // The next loss: asked, then again once the spacing (twice the first
    // answer's delay, 20 ms at the least) has passed.
    ASSERT_EQ(s.onFilterPacket(packet(4)), 0);
    s.onRexferTimer();
    ASSERT_EQ(h.takeRequested(), std::vector<uint16_t>{3});
    const int spacing = std::max(2 * c.answerMs, 20);
    advance(static_cast<uint64_t>(spacing - 1));
    s.onRexferTimer();
    EXPECT_TRUE(h.takeRequested().empty());
    advance(1);
    s.onRexferTimer();
    EXPECT_EQ(h.takeRequested(), std::vector<uint16_t>{3});
  }
}

// A call's stream wakes its loop only while a number is missing: a clean
// stream leaves its request timer off, a gap arms it, and it stops once
// the number arrived or has had its five requests.
TEST_F(VideoStreamTest, CallRepairTimerRunsOnlyWhileANumberIsMissing) {
  commons::event_engine loop;
  RecordingHost h;
  VideoStream s(h, &loop, 7, 0, 500, 256, clock(), VideoStream::Role::kCallRepair);
  // Lets the loop fire whatever is due in the next 50 ms (the timer's
  // period is 10 ms), then returns.
  auto runLoop = [&loop] {
    const struct timeval delay = {0, 50 * 1000};
    loop.stop(&delay);
    loop.run();
  };
  for (uint16_t seq = 0; seq < 20; ++seq) ASSERT_EQ(s.onFilterPacket(packet(seq)), 0);
  EXPECT_FALSE(s.rexferTimerPending());
  runLoop();
  EXPECT_TRUE(h.takeRequested().empty());

  // 20 missing: the timer asks for it and goes on while it is missing.
  ASSERT_EQ(s.onFilterPacket(packet(21)), 0);
  EXPECT_TRUE(s.rexferTimerPending());
  runLoop();
  EXPECT_EQ(h.takeRequested(), std::vector<uint16_t>{20});
  EXPECT_TRUE(s.rexferTimerPending());

  // The answer fills the slot: the next round finds nothing and stops.
  VideoStream::Packet answer = packet(20);
  answer.rxFlags = 0x01;
  ASSERT_EQ(s.onFilterPacket(answer), 0);
  runLoop();
  EXPECT_TRUE(h.takeRequested().empty());
  EXPECT_FALSE(s.rexferTimerPending());

  // 23 missing and never answered: five requests (the clock driven past
  // each spacing), then the timer stops.
  ASSERT_EQ(s.onFilterPacket(packet(22)), 0);
  ASSERT_EQ(s.onFilterPacket(packet(24)), 0);
  EXPECT_TRUE(s.rexferTimerPending());
  int asked = 0;
  for (int round = 0; round < 10 && s.rexferTimerPending(); ++round) {
    runLoop();
    asked += static_cast<int>(h.takeRequested().size());
    advance(1000);
  }
  EXPECT_EQ(asked, 5);
  EXPECT_FALSE(s.rexferTimerPending());

  // A live audience's stream keeps the periodic timer it was made with.
  VideoStream live(h, &loop, 7, 0, 500, 256, clock());
  EXPECT_TRUE(live.rexferTimerPending());
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
