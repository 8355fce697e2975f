// "getWindows" as a page sees it: the round trip of the command over the
// plain WebSocket server on loopback, through the agent and the Linux host's
// X11 window list, to the reply with 20 windows. The X server is a private
// Xvfb (:71 to :79) with 20 titled top-level windows made through Xlib,
// without a window manager (the root's children) and, where openbox is
// installed, under openbox (its stacking list). p50/p95 in ms over the
// iterations; the target is p95 below 20 ms.
//
// The engine behind the agent is the tests' recording engine: the command
// touches no engine state, and the measure is the agent's and the X
// server's work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/origin_allow_list.h"
#include "agent/rtc_engine_agent.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "hosts/linux/x11_window_list.h"
#include "tests/agent/websocket_test_client.h"
#include "tests/fakes/recording_rtc_engine.h"
#include "tests/hosts/linux/x_session.h"

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace kovra;
using page_client = agent_test::websocket_test_client<websocketpp::config::asio_client>;

constexpr int kWindows = 20;

class initializing_engine : public fakes::RecordingRtcEngine {
 public:
  int initialize(const rtc::RtcEngineContext&) override { return 0; }
};
initializing_engine* g_engine = nullptr;
rtc::IRtcEngine* make_engine() { return g_engine; }

void BM_GetWindowsRoundTrip(benchmark::State& state) {
  const bool with_openbox = state.range(0) != 0;
  if (with_openbox && std::system("command -v openbox >/dev/null 2>&1") != 0) {
    state.SkipWithError("openbox is missing");
    return;
  }
  test::x_session x;
  if (x.display().empty()) {
    state.SkipWithError("no Xvfb came up on :71 to :79");
    return;
  }
  if (with_openbox) {
    x.spawn({"openbox"});
    if (!test::x_session::wait_for([&] {
          return x.sh("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        })) {
      state.SkipWithError("openbox did not come up");
      return;
    }
  }
  Display* display = XOpenDisplay(x.display().c_str());
  for (int i = 0; i < kWindows; ++i) {
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 20 * i, 10 * i, 300, 200, 0,
                                   0, 0xffffff);
    const std::string title = "window " + std::to_string(i) + " \xe2\x9c\x93";
    Xutf8SetWMProperties(display, w, title.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    XMapWindow(display, w);
  }
  XSync(display, False);
  setenv("DISPLAY", x.display().c_str(), 1);
  std::vector<host::x11_window> listed;
  {
    std::string error;
    if (!test::x_session::wait_for([&] {
          return host::list_x11_windows(nullptr, listed, error) == 0 &&
                 static_cast<int>(listed.size()) == kWindows;
        })) {
      state.SkipWithError(("the windows did not all show (" + std::to_string(listed.size()) + " listed)").c_str());
      XCloseDisplay(display);
      return;
    }
  }

  initializing_engine engine;
  g_engine = &engine;
  agent::rtc_engine_agent::set_engine_factory_for_testing(&make_engine);
  agent::websocket_server_manager manager;
  auto agent = std::make_unique<agent::rtc_engine_agent>(manager);
  agent->set_window_enumeration(&host::enum_x11_windows);
  auto origins = std::make_shared<agent::origin_allow_list>();
  origins->add("http://page.test", nullptr);
  manager.set_allowed_origins(origins);
  if (manager.start_unsecure(0, false) != 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  {
    page_client page;
    const std::string uri =
        "ws://127.0.0.1:" + std::to_string(manager.get_server(0)->listening_port()) + "/";
    if (!page.connect(uri, "http://page.test") ||
        !page.send_text("{\"command\":\"initialize\",\"appID\":\"app\"}") ||
        !page.wait_for_messages(1)) {
      state.SkipWithError("the page could not initialize");
    } else {
      std::vector<double> samples_ms;
      for (auto _ : state) {
        const size_t before = page.messages().size();
        const auto start = std::chrono::steady_clock::now();
        page.send_text("{\"command\":\"getWindows\"}");
        if (!page.wait_for_messages(before + 1)) {
          state.SkipWithError("no reply");
          break;
        }
        samples_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        const std::string& reply = page.messages().back().payload;
        if (reply.find("\"code\":true") == std::string::npos) {
          state.SkipWithError("getWindows failed");
          break;
        }
        page.clear_messages();
      }
      if (!samples_ms.empty()) {
        std::sort(samples_ms.begin(), samples_ms.end());
        auto at = [&](double q) {
          return samples_ms[std::min(samples_ms.size() - 1, static_cast<size_t>(q * samples_ms.size()))];
        };
        state.counters["p50_ms"] = at(0.50);
        state.counters["p95_ms"] = at(0.95);
        state.counters["windows"] = kWindows;
      }
    }
  }
  manager.stop_all();
  agent.reset();
  agent::rtc_engine_agent::set_engine_factory_for_testing(nullptr);
  g_engine = nullptr;
  XCloseDisplay(display);
}

BENCHMARK(BM_GetWindowsRoundTrip)->Arg(0)->Arg(1)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
