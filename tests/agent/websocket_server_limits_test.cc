// What the local servers refuse and bound: page origins, message size, the
// number of connections, connections that never speak, and the close at the
// program's end. Real clients on loopback: the library's client, and
// python's standard library where a handshake has to be written by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/origin_allow_list.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "engine/commons/clock.h"
#include "tests/agent/websocket_test_client.h"
#include "tests/fakes/recording_channel_event_handler.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace agent {
namespace {

using fakes::channel_event;
using client = agent_test::websocket_test_client<websocketpp::config::asio_client>;

// "control" makes the connection the control connection; anything else is
// answered with its length.
int echo_rule(channel_context* context, const std::string& text, std::string& reply) {
  if (text == "control") context->state = CHANNEL_STATE_CONTROL;
  reply = "echo:" + std::to_string(text.size());
  return 0;
}

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class ServerLimitsTest : public ::testing::Test {
 protected:
  // Starts one plain server with the given options (page.test allowed).
  void start(websocket_server_options options = websocket_server_options()) {
    auto origins = std::make_shared<origin_allow_list>();
    ASSERT_EQ(origins->add("http://page.test", nullptr), 0);
    ASSERT_EQ(origins->add("http://127.0.0.1:8000", nullptr), 0);
    options.allowed_origins = origins;
    manager_.set_server_options(options);
    handler_.set_message_rule(echo_rule);
    manager_.set_event_handler(&handler_);
    ASSERT_EQ(0, manager_.start_unsecure(0, false));
    port_ = manager_.get_server(0)->listening_port();
  }

  std::string uri() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }

  fakes::recording_channel_event_handler handler_;
  websocket_server_manager manager_;
  uint16_t port_ = 0;
};

// Raw handshakes, so that an absent Origin, an empty one and "null" can be
// told apart: "-" sends no Origin header at all.
TEST_F(ServerLimitsTest, OriginsAsSeenByAnIndependentClient) {
  start();
  const std::map<std::string, std::string> expected = {
      {"-", "101"},
      {"http://page.test", "101"},
      {"http://127.0.0.1:8000", "101"},
      {"null", "403"},
      {"", "403"},
      {"http://evil.test", "403"},
      {"http://page.test.evil.test", "403"},
      {"http://page.test:80", "403"},
      {"https://page.test", "403"},
      {"HTTP://PAGE.TEST", "403"},
      {"http://127.0.0.1:8001", "403"},
      {"http://page.test, http://evil.test", "403"},
  };
  static const char kScript[] = R"PY(
import base64, os, socket, sys
port = int(sys.argv[1])
for origin in sys.argv[2:]:
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    key = base64.b64encode(os.urandom(16)).decode()
    extra = "" if origin == "-" else "Origin: %s\r\n" % origin
    s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\n%sSec-WebSocket-Key: %s\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n" % (port, extra, key)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    line = data.split(b"\r\n")[0].decode("latin-1")
    print("[%s]=%s" % (origin, line.split(" ")[1] if " " in line else "none"))
    s.close()
)PY";
  std::string command =
      std::string(KOVRA_PYTHON) + " -c '" + kScript + "' " + std::to_string(port_);
  for (const auto& e : expected) command += " '" + e.first + "'";
  const std::string output = run_command(command + " 2>&1");
  for (const auto& e : expected)
    EXPECT_NE(std::string::npos, output.find("[" + e.first + "]=" + e.second + "\n"))
        << e.first << " in:\n" << output;
  // Refused before any connection reached the handler.
  EXPECT_EQ(handler_.count(channel_event::established), 3u);
}

TEST_F(ServerLimitsTest, RefusedOriginIsLoggedOncePerOrigin) {
  fakes::scoped_log_recorder log;
  start();
  for (int i = 0; i < 3; ++i) {
    client c;
    EXPECT_FALSE(c.connect(uri(), "http://evil.test"));
    EXPECT_EQ(c.response_code(), 403);
  }
  client c;
  EXPECT_FALSE(c.connect(uri(), "http://evil.test\nforged line"));
  EXPECT_EQ(log->count_containing("\"http://evil.test\" refused (403)"), 1u);
  EXPECT_EQ(log->count_containing("evil.test\\nforged line"), 1u);
}

