// The whole engine in one process: the synthetic camera is captured,
// encoded and packed; the listener hands every packet back, as the media
// adapter would, as packets of remote user 7; they are repaired, decoded
// and reported. Real threads and the real clock; also run by hand under
// ThreadSanitizer and AddressSanitizer (see docs/performance.md).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/chat_engine_api/i_chat_engine.h"
#include "media/base/data/device_profile.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/send/external_video_source.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_engine/vie_status_codes.h"
#include "tests/fakes/recording_video_listener.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

// The loopback hands every packet in under this uid, and the frame observers below count remote
// frames only for it.
constexpr unsigned kLoopUid = 7;

// Statuses and errors share one mutex, so callbacks may arrive on any thread while the test reads.
// Events, warnings and device changes are dropped.
class StatusRecorder : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int error) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(error);
  }
  void OnChatEngineWarning(int) override {}
  void OnChatEngineStatus(int status) override {
    std::lock_guard<std::mutex> lock(mutex);
    statuses.push_back(status);
  }
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char*, int, int) override {}
  // Takes the mutex itself, and std::mutex is not recursive, so a caller must not already hold it.
  bool Saw(int status) {
    std::lock_guard<std::mutex> lock(mutex);
    for (int s : statuses)
      if (s == status) return true;
    return false;
  }
  std::mutex mutex;
  std::vector<int> statuses, errors;
};

// Queues what the engine sends and plays it back from a thread of its own,
// as the media adapter's thread delivers received packets.
class LoopbackListener : public test::RecordingVideoListener {
 public:
  // The thread starts in the constructor body, when the mutex, condition variable, queue and stop
  // flag that Feed uses are already constructed.
  explicit LoopbackListener(VideoEngine* engine) : engine_(engine) {
    feeder_ = std::thread([this] { Feed(); });
  }
  // Covers a test that leaves early through a failed ASSERT: destroying a joinable std::thread
  // would end the process. The tests declare the listener after the engine, so the feeder is also
  // gone before the engine is destroyed.
  ~LoopbackListener() { Stop(); }
  // May be called twice, as the tests and then the destructor do: after the first join the thread
  // is no longer joinable. The flag is set under the queue mutex so the feeder cannot miss the
  // wake-up between testing its condition and going to sleep. Packets still queued are not played
  // back. It must not run on the feeder thread, which cannot join itself.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (feeder_.joinable()) feeder_.join();
  }
  // Copies the bytes, because playback happens later on another thread and must not depend on the
  // sender's buffer outliving this call. The packet is counted as sent even if Push then drops it
  // for a full queue.
  int sendVideoPacket(const PacketInfo& packet) override {
    Item item;
    item.info = packet;
    const uint8_t* b = static_cast<const uint8_t*>(packet.buffer);
    item.bytes.assign(b, b + packet.length);
    sent.fetch_add(1);
    if (packet.streamType != 0) lowSent.fetch_add(1);
    Push(std::move(item));
    return 0;
  }
  int sendVideoRtcpPacket(unsigned int, const void* data, uint16_t length, bool) override {
    Item item;
    item.rtcp = true;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    item.bytes.assign(b, b + length);
    Push(std::move(item));
    return 0;
  }
  // Adds up the counts of successive reports, so the test can compare totals for the whole run
  // with its length. The base class's mutex guards the sums.
  void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < count; ++i) decodedInReports += remotes[i].decodedFrames;
    sentBytesInReports += local.sentBytes;
    ++reportCount;
  }
  void onRemoteFirstFrameDecoded(unsigned int uid, int width, int height) override {
    test::RecordingVideoListener::onRemoteFirstFrameDecoded(uid, width, height);
    firstDecoded.store(true);
  }

  // These change on the sending and feeding threads while the test thread reads them. A packet
  // counts as accepted when the engine answers 0 or more, so fed minus accepted is the number
  // refused.
  std::atomic<int> sent{0}, lowSent{0}, fed{0}, accepted{0};
  // Hides the base class's list of the same name, which the test therefore reaches by its
  // qualified name.
  std::atomic<bool> firstDecoded{false};
  int decodedInReports = 0;
  int64_t sentBytesInReports = 0;
  int reportCount = 0;

 private:
  // The bytes vector owns the packet data. Until Feed repoints it, info.buffer still holds the
  // sender's pointer and must not be read; for RTCP items info is unused.
  struct Item {
    PacketInfo info;
    bool rtcp = false;
    std::vector<uint8_t> bytes;
  };
  void Push(Item item) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      // The test comes before the insertion, so a queue of exactly 5000 still takes one more and
      // the length peaks at 5001.
      if (queue_.size() > 5000) return;  // a stalled feeder must not eat the memory
      queue_.push_back(std::move(item));
    }
    wake_.notify_one();
  }
  void Feed() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    while (true) {
      // The condition is checked before sleeping and after each wake-up, so a packet pushed while
      // the feeder was busy is not overlooked and a spurious wake-up does no harm.
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Stopping wins over a queue that still has items, which keeps Stop from waiting for a
      // backlog to be decoded.
      if (stop_) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      // The engine must be called without the lock. Anything it sends from inside that call comes
      // back to Push on this same thread, which would deadlock on the mutex, and its other sending
      // threads would be held up for the whole call.
      lock.unlock();
      if (item.rtcp) {
        engine_->receiveRtcpPacket(kLoopUid, item.bytes.data(),
                                   static_cast<unsigned>(item.bytes.size()), false);
      } else {
        item.info.buffer = item.bytes.data();
        fed.fetch_add(1);
        if (engine_->receiveNetPacket(kLoopUid, item.info) >= 0) accepted.fetch_add(1);
      }
      lock.lock();
    }
  }

  // Not owned; it must outlive the feeder thread.
  VideoEngine* engine_;
  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stop_ = false;
  std::thread feeder_;
};

class VideoEngineLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVRANT_SYNTHETIC_CAMERA", "pattern@640x480", 1);
    KovraRTC::g_tv_fec = true;
    // Only VP8 gets an encoder; any other type yields null, and the hardware flag is ignored. The
    // decoder factory follows the same rule.
    KovraRTC::SetVideoEncoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Encoder::Create() : nullptr;
    });
    KovraRTC::SetVideoDecoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Decoder::Create() : nullptr;
    });
  }
  // Factories, profile, environment variable and mode flags belong to the whole process, so they
  // are put back for whichever test runs next.
  void TearDown() override {
    KovraRTC::SetVideoEncoderFactory(nullptr);
    KovraRTC::SetVideoDecoderFactory(nullptr);
    profile::SetProfile("");
    unsetenv("KOVRANT_SYNTHETIC_CAMERA");
    KovraRTC::g_tv_fec = true;
    KovraRTC::gApplicationMode = 0;
  }
};

TEST_F(VideoEngineLoopTest, CapturedVideoComesBackDecodedAsUser7) {
  // The variable lengthens or shortens the run; the thresholds at the end scale with it.
  const char* seconds = getenv("KOVRANT_LOOP_SECONDS");
  const int runSeconds = seconds != nullptr ? atoi(seconds) : 10;
  profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0,\"maxVideoFrameRate\":15}}");
  // Trace and observer are declared before the engine, so they are destroyed after it and stay
  // valid for as long as it may use them.
  test::VieTraceLines trace;
  StatusRecorder observer;
  std::unique_ptr<VideoEngine> engine(new VideoEngine(&observer, nullptr));
  ASSERT_EQ(0, engine->init()) << trace.Text(KovraRTC::kTraceError | KovraRTC::kTraceWarning);
  LoopbackListener listener(engine.get());
  engine->setListener(&listener);
  ASSERT_EQ(0, engine->setCaptureDevice(0));
  ASSERT_EQ(0, engine->startCapture(nullptr))
      << trace.Text(KovraRTC::kTraceError | KovraRTC::kTraceWarning);
  EXPECT_TRUE(engine->isCapturing());

  // getUserParams is read from another thread while the call runs.
  std::atomic<bool> reading{true};
  std::atomic<int> reads{0};
  // No ASSERT may stand between here and the join below: returning early would destroy a joinable
  // thread and end the process.
  std::thread reader([&] {
    while (reading) {
      if (!engine->getUserParams().empty()) reads.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  const auto start = std::chrono::steady_clock::now();
  auto nextCheck = start + std::chrono::seconds(2);
  // The first call only opens the statistics period; reports come from the later ones.
  engine->checkUserOffline();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(runSeconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (std::chrono::steady_clock::now() >= nextCheck) {
      engine->checkUserOffline();
      // Steps from the planned time, not from now, so the up to 50 ms lost in each sleep does not
      // add up over the run.
      nextCheck += std::chrono::seconds(2);
    }
  }
  engine->checkUserOffline();
  reading = false;
  reader.join();

  // Order matters: capture ends first, then the feeder, so that no packet enters the engine while
  // the remote pipelines are taken down. The listener object itself outlives the engine's
  // terminate.
  EXPECT_EQ(0, engine->stopCapture());
  listener.Stop();
  engine->stopRemoteRender();
  engine->deregisterTransport();
  EXPECT_EQ(0, engine->terminate());

  // With the default 10 seconds this asks for more than 100 packets, and below for at least 10 / 2
  // - 1 = 4 reports and more than 50 decoded frames.
  EXPECT_GT(listener.sent.load(), 10 * runSeconds);
  EXPECT_EQ(listener.lowSent.load(), 0) << "one stream only: no low-stream packet leaves";
  EXPECT_GT(listener.accepted.load(), 0);
  EXPECT_TRUE(listener.firstDecoded.load());
  {
    std::lock_guard<std::mutex> lock(listener.mutex);
    EXPECT_EQ(listener.RecordingVideoListener::firstDecoded.size(), 1u);
    EXPECT_EQ(listener.RecordingVideoListener::firstDecoded[0].uid, kLoopUid);
    EXPECT_EQ(listener.RecordingVideoListener::firstDecoded[0].width, 640);
    EXPECT_GE(listener.reportCount, runSeconds / 2 - 1);
    // Most of the frames sent in the run came back decoded.
    EXPECT_GT(listener.decodedInReports, 5 * runSeconds);
    EXPECT_GT(listener.sentBytesInReports, 0);
  }
  EXPECT_GT(reads.load(), 0);
  EXPECT_FALSE(observer.Saw(kStatusCaptureAlreadyRunning));
  RecordProperty("packetsSent", listener.sent.load());
  RecordProperty("framesDecoded", listener.decodedInReports);
  // Locked only after the Saw call above, which takes the same mutex.
  std::lock_guard<std::mutex> lock(observer.mutex);
  EXPECT_TRUE(observer.errors.empty());
}

// Counts the decoded frames of the loop user and how far each plane strays
// from black (Y 16, U and V 128).
class BlackFrameObserver : public IVideoFrameObserver {
 public:
  // Returns true, as for remote frames, so measuring never holds a frame back.
  bool onCapturedFrame(ObservedFrame& frame) override {
    Measure(frame, &captured, &capturedWorst);
    return true;
  }
  bool onFrameToRender(uint32_t uid, ObservedFrame& frame) override {
    if (uid == kLoopUid) Measure(frame, &decoded, &decodedWorst);
    return true;
  }
  std::atomic<int> captured{0}, decoded{0}, capturedWorst{0}, decodedWorst{0};
  std::atomic<int> width{0}, height{0};

 private:
  // Keeps the largest distance from black over all three planes: a frame whose worst samples are Y
  // 18 and U 125 strays by max(2, 3) = 3. Rows are addressed by stride, so padding beyond the
  // width is not read.
  void Measure(const ObservedFrame& f, std::atomic<int>* count, std::atomic<int>* worst) {
    int stray = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) stray = std::max(stray, std::abs(f.y[y * f.yStride + x] - 16));
    // The chroma planes have half the width and height, as in 4:2:0.
    for (int y = 0; y < f.height / 2; ++y) {
      for (int x = 0; x < f.width / 2; ++x) {
        stray = std::max(stray, std::abs(f.u[y * f.uStride + x] - 128));
        stray = std::max(stray, std::abs(f.v[y * f.vStride + x] - 128));
      }
    }
    // Load and store are separate steps, which relies on calls for the same counter not
    // overlapping. Captured and decoded frames each have their own.
    if (stray > worst->load()) worst->store(stray);
    width.store(f.width);
    height.store(f.height);
    // Counted last, so once the test sees ten frames their measurements are already stored.
    count->fetch_add(1);
  }
};

// Device 1024, the external source without pushed frames, sends black
// pictures of the codec's size: they come back decoded, still black.
TEST_F(VideoEngineLoopTest, Device1024ArrivesBlack) {
  profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0,\"maxVideoFrameRate\":15}}");
  test::VieTraceLines trace;
  StatusRecorder observer;
  BlackFrameObserver frames;
  // The observer is registered process-wide, not per engine. It is declared before the engine and
  // unregistered only after terminate.
  ASSERT_EQ(0, registerVideoFrameObserver(&frames));
  std::unique_ptr<VideoEngine> engine(new VideoEngine(&observer, nullptr));
  ASSERT_EQ(0, engine->init()) << trace.Text(KovraRTC::kTraceError | KovraRTC::kTraceWarning);
  LoopbackListener listener(engine.get());
  engine->setListener(&listener);
  ASSERT_EQ(0, engine->setCaptureDevice(1024));
  ASSERT_EQ(0, engine->startCapture(nullptr))
      << trace.Text(KovraRTC::kTraceError | KovraRTC::kTraceWarning);
  engine->checkUserOffline();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends as soon as ten frames are back; the 20 seconds are only a limit, and running into it
  // shows up in the counts checked below.
  while (frames.decoded.load() < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(0, engine->stopCapture());
  listener.Stop();
  engine->stopRemoteRender();
  engine->deregisterTransport();
  EXPECT_EQ(0, engine->terminate());
  registerVideoFrameObserver(nullptr);

  EXPECT_GE(frames.captured.load(), 10);
  EXPECT_GE(frames.decoded.load(), 10) << "sent " << listener.sent.load() << " packets";
  // Captured pictures have not been through the codec yet, so they must be black to the exact
  // value.
  EXPECT_EQ(0, frames.capturedWorst.load());
  // A lossy codec may move a flat picture by a step or two.
  EXPECT_LE(frames.decodedWorst.load(), 2);
  // A frame of size zero would have no samples to stray and would pass the checks above, so the
  // size is checked too.
  EXPECT_GT(frames.width.load(), 0);
  EXPECT_GT(frames.height.load(), 0);
  std::lock_guard<std::mutex> lock(observer.mutex);
  EXPECT_TRUE(observer.errors.empty());
}

// An observer that counts what it is shown and answers as told.
class VetoingObserver : public IVideoFrameObserver {
 public:
  // The verdicts are fixed for the observer's lifetime, so callbacks can read them without a lock.
  VetoingObserver(bool passCaptured, bool passRender)
      : passCaptured_(passCaptured), passRender_(passRender) {}
  bool onCapturedFrame(ObservedFrame&) override {
    // Counts before answering, so refused frames are included.
    captured.fetch_add(1);
    return passCaptured_;
  }
  bool onFrameToRender(uint32_t uid, ObservedFrame&) override {
    if (uid == kLoopUid) toRender.fetch_add(1);
    return passRender_;
  }
  std::atomic<int> captured{0}, toRender{0};

 private:
  const bool passCaptured_;
  const bool passRender_;
};

// The frame observer's verdicts through the whole engine: a captured frame
// it refuses is neither encoded nor sent; a decoded frame it refuses is
// neither rendered nor announced, and decoding goes on.
TEST_F(VideoEngineLoopTest, FrameObserverVerdicts) {
  // Sending depends on the capture verdict alone; the render verdict decides only whether a first
  // frame is announced.
  struct Case {
    bool passCaptured, passRender;
    bool expectSent;
  } cases[] = {
      {true, true, true},
      {false, true, false},
      {true, false, true},
      {false, false, false},
  };
  profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0,\"maxVideoFrameRate\":15}}");
  // Each case builds its own observers, engine and listener, so all counters start at zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "captured " << c.passCaptured << ", render " << c.passRender);
    test::VieTraceLines trace;
    StatusRecorder observer;
    VetoingObserver frames(c.passCaptured, c.passRender);
    ASSERT_EQ(0, registerVideoFrameObserver(&frames));
    std::unique_ptr<VideoEngine> engine(new VideoEngine(&observer, nullptr));
    ASSERT_EQ(0, engine->init());
    LoopbackListener listener(engine.get());
    engine->setListener(&listener);
    ASSERT_EQ(0, engine->setCaptureDevice(0));
    ASSERT_EQ(0, engine->startCapture(nullptr))
        << trace.Text(KovraRTC::kTraceError | KovraRTC::kTraceWarning);
    // Until enough happened: ten frames back at user 7, or (nothing being
    // sent) thirty frames captured.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // When nothing should be sent there is no arrival to wait for, so thirty captured frames give
    // a wrongly sent packet time to show.
    while (std::chrono::steady_clock::now() < deadline &&
           (c.expectSent ? frames.toRender.load() < 10 : frames.captured.load() < 30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(0, engine->stopCapture());
    listener.Stop();
    engine->stopRemoteRender();
    engine->deregisterTransport();
    EXPECT_EQ(0, engine->terminate());
    // The observer is local to this pass of the loop, so it is unregistered before it goes out of
    // scope.
    registerVideoFrameObserver(nullptr);

    EXPECT_GE(frames.captured.load(), c.expectSent ? 10 : 30);
    if (c.expectSent) {
      EXPECT_GT(listener.sent.load(), 0);
      EXPECT_GE(frames.toRender.load(), 10);
      // Refused or not, every decoded frame is shown to the observer; a
      // refused one goes no further, so no first frame is announced.
      EXPECT_EQ(c.passRender, listener.firstDecoded.load());
    } else {
      // With nothing sent, nothing can come back, so the render callback must not have run for
      // user 7 either.
      EXPECT_EQ(0, listener.sent.load());
      EXPECT_EQ(0, frames.toRender.load());
    }
  }
}

}  // namespace
}  // namespace media
}  // namespace kovra
