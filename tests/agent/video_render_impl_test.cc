// The renderer the agent hands to the render module and the factory side of
// the channel table: finding the channel by view, the view size and
// destruction callbacks in both directions, and deliveries after the
// channel has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "agent/video_channel_table.h"
#include "agent/video_render_impl.h"
#include "agent/video_stream_channel.h"
#include "agent/websocket_server_manager.h"
#include "tests/fakes/i420_test_frame.h"
#include "tests/fakes/recording_video_channel_host.h"

namespace kovra {
namespace agent {
namespace {

class recording_render_callback final : public media::IExternalVideoViewCallback {
 public:
  void onViewSizeChanged(int width, int height) override {
    sizes.emplace_back(width, height);
  }
  void onViewDestroyed() override { ++destroyed; }

  std::vector<std::pair<int32_t, int32_t>> sizes;
  int destroyed = 0;
};

// The agent's table on its own; the agent derives from it the same way.
class test_channel_table final : public video_channel_table {};

class VideoRenderImplTest : public ::testing::Test {
 protected:
  std::shared_ptr<VideoStreamChannel> make_channel(uint32_t uid, int32_t view_width = 0,
                                                   int32_t view_height = 0) {
    channel_context record;
    record.state = CHANNEL_STATE_VIDEO;
    record.uid = uid;
    record.view_width = view_width;
    record.view_height = view_height;
    record.connection = connection_;
    return std::make_shared<VideoStreamChannel>(host_, record);
  }
  media::ExternalVideoRenerContext context_for(const void* view) {
    media::ExternalVideoRenerContext context;
    context.viewCallback = &callback_;
    context.view = const_cast<void*>(view);
    context.renderMode = 3;
    context.zOrder = 1;
    context.left = 0.25f;
    context.top = 0.5f;
    context.right = 0.75f;
    context.bottom = 1.0f;
    return context;
  }

