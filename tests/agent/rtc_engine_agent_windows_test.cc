// "getWindows", screen sharing and the recording commands through a real
// plain server, with a recording engine behind the agent and a scripted
// window enumeration in place of the host's: the entries the page gets, the
// window table's life, and the parameter writes each command makes.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/origin_allow_list.h"
#include "agent/rtc_engine_agent.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "engine/commons/zbase64.h"
#include "tests/agent/websocket_test_client.h"
#include "tests/fakes/recording_rtc_engine.h"

namespace kovra {
namespace agent {
namespace {

using client = agent_test::websocket_test_client<websocketpp::config::asio_client>;

// Initializes (the recording engine runs no thread of its own).
class initializing_engine : public fakes::RecordingRtcEngine {
 public:
  int initialize(const rtc::RtcEngineContext&) override { return 0; }
};

initializing_engine* g_engine = nullptr;
rtc::IRtcEngine* make_engine() { return g_engine; }

// What the scripted enumeration hands out.
struct scripted_window {
  int32_t number;
  std::string title;
};
std::vector<scripted_window> g_windows;
bool g_enumeration_fails = false;

bool scripted_enumeration(EnumWindowInfo& info) {
  if (g_enumeration_fails) {
    info.error = "cannot open X display \":9\"";
    return false;
  }
  for (const scripted_window& w : g_windows) add_window_entry(info, w.number, w.title);
  return true;
}

class RtcEngineAgentWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<initializing_engine>();
    g_engine = engine_.get();
    g_windows.clear();
    g_enumeration_fails = false;
    rtc_engine_agent::set_engine_factory_for_testing(&make_engine);
    agent_ = std::make_unique<rtc_engine_agent>(manager_);
    agent_->set_window_enumeration(&scripted_enumeration);
    auto origins = std::make_shared<origin_allow_list>();
    ASSERT_EQ(origins->add("http://page.test", nullptr), 0);
    manager_.set_allowed_origins(origins);
    ASSERT_EQ(manager_.start_unsecure(0, false), 0);
    const uint16_t port = manager_.get_server(0)->listening_port();
    page_ = std::make_unique<client>();
    ASSERT_TRUE(page_->connect("ws://127.0.0.1:" + std::to_string(port) + "/", "http://page.test"));
    ASSERT_EQ(ask("{\"command\":\"initialize\",\"appID\":\"app\"}"),
              "{\"command\":\"initialize\",\"code\":true}");
    engine_->clear();
  }
  void TearDown() override {
    page_.reset();
    manager_.stop_all();
    agent_.reset();
    rtc_engine_agent::set_engine_factory_for_testing(nullptr);
    g_engine = nullptr;
  }

  // The reply to text, or "" when none came before the marker's.
  std::string ask(const std::string& text) {
    const size_t before = page_->messages().size();
    EXPECT_TRUE(page_->send_text(text));
    EXPECT_TRUE(page_->send_text("{\"command\":\"getVersion\"}"));
    EXPECT_TRUE(page_->wait([&] {
      for (size_t i = before; i < page_->messages().size(); ++i)
        if (page_->messages()[i].payload.find("\"getVersion\"") != std::string::npos) return true;
      return false;
    }));
    if (page_->messages().size() <= before) return std::string();
    const std::string first = page_->messages()[before].payload;
    return first.find("\"getVersion\"") != std::string::npos ? std::string() : first;
  }

  // The windows of a "getWindows" reply: id and decoded title, in order.
  std::vector<std::pair<std::string, std::string>> get_windows(std::string* raw = nullptr) {
    const std::string reply = ask("{\"command\":\"getWindows\"}");
    if (raw) *raw = reply;
    std::vector<std::pair<std::string, std::string>> windows;
    cJSON* doc = cJSON_Parse(reply.c_str());
    EXPECT_TRUE(cJSON_IsObject(doc)) << reply;
    const cJSON* array = cJSON_GetObjectItemCaseSensitive(doc, "windows");
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, array) {
      const cJSON* id = cJSON_GetObjectItemCaseSensitive(entry, "windowId");
      const cJSON* title = cJSON_GetObjectItemCaseSensitive(entry, "title");
      EXPECT_TRUE(cJSON_IsString(id) && cJSON_IsString(title)) << reply;
      if (!cJSON_IsString(id) || !cJSON_IsString(title)) continue;
      const std::string text = title->valuestring;
      int count = 0;
      bool ok = false;
      const std::string decoded =
          commons::ZBase64::Decode(text.c_str(), static_cast<int>(text.size()), count, &ok);
      EXPECT_TRUE(ok) << text;
      windows.emplace_back(id->valuestring, decoded);
    }
    cJSON_Delete(doc);
    return windows;
  }

  websocket_server_manager manager_;
  std::unique_ptr<initializing_engine> engine_;
  std::unique_ptr<rtc_engine_agent> agent_;
  std::unique_ptr<client> page_;
};

