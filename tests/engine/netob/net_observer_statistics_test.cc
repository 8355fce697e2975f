// What the observer takes from the call's statistics signals and what it
// derives: the loss-to-level rules of both kinds, the broadcaster's
// bandwidth grid, the local loss figures over the link trackers, and the
// network quality events after each statistics round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/json_wrapper.h"
#include "engine/commons/simple_receive_stat_data.h"
#include "engine/netob/broadcasting_net_observer.h"
#include "engine/netob/communication_net_observer.h"
#include "engine/rtc/call/call_signal_data.h"
#include "engine/transport/call_signal_records.h"
#include "engine/transport/zel_report_packets.h"
#include "tests/fakes/net_observer_harness.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace {

using fakes::NetObserverHarness;
using Comm = communication::NetObserver;
using Bc = broadcasting::NetObserver;

signal::ZelQosData qos(int32_t tx, int32_t rx, int32_t rtt = 50) {
  signal::ZelQosData d;
  d.rtt = rtt;
  d.allTxLoss = d.audioTxLoss = tx;
  d.allRxLoss = d.audioRxLoss = rx;
  d.videoTxLoss = tx;
  d.videoRxLoss = rx;
  return d;
}

p_lastmile_ob<Variant::kCommunication> lastAudioStatus(NetObserverHarness& t) {
  p_lastmile_ob<Variant::kCommunication> ob;
  const std::string& s = t.manager.netObMessages.back();
  commons::unpacker u(s.data(), s.size(), 2);
  ob.unmarshall(u);
  EXPECT_FALSE(u.failed());
  return ob;
}

TEST(NetObserverStatisticsTest, LossToLevelPerKind) {
  struct Row {
    int loss;
    int communication;
    int broadcasting;
  };
  const std::vector<Row> rows = {
      {-1, 0, 0}, {0, 1, 1},  {5, 1, 1},  {6, 1, 2},   {10, 1, 2},  {11, 2, 3},
      {15, 2, 3}, {16, 2, 4}, {20, 2, 4}, {21, 3, 5},  {30, 3, 5},  {31, 4, 5},
      {50, 4, 5}, {51, 5, 5}, {100, 5, 5}, {101, 0, 5},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Comm::qualityFromLoss(r.loss), r.communication) << r.loss;
    EXPECT_EQ(Bc::qualityFromLoss(r.loss), r.broadcasting) << r.loss;
  }
}

TEST(NetObserverStatisticsTest, BroadcasterBandwidthGrid) {
  struct Row {
    int width, height;
    uint32_t estimate;     // kbit/s, given eight times
    int32_t videoTxLoss;   // -1: no loss sample
    int expected;
  };
  const std::vector<Row> rows = {
      {640, 360, 500, -1, 1},   // 230400 pixels: good at 480
      {640, 360, 150, -1, 5},   // good at 130 only
      {640, 360, 100, -1, 1},   // good at none: the loss part (no sample) gives 1
      {640, 360, 500, 12, 3},   // the loss part raises the result
      {640, 360, 150, 2, 5},    // and never lowers it
      {320, 240, 250, -1, 2},   // 76800: level 1 has no threshold
      {320, 240, 100, -1, 4},
      {640, 480, 500, -1, 1},   // 307200: still the 166080..318719 row
      {640, 480, 400, -1, 2},
      {1280, 720, 600, -1, 2},  // 921600: 780 no, 580 yes
      {1280, 720, 800, -1, 1},
      {960, 720, 400, -1, 3},   // 691200
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + "@" +
                 std::to_string(r.estimate));
    NetObserverHarness t(7, 2, 1, 1);
    t.h.context->setVideoProfileEx(r.width, r.height, 15, 800);
    t.params().video.profile.set(-1, false);
    t.params().video.preferFrameRate.set(true);
    Bc ob(t.call());
    t.signals().joinChannel.emit(protocol::CmdJoinChannel());
    protocol::PVideoStats stats;
    stats.local.f17 = r.estimate;
    for (int i = 0; i < 8; ++i) t.signals().videoStat.emit(stats);
    if (r.videoTxLoss >= 0) t.signals().zelQosStat.emit(1, qos(r.videoTxLoss, 0));
    EXPECT_EQ(ob.getQosUpLink(), r.expected);
  }
}

