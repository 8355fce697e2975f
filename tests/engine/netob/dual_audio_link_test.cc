// The dual audio link of an audio-only communication call: when the only
// media edge link turns poor a second link is allowed, and once two or more
// links are tracked the first good one shuts the others down. Driven
// through the link quality signal on a recording call manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/netob/broadcasting_net_observer.h"
#include "engine/netob/communication_net_observer.h"
#include "engine/rtc/call/call_signal_data.h"
#include "engine/transport/call_signal_records.h"
#include "tests/fakes/net_observer_harness.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace {
namespace dual_audio_link {  // the test files share one translation unit

using fakes::NetObserverHarness;
using Comm = communication::NetObserver;

void samples(NetObserverHarness& t, int32_t linkId, int n, int32_t down, int32_t up = 0) {
  signal::ZelQosData d;
  d.rtt = 60;
  d.allRxLoss = d.audioRxLoss = d.videoRxLoss = down;
  d.allTxLoss = d.audioTxLoss = d.videoTxLoss = up;
  for (int i = 0; i < n; ++i) t.signals().zelQosStat.emit(linkId, d);
}

std::vector<int> linkIds(const Comm& ob) {
  std::vector<int> ids;
  for (const auto& entry : ob.linkQos()) ids.push_back(entry.first);
  return ids;
}

TEST(DualAudioLinkTest, OpensWhenTheOnlyLinkTurnsPoorByTheDefaultThreshold) {
  struct Case {
    const char* name;
    int32_t down, up;
    int count;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"down 40 over four samples", 40, 0, 4, true},
      {"up 40 over four samples", 0, 40, 4, true},
      {"down 39 over eight samples", 39, 0, 8, false},
      {"down 45 over three samples", 45, 0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetObserverHarness t(7, 2);
    Comm ob(t.call());
    EXPECT_TRUE(ob.isSupportDualAudioLink());
    samples(t, 4, c.count, c.down, c.up);
    EXPECT_EQ(ob.isDualAudioLink(), c.opens);
    EXPECT_EQ(t.manager.maxZelLinkCounts, c.opens ? std::vector<int>{2} : std::vector<int>{});
    EXPECT_EQ(t.reporter.events2,
              c.opens ? std::vector<std::string>{"open audio dual stream"}
                      : std::vector<std::string>{});
  }
}

TEST(DualAudioLinkTest, NothingWithVideoOrWhenNotAllowed) {
  enum { kSendVideo, kVideoStats, kNotAllowed };
  for (int setup : {kSendVideo, kVideoStats, kNotAllowed}) {
    SCOPED_TRACE(setup);
    NetObserverHarness t(7, 2);
    if (setup == kNotAllowed)
      t.params().network.netob.set(commons::cjson::JsonWrapper(R"({"allowDualLink":false})"));
    Comm ob(t.call());
    if (setup == kSendVideo) {
      t.params().video.enabled.set(true);
      ob.sendVideoStatusToPeer();
    }
    if (setup == kVideoStats) t.signals().videoStat.emit(protocol::PVideoStats());
    samples(t, 4, 8, 80);
    EXPECT_FALSE(ob.isDualAudioLink());
    EXPECT_TRUE(t.manager.maxZelLinkCounts.empty());
    // A second link appears and turns good: nothing is shut down either.
    samples(t, 6, 8, 0);
    EXPECT_TRUE(t.manager.shutZelLinks.empty());
    EXPECT_EQ(linkIds(ob), (std::vector<int>{4, 6}));
  }
}

TEST(DualAudioLinkTest, TwoLinksFromTheStartNeverOpen) {
  fakes::scoped_log_recorder log(commons::LOG_DEBUG);
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  samples(t, 1, 1, 90);  // one link: poor needs four samples, no error
  EXPECT_EQ(log->count("[tactics] set dual linkd error 6", commons::LOG_DEBUG), 0u);
  samples(t, 2, 1, 90);
  for (int i = 0; i < 5; ++i) {
    samples(t, 1, 1, 90);
    samples(t, 2, 1, 90);
  }
  EXPECT_EQ(log->count("[tactics] set dual linkd error 6", commons::LOG_DEBUG), 11u);
  EXPECT_FALSE(ob.isDualAudioLink());
  EXPECT_TRUE(t.manager.maxZelLinkCounts.empty());
  // Good samples on both consult no close rule: nothing is shut down.
  samples(t, 2, 8, 0);
  EXPECT_TRUE(t.manager.shutZelLinks.empty());
}

TEST(DualAudioLinkTest, AGoodLinkShutsTheOthersDownInAscendingOrder) {
  fakes::scoped_log_recorder log(commons::LOG_DEBUG);
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  samples(t, 3, 4, 60);
  ASSERT_TRUE(ob.isDualAudioLink());
  EXPECT_EQ(log->count("[tactics] open audio dual stream avg_rtt", commons::LOG_DEBUG), 1u);
  // While open the open rule is not consulted, and one link closes nothing.
  samples(t, 3, 1, 60);
  EXPECT_EQ(log->count("[tactics] set dual linkd error 5", commons::LOG_DEBUG), 0u);

  // A new link's first sample closes nothing (fewer than 8 samples); nor
  // do its next six good ones.
  samples(t, 7, 1, 0);
  samples(t, 5, 7, 0);
  EXPECT_TRUE(t.manager.shutZelLinks.empty());
  EXPECT_TRUE(ob.isDualAudioLink());
  // The eighth good sample on link 5: links 3 and 7 go, 5 stays.
  samples(t, 5, 1, 0);
  EXPECT_EQ(t.manager.shutZelLinks, (std::vector<int>{3, 7}));
  EXPECT_EQ(linkIds(ob), std::vector<int>{5});
  EXPECT_FALSE(ob.isDualAudioLink());
  EXPECT_EQ(t.reporter.events2,
            (std::vector<std::string>{"open audio dual stream", "close audio link for id:3",
                                      "close audio link for id:7"}));
  EXPECT_EQ(log->count("[tactics] dual close audio link for id:3 avg_rtt", commons::LOG_DEBUG), 1u);
  EXPECT_EQ(log->count("[tactics] dual close audio link for id:7 avg_rtt", commons::LOG_DEBUG), 1u);

  // The cycle repeats: link 5 alone turns poor.
  samples(t, 5, 4, 70);
  EXPECT_TRUE(ob.isDualAudioLink());
  EXPECT_EQ(t.manager.maxZelLinkCounts, (std::vector<int>{2, 2}));
}

TEST(DualAudioLinkTest, CloseNeedsAGoodEnoughDownLinkByTheDefaultThreshold) {
  for (int32_t down : {19, 20}) {
    SCOPED_TRACE(down);
    NetObserverHarness t(7, 2);
    Comm ob(t.call());
    samples(t, 1, 4, 50);
    ASSERT_TRUE(ob.isDualAudioLink());
    samples(t, 2, 8, down);
    EXPECT_EQ(ob.isDualAudioLink(), down == 20);
    EXPECT_EQ(t.manager.shutZelLinks, down == 19 ? std::vector<int>{1} : std::vector<int>{});
  }
}

TEST(DualAudioLinkTest, WithoutACallManagerTheStateMovesOnAllTheSame) {
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  t.call().attachCallSession(nullptr, &t.h.media, t.peers.get());
  samples(t, 1, 4, 50);
  EXPECT_TRUE(ob.isDualAudioLink());
  samples(t, 2, 8, 0);
  EXPECT_FALSE(ob.isDualAudioLink());
  EXPECT_EQ(linkIds(ob), std::vector<int>{2});
  EXPECT_TRUE(t.reporter.events2.empty());
}

TEST(DualAudioLinkTest, TheBroadcasterNeverOpensASecondLink) {
  NetObserverHarness t(7, 2, 1, 1);
  broadcasting::NetObserver bc(t.call());
  samples(t, 1, 8, 90, 90);
  samples(t, 2, 8, 0);
  EXPECT_TRUE(t.manager.maxZelLinkCounts.empty());
  EXPECT_TRUE(t.manager.shutZelLinks.empty());
  EXPECT_EQ(bc.linkQos().size(), 2u);
}

}  // namespace dual_audio_link
}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
