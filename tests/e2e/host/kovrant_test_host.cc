// kovrant for the end-to-end tests: the real host program plus a test frame
// source standing in for the video engine, which this build doesn't have
// yet, and the means to complete a join on this machine (test_call_setup.h:
// a recording media engine and engine parameters such as the loopback
// service's control server). The frame source plays the render module's
// part through the same bridge the video engine will use: for every video
// stream channel the page sets up it asks the agent (the registered
// IExternalVideoRenderFactory) for a renderer and hands it raw I420 frames
// read from a file, at a steady rate, on a render thread of its own.
//
//   kovrant_test_host [kovrant options] [--test-frames FILE --test-frame-size WxH]
//                     [--test-fps N] [--test-in-call] [--test-media-engine]
//                     [--test-zelk HOST:PORT] [--test-parameters JSON]
//
// FILE holds whole I420 frames back to back (ffmpeg -pix_fmt yuv420p -f
// rawvideo), each W x H luma bytes and two planes of ceil(W/2) x ceil(H/2);
// they are shown in turn, from the first again after the last.
// --test-in-call stands in for a joined call: the agent sends frames only in
// a call, and the video tests join none; so the agent is marked in a call
// whenever a page has initialized it.
//
// Never shipped: it is built with the tests only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/rtc_engine_agent.h"
#include "hosts/linux/host_main.h"
#include "media/video_engine/external_video_render.h"
#include "tests/e2e/host/test_call_setup.h"
#include "tests/fakes/view_frame_base.h"

namespace {

using kovra::agent::rtc_engine_agent;
using kovra::media::ExternalVideoRenerContext;
using kovra::media::IExternalVideoRender;
using kovra::media::IExternalVideoViewCallback;
using kovra::media::IVideoFrame;

// Large enough for any camera; keeps a mistyped size from asking for
// gigabytes.
constexpr int kMaxSide = 4096;
constexpr uint64_t kMaxFileBytes = 1ull << 30;

// Digits only, within [low, high].
bool parse_int(const std::string& text, int low, int high, int& value) {
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

// One frame of the file, as the render module hands frames over: valid for
// the deliverFrame call only.
class file_frame final : public kovra::fakes::view_frame_base {
 public:
  file_frame(const uint8_t* data, int width, int height) : width_(width), height_(height) {
    const int chroma_width = (width + 1) / 2;
    const int chroma_height = (height + 1) / 2;
    planes_[0] = data;
    planes_[1] = data + static_cast<size_t>(width) * static_cast<size_t>(height);
    planes_[2] = planes_[1] + static_cast<size_t>(chroma_width) * static_cast<size_t>(chroma_height);
    strides_[0] = width;
    strides_[1] = strides_[2] = chroma_width;
  }
  const uint8_t* buffer(PlaneType plane) const override { return planes_[plane]; }
  int stride(PlaneType plane) const override { return strides_[plane]; }
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  const uint8_t* planes_[3];
  int strides_[3];
  int width_;
  int height_;
};

// The render module's side of one stream: the renderer and what it reports.
struct render_stream final : public IExternalVideoViewCallback {
  IExternalVideoRender* renderer = nullptr;
  std::atomic<bool> view_destroyed{false};

  void onViewSizeChanged(int, int) override {}
  void onViewDestroyed() override { view_destroyed.store(true); }
};

class test_frame_source final : public kovra::host::host_extension {
 public:
  int parse_option(int argc, char** argv, int index, std::string& error) override {
    const std::string arg = argv[index];
    if (arg == "--test-in-call") {
      in_call_ = true;
      return 1;
    }
    if (arg != "--test-frames" && arg != "--test-frame-size" && arg != "--test-fps") return 0;
    if (index + 1 >= argc || !argv[index + 1]) {
      error = arg + " needs a value";
      return -1;
    }
    const std::string value = argv[index + 1];
    if (arg == "--test-frames") {
      file_ = value;
    } else if (arg == "--test-fps") {
      if (!parse_int(value, 1, 240, fps_)) {
        error = "--test-fps takes 1 to 240, not \"" + value + "\"";
        return -1;
      }
    } else {
      const size_t x = value.find('x');
      if (x == std::string::npos || !parse_int(value.substr(0, x), 1, kMaxSide, width_) ||
          !parse_int(value.substr(x + 1), 1, kMaxSide, height_)) {
        error = "--test-frame-size takes WxH, each 1 to 4096, not \"" + value + "\"";
        return -1;
      }
    }
    return 2;
  }

  const char* usage() const override {
    return "test host only:\n"
           "  --test-frames FILE      raw I420 frames to render to every video stream\n"
           "  --test-frame-size WxH   size of those frames (needed with --test-frames)\n"
           "  --test-fps N            frames per second (default 30)\n"
           "  --test-in-call          mark the agent in a call whenever it is initialized\n";
  }

  int start(rtc_engine_agent& agent, std::string& error) override {
    if (file_.empty()) return 0;  // the plain program
    if (width_ == 0) {
      error = "--test-frames needs --test-frame-size";
      return -1;
    }
    if (load_frames(error) != 0) return -1;
    agent_ = &agent;
    thread_ = std::thread([this] { run(); });
    return 0;
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  int load_frames(std::string& error) {
    std::ifstream in(file_, std::ios::binary | std::ios::ate);
    if (!in) {
      error = "test frames \"" + file_ + "\" can't be read";
      return -1;
    }
    const std::streamoff size = in.tellg();
    frame_bytes_ = static_cast<size_t>(width_) * static_cast<size_t>(height_) +
                   2 * static_cast<size_t>((width_ + 1) / 2) * static_cast<size_t>((height_ + 1) / 2);
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxFileBytes ||
        static_cast<size_t>(size) % frame_bytes_ != 0) {
      error = "test frames \"" + file_ + "\": " + std::to_string(static_cast<long long>(size)) +
              " bytes is not a whole number of " + std::to_string(width_) + "x" +
              std::to_string(height_) + " I420 frames";
      return -1;
    }
    data_.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(data_.data()), size)) {
      error = "test frames \"" + file_ + "\" can't be read";
      return -1;
    }
    frame_count_ = data_.size() / frame_bytes_;
    return 0;
  }

