// Repair on the media edge link: asking for missing audio, answering audio,
// video and stream-message requests from the call's packet caches, the
// duplicate check and byte budget of the live video answer queue, the pacer
// callback, accepting retransmitted video only for the stream received, and
// the send-rate estimate of the live tick.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/rtc/peers/video_packet_cache.h"
#include "engine/transport/zel_client.h"
#include "tests/engine/transport/wire_bytes.h"
#include "tests/engine/transport/zel_link_fixture.h"

namespace kovra {
namespace rtc {
namespace test {
namespace {

using kovra::test::WireBytes;

class ZelClientRexferTest : public ZelLinkTest {
 protected:
  ~ZelClientRexferTest() override {
    manager.audioCache = nullptr;
    manager.videoCache = nullptr;
    manager.dataStreamCache = nullptr;
  }

  // Puts sent video packets of one stream into the cache.
  void cacheVideo(uint16_t first, int count, size_t payload, uint8_t streamType = 0) {
    for (int i = 0; i < count; ++i) {
      video_packet_t p;
      p.seq = static_cast<uint16_t>(first + i);
      p.ts = 1000 + static_cast<uint64_t>(i);
      p.streamType = streamType;
      p.frameId = 0x010203;
      p.packetKind = 1;
      p.codecMode = 1;
      p.videoFlags = 0x06;
      p.codecInfo = 1;
      p.payload = std::string(payload, static_cast<char>('a' + i % 26));
      p.payloadLength = static_cast<uint16_t>(payload);
      videoCache.onFilterVideoPacket(p);
    }
  }

  void requestVideo(const std::set<uint16_t>& seqs, uint8_t streamType = 0, uint32_t tag = 77) {
    protocol::PVideoRexferReq4 req;
    req.uid = 99;
    req.peerUid = kUid;
    req.seqs = seqs;
    req.requestTag = tag;
    req.streamType = streamType;
    fromServer(req);
  }

  void liveLogin() {
    setCallParameters(
        R"({"rtc.channel_profile":1,"rtc.client_role":[1,""],"rtc.video.enabled":true})");
    login();
    ASSERT_NE(link->pacer(), nullptr);
    EXPECT_TRUE(link->rexferTimerRunning());
  }

  AudioPacketCache audioCache;
  VideoPacketCache videoCache;
  DataStreamPacketCache dataStreamCache;
};

TEST_F(ZelClientRexferTest, MissingAudioIsAskedForOnlyForKnownPeersWithResendOn) {
  login();
  ASSERT_NE(peers->peerForPacket(99, true), nullptr);
  protocol::PAudioData_v2 audio;
  audio.uid = 99;
  audio.seq = 10;
  fromServer(audio);
  audio.seq = 14;
  fromServer(audio);
  ASSERT_TRUE(serverGot(protocol::PAudioRexferReq_v2::URI));
  const auto req = server.decoded<protocol::PAudioRexferReq_v2>();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].peerUid, 99u);
  EXPECT_EQ(req[0].uid, kUid);
  EXPECT_EQ(req[0].seqs, (std::set<uint16_t>{11, 12, 13}));

  // A retransmitted packet goes to the call uncounted, with the same check.
  const int counted = link->quality().audioData.rxCount;
  protocol::PAudioRexferRes_v2 again;
  again.uid = 99;
  again.seq = 17;
  again.payload = "late";
  fromServer(again);
  ASSERT_EQ(manager.audio.size(), 3u);
  EXPECT_EQ(manager.audio[2].payload, "late");
  EXPECT_EQ(link->quality().audioData.rxCount, counted);
  ASSERT_TRUE(serverGot(protocol::PAudioRexferReq_v2::URI, 2));
  EXPECT_EQ(server.decoded<protocol::PAudioRexferReq_v2>()[1].seqs,
            (std::set<uint16_t>{15, 16}));

  // "rtc.resend" off, or an unknown sender: no request.
  server.received.clear();
  setParameters(R"({"rtc.resend":false})");
  audio.seq = 30;
  fromServer(audio);
  setParameters(R"({"rtc.resend":true})");
  audio.uid = 55;
  audio.seq = 40;
  fromServer(audio);
  audio.seq = 45;
  fromServer(audio);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PAudioRexferReq_v2::URI), 0u);
}

