// Large-group streaming on a real video engine: the synthetic camera's
// packets come back as five remote users, are decoded and drawn through an
// application renderer, and the worker's decision run lowers the engine's
// own send settings for a group of five. Real codec, render and decoding
// threads on the real clock; only the worker's four-second tick is stepped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/chat_engine_api/i_chat_engine.h"
#include "media/base/data/device_profile.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/group_conf_streaming.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "tests/fakes/recording_chat_engine.h"
#include "tests/fakes/recording_video_listener.h"
#include "tests/fakes/stepped_clock.h"
#include "tests/media/video_engine/render_test_support.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

const std::vector<unsigned> kUsers = {11, 12, 13, 14, 15};

class QuietObserver : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int) override {}
  void OnChatEngineWarning(int) override {}
  void OnChatEngineStatus(int) override {}
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char*, int, int) override {}
};

// The media engine around the real video engine: only what large-group
// streaming asks of it is real.
class FacadeOverRealVideo : public fakes::RecordingChatEngine {
 public:
  IAudioEngine* getAudioEngine() override { return nullptr; }
  IVideoEngine* getVideoEngine() override { return video.load(); }
  std::atomic<VideoEngine*> video{nullptr};
};

// Hands every packet the engine sends back to it once per remote user,
// from a thread of its own as the media adapter's thread would.
class ReplayListener : public test::RecordingVideoListener {
 public:
  explicit ReplayListener(VideoEngine* engine) : engine_(engine) {
    feeder_ = std::thread([this] { Feed(); });
  }
  ~ReplayListener() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (feeder_.joinable()) feeder_.join();
  }
  int sendVideoPacket(const PacketInfo& packet) override {
    Item item;
    item.info = packet;
    const uint8_t* bytes = static_cast<const uint8_t*>(packet.buffer);
    item.bytes.assign(bytes, bytes + packet.length);
    Push(std::move(item));
    return 0;
  }
  int sendVideoRtcpPacket(unsigned int, const void* data, uint16_t length, bool) override {
    Item item;
    item.rtcp = true;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    item.bytes.assign(bytes, bytes + length);
    Push(std::move(item));
    return 0;
  }

 private:
  struct Item {
    PacketInfo info;
    bool rtcp = false;
    std::vector<uint8_t> bytes;
  };
  void Push(Item item) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (queue_.size() > 5000) return;  // a stalled feeder must not eat the memory
      queue_.push_back(std::move(item));
    }
    wake_.notify_one();
  }
  void Feed() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      for (unsigned uid : kUsers) {
        if (item.rtcp) {
          engine_->receiveRtcpPacket(uid, item.bytes.data(),
                                     static_cast<unsigned>(item.bytes.size()), false);
        } else {
          item.info.buffer = item.bytes.data();
          engine_->receiveNetPacket(uid, item.info);
        }
      }
      lock.lock();
    }
  }

  VideoEngine* engine_;
  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stop_ = false;
  std::thread feeder_;
};

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Read without taking the count (getUserParams would reset it).
bool Drawn(unsigned uid, int frames) {
  auto record = gParticipantsManager().LockParameters(uid);
  return record && record->connected && record->renderedFrames >= frames;
}

class GroupConfStreamingEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVRANT_SYNTHETIC_CAMERA", "pattern@640x480", 1);
    KovraRTC::g_tv_fec = true;
    KovraRTC::SetVideoEncoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Encoder::Create() : nullptr;
    });
    KovraRTC::SetVideoDecoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Decoder::Create() : nullptr;
    });
    gParticipantsManager().Clear(nullptr);
    registerVideoRenderFactory(&factory_);
  }
  void TearDown() override {
    gParticipantsManager().Clear(nullptr);
    registerVideoRenderFactory(nullptr);
    KovraRTC::SetVideoEncoderFactory(nullptr);
    KovraRTC::SetVideoDecoderFactory(nullptr);
    profile::SetProfile("");
    unsetenv("KOVRANT_SYNTHETIC_CAMERA");
    KovraRTC::g_tv_fec = true;
  }

  kovra_test::RecordingFactory factory_;
};

