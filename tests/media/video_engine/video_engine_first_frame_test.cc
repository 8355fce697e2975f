// A newcomer's first picture in the default packet mode: the engine's own
// camera (synthetic, 640x480) is encoded and packed; the packets of its
// first key frame, several of them, are kept and then handed back to the
// same engine as the only packets of a new remote user. That one key frame
// must be decoded and reported at its size. Real threads and the real clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/base/data/device_profile.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_transport/private_fec/private_packet.h"
#include "tests/fakes/recording_video_listener.h"

namespace kovra {
namespace media {
namespace {

constexpr unsigned kNewcomer = 21;

// Keeps the packets of the first key frame sent, and sends nothing back.
class FirstKeyFrameCatcher : public test::RecordingVideoListener {
 public:
  int sendVideoPacket(const PacketInfo& packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (complete_ || packet.frameType != 0 || packet.streamType != 0 || packet.packetCount == 0) return 0;
    if (frame_.empty()) frameNumber_ = packet.frameNumber;
    if (packet.frameNumber != frameNumber_) return 0;
    const uint8_t* b = static_cast<const uint8_t*>(packet.buffer);
    SentPacket p;
    p.info = packet;
    p.bytes.assign(b, b + packet.length);
    frame_[packet.packetIndex] = std::move(p);
    complete_ = frame_.size() == packet.packetCount;
    return 0;
  }
  bool Complete() {
    std::lock_guard<std::mutex> lock(mutex);
    return complete_;
  }
  std::vector<SentPacket> Frame() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SentPacket> out;
    for (auto& entry : frame_) out.push_back(entry.second);
    return out;
  }
  size_t Decoded(unsigned uid, int* width, int* height) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& d : firstDecoded) {
      if (d.uid != uid) continue;
      *width = d.width;
      *height = d.height;
      ++n;
    }
    return n;
  }

 private:
  std::map<int, SentPacket> frame_;
  uint32_t frameNumber_ = 0;
  bool complete_ = false;
};

class VideoEngineFirstFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVRANT_SYNTHETIC_CAMERA", "pattern@640x480", 1);
    KovraRTC::g_tv_fec = true;
    KovraRTC::gApplicationMode = 0;
    KovraRTC::SetVideoEncoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Encoder::Create() : nullptr;
    });
    KovraRTC::SetVideoDecoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Decoder::Create() : nullptr;
    });
    profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0,\"maxVideoFrameRate\":15}}");
  }
  void TearDown() override {
    gParticipantsManager().Clear(nullptr);
    KovraRTC::SetVideoEncoderFactory(nullptr);
    KovraRTC::SetVideoDecoderFactory(nullptr);
    profile::SetProfile("");
    unsetenv("KOVRANT_SYNTHETIC_CAMERA");
    KovraRTC::g_tv_fec = true;
    KovraRTC::gApplicationMode = 0;
  }
};

TEST_F(VideoEngineFirstFrameTest, NewUsersFirstKeyFrameOfSeveralPacketsIsDecoded) {
  std::unique_ptr<VideoEngine> engine(new VideoEngine(nullptr, nullptr));
  ASSERT_EQ(0, engine->init());
  FirstKeyFrameCatcher listener;
  engine->setListener(&listener);
  ASSERT_EQ(0, engine->setCodecResolution(640, 480));
  ASSERT_EQ(0, engine->setCaptureDevice(0));
  ASSERT_EQ(0, engine->startCapture(nullptr));
  const auto captureStart = std::chrono::steady_clock::now();
  while (!listener.Complete() && std::chrono::steady_clock::now() - captureStart < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0, engine->stopCapture());
  ASSERT_TRUE(listener.Complete()) << "no whole key frame was sent";
  const std::vector<test::RecordingVideoListener::SentPacket> frame = listener.Frame();

  int k = 0;
  int m = 0;
  {
    uint32_t number = 0, timestamp = 0, ssrc = 0;
    int index = 0, marker = 0, payloadType = 0;
    uint16_t sequence = 0;
    ASSERT_EQ(0, KovraRTC::FEC_RTP_get_info(frame[0].bytes.data(), static_cast<int>(frame[0].bytes.size()),
                                            &number, &k, &m, &index, &timestamp, &sequence, &ssrc, &marker,
                                            &payloadType));
  }
  ASSERT_GE(k, 2) << "the key frame's data must span several packets";
  ASSERT_EQ(static_cast<size_t>(k + m), frame.size());
  RecordProperty("dataPackets", k);
  RecordProperty("repairPackets", m);

  // Each newcomer's only packets, in order, from the thread that delivers
  // received packets: the whole frame, or its data packets alone (a frame
  // sent without repair packets, or whose repair packets were lost).
  struct Case {
    const char* name;
    unsigned uid;
    bool withRepair;
  };
  const Case cases[] = {{"with its repair packets", kNewcomer, true},
                        {"data packets only", kNewcomer + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : frame) {
      if (!c.withRepair && p.info.packetIndex >= k) continue;
      IVideoListener::PacketInfo info = p.info;
      info.buffer = p.bytes.data();
      EXPECT_GE(engine->receiveNetPacket(c.uid, info), 0) << "packet " << int(info.packetIndex);
    }
    int width = 0;
    int height = 0;
    const auto feedEnd = std::chrono::steady_clock::now();
    while (listener.Decoded(c.uid, &width, &height) == 0 &&
           std::chrono::steady_clock::now() - feedEnd < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1u, listener.Decoded(c.uid, &width, &height)) << "the key frame was not decoded";
    EXPECT_EQ(640, width);
    EXPECT_EQ(480, height);
  }

  engine->stopRemoteRender();
  engine->deregisterTransport();
  EXPECT_EQ(0, engine->terminate());
}

}  // namespace
}  // namespace media
}  // namespace kovra
