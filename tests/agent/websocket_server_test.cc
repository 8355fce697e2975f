// The plain local WebSocket server against real clients on loopback: the
// library's own client for most cases, python's standard library for the
// handshake as a browser would send it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "tests/agent/websocket_test_client.h"
#include "tests/fakes/recording_channel_event_handler.h"
#include "tests/fakes/thread_names.h"

namespace kovra {
namespace agent {
namespace {

using fakes::channel_event;
using client = agent_test::websocket_test_client<websocketpp::config::asio_client>;

// How the recording handler answers: "control" and "video" move the record to
// that state, "reject" fails, "silent" takes the message without a reply,
// anything else is echoed.
int test_message_rule(channel_context* context, const std::string& text, std::string& reply) {
  if (text == "control") {
    context->state = CHANNEL_STATE_CONTROL;
    reply = "ok:control";
  } else if (text == "video") {
    context->state = CHANNEL_STATE_VIDEO;
    reply = "ok:video";
  } else if (text == "reject") {
    return -2;
  } else if (text != "silent") {
    reply = "echo:" + text;
  }
  return 0;
}

size_t thread_count() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      // A thread joined but not yet reaped is no longer counted.
      if (e->d_name[0] != '.' &&
          !kovra::fakes::TaskExiting(std::string("/proc/self/task/") + e->d_name)) {
        ++n;
      }
    }
    closedir(dir);
  }
  return n;
}

bool can_connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

std::string websocket_server_run_command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class WebSocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_.set_message_rule(test_message_rule);
    manager_.set_event_handler(&handler_);
    ASSERT_EQ(0, manager_.start_unsecure(0, false));
    port_ = manager_.get_server(0)->listening_port();
    ASSERT_NE(0, port_);
  }

  std::string uri(uint16_t port) const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
  std::string uri() const { return uri(port_); }

  // Connects a client and waits until the server has told the handler.
  bool connect(client& c, uint16_t port) {
    size_t before = handler_.count(channel_event::established);
    return c.connect(uri(port)) &&
           handler_.wait_for_count(channel_event::established, before + 1);
  }

  fakes::recording_channel_event_handler handler_;
  websocket_server_manager manager_;
  uint16_t port_ = 0;
};

TEST_F(WebSocketServerTest, TextMessagesReachTheHandlerAndRepliesComeBack) {
  client page;
  ASSERT_TRUE(connect(page, port_));
  channel_event opened = handler_.nth(channel_event::established, 0);
  EXPECT_EQ(CHANNEL_STATE_NEW, opened.state);
  EXPECT_EQ(0, opened.server_index);

  ASSERT_TRUE(page.send_text("hello"));
  ASSERT_TRUE(page.send_text("silent"));
  ASSERT_TRUE(page.send_text("again"));
  ASSERT_TRUE(page.wait_for_messages(2));
  ASSERT_TRUE(handler_.wait_for_count(channel_event::message, 3));

  // "silent" got no reply, so the second reply is the third message's.
  ASSERT_EQ(2u, page.messages().size());
  EXPECT_FALSE(page.messages()[0].binary);
  EXPECT_EQ("echo:hello", page.messages()[0].payload);
  EXPECT_EQ("echo:again", page.messages()[1].payload);
  EXPECT_EQ("hello", handler_.nth(channel_event::message, 0).text);
  EXPECT_EQ(opened.context, handler_.nth(channel_event::message, 2).context);
  EXPECT_FALSE(page.closed());
}