TEST_F(GroupConfStreamingEngineTest, FiveDrawnUsersLowerTheEnginesOwnSendSettings) {
  test::VieTraceLines trace;
  profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0,\"maxVideoFrameRate\":15}}");
  QuietObserver observer;
  FacadeOverRealVideo facade;
  fakes::SteppedClock tick;
  // The mode is chosen while the facade has no engines.
  GroupConfStreaming streaming(&facade, &tick);
  streaming.enableLargeGroupCall(true);

  std::unique_ptr<VideoEngine> engine(new VideoEngine(&observer, nullptr));
  facade.video = engine.get();
  streaming.videoEngineWillStart();
  ASSERT_EQ(0, engine->init()) << trace.Text(KovraRTC::kTraceError);
  streaming.engineStarted();
  ASSERT_TRUE(streaming.running());
  ASSERT_EQ(trace.Count(KovraRTC::kTraceInfo, "Large group video call mode: 1"), 1);

  ReplayListener listener(engine.get());
  engine->setListener(&listener);
  ASSERT_EQ(0, engine->setMaxVideoBitrate(500000));
  // Each remote user drawn into a view of its own.
  int views[5] = {};
  for (size_t i = 0; i < kUsers.size(); ++i) {
    userManagerPendingView(nullptr, &views[i], kUsers[i]);
    userManagerBindUserView(kUsers[i], &views[i], 1, nullptr);
  }
  ASSERT_EQ(0, engine->setCaptureDevice(0));
  ASSERT_EQ(0, engine->startCapture(nullptr)) << trace.Text(KovraRTC::kTraceError);
  for (unsigned uid : kUsers) EXPECT_EQ(0, engine->startRemoteRender(uid));

  // Well over three frames a second of the four-second run for everyone.
  const bool drawn = WaitFor(
      [] {
        for (unsigned uid : kUsers)
          if (!Drawn(uid, 20)) return false;
        return true;
      },
      60000);
  ASSERT_TRUE(drawn) << trace.Text(KovraRTC::kTraceError | KovraRTC::kTraceWarning);
  EXPECT_EQ(factory_.created, 5);  // an application renderer per user

  const int reads = tick.reads();
  ASSERT_TRUE(WaitFor([&] { return tick.reads() >= reads + 2; }, 10000));
  tick.Advance(4001);
  ASSERT_TRUE(WaitFor(
      [&] { return trace.Count(KovraRTC::kTraceInfo, "[STREAMING] set video fps") > 0; }, 10000))
      << trace.Text(KovraRTC::kTraceAll);
  streaming.willTerminate();
  EXPECT_FALSE(streaming.running());

  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, "[STREAMING] online remote users: 5"), 1);
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo,
                        "[STREAMING] original settings: 640 x 360, bps 500000 fps 15"),
            1);
  // Every user was given a stream. Which one depends on what the engine's
  // own network analysis made of the loop (a loaded machine may have moved
  // users to the low stream), so only the count is fixed.
  for (unsigned uid : kUsers) {
    const std::string user = " video for user " + std::to_string(uid);
    EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, "[STREAMING] Set high resolution" + user) +
                  trace.Count(KovraRTC::kTraceInfo, "[STREAMING] Set low resolution" + user),
              1)
        << uid;
  }
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, "[STREAMING] set video resolution"), 0);
  // The engine's own report now carries the group's settings.
  const std::string report = engine->getUserParams();
  EXPECT_NE(report.find(" bpscfg 80000 fpscfg 12 sizecfg 640 x 360 "), std::string::npos)
      << report;

  EXPECT_EQ(0, engine->stopCapture());
  listener.Stop();
  engine->stopRemoteRender();
  engine->deregisterTransport();
  EXPECT_EQ(0, engine->terminate());
  facade.video = nullptr;
}

}  // namespace
}  // namespace media
}  // namespace kovra
