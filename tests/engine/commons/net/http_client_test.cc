#include "engine/commons/net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/commons/event_engine.h"
#include "gtest/gtest.h"
#include "tests/fakes/loopback_dns_server.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/spawned_process.h"

namespace kovra {
namespace commons {
namespace {

constexpr uint64_t kHttpClientGuardMs = 5000;

// A small HTTP server: it writes every request it receives to a log file
// (path, then each header as "name: value", tab separated) before answering
// by path. Its port is the first line it prints.
const char kServerScript[] = R"PY(
import socket, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

bind, log_path = sys.argv[1], sys.argv[2]
lock = threading.Lock()
PATTERN = bytes(range(251))

def pattern(n):
    return (PATTERN * (n // 251 + 1))[:n]

class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def log_message(self, *args):
        pass

    def send_body(self, code, body, extra=()):
        self.send_response(code)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with lock, open(log_path, 'a') as f:
            f.write('\t'.join([self.path] + ['%s: %s' % kv for kv in self.headers.items()]) + '\n')
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        me = 'http://%s:%d' % self.server.server_address[:2]
        try:
            if url.path == '/ok':
                self.send_body(200, b'hello kovra')
            elif url.path == '/status':
                self.send_body(int(q['code']), b'status body')
            elif url.path == '/redirect':
                extra = [('Location', q['to'])] if 'to' in q else []
                self.send_body(int(q.get('code', '302')), b'moved', extra)
            elif url.path == '/hop':
                n = int(q['n'])
                if n > 0:
                    self.send_body(302, b'', [('Location', me + '/hop?n=%d' % (n - 1))])
                else:
                    self.send_body(200, b'hello kovra')
            elif url.path == '/loop':
                self.send_body(302, b'', [('Location', me + '/loop')])
            elif url.path == '/body':
                body = pattern(int(q['size']))
                mode = q['mode']
                if mode == 'length':
                    self.send_body(200, body)
                elif mode == 'close':
                    self.send_response(200)
                    self.end_headers()
                    self.wfile.write(body)
                else:
                    self.protocol_version = 'HTTP/1.1'
                    self.close_connection = True
                    self.send_response(200)
                    self.send_header('Transfer-Encoding', 'chunked')
                    self.end_headers()
                    for i in range(0, len(body), 65536):
                        part = body[i:i + 65536]
                        self.wfile.write(b'%x\r\n' % len(part) + part + b'\r\n')
                    self.wfile.write(b'0\r\n\r\n')
            elif url.path == '/endless':
                # One chunk that says it never ends (or, with over=N, one
                # that is N bytes larger than a client may hold), then its
                # bytes for as long as the client reads; the bytes written
                # go to the log when it stops.
                self.protocol_version = 'HTTP/1.1'
                self.close_connection = True
                self.send_response(200)
                self.send_header('Transfer-Encoding', 'chunked')
                self.end_headers()
                size = 0x7fffffffffffffff if 'over' not in q else int(q['limit']) + int(q['over'])
                self.wfile.write(b'%x\r\n' % size)
                piece, sent = pattern(65536), 0
                try:
                    while sent < size:
                        n = min(len(piece), size - sent)
                        self.wfile.write(piece[:n])
                        sent += n
                finally:
                    with lock, open(log_path, 'a') as f:
                        f.write('sent\tbytes: %d\n' % sent)
                # The chunk's end never comes; the connection stays open.
                time.sleep(20)
            else:
                self.send_body(404, b'')
        except (BrokenPipeError, ConnectionResetError):
            pass

class Server(ThreadingHTTPServer):
    address_family = socket.AF_INET6 if ':' in bind else socket.AF_INET

server = Server((bind, 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

struct received_request {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;

  // Values of every header with this name (case ignored).
  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& h : headers)
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) out.push_back(h.second);
    return out;
  }
};

class test_http_server {
 public:
  ~test_http_server() {
    process_.stop();
    if (!log_path_.empty()) unlink(log_path_.c_str());
  }

  bool start(const std::string& bind_address) {
    bind_address_ = bind_address;
    char path[] = "/tmp/kovra_http_logXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    ::close(fd);
    log_path_ = path;
    if (!process_.start({KOVRA_PYTHON, "-c", kServerScript, bind_address, log_path_}))
      return false;
    std::string line;
    if (!process_.read_line(line, 5000)) return false;
    port_ = static_cast<uint16_t>(atoi(line.c_str()));
    return port_ != 0;
  }

  std::string url(const std::string& path) const {
    return "http://" + bind_address_ + ":" + std::to_string(port_) + path;
  }
  uint16_t port() const { return port_; }

  void clear_requests() { std::ofstream(log_path_, std::ios::trunc); }

  std::vector<received_request> requests() const {
    std::vector<received_request> out;
    std::ifstream in(log_path_);
    std::string line;
    while (std::getline(in, line)) {
      received_request r;
      std::stringstream fields(line);
      std::string field;
      std::getline(fields, r.path, '\t');
      while (std::getline(fields, field, '\t')) {
        size_t colon = field.find(": ");
        if (colon == std::string::npos) continue;
        r.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
      }
      out.push_back(r);
    }
    return out;
  }

 private:
  fakes::spawned_process process_;
  std::string bind_address_;
  std::string log_path_;
  uint16_t port_ = 0;
};

bool http_client_run_until(event_engine& engine, const std::function<bool()>& done,
               uint64_t guard_ms = kHttpClientGuardMs) {
  if (done()) return true;
  bool guard_fired = false;
  auto poll = engine.create_timer(
      [&] {
        if (done()) engine.break_loop();
      },
      2, true);
  auto guard = engine.create_timer(
      [&] {
        guard_fired = true;
        engine.break_loop();
      },
      guard_ms, false);
  guard->schedule(guard_ms);
  engine.run();
  return !guard_fired && done();
}

void http_client_run_for(event_engine& engine, uint64_t ms) {
  http_client_run_until(engine, [] { return false; }, ms);
}

// The bytes the server's body pattern holds.
std::string pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// A TCP port on 127.0.0.1 with nothing listening.
uint16_t closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  ::close(fd);
  return ntohs(sin.sin_port);
}

// Accepts connections (through the backlog) and never answers.
class mute_tcp_server {
 public:
  mute_tcp_server() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    listen(fd_, 8);
    socklen_t len = sizeof(sin);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
  }
  ~mute_tcp_server() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The outcome of one request as the callbacks saw it, with the body read
// through get_data from inside the callback.
struct outcome {
  int calls = 0;
  int code = -1;
  std::string body;

