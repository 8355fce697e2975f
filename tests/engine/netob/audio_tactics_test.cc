// The audio last-mile tactics of a communication call: the row lookup over
// the built-in and configured tables, the three lookups with their
// fallbacks, what reaches the media engine, and the evaluation driven by a
// peer's audio status on the drivable steady clock (hold times, one loss
// range at a time, the poor-device latch).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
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
namespace audio_tactics {  // the test files share one translation unit

using fakes::NetObserverHarness;
using Comm = communication::NetObserver;
using Tactics = communication::LastMileTactics;

std::string describe(const Tactics& r) {
  return r.verdon + "|" + r.version + "|" + r.local_net_type + "|" + r.peer_net_type + "|" +
         r.codec + "|" + r.ext + "|" + std::to_string(r.lost_3rd_min) + "|" +
         std::to_string(r.lost_3rd_max) + "|" + std::to_string(r.frame_count) + "|" +
         std::to_string(r.frame_interleave) + "|" + std::to_string(r.silence_duration) + "|" +
         std::to_string(r.min_jitter);
}

std::string describe(const fakes::RecordingMediaAdapter::AudioOptions& o) {
  return o.codec + " dtx:" + std::to_string(o.dtxMode) + " frames:" +
         std::to_string(o.framesPerPacket) + " interleave:" +
         std::to_string(o.interleavesPerPacket) + " min:" + std::to_string(o.minPlayoutDelay) +
         " max:" + std::to_string(o.maxPlayoutDelay);
}

Tactics key(const std::string& local, const std::string& peer) {
  Tactics k;
  k.local_net_type = local;
  k.peer_net_type = peer;
  return k;
}

// A peer's audio status with the figures the evaluation reads.
p_lastmile_ob<Variant::kCommunication> status(uint32_t uid, uint32_t netType, uint32_t pk,
                                              uint32_t frame, uint32_t peerDown = 0,
                                              uint32_t poor = 0) {
  p_lastmile_ob<Variant::kCommunication> ob;
  ob.uid = uid;
  ob.networkType = netType;
  ob.poorDevice = poor;
  ob.network.PkLst = pk;
  ob.network.frameLst = frame;
  ob.network.downLoss = peerDown;
  ob.network.upLoss = 3;
  return ob;
}

// Loss-free audio link samples, so that the local up-link figure is 0.
void cleanLink(NetObserverHarness& t, int32_t linkId = 1) {
  signal::ZelQosData d;
  d.rtt = 40;
  for (int i = 0; i < 8; ++i) t.signals().zelQosStat.emit(linkId, d);
}

// Moves the clock on as a running call does: a clean link sample every 2 s.
void passTime(NetObserverHarness& t, uint64_t ms) {
  signal::ZelQosData d;
  d.rtt = 40;
  for (uint64_t done = 0; done < ms; done += 2000) {
    commons::advance_steady_clock_for_testing(std::min<uint64_t>(2000, ms - done));
    t.signals().zelQosStat.emit(1, d);
  }
}

void markPoorLocal(NetObserverHarness& t) {
  signal::EndpointQualityData poor;
  poor.recordingGrade = 4;
  t.signals().endpointQuality.emit(poor);
}

struct LookupCase {
  const char* name;
  int profile;      // the call's channel profile
  int setup;        // see the enum below
  Tactics key;
  uint32_t loss;
  bool found;
  const char* expected;  // the record afterwards (unchanged on a miss)
};
enum Setup { kPlain, kWebPeer, kPoorLocal, kPoorPeer, kSendVideo, kRecvVideo, kSixUsers };

TEST(AudioTacticsTest, LookupOverTheBuiltInTables) {
  const char* const A1 = "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD|audioMode|0|15|4|2|30|0";
  const std::vector<LookupCase> cases = {
      {"wifi both ends", 0, kPlain, key("WIFI", "WIFI"), 10, true, A1},
      {"4G both ends at 40: A6", 0, kPlain, key("4G", "4G"), 40, true,
       "default|default|3G/4G|3G/4G/WIFI/LAN/NULL|RUVA|audioMode|30|99|8|6|60|0"},
      {"wifi to 2G at 15: A13 before A14", 0, kPlain, key("WIFI", "2G"), 15, true,
       "default|default|3G/4G/WIFI/LAN/NULL|2G/2.5G/2.75G|RUVA|audioMode|0|15|4|0|30|1200"},
      {"LAN is NULL", 0, kPlain, key(getNetType(1), getNetType(1)), 20, true,
       "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD|audioMode|15|30|6|3|45|0"},
      {"loss 0 reads as 1", 0, kPlain, key("WIFI", "WIFI"), 0, true, A1},
      {"loss 250 reads as 99", 0, kPlain, key("WIFI", "WIFI"), 250, true,
       "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD|audioMode|30|99|8|5|60|0"},
      {"empty keys match the first row", 0, kPlain, key("", ""), 5, true, A1},
      {"keys are case-sensitive", 0, kPlain, key("wifi", "WIFI"), 5, false,
       "default|default|wifi|WIFI|RUVA||0|0|1|0|5|0"},
      {"a key longer than the field", 0, kPlain, key("WIFI/LAN/NULL/X", "WIFI"), 5, false,
       "default|default|WIFI/LAN/NULL/X|WIFI|RUVA||0|0|1|0|5|0"},
      {"live broadcast", 1, kPlain, key("WIFI", "WIFI"), 10, false,
       "default|default|WIFI|WIFI|RUVA||0|0|1|0|5|0"},
      {"six users and no video", 0, kSixUsers, key("WIFI", "WIFI"), 10, false,
       "default|default|WIFI|WIFI|RUVA||0|0|1|0|5|0"},
      {"web peer keeps the other fields", 0, kWebPeer, key("2G", "3G"), 70, true,
       "default|default|2G|3G|OPUS|webModePeer|0|0|1|0|5|100"},
      {"poor peer: loss ranges only", 0, kPoorPeer, key("nowhere", "none"), 20, true,
       "default|default|2G/2.5G/2.75G/3G/4G/WIFI/NULL|2G/2.5G/2.75G/3G/4G/WIFI/NULL|RUVA|"
       "poorDevicePeer|15|30|8|4|30|400"},
      {"poor local device", 0, kPoorLocal, key("WIFI", "WIFI"), 60, true,
       "default|default|2G/2.5G/2.75G/3G/4G/WIFI/NULL|2G/2.5G/2.75G/3G/4G/WIFI/NULL|RUVA|"
       "poorDeviceLocal|50|99|8|0|30|400"},
      {"sending video", 0, kSendVideo, key("WIFI", "WIFI"), 10, true,
       "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD|sendVideoMode|0|15|4|2|30|300"},
      {"receiving video, six users", 0, kRecvVideo, key("WIFI", "4G"), 50, true,
       "default|default|WIFI/LAN/NULL|3G/4G|RUVA|recvVideoMode|30|99|8|5|60|300"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    NetObserverHarness t(7, 2, c.profile);
    Comm ob(t.call());
    switch (c.setup) {
      case kWebPeer:
        t.signals().webSdkPeerJoined.emit(9);
        break;
      case kPoorLocal:
        markPoorLocal(t);
        break;
      case kPoorPeer:
        ob.onAudioStratelyData(status(9, 2, 0, 0, 0, 1));
        ASSERT_TRUE(ob.isPeerPoorDevice());
        break;
      case kSendVideo:
        t.params().video.enabled.set(true);
        ob.sendVideoStatusToPeer();
        ASSERT_TRUE(ob.sendingVideo());
        break;
      case kRecvVideo:
        for (uint32_t uid = 20; uid < 26; ++uid) t.addPeer(uid);
        t.signals().videoStat.emit(protocol::PVideoStats());
        break;
      case kSixUsers:
        for (uint32_t uid = 20; uid < 26; ++uid) t.addPeer(uid);
        break;
      default:
        break;
    }
    Tactics k = c.key;
    EXPECT_EQ(ob.getLastMileTactics(c.loss, k), c.found);
    EXPECT_EQ(describe(k), c.expected);
  }
}

TEST(AudioTacticsTest, ConfiguredRowsReplaceTheBuiltInOnes) {
  NetObserverHarness t(7, 5);
  t.params().network.netob.set(commons::cjson::JsonWrapper(R"({"version":"cfg-3","beckon":[
      {"verdon":"app/other","version":"1.9","local_net_type":"4G","peer_net_type":"4G/WIFI",
       "codec":"SILK","lost_3rd_min":0,"lost_3rd_max":50,"frame_count":3,"frame_interleave":1,
       "silence_duration":12,"min_jitter":250},
      {"verdon":"default","version":"default","local_net_type":"4G","peer_net_type":"WIFI",
       "codec":"QERD","lost_3rd_min":0,"lost_3rd_max":99,"frame_count":5,"frame_interleave":2,
       "silence_duration":20,"min_jitter":0}]})"));
  Comm ob(t.call());
  ASSERT_EQ(ob.audioTactics.size(), 2u);
  // The application and engine version name the first row.
  Tactics k = key("4G", "WIFI");
  k.verdon = "app";
  k.version = "1.9.1";
  EXPECT_FALSE(ob.getLastMileTactics(10, k));  // "1.9" does not contain "1.9.1"
  k.version = "1.9";
  ASSERT_TRUE(ob.getLastMileTactics(10, k));
  EXPECT_EQ(describe(k), "app/other|1.9|4G|4G/WIFI|SILK|audioMode|0|50|3|1|12|250");
  // An evaluation from a WIFI peer keys on "app" and "1.9.1": the first row
  // fails on the version, the second lookup ("default" version) on the
  // application, the third takes the second row.
  fakes::scoped_log_recorder log(commons::LOG_DEBUG);
  cleanLink(t);
  ob.onAudioStratelyData(status(9, 2, 30, 0));
  EXPECT_EQ(describe(ob.currentTactics()),
            "default|default|4G|WIFI|QERD|audioMode|0|99|5|2|20|0");
  ASSERT_EQ(t.h.media.audioOptions.size(), 1u);
  EXPECT_EQ(describe(t.h.media.audioOptions[0]),
            "QERD dtx:-1 frames:5 interleave:2 min:100 max:-1");
  EXPECT_EQ(log->count("[tactics] choose version:cfg-3 localType:4G peerTyep:WIFI lostrate:30 "
                       "framecount/interleave:5/2 codec:QERD duration:20 jitter:0 "
                       "ext:audioMode success:0",
                       commons::LOG_DEBUG),
            1u);
}

TEST(AudioTacticsTest, UnknownApplicationFallsBackToTheDefaultRows) {
  fakes::scoped_log_recorder log(commons::LOG_DEBUG);
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  Tactics k = key("WIFI", "WIFI");
  k.verdon = "no-such-app";
  k.version = "1.9.1";
  t.h.media.audioResult = -5;
  const uint64_t before = commons::steady_ms();
  ob.handleAudioLastMileTactics(10, k);
  EXPECT_EQ(describe(ob.currentTactics()),
            "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD|audioMode|0|15|4|2|30|0");
  ASSERT_EQ(t.h.media.audioOptions.size(), 1u);
  EXPECT_EQ(describe(t.h.media.audioOptions[0]),
            "QERD dtx:-1 frames:4 interleave:2 min:100 max:-1");
  // The failing media engine is logged; the choice and its hold stand.
  EXPECT_EQ(log->count_containing(" jitter:0 ext:audioMode success:-5", commons::LOG_DEBUG), 1u);
  EXPECT_GE(ob.tacticsHoldUntil(), before + 30000);
  EXPECT_LE(ob.tacticsHoldUntil(), commons::steady_ms() + 30000);

  // No row at all after the three lookups: nothing changes.
  for (uint32_t uid = 20; uid < 26; ++uid) t.addPeer(uid);
  const uint64_t hold = ob.tacticsHoldUntil();
  commons::advance_steady_clock_for_testing(1000);
  Tactics miss = key("WIFI", "WIFI");
  ob.handleAudioLastMileTactics(50, miss);
  EXPECT_EQ(ob.tacticsHoldUntil(), hold);
  EXPECT_EQ(ob.currentTactics().lost_3rd_max, 15u);
  EXPECT_EQ(t.h.media.audioOptions.size(), 1u);
}

TEST(AudioTacticsTest, EqualChoiceSendsNothingButRenewsTheHold) {
  fakes::scoped_log_recorder log(commons::LOG_DEBUG);
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  Tactics k = key("WIFI", "WIFI");
  ob.handleAudioLastMileTactics(5, k);
  ASSERT_EQ(t.h.media.audioOptions.size(), 1u);
  const uint64_t first = ob.tacticsHoldUntil();
  commons::advance_steady_clock_for_testing(7000);
  Tactics again = key("WIFI", "WIFI");
  ob.handleAudioLastMileTactics(12, again);
  EXPECT_EQ(t.h.media.audioOptions.size(), 1u);
  EXPECT_EQ(log->count_containing("[tactics] choose ", commons::LOG_DEBUG), 1u);
  EXPECT_GE(ob.tacticsHoldUntil(), first + 7000);
}

TEST(AudioTacticsTest, PeerStatusStepsUpOneLossRangeAtATime) {
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  cleanLink(t);
  ASSERT_EQ(ob.getLocalUpLinkLostRate(), 0u);

  // 45 % packet loss: the 30..99 row, held 60 s.
  ob.onAudioStratelyData(status(9, 2, 45, 10));
  EXPECT_EQ(ob.currentTactics().lost_3rd_min, 30u);
  ASSERT_EQ(t.h.media.audioOptions.size(), 1u);
  EXPECT_EQ(describe(t.h.media.audioOptions[0]),
            "QERD dtx:-1 frames:8 interleave:5 min:100 max:-1");
  const uint64_t hold = ob.tacticsHoldUntil();

  // Within the hold, same peer network, frame loss below 99: kept, however
  // high the packet loss.
  passTime(t, 20000);
  ob.onAudioStratelyData(status(9, 2, 98, 20));
  EXPECT_EQ(ob.tacticsHoldUntil(), hold);
  EXPECT_EQ(t.h.media.audioOptions.size(), 1u);

  // After the hold, all figures 0: the row's own lower bound (30) takes
  // part, so 15..30 is chosen, not 0..15.
  passTime(t, 41000);
  ob.onAudioStratelyData(status(9, 2, 0, 0));
  EXPECT_EQ(ob.currentTactics().lost_3rd_min, 15u);
  ASSERT_EQ(t.h.media.audioOptions.size(), 2u);
  EXPECT_EQ(describe(t.h.media.audioOptions[1]),
            "QERD dtx:-1 frames:6 interleave:3 min:100 max:-1");

  // Still held (45 s): nothing.
  passTime(t, 30000);
  ob.onAudioStratelyData(status(9, 2, 0, 0));
  EXPECT_EQ(ob.currentTactics().lost_3rd_min, 15u);
  // After the hold the 0..15 row.
  passTime(t, 16000);
  ob.onAudioStratelyData(status(9, 2, 0, 0));
  EXPECT_EQ(ob.currentTactics().lost_3rd_min, 0u);
  ASSERT_EQ(t.h.media.audioOptions.size(), 3u);
  EXPECT_EQ(describe(t.h.media.audioOptions[2]),
            "QERD dtx:-1 frames:4 interleave:2 min:100 max:-1");
}

TEST(AudioTacticsTest, HoldBreaksOnAnotherNetworkOrHighFrameLoss) {
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  cleanLink(t);
  ob.onAudioStratelyData(status(9, 2, 5, 0));
  ASSERT_EQ(ob.currentTactics().lost_3rd_max, 15u);
  // Frame loss at the row's upper bound: chosen again within the hold.
  passTime(t, 1000);
  ob.onAudioStratelyData(status(9, 2, 0, 15));
  EXPECT_EQ(ob.currentTactics().lost_3rd_max, 15u);  // 15 is still in 0..15
  ob.onAudioStratelyData(status(9, 2, 0, 16));
  EXPECT_EQ(ob.currentTactics().lost_3rd_max, 30u);
  // The peer moves to 2G: its rows, within the hold. The loss is the
  // current row's lower bound, 15, which the first 2G row still covers.
  ob.onAudioStratelyData(status(9, 3, 0, 0));
  EXPECT_EQ(describe(ob.currentTactics()),
            "default|default|3G/4G/WIFI/LAN/NULL|2G/2.5G/2.75G|RUVA|audioMode|0|15|4|0|30|1200");
  EXPECT_EQ(describe(t.h.media.audioOptions.back()),
            "RUVA dtx:-1 frames:4 interleave:0 min:1200 max:-1");
}

TEST(AudioTacticsTest, PeerFiguresAndThePoorDeviceLatch) {
  fakes::scoped_log_recorder log(commons::LOG_INFO);
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  // No link sample yet: the local up-link figure is 101, so the loss is 99.
  ob.onAudioStratelyData(status(9, 2, 0, 0, 12));
  EXPECT_EQ(ob.audioPeers().at(9).downLoss, 12u);
  EXPECT_EQ(ob.audioPeers().at(9).upLoss, 3u);
  EXPECT_EQ(ob.currentTactics().lost_3rd_max, 99u);
  EXPECT_FALSE(ob.isPeerPoorDevice());

  // A peer down-link figure above 100 also reads as 99.
  NetObserverHarness t2(7, 2);
  Comm ob2(t2.call());
  cleanLink(t2);
  ob2.onAudioStratelyData(status(9, 2, 0, 0, 140));
  EXPECT_EQ(ob2.currentTactics().lost_3rd_max, 99u);

  // The poor-device flag latches and is reported once.
  ob2.onAudioStratelyData(status(11, 2, 0, 0, 0, 1));
  EXPECT_EQ(ob2.currentTactics().ext, "audioMode");  // latched, but the choice is held
  commons::advance_steady_clock_for_testing(61000);
  ob2.onAudioStratelyData(status(12, 2, 0, 0, 0, 1));
  ob2.onAudioStratelyData(status(11, 2, 0, 0, 0, 0));
  EXPECT_TRUE(ob2.isPeerPoorDevice());
  EXPECT_EQ(ob2.currentTactics().ext, "poorDevicePeer");
  EXPECT_EQ(log->count("[tactics] peer uid:11 device", commons::LOG_INFO), 1u);
  EXPECT_EQ(t2.reporter.events2, std::vector<std::string>{"peer device for uid11"});
}

TEST(AudioTacticsTest, WebPeerAndPoorDeviceChooseWithoutAPayload) {
  NetObserverHarness t(7, 5);
  Comm ob(t.call());
  t.signals().webSdkPeerJoined.emit(42);
  ASSERT_EQ(t.h.media.audioOptions.size(), 1u);
  EXPECT_EQ(describe(t.h.media.audioOptions[0]),
            "OPUS dtx:-1 frames:1 interleave:0 min:100 max:-1");
  EXPECT_EQ(ob.currentTactics().ext, "webModePeer");
  // A payload afterwards on any network keeps the web choice (equal: not sent).
  commons::advance_steady_clock_for_testing(6000);
  ob.onAudioStratelyData(status(9, 3, 70, 70));
  EXPECT_EQ(t.h.media.audioOptions.size(), 1u);
  EXPECT_EQ(ob.currentTactics().codec, "OPUS");

  NetObserverHarness t2(7, 2);
  Comm ob2(t2.call());
  markPoorLocal(t2);
  ASSERT_EQ(t2.h.media.audioOptions.size(), 1u);
  EXPECT_EQ(describe(t2.h.media.audioOptions[0]),
            "RUVA dtx:-1 frames:6 interleave:2 min:400 max:-1");
  EXPECT_EQ(ob2.currentTactics().ext, "poorDeviceLocal");
}

TEST(AudioTacticsTest, PayloadsReachTheEvaluationAndTheBroadcasterTakesNone) {
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  cleanLink(t);
  commons::packer p;
  ASSERT_GE(status(9, 2, 40, 0).pack(p), 0);
  ob.onRecvNetObPayload(9, std::string(p.data(), p.length()));
  EXPECT_EQ(ob.currentTactics().lost_3rd_min, 30u);
  EXPECT_EQ(t.h.media.audioOptions.size(), 1u);

  NetObserverHarness b(7, 2, 1, 1);
  broadcasting::NetObserver bc(b.call());
  bc.onRecvNetObPayload(9, std::string(p.data(), p.length()));
  markPoorLocal(b);
  b.signals().webSdkPeerJoined.emit(4);
  EXPECT_TRUE(b.h.media.audioOptions.empty());
  EXPECT_EQ(bc.currentTactics().ext, "");
}

}  // namespace audio_tactics
}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