TEST_F(WebSocketServerTest, TextAndBinarySendsArrive) {
  client page;
  ASSERT_TRUE(connect(page, port_));
  connection_handle hdl = handler_.nth(channel_event::established, 0).connection;
  auto server = manager_.get_server(0);

  std::string binary(1000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  EXPECT_EQ(0, server->send_message(hdl, "{\"command\":\"event\"}"));
  int count = 4;  // clear-before-send is off: the count comes back unchanged
  EXPECT_EQ(0, server->send_video_stream(hdl, binary.data(), binary.size(), &count));
  EXPECT_EQ(4, count);
  EXPECT_EQ(0, server->send_video_stream(hdl, binary.data(), 0, nullptr));

  ASSERT_TRUE(page.wait_for_messages(3));
  EXPECT_FALSE(page.messages()[0].binary);
  EXPECT_EQ("{\"command\":\"event\"}", page.messages()[0].payload);
  EXPECT_TRUE(page.messages()[1].binary);
  EXPECT_EQ(binary, page.messages()[1].payload);
  EXPECT_TRUE(page.messages()[2].binary);
  EXPECT_EQ("", page.messages()[2].payload);
}

struct closing_case {
  const char* name;
  bool make_control;      // the connection first becomes the control connection
  bool make_video;        // ... or a video connection
  bool send_binary;       // the offending message is binary, else the text "reject"
  int close_code;
  size_t closed_events;   // calls of on_channel_closed
};

class ClosingMessageTest : public WebSocketServerTest,
                           public ::testing::WithParamInterface<closing_case> {};

// A connection the server closes itself is gone from its table, so the
// library's close notification that follows tells nobody: the handler hears
// of a control or video connection's end from the close itself (a video
// channel would otherwise stay, its renderer never told its view is gone).
TEST_P(ClosingMessageTest, ClosesWithTheCodeAndTellsTheHandlerForControlAndVideo) {
  const closing_case& c = GetParam();
  client page;
  ASSERT_TRUE(connect(page, port_));
  if (c.make_control || c.make_video) {
    ASSERT_TRUE(page.send_text(c.make_control ? "control" : "video"));
    ASSERT_TRUE(page.wait_for_messages(1));
  }
  if (c.send_binary)
    ASSERT_TRUE(page.send_binary(std::string("\x01\x02", 2)));
  else
    ASSERT_TRUE(page.send_text("reject"));
  ASSERT_TRUE(page.wait_closed());
  EXPECT_EQ(c.close_code, page.close_code());
  EXPECT_EQ("invalid request", page.close_reason());
  // The library's own close notification follows; it must not tell the
  // handler a second time.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.closed_events, handler_.count(channel_event::closed));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosingMessageTest,
    ::testing::Values(closing_case{"BinaryFromNewConnection", false, false, true, 3000, 0},
                      closing_case{"RejectedOnNewConnection", false, false, false, 3001, 0},
                      closing_case{"BinaryFromControl", true, false, true, 3000, 1},
                      closing_case{"RejectedOnControl", true, false, false, 3001, 1},
                      closing_case{"BinaryFromVideo", false, true, true, 3000, 1},
                      closing_case{"RejectedOnVideo", false, true, false, 3001, 1}),
    [](const ::testing::TestParamInfo<closing_case>& info) { return info.param.name; });

TEST_F(WebSocketServerTest, ClosedControlConnectionTakesTheServersOtherConnectionsAlong) {
  ASSERT_EQ(0, manager_.start_unsecure(0, false));
  const uint16_t other_port = manager_.get_server(1)->listening_port();

  client control, video, other_video;
  ASSERT_TRUE(connect(control, port_));
  ASSERT_TRUE(control.send_text("control"));
  ASSERT_TRUE(control.wait_for_messages(1));
  ASSERT_TRUE(connect(video, port_));
  ASSERT_TRUE(video.send_text("video"));
  ASSERT_TRUE(video.wait_for_messages(1));
  ASSERT_TRUE(connect(other_video, other_port));
  ASSERT_TRUE(other_video.send_text("video"));
  ASSERT_TRUE(other_video.wait_for_messages(1));
  EXPECT_EQ(1, handler_.nth(channel_event::established, 2).server_index);

  control.close();
  ASSERT_TRUE(control.wait_closed());
  ASSERT_TRUE(handler_.wait_for_count(channel_event::closed, 1));
  EXPECT_EQ(CHANNEL_STATE_CONTROL, handler_.nth(channel_event::closed, 0).state);

  ASSERT_TRUE(video.wait_closed());
  EXPECT_EQ(3000, video.close_code());
  EXPECT_EQ("going away", video.close_reason());

  // The other server's connection still works.
  ASSERT_TRUE(other_video.send_text("still here"));
  ASSERT_TRUE(other_video.wait_for_messages(2));
  EXPECT_EQ("echo:still here", other_video.messages()[1].payload);
  EXPECT_FALSE(other_video.closed());
  // The table was emptied: the video connection's end wasn't reported.
  EXPECT_EQ(1u, handler_.count(channel_event::closed));
}

TEST_F(WebSocketServerTest, PeerCloseOfAVideoConnectionTellsTheHandlerAndLeavesOthers) {
  client control, video;
  ASSERT_TRUE(connect(control, port_));
  ASSERT_TRUE(control.send_text("control"));
  ASSERT_TRUE(control.wait_for_messages(1));
  ASSERT_TRUE(connect(video, port_));
  ASSERT_TRUE(video.send_text("video"));
  ASSERT_TRUE(video.wait_for_messages(1));
  connection_handle video_hdl = handler_.nth(channel_event::established, 1).connection;

  video.close();
  ASSERT_TRUE(video.wait_closed());
  ASSERT_TRUE(handler_.wait_for_count(channel_event::closed, 1));
  EXPECT_EQ(CHANNEL_STATE_VIDEO, handler_.nth(channel_event::closed, 0).state);
  ASSERT_TRUE(control.send_text("ping"));
  ASSERT_TRUE(control.wait_for_messages(2));
  EXPECT_FALSE(control.closed());

  // Sends to the gone connection fail without another notification.
  auto server = manager_.get_server(0);
  std::string data(16, 'x');
  EXPECT_EQ(-1, server->send_message(video_hdl, "late"));
  EXPECT_EQ(-1, server->send_video_stream(video_hdl, data.data(), data.size(), nullptr));
  EXPECT_EQ(-1, server->send_message(connection_handle(), "nobody"));
  EXPECT_EQ(1u, handler_.count(channel_event::closed));
}

// Pages send the Host they navigated to; only the loopback address (any port)
// and the configured loopback name pass. Checked with a client that is not
// the server's library: python's sockets, with the accept key verified.
TEST_F(WebSocketServerTest, HostCheckAsSeenByAnIndependentClient) {
  const std::string port = std::to_string(port_);
  const std::map<std::string, std::string> expected = {
      {"127.0.0.1:" + port, "101 echo:hi"},
      {"127.0.0.1", "101 echo:hi"},
      {kDefaultLoopbackHostName, "101 echo:hi"},
      {"localhost", "401"},
      {"localhost:" + port, "401"},
      {"Agent.Kovrant.Localhost", "401"},
      {"127.0.0.2:" + port, "401"},
      {"[::1]:" + port, "401"},
      {"evil.example", "401"},
  };
  static const char kScript[] = R"PY(
import base64, hashlib, os, socket, struct, sys
port = int(sys.argv[1])
for host in sys.argv[2:]:
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET / HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (host, key)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = lines[0].split(" ")[1] if lines and " " in lines[0] else "none"
    result = status
    if status == "101":
        headers = dict((l.split(":", 1)[0].strip().lower(), l.split(":", 1)[1].strip())
                       for l in lines[1:] if ":" in l)
        want = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
                                             .encode()).digest()).decode()
        if headers.get("sec-websocket-accept") != want:
            result += " bad-accept"
        payload = b"hi"
        mask = os.urandom(4)
        s.sendall(bytes([0x81, 0x80 | len(payload)]) + mask +
                  bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        buf = rest
        while len(buf) < 2 or len(buf) < 2 + (buf[1] & 0x7f):
            chunk = s.recv(4096)
            if not chunk:
                break
            buf += chunk
        if len(buf) >= 2 and buf[0] == 0x81:
            result += " " + buf[2:2 + (buf[1] & 0x7f)].decode()
        else:
            result += " no-reply"
    print(host + "=" + result)
    s.close()
)PY";
  std::string command = std::string(KOVRA_PYTHON) + " -c '" + kScript + "' " + port;
  for (const auto& e : expected) command += " '" + e.first + "'";
  const std::string output = websocket_server_run_command(command + " 2>&1");
  for (const auto& e : expected)
    EXPECT_NE(std::string::npos, output.find(e.first + "=" + e.second + "\n"))
        << e.first << " in:\n" << output;
}