TEST_F(ZelClientRexferTest, AudioRequestsAreAnsweredFromTheCacheUnlessMuted) {
  manager.audioCache = &audioCache;
  for (uint16_t seq = 1; seq <= 3; ++seq) {
    audio_packet_t p;
    p.seq = seq;
    p.ts = 0x20000 + seq;
    p.mediaTs = 160 * seq;
    p.voiced = 1;
    p.payloadType = 9;
    p.payload = "frame" + std::to_string(seq);
    p.payloadLength = static_cast<uint16_t>(p.payload.size());
    audioCache.onFilterAudioPacket(p);
  }
  login();
  setParameters(R"({"rtc.audio.mute_me":true})");
  protocol::PAudioRexferReq_v2 req;
  req.uid = 99;
  req.peerUid = kUid;
  req.seqs = {3, 1, 50};
  fromServer(req);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PAudioRexferRes_v2::URI), 0u);

  setParameters(R"({"rtc.audio.mute_me":false})");
  fromServer(req);
  ASSERT_TRUE(serverGot(protocol::PAudioRexferRes_v2::URI, 2));
  const auto frames = server.frames(protocol::PAudioRexferRes_v2::URI);
  ASSERT_EQ(frames.size(), 2u);
  WireBytes first;
  first.u32(kCid).u32(kUid).u16(1).u16(1).u16(6 + 7).u8(9).u32(160).str("frame1");
  EXPECT_EQ(frames[0], kovra::test::frame_bytes(1, 27, first.bytes()));
  protocol::PAudioRexferRes_v2 third;
  ASSERT_TRUE(decode_frame(frames[1], third));
  EXPECT_EQ(third.seq, 3);
  EXPECT_EQ(third.payload, "frame3");
  EXPECT_EQ(link->quality().audioData.txCount, 2);
  // Not live: no retransmission bytes.
  EXPECT_EQ(link->rexferBytes(), 0u);
}

TEST_F(ZelClientRexferTest, LiveVideoAnswersAreQueuedOnceAndPaced) {
  manager.videoCache = &videoCache;
  cacheVideo(1, 3, 100);
  liveLogin();
  requestVideo({1, 2});
  ASSERT_TRUE(runUntil([&] { return link->videoRexferQueueSize() == 2; }));
  EXPECT_EQ(link->videoRexferQueuedBytes(), 2 * 172);
  // 2 is still queued: only 3 is added.
  requestVideo({2, 3});
  ASSERT_TRUE(runUntil([&] { return link->videoRexferQueueSize() == 3; }));
  runFor(20);
  EXPECT_EQ(link->videoRexferQueueSize(), 3u);
  EXPECT_EQ(link->videoRexferQueuedBytes(), 3 * 172);
  EXPECT_EQ(server.count(protocol::PVideoRexferRes4::URI), 0u);

  // The pacer asks: the oldest answer leaves.
  EXPECT_FALSE(link->TimeToSendPacket(5, 0, 0));
  EXPECT_TRUE(link->TimeToSendPacket(0, 0, 0));
  ASSERT_TRUE(serverGot(protocol::PVideoRexferRes4::URI));
  WireBytes body;
  body.u32(kCid).u32(kUid).u16(1).u16(1000).u32(77);
  body.u32(0x010203).u8(0).u8(0).u8(0x10).u8(1).u8(0x04).u8(1).u16(0).u32(0);
  body.str(std::string(100, 'a'));
  EXPECT_EQ(server.frames(protocol::PVideoRexferRes4::URI)[0],
            kovra::test::frame_bytes(1, 108, body.bytes()));
  EXPECT_EQ(link->videoRexferQueueSize(), 2u);
  EXPECT_EQ(link->videoRexferQueuedBytes(), 2 * 172);
  EXPECT_EQ(link->rexferBytes(), 172u);
  EXPECT_EQ(link->quality().videoData.txCount, 1);
  // Its key is free again: asking for 1 queues it anew.
  requestVideo({1});
  ASSERT_TRUE(runUntil([&] { return link->videoRexferQueueSize() == 3; }));

  while (link->TimeToSendPacket(0, 0, 0)) {
  }
  EXPECT_EQ(link->videoRexferQueuedBytes(), 0);
  ASSERT_TRUE(serverGot(protocol::PVideoRexferRes4::URI, 4));
}

