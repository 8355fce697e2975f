// kovrant for the end-to-end tests: the real host program plus a test frame
// source standing in for the video engine's decoders and capturer, and the
// means to complete a join on this machine (test_call_setup.h: a recording
// media engine and engine parameters such as the loopback service's control
// server). The frame source plays the engine's part of rendering: for every
// video stream channel the page sets up it adds a render stream to the
// engine's real render manager (remote uids as users, uid 0 as the local
// preview), registers the stream's renderer with a frame provider and feeds
// it raw I420 frames read from a file at a steady rate. The frames then take
// the real render path: the stream's render module and incoming render
// stream (queue and render thread), the external renderer bridge and the
// agent, registered as the external render factory, with its channel.
//
//   kovrant_test_host [kovrant options] [--test-frames FILE --test-frame-size WxH]
//                     [--test-fps N] [--test-in-call] [--test-media-engine]
//                     [--test-zelk HOST:PORT] [--test-parameters JSON]
//                     [--test-capture camera|screen] [--test-stride-pad N]
//                     [--test-render-delay MS] [--test-log-frames]
//
// FILE holds whole I420 frames back to back (ffmpeg -pix_fmt yuv420p -f
// rawvideo), each W x H luma bytes and two planes of ceil(W/2) x ceil(H/2);
// they are shown in turn, from the first again after the last; every stream
// starts at the first frame when it is added. --test-stride-pad N hands the
// engine frames whose rows are N bytes (chroma N/2) longer than the
// picture. --test-render-delay sets every remote stream's expected render
// delay. --test-log-frames prints a line "test frame UID N AT" to stdout for
// every frame given to a remote stream: N counts the stream's frames from 0,
// AT is the wall clock in ms modulo 2^32 (as the agent stamps frames).
// --test-in-call stands in for a joined call: the agent sends frames only in
// a call, and the video tests join none; so the agent is marked in a call
// whenever a page has initialized it.
//
// --test-engine-renders (with --test-media-engine) lets the engine decide
// which streams render, as it does in a call: the media engine's view
// entries are the real participant table's, and whenever the recording
// media engine is asked to start or stop a renderer (startRemoteRender,
// startLocalRender, stopLocalRender, stopRemoteRender, the parameters
// "che.video.peer.stop_render" and "che.video.peer.stop_all_renders") the
// source does what the engine would: it takes the user's bound view and
// render mode from the participant table, adds, starts and registers the
// render stream, or deregisters, stops and removes it. Renderers are then
// counted on their way out of the agent, and stdout says
// "test renderer started UID", "test renderer stopped UID",
// "test view destroyed UID" (the renderer told the bridge its view is
// gone) and "test renderer released UID" (uid 0 the preview).
//
// --test-capture puts a real capture device behind the local preview in
// place of the file: the first camera the camera back-ends list (the
// synthetic ones of KOVRANT_SYNTHETIC_CAMERA among them) or the X screen of
// DISPLAY, through the input manager and its capturer.
//
// Never shipped: it is built with the tests only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/rtc_engine_agent.h"
#include "tests/e2e/host/test_deployment.h"
#include "tests/e2e/host/test_video_entries.h"
#include "hosts/linux/host_main.h"
#include "media/video_common/external_video_render.h"
#include "tests/e2e/host/test_call_setup.h"
#include "media/base/system/clock.h"
#include "media/base/data/config.h"
#include "media/base/system/process_thread.h"
#include "media/video_engine/send/vie_input_manager.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/participant_manager.h"
#include "tests/fakes/recording_chat_engine.h"
#include "media/video_engine/render/video_render_defines.h"
#include "media/video_engine/send/vie_frame_provider_base.h"
#include "media/video_engine/receive/vie_render_manager.h"
#include "media/video_processing/i420_video_frame.h"

