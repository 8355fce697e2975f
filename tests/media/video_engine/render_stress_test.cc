// The render path on its real threads: starts, stops, removals, view-size
// changes and destroyed views from other threads while frames flow. Run
// under the sanitizers, it is where a data race or a lock-order inversion
// would show.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/render/incoming_video_stream.h"
#include "media/video_engine/send/vie_frame_provider_base.h"
#include "media/video_engine/receive/vie_render_manager.h"
#include "tests/media/video_engine/render_test_support.h"

namespace {

using KovraRTC::FrameCallbackTarget;
using KovraRTC::I420VideoFrame;
using KovraRTC::RenderStreamKey;
using KovraRTC::ViERenderer;

class StressRenderer;

// Renderers that tell a shared registry that they are alive, so that another
// thread can resize their views or end them. As the agent does, nothing is
// told under the registry's lock that takes a lock of the bridge: sizes are
// lock-free there, and the end of a view is told from the render thread.
class LiveViews {
 public:
  void add(StressRenderer* v) {
    std::lock_guard<std::mutex> lock(mutex_);
    views_.insert(v);
  }
  void remove(StressRenderer* v) {
    std::lock_guard<std::mutex> lock(mutex_);
    views_.erase(v);
  }
  template <typename F>
  void each(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* v : views_) f(v);
  }

 private:
  std::mutex mutex_;
  std::set<StressRenderer*> views_;
};

class StressRenderer : public kovra::media::IExternalVideoRender {
 public:
  StressRenderer(kovra::media::IExternalVideoViewCallback* view, LiveViews* live,
                 std::atomic<int>* delivered, std::atomic<int>* released)
      : view_(view), live_(live), delivered_(delivered), released_(released) {
    live_->add(this);
  }
  void release() override {
    live_->remove(this);
    released_->fetch_add(1);
    delete this;
  }
  int initialize() override { return 0; }
  int deliverFrame(const kovra::media::IVideoFrame& frame, int, bool) override {
    // Read every plane as a renderer would.
    unsigned sum = 0;
    for (int p = 0; p < 3; ++p)
      sum += frame.buffer(static_cast<kovra::media::IVideoFrame::PlaneType>(p))[0];
    delivered_->fetch_add(sum > 0 ? 1 : 1);
    // Now and then the view changes size from the render thread itself.
    if (++count_ % 7 == 0) view_->onViewSizeChanged(320 + count_ % 3, 240);
    if (end_asked_.load() && !end_told_) {
      end_told_ = true;
      view_->onViewDestroyed();
    }
    return 0;
  }
  // Any thread, under the registry's lock.
  void resize(int width, int height) { view_->onViewSizeChanged(width, height); }
  void askEnd() { end_asked_.store(true); }

 private:
  ~StressRenderer() override = default;
  kovra::media::IExternalVideoViewCallback* view_;
  LiveViews* live_;
  std::atomic<int>* delivered_;
  std::atomic<int>* released_;
  int count_ = 0;
  std::atomic<bool> end_asked_{false};
  bool end_told_ = false;  // render thread
};

class StressFactory : public kovra::media::IExternalVideoRenderFactory {
 public:
  kovra::media::IExternalVideoRender* createRenderInstance(
      const kovra::media::ExternalVideoRenerContext& context) override {
    created.fetch_add(1);
    return new StressRenderer(context.viewCallback, &live, &delivered, &released);
  }
  LiveViews live;
  std::atomic<int> created{0};
  std::atomic<int> delivered{0};
  std::atomic<int> released{0};
};

class Engine : public KovraRTC::ViEFrameProviderBase {
 public:
  Engine() : ViEFrameProviderBase(0, 0) {}
  int FrameCallbackChanged() override { return 0; }
};

