// The agent behind a real plain server on loopback, driven by a WebSocket
// client as a page would: the command table's acknowledgements and codes,
// the connection states, the engine's life and the page rules for video
// connections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/rtc_engine_agent.h"
#include "agent/websocket_server.h"
#include "agent/origin_allow_list.h"
#include "agent/websocket_server_manager.h"
#include "tests/agent/websocket_test_client.h"

namespace kovra {
namespace agent {
namespace {

using client = agent_test::websocket_test_client<websocketpp::config::asio_client>;

// Runs the agent behind a real server on loopback and talks to it only as a page could, through
// WebSocket clients, apart from a few direct queries of the agent's state. GoogleTest builds a new
// fixture for each test, so each starts with its own manager, agent and port, while the scratch
// directory is shared by the whole suite. A test opens connections, turns one into the control
// connection with "initialize" where it needs an engine, and compares replies as exact JSON text.
// Field order and spacing therefore count as part of the protocol checked here.
class RtcEngineAgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engine keeps its files under the data and configuration
    // directories: give it a scratch home.
    char pattern[] = "/tmp/kovra_agent_test_XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    const char* dir = mkdtemp(pattern);
    // A fatal failure only leaves this function. root_ then stays null, which the suite's
    // tear-down allows for.
    ASSERT_NE(dir, nullptr);
    root_ = new std::string(dir);
    // The last argument makes setenv replace a value inherited from the developer's session, so
    // the tests don't write to the real home. This has to come before the first test creates an
    // engine.
    setenv("XDG_DATA_HOME", (*root_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*root_ + "/config").c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (root_ != nullptr) std::system(("rm -rf '" + *root_ + "'").c_str());
    delete root_;
    root_ = nullptr;
  }

  void SetUp() override {
    // The agent is attached to the manager before the server starts, so it is in place when the
    // first client connects.
    agent_ = std::make_unique<rtc_engine_agent>(manager_);
    auto origins = std::make_shared<origin_allow_list>();
    ASSERT_EQ(origins->add("http://page.test", nullptr), 0);
    ASSERT_EQ(origins->add("http://other.test", nullptr), 0);
    manager_.set_allowed_origins(origins);
    // Port 0 lets the system choose a free port, so parallel runs don't collide. The real number
    // is known only after the start and is read back below.
    ASSERT_EQ(manager_.start_unsecure(0, false), 0);
    port_ = manager_.get_server(0)->listening_port();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    // The servers stop before the agent is destroyed, because the agent is what their connections
    // talk to.
    manager_.stop_all();
    agent_.reset();
  }

  std::string uri() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Returns a connection that has sent no command yet. It uses EXPECT because ASSERT can't be used
  // in a function that returns a value: after a failed connect the test goes on with an
  // unconnected client.
  std::unique_ptr<client> open(const std::string& origin = "http://page.test") {
    auto c = std::make_unique<client>();
    EXPECT_TRUE(c->connect(uri(), origin));
    return c;
  }

  // Sends text, then "getVersion" as a marker, and returns the first message
  // that came back: the reply to text, or the marker's reply when text got
  // none (messages of one connection are handled in order).
  static std::string ask(client& c, const std::string& text) {
    // Replies to earlier commands stay in the client's list, so this index marks where the new
    // ones begin.
    const size_t before = c.messages().size();
    EXPECT_TRUE(c.send_text(text));
    EXPECT_TRUE(c.send_text("{\"command\":\"getVersion\"}"));
    // With 2 messages already there, an answered command puts its reply at index 2 and the
    // marker's at 3, and index 2 is returned. An unanswered command leaves the marker's reply at
    // index 2, which callers recognise by comparing with version_reply().
    EXPECT_TRUE(c.wait([&] {
      for (size_t i = before; i < c.messages().size(); ++i)
        if (c.messages()[i].payload.find("\"getVersion\"") != std::string::npos) return true;
      return false;
    }));
    // If nothing arrived before the wait gave up, the empty string makes the caller's comparison
    // fail instead of reading past the end.
    return c.messages().size() > before ? c.messages()[before].payload : std::string();
  }