TEST_F(WebSocketServerTest, PortInUseFailsAndTheServerIsDiscarded) {
  EXPECT_EQ(-1, manager_.start_unsecure(port_, false));
  EXPECT_EQ(1u, manager_.server_count());
  EXPECT_EQ(nullptr, manager_.get_server(1));
  // The failed server took nothing from the running one.
  client page;
  ASSERT_TRUE(connect(page, port_));
}

TEST_F(WebSocketServerTest, StartingTwiceFails) {
  EXPECT_EQ(-1, manager_.get_server(0)->start(0, false));
}

// The page stops reading (its client's loop doesn't run, so the socket
// buffers fill); the agent keeps sending four-message frames with the count
// on the header. Stale whole frames are dropped while they wait,
// a frame whose first messages are on the wire is finished, and what arrives
// is whole frames in order ending with the newest.
TEST_F(WebSocketServerTest, TrimmingSendDropsWholeStaleFramesOnly) {
  client page;
  ASSERT_TRUE(connect(page, port_));
  connection_handle hdl = handler_.nth(channel_event::established, 0).connection;
  auto server = manager_.get_server(0);
  server->set_clear_before_send(hdl, true);

  const uint32_t frames = 100;
  const size_t plane_size = 64 * 1024;
  std::string header(20, '\0');
  std::string plane(plane_size, '\0');
  int dropped = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t part = 0; part < 4; ++part) {
      std::string& m = part == 0 ? header : plane;
      memcpy(&m[0], &f, 4);
      memcpy(&m[4], &part, 4);
      int count = 4;
      ASSERT_EQ(0, server->send_video_stream(hdl, m.data(), m.size(),
                                             part == 0 ? &count : nullptr));
      if (part == 0) {
        EXPECT_EQ(0, count % 4);
        dropped += count;
      }
    }
  }
  EXPECT_GT(dropped, 0);
  const size_t expected = frames * 4 - static_cast<size_t>(dropped);
  ASSERT_TRUE(page.wait_for_messages(expected, 10000));

  const auto& got = page.messages();
  ASSERT_EQ(expected, got.size());
  int64_t previous = -1;
  for (size_t i = 0; i < got.size(); i += 4) {
    uint32_t frame = 0;
    for (uint32_t part = 0; part < 4; ++part) {
      const std::string& m = got[i + part].payload;
      ASSERT_TRUE(got[i + part].binary);
      ASSERT_EQ(part == 0 ? 20u : plane_size, m.size()) << "message " << i + part;
      uint32_t f, p;
      memcpy(&f, m.data(), 4);
      memcpy(&p, m.data() + 4, 4);
      if (part == 0) frame = f;
      EXPECT_EQ(frame, f) << "message " << i + part << " belongs to another frame";
      EXPECT_EQ(part, p);
    }
    EXPECT_GT(static_cast<int64_t>(frame), previous);
    previous = frame;
  }
  EXPECT_EQ(frames - 1, static_cast<uint32_t>(previous));
}

