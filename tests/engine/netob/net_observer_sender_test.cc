// A peer's status record speaks only for its sender: one naming another
// user changes nothing of that user's figures and is dropped and counted;
// records naming ever new users leave the table at the users who sent.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/netob/broadcasting_net_observer.h"
#include "engine/netob/communication_net_observer.h"
#include "tests/fakes/net_observer_harness.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace {

using fakes::NetObserverHarness;
constexpr Variant kCommVariant = Variant::kCommunication;

std::string statusFrame(const commons::packet& record) {
  commons::packer p;
  record.pack(p);
  return std::string(p.data(), p.length());
}

template <Variant V = kCommVariant>
std::string audioStatus(uint32_t uid, uint32_t downLoss, uint32_t upLoss) {
  p_lastmile_ob<V> ob;
  ob.uid = uid;
  ob.network.downLoss = downLoss;
  ob.network.upLoss = upLoss;
  return statusFrame(ob);
}

TEST(NetObserverSenderTest, ARecordInAnotherUsersNameChangesNothingOfTheirs) {
  NetObserverHarness t;
  communication::NetObserver ob(t.call());
  ob.onRecvNetObPayload(3, audioStatus(3, 12, 7));
  ASSERT_EQ(ob.getPeerDownLinkLostRate(3), 12);

  fakes::scoped_log_recorder log(commons::LOG_INFO | commons::LOG_WARN | commons::LOG_ERROR);
  // User 5 speaks for user 3, in audio and in video status.
  ob.onRecvNetObPayload(5, audioStatus(3, 90, 90));
  p_lastmile_video_ob<kCommVariant> video;
  video.uid = 3;
  ob.onRecvNetObPayload(5, statusFrame(video));
  EXPECT_EQ(ob.getPeerDownLinkLostRate(3), 12);
  EXPECT_EQ(ob.audioPeers().at(3).upLoss, 7u);
  EXPECT_EQ(ob.audioPeers().count(5), 0u);
  EXPECT_EQ(ob.acceptedPayloads(), 1u);
  EXPECT_EQ(ob.foreignRecords(), 2u);
  EXPECT_EQ(log->count_containing("[tactics] status record of uid 3 from uid 5 dropped"), 1u);

  // Its own record is taken.
  ob.onRecvNetObPayload(5, audioStatus(5, 30, 4));
  EXPECT_EQ(ob.getPeerDownLinkLostRate(5), 30);
  EXPECT_EQ(ob.getPeerDownLinkLostRate(3), 12);
}

TEST(NetObserverSenderTest, RecordsNamingNewUsersLeaveTheTableAtTheSenders) {
  commons::ScopedFrozenSteadyClock frozen;
  for (const bool broadcasting : {false, true}) {
    SCOPED_TRACE(broadcasting);
    NetObserverHarness t(7, 2, broadcasting ? 1 : 0, 1);
    fakes::scoped_log_recorder log(commons::LOG_INFO | commons::LOG_WARN | commons::LOG_ERROR);
    auto run = [&](auto& observer, auto variant) {
      constexpr Variant v = decltype(variant)::value;
      for (uint32_t i = 0; i < 100000; ++i) {
        observer.onRecvNetObPayload(4, audioStatus<v>(1000 + i, 1, 1));
        if (i % 100 == 0) commons::advance_steady_clock_for_testing(10);
      }
      observer.onRecvNetObPayload(4, audioStatus<v>(4, 1, 1));
      EXPECT_LE(observer.audioPeers().size(), 1u);
      EXPECT_EQ(observer.foreignRecords(), 100000u);
      // One line, then at most one summary a second (10 s went by).
      EXPECT_LE(log->size(), 12u);
      observer.onPeerOffline(4, 0);
      EXPECT_TRUE(observer.audioPeers().empty());
    };
    if (broadcasting) {
      broadcasting::NetObserver ob(t.call());
      run(ob, std::integral_constant<Variant, Variant::kBroadcasting>());
    } else {
      communication::NetObserver ob(t.call());
      run(ob, std::integral_constant<Variant, kCommVariant>());
    }
  }
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