TEST_F(ZelClientRexferTest, QueueAcceptsAnswersWhileBelowHalfTheEstimateInBytes) {
  manager.videoCache = &videoCache;
  cacheVideo(1, 240, 1000);  // 1072 bytes per answer
  liveLogin();
  ASSERT_EQ(link->sendEstimate(), 500000);
  std::set<uint16_t> all;
  for (uint16_t s = 1; s <= 240; ++s) all.insert(s);
  requestVideo(all);
  // 233 x 1072 = 249776; one more would reach 250848 >= 250000.
  ASSERT_TRUE(runUntil([&] { return link->videoRexferQueueSize() > 0; }));
  EXPECT_EQ(link->videoRexferQueueSize(), 233u);
  EXPECT_EQ(link->videoRexferQueuedBytes(), 233 * 1072);
  // The rest of that request was not answered: asking again adds nothing.
  requestVideo({234, 235});
  runFor(20);
  EXPECT_EQ(link->videoRexferQueueSize(), 233u);
}

TEST_F(ZelClientRexferTest, VideoRequestsOutsideLiveAreAnsweredAtOnce) {
  manager.videoCache = &videoCache;
  cacheVideo(1, 2, 50, 1);
  setParameters(R"({"rtc.video.enabled":true})");
  login();
  EXPECT_EQ(link->pacer(), nullptr);
  requestVideo({1, 2, 3}, 1, 9);
  ASSERT_TRUE(serverGot(protocol::PVideoRexferRes4::URI, 2));
  const auto answers = server.decoded<protocol::PVideoRexferRes4>();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].header.streamType(), 1);
  EXPECT_EQ(answers[1].requestTag, 9u);
  EXPECT_EQ(link->videoRexferQueueSize(), 0u);

  // Video muted or not wanted: nothing.
  server.received.clear();
  setParameters(R"({"rtc.video.mute_me":true})");
  requestVideo({1}, 1);
  setParameters(R"({"rtc.video.mute_me":false})");
  call->signals().enableVideo.emit(false);
  requestVideo({1}, 1);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PVideoRexferRes4::URI), 0u);
}

TEST_F(ZelClientRexferTest, RetransmittedVideoCountsOnlyForTheStreamReceived) {
  setParameters(R"({"rtc.video.enabled":true})");
  login();
  ASSERT_NE(peers->peerForPacket(99, true), nullptr);
  int actual = -1;
  ASSERT_TRUE(peers->getPeerActualVideoStreamType(99, actual));
  ASSERT_EQ(actual, 0);

  protocol::PVideoRexferRes4 res;
  res.uid = 99;
  res.seq = 40;
  res.requestTag = 0xCAFE;
  res.header.setTypeAndStream(1, 1);  // the low stream: not what arrives now
  res.payload = "lost";
  fromServer(res);
  EXPECT_TRUE(manager.video.empty());
  EXPECT_EQ(link->quality().videoData.rxCount, 0);

  res.header.setTypeAndStream(1, 0);
  fromServer(res);
  ASSERT_EQ(manager.video.size(), 1u);
  EXPECT_EQ(manager.video[0].rxFlags, 0x05);
  EXPECT_EQ(manager.video[0].requestTs, 0xCAFEu);
  EXPECT_EQ(manager.video[0].seq, 40u);
  EXPECT_EQ(manager.video[0].payload, "lost");
  EXPECT_EQ(link->quality().videoData.rxCount, 1);
  EXPECT_EQ(link->quality().allData.rxCount, 1);

  // An unknown peer counts as the high stream.
  res.uid = 12345;
  fromServer(res);
  EXPECT_EQ(manager.video.size(), 2u);
}

