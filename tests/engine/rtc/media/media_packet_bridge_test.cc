// The media packet bridge: audio, video and video RTCP from the media
// engine's threads to the call manager on the engine thread, received
// packets to the audio and video engines (directly, or on the worker threads
// while packet encryption is on), the outer filter on both paths, and the
// small video controls.
#include "engine/rtc/media/media_packet_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/commons/sigslot.h"
#include "tests/engine/rtc/media/chat_engine_test_support.h"

namespace kovra {
namespace rtc {
namespace {

using media::IVideoListener;
using testing_support::ChatEngineBench;
using testing_support::RecordingOuterFilter;

std::string media_packet_bridge_bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

class MediaPacketBridgeTest : public ChatEngineBench {
 protected:
  // A joined, connected call with the recording call manager.
  void startCall(bool video) {
    call->parameters().video.enabled.set(video);
    makeAdapter();
    attachCall();
    call->signals().joinedChannel.emit(0);
    call->setConnected(true);
  }

  int sendAudio(const std::string& payload, int type = 3, uint16_t seq = 1) {
    return adapter->sendAudioPacket(reinterpret_cast<const uint8_t*>(payload.data()),
                                    static_cast<uint16_t>(payload.size()), type, 1, 1000, seq);
  }

  int sendVideo(const std::string& payload, int stream) {
    IVideoListener::PacketInfo info;
    info.buffer = payload.data();
    info.length = static_cast<uint16_t>(payload.size());
    info.frameNumber = 0x01000010;
    info.streamType = stream;
    info.codec = 3;
    return adapter->sendVideoPacket(info);
  }