  void attach(http_client& client) {
    client.set_request_callback([this, &client](int c) {
      ++calls;
      code = c;
      char buf[65536];
      int n;
      while ((n = client.get_data(buf, sizeof(buf))) > 0) body.append(buf, static_cast<size_t>(n));
    });
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  // One server for the whole suite (starting the interpreter is the slow
  // part); each test begins with an empty request log.
  static void SetUpTestSuite() {
    shared_server_ = new test_http_server;
    if (!shared_server_->start("127.0.0.1")) {
      delete shared_server_;
      shared_server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete shared_server_;
    shared_server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(shared_server_, nullptr) << "python server did not start";
    shared_server_->clear_requests();
  }

  // GETs url and waits for the callback.
  outcome get(const std::string& url, const std::string& host = "") {
    http_client client(engine_, url, host);
    outcome out;
    out.attach(client);
    EXPECT_EQ(client.initialize(), 0) << url;
    EXPECT_TRUE(http_client_run_until(engine_, [&] { return out.calls > 0; })) << url;
    http_client_run_for(engine_, 10);
    EXPECT_EQ(out.calls, 1) << url;
    return out;
  }

  static test_http_server* shared_server_;
  event_engine engine_;
  test_http_server* server_ = shared_server_;
};

test_http_server* HttpClientTest::shared_server_ = nullptr;

TEST_F(HttpClientTest, OutcomeCodes) {
  struct test_case {
    std::string path;
    int code;
    std::string body;
  };
  const std::string target = server_->url("/ok");
  const test_case cases[] = {
      {"/ok", 0, "hello kovra"},
      {"/status?code=404", 404, "status body"},
      {"/status?code=500", 500, "status body"},
      {"/status?code=204", 204, ""},
      {"/redirect?code=302", 14, ""},  // no Location
      {"/redirect?code=301&to=" + target, 0, "hello kovra"},
      {"/redirect?code=302&to=" + target, 0, "hello kovra"},
      {"/redirect?code=302&to=%3A%2F%2Fbad", 14, ""},            // unparsable Location
      {"/redirect?code=302&to=https%3A%2F%2F127.0.0.1%2F", 14, ""},  // not http
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    outcome out = get(server_->url(c.path));
    EXPECT_EQ(out.code, c.code);
    if (c.code == 0 || c.code >= 100) {
      EXPECT_EQ(out.body, c.body);
    }
  }
}

TEST_F(HttpClientTest, RequestLineAndHeadersAsSent) {
  struct test_case {
    std::string url;
    std::string host;
    std::string expected_path;
    std::string expected_host;
  };
  const std::string authority = "127.0.0.1:" + std::to_string(server_->port());
  const test_case cases[] = {
      {"http://" + authority, "", "/", "127.0.0.1"},
      {"HTTP://" + authority + "/ok?a=1&b=two", "", "/ok?a=1&b=two", "127.0.0.1"},
      {"http://" + authority + "/ok", "media.kovra.test", "/ok", "media.kovra.test"},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    get(c.url, c.host);
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), seen + 1);
    const auto& r = requests.back();
    EXPECT_EQ(r.path, c.expected_path);
    EXPECT_EQ(r.values("Host"), std::vector<std::string>{c.expected_host});
    EXPECT_EQ(r.values("Connection"), std::vector<std::string>{"close"});
    seen = requests.size();
  }
}

TEST_F(HttpClientTest, UnusableUrlsFailAtOnce) {
  struct test_case {
    std::string url;
    std::string message;
  };
  const test_case cases[] = {
      {"https://127.0.0.1/", "url must be http"},
      {"ftp://127.0.0.1/file", "url must be http"},
      {"127.0.0.1/ok", "url must be http"},
      {"http:///ok", "url must have a host"},
      {"http://127.0.0.1:99999/", "malformed url: 'http://127.0.0.1:99999/'"},
      {"http://[::1/", "malformed url: 'http://[::1/'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    fakes::scoped_log_recorder logs;
    http_client client(engine_, c.url, "");
    outcome out;
    out.attach(client);
    EXPECT_EQ(client.initialize(), -14);
    EXPECT_EQ(logs->count(c.message, LOG_ERROR), 1u);
    http_client_run_for(engine_, 20);
    EXPECT_EQ(out.calls, 0);
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpClientTest, RefusedConnectionReports14) {
  outcome out = get("http://127.0.0.1:" + std::to_string(closed_port()) + "/ok");
  EXPECT_EQ(out.code, 14);
}

TEST_F(HttpClientTest, RedirectOnTheSameHostKeepsTheHostHeader) {
  const std::string target = server_->url("/ok");
  outcome out = get(server_->url("/redirect?code=301&to=" + target), "media.kovra.test");
  EXPECT_EQ(out.code, 0);
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/ok");
  for (const auto& r : requests) {
    EXPECT_EQ(r.values("Host"), std::vector<std::string>{"media.kovra.test"});
    EXPECT_EQ(r.values("Connection"), std::vector<std::string>{"close"});
  }
}

TEST_F(HttpClientTest, RedirectToAnotherHostSendsThatHost) {
  test_http_server other;  // another loopback address
  ASSERT_TRUE(other.start("127.0.0.2"));
  test_http_server same_host;  // the same address, another port
  ASSERT_TRUE(same_host.start("127.0.0.1"));
  struct test_case {
    test_http_server* target;
    std::string host;           // given at construction
    std::string first_host;     // Host of the first request
    std::string redirect_host;  // Host at the redirect's target
  };
  const test_case cases[] = {
      {&other, "", "127.0.0.1", "127.0.0.2"},
      {&other, "media.kovra.test", "media.kovra.test", "127.0.0.2"},
      {&same_host, "", "127.0.0.1", "127.0.0.1"},
      {&same_host, "media.kovra.test", "media.kovra.test", "media.kovra.test"},
  };
  size_t first_seen = 0, target_seen[2] = {0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target->url("/ok") + " host '" + c.host + "'");
    outcome out = get(server_->url("/redirect?code=302&to=" + c.target->url("/ok")), c.host);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.body, "hello kovra");
    auto first = server_->requests();
    ASSERT_EQ(first.size(), first_seen + 1);
    EXPECT_EQ(first.back().values("Host"), std::vector<std::string>{c.first_host});
    size_t& seen = target_seen[c.target == &other ? 0 : 1];
    auto target = c.target->requests();
    ASSERT_EQ(target.size(), seen + 1);
    EXPECT_EQ(target.back().values("Host"), std::vector<std::string>{c.redirect_host});
    EXPECT_EQ(target.back().values("Connection"), std::vector<std::string>{"close"});
    first_seen = first.size();
    seen = target.size();
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedAtMostFiveTimes) {
  struct test_case {
    int hops;
    int code;
  };
  const test_case cases[] = {{5, 0}, {6, 14}};
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hops);
    fakes::scoped_log_recorder logs;
    outcome out = get(server_->url("/hop?n=" + std::to_string(c.hops)));
    EXPECT_EQ(out.code, c.code);
    auto requests = server_->requests();
    // The first request and at most five redirects.
    EXPECT_EQ(requests.size() - seen, 6u);
    EXPECT_EQ(logs->count_containing("too many redirects", LOG_ERROR), c.code == 0 ? 0u : 1u);
    seen = requests.size();
  }
}

TEST_F(HttpClientTest, RedirectLoopEnds) {
  outcome out = get(server_->url("/loop"));
  EXPECT_EQ(out.code, 14);
  EXPECT_EQ(server_->requests().size(), 6u);
}

TEST_F(HttpClientTest, BodiesAreCappedAtFourMebibytes) {
  struct test_case {
    size_t size;
    const char* mode;  // length, chunked or close (read until the server closes)
    int code;
  };
  const size_t limit = http_client::kMaxBodyBytes;
  ASSERT_EQ(limit, 4u * 1024 * 1024);
  const test_case cases[] = {
      {limit, "length", 0},      {limit, "chunked", 0}, {limit, "close", 0},
      {limit + 1, "length", 14}, {limit + 1, "chunked", 14}, {limit + 1, "close", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.mode);
    fakes::scoped_log_recorder logs;
    outcome out =
        get(server_->url("/body?size=" + std::to_string(c.size) + "&mode=" + c.mode));
    EXPECT_EQ(out.code, c.code);
    if (c.code == 0) {
      EXPECT_TRUE(out.body == pattern(c.size)) << "body of " << out.body.size() << " bytes";
    } else {
      EXPECT_TRUE(out.body.empty());
      EXPECT_EQ(logs->count_containing("response too large", LOG_ERROR), 1u);
    }
  }
}

TEST_F(HttpClientTest, StreamedBodyReachesTheChunkCallbackBeyondTheCap) {
  const size_t size = http_client::kMaxBodyBytes + 512 * 1024;
  http_client client(engine_, server_->url("/body?size=" + std::to_string(size) + "&mode=chunked"),
                     "");
  std::string body;
  int chunks = 0, bad_codes = 0, done_code = -1;
  client.set_request_chunked_callback([&](int code) {
    ++chunks;
    if (code != 0) ++bad_codes;
    char buf[65536];
    int n;
    while ((n = client.get_data(buf, sizeof(buf))) > 0) body.append(buf, static_cast<size_t>(n));
  });
  client.set_request_callback([&](int code) { done_code = code; });
  ASSERT_EQ(client.initialize(), 0);
  ASSERT_TRUE(http_client_run_until(engine_, [&] { return done_code != -1; }));
  EXPECT_EQ(done_code, 0);
  EXPECT_GT(chunks, 1);
  EXPECT_EQ(bad_codes, 0);
  EXPECT_TRUE(body == pattern(size)) << "streamed " << body.size() << " bytes";
}

// A streamed chunk is handed over only once all of it has come: one that
// declares more than a client holds (endless, or just past the bound) ends
// the request with 14 once that much has come, and no more is read.
TEST_F(HttpClientTest, AChunkLargerThanTheBoundEndsTheRequest) {
  for (const std::string& query :
       {std::string(), "?over=1&limit=" + std::to_string(http_client::kMaxHeldBytes)}) {
    SCOPED_TRACE(query);
    shared_server_->clear_requests();
    http_client client(engine_, server_->url("/endless" + query), "");
    int chunks = 0, done_code = -1;
    client.set_request_chunked_callback([&](int) { ++chunks; });
    client.set_request_callback([&](int code) { done_code = code; });
    ASSERT_EQ(client.initialize(), 0);
    ASSERT_TRUE(http_client_run_until(engine_, [&] { return done_code != -1; }));
    EXPECT_EQ(done_code, http_client::kFailed);
    EXPECT_EQ(chunks, 0);
    EXPECT_EQ(client.get_data(nullptr, 1), -14);
    // The server stops once the connection is gone: what it wrote is what
    // the client held plus what the sockets buffer.
    ASSERT_TRUE(http_client_run_until(engine_, [&] {
      for (const auto& r : server_->requests()) {
        if (r.path == "sent") return true;
      }
      return false;
    }));
    for (const auto& r : server_->requests()) {
      if (r.path == "sent") {
        EXPECT_LT(std::stoull(r.headers.at(0).second), 64ull << 20);
      }
    }
  }
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  mute_tcp_server mute;
  fakes::scoped_log_recorder logs;
  http_client client(engine_, mute.url(), "");
  client.set_timeout_ms(150);
  outcome out;
  out.attach(client);
  ASSERT_EQ(client.initialize(), 0);
  ASSERT_TRUE(http_client_run_until(engine_, [&] { return out.calls > 0; }));
  EXPECT_EQ(out.code, 14);
  EXPECT_EQ(logs->count("request timed out", LOG_ERROR), 1u);
}

TEST_F(HttpClientTest, DestroyedClientNeverCallsBack) {
  mute_tcp_server mute;
  fakes::silent_dns_server silent;
  const std::string urls[] = {mute.url(), "http://web.kovra.test/ok"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    outcome out;
    {
      http_client client(engine_, url, "");
      client.set_dns_servers({silent.server()});
      // Had it survived, it would report this time-out.
      client.set_timeout_ms(100);
      out.attach(client);
      ASSERT_EQ(client.initialize(), 0);
      http_client_run_for(engine_, 5);
    }
    http_client_run_for(engine_, 200);
    EXPECT_EQ(out.calls, 0);
  }
}

TEST_F(HttpClientTest, IPv6LiteralHost) {
  test_http_server v6;
  if (!v6.start("::1")) GTEST_SKIP() << "no IPv6 loopback here";
  outcome out = get("http://[::1]:" + std::to_string(v6.port()) + "/ok");
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.body, "hello kovra");
  auto requests = v6.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].values("Host"), std::vector<std::string>{"[::1]"});
}