namespace {

using kovra::agent::rtc_engine_agent;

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

// The providers the video engine will be: decoded frames of a remote user
// are routed to that user's renderer; captured frames are broadcast to the
// preview.
class test_provider final : public KovraRTC::ViEFrameProviderBase {
 public:
  explicit test_provider(int id) : ViEFrameProviderBase(id, 0) {}
  int FrameCallbackChanged() override { return 0; }
};

// One render stream: the channel it was added for, and its renderer in the
// render manager.
struct render_stream {
  std::weak_ptr<kovra::agent::VideoStreamChannel> channel;
  KovraRTC::ViERenderer* renderer = nullptr;
  void* view = nullptr;  // with --test-engine-renders
  uint64_t frames = 0;   // given to it so far
};

uint32_t wall_clock_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void say(const char* what, uint32_t uid) {
  std::printf("test %s %u\n", what, uid);
  std::fflush(stdout);
}

// The agent's renderer with a count on its way: says when the bridge is
// told the view is gone and when the renderer is released, then passes on.
class counted_renderer final : public kovra::media::IExternalVideoRender,
                               public kovra::media::IExternalVideoViewCallback {
 public:
  counted_renderer(uint32_t uid, kovra::media::IExternalVideoViewCallback* bridge)
      : uid_(uid), bridge_(bridge) {}
  bool create(kovra::media::IExternalVideoRenderFactory& factory,
              const kovra::media::ExternalVideoRenerContext& context) {
    kovra::media::ExternalVideoRenerContext ours = context;
    ours.viewCallback = this;
    inner_ = factory.createRenderInstance(ours);
    return inner_ != nullptr;
  }
  void release() override {
    say("renderer released", uid_);
    if (inner_) inner_->release();
    delete this;
  }
  int initialize() override { return inner_->initialize(); }
  int deliverFrame(const kovra::media::IVideoFrame& frame, int rotation, bool mirrored) override {
    return inner_->deliverFrame(frame, rotation, mirrored);
  }
  void onViewSizeChanged(int width, int height) override {
    if (bridge_) bridge_->onViewSizeChanged(width, height);
  }
  void onViewDestroyed() override {
    say("view destroyed", uid_);
    if (bridge_) bridge_->onViewDestroyed();
  }

 private:
  ~counted_renderer() override = default;
  const uint32_t uid_;
  kovra::media::IExternalVideoViewCallback* const bridge_;
  kovra::media::IExternalVideoRender* inner_ = nullptr;
};

// Stands between the bridge and the agent's factory; knows the uid of each
// view the source starts a renderer for.
class counting_factory final : public kovra::media::IExternalVideoRenderFactory {
 public:
  void set_inner(kovra::media::IExternalVideoRenderFactory* inner) { inner_.store(inner); }
  kovra::media::IExternalVideoRenderFactory* inner() const { return inner_.load(); }
  void name_view(void* view, uint32_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    uids_[view] = uid;
  }
  kovra::media::IExternalVideoRender* createRenderInstance(
      const kovra::media::ExternalVideoRenerContext& context) override {
    kovra::media::IExternalVideoRenderFactory* inner = inner_.load();
    if (inner == nullptr) return nullptr;
    uint32_t uid = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = uids_.find(context.view);
      if (it == uids_.end()) return inner->createRenderInstance(context);
      uid = it->second;
    }
    counted_renderer* renderer = new counted_renderer(uid, context.viewCallback);
    if (!renderer->create(*inner, context)) {
      renderer->release();
      return nullptr;
    }
    return renderer;
  }

 private:
  std::atomic<kovra::media::IExternalVideoRenderFactory*> inner_{nullptr};
  std::mutex mutex_;
  std::map<void*, uint32_t> uids_;
};

class test_frame_source final : public kovra::host::host_extension {
 public:
  int start(rtc_engine_agent&, std::string&) override { return 0; }