  static audio_packet_t received(uint32_t uid, const std::string& payload, uint32_t seq) {
    audio_packet_t p;
    p.uid = uid;
    p.seq = seq;
    p.payload = payload;
    p.payloadType = 9;
    p.mediaTs = 4321;
    p.engineResult = 77;
    return p;
  }
};

// ------------------------------------------------------------ conversions

TEST(MediaPacketConversion, VideoFieldsKeepTheirLowBitsBothWays) {
  const std::string payload = "frame-media_packet_bridge_bytes";
  IVideoListener::PacketInfo info;
  info.buffer = payload.data();
  info.length = static_cast<uint16_t>(payload.size());
  info.frameNumber = 0x12345678;
  info.packetCount = 3;
  info.packetIndex = 1;
  info.codec = 0x103;
  info.frameType = 1;
  info.streamType = 1;
  info.flags = 0x1FD;
  info.interopMode = 10;

  video_packet_t packet;
  che::fromVideoPacketInfo(info, packet);
  EXPECT_EQ(packet.payload, payload);
  EXPECT_EQ(packet.frameId, 0x345678u);
  EXPECT_EQ(packet.frameInfo1, 3);
  EXPECT_EQ(packet.frameInfo2, 1);
  EXPECT_EQ(packet.codecMode, 3);
  EXPECT_EQ(packet.packetKind, 1);
  EXPECT_EQ(packet.streamType, 1);
  EXPECT_EQ(packet.videoFlags, 0xFD);
  EXPECT_EQ(packet.codecInfo, 10);

  IVideoListener::PacketInfo back;
  ASSERT_TRUE(che::toVideoPacketInfo(packet, back));
  EXPECT_EQ(back.buffer, static_cast<const void*>(packet.payload.data()));
  EXPECT_EQ(back.length, payload.size());
  EXPECT_EQ(back.frameNumber, 0x345678u);
  EXPECT_EQ(back.packetCount, 3);
  EXPECT_EQ(back.packetIndex, 1);
  EXPECT_EQ(back.codec, 3);
  EXPECT_EQ(back.frameType, 1);
  EXPECT_EQ(back.streamType, 1);
  EXPECT_EQ(back.flags, 0xFD);
  EXPECT_EQ(back.interopMode, 10);

  // A payload the 16-bit length cannot describe is not handed on.
  packet.payload.assign(70000, 'x');
  EXPECT_FALSE(che::toVideoPacketInfo(packet, back));
}

TEST(MediaPacketConversion, VideoRtcpFrame) {
  EXPECT_EQ(che::packVideoRtcp(0x01020304, "abc", 3),
            media_packet_bridge_bytes({0x0f, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x03, 0x00, 'a',
                   'b', 'c'}));
  for (size_t n : {0u, 1u, 100u, 1500u}) {
    SCOPED_TRACE(n);
    const std::string payload(n, 'r');
    EXPECT_EQ(che::packVideoRtcp(7, payload.data(), static_cast<uint16_t>(n)).size(), n + 12);
  }
}

// ------------------------------------------------------------ outgoing

TEST_F(MediaPacketBridgeTest, AudioGoesToTheCallManagerOnTheEngineThread) {
  makeAdapter();
  attachCall();
  EXPECT_EQ(sendAudio("xyz"), -3);  // not connected yet
  call->signals().joinedChannel.emit(0);
  call->setConnected(true);
  const uint64_t before = commons::steady_ms();
  EXPECT_EQ(adapter->sendAudioPacket(reinterpret_cast<const uint8_t*>("xyz"), 3, 0x1A5, 1, 1234,
                                     77),
            0);
  EXPECT_TRUE(manager.sentAudio.empty());  // queued, not sent
  drain();
  ASSERT_EQ(manager.sentAudio.size(), 1u);
  const audio_packet_t& p = manager.sentAudio[0];
  EXPECT_EQ(p.uid, 0u);
  EXPECT_EQ(p.seq, 77u);
  EXPECT_EQ(p.payloadLength, 3);
  EXPECT_EQ(p.payload, "xyz");
  EXPECT_EQ(p.payloadType, 0xA5);
  EXPECT_EQ(p.voiced, 1);
  EXPECT_EQ(p.mediaTs, 1234u);
  EXPECT_EQ(p.linkId, -1);
  EXPECT_EQ(p.receiveTs, 0u);
  EXPECT_GE(p.ts, before);

  // Empty packets are not sent; without a call manager the task does
  // nothing.
  EXPECT_EQ(adapter->sendAudioPacket(nullptr, 0, 3, 1, 0, 2), 0);
  call->attachCallSession(nullptr, adapter.get(), peers.get());
  EXPECT_EQ(sendAudio("late"), 0);
  drain();
  EXPECT_EQ(manager.sentAudio.size(), 1u);
}

TEST_F(MediaPacketBridgeTest, SendGapsAreMeasuredAndCollected) {
  startCall(true);
  commons::advance_steady_clock_for_testing(300);
  EXPECT_EQ(adapter->sendAudioPacket(nullptr, 0, 3, 1, 0, 2), 0);  // measured even when empty
  EXPECT_GE(adapter->largestAudioSendGap(), 300);
  commons::advance_steady_clock_for_testing(500);
  EXPECT_EQ(sendVideo("v", 0), 0);
  EXPECT_GE(adapter->largestVideoSendGap(), 800);

  const int32_t audioGap = adapter->largestAudioSendGap();
  const int32_t videoGap = adapter->largestVideoSendGap();
  commons::perf_counter_data data;
  call->signals().collectInboundPerfCounters.emit(data);
  EXPECT_EQ(reporter.counters()[24], audioGap);
  EXPECT_EQ(reporter.counters()[25], videoGap);
  EXPECT_EQ(adapter->largestAudioSendGap(), 0);
  EXPECT_EQ(adapter->largestVideoSendGap(), 0);
}

TEST_F(MediaPacketBridgeTest, VideoStreamsCountTheirOwnSequences) {
  startCall(true);
  const int streams[] = {0, 0, 1, 2, 0, 1};
  for (int s : streams) EXPECT_EQ(sendVideo("payload", s), 0);
  drain();
  ASSERT_EQ(manager.sentVideo.size(), 6u);
  const uint32_t expected[] = {0, 1, 0, 0, 2, 1};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(manager.sentVideo[i].seq, expected[i]);
    EXPECT_EQ(manager.sentVideo[i].streamType, streams[i]);
    EXPECT_EQ(manager.sentVideo[i].frameId, 0x10u);
    EXPECT_EQ(manager.sentVideo[i].codecMode, 3);
    EXPECT_EQ(manager.sentVideo[i].payloadLength, 0);
    EXPECT_EQ(manager.sentVideo[i].uid, 0u);
    EXPECT_EQ(manager.sentVideo[i].linkId, -1);
  }
  IVideoListener::PacketInfo empty;
  EXPECT_EQ(adapter->sendVideoPacket(empty), 0);
}

TEST_F(MediaPacketBridgeTest, VideoWithoutAVideoQueueIsRefused) {
  startCall(false);
  EXPECT_FALSE(adapter->hasVideoQueue());
  EXPECT_EQ(sendVideo("payload", 0), -3);
  const std::string rtcp = "rtcp";
  EXPECT_EQ(adapter->sendVideoRtcpPacket(9, rtcp.data(), 4, false), -3);
}

TEST_F(MediaPacketBridgeTest, VideoRtcpLeavesAsAFrame) {
  startCall(true);
  const std::string rtcp(40, 'q');
  EXPECT_EQ(adapter->sendVideoRtcpPacket(0x0A0B0C0D, rtcp.data(), 40, true), 40);
  drain();
  ASSERT_EQ(manager.sentRtcp.size(), 1u);
  EXPECT_EQ(manager.sentRtcp[0].first, che::packVideoRtcp(0x0A0B0C0D, rtcp.data(), 40));
  EXPECT_EQ(manager.sentRtcp[0].first.size(), 52u);
  EXPECT_TRUE(manager.sentRtcp[0].second);
}

TEST_F(MediaPacketBridgeTest, TheOuterFilterSeesEveryOutgoingPacketAndMayDropIt) {
  RecordingOuterFilter filter;
  manager.outerAudio = &filter;
  manager.outerVideo = &filter;
  startCall(true);
  filter.result = 1;
  EXPECT_EQ(sendAudio("dropped"), 0);
  EXPECT_EQ(sendVideo("dropped", 0), 0);
  filter.result = 0;
  EXPECT_EQ(sendAudio("kept"), 0);
  EXPECT_EQ(sendVideo("kept", 0), 0);
  drain();
  EXPECT_EQ(filter.audio, (std::vector<std::string>{"dropped", "kept"}));
  EXPECT_EQ(filter.video, (std::vector<std::string>{"dropped", "kept"}));
  ASSERT_EQ(manager.sentAudio.size(), 1u);
  EXPECT_EQ(manager.sentAudio[0].payload, "kept");
  ASSERT_EQ(manager.sentVideo.size(), 1u);
  EXPECT_EQ(manager.sentVideo[0].payload, "kept");

  // After the call the filter is no longer used.
  call->signals().leaveChannel.emit();
  call->setConnected(true);
  EXPECT_EQ(sendAudio("after"), 0);
  EXPECT_EQ(filter.audio.size(), 2u);
}

// ------------------------------------------------------------ incoming

TEST_F(MediaPacketBridgeTest, ReceivedAudioGoesToTheAudioEngineAndAlwaysContinues) {
  makeAdapter();
  media.setResult("receiveNetPacket", -5);
  audio_packet_t packet = received(5, "abc", 0x10005);
  EXPECT_EQ(adapter->onFilterAudioPacket(packet), 0);
  EXPECT_EQ(packet.engineResult, -5);
  const auto got = media.receivedAudio();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uid, 5u);
  EXPECT_EQ(got[0].payload, "abc");
  EXPECT_EQ(got[0].payloadType, 9);
  EXPECT_EQ(got[0].timestamp, 4321u);
  EXPECT_EQ(got[0].seq, 5);
  EXPECT_EQ(got[0].thread, std::this_thread::get_id());
}

TEST_F(MediaPacketBridgeTest, WithoutAnAudioEngineReceivedAudioPasses) {
  media.provideAudioEngine = false;
  makeAdapter();
  audio_packet_t packet = received(5, "abc", 1);
  EXPECT_EQ(adapter->onFilterAudioPacket(packet), 0);
  EXPECT_EQ(packet.engineResult, 77);
  EXPECT_TRUE(media.receivedAudio().empty());
}

TEST_F(MediaPacketBridgeTest, WithEncryptionReceivedMediaMovesToTheWorkerThreads) {
  RecordingOuterFilter filter;
  manager.outerAudio = &filter;
  manager.outerVideo = &filter;
  call->parameters().misc.encryptionMasterKey.set("secret");
  startCall(true);
  ASSERT_TRUE(adapter->hasAudioTask());
  ASSERT_TRUE(adapter->hasVideoTask());

  audio_packet_t audio = received(5, "enc-audio", 3);
  EXPECT_EQ(adapter->onFilterAudioPacket(audio), 0);
  EXPECT_EQ(audio.engineResult, 0);
  video_packet_t video;
  video.uid = 6;
  video.payload = "enc-video";
  video.codecInfo = 1;
  EXPECT_EQ(adapter->onFilterVideoPacket(video), 0);
  EXPECT_EQ(adapter->onRecvVideoRtcpPacket(6, "rtcp", false), 0);

  ASSERT_TRUE(fakes::wait_until([&] {
    return media.receivedAudio().size() == 1 && media.receivedVideo().size() == 1 &&
           media.receivedRtcp().size() == 1;
  }));
  EXPECT_NE(media.receivedAudio()[0].thread, std::this_thread::get_id());
  EXPECT_NE(media.receivedVideo()[0].thread, std::this_thread::get_id());
  EXPECT_NE(media.receivedRtcp()[0].thread, std::this_thread::get_id());
  EXPECT_EQ(media.receivedAudio()[0].payload, "enc-audio");
  EXPECT_EQ(media.receivedVideo()[0].payload, "enc-video");
  {
    std::lock_guard<std::mutex> guard(filter.mutex);
    EXPECT_EQ(filter.audio, (std::vector<std::string>{"enc-audio"}));
    EXPECT_EQ(filter.video, (std::vector<std::string>{"enc-video"}));
    for (const auto& id : filter.threads) EXPECT_NE(id, std::this_thread::get_id());
  }

  // A packet the filter refuses (decryption failed) never reaches the engine.
  filter.result = 1;
  audio_packet_t bad = received(5, "bad", 4);
  adapter->onFilterAudioPacket(bad);
  ASSERT_TRUE(fakes::wait_until([&] { return filter.seen() == 3; }));
  call->signals().leaveChannel.emit();  // joins the worker threads
  EXPECT_FALSE(adapter->hasAudioTask());
  EXPECT_EQ(media.receivedAudio().size(), 1u);
}

TEST_F(MediaPacketBridgeTest, DefaultPacketModeSenderSwitchesTheCodecOnce) {
  call->parameters().video.enabled.set(true);
  makeAdapter();
  media.clear();
  for (int i = 0; i < 3; ++i) {
    video_packet_t p;
    p.uid = 8;
    p.payload = "v" + std::to_string(i);
    p.codecMode = 3;
    p.codecInfo = 0;
    p.videoFlags = 0x07;
    p.frameId = 0xABCDEF;
    p.frameInfo1 = 4;
    p.frameInfo2 = 2;
    p.streamType = 1;
    p.packetKind = 0;
    EXPECT_EQ(adapter->onFilterVideoPacket(p), 0);
    EXPECT_EQ(p.videoFlags, 0x05);
  }
  EXPECT_EQ(media.count("setCodec("), 1u);
  EXPECT_EQ(media.count("setCodec(6)"), 1u);
  EXPECT_EQ(adapter->currentVideoCodec(), 6);
  const auto got = media.receivedVideo();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].uid, 8u);
  EXPECT_EQ(got[0].payload, "v0");
  EXPECT_EQ(got[0].info.frameNumber, 0xABCDEFu);
  EXPECT_EQ(got[0].info.packetCount, 4);
  EXPECT_EQ(got[0].info.packetIndex, 2);
  EXPECT_EQ(got[0].info.codec, 3);
  EXPECT_EQ(got[0].info.streamType, 1);
  EXPECT_EQ(got[0].info.frameType, 0);
  EXPECT_EQ(got[0].info.flags, 0x05);
  EXPECT_EQ(got[0].info.interopMode, 0);

  // With web interop the sender's codec is not followed.
  adapter->setVideoCodec("vp8");
  video_packet_t interop;
  interop.uid = 8;
  interop.payload = "i";
  interop.codecMode = 3;
  interop.codecInfo = 10;
  adapter->onFilterVideoPacket(interop);
  EXPECT_EQ(adapter->currentVideoCodec(), 0);
}

