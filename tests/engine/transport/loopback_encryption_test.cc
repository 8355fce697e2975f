// Packet encryption end to end: two engines through the loopback service with
// the same secret, and with different ones; the wire seen on lo never carries
// the payload in clear.

#include "tests/engine/transport/loopback_harness.h"

namespace kovra {
namespace rtc {
namespace {

TEST(LoopbackIntegrationTest, EncryptedMediaArrivesByteExactAndNeverInClearOnTheWire) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  std::unique_ptr<LoCapture> capture;
  if (tsharkCanCapture()) capture = std::make_unique<LoCapture>(service->edgePort());
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  joinTwo(a, b, "secret-room");
  EngineCipher ca(a, "secret-room", "our secret");
  EngineCipher cb(b, "secret-room", "our secret");

  std::vector<std::string> sentAudio;
  for (uint8_t voiced : {1, 0}) {
    audio_packet_t audio;
    audio.seq = static_cast<uint16_t>(200 + voiced);
    audio.ts = commons::steady_ms();
    audio.voiced = voiced;
    audio.payload = markedPayload(voiced ? 180 : 24, voiced);
    sentAudio.push_back(audio.payload);
    ASSERT_EQ(ca.encryption->onFilterAudioPacket(audio), 0);
    EXPECT_EQ(audio.payload.find(kMarker), std::string::npos);
    a.controller->sendAudioPacket(audio);
  }
  video_packet_t video;
  video.seq = 9;
  video.ts = commons::steady_ms();
  video.streamType = VIDEO_STREAM_HIGH;
  video.payload = markedPayload(1200, 3);
  const std::string sentVideo = video.payload;
  ASSERT_EQ(ca.encryption->onFilterVideoPacket(video), 0);
  a.controller->sendVideoPacket(video);
  data_stream_packet_t message;
  message.streamId = 1;
  message.seq = 1;
  message.payload = pattern(64, 9);
  a.controller->sendStreamMessage(message);

  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return b.manager.audio.size() == 2 && b.manager.video.size() == 1 &&
           b.manager.streamMessages.size() == 1;
  }));
  for (size_t i = 0; i < 2; ++i) {
    audio_packet_t r = b.manager.audio[i];
    ASSERT_EQ(cb.encryption->onFilterAudioPacket(r), 0);
    EXPECT_EQ(r.payload, sentAudio[i]);
  }
  video_packet_t rv = b.manager.video[0];
  ASSERT_EQ(cb.encryption->onFilterVideoPacket(rv), 0);
  EXPECT_EQ(rv.payload, sentVideo);
  EXPECT_EQ(b.manager.streamMessages[0].payload, message.payload);
  EXPECT_TRUE(cb.errors.empty());

  if (!capture || !capture->started()) {
    GTEST_SKIP() << "tshark cannot capture on lo here; the wire check is skipped";
  }
  const std::string wire = capture->payloads();
  EXPECT_NE(wire.find(hexOf(message.payload)), std::string::npos)
      << "the capture holds the clear stream message, so it saw the exchange";
  EXPECT_EQ(wire.find(hexOf(kMarker)), std::string::npos);
}

// With different secrets nothing is delivered and the receiver raises 120
// (once, however many packets fail within 2 s).
TEST(LoopbackIntegrationTest, DifferentSecretsDeliverNothingAndRaise120) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  joinTwo(a, b, "two-secrets");
  EngineCipher ca(a, "two-secrets", "secret A");
  EngineCipher cb(b, "two-secrets", "secret B");
  for (uint16_t seq = 1; seq <= 3; ++seq) {
    audio_packet_t audio;
    audio.seq = seq;
    audio.ts = commons::steady_ms();
    audio.voiced = 1;
    audio.payload = pattern(100, static_cast<uint8_t>(seq));
    ASSERT_EQ(ca.encryption->onFilterAudioPacket(audio), 0);
    a.controller->sendAudioPacket(audio);
  }
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.audio.size() == 3; }));
  size_t delivered = 0;
  for (audio_packet_t r : b.manager.audio) {
    r.receiveTs = 50000;  // one receive instant: one report
    delivered += cb.encryption->onFilterAudioPacket(r) == 0 ? 1 : 0;
  }
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(cb.errors, std::vector<int>({RTC_ERR_MEDIA_DECRYPTION_FAILED}));
  EXPECT_EQ(cb.encryption->receiveFailures(), 3u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
