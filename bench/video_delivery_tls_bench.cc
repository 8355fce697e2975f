// What delivering video to a page costs the agent, with the page in a
// process of its own so that only the agent's work is measured:
//
// - BM_MemcpyI420Frame: one plain copy of a 1080p I420 frame's three planes,
//   the least any delivery has to spend (the frame is valid only during the
//   render call, so it is copied at least once).
// - BM_ChannelFramePath: VideoStreamChannel::deliverFrame for a 1080p frame
//   (header, planes packed, four messages queued) on the render thread,
//   frames back to back to a page that reads as fast as it can; the CPU
//   column is the render thread's. Argument 0 plain, 1 TLS.
// - BM_TlsDelivery1080p30: 1080p frames at 30 per second for a few seconds
//   over wss, as a camera would bring them; server_cores is the CPU time of
//   this process (render thread plus the server's loop, TLS included) per
//   second of wall time, received_fps what the page got; memcpy_us_per_frame
//   is a plain copy of the same frames at the same pace, to set
//   render_us_per_frame against (paced, the frames are no longer cached).
//
// The page is a WebSocket++ client in a process of its own (this program
// with --page URI) that counts whole frames and reports them when told to
// stop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/video_stream_channel.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "tests/fakes/i420_test_frame.h"
#include "tests/fakes/recording_channel_event_handler.h"
#include "tests/fakes/recording_video_channel_host.h"
#include "tests/support/test_paths.h"