TEST_F(ServerLimitsTest, MessageOverTheLimitClosesWith1009) {
  start();
  client c;
  ASSERT_TRUE(c.connect(uri()));
  const std::string largest(kMaxMessageSize, 'a');
  ASSERT_TRUE(c.send_text(largest));
  ASSERT_TRUE(c.wait_for_messages(1, 20000));
  EXPECT_EQ(c.messages()[0].payload, "echo:" + std::to_string(kMaxMessageSize));

  ASSERT_TRUE(c.send_text(std::string(kMaxMessageSize + 1, 'b')));
  ASSERT_TRUE(c.wait_closed(20000));
  EXPECT_EQ(c.close_code(), 1009);
  EXPECT_EQ(c.messages().size(), 1u);
}

// A writer that sends the whole of a message over the limit before it reads
// anything (as a page does whose send is still going out): the server's
// close goes out at the frame's header, and the writer must still find the
// 1009 close frame and then the end of the stream, not a reset that throws
// the unread close away. Python's sockets, so that nothing reads while the
// message is sent.
TEST_F(ServerLimitsTest, WriterStillSendingItsOversizedMessageReadsThe1009Close) {
  start();
  static const char kScript[] = R"PY(
import base64, os, socket, struct, sys
port, size = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port), timeout=20)
key = base64.b64encode(b"0123456789abcdef").decode()
s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nOrigin: http://page.test\r\nSec-WebSocket-Key: %s\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
data = b""
while b"\r\n\r\n" not in data:
    chunk = s.recv(4096)
    if not chunk:
        sys.exit("no upgrade")
    data += chunk
print("upgrade", data.split(b" ")[1].decode())
data = data.split(b"\r\n\r\n", 1)[1]
# A masked text frame of size bytes; the mask is zero, so the payload goes as is.
try:
    s.sendall(b"\x81\xff" + struct.pack(">Q", size) + b"\0\0\0\0")
    piece = b"c" * 65536
    for _ in range(size // len(piece) + 1):
        s.sendall(piece)
    print("sent")
except OSError as e:
    print("send failed", e.errno)
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    print("end of stream")
except OSError as e:
    print("read failed", e.errno)
if len(data) >= 4 and data[0] == 0x88:
    print("close", struct.unpack(">H", data[2:4])[0])
else:
    print("no close frame in", len(data), "bytes")
s.close()
)PY";
  // Well past what the socket buffers hold while the server does not read.
  const size_t size = 4 * kMaxMessageSize;
  const std::string output = run_command(std::string(KOVRA_PYTHON) + " -c '" + kScript + "' " +
                                         std::to_string(port_) + " " + std::to_string(size) +
                                         " 2>&1");
  EXPECT_NE(std::string::npos, output.find("upgrade 101\n")) << output;
  EXPECT_NE(std::string::npos, output.find("sent\n")) << output;
  EXPECT_NE(std::string::npos, output.find("end of stream\n")) << output;
  EXPECT_NE(std::string::npos, output.find("close 1009\n")) << output;
  ASSERT_TRUE(handler_.wait_for_count(channel_event::closed, 1));
  EXPECT_EQ(manager_.get_server(0)->open_connections(), 0u);
}

TEST_F(ServerLimitsTest, ConnectionOverTheCapIsRefusedWith503) {
  websocket_server_options options;
  options.max_connections = 4;
  start(options);
  std::vector<std::unique_ptr<client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<client>());
    ASSERT_TRUE(clients.back()->connect(uri())) << i;
  }
  client refused;
  EXPECT_FALSE(refused.connect(uri()));
  EXPECT_EQ(refused.response_code(), 503);
  EXPECT_EQ(manager_.get_server(0)->open_connections(), 4u);

  // A slot that frees up is taken again.
  clients[0]->close();
  ASSERT_TRUE(clients[0]->wait_closed());
  ASSERT_TRUE(handler_.wait_for_count(channel_event::closed, 1));
  client again;
  EXPECT_TRUE(again.connect(uri()));
}