TEST_F(ZelClientRexferTest, EstimateFirstMovesAtTheFirstTickAfter1001Ms) {
  liveLogin();
  const uint64_t start = link->lastRateTick();
  video_packet_t v;
  v.payload = std::string(936, 'v');  // 1000 bytes counted
  for (int i = 0; i < 125; ++i) ASSERT_EQ(link->sendVideoPacket(v), 0);  // 125000 bytes

  link->onRexfer(start + 1000);
  EXPECT_EQ(link->sendEstimate(), 500000);
  EXPECT_TRUE(media.sendBitrates.empty());
  EXPECT_EQ(link->pacer()->targetKbps(), 200);

  // A retransmission answer of 1072 bytes went out in the meantime.
  manager.videoCache = &videoCache;
  cacheVideo(1, 1, 1000);
  requestVideo({1});
  ASSERT_TRUE(runUntil([&] { return link->videoRexferQueueSize() == 1; }));
  ASSERT_TRUE(link->TimeToSendPacket(0, 0, 0));

  link->onRexfer(start + 1001);
  const double measured = 125000.0 * 8 / 1001 * 1000;
  EXPECT_DOUBLE_EQ(link->sendEstimate(), 0.85 * 500000 + 0.15 * measured);
  EXPECT_EQ(link->lastRateTick(), start + 1001);
  ASSERT_EQ(media.sendBitrates.size(), 1u);
  EXPECT_EQ(media.sendBitrates[0].first, -1);
  EXPECT_EQ(media.sendBitrates[0].second, static_cast<int>(1072.0 * 8 / 1001));
  EXPECT_EQ(link->pacer()->targetKbps(), static_cast<int>(link->sendEstimate() * 0.4 / 1000));

  // The next tick of the same interval measures nothing and reports nothing
  // (no rate over an interval of 0 ms).
  link->onRexfer(start + 1001);
  link->onRexfer(start + 1021);
  EXPECT_EQ(media.sendBitrates.size(), 1u);
  EXPECT_DOUBLE_EQ(link->sendEstimate(), 0.85 * 500000 + 0.15 * measured);
}

TEST_F(ZelClientRexferTest, StreamMessageNaksAreAnsweredFromTheCache) {
  manager.dataStreamCache = &dataStreamCache;
  for (uint32_t seq = 5; seq <= 6; ++seq) {
    data_stream_packet_t p;
    p.streamId = 0x4002;
    p.seq = seq;
    p.ts = 0x100000000ull + seq;
    p.payload = "m" + std::to_string(seq);
    p.payloadLength = 2;
    dataStreamCache.onFilterDataStreamPacket(p);
  }
  login();
  protocol::PStreamMessageNak nak;
  nak.uid = 99;
  nak.peerUid = kUid;
  nak.streamId = 0x4002;
  nak.seqs = {6, 99, 5};
  nak.nakTs = 31337;
  fromServer(nak);
  ASSERT_TRUE(serverGot(protocol::PStreamMessageRexferred::URI, 2));
  const auto frames = server.frames(protocol::PStreamMessageRexferred::URI);
  WireBytes first;
  first.u32(kCid).u32(kUid).u16(0x4002).u32(6).u32(6).str("m6").u32(31337);
  EXPECT_EQ(frames[0], kovra::test::frame_bytes(1, 121, first.bytes()));
  protocol::PStreamMessageRexferred second;
  ASSERT_TRUE(decode_frame(frames[1], second));
  EXPECT_EQ(second.seq, 5u);
  EXPECT_EQ(second.payload, "m5");
}

TEST_F(ZelClientRexferTest, VideoRepairRequestsGoOutWithTheFirstCountNumbers) {
  makeLink();
  ASSERT_EQ(link->join(server.address(), "ticket-1", 3), 0);
  // Neither login nor flags are checked.
  const uint16_t seqs[] = {30, 10, 20};
  ASSERT_EQ(link->sendVideoRexferReq4(99, 0xABCD, 2, seqs, 1), 0);
  ASSERT_TRUE(serverGot(protocol::PVideoRexferReq4::URI));
  WireBytes body;
  body.u32(kCid).u32(kUid).u32(99).count(2).u16(10).u16(30).u32(0xABCD).u8(1);
  EXPECT_EQ(server.frames(protocol::PVideoRexferReq4::URI)[0],
            kovra::test::frame_bytes(1, 107, body.bytes()));
  EXPECT_EQ(link->sendVideoRexferReq4(99, 1, 0, nullptr, 0), 0);
}

TEST_F(ZelClientRexferTest, AudioResendRequestGoesOutByteExact) {
  login();
  ASSERT_EQ(link->sendAudioResendReq(99, {9, 3}), 0);
  ASSERT_TRUE(serverGot(protocol::PAudioRexferReq_v2::URI));
  WireBytes body;
  body.u32(kCid).u32(kUid).u32(99).count(2).u16(3).u16(9);
  EXPECT_EQ(server.frames(protocol::PAudioRexferReq_v2::URI)[0],
            kovra::test::frame_bytes(1, 26, body.bytes()));
}

}  // namespace
}  // namespace test
}  // namespace rtc
}  // namespace kovra