TEST_F(MediaPacketBridgeTest, ReceivedVideoRtcp) {
  makeAdapter();
  EXPECT_EQ(adapter->onRecvVideoRtcpPacket(3, "rtcp", true), -7);  // no video engine
  adapter.reset();
  call->parameters().video.enabled.set(true);
  makeAdapter();
  media.setResult("receiveRtcpPacket", 4);
  EXPECT_EQ(adapter->onRecvVideoRtcpPacket(3, "rtcp", true), 4);
  const auto got = media.receivedRtcp();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uid, 3u);
  EXPECT_EQ(got[0].bytes, "rtcp");
  EXPECT_TRUE(got[0].flag);
}

// ------------------------------------------------------------ video controls

TEST_F(MediaPacketBridgeTest, VideoControlsNeedTheVideoEngine) {
  makeAdapter();
  EXPECT_EQ(adapter->requestSwitchVideoStream(9, 1), -7);
  EXPECT_EQ(adapter->onRequestPeerKeyFrame(9), -7);
  EXPECT_EQ(adapter->setVideoMinimumPlayout(9, 300), -7);
  EXPECT_EQ(adapter->setActualSendBitrate(500, 20), -7);
  unsigned int target = 1;
  EXPECT_EQ(adapter->getSendTargetBitrate(target), -7);

  adapter.reset();
  call->parameters().video.enabled.set(true);
  makeAdapter();
  media.clear();
  media.sendTargetBitRate = 640000;
  EXPECT_EQ(adapter->requestSwitchVideoStream(9, 3), -2);
  EXPECT_EQ(adapter->requestSwitchVideoStream(9, 1), 0);
  EXPECT_EQ(adapter->onRequestPeerKeyFrame(9), 0);
  EXPECT_EQ(adapter->setVideoMinimumPlayout(9, 300), 0);
  EXPECT_EQ(adapter->setActualSendBitrate(500, 20), 0);
  EXPECT_EQ(adapter->getSendTargetBitrate(target), 0);
  EXPECT_EQ(target, 640000u);
  EXPECT_EQ(media.calls(),
            (std::vector<std::string>{"requestEncodeStreamByUser(9,1)", "RequestSendKeyFrame(9)",
                                      "setVideoMinimumPlayout(9,300)",
                                      "setActualSendBitrate(500,20)", "getSendTargetBitRate()"}));
}