  int parse_option(int argc, char** argv, int index, std::string& error) override {
    const std::string arg = argv[index];
    if (arg == "--test-in-call") {
      in_call_ = true;
      return 1;
    }
    if (arg == "--test-mirror") {
      mirror_ = true;
      return 1;
    }
    if (arg == "--test-log-frames") {
      log_frames_ = true;
      return 1;
    }
    if (arg == "--test-engine-renders") {
      engine_renders_ = true;
      return 1;
    }
    if (arg != "--test-frames" && arg != "--test-frame-size" && arg != "--test-fps" &&
        arg != "--test-rotation" && arg != "--test-rotation-offset" && arg != "--test-capture" &&
        arg != "--test-stride-pad" && arg != "--test-render-delay")
      return 0;
    if (index + 1 >= argc || !argv[index + 1]) {
      error = arg + " needs a value";
      return -1;
    }
    const std::string value = argv[index + 1];
    if (arg == "--test-frames") {
      file_ = value;
    } else if (arg == "--test-capture") {
      if (value != "camera" && value != "screen") {
        error = "--test-capture takes camera or screen, not \"" + value + "\"";
        return -1;
      }
      capture_ = value;
    } else if (arg == "--test-rotation" || arg == "--test-rotation-offset") {
      int degrees = 0;
      if (!parse_int(value, 0, 359, degrees)) {
        error = arg + " takes 0 to 359, not \"" + value + "\"";
        return -1;
      }
      (arg == "--test-rotation" ? rotation_ : rotation_offset_) = degrees;
    } else if (arg == "--test-stride-pad") {
      if (!parse_int(value, 0, 256, stride_pad_)) {
        error = "--test-stride-pad takes 0 to 256, not \"" + value + "\"";
        return -1;
      }
    } else if (arg == "--test-render-delay") {
      if (!parse_int(value, 0, 10000, render_delay_ms_)) {
        error = "--test-render-delay takes 0 to 10000, not \"" + value + "\"";
        return -1;
      }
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
           "  --test-rotation D       rotation of every frame, degrees\n"
           "  --test-rotation-offset D  the renderers' rotation offset, degrees\n"
           "  --test-mirror           remote streams shown mirrored\n"
           "  --test-stride-pad N     rows of the frames N bytes (chroma N/2) longer\n"
           "  --test-render-delay MS  expected render delay of remote streams\n"
           "  --test-log-frames       a stdout line per frame given to a remote stream\n"
           "  --test-engine-renders   streams render when the media engine is asked to\n"
           "                          (needs --test-media-engine)\n"
           "  --test-capture camera|screen  the preview from the first camera or the X screen\n"
           "  --test-in-call          mark the agent in a call whenever it is initialized\n";
  }

  bool engine_renders() const { return engine_renders_; }

  // engine: the recording media engine whose calls drive the renderers
  // with --test-engine-renders.
  int start(rtc_engine_agent& agent, kovra::fakes::RecordingChatEngine* engine,
            std::string& error) {
    if (file_.empty() && capture_.empty()) return 0;  // the plain program
    if (engine_renders_ && engine == nullptr) {
      error = "--test-engine-renders needs --test-media-engine";
      return -1;
    }
    media_engine_ = engine;
    if (!file_.empty()) {
      if (width_ == 0) {
        error = "--test-frames needs --test-frame-size";
        return -1;
      }
      if (load_frames(error) != 0) return -1;
    }
    if (!capture_.empty() && start_capture(error) != 0) return -1;
    agent_ = &agent;
    // As the agent registers itself with the engine's media adapter.
    if (engine_renders_) {
      counting_.set_inner(&agent);
      kovra::media::setExternalVideoRenderFactory(&counting_);
    } else {
      kovra::media::setExternalVideoRenderFactory(&agent);
    }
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
    kovra::media::setExternalVideoRenderFactory(nullptr);
    stop_capture();
  }

 private:
  // The capture device of --test-capture, started with the engine's
  // default request (the callbacks' best format, else 352 x 288 at 30).
  int start_capture(std::string& error) {
    process_thread_ = KovraRTC::ProcessThread::CreateProcessThread("VideoProcessThread");
    process_thread_->Start();
    inputs_.reset(new KovraRTC::ViEInputManager(0, config_));
    inputs_->SetModuleProcessThread(process_thread_);
    int result = 0;
    if (capture_ == "screen") {
      result = inputs_->CreateScreenCaptureDevice(capture_id_);
    } else {
      char name[256] = {0};
      char unique_id[1024] = {0};
      if (inputs_->NumberOfCaptureDevices() < 1 ||
          inputs_->GetDeviceName(0, name, sizeof(name), unique_id, sizeof(unique_id)) != 0) {
        error = "--test-capture camera: no camera";
        return -1;
      }
      result = inputs_->CreateCaptureDevice(unique_id, static_cast<uint32_t>(strlen(unique_id)),
                                            capture_id_);
    }
    if (result != 0) {
      error = "--test-capture " + capture_ + ": the device was not created (" +
              std::to_string(result) + ")";
      return -1;
    }
    KovraRTC::ViEInputManagerScoped scope(*inputs_);
    KovraRTC::ViECapturer* capturer = scope.Capture(capture_id_);
    capturer->EnableCapturePreDecimator(true);
    if (capturer->Start(kovra::media::IVideoEngine::CaptureCapability()) != 0) {
      error = "--test-capture " + capture_ + ": capture did not start";
      return -1;
    }
    return 0;
  }

  void stop_capture() {
    if (inputs_) {
      {
        KovraRTC::ViEInputManagerScoped scope(*inputs_);
        if (KovraRTC::ViECapturer* capturer = scope.Capture(capture_id_)) capturer->Stop();
      }
      inputs_->DestroyCaptureDevice(capture_id_);
      inputs_.reset();
    }
    if (process_thread_ != nullptr) {
      process_thread_->Stop();
      KovraRTC::ProcessThread::DestroyProcessThread(process_thread_);
      process_thread_ = nullptr;
    }
  }

  // Where the preview's frames come from.
  KovraRTC::ViEFrameProviderBase& preview_provider() {
    if (inputs_) {
      if (KovraRTC::ViEFrameProviderBase* provider = inputs_->ViEFrameProvider(capture_id_))
        return *provider;
    }
    return capturer_;
  }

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
    pad_frames();
    return 0;
  }

