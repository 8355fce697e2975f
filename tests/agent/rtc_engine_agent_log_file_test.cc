// The host's switch for the engine log file: by default "initialize" points
// the engine's log at the agent's log folder ("rtc.log_file"); a host whose
// engine keeps its own log location (the Windows program) turns that off.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/rtc_engine_agent.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "tests/agent/websocket_test_client.h"
#include "tests/fakes/recording_rtc_engine.h"

namespace kovra {
namespace agent {
namespace {

using client = agent_test::websocket_test_client<websocketpp::config::asio_client>;

class log_file_engine : public fakes::RecordingRtcEngine {
 public:
  int initialize(const rtc::RtcEngineContext&) override { return 0; }
};

log_file_engine* g_log_file_engine = nullptr;
rtc::IRtcEngine* make_log_file_engine() { return g_log_file_engine; }

// The parameter texts the engine got during "initialize".
std::vector<std::string> initialize_with_log_file(bool enabled) {
  auto engine = std::make_unique<log_file_engine>();
  g_log_file_engine = engine.get();
  rtc_engine_agent::set_engine_factory_for_testing(&make_log_file_engine);
  rtc_engine_agent::set_engine_log_file_enabled(enabled);
  std::vector<std::string> posted;
  {
    websocket_server_manager manager;
    rtc_engine_agent agent(manager);
    EXPECT_EQ(manager.start_unsecure(0, false), 0);
    const uint16_t port = manager.get_server(0)->listening_port();
    client page;
    EXPECT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(port) + "/", ""));
    EXPECT_TRUE(page.send_text("{\"command\":\"initialize\",\"appID\":\"app\"}"));
    EXPECT_TRUE(page.wait([&] { return !page.messages().empty(); }));
    EXPECT_EQ(page.messages().at(0).payload, "{\"command\":\"initialize\",\"code\":true}");
    posted = engine->posted();
    manager.stop_all();
  }
  rtc_engine_agent::set_engine_factory_for_testing(nullptr);
  rtc_engine_agent::set_engine_log_file_enabled(true);
  g_log_file_engine = nullptr;
  return posted;
}

size_t log_file_writes(const std::vector<std::string>& posted) {
  size_t n = 0;
  for (const std::string& p : posted)
    if (p.find("\"rtc.log_file\"") != std::string::npos) ++n;
  return n;
}

TEST(RtcEngineAgentLogFileTest, TheHostDecidesWhetherInitializeSetsTheLogFile) {
  struct Case {
    bool enabled;
    size_t writes;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    const std::vector<std::string> posted = initialize_with_log_file(c.enabled);
    EXPECT_EQ(log_file_writes(posted), c.writes) << c.enabled;
    // The rest of the set-up is the same either way.
    EXPECT_GT(posted.size(), c.writes) << c.enabled;
  }
}

}  // namespace
}  // namespace agent
}  // namespace kovra