namespace {

using namespace kovra;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double seconds_of(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

double process_cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// Exact, where getrusage's per-thread figures move in scheduler ticks.
double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The page's side, in its own process: connects, counts frames (a 20-byte
// header followed by three planes) until stop_fd reaches its end.
template <typename Config>
uint64_t run_page(const std::string& uri, int stop_fd) {
  using client_type = websocketpp::client<Config>;
  client_type client;
  client.clear_access_channels(websocketpp::log::alevel::all);
  client.clear_error_channels(websocketpp::log::elevel::all);
  client.init_asio();
  if constexpr (!std::is_same_v<Config, websocketpp::config::asio_client>) {
    // A benchmark trusts its own freshly made certificate without checking.
    client.set_tls_init_handler([](websocketpp::connection_hdl) {
      namespace ssl = websocketpp::lib::asio::ssl;
      auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
      ctx->set_verify_mode(ssl::verify_none);
      return ctx;
    });
  }
  uint64_t frames = 0;
  int part = 0;
  client.set_message_handler([&](websocketpp::connection_hdl, typename client_type::message_ptr m) {
    if (m->get_payload().size() == agent::VideoStreamChannel::kImageHeaderSize) {
      part = 1;
    } else if (part > 0 && ++part == 4) {
      part = 0;
      ++frames;
    }
  });
  std::error_code ec;
  auto con = client.get_connection(uri, ec);
  if (ec) return 0;
  client.connect(con);
  std::thread stopper([&] {
    char byte;
    while (read(stop_fd, &byte, 1) > 0) {
    }
    client.stop();
  });
  client.run();
  stopper.join();
  return frames;
}

// A page in a process of its own: this program again, run with --page URI
// (posix_spawn, so no page of the agent's memory is shared copy-on-write
// with it). Its standard input closing tells it to stop; it answers with the
// number of frames on its standard output.
class page_process {
 public:
  page_process() = default;
  page_process(const page_process&) = delete;
  page_process& operator=(const page_process&) = delete;

  bool start(const std::string& uri) {
    int stop_pipe[2], result_pipe[2];
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) return false;
    if (pipe2(result_pipe, O_CLOEXEC) != 0) {
      close(stop_pipe[0]);
      close(stop_pipe[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stop_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, result_pipe[1], 1);
    std::string self = "/proc/self/exe";
    std::string flag = "--page";
    std::string target = uri;
    char* args[] = {self.data(), flag.data(), target.data(), nullptr};
    const int rc = posix_spawn(&pid_, self.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(stop_pipe[0]);
    close(result_pipe[1]);
    stop_fd_ = stop_pipe[1];
    result_fd_ = result_pipe[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Stops the page and returns the frames it received.
  uint64_t stop() {
    if (pid_ <= 0) return 0;
    close(stop_fd_);
    stop_fd_ = -1;
    std::string out;
    char buffer[64];
    ssize_t n;
    while ((n = read(result_fd_, buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return std::strtoull(out.c_str(), nullptr, 10);
  }

  ~page_process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stop_fd_, result_fd_})
      if (fd >= 0) close(fd);
  }

 private:
  pid_t pid_ = -1;
  int stop_fd_ = -1;
  int result_fd_ = -1;
};

// A certificate made by the project's own script in a temporary folder.
class temporary_certificate {
 public:
  temporary_certificate() {
    char pattern[] = "/tmp/kovra-bench-cert-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    const std::string command = std::string("'") + KOVRA_SOURCE_DIR + "/scripts/gen-cert' '" +
                                dir_ + "/Resources' >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }
  ~temporary_certificate() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  std::string resources() const { return dir_ + "/Resources"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// The agent's side: a server, the page's video connection and its channel.
struct delivery {
  fakes::recording_channel_event_handler handler;
  agent::websocket_server_manager manager;
  fakes::recording_video_channel_host host{manager};
  page_process page;
  std::unique_ptr<agent::VideoStreamChannel> channel;
  std::unique_ptr<temporary_certificate> certificate;

  // An error text, or empty.
  std::string start(bool secure) {
    manager.set_event_handler(&handler);
    if (secure) {
      certificate = std::make_unique<temporary_certificate>();
      if (!certificate->ok()) return "scripts/gen-cert failed";
      if (manager.start_secure(0, certificate->resources(), false) != 0)
        return "TLS server failed to start";
    } else if (manager.start_unsecure(0, false) != 0) {
      return "server failed to start";
    }
    const std::string uri = std::string(secure ? "wss" : "ws") + "://127.0.0.1:" +
                            std::to_string(manager.get_server(0)->listening_port()) + "/";
    if (!page.start(uri)) return "page process failed to start";
    if (!handler.wait_for_count(fakes::channel_event::established, 1, 10000))
      return "page did not connect";
    agent::channel_context record;
    record.state = agent::CHANNEL_STATE_VIDEO;
    record.uid = 1;
    record.connection = handler.nth(fakes::channel_event::established, 0).connection;
    manager.get_server(0)->set_clear_before_send(record.connection, true);
    channel = std::make_unique<agent::VideoStreamChannel>(host, record);
    return std::string();
  }
};

void BM_MemcpyI420Frame(benchmark::State& state) {
  fakes::i420_test_frame frame(kWidth, kHeight);
  const size_t sizes[3] = {static_cast<size_t>(kWidth) * kHeight,
                           static_cast<size_t>(kWidth / 2) * (kHeight / 2),
                           static_cast<size_t>(kWidth / 2) * (kHeight / 2)};
  std::vector<uint8_t> out(sizes[0] + sizes[1] + sizes[2]);
  for (auto _ : state) {
    uint8_t* dst = out.data();
    for (int p = 0; p < 3; ++p) {
      std::memcpy(dst, frame.buffer(static_cast<media::IVideoFrame::PlaneType>(p)), sizes[p]);
      dst += sizes[p];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(out.size()));
}

void BM_ChannelFramePath(benchmark::State& state) {
  const bool secure = state.range(0) != 0;
  delivery d;
  const std::string error = d.start(secure);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  fakes::i420_test_frame frame(kWidth, kHeight);
  int32_t rate = 0, dropped = 0;
  d.channel->getAndClearChannelStats(&rate, &dropped);
  uint64_t sent = 0;
  for (auto _ : state) {
    d.channel->deliverFrame(frame, 0, false);
    ++sent;
  }
  d.channel->getAndClearChannelStats(&rate, &dropped);
  state.counters["dropped_share"] =
      sent ? static_cast<double>(dropped) / static_cast<double>(sent) : 0.0;
  state.SetLabel(secure ? "wss" : "ws");
  d.page.stop();
}

void BM_TlsDelivery1080p30(benchmark::State& state) {
  constexpr int kFps = 30;
  constexpr int kSeconds = 4;
  delivery d;
  const std::string error = d.start(true);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Frames differ from one to the next, as a camera's do.
  std::vector<std::unique_ptr<fakes::i420_test_frame>> frames;
  for (uint32_t seed = 0; seed < 4; ++seed)
    frames.push_back(std::make_unique<fakes::i420_test_frame>(kWidth, kHeight, 0, 0, seed));
  // A plain copy of the same frames at the same pace, for comparison: at 30
  // frames a second the planes are no longer in the caches, so the copy
  // costs more than back to back.
  const auto period = std::chrono::microseconds(1000000 / kFps);
  double memcpy_us_per_frame = 0;
  {
    std::vector<std::vector<uint8_t>> targets(3, std::vector<uint8_t>(kWidth * kHeight * 3 / 2));
    const size_t sizes[3] = {static_cast<size_t>(kWidth) * kHeight,
                             static_cast<size_t>(kWidth / 2) * (kHeight / 2),
                             static_cast<size_t>(kWidth / 2) * (kHeight / 2)};
    const auto start = std::chrono::steady_clock::now();
    double cpu = 0;
    for (int i = 0; i < kFps; ++i) {
      std::this_thread::sleep_until(start + period * i);
      const double before = thread_cpu_seconds();
      const fakes::i420_test_frame& frame = *frames[static_cast<size_t>(i) % frames.size()];
      uint8_t* dst = targets[static_cast<size_t>(i) % targets.size()].data();
      for (int p = 0; p < 3; ++p) {
        std::memcpy(dst, frame.buffer(static_cast<media::IVideoFrame::PlaneType>(p)), sizes[p]);
        dst += sizes[p];
      }
      benchmark::ClobberMemory();
      cpu += thread_cpu_seconds() - before;
    }
    memcpy_us_per_frame = cpu * 1e6 / kFps;
  }
  // The first frames set up the send buffers; a camera's stream runs for
  // long after.
  int32_t rate = 0, dropped = 0;
  d.channel->getAndClearChannelStats(&rate, &dropped);
  const int warm_up = kFps / 3;
  {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < warm_up; ++i) {
      std::this_thread::sleep_until(start + period * i);
      d.channel->deliverFrame(*frames[static_cast<size_t>(i) % frames.size()], 0, false);
    }
    std::this_thread::sleep_until(start + period * warm_up);
  }
  d.channel->getAndClearChannelStats(&rate, &dropped);
  const uint64_t warm_up_received = static_cast<uint64_t>(warm_up - dropped);
  for (auto _ : state) {
    const double process_start = process_cpu_seconds();
    const double thread_start = thread_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    int sent = 0;
    for (; sent < kFps * kSeconds; ++sent) {
      std::this_thread::sleep_until(wall_start + period * sent);
      d.channel->deliverFrame(*frames[static_cast<size_t>(sent) % frames.size()], 0, false);
    }
    // The last frame's period, so that its sending is inside the window.
    std::this_thread::sleep_until(wall_start + period * sent);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double process_cpu = process_cpu_seconds() - process_start;
    const double render_cpu = thread_cpu_seconds() - thread_start;
    d.channel->getAndClearChannelStats(&rate, &dropped);
    const uint64_t received = d.page.stop() - warm_up_received;
    state.counters["server_cores"] = process_cpu / wall;
    state.counters["render_us_per_frame"] = render_cpu * 1e6 / sent;
    state.counters["memcpy_us_per_frame"] = memcpy_us_per_frame;
    state.counters["server_us_per_frame"] = process_cpu * 1e6 / sent;
    state.counters["received_fps"] = static_cast<double>(received) / wall;
    state.counters["dropped_frames"] = dropped;
  }
}

BENCHMARK(BM_MemcpyI420Frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelFramePath)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TlsDelivery1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--page") == 0) {
    const std::string uri = argv[2];
    const uint64_t frames = uri.rfind("wss:", 0) == 0
                                ? run_page<websocketpp::config::asio_tls_client>(uri, 0)
                                : run_page<websocketpp::config::asio_client>(uri, 0);
    std::printf("%llu\n", static_cast<unsigned long long>(frames));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
