// The 2 s status cycle: the two peer payloads byte for byte, the reporter's
// statistics records, how many copies go out, when the cycle stays quiet,
// the video receive window and its frames, and what each cycle zeroes.
// Two observers are put back to back through their recording call managers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/clock.h"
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

uint32_t u32At(const std::string& s, size_t offset) {
  EXPECT_LE(offset + 4, s.size());
  if (offset + 4 > s.size()) return 0xFFFFFFFF;
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[offset + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
uint16_t u16At(const std::string& s, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[offset]) |
                               static_cast<uint8_t>(s[offset + 1]) << 8);
}

signal::ZelQosData statusLinkQos(int32_t tx, int32_t rx, int32_t rtt = 50) {
  signal::ZelQosData d;
  d.rtt = rtt;
  d.allTxLoss = d.audioTxLoss = d.videoTxLoss = tx;
  d.allRxLoss = d.audioRxLoss = d.videoRxLoss = rx;
  return d;
}

video_packet_t videoPacket(uint32_t uid, uint32_t frame, uint32_t seq, uint8_t count,
                           uint8_t index, uint16_t length = 100) {
  video_packet_t p;
  p.uid = uid;
  p.frameId = frame;
  p.seq = seq;
  p.frameInfo1 = count;
  p.frameInfo2 = index;
  p.payloadLength = length;
  return p;
}

TEST(NetObserverStatusTest, AudioStatusBytesAtTheirOffsets) {
  NetObserverHarness t(77, 4);
  Comm ob(t.call());
  for (int i = 0; i < 16; ++i) t.signals().zelQosStat.emit(1, statusLinkQos(12, 9));
  protocol::PAudioReport_v4 report;
  report.peerUid = 3;
  report.delay = 140;
  report.jitterDelay = 33;
  report.jitterLost = 4;
  report.jitterExtra = 21;
  t.signals().audioStat.emit(report, signal::AudioReportData2());
  protocol::simple_receive_stat_data stat;
  stat.loss.lost_800 = 5;
  t.signals().audioListenerStat.emit(3, stat);
  signal::EndpointQualityData poor;
  poor.recordingGrade = 4;
  t.signals().endpointQuality.emit(poor);
  // The poor device chose the first poor-device row: 6 frames, interleave 2.
  ASSERT_EQ(ob.currentTactics().ext, "poorDeviceLocal");
  for (int i = 0; i < 3; ++i) {
    audio_packet_t sent;
    ob.onFilterAudioPacket(sent);
  }
  audio_packet_t received;
  received.uid = 3;
  ob.onFilterAudioPacket(received);

  ob.sendAudioStatusToPeer();
  ASSERT_EQ(t.manager.netObMessages.size(), 3u);  // (-1 + 12) mod 30 + 1, at most 3
  const std::string s = t.manager.netObMessages[0];
  ASSERT_EQ(s.size(), 70u);
  EXPECT_EQ(u16At(s, 0), 70u);
  EXPECT_EQ(u16At(s, 2), 99u);
  EXPECT_EQ(u16At(s, 4), 2u);
  const std::vector<std::pair<size_t, uint32_t>> fields = {
      {6, 77},  {10, 0},  {14, 82}, {18, 3},  {22, 1},  {26, 4},   {30, 1},
      {34, 5},  {38, 4},  {42, 140}, {46, 33}, {50, 6}, {54, 2},  {58, 21},
      {62, 9},  {66, 12},
  };
  for (const auto& f : fields) EXPECT_EQ(u32At(s, f.first), f.second) << "offset " << f.first;
  EXPECT_EQ(t.manager.netObMessages[1], s);

  // The reporter's record of the same cycle (uri 4): same seq, one entry.
  ASSERT_EQ(t.reporter.events3.size(), 1u);
  const std::string& r = t.reporter.events3[0];
  ASSERT_EQ(r.size(), 6u + 16u + 28u + 2u + 32u);
  EXPECT_EQ(u16At(r, 0), r.size());
  EXPECT_EQ(u16At(r, 2), 99u);
  EXPECT_EQ(u16At(r, 4), 4u);
  const std::vector<std::pair<size_t, uint32_t>> record = {
      {6, 77}, {10, 0}, {14, 9}, {18, 12},                         // uid seq down up
      {22, 82}, {26, 6}, {30, 2}, {34, 3}, {38, 4}, {42, 1},       // send record
      {50, 1},                                                      // count (u16) + uid 3 low
      {52, 3}, {56, 5}, {60, 4}, {64, 140}, {68, 33}, {72, 0}, {76, 0}, {80, 21},
  };
  for (const auto& f : record) {
    if (f.first == 50) {
      EXPECT_EQ(u16At(r, 50), 1u);
    } else {
      EXPECT_EQ(u32At(r, f.first), f.second) << "offset " << f.first;
    }
  }
  // The next cycle counts on.
  ob.sendAudioStatusToPeer();
  EXPECT_EQ(u32At(t.manager.netObMessages.back(), 10), 1u);
}

