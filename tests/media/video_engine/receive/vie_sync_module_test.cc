/*
 * Drives the sync module by hand on a simulated clock and checks the video delays it pushes and
 * the render times it hands out. A test sets the audio delays on the fake voice side, runs a
 * one-second round and reads the pushed delays from a vector in the fake engine. Smoothed delays
 * carry over between rounds, so expected values depend on the order of the rounds. Render times
 * are compared with the same clock, which moves only when a test advances it.
 */
#include "media/video_engine/receive/vie_sync_module.h"

#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_engine/receive/vie_delay_sync_callback.h"
#include "media/video_engine/receive/vie_voice_sync.h"

namespace {

using KovraRTC::SimulatedClock;
using KovraRTC::ViESyncModule;

// The voice engine's synchronisation view: the sync module reads only the
// delay estimate; the rest answers "not available".
class FakeVoice : public KovraRTC::VoEVideoSync {
 public:
  int GetDelayEstimate(uint32_t, int* jitter, int* playout) override {
    // On failure both outputs stay unwritten, so only the return value tells the caller there is
    // no estimate.
    if (fail) return -1;
    *jitter = jitter_ms;
    *playout = playout_ms;
    return 0;
  }
  int Release() override { return 0; }
  int GetPlayoutBufferSize(int&) override { return -1; }
  int SetMinimumPlayoutDelay(uint32_t, int) override { return -1; }
  int SetInitialPlayoutDelay(uint32_t, int) override { return -1; }
  int GetLeastRequiredDelayMs(uint32_t) const override { return -1; }
  int SetInitTimestamp(uint32_t, uint32_t) override { return -1; }
  int SetInitSequenceNumber(uint32_t, short) override { return -1; }
  int GetPlayoutTimestamp(uint32_t, unsigned int&) override { return -1; }
  int GetNTP(uint32_t, uint32_t&, uint32_t&) override { return -1; }
  int GetLastReceivedTimestamp(uint32_t, uint32_t&) override { return -1; }
  int GetLastReceivedTimeMs(uint32_t, uint64_t&) override { return -1; }
  int jitter_ms = 0;
  int playout_ms = 0;
  bool fail = false;
};

class FakeEngine : public KovraRTC::ViEDelaySyncCallback {
 public:
  int GetVideoDelayInMs(uint32_t) override { return video_delay; }
  // Delays of different users land in one vector in call order. video_delay is not updated here,
  // so a pushed delay does not feed back into the next round.
  int SetVideoMinimumDelay(uint32_t uid, int delay) override {
    set.push_back(delay);
    last_uid = uid;
    return 0;
  }
  void GetRemoteUserListForSync(std::queue<uint32_t>& uids) override {
    for (uint32_t u : users) uids.push(u);
  }
  int video_delay = 0;
  std::vector<uint32_t> users{7};
  std::vector<int> set;
  uint32_t last_uid = 0;
};

class SyncTest : public ::testing::Test {
 protected:
  SyncTest() : clock_(1000000 * 1000) {}
  // The module gets raw pointers to the fixture's members and must not outlive them; the tests
  // hold it in a local variable.
  std::unique_ptr<ViESyncModule> Make(bool standard) {
    return std::make_unique<ViESyncModule>(&engine_, &voice_, standard, &clock_);
  }
  void Round(ViESyncModule& m) {
    clock_.AdvanceTimeMilliseconds(1000);
    m.Process();
  }
  SimulatedClock clock_;
  FakeVoice voice_;
  FakeEngine engine_;
};

TEST_F(SyncTest, DefaultModeSmoothsTowardsTheAudioDelay) {
  auto m = Make(false);
  voice_.jitter_ms = 80;
  voice_.playout_ms = 40;
  for (int i = 0; i < 3; ++i) Round(*m);
  // The audio delay is 80 + 40 = 120 and a rise takes 0.3 of the new value: 0.3 x 120 = 36, then
  // 36 + 0.7 x 36 = 61.2, then 36 + 0.7 x 61 = 78.7, each cut to an integer.
  EXPECT_EQ((std::vector<int>{36, 61, 78}), engine_.set);
  EXPECT_EQ(7u, engine_.last_uid);
}

TEST_F(SyncTest, DefaultModeFallsSlowerThanItRises) {
  auto m = Make(false);
  voice_.jitter_ms = 334;  // 0.3 x 334 from 0: 100
  Round(*m);
  ASSERT_EQ(100, engine_.set.back());
  voice_.jitter_ms = 50;
  Round(*m);
  // A fall keeps 0.8 of the old value: 0.2 x 50 + 0.8 x 100 = 90. The rising weights would give
  // 85.
  EXPECT_EQ(90, engine_.set.back());
}

struct StandardCase {
  int video;
  int total;
  int target;
};

class SyncStandardTest : public SyncTest, public ::testing::WithParamInterface<StandardCase> {};

TEST_P(SyncStandardTest, StandardModeMovesAnEighthOfTheWay) {
  auto m = Make(true);
  engine_.video_delay = GetParam().video;
  // Jitter and playout must add up to the case's total, and jitter stays above zero because zero
  // reports are handled differently.
  voice_.jitter_ms = GetParam().total - 20;
  voice_.playout_ms = 20;
  Round(*m);
  ASSERT_EQ(1u, engine_.set.size());
  EXPECT_EQ(GetParam().target, engine_.set[0]);
}

// 200 falls by 80 / 8 to 190 and 100 rises by 80 / 8 to 110. Equal delays still cause a push, of
// the unchanged 120.
INSTANTIATE_TEST_SUITE_P(Cases, SyncStandardTest,
                         ::testing::Values(StandardCase{200, 120, 190}, StandardCase{100, 180, 110},
                                           StandardCase{120, 120, 120}));

// A module made in one packet mode and switched to the other runs the
// other mode's rounds from then on.
TEST_F(SyncTest, ModeSwitchChangesTheRounds) {
  auto m = Make(false);
  voice_.jitter_ms = 80;
  voice_.playout_ms = 40;
  engine_.video_delay = 200;
  Round(*m);
  ASSERT_EQ(std::vector<int>({36}), engine_.set);
  m->SetStandardRtp(true);
  EXPECT_TRUE(m->StandardRtp());
  Round(*m);
  EXPECT_EQ(std::vector<int>({36, 190}), engine_.set);  // 200 - (200 - 120) / 8
  m->SetStandardRtp(false);
  Round(*m);
  // 61 follows from 36, not from 190: the standard round left the smoothed value alone.
  EXPECT_EQ(std::vector<int>({36, 190, 61}), engine_.set);
}

TEST_F(SyncTest, ZeroJitterReportsWaitTwoRoundsThenUsePlayoutThenNothing) {
  auto m = Make(false);
  voice_.jitter_ms = 0;
  voice_.playout_ms = 100;
  Round(*m);
  Round(*m);
  EXPECT_TRUE(engine_.set.empty());
  Round(*m);  // third: playout alone
  Round(*m);  // fourth
  Round(*m);  // fifth: nothing
  ASSERT_EQ(3u, engine_.set.size());
  EXPECT_EQ(30, engine_.set[0]);
  EXPECT_EQ(51, engine_.set[1]);
  // The fifth round counts the audio delay as 0 but still pushes, so the value decays: 0.8 x 51 =
  // 40.8, cut to 40.
  EXPECT_EQ(static_cast<int>(0.2f * 0 + 0.8f * 51), engine_.set[2]);
  // A non-zero report restarts the count.
  voice_.jitter_ms = 10;
  Round(*m);
  voice_.jitter_ms = 0;
  const size_t before = engine_.set.size();
  Round(*m);
  EXPECT_EQ(before, engine_.set.size());
}

TEST_F(SyncTest, DisabledSyncPushesZeroInDefaultModeOnly) {
  auto m = Make(false);
  engine_.users = {3, 4};
  voice_.jitter_ms = 80;
  m->EnableAvSync(false);
  Round(*m);
  // One round pushes a zero for both listed users.
  EXPECT_EQ((std::vector<int>{0, 0}), engine_.set);
  auto s = Make(true);
  engine_.set.clear();
  s->EnableAvSync(false);
  Round(*s);
  EXPECT_TRUE(engine_.set.empty());
}

TEST_F(SyncTest, FailedEstimateOrMissingVoiceChangesNothing) {
  auto m = Make(false);
  voice_.fail = true;
  Round(*m);
  EXPECT_TRUE(engine_.set.empty());
  ViESyncModule without(&engine_, nullptr, false, &clock_);
  clock_.AdvanceTimeMilliseconds(1000);
  EXPECT_EQ(0, without.Process());
  EXPECT_TRUE(engine_.set.empty());
  EXPECT_FALSE(without.GetUser(7, nullptr));
}

TEST_F(SyncTest, ProcessesOncePerSecond) {
  auto m = Make(false);
  EXPECT_EQ(1000, m->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(400);
  EXPECT_EQ(600, m->TimeUntilNextProcess());
  // Running after only 400 ms restarts the full interval; the remaining 600 ms are not kept.
  m->Process();
  EXPECT_EQ(1000, m->TimeUntilNextProcess());
}

struct PaceCase {
  uint32_t tick_gap;
  int64_t min_apart;
};

class SyncPaceTest : public SyncTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(SyncPaceTest, RenderTimesKeepAPaceForFramesArrivingTogether) {
  auto m = Make(false);
  ASSERT_EQ(0, m->ConfigureSync(9, &voice_));
  int64_t previous = m->GetRenderTimeMs(9, 90000);
  EXPECT_EQ(clock_.TimeInMilliseconds(), previous);
  // The clock stands still in this loop, so the spacing can come only from the timestamps. At 90
  // kHz, 3000 ticks are 33 ms, 900 are 10 ms and 9000 are 100 ms; the minimum asked for is smaller
  // in each case.
  for (uint32_t i = 1; i <= 5; ++i) {
    const int64_t t = m->GetRenderTimeMs(9, 90000 + i * GetParam().tick_gap);
    EXPECT_GE(t - previous, GetParam().min_apart) << i;
    previous = t;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncPaceTest,
                         ::testing::Values(PaceCase{3000, 13}, PaceCase{900, 5},
                                           PaceCase{9000, 80}));

TEST_F(SyncTest, RenderTimeFollowsTheSmoothedJitterDelay) {
  auto m = Make(false);
  voice_.jitter_ms = 200;
  Round(*m);  // smoothed jitter 60
  ASSERT_EQ(0, m->ConfigureSync(7, &voice_));
  const int64_t first = m->GetRenderTimeMs(7, 3000);
  EXPECT_EQ(clock_.TimeInMilliseconds(), first);
  // Clock and timestamp both move 100 ms (9000 ticks), so the 60 ms on top of now is purely the
  // added lead.
  clock_.AdvanceTimeMilliseconds(100);
  // The lead rises by at most 100 ms a frame: here to the jitter delay.
  EXPECT_EQ(clock_.TimeInMilliseconds() + 60, m->GetRenderTimeMs(7, 3000 + 9000));
}

TEST_F(SyncTest, UnknownUserGetsNowAndStandardModeSubtractsPlayout) {
  auto m = Make(false);
  EXPECT_EQ(clock_.TimeInMilliseconds(), m->GetRenderTimeMs(55, 1234));
  auto s = Make(true);
  voice_.jitter_ms = 30;
  voice_.playout_ms = 40;
  engine_.video_delay = 100;
  Round(*s);
  // The 40 is the playout delay read in the round before; user 55 was never configured.
  EXPECT_EQ(clock_.TimeInMilliseconds() - 40, s->GetRenderTimeMs(55, 1234));
  ASSERT_EQ(0, s->RemoveUser(7));
  EXPECT_FALSE(s->GetUser(7, nullptr));
}

}  // namespace