TEST(NetObserverStatisticsTest, BroadcasterDownLinkAndVideoStatistics) {
  NetObserverHarness t(7, 2, 1, 1);
  Bc ob(t.call());
  EXPECT_EQ(ob.getQosDownLink(), 1);
  // The link's audio figures go to its tracker, the video figures to the
  // call's tracker.
  signal::ZelQosData d = qos(3, 4);
  d.videoTxLoss = 7;
  d.videoRxLoss = 12;
  t.signals().zelQosStat.emit(2, d);
  EXPECT_EQ(ob.getQosDownLink(), 3);
  ASSERT_EQ(ob.linkQos().count(2), 1u);
  EXPECT_EQ(ob.linkQos().at(2)->getUpLostRate(), 3u);
  EXPECT_EQ(ob.callLinkQos().getDownLostRate(), 12u);
  // Broadcasting local loss: the newest samples over all links.
  EXPECT_EQ(ob.getLocalUpLinkLostRate(), 3u);
  EXPECT_EQ(ob.getLocalDownLinkLostRate(), 4u);

  // Sent packets are kept by sequence until the next video statistics: the
  // send rates are the sums times 4 / 1000.
  for (uint32_t seq = 1; seq <= 10; ++seq) {
    audio_packet_t a;
    a.seq = seq;
    a.payloadLength = 100;
    ob.onFilterAudioPacket(a);
    video_packet_t v;
    v.seq = seq;
    v.payloadLength = 1000;
    ob.onFilterVideoPacket(v);
  }
  audio_packet_t again;  // the same sequence replaces its length
  again.seq = 1;
  again.payloadLength = 100;
  ob.onFilterAudioPacket(again);
  protocol::PVideoStats stats;
  stats.local.f17 = 300;
  stats.local.sentBitrate = 450;
  t.signals().videoStat.emit(stats);
  EXPECT_EQ(ob.lastAudioSendRate(), 4u);
  EXPECT_EQ(ob.lastVideoSendRate(), 40u);
  // The larger of the estimate and the sent bitrate; no loss sample.
  EXPECT_EQ(ob.callLinkQos().bweCount(), 1u);
  EXPECT_EQ(ob.callLinkQos().sampleCount(), 1u);
  EXPECT_TRUE(ob.videoStatSeen());
  t.signals().videoStat.emit(stats);
  EXPECT_EQ(ob.lastAudioSendRate(), 0u);
}

TEST(NetObserverStatisticsTest, CommunicationLocalLossOverLinks) {
  NetObserverHarness t;
  // Both links stay tracked: no dual-link decision shuts one down here.
  t.params().network.netob.set(commons::cjson::JsonWrapper(R"({"allowDualLink":false})"));
  Comm ob(t.call());
  // No link: no figure.
  EXPECT_EQ(ob.getLocalUpLinkLostRate(), 101u);
  EXPECT_EQ(ob.getLocalUpLinkQos(), 0);
  // Fewer than 16 samples: smoothed 0, level 1.
  for (int i = 0; i < 15; ++i) t.signals().zelQosStat.emit(1, qos(40, 25));
  EXPECT_EQ(ob.getLocalUpLinkLostRate(), 0u);
  EXPECT_EQ(ob.getLocalUpLinkQos(), 1);
  t.signals().zelQosStat.emit(1, qos(40, 25));
  EXPECT_EQ(ob.getLocalUpLinkLostRate(), 40u);
  EXPECT_EQ(ob.getLocalDownLinkLostRate(), 25u);
  EXPECT_EQ(ob.getLocalUpLinkQos(), 4);
  EXPECT_EQ(ob.getLocalDownLinkQos(), 3);
  // A second link: the largest counts; a link without samples counts as 0.
  for (int i = 0; i < 16; ++i) t.signals().zelQosStat.emit(2, qos(60, 5));
  EXPECT_EQ(ob.getLocalUpLinkLostRate(), 60u);
  EXPECT_EQ(ob.getLocalDownLinkLostRate(), 25u);
  // A link whose newest sample is older than 20 s does not count; when it
  // is the only one there is no figure.
  commons::advance_steady_clock_for_testing(20001);
  EXPECT_EQ(ob.getLocalUpLinkLostRate(), 101u);
  t.signals().zelQosStat.emit(2, qos(60, 5));
  EXPECT_EQ(ob.getLocalUpLinkLostRate(), 60u);
  EXPECT_EQ(ob.getLocalDownLinkLostRate(), 5u);
}