TEST(NetObserverStatusTest, VideoStatusBytesAtTheirOffsets) {
  NetObserverHarness t(77, 2);
  t.params().video.enabled.set(true);
  Comm ob(t.call());
  // Two video users; uid 5 gets frames 10..12, uid 9 two packets.
  for (uint32_t i = 0; i < 3; ++i) {
    auto p = videoPacket(5, 10 + i, 100 + i, 1, 0, 500);
    ob.onFilterVideoPacket(p);
  }
  auto a = videoPacket(9, 40, 300, 2, 0, 250);
  auto b = videoPacket(9, 41, 305, 2, 0, 250);
  ob.onFilterVideoPacket(a);
  ob.onFilterVideoPacket(b);
  protocol::simple_receive_stat_data stat;
  stat.loss.lost_800 = 6;
  t.signals().videoListenerStat.emit(5, stat);
  protocol::PVideoStats stats;
  stats.local.f1 = 640;
  stats.local.f2 = 360;
  stats.local.sentBitrate = 480;
  stats.local.sentFrameRate = 15;
  stats.local.f6 = 28;    // quantiser
  stats.local.f15 = 70;   // round trip
  stats.local.f16 = 2;    // loss
  stats.local.f17 = 900;  // bandwidth estimate
  protocol::PRemoteVideoStat r5;
  r5.uid = 5;
  r5.delay = 60;
  r5.width = 320;
  r5.height = 240;
  r5.f8 = 3;
  protocol::PRemoteVideoStat r9;
  r9.uid = 9;
  r9.delay = 90;
  r9.width = 640;
  r9.height = 480;
  r9.f8 = 1;
  stats.remotes = {r5, r9};
  t.signals().videoStat.emit(stats);
  // The send window: main-stream packets 7..19.
  auto s1 = videoPacket(0, 1, 7, 1, 0, 1000);
  auto s2 = videoPacket(0, 4, 19, 1, 0, 1000);
  ob.onFilterVideoPacket(s1);
  ob.onFilterVideoPacket(s2);

  ob.sendVideoStatusToPeer();
  EXPECT_TRUE(ob.sendingVideo());
  ASSERT_EQ(t.manager.netObMessages.size(), 3u);
  const std::string s = t.manager.netObMessages[0];
  ASSERT_EQ(s.size(), 94u);
  EXPECT_EQ(u16At(s, 0), 94u);
  EXPECT_EQ(u16At(s, 2), 99u);
  EXPECT_EQ(u16At(s, 4), 3u);
  const std::vector<std::pair<size_t, uint32_t>> fields = {
      {6, 77}, {10, 0}, {14, 101}, {18, 101},  // no link: no figures
      // send: bwe loss rtt bitrate fps packets qp height width
      {22, 900}, {26, 2}, {30, 70}, {34, 480}, {38, 15}, {42, 12}, {46, 28}, {50, 360}, {54, 640},
      // recv: lost3rd lost4th rtt rate frames packets qp height width
      {58, 6}, {62, 3}, {66, 90}, {70, 12 + 4}, {74, 2 + 1}, {78, 2 + 5}, {82, 0}, {86, 480}, {90, 640},
  };
  for (const auto& f : fields) EXPECT_EQ(u32At(s, f.first), f.second) << "offset " << f.first;

  // The reporter's record (uri 5): header fields, send record, one
  // 60-byte entry per user in uid order.
  ASSERT_EQ(t.reporter.events4.size(), 1u);
  const std::string& r = t.reporter.events4[0];
  ASSERT_EQ(r.size(), 6u + 16u + 36u + 2u + 2u * 60u);
  EXPECT_EQ(u16At(r, 4), 5u);
  EXPECT_EQ(r.substr(6, 52), s.substr(6, 52));
  EXPECT_EQ(u16At(r, 58), 2u);
  const size_t e = 60;
  const std::vector<std::pair<size_t, uint32_t>> entry = {
      {0, 5}, {4, 6}, {8, 3}, {12, 60}, {16, 12}, {20, 0}, {24, 240}, {28, 320},
      {32, 0}, {36, 2}, {40, 2}, {44, 3}, {48, 0}, {52, 0}, {56, 0},
  };
  for (const auto& f : entry) EXPECT_EQ(u32At(r, e + f.first), f.second) << "entry offset " << f.first;
  EXPECT_EQ(u32At(r, e + 60), 9u);
}

