// The observer's life in a call: which calls get which kind (through the
// call manager's standard parts once the factory is installed), the signals
// each kind hears and lets go, the packet filters' counts and send window,
// and what the two kinds do when the local user joins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/netob/broadcasting_net_observer.h"
#include "engine/netob/communication_net_observer.h"
#include "engine/netob/net_observer_factory.h"
#include "engine/rtc/call/call_manager_impl.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/front/rtc_engine.h"
#include "engine/transport/zel_report_packets.h"
#include "tests/fakes/net_observer_harness.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace {

using fakes::NetObserverHarness;

// The call manager's standard parts as the assembled engine has them.
class ScopedFactory {
 public:
  ScopedFactory() : saved_(CallManagerImpl::standardNetObserverFactory()) {
    installNetObserverFactory();
  }
  ~ScopedFactory() { CallManagerImpl::setStandardNetObserverFactory(saved_); }

 private:
  CallManagerImpl::NetObserverFactory saved_;
};

TEST(NetObserverLifecycleTest, EachCallGetsTheObserverOfItsProfileAndRole) {
  ScopedFactory factory;
  struct Row {
    int profile;
    int role;
    const char* kind;  // "communication", "broadcasting" or "none"
  };
  const std::vector<Row> rows = {
      {0, 1, "communication"}, {2, 1, "communication"}, {1, 1, "broadcasting"},
      {1, 2, "none"},          {3, 1, "none"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.profile) + "/" + std::to_string(r.role));
    fakes::CallManagerHarness h;
    h.params().misc.channelProfile.set(r.profile);
    h.startCall();
    if (r.profile == 1) h.call->onClientRoleChanged(r.role);
    CallManagerImpl m(*h.call, CallManagerImpl::Parts::standard());
    INetObserver* observer = m.netObserver();
    const char* kind = observer == nullptr ? "none"
                       : dynamic_cast<communication::NetObserver*>(observer) != nullptr
                           ? "communication"
                       : dynamic_cast<broadcasting::NetObserver*>(observer) != nullptr
                           ? "broadcasting"
                           : "other";
    EXPECT_STREQ(kind, r.kind);
    if (observer != nullptr) {
      // First on the send chains, last on the receive chains.
      EXPECT_EQ(m.audioSendChain().items().front().filter, static_cast<AudioPacketFilter*>(observer));
      EXPECT_EQ(m.videoSendChain().items().front().filter, static_cast<VideoPacketFilter*>(observer));
      EXPECT_EQ(m.audioRecvChain().items().back().filter, static_cast<AudioPacketFilter*>(observer));
      EXPECT_EQ(m.videoRecvChain().items().back().filter, static_cast<VideoPacketFilter*>(observer));
    }
  }
  // Without the factory the standard parts make none.
  CallManagerImpl::setStandardNetObserverFactory(nullptr);
  fakes::CallManagerHarness h;
  h.startCall();
  CallManagerImpl m(*h.call, CallManagerImpl::Parts::standard());
  EXPECT_EQ(m.netObserver(), nullptr);
}

TEST(NetObserverLifecycleTest, SignalsHeardAndLetGo) {
  for (bool broadcasting : {false, true}) {
    SCOPED_TRACE(broadcasting ? "broadcasting" : "communication");
    NetObserverHarness t(7, 2, broadcasting ? 1 : 0);
    CallContext::SignalCollection& s = t.signals();
    auto counts = [&s] {
      return std::vector<size_t>{s.audioListenerStat.connection_count(),
                                 s.videoListenerStat.connection_count(),
                                 s.audioStat.connection_count(),
                                 s.videoStat.connection_count(),
                                 s.zelQosStat.connection_count(),
                                 s.speakerStat.connection_count(),
                                 s.endpointQuality.connection_count(),
                                 s.webSdkPeerJoined.connection_count(),
                                 s.joinChannel.connection_count(),
                                 s.userOffline.connection_count()};
    };
    const std::vector<size_t> before = counts();
    INetObserver* observer = createNetObserver(t.call(), broadcasting);
    const std::vector<size_t> during = counts();
    size_t added = 0;
    for (size_t i = 0; i < before.size(); ++i) added += during[i] - before[i];
    EXPECT_EQ(added, broadcasting ? 9u : 10u);
    EXPECT_EQ(during.back() - before.back(), broadcasting ? 0u : 1u) << "peer offline";
    observer->release();
    EXPECT_EQ(counts(), before);
  }
}