// A page that stops reading while the agent sends a stream of frames is
// given, once it reads again, only a few frames from before the newest: the
// rest were dropped while they waited in the agent's queue, not kept in the
// kernel's socket buffers (which loopback lets grow to megabytes, seconds of
// stale frames for a page that reads slowly).
TEST_F(WebSocketServerTest, VideoConnectionKeepsStaleFramesOutOfTheSocket) {
  client page;
  ASSERT_TRUE(connect(page, port_));
  connection_handle hdl = handler_.nth(channel_event::established, 0).connection;
  auto server = manager_.get_server(0);
  server->set_clear_before_send(hdl, true);

  // 640x480 frames: a header, then Y, U and V.
  const uint32_t frames = 60;
  const size_t sizes[4] = {20, 640 * 480, 320 * 240, 320 * 240};
  int dropped = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t part = 0; part < 4; ++part) {
      std::string m(sizes[part], '\0');
      memcpy(&m[0], &f, 4);
      int count = 4;
      ASSERT_EQ(0, server->send_video_stream(hdl, m.data(), m.size(), part == 0 ? &count : nullptr));
      if (part == 0) dropped += count;
    }
    // The writer gets time to fill whatever the socket takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const size_t expected = frames * 4 - static_cast<size_t>(dropped);
  ASSERT_TRUE(page.wait_for_messages(expected, 10000));
  ASSERT_EQ(expected, page.messages().size());
  const size_t arrived = expected / 4;
  uint32_t last = 0;
  memcpy(&last, page.messages().back().payload.data(), 4);
  EXPECT_EQ(frames - 1, last);
  // About one frame in the send buffer, what the page's receive buffer
  // took, the frame being written and the newest.
  EXPECT_LE(arrived, 4u) << dropped / 4 << " of " << frames << " frames dropped";
}