TEST(NetObserverStatusTest, RecordsForNoPeerAndForFourPeers) {
  for (size_t peers : {0u, 4u}) {
    SCOPED_TRACE(peers);
    NetObserverHarness t;
    Comm ob(t.call());
    for (uint32_t uid = 1; uid <= peers; ++uid) {
      t.addPeer(uid);
      protocol::PAudioReport_v4 report;
      report.peerUid = uid;
      t.signals().audioStat.emit(report, signal::AudioReportData2());
      auto p = videoPacket(uid, 1, 1, 1, 0);
      ob.onFilterVideoPacket(p);
    }
    ob.onTimer();
    ASSERT_EQ(t.reporter.events3.size(), 1u);
    ASSERT_EQ(t.reporter.events4.size(), 1u);
    EXPECT_EQ(t.reporter.events3[0].size(), 52u + 32u * peers);
    EXPECT_EQ(t.reporter.events4[0].size(), 60u + 60u * peers);
    EXPECT_EQ(u16At(t.reporter.events3[0], 50), peers);
    EXPECT_EQ(u16At(t.reporter.events4[0], 58), peers);
    if (peers == 4) {
      EXPECT_EQ(t.reporter.events4[0].size(), 300u);
    }
  }
}

// How many copies cross to the other observer, for the local up-link loss
// (16 samples on one link) and the peer down-link loss of the own uid.
TEST(NetObserverStatusTest, RepeatCountBackToBack) {
  struct Row {
    int upLoss;       // -1: no link sample yet (101)
    int ownDownLoss;  // -2: no own entry (-1)
    size_t copies;
  };
  const std::vector<Row> rows = {
      {-1, -2, 3}, {0, -2, 0}, {1, -2, 1}, {2, -2, 2},  {3, -2, 3},  {29, -2, 3},
      {30, -2, 3}, {31, -2, 1}, {60, -2, 3}, {61, -2, 1}, {0, 0, 1}, {0, 1, 2}, {20, 10, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.upLoss) + "/" + std::to_string(r.ownDownLoss));
    NetObserverHarness a(7);
    NetObserverHarness b(8);
    Comm sender(a.call());
    Comm receiver(b.call());
    for (int i = 0; r.upLoss >= 0 && i < 16; ++i)
      a.signals().zelQosStat.emit(1, statusLinkQos(r.upLoss, 0));
    if (r.ownDownLoss >= -1) sender.audioPeers()[7].downLoss = static_cast<uint32_t>(r.ownDownLoss);
    sender.sendAudioStatusToPeer();
    sender.sendVideoStatusToPeer();
    EXPECT_EQ(a.manager.netObMessages.size(), 2 * r.copies);
    for (const std::string& payload : a.manager.netObMessages) receiver.onRecvNetObPayload(7, payload);
    EXPECT_EQ(receiver.acceptedPayloads(), 2 * r.copies);
  }
  const std::vector<std::vector<int>> formula = {
      {-1, 101, 3}, {-1, 0, 0}, {-1, 1, 1}, {-1, 2, 2}, {-1, 3, 3}, {-1, 31, 1},
      {-1, 32, 2},  {0, 0, 1},  {-1, -1, -1}, {100, 100, 3}};
  for (const auto& f : formula) EXPECT_EQ(Comm::statusRepeatCount(f[0], f[1]), f[2]) << f[0] << "+" << f[1];
}