TEST(NetObserverLifecycleTest, FiltersCountAndAlwaysPass) {
  NetObserverHarness t;
  communication::NetObserver ob(t.call());
  struct Row {
    uint32_t uid;
    uint32_t sent, received;  // counts after the packet
  };
  const std::vector<Row> audio = {{0, 1, 0}, {0, 2, 0}, {5, 2, 1}, {9, 2, 2}};
  for (const Row& r : audio) {
    audio_packet_t p;
    p.uid = r.uid;
    p.payload = "x";
    EXPECT_EQ(ob.onFilterAudioPacket(p), 0);
    EXPECT_EQ(p.payload, "x");
    EXPECT_EQ(ob.sentAudioPackets(), r.sent);
    EXPECT_EQ(ob.receivedAudioPackets(), r.received);
  }

  struct VideoRow {
    uint8_t stream;
    uint32_t frame, seq;
    uint16_t length;
    // window after the packet: bytes, first frame, last frame, first seq, last seq
    uint32_t bytes, firstFrame, lastFrame, firstSeq, lastSeq;
  };
  const std::vector<VideoRow> video = {
      {VIDEO_STREAM_LOW, 3, 30, 100, 0, 0, 0, 0, 0},
      {VIDEO_STREAM_HIGH, 4, 40, 200, 200, 4, 4, 40, 40},
      {VIDEO_STREAM_HIGH, 5, 41, 300, 500, 4, 5, 40, 41},
      {VIDEO_STREAM_LOW, 9, 90, 100, 500, 4, 5, 40, 41},
      {VIDEO_STREAM_HIGH, 6, 45, 10, 510, 4, 6, 40, 45},
  };
  for (const VideoRow& r : video) {
    video_packet_t p;
    p.uid = 0;
    p.streamType = r.stream;
    p.frameId = r.frame;
    p.seq = r.seq;
    p.payloadLength = r.length;
    EXPECT_EQ(ob.onFilterVideoPacket(p), 0);
    const auto& w = ob.sendWindow();
    EXPECT_EQ(w.bytesSent, r.bytes) << r.seq;
    EXPECT_EQ(w.firstFrame, r.firstFrame) << r.seq;
    EXPECT_EQ(w.lastFrame, r.lastFrame) << r.seq;
    EXPECT_EQ(w.firstSeq, r.firstSeq) << r.seq;
    EXPECT_EQ(w.lastSeq, r.lastSeq) << r.seq;
  }
  EXPECT_TRUE(ob.videoPeers().empty());
  // A fresh window after the status cycle: the next main packet fixes it.
  ob.onTimer();
  video_packet_t p;
  p.frameId = 20;
  p.seq = 70;
  p.payloadLength = 5;
  ob.onFilterVideoPacket(p);
  EXPECT_EQ(ob.sendWindow().firstFrame, 20u);
  EXPECT_EQ(ob.sendWindow().firstSeq, 70u);
  EXPECT_EQ(ob.sendWindow().bytesSent, 5u);
  // A received packet makes the sender's entry.
  p.uid = 12;
  ob.onFilterVideoPacket(p);
  ASSERT_EQ(ob.videoPeers().count(12), 1u);
  EXPECT_EQ(ob.videoPeers().at(12).bytesReceived, 5u);
  EXPECT_EQ(ob.sendWindow().bytesSent, 5u);
}

TEST(NetObserverLifecycleTest, CommunicationJoinReportsItsConfiguration) {
  NetObserverHarness t(7, 4);
  t.params().network.netob.set(commons::cjson::JsonWrapper(
      R"({"version":"v7","allowDualLink":false,"goodDaulLink":11,"badDUalLink":33})"));
  communication::NetObserver ob(t.call());
  VideoNetOptions profile;
  ASSERT_TRUE(t.call().getVideoProfileOptions(profile));
  t.signals().joinChannel.emit(protocol::CmdJoinChannel());
  const std::string expected = "version:v7 dualLinkd:0 good:11 poor:33 chanMode:0 fps:" +
                               std::to_string(profile.frameRate) + " resolution:" +
                               std::to_string(profile.width) + "X" +
                               std::to_string(profile.height) + " videoMaxBitRate:" +
                               std::to_string(profile.bitrate) +
                               " localDevice:0 peerDevice:0 localNetType:3G";
  EXPECT_EQ(t.reporter.events2, std::vector<std::string>{expected});
  // A web peer and a poor device are reported once each.
  t.signals().webSdkPeerJoined.emit(42);
  signal::EndpointQualityData poor;
  poor.recordingGrade = 4;
  t.signals().endpointQuality.emit(poor);
  t.signals().endpointQuality.emit(poor);
  EXPECT_EQ(t.reporter.events2.size(), 3u);
  EXPECT_EQ(t.reporter.events2[1], "join WebUser: 42");
  EXPECT_EQ(t.reporter.events2[2], "poor quality device");
  EXPECT_TRUE(ob.webPeerJoined());
  EXPECT_TRUE(ob.poorDevice());
  // Without a reporter nothing is taken.
  t.manager.reporter = nullptr;
  EXPECT_FALSE(ob.reportEvent2("text"));
  t.manager.reporter = &t.reporter;
  EXPECT_FALSE(ob.reportEvent2(""));
  EXPECT_TRUE(ob.reportEvent2("text"));
}