  // The render thread: one frame per period to every stream.
  void run() {
    const auto period = std::chrono::microseconds(1000000 / fps_);
    auto next = std::chrono::steady_clock::now();
    size_t index = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
      }
      next += period;
      // The join success event would do this in a real call.
      if (in_call_ && agent_->is_initialized() && !agent_->is_in_channel())
        agent_->set_in_channel(true);
      update_streams();
      file_frame frame(data_.data() + index * frame_bytes_, width_, height_);
      for (auto& entry : streams_) {
        render_stream& stream = *entry.second;
        if (stream.renderer) stream.renderer->deliverFrame(frame, 0, false);
      }
      index = (index + 1) % frame_count_;
    }
    for (auto& entry : streams_)
      if (entry.second->renderer) entry.second->renderer->release();
    streams_.clear();
  }

  // A stream for every view (video stream channel) the agent has, as the
  // engine would add one for the view of each video canvas; streams whose
  // view has gone are removed, as the engine removes a stream with its user.
  void update_streams() {
    std::vector<const void*> views;
    {
      std::lock_guard<std::mutex> lock(agent_->channels_mutex());
      for (const auto& entry : agent_->channels())
        if (entry.second) views.push_back(entry.second.get());
    }
    for (auto it = streams_.begin(); it != streams_.end();) {
      const bool present = std::find(views.begin(), views.end(), it->first) != views.end();
      // A view reported destroyed may be a new channel at the old address:
      // drop the stream, and add it again below if the view is there.
      if (present && !it->second->view_destroyed.load()) {
        ++it;
        continue;
      }
      if (it->second->renderer) it->second->renderer->release();
      it = streams_.erase(it);
    }
    for (const void* view : views) {
      if (streams_.count(view)) continue;
      auto stream = std::make_unique<render_stream>();
      ExternalVideoRenerContext context;
      context.viewCallback = stream.get();
      context.view = const_cast<void*>(view);
      context.left = 0.0f;
      context.top = 0.0f;
      context.right = 1.0f;
      context.bottom = 1.0f;
      IExternalVideoRender* renderer = agent_->createRenderInstance(context);
      if (!renderer) continue;
      if (renderer->initialize() != 0) {
        renderer->release();
        continue;
      }
      stream->renderer = renderer;
      streams_.emplace(view, std::move(stream));
    }
  }

  std::string file_;
  int width_ = 0;
  int height_ = 0;
  int fps_ = 30;
  bool in_call_ = false;
  std::vector<uint8_t> data_;
  size_t frame_bytes_ = 0;
  size_t frame_count_ = 0;
  rtc_engine_agent* agent_ = nullptr;
  std::map<const void*, std::unique_ptr<render_stream>> streams_;  // render thread only
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// The host takes one extension: this one offers each option to the frame
// source and then to the call setup, and starts and stops them in turn.
class test_extensions final : public kovra::host::host_extension {
 public:
  int parse_option(int argc, char** argv, int index, std::string& error) override {
    const int taken = source_.parse_option(argc, argv, index, error);
    if (taken != 0) return taken;
    return call_.parse_option(argc, argv, index, error);
  }

  const char* usage() const override {
    if (usage_.empty()) usage_ = std::string(source_.usage()) + call_.usage();
    return usage_.c_str();
  }

  int start(rtc_engine_agent& agent, std::string& error) override {
    // The media engine goes in before frames or pages can reach an engine.
    if (call_.start(agent, error) != 0) return -1;
    return source_.start(agent, error);
  }

  void stop() override {
    source_.stop();
    call_.stop();
  }

 private:
  test_frame_source source_;
  kovra::testhost::test_call_setup call_;
  mutable std::string usage_;
};

}  // namespace

int main(int argc, char** argv) {
  test_extensions extensions;
  return kovra::host::run_host(argc, argv, &extensions);
}