TEST(NetObserverStatisticsTest, NetworkQualityAfterEachStatisticsRound) {
  struct Row {
    const char* name;
    bool broadcasting;
    int networkType;
    bool connected;
    int linkSamples;  // of 30 % up and 12 % down loss on link 1
    std::vector<std::string> expected;
  };
  // Peers 0 (never listed), 5 and 3; peer 5 reported 25 % up and 101 (no
  // figure) down, peer 3 reported 0 and 60.
  const std::vector<Row> rows = {
      {"no network", false, 0, true, 16, {"0:6:6"}},
      {"link not up", false, 2, false, 16, {"0:0:0"}},
      {"no link figures", false, 2, true, 0, {"0:0:0", "3:1:5", "5:3:0"}},
      {"few samples", false, 2, true, 3, {"0:1:1", "3:1:5", "5:3:0"}},
      {"sixteen samples", false, 4, true, 16, {"0:3:2", "3:1:5", "5:3:0"}},
      {"broadcasting", true, 2, true, 3, {"0:5:3", "3:5:3", "5:5:3"}},
      {"broadcasting, no network", true, 0, true, 3, {"0:6:6"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    NetObserverHarness t(7, r.networkType, r.broadcasting ? 1 : 0, 1);
    t.call().setConnected(r.connected);
    INetObserver* observer = createNetObserver(t.call(), r.broadcasting);
    for (int i = 0; i < r.linkSamples; ++i) t.signals().zelQosStat.emit(1, qos(30, 12));
    for (uint32_t uid : {0u, 5u, 3u}) {
      protocol::PAudioReport_v4 report;
      report.peerUid = uid;
      t.signals().audioStat.emit(report, signal::AudioReportData2());
    }
    auto setPeer = [&](auto* ob) {
      ob->audioPeers()[5].upLoss = 25;
      ob->audioPeers()[5].downLoss = 101;
      ob->audioPeers()[3].upLoss = 0;
      ob->audioPeers()[3].downLoss = 60;
    };
    if (r.broadcasting)
      setPeer(static_cast<Bc*>(observer));
    else
      setPeer(static_cast<Comm*>(observer));
    t.qualityEvents();
    observer->onCallStat();
    EXPECT_EQ(t.qualityEvents(), r.expected);
    observer->release();
  }
}

TEST(NetObserverStatisticsTest, HandlersUpdateOnlyWhatTheyOwn) {
  NetObserverHarness t;
  Comm ob(t.call());
  protocol::simple_receive_stat_data stat;
  stat.loss.lost_800 = 9;
  stat.loss.lost = 50;
  // No audio report for uid 4 yet: only the local packet loss changes.
  t.signals().audioListenerStat.emit(4, stat);
  EXPECT_TRUE(ob.audioPeers().empty());
  protocol::PAudioReport_v4 report;
  report.peerUid = 4;
  report.delay = 120;
  report.jitterDelay = 30;
  report.jitterLost = 6;
  report.jitterExtra = 11;
  t.signals().audioStat.emit(report, signal::AudioReportData2());
  ASSERT_EQ(ob.audioPeers().count(4), 1u);
  EXPECT_EQ(ob.audioPeers().at(4).PkLst, 0u);
  stat.loss.lost_800 = 8;
  t.signals().audioListenerStat.emit(4, stat);
  EXPECT_EQ(ob.audioPeers().at(4).PkLst, 8u);
  EXPECT_EQ(ob.audioPeers().at(4).rtt, 120u);
  EXPECT_EQ(ob.audioPeers().at(4).maxLst, 11u);

  // Video entries are made by received packets only.
  protocol::PVideoStats stats;
  protocol::PRemoteVideoStat remote;
  remote.uid = 6;
  remote.delay = 80;
  remote.f8 = 14;
  stats.remotes.push_back(remote);
  stats.local.f16 = 3;   // loss
  stats.local.f15 = 90;  // round trip
  stats.local.sentFrameRate = 24;
  t.signals().videoListenerStat.emit(6, stat);
  t.signals().videoStat.emit(stats);
  EXPECT_TRUE(ob.videoPeers().empty());
  video_packet_t p;
  p.uid = 6;
  ob.onFilterVideoPacket(p);
  t.signals().videoListenerStat.emit(6, stat);
  t.signals().videoStat.emit(stats);
  EXPECT_EQ(ob.videoPeers().at(6).lost3rd, 8u);
  EXPECT_EQ(ob.videoPeers().at(6).lost4th, 14u);
  EXPECT_EQ(ob.videoPeers().at(6).rtt, 80u);
  // The call's tracker takes (0, loss, round trip) per statistics.
  EXPECT_EQ(ob.callLinkQos().sampleCount(), 2u);
  EXPECT_EQ(ob.callLinkQos().getDownLostRate(), 3u);
  EXPECT_EQ(ob.callLinkQos().getUpLostRate(), 0u);
  for (int i = 0; i < 40; ++i) t.signals().videoStat.emit(stats);
  EXPECT_EQ(ob.sentFrameRates().size(), 33u);
  EXPECT_EQ(ob.sentFrameRates().back(), 24u);

  // The local figures reach the next audio status.
  ob.sendAudioStatusToPeer();
  ASSERT_FALSE(t.manager.netObMessages.empty());
  const auto ob2 = lastAudioStatus(t);
  EXPECT_EQ(ob2.network.PkLst, 8u);
  EXPECT_EQ(ob2.network.rtt, 120u);
  EXPECT_EQ(ob2.network.jitter, 30u);
  EXPECT_EQ(ob2.network.frameLst, 6u);
  EXPECT_EQ(ob2.network.maxLst, 11u);
}

TEST(NetObserverStatisticsTest, PeerDownLinkLoss) {
  NetObserverHarness t;
  Comm ob(t.call());
  EXPECT_EQ(ob.getPeerDownLinkLostRate(0), -1);
  EXPECT_EQ(ob.getPeerDownLinkLostRate(8), -1);
  ob.audioPeers()[8].downLoss = 17;
  ob.audioPeers()[9].downLoss = 40;
  ob.audioPeers()[10].downLoss = 101;
  EXPECT_EQ(ob.getPeerDownLinkLostRate(0), 17);  // the lowest uid
  EXPECT_EQ(ob.getPeerDownLinkLostRate(9), 40);
  EXPECT_EQ(ob.getPeerDownLinkLostRate(10), -1);
  NetObserverHarness b(7, 2, 1, 1);
  Bc bc(b.call());
  EXPECT_EQ(bc.getPeerDownLinkLostRate(0), 0);
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
