/*
 * Drives WrappingBitrateEstimator with hand-built RTP headers and checks which of two fake
 * factories supplies the estimator in use. One packet with the absolute-send-time extension moves
 * the wrapper to the abs estimator, and thirty in a row without it move it back. The fixture joins
 * a simulated clock, two factories and the journal they share, so a test can compare the wrapper's
 * answers with the recorded creations, destructions and packets. Further tests cover forwarding,
 * process timing, factories that return nothing, and calls from three threads.
 */
#include "media/video_engine/receive/wrapping_bitrate_estimator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/base/system/clock.h"
#include "tests/fakes/fake_remote_bitrate_estimator.h"

namespace {

using kovra::fakes::EstimatorJournal;
using kovra::fakes::FakeAbsSendTimeEstimatorFactory;
using kovra::fakes::FakeRemoteBitrateEstimator;
using kovra::fakes::FakeSingleStreamEstimatorFactory;
using kovra::fakes::RecordingRemoteBitrateObserver;
using kovra::media::WrappingBitrateEstimator;

// The flag alone steers the wrapper. The send time is one fixed value, so packets are told apart
// by ssrc and sequence number.
KovraRTC::RTPHeader Header(bool abs_send_time, uint32_t ssrc = 0x1234, uint16_t seq = 0) {
  KovraRTC::RTPHeader h;
  h.ssrc = ssrc;
  h.sequenceNumber = seq;
  h.payloadType = 96;
  h.extension.hasAbsoluteSendTime = abs_send_time;
  h.extension.absoluteSendTime = abs_send_time ? 0x40000u : 0u;
  return h;
}

class WrappingBitrateEstimatorTest : public ::testing::Test {
 protected:
  // The clock takes microseconds, so time starts at 1,000,000 ms. Both factories write to one
  // journal, which numbers estimators across kinds: single#0 is followed by abs#1.
  WrappingBitrateEstimatorTest() : clock_(1000000000), single_(&journal_), abs_(&journal_) {}

  // Leaves the last two constructor arguments at their defaults, which the first test pins to 1
  // and 100000.
  std::unique_ptr<WrappingBitrateEstimator> Make() {
    return std::make_unique<WrappingBitrateEstimator>(0, &observer_, &clock_, &single_, &abs_);
  }

  // 'A' a packet with the absolute-send-time extension, '.' one without;
  // packets 10 ms apart, 1000 bytes each.
  void Feed(WrappingBitrateEstimator* wrapper, const std::string& pattern) {
    for (char c : pattern) {
      wrapper->IncomingPacket(clock_.TimeInMilliseconds(), 1000, Header(c == 'A', 0x1234, seq_++));
      // Advancing after the packet leaves the clock 10 ms past the last arrival when Feed returns;
      // the schedule test below counts on that.
      clock_.AdvanceTimeMilliseconds(10);
    }
  }