// The idle time-out runs on commons::steady_ms, which the test moves on;
// only the (short) check interval passes in real time.
TEST_F(ServerLimitsTest, ConnectionThatNeverSpeaksIsClosedAfterTheIdleTimeOut) {
  websocket_server_options options;
  options.idle_timeout_ms = 600000;  // far beyond this test's real run time
  options.idle_check_interval_ms = 20;
  start(options);
  client silent;
  client speaker;
  ASSERT_TRUE(silent.connect(uri()));
  ASSERT_TRUE(speaker.connect(uri()));
  ASSERT_TRUE(speaker.send_text("hi"));
  ASSERT_TRUE(speaker.wait_for_messages(1));

  // Not yet: both stay.
  EXPECT_FALSE(silent.wait_closed(200));
  commons::advance_steady_clock_for_testing(options.idle_timeout_ms);
  ASSERT_TRUE(silent.wait_closed());
  EXPECT_EQ(silent.close_code(), 1008);
  EXPECT_EQ(silent.close_reason(), "idle");
  EXPECT_FALSE(speaker.wait_closed(200));
  ASSERT_TRUE(speaker.send_text("still here"));
  EXPECT_TRUE(speaker.wait_for_messages(2));
}

TEST_F(ServerLimitsTest, CloseAllSendsGoingAwayAndRefusesNewHandshakes) {
  start();
  client control;
  client video;
  ASSERT_TRUE(control.connect(uri()));
  ASSERT_TRUE(video.connect(uri()));
  // A control connection: its close must not turn the others' into 3000.
  ASSERT_TRUE(control.send_text("control"));
  ASSERT_TRUE(control.wait_for_messages(1));

  // The test's clients answer only while they wait below, so the manager's
  // own wait runs out here.
  manager_.close_all_connections(100);
  ASSERT_TRUE(control.wait_closed());
  ASSERT_TRUE(video.wait_closed());
  ASSERT_TRUE(handler_.wait_for_count(channel_event::closed, 2));
  EXPECT_EQ(manager_.get_server(0)->open_connections(), 0u);
  EXPECT_EQ(control.close_code(), 1001);
  EXPECT_EQ(control.close_reason(), "going away");
  EXPECT_EQ(video.close_code(), 1001);
  client late;
  EXPECT_FALSE(late.connect(uri()));
}

TEST(OriginAllowListTest, EntriesAreCheckedAndMatchedExactly) {
  struct entry_case {
    const char* text;
    bool accepted;
  };
  const entry_case cases[] = {
      {"http://127.0.0.1:8000", true},   {"https://app.example", true},
      {"http://[::1]:3000", true},       {"chrome-extension://abcdef", true},
      {"null", false},                   {"", false},
      {"http://app.example/", false},    {"http://app.example/path", false},
      {"HTTP://app.example", false},     {"http://App.example", false},
      {"app.example", false},            {"http://", false},
      {"http://app.example:0", false},   {"http://app.example:65536", false},
      {"http://app.example:", false},    {"http://a b", false},
  };
  for (const auto& c : cases) {
    origin_allow_list list;
    std::string error;
    EXPECT_EQ(list.add(c.text, &error) == 0, c.accepted) << c.text;
    EXPECT_EQ(error.empty(), c.accepted) << c.text;
    EXPECT_EQ(list.allows(c.text), c.accepted) << c.text;
  }
  origin_allow_list list;
  ASSERT_EQ(list.add("https://app.example", nullptr), 0);
  EXPECT_FALSE(list.allows("https://app.example:443"));
  EXPECT_FALSE(list.allows("http://app.example"));
  EXPECT_FALSE(list.allows("null"));
  EXPECT_FALSE(list.allows(""));
}

TEST(OriginAllowListTest, FileLinesBlanksCommentsAndBadEntries) {
  char dir_template[] = "/tmp/kovra-origins-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string path = dir + "/" + kAllowedOriginsFileName;
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# pages of the service\n\n  https://app.example  \r\nnull\nhttp://a/\n"
               "http://127.0.0.1:8000\n",
               f);
    std::fclose(f);
  }
  origin_allow_list list;
  std::vector<std::string> errors;
  EXPECT_EQ(list.load_file(path, &errors), 0);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(list.allows("https://app.example"));
  EXPECT_TRUE(list.allows("http://127.0.0.1:8000"));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(":4:"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find(":5:"), std::string::npos) << errors[1];

  origin_allow_list none;
  EXPECT_EQ(none.load_file(dir + "/missing", &errors), 0);
  EXPECT_TRUE(none.empty());
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST(OriginAllowListTest, PrintableTextEscapesControlCharactersAndCuts) {
  EXPECT_EQ(printable_text("a\nb\rc\td\x01\x7f"), "a\\nb\\rc\\td\\x01\\x7f");
  EXPECT_EQ(printable_text("abcdef", 3), "abc...");
  EXPECT_EQ(printable_text("plain"), "plain");
}

}  // namespace
}  // namespace agent
}  // namespace kovra