TEST(NetObserverStatusTest, QuietWithMoreThanFourUsersOrOutsideCommunication) {
  struct Row {
    int profile;
    int users;
    bool sends;
  };
  const std::vector<Row> rows = {{0, 4, true}, {0, 5, false}, {2, 1, false}, {1, 4, true},
                                 {1, 5, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.profile) + "/" + std::to_string(r.users));
    NetObserverHarness t(7, 2, r.profile, 1);
    INetObserver* observer = createNetObserver(t.call(), r.profile == 1);
    for (int uid = 1; uid <= r.users; ++uid) t.addPeer(uid);
    audio_packet_t sent;
    observer->onFilterAudioPacket(sent);
    if (r.profile == 1) {
      static_cast<Bc*>(observer)->onTimer();
      EXPECT_EQ(static_cast<Bc*>(observer)->sentAudioPackets(), 0u);
    } else {
      static_cast<Comm*>(observer)->onTimer();
      EXPECT_EQ(static_cast<Comm*>(observer)->sentAudioPackets(), 0u) << "zeroed all the same";
    }
    EXPECT_EQ(!t.manager.netObMessages.empty(), r.sends);
    // Only the communication observer reports records.
    EXPECT_EQ(t.reporter.events3.size(), r.sends && r.profile != 1 ? 1u : 0u);
    EXPECT_EQ(t.reporter.events4.size(), r.sends && r.profile != 1 ? 1u : 0u);
    observer->release();
  }
}

TEST(NetObserverStatusTest, FramesCompleteByIndexAndExpireAfterTwelveSeconds) {
  NetObserverHarness t;
  Comm ob(t.call());
  // Frame 1: indices 0, 1, 2 of 3 complete it at the third packet.
  for (uint8_t i = 0; i < 3; ++i) {
    auto p = videoPacket(5, 1, 10 + i, 3, i);
    ob.onFilterVideoPacket(p);
    EXPECT_EQ(ob.videoPeers().at(5).getCompleteCount(), i == 2 ? 1u : 0u);
  }
  // Frame 2: a repeated index does not count twice.
  auto d1 = videoPacket(5, 2, 20, 2, 0);
  auto d2 = videoPacket(5, 2, 20, 2, 0);
  ob.onFilterVideoPacket(d1);
  ob.onFilterVideoPacket(d2);
  // Frame 3: index 64 or above is never counted.
  for (uint8_t i : {0, 64}) {
    auto p = videoPacket(5, 3, 30 + i, 2, i);
    ob.onFilterVideoPacket(p);
  }
  EXPECT_EQ(ob.videoPeers().at(5).getCompleteCount(), 1u);
  EXPECT_EQ(ob.videoPeers().at(5).frames.size(), 3u);
  // The cycle drops complete frames; the others stay.
  ob.onTimer();
  EXPECT_EQ(ob.videoPeers().at(5).frames.size(), 2u);
  // The steady clock also runs on by itself: a margin around 12 s.
  commons::advance_steady_clock_for_testing(11900);
  ob.onTimer();
  EXPECT_EQ(ob.videoPeers().at(5).frames.size(), 2u);
  commons::advance_steady_clock_for_testing(101);
  ob.onTimer();
  EXPECT_EQ(ob.videoPeers().at(5).frames.size(), 0u);
}

