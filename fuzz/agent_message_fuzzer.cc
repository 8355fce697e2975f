// The agent's handling of the page's text messages: the command table on a
// control connection and on a video connection, with a test engine in place
// of the engine library (it answers 0 and does nothing, so no engine thread
// runs). Each input is one page session: a control connection and a video
// connection from the same origin, closed at the end.
//
// Input: messages of [u8 connection][u16 length][text]: connection % 3
// picks the control connection, the video connection or a connection that
// opens, sends and closes at once. A first message "initialize" is offered
// when the flag byte's bit 0 is set, so the fuzzer starts inside a session.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/channel_context.h"
#include "agent/rtc_engine_agent.h"
#include "agent/websocket_server_manager.h"
#include "fuzz/fuzz_support.h"
#include "tests/fakes/idle_rtc_engine.h"

namespace {

using namespace kovra;

// Released as the agent releases its engine.
class TestEngine : public fakes::IdleRtcEngine {
 public:
  void release(bool) override { delete this; }
};

rtc::IRtcEngine* make_test_engine() { return new TestEngine(); }

struct World {
  World() {
    fuzz::quiet_log();
    agent::rtc_engine_agent::set_engine_factory_for_testing(&make_test_engine);
    agent = new agent::rtc_engine_agent(manager);
  }
  agent::websocket_server_manager manager;
  agent::rtc_engine_agent* agent = nullptr;
};

void send(agent::rtc_engine_agent& a, agent::channel_context& c, const std::string& text) {
  std::string reply;
  a.on_channel_message(&c, text, reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  agent::rtc_engine_agent& a = *world->agent;
  fuzz::Input in(data, size);

  agent::channel_context control;
  control.origin = "http://page.test";
  agent::channel_context video;
  video.origin = "http://page.test";
  a.on_channel_established(&control, false);
  a.on_channel_established(&video, false);
  if (in.u8() & 1) send(a, control, "{\"command\":\"initialize\",\"appID\":\"app\"}");

  int steps = 0;
  while (!in.empty() && ++steps <= 32) {
    const uint8_t which = in.u8();
    const std::string text = in.string16();
    switch (which % 3) {
      case 0: send(a, control, text); break;
      case 1: send(a, video, text); break;
      case 2: {
        agent::channel_context once;
        once.origin = (which & 4) ? "http://page.test" : "http://other.test";
        a.on_channel_established(&once, false);
        send(a, once, text);
        a.on_channel_closed(&once);
        break;
      }
    }
  }
  a.on_channel_closed(&video);
  a.on_channel_closed(&control);
  return 0;
}