  // Builds the expected acknowledgement. Success is the JSON word true and not 0: ack("preview",
  // 0) ends in "code":true, ack("preview", 5) in "code":5.
  static std::string ack(const std::string& command, int code) {
    return "{\"command\":\"" + command + "\",\"code\":" +
           (code == 0 ? std::string("true") : std::to_string(code)) + "}";
  }

  // Takes the version from the agent itself, so a new engine version doesn't break the tests. In
  // this reply the version stands before the code.
  static std::string version_reply() {
    return std::string("{\"command\":\"getVersion\",\"version\":\"") +
           rtc_engine_agent::getEngineVersion() + "\",\"code\":true}";
  }

  // Opens a connection and makes it the control connection. Callers keep the returned client for
  // as long as they need the engine, since the engine is released when this connection closes.
  std::unique_ptr<client> initialized_control(const std::string& origin = "http://page.test") {
    auto c = open(origin);
    EXPECT_EQ(ask(*c, "{\"command\":\"initialize\",\"appID\":\"app\"}"), ack("initialize", 0));
    EXPECT_TRUE(agent_->is_initialized());
    return c;
  }

  static std::string* root_;
  // Declared before agent_, which is built on it: members are destroyed in reverse order, so the
  // manager outlives the agent even if TearDown didn't run.
  websocket_server_manager manager_;
  std::unique_ptr<rtc_engine_agent> agent_;
  uint16_t port_ = 0;
};

std::string* RtcEngineAgentTest::root_ = nullptr;

struct command_case {
  const char* request;
  const char* expected;  // the exact reply; "" for none
};

// All cases share one connection, so they also show that a refused command leaves it new:
// "initialize" without an app ID still gets 101 after the refused "subscribe" and "preview", not
// the 5 for a wrong state. Code 2 covers both unknown commands and bad arguments, such as uid 0 or
// a uid sent as a string.
TEST_F(RtcEngineAgentTest, NewConnectionWithoutEngineAnswersAsTheTableSays) {
  auto page = open();
  const std::vector<command_case> cases = {
      {"{\"command\":\"joinChannel\"}", "{\"command\":\"joinChannel\",\"code\":5}"},
      {"{\"command\":\"leaveChannel\"}", "{\"command\":\"leaveChannel\",\"code\":5}"},
      {"{\"command\":\"setParameters\",\"parameters\":\"{}\"}",
       "{\"command\":\"setParameters\",\"code\":5}"},
      {"{\"command\":\"muteLocal\"}", "{\"command\":\"muteLocal\",\"code\":5}"},
      {"{\"command\":\"videoStat\",\"uid\":3}", "{\"command\":\"videoStat\",\"code\":5}"},
      {"{\"command\":\"GetVersion\"}", "{\"command\":\"GetVersion\",\"code\":2}"},
      {"{\"command\":\"noSuchCommand\",\"x\":1}", "{\"command\":\"noSuchCommand\",\"code\":2}"},
      {"{\"command\":\"subscribe\",\"uid\":0}", "{\"command\":\"subscribe\",\"code\":2}"},
      {"{\"command\":\"subscribe\",\"uid\":\"7\"}", "{\"command\":\"subscribe\",\"code\":2}"},
      {"{\"command\":\"subscribe\"}", "{\"command\":\"subscribe\",\"code\":2}"},
      {"{\"command\":\"preview\"}", "{\"command\":\"preview\",\"code\":3}"},
      {"{\"command\":\"initialize\",\"appID\":\"\"}", "{\"command\":\"initialize\",\"code\":101}"},
      {"{\"command\":\"initialize\"}", "{\"command\":\"initialize\",\"code\":101}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(*page, c.request), c.expected) << c.request;
  // The two refused "initialize" requests must not have left an engine behind.
  EXPECT_FALSE(agent_->is_initialized());
  // Case of the key doesn't matter, case of the word does.
  EXPECT_EQ(ask(*page, "{\"Command\":\"getVersion\"}"), version_reply());
  // A valid subscribe succeeds even without an engine and makes it a video
  // connection (videoStat is then taken without a reply).
  EXPECT_EQ(ask(*page, "{\"command\":\"subscribe\",\"uid\":7}"), ack("subscribe", 0));
  // Getting the marker's reply here means "videoStat" itself was not answered.
  EXPECT_EQ(ask(*page, "{\"command\":\"videoStat\",\"uid\":7,\"fps\":3}"), version_reply());
  EXPECT_FALSE(page->closed());
}

// On the control connection, 5 marks commands that belong to another kind or state of connection,
// and 2 marks missing or mistyped arguments. Types are strict: "enabled":1 is refused where true
// is accepted, and streamID "1" is refused where the number 0 is accepted. The mute commands get 3
// here, where no "joinChannel" has succeeded.
TEST_F(RtcEngineAgentTest, ControlConnectionCommandsAnswerTheirCodes) {
  auto page = initialized_control();
  const std::vector<command_case> cases = {
      {"{\"command\":\"initialize\",\"appID\":\"app\"}", "{\"command\":\"initialize\",\"code\":5}"},
      {"{\"command\":\"preview\"}", "{\"command\":\"preview\",\"code\":5}"},
      {"{\"command\":\"subscribe\",\"uid\":4}", "{\"command\":\"subscribe\",\"code\":5}"},
      {"{\"command\":\"videoStat\",\"uid\":4}", "{\"command\":\"videoStat\",\"code\":5}"},
      {"{\"command\":\"joinChannel\",\"channelKey\":\"k\"}",
       "{\"command\":\"joinChannel\",\"code\":2}"},
      {"{\"command\":\"joinChannel\",\"channel\":\"c\"}", "{\"command\":\"joinChannel\",\"code\":2}"},
      {"{\"command\":\"enableAudio\"}", "{\"command\":\"enableAudio\",\"code\":2}"},
      {"{\"command\":\"disableAudio\",\"streamID\":\"1\"}",
       "{\"command\":\"disableAudio\",\"code\":2}"},
      {"{\"command\":\"enableVideo\"}", "{\"command\":\"enableVideo\",\"code\":2}"},
      {"{\"command\":\"disableVideo\"}", "{\"command\":\"disableVideo\",\"code\":2}"},
      {"{\"command\":\"enableLocalVideo\"}", "{\"command\":\"enableLocalVideo\",\"code\":2}"},
      {"{\"command\":\"enableLocalVideo\",\"enabled\":1}",
       "{\"command\":\"enableLocalVideo\",\"code\":2}"},
      {"{\"command\":\"enableLocalVideo\",\"enabled\":true}",
       "{\"command\":\"enableLocalVideo\",\"code\":true}"},
      {"{\"command\":\"disableAudio\",\"streamID\":0}",
       "{\"command\":\"disableAudio\",\"code\":true}"},
      {"{\"command\":\"muteLocal\"}", "{\"command\":\"muteLocal\",\"code\":3}"},
      {"{\"command\":\"unmuteLocal\"}", "{\"command\":\"unmuteLocal\",\"code\":3}"},
      {"{\"command\":\"setVideoProfile\"}", "{\"command\":\"setVideoProfile\",\"code\":2}"},
      {"{\"command\":\"setVideoProfile\",\"profile\":\"360p_11\"}",
       "{\"command\":\"setVideoProfile\",\"code\":2}"},
      {"{\"command\":\"setVideoProfile\",\"profile\":\"\"}",
       "{\"command\":\"setVideoProfile\",\"code\":2}"},
      {"{\"command\":\"setChannelProfile\",\"profile\":\"game\"}",
       "{\"command\":\"setChannelProfile\",\"code\":2}"},
      {"{\"command\":\"setChannelProfile\"}", "{\"command\":\"setChannelProfile\",\"code\":2}"},
      {"{\"command\":\"setClientRole\",\"role\":\"host\"}",
       "{\"command\":\"setClientRole\",\"code\":2}"},
      {"{\"command\":\"enableDualStreamMode\"}",
       "{\"command\":\"enableDualStreamMode\",\"code\":2}"},
      {"{\"command\":\"setParameters\"}", "{\"command\":\"setParameters\",\"code\":2}"},
      {"{\"command\":\"setParameters\",\"parameters\":{}}",
       "{\"command\":\"setParameters\",\"code\":2}"},
      {"{\"command\":\"setEncryptionMode\"}", "{\"command\":\"setEncryptionMode\",\"code\":2}"},
      {"{\"command\":\"setEncryptionSecret\"}", "{\"command\":\"setEncryptionSecret\",\"code\":2}"},
      {"{\"command\":\"selectDevice\"}", "{\"command\":\"selectDevice\",\"code\":2}"},
      {"{\"command\":\"selectDevice\",\"device\":{\"deviceId\":\"d\"}}",
       "{\"command\":\"selectDevice\",\"code\":2}"},
      {"{\"command\":\"selectDevice\",\"device\":{\"deviceId\":\"d\",\"kind\":\"camera\"}}",
       "{\"command\":\"selectDevice\",\"code\":2}"},
      {"{\"command\":\"selectDevice\",\"device\":{\"deviceId\":\"\",\"kind\":\"audioinput\"}}",
       "{\"command\":\"selectDevice\",\"code\":2}"},
      {"{\"command\":\"startRecording\"}", "{\"command\":\"startRecording\",\"code\":2}"},
      {"{\"command\":\"stopRecording\",\"recordingKey\":\"\"}",
       "{\"command\":\"stopRecording\",\"code\":2}"},
      {"{\"command\":\"getWindows\"}", "{\"command\":\"getWindows\",\"code\":1}"},
      {"{\"command\":\"noSuchCommand\"}", "{\"command\":\"noSuchCommand\",\"code\":2}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(*page, c.request), c.expected) << c.request;
  // After the whole run of refusals the connection still answers; a bad argument never costs the
  // page its connection.
  EXPECT_EQ(ask(*page, "{\"command\":\"getVersion\"}"), version_reply());
  EXPECT_FALSE(page->closed());
}

TEST_F(RtcEngineAgentTest, VideoProfileTableHasEveryName) {
  const auto& profiles = rtc_engine_agent::s_videoProfiles();
  // The exact size catches a name added or dropped that the samples below would miss.
  EXPECT_EQ(profiles.size(), 28u);
  EXPECT_EQ(profiles.at("360P_11"), 100);
  EXPECT_EQ(profiles.at("120P"), 0);
  EXPECT_EQ(profiles.at("720P_6"), 55);
  // Names are matched with their case, which is why "360p_11" is refused by "setVideoProfile"
  // although "360P_11" is in the table.
  EXPECT_EQ(profiles.count("360p"), 0u);
}

// Requests that can't be read as a command close the connection, unlike an unknown command, which
// gets code 2 and leaves it open. The binary case carries a valid "getVersion", so the frame type
// alone leads to 3000. Text that isn't an object with a non-empty string command gives 3001.
TEST_F(RtcEngineAgentTest, UnusableRequestsCloseTheConnection) {
  struct close_case {
    bool binary;
    const char* payload;
    int code;
  };
  const std::vector<close_case> cases = {
      {true, "{\"command\":\"getVersion\"}", 3000},
      {false, "not json", 3001},
      {false, "[1,2]", 3001},
      {false, "{\"command\":\"\"}", 3001},
      {false, "{\"command\":5}", 3001},
      {false, "{\"other\":\"getVersion\"}", 3001},
  };
  for (const auto& c : cases) {
    // Each case ends its connection, so each needs a new one.
    auto page = open();
    EXPECT_TRUE(c.binary ? page->send_binary(c.payload) : page->send_text(c.payload));
    // Fatal, because the close code and reason mean nothing until the close has happened.
    ASSERT_TRUE(page->wait_closed()) << c.payload;
    EXPECT_EQ(page->close_code(), c.code) << c.payload;
    EXPECT_EQ(page->close_reason(), "invalid request") << c.payload;
    EXPECT_TRUE(page->messages().empty()) << c.payload;
  }
}

TEST_F(RtcEngineAgentTest, InitializeOnceUntilTheControlConnectionCloses) {
  auto control = initialized_control();
  auto other = open();
  // The same command fails for two reasons: 19 tells a new connection that another one already
  // holds the engine, while 5 below tells the control connection that it is past that state.
  EXPECT_EQ(ask(*other, "{\"command\":\"initialize\",\"appID\":\"app\"}"), ack("initialize", 19));
  EXPECT_EQ(ask(*control, "{\"command\":\"initialize\",\"key\":\"app\"}"), ack("initialize", 5));

  // The control connection's end takes the page's other connections along
  // and releases the engine.
  control->close();
  ASSERT_TRUE(control->wait_closed());
  ASSERT_TRUE(other->wait_closed());
  EXPECT_EQ(other->close_code(), 3000);
  EXPECT_EQ(other->close_reason(), "going away");
  auto engine_released = [&] { return !agent_->is_initialized(); };
  // The release must be seen before the next "initialize", or the new page could get 19 just as
  // the other connection did.
  EXPECT_TRUE(control->wait(engine_released));

  // A new page starts again with a new engine.
  auto again = initialized_control();
  EXPECT_EQ(ask(*again, "{\"command\":\"getVersion\"}"), version_reply());
}

// Both origins are on the allowed list, so the refusals here come from the comparison with the
// control connection's origin and not from the handshake.
TEST_F(RtcEngineAgentTest, VideoConnectionsMustComeFromTheControllingPage) {
  auto control = initialized_control("http://page.test");
  auto stranger = open("http://other.test");
  EXPECT_EQ(ask(*stranger, "{\"command\":\"subscribe\",\"uid\":9}"), ack("subscribe", 5));
  EXPECT_EQ(ask(*stranger, "{\"command\":\"preview\"}"), ack("preview", 5));
  EXPECT_FALSE(agent_->has_video_channel(9));
  // The local preview is kept under uid 0, the uid that "subscribe" refuses, so a remote user
  // can't be confused with it.
  EXPECT_FALSE(agent_->has_video_channel(0));
  // Still a new connection: it can't report statistics.
  EXPECT_EQ(ask(*stranger, "{\"command\":\"videoStat\",\"uid\":9}"), ack("videoStat", 5));

  // Connects directly because open() always sends an origin. The handshake is accepted, and it is
  // the command that is refused.
  auto no_origin = std::make_unique<client>();
  ASSERT_TRUE(no_origin->connect(uri()));
  EXPECT_EQ(ask(*no_origin, "{\"command\":\"subscribe\",\"uid\":9}"), ack("subscribe", 5));

  auto video = open("http://page.test");
  EXPECT_EQ(ask(*video, "{\"command\":\"subscribe\",\"uid\":9,\"viewWidth\":320}"),
            ack("subscribe", 0));
  EXPECT_TRUE(agent_->has_video_channel(9));
  auto preview = open("http://page.test");
  EXPECT_EQ(ask(*preview, "{\"command\":\"preview\",\"audio\":false}"), ack("preview", 0));
  EXPECT_TRUE(agent_->has_video_channel(0));
  // A video connection takes statistics without answering.
  EXPECT_EQ(ask(*video, "{\"command\":\"videoStat\",\"uid\":9,\"fps\":12}"), version_reply());
}

// A missing Origin (a local program) names no page: it never matches the
// control connection's, not even another missing one.
TEST_F(RtcEngineAgentTest, VideoConnectionsWithoutOriginNeverMatch) {
  struct origin_case {
    const char* control;  // "" for no Origin header
    const char* video;
    bool allowed;
  };
  // The first row matters most: two missing origins are equal as strings, so a plain comparison
  // would let that video connection in.
  const origin_case cases[] = {
      {"", "", false},
      {"", "http://page.test", false},
      {"http://page.test", "", false},
      {"http://page.test", "http://page.test", true},
  };
  for (const auto& c : cases) {
    auto control = std::make_unique<client>();
    ASSERT_TRUE(control->connect(uri(), c.control));
    ASSERT_EQ(ask(*control, "{\"command\":\"initialize\",\"appID\":\"app\"}"),
              ack("initialize", 0));
    auto video = std::make_unique<client>();
    ASSERT_TRUE(video->connect(uri(), c.video));
    EXPECT_EQ(ask(*video, "{\"command\":\"subscribe\",\"uid\":9}"),
              ack("subscribe", c.allowed ? 0 : 5))
        << "control \"" << c.control << "\", video \"" << c.video << "\"";
    EXPECT_EQ(agent_->has_video_channel(9), c.allowed);
    video->close();
    control->close();
    // All rows use the same agent, so both waits must pass before the next one. A remaining engine
    // would answer "initialize" with 19, and a remaining uid 9 would spoil the check of a refused
    // row.
    EXPECT_TRUE(control->wait([&] { return !agent_->is_initialized(); }));
    EXPECT_TRUE(control->wait([&] { return !agent_->has_video_channel(9); }));
  }
}

// Both connections subscribe to uid 21 and both succeed, the later one becoming the owner. The
// close of the first must then not remove the channel, as it would if channels were dropped by uid
// without checking whose they are.
TEST_F(RtcEngineAgentTest, SecondSubscriberTakesTheUidOver) {
  auto control = initialized_control();
  auto first = open();
  auto second = open();
  EXPECT_EQ(ask(*first, "{\"command\":\"subscribe\",\"uid\":21}"), ack("subscribe", 0));
  EXPECT_EQ(ask(*second, "{\"command\":\"subscribe\",\"uid\":21}"), ack("subscribe", 0));
  first->close();
  ASSERT_TRUE(first->wait_closed());
  // The first connection's close ran before the marker below is answered
  // on the same server thread.
  EXPECT_EQ(ask(*second, "{\"command\":\"getVersion\"}"), version_reply());
  EXPECT_TRUE(agent_->has_video_channel(21));
  second->close();
  ASSERT_TRUE(second->wait_closed());
  EXPECT_TRUE(control->wait([&] { return !agent_->has_video_channel(21); }));
}

// Needs no server or connection. One string is used for all three calls, which also shows that the
// reply is replaced and not appended to. The sign is dropped, so -19 is sent as 19.
TEST_F(RtcEngineAgentTest, AcknowledgementsCarryTheAbsoluteCode) {
  std::string reply;
  rtc_engine_agent::send_message_ack(-19, "initialize", reply);
  EXPECT_EQ(reply, "{\"command\":\"initialize\",\"code\":19}");
  rtc_engine_agent::send_message_ack(0, "preview", reply);
  EXPECT_EQ(reply, "{\"command\":\"preview\",\"code\":true}");
  rtc_engine_agent::send_message_ack(7, "x", reply);
  EXPECT_EQ(reply, "{\"command\":\"x\",\"code\":7}");
}

TEST_F(RtcEngineAgentTest, MessagesAreSentOnlyWhileInitialized) {
  // Without a control connection there is nobody to send to, and the call reports -3.
  EXPECT_EQ(agent_->send_message("{\"event\":\"x\"}"), -3);
  auto control = initialized_control();
  EXPECT_EQ(agent_->send_message("{\"event\":\"onCameraReady\"}"), 0);
  // A result of 0 comes back before the client has necessarily received the text, hence the wait.
  // The emptiness test must come first, as back() on an empty list is undefined.
  ASSERT_TRUE(control->wait([&] {
    return !control->messages().empty() &&
           control->messages().back().payload == "{\"event\":\"onCameraReady\"}";
  }));
}

}  // namespace
}  // namespace agent
}  // namespace kovra
