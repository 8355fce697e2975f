// Frames, listeners, renderers and factories the render path tests share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/video_common/external_video_render.h"
#include "media/video_engine/render/video_render_defines.h"
#include "media/video_processing/i420_video_frame.h"

namespace kovra_test {

using KovraRTC::I420VideoFrame;

// A frame of the given size whose Y plane starts with seed, timed as given.
inline void MakeFrame(I420VideoFrame* frame, int width, int height, uint32_t timestamp,
                      int64_t renderTimeMs, uint8_t seed = 0, int padding = 0) {
  // Rounds up so that an odd width keeps its last chroma column: width 5 gives 3, width 64 gives
  // 32.
  const int cw = (width + 1) / 2;
  // Padding widens the strides, not the picture, so a test can have rows longer than their visible
  // part.
  frame->CreateEmptyFrame(width, height, width + padding, cw + padding, cw + padding);
  for (int p = 0; p < 3; ++p) {
    auto plane = static_cast<I420VideoFrame::PlaneType>(p);
    uint8_t* b = frame->buffer(plane);
    const int size = frame->allocated_size(plane);
    // Fills the padding too. Steps of 1, 2 and 3 tell the planes apart: seed 1 gives 1, 2, 3 in Y,
    // 1, 3, 5 in U and 1, 4, 7 in V, wrapping at 256.
    for (int i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * (p + 1));
  }
  frame->set_timestamp(timestamp);
  frame->set_render_time_ms(renderTimeMs);
}

// a and b hold width and height; c holds the delay of a "stat" event and is 0 for the others.
struct ListenerEvent {
  std::string what;
  uint32_t uid;
  int a;
  int b;
  int c;
};

// Locked and atomic throughout, because with real render threads the callbacks come from other
// threads than the test's.
class RecordingListener : public KovraRTC::VideoRenderListener {
 public:
  void onFirstVideoFrameDrawed(uint32_t uid, int width, int height) override {
    add({"first", uid, width, height, 0});
  }
  void onRemoteVideoRenderStat(uint32_t uid, int width, int height, int delay) override {
    add({"stat", uid, width, height, delay});
  }
  bool onViewSizeChanged(uint32_t uid, int width, int height) override {
    add({"view", uid, width, height, 0});
    return true;
  }
  void onNewPicRendered(uint32_t uid, int width, int height) override {
    add({"pic", uid, width, height, 0});
  }
  // Counted only, not added to the events, so names() lists no receive reports.
  void onRemoteVideoRenderRecvStat(uint32_t uid) override {
    recv_stats.fetch_add(1);
    last_recv_uid.store(uid);
  }
  // Returns a copy, so a test can walk it while more events arrive.
  std::vector<ListenerEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // events() takes the lock itself; holding mutex_ here as well would deadlock.
    for (const auto& e : events()) out.push_back(e.what);
    return out;
  }
  std::atomic<int> recv_stats{0};
  std::atomic<uint32_t> last_recv_uid{0};

 private:
  void add(ListenerEvent e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<ListenerEvent> events_;
};

// Plain values copied out of the frame, which the render path still owns after the call.
struct Delivered {
  uint32_t timestamp;
  int width;
  int height;
  int rotation;
  bool mirrored;
  uint8_t first_y;
};

// An application renderer that records what it is handed.
class RecordingRenderer : public kovra::media::IExternalVideoRender {
 public:
  explicit RecordingRenderer(int initResult, std::atomic<int>* released)
      : init_result_(initResult), released_(released) {}
  // The only way to end a renderer, as its destructor is private. The counter belongs to the
  // factory, which must outlive it.
  void release() override {
    released_->fetch_add(1);
    delete this;
  }
  int initialize() override { return init_result_; }
  int deliverFrame(const kovra::media::IVideoFrame& frame, int rotation, bool mirrored) override {
    std::lock_guard<std::mutex> lock(mutex);
    delivered.push_back({frame.timestamp(), frame.width(), frame.height(), rotation, mirrored,
                         frame.buffer(kovra::media::IVideoFrame::kYPlane)[0]});
    // The first call finds copy null and gets a new frame; later calls pass that frame back to be
    // refilled.
    if (keep_copy) frame.copyFrame(&copy);
    // Must not free the frame the render path owns.
    const_cast<kovra::media::IVideoFrame&>(frame).release();
    return 0;
  }
  std::mutex mutex;
  std::vector<Delivered> delivered;
  bool keep_copy = false;
  kovra::media::IVideoFrame* copy = nullptr;
  kovra::media::IExternalVideoViewCallback* view = nullptr;

 private:
  ~RecordingRenderer() override {
    // The copy belongs to this renderer, unlike the frames it is handed.
    if (copy != nullptr) copy->release();
  }
  int init_result_;
  std::atomic<int>* released_;
};

class RecordingFactory : public kovra::media::IExternalVideoRenderFactory {
 public:
  kovra::media::IExternalVideoRender* createRenderInstance(
      const kovra::media::ExternalVideoRenerContext& context) override {
    // Counts requests, refused ones included, and the context is kept for those too.
    ++created;
    last_context = context;
    if (refuse) return nullptr;
    auto* r = new RecordingRenderer(init_result, &released);
    r->view = context.viewCallback;
    last = r;
    return r;
  }
  int created = 0;
  bool refuse = false;
  int init_result = 0;
  std::atomic<int> released{0};
  // Not owned, and dangling once that renderer is released.
  RecordingRenderer* last = nullptr;
  kovra::media::ExternalVideoRenerContext last_context;
};

}  // namespace kovra_test