TEST_F(WebSocketServerTest, WithoutClearBeforeSendNothingIsDropped) {
  client page;
  ASSERT_TRUE(connect(page, port_));
  connection_handle hdl = handler_.nth(channel_event::established, 0).connection;
  auto server = manager_.get_server(0);
  const uint32_t messages = 80;
  std::string plane(64 * 1024, '\0');
  for (uint32_t i = 0; i < messages; ++i) {
    memcpy(&plane[0], &i, 4);
    int count = 4;
    ASSERT_EQ(0, server->send_video_stream(hdl, plane.data(), plane.size(), &count));
    EXPECT_EQ(4, count);
  }
  ASSERT_TRUE(page.wait_for_messages(messages, 10000));
  for (uint32_t i = 0; i < messages; ++i) {
    uint32_t v;
    memcpy(&v, page.messages()[i].payload.data(), 4);
    EXPECT_EQ(i, v);
  }
}

TEST_F(WebSocketServerTest, StopAllJoinsTheThreadsAndClosesConnections) {
  client page;
  ASSERT_TRUE(connect(page, port_));
  const size_t threads_running = thread_count();
  manager_.stop_all();
  EXPECT_EQ(0u, manager_.server_count());
  EXPECT_EQ(nullptr, manager_.get_server(0));
  EXPECT_EQ(threads_running - 1, thread_count());
  EXPECT_TRUE(page.wait_closed());
  EXPECT_FALSE(can_connect(port_));
  // Stopping tells the handler nothing.
  EXPECT_EQ(0u, handler_.count(channel_event::closed));
}

TEST(WebSocketServerManagerTest, ServerRunOnTheCallingThreadIsReachableWhileItRuns) {
  fakes::recording_channel_event_handler handler;
  handler.set_message_rule(test_message_rule);
  websocket_server_manager manager;
  manager.set_event_handler(&handler);
  int result = -99;
  std::thread caller([&] { result = manager.start_unsecure(0, true); });
  std::shared_ptr<websocket_server> server;
  for (int i = 0; i < 500 && !(server && server->listening_port() != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server = manager.get_server(0);
  }
  ASSERT_TRUE(server && server->listening_port() != 0);
  {
    client page;
    ASSERT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(server->listening_port()) + "/"));
    ASSERT_TRUE(page.send_text("x"));
    ASSERT_TRUE(page.wait_for_messages(1));
    EXPECT_EQ("echo:x", page.messages()[0].payload);
  }
  server.reset();
  manager.stop_all();
  caller.join();
  EXPECT_EQ(0, result);
}

TEST(WebSocketServerManagerTest, HandlerSetLaterReachesRunningServers) {
  fakes::recording_channel_event_handler handler;  // outlives the servers
  websocket_server_manager manager;
  ASSERT_EQ(0, manager.start_unsecure(0, false));
  manager.set_event_handler(&handler);
  EXPECT_EQ(&handler, manager.event_handler());
  client page;
  const uint16_t port = manager.get_server(0)->listening_port();
  ASSERT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_TRUE(handler.wait_for_count(channel_event::established, 1));
}

TEST(WebSocketServerManagerTest, LocalhostIsNotAcceptedAsTheLoopbackName) {
  for (const char* name : {"localhost", "LocalHost", ""}) {
    websocket_server_manager manager(name);
    EXPECT_EQ(kDefaultLoopbackHostName, manager.loopback_host_name()) << name;
  }
  websocket_server_manager manager("webagent.test");
  EXPECT_EQ("webagent.test", manager.loopback_host_name());
}

}  // namespace
}  // namespace agent
}  // namespace kovra