TEST(NetObserverStatusTest, FramesStayInFrameNumberOrder) {
  NetObserverHarness t;
  Comm ob(t.call());
  // Late and repeated frames land in their place; each number once.
  for (uint32_t frame : {5u, 3u, 9u, 4u, 5u, 1u, 9u}) {
    auto p = videoPacket(5, frame, frame, 2, frame == 9 ? 1 : 0);
    ob.onFilterVideoPacket(p);
  }
  std::vector<uint32_t> numbers;
  for (const auto& f : ob.videoPeers().at(5).frames) numbers.push_back(f.frameNumber);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 3, 4, 5, 9}));
  // Frame 9 got index 1 twice (not complete); frames 5 got index 0 twice.
  EXPECT_EQ(ob.videoPeers().at(5).getCompleteCount(), 0u);
  auto last = videoPacket(5, 9, 9, 2, 0);
  ob.onFilterVideoPacket(last);
  EXPECT_EQ(ob.videoPeers().at(5).getCompleteCount(), 1u);
  ASSERT_NE(ob.videoPeers().at(5).frames.find(9), nullptr);
  EXPECT_TRUE(ob.videoPeers().at(5).frames.find(9)->complete);
  EXPECT_EQ(ob.videoPeers().at(5).frames.find(2), nullptr);
  // The highest numbers only grow.
  EXPECT_EQ(ob.videoPeers().at(5).highestFrame, 9u);
  EXPECT_EQ(ob.videoPeers().at(5).firstFrame, 5u);
}

TEST(NetObserverStatusTest, CycleZeroesTheWindowAfterSending) {
  NetObserverHarness a(7);
  NetObserverHarness b(8);
  Comm sender(a.call());
  for (uint32_t seq : {100u, 104u, 110u}) {
    auto p = videoPacket(5, seq, seq, 1, 0);
    sender.onFilterVideoPacket(p);
  }
  protocol::PAudioReport_v4 report;
  report.peerUid = 5;
  report.delay = 99;
  a.signals().audioStat.emit(report, signal::AudioReportData2());
  audio_packet_t sent;
  sender.onFilterAudioPacket(sent);
  sender.onTimer();
  ASSERT_FALSE(a.reporter.events4.empty());
  // The first window: sequences 100..110.
  EXPECT_EQ(u32At(a.reporter.events4.back(), 60 + 36), 10u);
  EXPECT_EQ(u32At(a.reporter.events3.back(), 34), 1u) << "sent audio packets";
  // Zeroed after the cycle: peer entries stay with zero figures.
  ASSERT_EQ(sender.audioPeers().count(5), 1u);
  EXPECT_EQ(sender.audioPeers().at(5).rtt, 0u);
  EXPECT_EQ(sender.sentAudioPackets(), 0u);
  EXPECT_EQ(sender.videoPeers().at(5).bytesReceived, 0u);
  // The second window counts only what came since.
  for (uint32_t seq : {120u, 123u}) {
    auto p = videoPacket(5, seq, seq, 1, 0);
    sender.onFilterVideoPacket(p);
  }
  sender.onTimer();
  EXPECT_EQ(u32At(a.reporter.events4.back(), 60 + 36), 3u);
  EXPECT_EQ(u32At(a.reporter.events3.back(), 34), 0u);
  EXPECT_EQ(sender.audioSeq(), 2u);
  EXPECT_EQ(sender.videoSeq(), 2u);
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