TEST_F(HttpClientTest, ClientMayBeDestroyedInsideItsCallbacks) {
  for (bool in_chunk : {false, true}) {
    SCOPED_TRACE(in_chunk ? "chunk callback" : "completion callback");
    auto client = std::make_unique<http_client>(
        engine_, server_->url("/body?size=300000&mode=chunked"), "");
    int calls = 0;
    http_client::callback_type destroy = [&](int) {
      ++calls;
      client.reset();
    };
    if (in_chunk) client->set_request_chunked_callback(destroy);
    else client->set_request_callback(destroy);
    ASSERT_EQ(client->initialize(), 0);
    ASSERT_TRUE(http_client_run_until(engine_, [&] { return calls > 0; }));
    http_client_run_for(engine_, 50);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client, nullptr);
  }
}

TEST_F(HttpClientTest, GetDataWithoutRequest) {
  http_client client(engine_, server_->url("/ok"), "");
  char buf[16];
  EXPECT_EQ(client.get_data(buf, sizeof(buf)), -14);
}

// Host names go through the resolver the test starts, asynchronously.
class HttpClientDnsTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    if (!fakes::loopback_dns_server::available())
      GTEST_SKIP() << "dnsmasq is not installed (" << fakes::kDnsmasqPath << ")";
    ASSERT_TRUE(dns_.start("127.0.0.1 web.kovra.test\n127.0.0.2 other.kovra.test\n"));
  }
  void TearDown() override { dns_.stop(); }

  std::string named_url(const std::string& name, uint16_t port, const std::string& path) {
    return "http://" + name + ":" + std::to_string(port) + path;
  }

  fakes::loopback_dns_server dns_;
};