  // The frames as the engine gets them: rows of stride_y_ (chroma
  // stride_c_) bytes, the picture first; the padding is junk a renderer
  // must not show.
  void pad_frames() {
    const int cw = (width_ + 1) / 2;
    const int ch = (height_ + 1) / 2;
    stride_y_ = width_ + stride_pad_;
    stride_c_ = cw + stride_pad_ / 2;
    if (stride_pad_ == 0) return;
    const size_t y_size = static_cast<size_t>(stride_y_) * static_cast<size_t>(height_);
    const size_t c_size = static_cast<size_t>(stride_c_) * static_cast<size_t>(ch);
    std::vector<uint8_t> padded(frame_count_ * (y_size + 2 * c_size), 0xA5);
    auto copy_plane = [](uint8_t* dst, int dst_stride, const uint8_t* src, int cols, int rows) {
      for (int r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<size_t>(r) * static_cast<size_t>(dst_stride),
                    src + static_cast<size_t>(r) * static_cast<size_t>(cols), static_cast<size_t>(cols));
    };
    for (size_t k = 0; k < frame_count_; ++k) {
      const uint8_t* src = data_.data() + k * frame_bytes_;
      uint8_t* dst = padded.data() + k * (y_size + 2 * c_size);
      copy_plane(dst, stride_y_, src, width_, height_);
      src += static_cast<size_t>(width_) * static_cast<size_t>(height_);
      copy_plane(dst + y_size, stride_c_, src, cw, ch);
      src += static_cast<size_t>(cw) * static_cast<size_t>(ch);
      copy_plane(dst + y_size + c_size, stride_c_, src, cw, ch);
    }
    data_.swap(padded);
    frame_bytes_ = y_size + 2 * c_size;
  }

