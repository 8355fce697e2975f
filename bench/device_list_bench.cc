// "getDevices" as a page sees it: the command over the plain local server to
// the agent, through the engine's device managers to the real media engine
// on a private PulseAudio daemon, and the reply back. Six devices: two
// synthetic cameras, two sinks (the default listed first) and their two
// monitors. Reported: the round trip's p50 and p95 over the run. Arg 0: no
// call, so each command's device managers make and destroy the media
// engine; arg 1: a media engine reference is held meanwhile (as during a
// call or a preview).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/rtc_engine_agent.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "tests/media/audio_device/pulse_test_daemon.h"

namespace {

using namespace kovra;
using ws_client = websocketpp::client<websocketpp::config::asio_client>;

// A page: sends one text and waits for the next text that answers it.
class page {
 public:
  explicit page(uint16_t port) {
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio();
    client_.set_open_handler([this](websocketpp::connection_hdl h) {
      std::lock_guard<std::mutex> lock(mutex_);
      hdl_ = h;
      opened_ = true;
      changed_.notify_all();
    });
    client_.set_message_handler([this](websocketpp::connection_hdl, ws_client::message_ptr m) {
      std::lock_guard<std::mutex> lock(mutex_);
      replies_.push_back(m->get_payload());
      changed_.notify_all();
    });
    std::error_code ec;
    auto con = client_.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", ec);
    if (!ec) client_.connect(con);
    thread_ = std::thread([this] { client_.run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return opened_; });
  }
  ~page() {
    client_.stop();
    thread_.join();
  }
  bool opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  // The reply whose text contains `command`, or "" after 30 s.
  std::string ask(const std::string& text, const std::string& command) {
    std::unique_lock<std::mutex> lock(mutex_);
    replies_.clear();
    std::error_code ec;
    client_.send(hdl_, text, websocketpp::frame::opcode::text, ec);
    if (ec) return std::string();
    std::string found;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const std::string& r : replies_)
        if (r.find(command) != std::string::npos) found = r;
      return !found.empty();
    });
    return found;
  }

 private:
  ws_client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  websocketpp::connection_hdl hdl_;
  bool opened_ = false;
  std::vector<std::string> replies_;
};

void BM_GetDevicesRoundTrip(benchmark::State& state) {
  char dir_template[] = "/tmp/kovra-devbench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = dir_template;
  // The engine's log and data stay in this run's own folder.
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("KOVRANT_SYNTHETIC_CAMERA", "pattern@320x240,pattern@320x240", 1);
  kovra_test::PulseTestDaemon daemon;
  std::string why;
  if (!daemon.Start(&why)) {
    state.SkipWithError(("no test sound server: " + why).c_str());
    return;
  }
  // Two sinks (spk, mic) and their monitors are left.
  daemon.Run("pactl unload-module module-pipe-source; "
             "pactl unload-module $(pactl list short modules | awk '/sink_name=spk_mono/ {print $1}')");
  {
    agent::websocket_server_manager manager;
    agent::rtc_engine_agent agent(manager);
    manager.set_event_handler(&agent);
    if (manager.start_unsecure(0, false) != 0) {
      state.SkipWithError("the plain server did not start");
      return;
    }
    {
      page client(manager.get_server(0)->listening_port());
      if (!client.opened() ||
          client.ask("{\"command\":\"initialize\",\"appID\":\"0123456789abcdef0123456789abcdef\"}",
                     "\"initialize\"")
                  .find("true") == std::string::npos) {
        state.SkipWithError("initialize failed");
        manager.stop_all();
        return;
      }
      // Arg 1: the preview parameter holds a media engine reference, as a
      // call or a preview does, so that the lists do not make it anew.
      if (state.range(0) == 1 &&
          client.ask("{\"command\":\"setParameters\",\"parameters\":"
                     "\"{\\\"rtc.video.preview\\\":true}\"}",
                     "\"setParameters\"")
                  .find("true") == std::string::npos) {
        state.SkipWithError("the preview parameter was refused");
        manager.stop_all();
        return;
      }
      // The first list may create the media engine; it is not measured.
      std::string reply = client.ask("{\"command\":\"getDevices\"}", "\"getDevices\"");
      int devices = 0;
      for (size_t at = 0; (at = reply.find("\"deviceId\"", at)) != std::string::npos; ++at) ++devices;
      std::vector<double> ms;
      for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        reply = client.ask("{\"command\":\"getDevices\"}", "\"getDevices\"");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (reply.empty()) {
          state.SkipWithError("no reply");
          break;
        }
      }
      std::sort(ms.begin(), ms.end());
      if (!ms.empty()) {
        state.counters["devices"] = devices;
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
      }
    }
    manager.stop_all();
    agent.api_destroy();
  }
  daemon.Stop();
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_GetDevicesRoundTrip)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