  websocket_server_manager manager_;  // holds no server: sends fail
  fakes::recording_video_channel_host host_{manager_};
  std::shared_ptr<int> live_connection_ = std::make_shared<int>(0);
  connection_handle connection_ = live_connection_;
  recording_render_callback callback_;
  test_channel_table table_;
};

TEST_F(VideoRenderImplTest, FactoryFindsTheChannelByViewOnly) {
  auto channel = make_channel(7);
  auto other = make_channel(8);
  EXPECT_EQ(nullptr, table_.replace_channel(7, channel));
  EXPECT_EQ(nullptr, table_.replace_channel(8, other));

  EXPECT_EQ(nullptr, table_.createRenderInstance(context_for(nullptr)));
  int unknown = 0;
  EXPECT_EQ(nullptr, table_.createRenderInstance(context_for(&unknown)));

  media::IExternalVideoRender* render = table_.createRenderInstance(context_for(channel.get()));
  ASSERT_NE(nullptr, render);
  EXPECT_EQ(0, render->initialize());
  const VideoViewProperties props = channel->viewProperties();
  EXPECT_EQ(3, props.renderMode);
  EXPECT_EQ(1, props.zOrder);
  EXPECT_FLOAT_EQ(0.25f, props.left);
  EXPECT_FLOAT_EQ(0.5f, props.top);
  EXPECT_FLOAT_EQ(0.75f, props.right);
  EXPECT_FLOAT_EQ(1.0f, props.bottom);
  // The other channel got nothing.
  EXPECT_EQ(0, other->viewProperties().renderMode);
  render->release();
}

TEST_F(VideoRenderImplTest, PageViewSizeReachesTheRenderModuleWhenGiven) {
  struct size_case {
    int32_t width, height;
    bool reported;
  } cases[] = {{1280, 720, true}, {0, 720, false}, {1280, 0, false}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    callback_.sizes.clear();
    auto channel = make_channel(1, c.width, c.height);
    auto* render = new VideoRenderImpl(channel, context_for(channel.get()));
    if (c.reported) {
      ASSERT_EQ(1u, callback_.sizes.size());
      EXPECT_EQ(std::make_pair(c.width, c.height), callback_.sizes[0]);
    } else {
      EXPECT_TRUE(callback_.sizes.empty());
    }
    render->release();
  }
}

TEST_F(VideoRenderImplTest, ChannelEndReachesTheRenderModuleFromTheNextFrameOnce) {
  auto channel = make_channel(4);
  media::IExternalVideoRender* render = new VideoRenderImpl(channel, context_for(channel.get()));
  fakes::i420_test_frame frame(32, 32);
  // No server: the frame is built and counted but can't be sent.
  EXPECT_EQ(-1, render->deliverFrame(frame, 0, false));
  EXPECT_EQ(0, callback_.destroyed);

  // The channel may end on any thread; the render module hears of it on the
  // render thread, with the next frame, and only once.
  channel.reset();
  EXPECT_EQ(0, callback_.destroyed);
  EXPECT_EQ(-1, render->deliverFrame(frame, 0, false));
  EXPECT_EQ(1, callback_.destroyed);
  EXPECT_EQ(-1, render->deliverFrame(frame, 0, false));
  EXPECT_EQ(1, callback_.destroyed);
  render->release();  // with its channel gone
  EXPECT_EQ(1, callback_.destroyed);
}

TEST_F(VideoRenderImplTest, ReleasedRendererIsNoLongerCalledByItsChannel) {
  auto channel = make_channel(4);
  media::IExternalVideoRender* render = new VideoRenderImpl(channel, context_for(channel.get()));
  render->release();
  channel.reset();
  EXPECT_EQ(0, callback_.destroyed);
}

TEST_F(VideoRenderImplTest, RendererWithoutRenderCallbackIsSafe) {
  auto channel = make_channel(4, 640, 480);
  media::ExternalVideoRenerContext context = context_for(channel.get());
  context.viewCallback = nullptr;
  media::IExternalVideoRender* render = new VideoRenderImpl(channel, context);
  channel.reset();
  render->release();
  EXPECT_EQ(0, callback_.destroyed);
  EXPECT_TRUE(callback_.sizes.empty());
}

TEST_F(VideoRenderImplTest, RendererForAnAlreadyGoneChannelFailsItsFrames) {
  std::shared_ptr<VideoStreamChannel> none;
  media::IExternalVideoRender* render = new VideoRenderImpl(none, context_for(nullptr));
  fakes::i420_test_frame frame(16, 16);
  EXPECT_EQ(-1, render->deliverFrame(frame, 0, false));
  render->release();
}

TEST_F(VideoRenderImplTest, TableKeepsOneChannelPerUidAndHandsRemovedOnesBack) {
  auto first = make_channel(5);
  auto second = make_channel(5);
  EXPECT_EQ(nullptr, table_.replace_channel(5, first));
  EXPECT_EQ(first, table_.replace_channel(5, second));
  EXPECT_TRUE(table_.has_channel(5));
  EXPECT_FALSE(table_.has_channel(6));

  // A record of another connection for the same uid doesn't remove it.
  auto other_connection = std::make_shared<int>(1);
  channel_context stranger;
  stranger.uid = 5;
  stranger.connection = other_connection;
  EXPECT_EQ(nullptr, table_.remove_channel(stranger));
  EXPECT_TRUE(table_.has_channel(5));

  EXPECT_TRUE(table_.set_channel_mute_state(5, true));
  EXPECT_TRUE(second->muted());
  EXPECT_FALSE(table_.set_channel_mute_state(6, true));

  int32_t rate = -1, dropped = -1;
  EXPECT_TRUE(table_.get_channel_stats(5, &rate, &dropped));
  EXPECT_EQ(0, rate);
  EXPECT_EQ(0, dropped);
  EXPECT_FALSE(table_.get_channel_stats(6, &rate, &dropped));

  channel_context owner = second->record();
  EXPECT_EQ(second, table_.remove_channel(owner));
  EXPECT_FALSE(table_.has_channel(5));

  table_.replace_channel(1, make_channel(1));
  table_.replace_channel(2, make_channel(2));
  EXPECT_EQ(2u, table_.take_all_channels().size());
  EXPECT_FALSE(table_.has_channel(1));
}

TEST_F(VideoRenderImplTest, ChannelDroppedFromTheTableEndsOutsideTheLock) {
  auto channel = make_channel(9);
  table_.replace_channel(9, channel);
  media::IExternalVideoRender* render = table_.createRenderInstance(context_for(channel.get()));
  ASSERT_NE(nullptr, render);
  std::weak_ptr<VideoStreamChannel> watch = channel;
  channel.reset();
  // The table's reference keeps it alive; taking it out hands it back, and
  // it ends where the caller drops it, outside the table's lock.
  std::vector<video_channel_table::channel_ptr> removed = table_.take_all_channels();
  EXPECT_FALSE(watch.expired());
  EXPECT_TRUE(table_.channels_mutex().try_lock());
  table_.channels_mutex().unlock();
  removed.clear();
  EXPECT_TRUE(watch.expired());
  fakes::i420_test_frame frame(16, 16);
  EXPECT_EQ(-1, render->deliverFrame(frame, 0, false));
  EXPECT_EQ(1, callback_.destroyed);
  render->release();
}

// A renderer the render module has replaced hears nothing of the channel's
// end; the one bound last does.
TEST_F(VideoRenderImplTest, OnlyTheRendererBoundLastHearsTheChannelEnd) {
  auto channel = make_channel(2);
  recording_render_callback first_callback;
  media::ExternalVideoRenerContext first_context = context_for(channel.get());
  first_context.viewCallback = &first_callback;
  media::IExternalVideoRender* first = new VideoRenderImpl(channel, first_context);
  media::IExternalVideoRender* second = new VideoRenderImpl(channel, context_for(channel.get()));
  channel.reset();
  fakes::i420_test_frame frame(16, 16);
  EXPECT_EQ(-1, first->deliverFrame(frame, 0, false));
  EXPECT_EQ(-1, second->deliverFrame(frame, 0, false));
  EXPECT_EQ(0, first_callback.destroyed);
  EXPECT_EQ(1, callback_.destroyed);
  first->release();
  second->release();
}

// The channel's end and the renderer's release race on two threads: an
// unbind that returns has waited for a close already calling the renderer,
// and no close calls it afterwards.
TEST(VideoChannelCallbackSlotTest, UnbindWaitsForACloseInProgressAndStopsLaterOnes) {
  class slow_callback final : public IVideoChannelCallback {
   public:
    void onChannelClosed() override {
      {
        std::lock_guard<std::mutex> lock(mutex);
        in_call = true;
        ++calls;
      }
      changed.notify_all();
      // Widens the window in which an unbind that didn't wait would return.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lock(mutex);
      in_call = false;
    }
    void onViewChanged(int32_t, int32_t) override {}

    std::mutex mutex;
    std::condition_variable changed;
    bool in_call = false;
    int calls = 0;
  };

  slow_callback callback;
  VideoChannelCallbackSlot slot;
  slot.bind(&callback);
  std::thread closer([&] { slot.close(); });
  {
    std::unique_lock<std::mutex> lock(callback.mutex);
    ASSERT_TRUE(callback.changed.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return callback.calls == 1; }));
  }
  slot.unbind(&callback);
  {
    std::lock_guard<std::mutex> lock(callback.mutex);
    EXPECT_FALSE(callback.in_call);
  }
  closer.join();
  slot.close();  // nothing bound any more
  EXPECT_EQ(1, callback.calls);

  // Unbound before the close: never called.
  slow_callback other;
  slot.bind(&other);
  slot.unbind(&other);
  slot.close();
  EXPECT_EQ(0, other.calls);
}

// Real channels and renderers ending on two threads at once, many times
// over: run under a memory checker this shows any use of a freed renderer.
TEST_F(VideoRenderImplTest, ChannelEndAndRendererReleaseOnTwoThreads) {
  fakes::i420_test_frame frame(16, 16);
  for (int i = 0; i < 200; ++i) {
    auto channel = make_channel(3);
    media::IExternalVideoRender* render = new VideoRenderImpl(channel, context_for(channel.get()));
    std::atomic<int> ready{0};
    std::thread ender([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      channel.reset();
    });
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    render->release();
    ender.join();
  }
  // Released renderers never reach the render module.
  EXPECT_EQ(0, callback_.destroyed);
}

}  // namespace
}  // namespace agent
}  // namespace kovra