TEST_F(RtcEngineAgentWindowsTest, ListsEveryWindowWithAFreshIdAndItsTitle) {
  std::string long_title;
  while (long_title.size() < 300) long_title += "Fen\xc3\xaatre ";  // Base64 past one line
  g_windows = {{0x1200003, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93"}, {0x1400001, ""},
               {0x1600007, long_title}, {0, "no window"}};
  std::string raw;
  const auto windows = get_windows(&raw);
  ASSERT_EQ(windows.size(), 3u) << raw;
  EXPECT_EQ(windows[0].second, g_windows[0].title);
  EXPECT_EQ(windows[1].second, "");
  EXPECT_EQ(windows[2].second, long_title);
  static const std::regex id("[0-9A-F]{32}");
  for (const auto& w : windows) EXPECT_TRUE(std::regex_match(w.first, id)) << w.first;
  EXPECT_NE(windows[0].first, windows[1].first);
  // One line of JSON: no line breaks inside the titles, and the keys in order.
  EXPECT_EQ(raw.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(raw.find("\\r"), std::string::npos);
  EXPECT_EQ(raw.find("\\n"), std::string::npos);
  EXPECT_EQ(raw.rfind("{\"command\":\"getWindows\",\"windows\":[{\"windowId\":\"", 0), 0u) << raw;
  EXPECT_EQ(raw.substr(raw.size() - 14), "],\"code\":true}");
}

TEST_F(RtcEngineAgentWindowsTest, NothingToListAnswersOne) {
  EXPECT_EQ(ask("{\"command\":\"getWindows\"}"), "{\"command\":\"getWindows\",\"code\":1}");
  g_enumeration_fails = true;
  EXPECT_EQ(ask("{\"command\":\"getWindows\"}"), "{\"command\":\"getWindows\",\"code\":1}");
}

TEST_F(RtcEngineAgentWindowsTest, SharingTakesOnlyIdsOfTheLastList) {
  g_windows = {{0x1200003, "one"}, {0x1400001, "two"}};
  const auto first = get_windows();
  ASSERT_EQ(first.size(), 2u);

  struct step {
    std::string request;
    const char* reply;
    const char* posted;  // null: no parameter write
  };
  const std::vector<step> steps = {
      {"{\"command\":\"startScreenSharing\",\"window\":\"" + first[0].first + "\"}",
       "{\"command\":\"startScreenSharing\",\"code\":true}",
       "{\"che.video.start_screen_capture\":18874371}"},
      {"{\"command\":\"setScreenSharingWindow\",\"windowId\":\"" + first[1].first + "\"}",
       "{\"command\":\"setScreenSharingWindow\",\"code\":true}",
       "{\"che.video.set_screen_capture_window\":20971521}"},
      {"{\"command\":\"startScreenSharing\",\"window\":\"" + first[1].first + "x\"}",
       "{\"command\":\"startScreenSharing\",\"code\":2}", nullptr},
      {"{\"command\":\"setScreenSharingWindow\",\"windowId\":\"unknown\"}",
       "{\"command\":\"setScreenSharingWindow\",\"code\":2}", nullptr},
      // No window given: the whole desktop.
      {"{\"command\":\"startScreenSharing\"}", "{\"command\":\"startScreenSharing\",\"code\":true}",
       "{\"che.video.start_screen_capture\":0}"},
      {"{\"command\":\"setScreenSharingWindow\"}",
       "{\"command\":\"setScreenSharingWindow\",\"code\":true}",
       "{\"che.video.set_screen_capture_window\":0}"},
      {"{\"command\":\"stopScreenSharing\"}", "{\"command\":\"stopScreenSharing\",\"code\":true}",
       "{\"che.video.stop_screen_capture\":true}"},
  };
  for (const step& s : steps) {
    engine_->clear();
    EXPECT_EQ(ask(s.request), s.reply) << s.request;
    const auto posted = engine_->posted();
    if (s.posted) {
      EXPECT_EQ(posted, std::vector<std::string>{s.posted}) << s.request;
    } else {
      EXPECT_TRUE(posted.empty()) << s.request;
    }
  }

  // A new list voids the ids of the first, even when it finds nothing.
  g_windows.clear();
  EXPECT_TRUE(get_windows().empty());
  engine_->clear();
  EXPECT_EQ(ask("{\"command\":\"startScreenSharing\",\"window\":\"" + first[0].first + "\"}"),
            "{\"command\":\"startScreenSharing\",\"code\":2}");
  EXPECT_TRUE(engine_->posted().empty());
}

TEST_F(RtcEngineAgentWindowsTest, RecordingCommandsAreDeferredOrRefusedAtOnce) {
  struct step {
    const char* request;
    int post_result;
    const char* reply;   // "" when the reply is deferred
    const char* posted;  // null: no parameter write
  };
  const std::vector<step> steps = {
      {"{\"command\":\"startRecording\",\"recordingKey\":\"rk\"}", 0, "",
       "{\"rtc.api.start_recording_service\":\"rk\"}"},
      {"{\"command\":\"startRecording\",\"key\":\"k2\"}", 0, "",
       "{\"rtc.api.start_recording_service\":\"k2\"}"},
      {"{\"command\":\"stopRecording\",\"recordingKey\":\"rk\"}", 0, "",
       "{\"rtc.api.stop_recording_service\":\"rk\"}"},
      {"{\"command\":\"queryRecordingStatus\"}", 0, "",
       "{\"rtc.api.query_recording_service_status\":true}"},
      {"{\"command\":\"startRecording\",\"recordingKey\":\"rk\"}", -2,
       "{\"command\":\"startRecording\",\"code\":2}", "{\"rtc.api.start_recording_service\":\"rk\"}"},
      {"{\"command\":\"queryRecordingStatus\"}", -2,
       "{\"command\":\"queryRecordingStatus\",\"code\":2}",
       "{\"rtc.api.query_recording_service_status\":true}"},
      {"{\"command\":\"stopRecording\",\"key\":\"\"}", 0, "{\"command\":\"stopRecording\",\"code\":2}",
       nullptr},
  };
  for (const step& s : steps) {
    engine_->clear();
    engine_->setPostResult(s.post_result);
    EXPECT_EQ(ask(s.request), s.reply) << s.request;
    const auto posted = engine_->posted();
    if (s.posted) {
      EXPECT_EQ(posted, std::vector<std::string>{s.posted}) << s.request;
    } else {
      EXPECT_TRUE(posted.empty()) << s.request;
    }
  }
}

}  // namespace
}  // namespace agent
}  // namespace kovra