TEST(RenderStressTest, StartsStopsResizesAndDestroyedViewsWhileFramesFlow) {
  StressFactory factory;
  kovra::media::setExternalVideoRenderFactory(&factory);
  kovra_test::RecordingListener listener;
  {
    KovraRTC::ViERenderManager manager(1);
    Engine engine;
    int view = 0;
    std::atomic<bool> done{false};
    constexpr uint32_t kUids[] = {11, 12, 13};

    std::thread producer([&] {
      KovraRTC::Clock* clock = KovraRTC::Clock::GetRealTimeClock();
      uint32_t ts = 3000;
      while (!done.load()) {
        for (uint32_t uid : kUids) {
          I420VideoFrame frame;
          kovra_test::MakeFrame(&frame, 64, 48, ts, clock->TimeInMilliseconds(),
                                static_cast<uint8_t>(ts));
          engine.DeliverFrameTo(&frame, uid);
        }
        ts += 3000;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::thread viewer([&] {
      int n = 0;
      while (!done.load()) {
        factory.live.each([&](StressRenderer* v) {
          // Each new size withholds a frame: resize now and then only, so
          // frames still get through on a slow machine.
          if (++n % 23 == 0) {
            v->askEnd();
          } else if (n % 4 == 0) {
            v->resize(640 + n % 5, 360);
          }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });

    // The engine's part: add, start, register; deregister, stop, remove.
    for (int round = 0; round < 30; ++round) {
      const uint32_t uid = kUids[round % 3];
      const RenderStreamKey key = RenderStreamKey::Remote(uid);
      ViERenderer* r = nullptr;
      {
        KovraRTC::ViERenderManagerScoped scope(manager);
        r = scope.Renderer(key);
      }
      if (r == nullptr) {
        r = manager.AddRenderStream(&listener, key, &view, 0, 0.f, 0.f, 1.f, 1.f, 0);
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(0, r->StartRender());
        ASSERT_EQ(0, engine.RegisterFrameCallback(FrameCallbackTarget::User(uid), r));
      } else {
        ASSERT_EQ(0, engine.DeregisterFrameCallback(r));
        ASSERT_EQ(0, r->StopRender());
        manager.RemoveRenderStream(key);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    done.store(true);
    producer.join();
    viewer.join();
    // What is left goes with the manager; the engine forgets it first.
    for (uint32_t uid : kUids) {
      KovraRTC::ViERenderManagerScoped scope(manager);
      if (ViERenderer* r = scope.Renderer(RenderStreamKey::Remote(uid)))
        engine.DeregisterFrameCallback(r);
    }
  }
  kovra::media::setExternalVideoRenderFactory(nullptr);
  // Every renderer made was released exactly once, and frames got through.
  EXPECT_EQ(factory.created.load(), factory.released.load());
  EXPECT_GT(factory.created.load(), 0);
  EXPECT_GT(factory.delivered.load(), 0);
}

}  // namespace

// Counts the frames its stream hands over and lets a test wait for them.
class CountingCallback : public KovraRTC::VideoRenderCallback {
 public:
  int32_t RenderFrame(uint32_t, I420VideoFrame&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++rendered_;
    }
    changed_.notify_all();
    return 0;
  }
  bool CheckViewSizeChanged(int&, int&) override { return false; }
  bool WaitFor(int n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return rendered_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int rendered_ = 0;
};

// An empty queue leaves the render thread asleep until a frame comes or the
// stream stops, not polling: a frame still goes out at once, and a stop
// does not wait out the idle sleep (kIdleWaitMs). The limits are far below
// that sleep and far above any scheduling delay.
TEST(RenderIdleTest, IdleThreadWakesForAFrameAndForStop) {
  const auto limit = std::chrono::milliseconds(KovraRTC::IncomingVideoStream::kIdleWaitMs / 2);
  for (int round = 0; round < 3; ++round) {
    KovraRTC::IncomingVideoStream stream(0, RenderStreamKey::Preview(4097));
    CountingCallback callback;
    stream.SetRenderCallback(&callback);
    ASSERT_EQ(0, stream.Start());
    for (int n = 1; n <= 3; ++n) {
      I420VideoFrame frame;
      kovra_test::MakeFrame(&frame, 32, 16, 3000u * static_cast<uint32_t>(n),
                            KovraRTC::Clock::GetRealTimeClock()->TimeInMilliseconds());
      ASSERT_EQ(0, stream.RenderFrame(4097, frame));
      EXPECT_TRUE(callback.WaitFor(n, limit)) << "frame " << n << " of round " << round;
    }
    // The thread is idle again; its stop must wake it.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(0, stream.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, limit);
    EXPECT_FALSE(stream.running());
  }
}
