// Video frame delivery to the page: VideoStreamChannel building each frame
// and sending its four messages through the plain local server to a
// loopback client that reads as fast as it can, against a plain copy of the
// same bytes.
//
// Lockstep: one frame at a time, the next sent once the client holds the
// last (end-to-end rate, nothing trimmed). Streaming: frames back to back,
// stale ones trimmed as with a real page; received_fps is what the client
// got. The CPU column is the render thread's; process_cpu_us_per_frame adds
// the server and client threads (the client runs in this process too).
#include <time.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/video_stream_channel.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "tests/fakes/i420_test_frame.h"
#include "tests/fakes/recording_channel_event_handler.h"
#include "tests/fakes/recording_video_channel_host.h"

namespace {

using namespace kovra;
using ws_client = websocketpp::client<websocketpp::config::asio_client>;

double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Counts whole frames (a 20-byte header then three planes) on its own thread.
class counting_page {
 public:
  explicit counting_page(uint16_t port) {
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio();
    client_.set_open_handler([this](websocketpp::connection_hdl) { signal(opened_); });
    client_.set_message_handler([this](websocketpp::connection_hdl, ws_client::message_ptr m) {
      if (m->get_payload().size() == agent::VideoStreamChannel::kImageHeaderSize) {
        part_ = 1;
      } else if (part_ > 0 && ++part_ == 4) {
        part_ = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        ++frames_;
        changed_.notify_all();
      }
    });
    std::error_code ec;
    auto con = client_.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", ec);
    client_.connect(con);
    thread_ = std::thread([this] { client_.run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return opened_; });
  }
  ~counting_page() {
    client_.stop();
    thread_.join();
  }
  uint64_t frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  bool wait_frames(uint64_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_ >= n; });
  }

 private:
  void signal(bool& flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    flag = true;
    changed_.notify_all();
  }
  ws_client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool opened_ = false;
  uint64_t frames_ = 0;
  int part_ = 0;  // loop thread only
};

struct delivery_setup {
  fakes::recording_channel_event_handler handler;
  agent::websocket_server_manager manager;
  fakes::recording_video_channel_host host{manager};
  std::unique_ptr<counting_page> page;
  std::unique_ptr<agent::VideoStreamChannel> channel;

  bool start() {
    manager.set_event_handler(&handler);
    if (manager.start_unsecure(0, false) != 0) return false;
    page = std::make_unique<counting_page>(manager.get_server(0)->listening_port());
    if (!handler.wait_for_count(fakes::channel_event::established, 1)) return false;
    agent::channel_context record;
    record.state = agent::CHANNEL_STATE_VIDEO;
    record.uid = 1;
    record.connection = handler.nth(fakes::channel_event::established, 0).connection;
    manager.get_server(0)->set_clear_before_send(record.connection, true);
    channel = std::make_unique<agent::VideoStreamChannel>(host, record);
    return true;
  }
};

void BM_VideoDeliveryLockstep(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  delivery_setup setup;
  if (!setup.start()) {
    state.SkipWithError("server or client failed to start");
    return;
  }
  fakes::i420_test_frame frame(width, height);
  uint64_t sent = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    setup.channel->deliverFrame(frame, 0, false);
    ++sent;
    if (!setup.page->wait_frames(sent)) {
      state.SkipWithError("frame lost");
      return;
    }
  }
  const double cpu = process_cpu_seconds() - cpu_start;
  state.counters["fps"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  state.counters["process_cpu_us_per_frame"] = cpu * 1e6 / static_cast<double>(sent);
  state.SetBytesProcessed(static_cast<int64_t>(sent) *
                          static_cast<int64_t>(20 + ((width + 15) & ~15) * height * 3 / 2));
}

void BM_VideoDeliveryStreaming(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  delivery_setup setup;
  if (!setup.start()) {
    state.SkipWithError("server or client failed to start");
    return;
  }
  fakes::i420_test_frame frame(width, height);
  int32_t rate = 0, dropped = 0;
  setup.channel->getAndClearChannelStats(&rate, &dropped);
  const uint64_t received_before = setup.page->frames();
  uint64_t sent = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    setup.channel->deliverFrame(frame, 0, false);
    ++sent;
  }
  setup.channel->getAndClearChannelStats(&rate, &dropped);
  // Whatever wasn't dropped is still on its way.
  setup.page->wait_frames(received_before + sent - static_cast<uint64_t>(dropped));
  const double cpu = process_cpu_seconds() - cpu_start;
  const uint64_t received = setup.page->frames() - received_before;
  state.counters["received_fps"] =
      benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
  state.counters["dropped_share"] = static_cast<double>(dropped) / static_cast<double>(sent);
  state.counters["process_cpu_us_per_sent_frame"] = cpu * 1e6 / static_cast<double>(sent);
}

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A decoded frame to the socket, as a remote user's picture goes: the
// decoder copies the picture out of libvpx's image (rows with the library's
// 32-pixel border on each side, so the stride is the width plus 64) into
// its output frame, whose rows are padded to 16 only, and the channel
// writes that frame's rows into the buffers the connection sends.
// render_thread_us_per_frame is the CPU of the thread doing both (the
// decoding and render threads in the agent), lockstep with the page so
// that every frame is sent whole; the server thread's socket writes are in
// process_cpu_us_per_frame with the client's reading.
void BM_DecodedFrameToSocket(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int stride = width + 64;
  const int padded = (width + 15) & ~15;
  delivery_setup setup;
  if (!setup.start()) {
    state.SkipWithError("server or client failed to start");
    return;
  }
  fakes::i420_test_frame library_image(width, height, stride, stride / 2, 1);
  fakes::i420_test_frame decoded(width, height, padded, padded / 2, 2);
  uint64_t sent = 0;
  double render_cpu = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    for (int p = 0; p < 3; ++p) {
      const auto plane = static_cast<media::IVideoFrame::PlaneType>(p);
      const int rows = p == 0 ? height : (height + 1) / 2;
      const size_t row = static_cast<size_t>(p == 0 ? width : (width + 1) / 2);
      const int src_stride = library_image.stride(plane), dst_stride = decoded.stride(plane);
      for (int r = 0; r < rows; ++r) {
        std::memcpy(decoded.mutable_buffer(plane) + static_cast<size_t>(r) * dst_stride,
                    library_image.buffer(plane) + static_cast<size_t>(r) * src_stride, row);
      }
    }
    setup.channel->deliverFrame(decoded, 0, false);
    render_cpu += thread_cpu_seconds() - t0;
    ++sent;
    if (!setup.page->wait_frames(sent)) {
      state.SkipWithError("frame lost");
      return;
    }
  }
  const double cpu = process_cpu_seconds() - cpu_start;
  state.counters["render_thread_us_per_frame"] = render_cpu * 1e6 / static_cast<double>(sent);
  state.counters["process_cpu_us_per_frame"] = cpu * 1e6 / static_cast<double>(sent);
}

void BM_MemcpyFrame(benchmark::State& state) {
  const size_t width = static_cast<size_t>(state.range(0));
  const size_t height = static_cast<size_t>(state.range(1));
  const size_t bytes = 20 + ((width + 15) & ~size_t{15}) * height * 3 / 2;
  std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080});
}

BENCHMARK(BM_VideoDeliveryLockstep)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoDeliveryStreaming)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFrame)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodedFrameToSocket)->Args({640, 480})->Args({1280, 720})->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