TEST_F(HttpClientDnsTest, NameIsResolvedWithoutBlocking) {
  http_client client(engine_, named_url("web.kovra.test", server_->port(), "/ok"), "");
  client.set_dns_servers({dns_.server()});
  outcome out;
  out.attach(client);
  ASSERT_EQ(client.initialize(), 0);
  // The answer needs the loop: nothing has happened yet.
  EXPECT_EQ(out.calls, 0);
  EXPECT_TRUE(server_->requests().empty());
  ASSERT_TRUE(http_client_run_until(engine_, [&] { return out.calls > 0; }));
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.body, "hello kovra");
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].values("Host"), std::vector<std::string>{"web.kovra.test"});
}

TEST_F(HttpClientDnsTest, RedirectToAnotherNamedHost) {
  test_http_server other;
  ASSERT_TRUE(other.start("127.0.0.2"));
  const std::string target = named_url("other.kovra.test", other.port(), "/ok");
  http_client client(
      engine_, named_url("web.kovra.test", server_->port(), "/redirect?code=301&to=" + target), "");
  client.set_dns_servers({dns_.server()});
  outcome out;
  out.attach(client);
  ASSERT_EQ(client.initialize(), 0);
  ASSERT_TRUE(http_client_run_until(engine_, [&] { return out.calls > 0; }));
  EXPECT_EQ(out.code, 0);
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].values("Host"), std::vector<std::string>{"web.kovra.test"});
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].values("Host"), std::vector<std::string>{"other.kovra.test"});
}

TEST_F(HttpClientDnsTest, UnresolvableNamesReport14) {
  fakes::silent_dns_server silent;
  struct test_case {
    std::string name;
    std::string server;
  };
  const test_case cases[] = {
      {"nope.kovra.test", dns_.server()},  // does not exist
      {"web.kovra.test", silent.server()},   // resolver never answers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " via " + c.server);
    fakes::scoped_log_recorder logs;
    http_client client(engine_, named_url(c.name, server_->port(), "/ok"), "");
    client.set_dns_servers({c.server});
    client.set_timeout_ms(100);
    outcome out;
    out.attach(client);
    ASSERT_EQ(client.initialize(), 0);
    ASSERT_TRUE(http_client_run_until(engine_, [&] { return out.calls > 0; }));
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.code, 14);
    EXPECT_EQ(logs->count_containing("cannot resolve '" + c.name + "'", LOG_ERROR), 1u);
  }
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace commons
}  // namespace kovra