  KovraRTC::SimulatedClock clock_;
  // Declared before the factories that are given its address, so it is destroyed after them.
  EstimatorJournal journal_;
  FakeSingleStreamEstimatorFactory single_;
  FakeAbsSendTimeEstimatorFactory abs_;
  RecordingRemoteBitrateObserver observer_;
  // Runs on across Feed calls, so a sequence number gives a packet's position in the whole test.
  uint16_t seq_ = 0;
};

TEST_F(WrappingBitrateEstimatorTest, StartsWithSingleStreamEstimatorOnEngineDefaults) {
  auto wrapper = Make();
  // The estimator is made by the constructor, before any packet arrives, and the other factory is
  // not touched until it is needed.
  ASSERT_EQ(single_.state.calls.size(), 1u);
  EXPECT_TRUE(abs_.state.calls.empty());
  const auto& call = single_.state.calls[0];
  EXPECT_EQ(call.observer, &observer_);
  EXPECT_EQ(call.clock, &clock_);
  EXPECT_EQ(call.control_type, 1);
  EXPECT_EQ(call.min_bitrate_bps, 100000u);
  EXPECT_FALSE(wrapper->UsingAbsoluteSendTime());
  EXPECT_EQ(journal_.events, (std::vector<std::string>{"create single#0"}));
}

TEST_F(WrappingBitrateEstimatorTest, SwapPassesTheSameArgumentsToTheOtherFactory) {
  // Values other than the defaults, so a swap that fell back to 1 and 100000 would fail here.
  auto wrapper = std::make_unique<WrappingBitrateEstimator>(7, &observer_, &clock_, &single_, &abs_, 2, 30000u);
  Feed(wrapper.get(), "A");
  ASSERT_EQ(abs_.state.calls.size(), 1u);
  const auto& call = abs_.state.calls[0];
  EXPECT_EQ(call.observer, &observer_);
  EXPECT_EQ(call.clock, &clock_);
  EXPECT_EQ(call.control_type, 2);
  EXPECT_EQ(call.min_bitrate_bps, 30000u);
}

// One packet pattern with the state expected after its last packet. The made counts include the
// estimator from the constructor, so singles_made starts at 1.
struct SwapCase {
  const char* name;
  std::string pattern;
  bool abs_at_end;
  int singles_made;
  int abs_made;
  // Packets the estimator running at the end has seen.
  size_t current_packets;
};

class WrappingBitrateEstimatorSwapTest : public WrappingBitrateEstimatorTest,
                                         public ::testing::WithParamInterface<SwapCase> {};

std::string Dots(int n) { return std::string(n, '.'); }

// Take "A" and 30 dots: the A creates the abs estimator, 29 dots stay with it, and the 30th
// creates a second single estimator that also receives that dot, giving 2, 1, 1. With 40 dots the
// new one sees dots 30 to 40, which is 11. In the restart case the second A clears the count at
// 15, so one estimator sees 1 + 15 + 1 + 29 = 46 packets.
const SwapCase kSwapCases[] = {
    {"NoPackets", "", false, 1, 0, 0},
    {"NeverExtension", Dots(40), false, 1, 0, 40},
    {"FirstExtensionSwitches", "A", true, 1, 1, 1},
    {"LaterExtensionsDoNotSwitch", "AAAA", true, 1, 1, 4},
    {"ExtensionAfterPlainPackets", Dots(5) + "A", true, 1, 1, 1},
    {"TwentyNineWithoutKeep", "A" + Dots(29), true, 1, 1, 30},
    {"ThirtiethWithoutSwitchesBack", "A" + Dots(30), false, 2, 1, 1},
    {"AfterSwitchBackPlainPacketsStay", "A" + Dots(40), false, 2, 1, 11},
    {"ExtensionRestartsCount", "A" + Dots(15) + "A" + Dots(29), true, 1, 1, 46},
    {"RestartedCountReachesThirty", "A" + Dots(15) + "A" + Dots(30), false, 2, 1, 1},
    {"SwitchesAgainAfterSwitchBack", "A" + Dots(30) + "A", true, 2, 2, 1},
    {"RoundTripTwice", "A" + Dots(30) + "A" + Dots(30), false, 3, 2, 1},
};

TEST_P(WrappingBitrateEstimatorSwapTest, ChoosesEstimatorByExtension) {
  const SwapCase& c = GetParam();
  auto wrapper = Make();
  Feed(wrapper.get(), c.pattern);
  EXPECT_EQ(wrapper->UsingAbsoluteSendTime(), c.abs_at_end);
  EXPECT_EQ(single_.state.made, c.singles_made);
  EXPECT_EQ(abs_.state.made, c.abs_made);
  ASSERT_EQ(journal_.live.size(), 1u) << "the replaced estimator must be destroyed";
  FakeRemoteBitrateEstimator* current = journal_.Newest();
  EXPECT_EQ(current->kind, c.abs_at_end ? "abs" : "single");
  EXPECT_EQ(current->packets.size(), c.current_packets);
  // The wrapper owns its estimator, so destroying the wrapper must empty the live list as well.
  wrapper.reset();
  EXPECT_TRUE(journal_.live.empty());
}

// GoogleTest puts these names into the test names, so they have to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Patterns, WrappingBitrateEstimatorSwapTest, ::testing::ValuesIn(kSwapCases),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

TEST_F(WrappingBitrateEstimatorTest, SwapHappensBeforeThePacketIsForwarded) {
  auto wrapper = Make();
  Feed(wrapper.get(), "..A" + Dots(30));
  // The new estimator is created before the old one is destroyed, which lets a failed creation
  // leave the old one in place. The abs estimator gets the A and 29 dots, 30 packets in all.
  EXPECT_EQ(journal_.events, (std::vector<std::string>{
                                 "create single#0",
                                 "create abs#1",
                                 "destroy single#0 after 2 packets",
                                 "create single#2",
                                 "destroy abs#1 after 30 packets",
                             }));
  FakeRemoteBitrateEstimator* current = journal_.Newest();
  ASSERT_EQ(current->packets.size(), 1u);
  EXPECT_FALSE(current->packets[0].header.extension.hasAbsoluteSendTime);
  // The patterns hold 3 + 30 packets numbered from 0, so the packet that caused the second swap is
  // number 32, and the new estimator must receive it.
  EXPECT_EQ(current->packets[0].header.sequenceNumber, 32);
}

TEST_F(WrappingBitrateEstimatorTest, SwapLosesTheEstimate) {
  auto wrapper = Make();
  // Ten packets 10 ms apart span nine gaps, so the fake reports 80,000 bits over 90 ms, which
  // integer division makes 888,888 bps.
  Feed(wrapper.get(), Dots(10));
  std::vector<unsigned int> ssrcs;
  unsigned int bps = 0;
  ASSERT_TRUE(wrapper->LatestEstimate(&ssrcs, &bps));
  // 10 packets of 1000 bytes over 90 ms.
  EXPECT_EQ(bps, 10u * 1000u * 8u * 1000u / 90u);
  EXPECT_EQ(ssrcs, (std::vector<unsigned int>{0x1234}));
  // The new estimator inherits nothing and has seen one packet, too little for a rate.
  Feed(wrapper.get(), "A");
  EXPECT_FALSE(wrapper->LatestEstimate(&ssrcs, &bps));
}

TEST_F(WrappingBitrateEstimatorTest, ForwardsEveryOperationToTheCurrentEstimator) {
  auto wrapper = Make();
  Feed(wrapper.get(), "A");
  // This raw pointer stays valid only while no swap happens, so the one packet sent below carries
  // the extension too.
  FakeRemoteBitrateEstimator* current = journal_.Newest();
  ASSERT_EQ(current->kind, "abs");

  wrapper->OnRttUpdate(42);
  EXPECT_EQ(current->rtts, (std::vector<uint32_t>{42}));

  wrapper->IncomingPacket(clock_.TimeInMilliseconds(), 500, Header(true, 0x99));
  // Drops the packet that Feed sent, leaving the 0x99 packet as the only one. The clock has not
  // moved since it arrived, so the stats must list exactly the current time.
  wrapper->RemoveStream(0x1234);
  EXPECT_EQ(current->removed, (std::vector<unsigned int>{0x1234}));
  ASSERT_EQ(current->packets.size(), 1u);
  EXPECT_EQ(current->packets[0].header.ssrc, 0x99u);
  EXPECT_EQ(current->packets[0].payload_size, 500);

  KovraRTC::ReceiveBandwidthEstimatorStats stats;
  EXPECT_TRUE(wrapper->GetStats(&stats));
  EXPECT_EQ(stats.recent_arrival_time_ms, (std::vector<int64_t>{clock_.TimeInMilliseconds()}));

  // An arbitrary value, there to show that the wrapper hands back the estimator's own result.
  current->process_result = 3;
  EXPECT_EQ(wrapper->Process(), 3);
  EXPECT_EQ(current->process_calls, 1);
}

// The cases describe a 500 ms interval counted from the last Process call: 200 ms later 300
// remain, and at 700 ms the answer is -200, meaning overdue rather than clamped to zero.
struct ProcessTimingCase {
  int64_t advance_ms;
  int32_t expected_until_next;
};

class WrappingBitrateEstimatorTimingTest : public WrappingBitrateEstimatorTest,
                                           public ::testing::WithParamInterface<ProcessTimingCase> {};

TEST_P(WrappingBitrateEstimatorTimingTest, TimeUntilNextProcessFollowsTheClock) {
  auto wrapper = Make();
  EXPECT_EQ(wrapper->TimeUntilNextProcess(), 0);  // a fresh estimator wants Process now
  wrapper->Process();
  clock_.AdvanceTimeMilliseconds(GetParam().advance_ms);
  EXPECT_EQ(wrapper->TimeUntilNextProcess(), GetParam().expected_until_next);
}

INSTANTIATE_TEST_SUITE_P(Advances, WrappingBitrateEstimatorTimingTest,
                         ::testing::Values(ProcessTimingCase{0, 500}, ProcessTimingCase{200, 300},
                                           ProcessTimingCase{500, 0}, ProcessTimingCase{700, -200}));

TEST_F(WrappingBitrateEstimatorTest, SwappedEstimatorStartsItsOwnProcessSchedule) {
  auto wrapper = Make();
  wrapper->Process();
  clock_.AdvanceTimeMilliseconds(100);
  EXPECT_EQ(wrapper->TimeUntilNextProcess(), 400);
  Feed(wrapper.get(), "A");
  // The abs estimator was due at the moment it was created, and Feed then moved the clock 10 ms.
  // Had the old schedule carried over, the answer would be 390.
  EXPECT_EQ(wrapper->TimeUntilNextProcess(), -10);
}

// A factory that makes nothing must not leave the wrapper pointing at no
// estimator or at a destroyed one.
TEST_F(WrappingBitrateEstimatorTest, RefusedSwapKeepsCurrentAndRetries) {
  auto wrapper = Make();
  // Makes the next creation yield nothing, once; the attempt after it succeeds.
  abs_.state.refuse_next = 1;
  Feed(wrapper.get(), "A");
  EXPECT_FALSE(wrapper->UsingAbsoluteSendTime());
  ASSERT_EQ(journal_.live.size(), 1u);
  EXPECT_EQ(journal_.Newest()->kind, "single");
  EXPECT_EQ(journal_.Newest()->packets.size(), 1u) << "the packet still reaches an estimator";

  Feed(wrapper.get(), "A");
  EXPECT_TRUE(wrapper->UsingAbsoluteSendTime());
  EXPECT_EQ(journal_.Newest()->kind, "abs");

  single_.state.refuse_next = 1;
  // The thirtieth dot asks for a swap that is refused, so the abs estimator receives it too: 1 +
  // 30 = 31 packets.
  Feed(wrapper.get(), Dots(30));
  EXPECT_TRUE(wrapper->UsingAbsoluteSendTime());
  EXPECT_EQ(journal_.Newest()->kind, "abs");
  EXPECT_EQ(journal_.Newest()->packets.size(), 31u);

  // A refused swap does not restart the count, so a single further plain packet is enough to try
  // again.
  Feed(wrapper.get(), ".");
  EXPECT_FALSE(wrapper->UsingAbsoluteSendTime());
  EXPECT_EQ(journal_.Newest()->kind, "single");
  EXPECT_EQ(journal_.Newest()->packets.size(), 1u);
  EXPECT_EQ(journal_.live.size(), 1u);
}

TEST_F(WrappingBitrateEstimatorTest, NoEstimatorAtAllAnswersSafely) {
  // The refusal hits the constructor's own creation, so the wrapper starts with no estimator and
  // each call below has to cope with that.
  single_.state.refuse_next = 1;
  auto wrapper = Make();
  EXPECT_TRUE(journal_.live.empty());
  std::vector<unsigned int> ssrcs;
  unsigned int bps = 0;
  KovraRTC::ReceiveBandwidthEstimatorStats stats;
  wrapper->OnRttUpdate(10);
  wrapper->RemoveStream(1);
  Feed(wrapper.get(), "...");
  EXPECT_FALSE(wrapper->LatestEstimate(&ssrcs, &bps));
  EXPECT_FALSE(wrapper->GetStats(&stats));
  EXPECT_EQ(wrapper->Process(), -1);
  EXPECT_GT(wrapper->TimeUntilNextProcess(), 0) << "must not ask to be processed in a busy loop";

  // The extension still brings an estimator.
  Feed(wrapper.get(), "A");
  ASSERT_EQ(journal_.live.size(), 1u);
  EXPECT_EQ(journal_.Newest()->kind, "abs");
}

TEST_F(WrappingBitrateEstimatorTest, NullFactoriesAreRefusals) {
  WrappingBitrateEstimator wrapper(0, &observer_, &clock_, nullptr, nullptr);
  // The extension makes the wrapper turn to the second factory, so both null pointers are
  // exercised.
  wrapper.IncomingPacket(0, 100, Header(true));
  EXPECT_FALSE(wrapper.UsingAbsoluteSendTime());
  EXPECT_EQ(wrapper.Process(), -1);
}

// Packets, process calls and round-trip times from three threads while the
// estimator swaps underneath; each fake asserts nothing itself, so the
// sanitizers and the final counts are the check.
TEST_F(WrappingBitrateEstimatorTest, ConcurrentCallersNeverSeeASwapHalfDone) {
  auto wrapper = Make();
  std::atomic<bool> done{false};
  std::thread process([&] {
    while (!done.load()) {
      wrapper->TimeUntilNextProcess();
      wrapper->Process();
    }
  });
  std::thread rtt([&] {
    // Locals of this thread, so the wrapper and what lies behind it are the only things the
    // threads contend for.
    std::vector<unsigned int> ssrcs;
    unsigned int bps;
    while (!done.load()) {
      wrapper->OnRttUpdate(20);
      wrapper->LatestEstimate(&ssrcs, &bps);
    }
  });
  const std::string cycle = "A" + Dots(30);
  // Only this thread sends packets, so the swap counts are exact whatever the interleaving: each
  // cycle makes one abs and one single estimator, giving 50 and, with the constructor's, 51.
  for (int i = 0; i < 50; ++i) {
    for (char c : cycle) wrapper->IncomingPacket(i, 100, Header(c == 'A'));
  }
  // Both loops run until this is set, so it must come before the joins; the joins in turn must
  // come before the counts are read.
  done = true;
  process.join();
  rtt.join();
  EXPECT_EQ(abs_.state.made, 50);
  EXPECT_EQ(single_.state.made, 51);
  EXPECT_EQ(journal_.live.size(), 1u);
}

}  // namespace