TEST(NetObserverLifecycleTest, BroadcasterJoinSetsModeAndFrameRates) {
  struct Row {
    int width, height, bitrate;
    bool preferFrameRate;
    int mode;  // 0: left unchanged
    bool enabled;
    std::vector<int> adjusted;  // adjusted frame rates applied, in order
  };
  const std::vector<Row> rows = {
      {1280, 720, 800, false, 1, true, {10, 7}},
      {1280, 720, 650, false, 1, true, {7}},
      {1280, 720, 400, false, 1, true, {5}},
      {1280, 720, 800, true, 1, true, {}},
      {1280, 800, 800, false, 0, false, {}},
      {320, 180, 140, false, 3, true, {5}},
      {640, 480, 700, false, 2, true, {10, 7}},
      {640, 360, 600, false, 1, true, {7}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + "@" +
                 std::to_string(r.bitrate) + (r.preferFrameRate ? " prefer" : ""));
    NetObserverHarness t(7, 2, 1, 1);
    t.h.context->setVideoProfileEx(r.width, r.height, 15, r.bitrate);
    t.params().video.profile.set(-1, false);
    t.params().video.preferFrameRate.set(r.preferFrameRate);
    broadcasting::NetObserver ob(t.call());
    EXPECT_EQ(ob.maxBitrate(), 600);
    EXPECT_EQ(ob.profileOptions().width, -1);
    t.signals().joinChannel.emit(protocol::CmdJoinChannel());
    EXPECT_EQ(ob.videoTacticsMode(), r.mode);
    EXPECT_EQ(ob.videoTacticsEnabled(), r.enabled);
    EXPECT_EQ(ob.maxBitrate(), r.bitrate);
    const std::vector<VideoNetOptions>& sent = t.h.media.videoOptions;
    ASSERT_EQ(sent.size(), 1 + r.adjusted.size());
    // Automatic resizing off, nothing else.
    EXPECT_EQ(sent[0].autoResize, 0);
    EXPECT_EQ(sent[0].adjustedFrameRate, -1);
    EXPECT_EQ(sent[0].bitrate, -1);
    for (size_t i = 0; i < r.adjusted.size(); ++i) {
      EXPECT_EQ(sent[i + 1].adjustedFrameRate, r.adjusted[i]);
      EXPECT_EQ(sent[i + 1].autoResize, -1);
      EXPECT_EQ(sent[i + 1].width, -1);
    }
    ASSERT_EQ(t.reporter.events2.size(), 1u);
    EXPECT_EQ(t.reporter.events2[0],
              "version:20150101-0000 dualLinkd:1 good:20 poor:30 chanMode:0 fps:15 resolution:" +
                  std::to_string(r.width) + "X" + std::to_string(r.height) +
                  " videoMaxBitRate:" + std::to_string(r.bitrate) +
                  " localDevice:0 peerDevice:0 localNetType:WIFI");
  }
}

TEST(NetObserverLifecycleTest, AnUnknownVideoProfileLeavesTheOptionsUnset) {
  NetObserverHarness c(7, 1);
  c.params().video.profile.set(9999, false);
  communication::NetObserver comm(c.call());
  c.signals().joinChannel.emit(protocol::CmdJoinChannel());
  ASSERT_EQ(c.reporter.events2.size(), 1u);
  EXPECT_EQ(c.reporter.events2[0],
            "version:20150101-0000 dualLinkd:1 good:20 poor:40 chanMode:0 fps:-1 "
            "resolution:-1X-1 videoMaxBitRate:-1 localDevice:0 peerDevice:0 localNetType:NULL");

  NetObserverHarness b(7, 2, 1, 1);
  b.params().video.profile.set(9999, false);
  broadcasting::NetObserver bc(b.call());
  b.signals().joinChannel.emit(protocol::CmdJoinChannel());
  EXPECT_FALSE(bc.videoTacticsEnabled());
  EXPECT_EQ(bc.videoTacticsMode(), 0);
  ASSERT_EQ(b.h.media.videoOptions.size(), 1u);
  EXPECT_EQ(b.h.media.videoOptions[0].autoResize, 0);
}

TEST(NetObserverLifecycleTest, PeerOfflineLeavesTheTablesOfTheCommunicationObserver) {
  for (bool broadcasting : {false, true}) {
    NetObserverHarness t(7, 2, broadcasting ? 1 : 0);
    INetObserver* observer = createNetObserver(t.call(), broadcasting);
    protocol::PAudioReport_v4 report;
    report.peerUid = 9;
    t.signals().audioStat.emit(report, signal::AudioReportData2());
    video_packet_t p;
    p.uid = 9;
    observer->onFilterVideoPacket(p);
    t.signals().userOffline.emit(9, 0);
    size_t audio = 0, video = 0;
    if (broadcasting) {
      auto* ob = static_cast<broadcasting::NetObserver*>(observer);
      audio = ob->audioPeers().size();
      video = ob->videoPeers().size();
    } else {
      auto* ob = static_cast<communication::NetObserver*>(observer);
      audio = ob->audioPeers().size();
      video = ob->videoPeers().size();
    }
    EXPECT_EQ(audio, broadcasting ? 1u : 0u);
    EXPECT_EQ(video, broadcasting ? 1u : 0u);
    observer->release();
  }
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