class SwitchReceiver : public sigslot::has_slots<> {
 public:
  void onSwitch(uint32_t uid, int32_t stream) { got.emplace_back(uid, stream); }
  std::vector<std::pair<uint32_t, int32_t>> got;
};

TEST_F(MediaPacketBridgeTest, TheVideoEngineAsksForAnotherStreamOfAUser) {
  SwitchReceiver receiver;
  call->signals().switchVideoStream.connect(&receiver, &SwitchReceiver::onSwitch);
  makeAdapter();
  attachCall();
  addPeer(9);
  adapter->switchVideoStream(9, media::kVideoStreamLow);  // not connected
  drain();
  EXPECT_TRUE(receiver.got.empty());

  call->setConnected(true);
  adapter->switchVideoStream(9, static_cast<media::VideoStreamType>(3));
  adapter->switchVideoStream(9, media::kVideoStreamLow);
  EXPECT_TRUE(receiver.got.empty());  // queued
  drain();
  EXPECT_EQ(receiver.got, (std::vector<std::pair<uint32_t, int32_t>>{{9, 1}}));

  // The stream the peer is expected to send already: nothing to ask.
  int expected = -1;
  ASSERT_TRUE(peers->getPeerExpectedVideoStreamType(9, expected));
  adapter->switchVideoStream(9, static_cast<media::VideoStreamType>(expected));
  drain();
  EXPECT_EQ(receiver.got.size(), 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