  // The source thread: one frame per period to every stream, through the
  // render manager, its modules and incoming render streams, and the
  // external renderer bridge to the agent's channels.
  void run() {
    const auto period = std::chrono::microseconds(1000000 / fps_);
    auto next = std::chrono::steady_clock::now();
    uint32_t timestamp = 90000;
    KovraRTC::Clock* clock = KovraRTC::Clock::GetRealTimeClock();
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
      }
      next += period;
      // The join success event would do this in a real call.
      if (in_call_ && agent_->is_initialized() && !agent_->is_in_channel())
        agent_->set_in_channel(true);
      if (engine_renders_)
        drive_renderers();
      else
        update_streams();
      if (frame_count_ == 0) continue;  // the preview comes from the capture device
      const int ch = (height_ + 1) / 2;
      const int y_size = stride_y_ * height_;
      const int c_size = stride_c_ * ch;
      for (auto& entry : streams_) {
        const uint64_t count = entry.second.frames++;
        const uint8_t* y = data_.data() + static_cast<size_t>(count % frame_count_) * frame_bytes_;
        const uint8_t* u = y + y_size;
        const uint8_t* v = u + c_size;
        // Each stream gets a frame of its own, as each user's decoder
        // gives one: the render queue takes the frame's buffers.
        KovraRTC::I420VideoFrame frame;
        if (frame.CreateFrame(y_size, y, c_size, u, c_size, v, width_, height_, stride_y_,
                              stride_c_, stride_c_) != 0)
          continue;
        frame.set_timestamp(timestamp);
        frame.set_rotation(rotation_);
        frame.set_render_time_ms(clock->TimeInMilliseconds());
        if (entry.first.preview()) {
          if (!inputs_) capturer_.DeliverFrame(&frame);
        }
        else {
          if (log_frames_)
            std::printf("test frame %u %llu %u\n", entry.first.id,
                        static_cast<unsigned long long>(count), wall_clock_ms());
          engine_.DeliverFrameTo(&frame, entry.first.id);
        }
      }
      if (log_frames_) std::fflush(stdout);
      timestamp += 90000u / static_cast<uint32_t>(fps_);
    }
    for (auto it = streams_.begin(); it != streams_.end();) it = remove_stream(it);
  }

  using stream_map = std::map<KovraRTC::RenderStreamKey, render_stream>;

  // As the engine stops a renderer: deregister, stop, remove. No agent
  // lock is held here: removal joins the stream's render thread.
  stream_map::iterator remove_stream(stream_map::iterator it) {
    KovraRTC::ViERenderer* renderer = it->second.renderer;
    (it->first.preview() ? preview_provider() : engine_).DeregisterFrameCallback(renderer);
    renderer->StopRender();
    manager_.RemoveRenderStream(it->first);
    return streams_.erase(it);
  }

  // A stream for every view (video stream channel) the agent has, as the
  // engine adds one for the view of each video canvas; streams whose channel
  // has gone (or was replaced) are removed, as the engine removes a stream
  // with its user.
  void update_streams() {
    std::vector<std::pair<uint32_t, std::shared_ptr<kovra::agent::VideoStreamChannel>>> views;
    {
      std::lock_guard<std::mutex> lock(agent_->channels_mutex());
      for (const auto& entry : agent_->channels())
        if (entry.second) views.emplace_back(entry.first, entry.second);
    }
    auto key_of = [](uint32_t uid) {
      return uid == 0 ? KovraRTC::RenderStreamKey::Preview(kPreviewCaptureId)
                      : KovraRTC::RenderStreamKey::Remote(uid);
    };
    for (auto it = streams_.begin(); it != streams_.end();) {
      std::shared_ptr<kovra::agent::VideoStreamChannel> current = it->second.channel.lock();
      bool present = false;
      for (const auto& view : views)
        if (key_of(view.first) == it->first && view.second == current) present = current != nullptr;
      if (present) {
        ++it;
        continue;
      }
      current.reset();
      it = remove_stream(it);
    }
    for (auto& view : views) {
      const KovraRTC::RenderStreamKey key = key_of(view.first);
      if (streams_.count(key)) continue;
      // Mirrored as the engine asks for it: the area's left and right
      // exchanged.
      const bool mirrored = mirror_ && !key.preview();
      KovraRTC::ViERenderer* renderer = manager_.AddRenderStream(
          nullptr, key, view.second.get(), 0, mirrored ? 1.0f : 0.0f, 0.0f, mirrored ? 0.0f : 1.0f,
          1.0f, 0);
      if (renderer == nullptr) continue;
      renderer->SetRotateInfo(rotation_, rotation_offset_);
      if (!key.preview() && render_delay_ms_ > 0) renderer->SetExpectedRenderDelay(render_delay_ms_);
      if (renderer->StartRender() != 0) {
        manager_.RemoveRenderStream(key);
        continue;
      }
      if (key.preview())
        preview_provider().RegisterFrameCallback(KovraRTC::FrameCallbackTarget::Preview(), renderer);
      else
        engine_.RegisterFrameCallback(KovraRTC::FrameCallbackTarget::User(key.id), renderer);
      streams_[key] = render_stream{view.second, renderer};
    }
    views.clear();
  }

  // The engine's part: the recording media engine's new calls, in order.
  void drive_renderers() {
    const std::vector<std::string> calls = media_engine_->calls();
    if (calls.size() < seen_calls_) seen_calls_ = 0;  // cleared
    for (; seen_calls_ < calls.size(); ++seen_calls_) {
      const std::string& call = calls[seen_calls_];
      unsigned long uid = 0;
      if (std::sscanf(call.c_str(), "startRemoteRender(%lu)", &uid) == 1) {
        start_renderer(static_cast<uint32_t>(uid));
      } else if (call == "startLocalRender()") {
        start_renderer(0);
      } else if (call == "stopLocalRender()") {
        stop_renderers(true, false, 0);
      } else if (call == "stopRemoteRender()" || mentions(call, "che.video.peer.stop_all_renders", "true")) {
        stop_renderers(false, true, 0);
      } else if (const char* value = mentions(call, "che.video.peer.stop_render", nullptr)) {
        if (std::sscanf(value, "%lu", &uid) == 1) stop_renderers(false, false, static_cast<uint32_t>(uid));
      }
    }
  }

  // The value after the parameter name in a recorded call (its quotes,
  // colon or comma skipped), when it is there and starts with want.
  static const char* mentions(const std::string& call, const char* name, const char* want) {
    const size_t at = call.find(name);
    if (at == std::string::npos) return nullptr;
    const char* p = call.c_str() + at + std::strlen(name);
    while (*p == '"' || *p == ':' || *p == ',' || *p == ' ') ++p;
    if (want != nullptr && std::strncmp(p, want, std::strlen(want)) != 0) return nullptr;
    return p;
  }

  static KovraRTC::RenderStreamKey key_of(uint32_t uid) {
    return uid == 0 ? KovraRTC::RenderStreamKey::Preview(kPreviewCaptureId)
                    : KovraRTC::RenderStreamKey::Remote(uid);
  }

  // As the engine starts a user's renderer: the view and render mode the
  // participant table bound, read under its lock; the stream added after
  // the lock is let go.
  void start_renderer(uint32_t uid) {
    void* view = nullptr;
    int mode = 0;
    {
      kovra::ParticipantManager::ParametersGuard record =
          kovra::media::gParticipantsManager().LockParameters(uid);
      if (record) {
        view = record->view.view;
        mode = record->renderMode;
      }
    }
    if (view == nullptr) {
      say("renderer without view", uid);
      return;
    }
    const KovraRTC::RenderStreamKey key = key_of(uid);
    auto existing = streams_.find(key);
    if (existing != streams_.end()) {
      if (existing->second.view == view) return;
      say("renderer stopped", uid);
      remove_stream(existing);
    }
    // The agent registers itself with the engine when a page initializes;
    // the count stays in front of it.
    kovra::media::IExternalVideoRenderFactory* current = kovra::media::getExternalVideoRenderFactory();
    if (current != nullptr && current != &counting_) {
      counting_.set_inner(current);
      kovra::media::setExternalVideoRenderFactory(&counting_);
    }
    counting_.name_view(view, uid);
    const bool mirrored = mirror_ && !key.preview();
    KovraRTC::ViERenderer* renderer =
        manager_.AddRenderStream(nullptr, key, view, 0, mirrored ? 1.0f : 0.0f, 0.0f,
                                 mirrored ? 0.0f : 1.0f, 1.0f, mode);
    if (renderer == nullptr) {
      say("renderer refused", uid);
      return;
    }
    renderer->SetRotateInfo(rotation_, rotation_offset_);
    if (!key.preview() && render_delay_ms_ > 0) renderer->SetExpectedRenderDelay(render_delay_ms_);
    if (renderer->StartRender() != 0) {
      manager_.RemoveRenderStream(key);
      say("renderer refused", uid);
      return;
    }
    if (key.preview())
      preview_provider().RegisterFrameCallback(KovraRTC::FrameCallbackTarget::Preview(), renderer);
    else
      engine_.RegisterFrameCallback(KovraRTC::FrameCallbackTarget::User(uid), renderer);
    render_stream stream;
    stream.renderer = renderer;
    stream.view = view;
    streams_[key] = stream;
    say("renderer started", uid);
  }

  // The preview, every remote stream, or the one of uid.
  void stop_renderers(bool preview, bool remote, uint32_t uid) {
    for (auto it = streams_.begin(); it != streams_.end();) {
      const bool hit = it->first.preview() ? preview
                                           : (remote || (uid != 0 && it->first.id == uid));
      if (!hit) {
        ++it;
        continue;
      }
      const uint32_t who = it->first.preview() ? 0 : it->first.id;
      say("renderer stopped", who);
      it = remove_stream(it);
    }
  }

  static constexpr int kPreviewCaptureId = 4097;

  std::string file_;
  std::string capture_;
  KovraRTC::Config config_;
  KovraRTC::ProcessThread* process_thread_ = nullptr;
  std::unique_ptr<KovraRTC::ViEInputManager> inputs_;
  int capture_id_ = -1;
  int width_ = 0;
  int height_ = 0;
  int fps_ = 30;
  int rotation_ = 0;
  int rotation_offset_ = 0;
  bool mirror_ = false;
  bool log_frames_ = false;
  bool engine_renders_ = false;
  kovra::fakes::RecordingChatEngine* media_engine_ = nullptr;
  size_t seen_calls_ = 0;  // source thread only
  counting_factory counting_;
  int stride_pad_ = 0;
  int stride_y_ = 0;
  int stride_c_ = 0;
  int render_delay_ms_ = 0;
  bool in_call_ = false;
  std::vector<uint8_t> data_;
  size_t frame_bytes_ = 0;
  size_t frame_count_ = 0;
  rtc_engine_agent* agent_ = nullptr;
  KovraRTC::ViERenderManager manager_{0};
  test_provider engine_{0};
  test_provider capturer_{kPreviewCaptureId};
  stream_map streams_;  // source thread only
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
    int taken = source_.parse_option(argc, argv, index, error);
    if (taken != 0) return taken;
    taken = deployment_.parse_option(argc, argv, index, error);
    if (taken != 0) return taken;
    taken = video_entries_.parse_option(argc, argv, index, error);
    if (taken != 0) return taken;
    return call_.parse_option(argc, argv, index, error);
  }

  const char* usage() const override {
    if (usage_.empty()) usage_ = std::string(source_.usage()) + call_.usage() + deployment_.usage() +
                               video_entries_.usage();
    return usage_.c_str();
  }

  int start(rtc_engine_agent& agent, std::string& error) override {
    // The media engine goes in before frames or pages can reach an engine.
    call_.use_participant_entries(source_.engine_renders());
    if (deployment_.start(agent, error) != 0) return -1;
    if (video_entries_.start(agent, error) != 0) return -1;
    if (call_.start(agent, error) != 0) return -1;
    return source_.start(agent, call_.engine(), error);
  }

  void stop() override {
    source_.stop();
    call_.stop();
    deployment_.stop();
  }

 private:
  test_frame_source source_;
  kovra::testhost::test_call_setup call_;
  kovra::testhost::test_deployment deployment_;
  kovra::testhost::test_video_entries video_entries_;
  mutable std::string usage_;
};

}  // namespace

int main(int argc, char** argv) {
  test_extensions extensions;
  return kovra::host::run_host(argc, argv, &extensions);
}
