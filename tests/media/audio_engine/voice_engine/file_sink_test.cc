// The application's coding-module file observer: the engine asks it for the
// sender's sink (user 0) when it is created, the sink sees every 10 ms the
// encoder takes, and the codec view starts and stops its recording. (Each
// remote user's player asks for its own sink: output_mixer_test.cc.)
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/audio_engine/voice_engine/coding_module_file_observer.h"
#include "tests/media/audio_engine/voice_engine/voice_engine_harness.h"

namespace kovra_test {
namespace {

struct SenderSink : kovra::media::IAudioFileSink {
  void OnDecodedAudio(uint32_t, int, const int16_t*, uint32_t) override { ++decoded_blocks; }
  void OnEncoderInput(uint32_t, int, const int16_t* samples, uint32_t bytes) override {
    ++encoder_blocks;
    encoder_bytes += bytes;
    for (uint32_t i = 0; i < bytes / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  }
  int startRecording() override { return ++starts, 0; }
  int stopRecording() override { return ++stops, 0; }
  void attachedToPlayer(unsigned int) override { ++attached; }
  void detachedFromPlayer(unsigned int) override { ++detached; }
  int decoded_blocks = 0, encoder_blocks = 0, starts = 0, stops = 0, attached = 0, detached = 0, peak = 0;
  uint64_t encoder_bytes = 0;
};

struct SenderOnlyObserver : kovra::media::ICMFileObserver {
  kovra::media::IAudioFileSink* getFileSink(unsigned int uid) override {
    asked.push_back(uid);
    return uid == 0 ? &sink : nullptr;
  }
  int onAudioPacket(unsigned int, const uint8_t*, uint16_t, int, uint32_t, uint16_t) override { return 0; }
  SenderSink sink;
  std::vector<unsigned int> asked;
};

TEST(CodingModuleFileSinkTest, TheSendersSinkSeesTheEncoderInputAndFollowsTheCodecView) {
  SenderOnlyObserver observer;
  ASSERT_EQ(0, kovra::media::RegisterICMFileObserver(&observer));
  {
    EngineHarness h;
    EXPECT_EQ(std::vector<unsigned int>{0}, observer.asked);
    ASSERT_EQ(0, h.base().Init());
    RecordingChETransport transport;
    ASSERT_EQ(0, h.network().RegisterChETransport(transport));
    ASSERT_TRUE(h.SetSendCodec("L16", 16000));
    std::vector<int16_t> block(160);
    for (int b = 0; b < 5; ++b) {
      for (int i = 0; i < 160; ++i) block[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 500 * (b * 160 + i) / 16000.0));
      uint32_t new_mic = 0;
      ASSERT_EQ(0, h.base().RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 0, false, new_mic));
    }
    EXPECT_EQ(5u, transport.sent.size());
    EXPECT_EQ(5, observer.sink.encoder_blocks);
    EXPECT_EQ(5u * 160u * 2u, observer.sink.encoder_bytes);
    EXPECT_GT(observer.sink.peak, 1000);
    EXPECT_EQ(0, observer.sink.decoded_blocks);
    EXPECT_EQ(0, h.codec().StartAudioFileRecord("ignored"));
    EXPECT_EQ(0, h.codec().StopAudioFileRecord());
    EXPECT_EQ(1, observer.sink.starts);
    EXPECT_EQ(1, observer.sink.stops);
    EXPECT_EQ(0, observer.sink.attached);
  }
  ASSERT_EQ(0, kovra::media::RegisterICMFileObserver(nullptr));
}

}  // namespace
}  // namespace kovra_test
