// The recording client against python's http.server on loopback standing in
// for the recording directory and the recording server: the requests as the
// stand-in receives them, the results the application gets, the channel
// secret decrypted with openssl from what the start request carried, and
// host names answered by the loopback DNS server.
#include "engine/services/recording/recording_service.h"

#include <event2/event.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/city_hash.h"
#include "engine/commons/log.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_parameter_collection.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/commons/net/network_info.h"
#include "engine/services/deployment.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/loopback_dns_server.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace recording_service_test {

// The directory and the recording server in one: each answer comes from the
// JSON file named first ({"directory"|"start"|"stop"|"status": {"status":
// N, "body": "...", "delay": seconds}}, read at every request; a missing
// kind answers 200 with an empty body), and every request is appended to
// the file named second as a JSON line of its path and Host header. The
// first output line is its pid and port.
const char kStandIn[] = R"PY(
import ctypes, json, os, sys, time
# Ends with the test program, however that ends.
ctypes.CDLL(None).prctl(1, 15)
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
config_path, log_path = sys.argv[1], sys.argv[2]
class H(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def do_GET(self):
        with open(log_path, 'a') as log:
            log.write(json.dumps({'path': self.path, 'host': self.headers.get('Host', '')}) + '\n')
        try:
            config = json.load(open(config_path))
        except Exception:
            config = {}
        kind = 'directory'
        for k in ('start', 'stop', 'status'):
            if self.path.startswith('/kovra/recording/' + k + '/'):
                kind = k
        answer = config.get(kind, {})
        time.sleep(answer.get('delay', 0))
        body = answer.get('body', '').encode()
        self.send_response(answer.get('status', 200))
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)
s = ThreadingHTTPServer(('127.0.0.1', 0), H)
s.daemon_threads = True
print(os.getpid(), s.server_address[1], flush=True)
s.serve_forever()
)PY";

// Runs a shell command to its end and returns what it wrote to standard output. `status` receives
// the raw wait status, so zero means the command exited with code 0. Standard error is not
// captured unless the command redirects it.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  // pclose waits for the child, so files the command writes are complete when run returns.
  const int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

// A file that cannot be opened reads as an empty string, so callers see missing output as empty
// rather than as an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Python's escaping of a text with only "-._~" kept.
std::string pythonQuote(const std::string& text) {
  // The text travels through a file, so quotes, line breaks and non-ASCII bytes need no shell
  // escaping. The process id in the name keeps test programs running at the same time apart.
  const std::string path = ::testing::TempDir() + "/kovra_quote_input_" + std::to_string(getpid());
  writeFile(path, text);
  return trimmed(run(std::string(KOVRA_PYTHON) +
                     " -c \"import sys, urllib.parse; print(urllib.parse.quote(open(sys.argv[1], "
                     "'rb').read(), safe='-._~'))\" " + path));
}

// The private key is kept as a path because openssl reads it from a file, the public key as text
// because it goes into the directory answer. The pin is the SHA-256 of the public key's DER form
// in 64 lower-case hex digits.
struct Keys {
  std::string dir;
  std::string privatePem;  // path
  std::string publicPem;   // text
  std::string pin;
};

// Two RSA keys of 2048 bits made by openssl, once per test program.
const Keys& keyPair(int which) {
  static Keys keys[2];
  static bool made = false;
  // Allocated once and not deleted, so the key paths handed out stay usable by every later test in
  // the program.
  static fakes::scratch_dir* dir = new fakes::scratch_dir();
  if (!made) {
    // Set before the work starts, so key generation is attempted once per program even if openssl
    // fails.
    made = true;
    for (int i = 0; i < 2; ++i) {
      Keys& k = keys[i];
      k.privatePem = dir->path() + "/key" + std::to_string(i) + ".pem";
      const std::string pub = dir->path() + "/pub" + std::to_string(i) + ".pem";
      run("openssl genrsa -out " + k.privatePem + " 2048 2>/dev/null && openssl rsa -in " +
          k.privatePem + " -pubout -out " + pub + " 2>/dev/null");
      k.publicPem = readFile(pub);
      // sha256sum prints the digest followed by a file name; cut keeps the 64 digits alone.
      k.pin = trimmed(run("openssl pkey -pubin -in " + pub +
                          " -outform DER 2>/dev/null | sha256sum | cut -c1-64"));
    }
  }
  return keys[which];
}

// One logged request. The path is as it came over the wire, still escaped and with its query, so
// tests can compare the escaping itself.
struct Request {
  std::string path;
  std::string host;
};

class RecordingServiceTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kUid = 4242;

  void SetUp() override {
    // A skip here still runs TearDown, which is why that checks the context and the server before
    // touching them.
    if (std::system("command -v openssl >/dev/null") != 0) GTEST_SKIP() << "no openssl";
    config = dir.path() + "/config.json";
    requestLog = dir.path() + "/requests.log";
    // Both files exist before the server starts. With an empty object, each kind of request is
    // answered 200 with an empty body.
    writeFile(config, "{}");
    writeFile(requestLog, "");
    const std::string script = dir.path() + "/stand_in.py";
    writeFile(script, kStandIn);
    // exec replaces the shell with Python, so the process that popen started, and that pclose
    // waits for, is the server itself.
    server = popen(("exec " + std::string(KOVRA_PYTHON) + " " + script + " " + config + " " +
                    requestLog).c_str(), "r");
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(std::fscanf(server, "%d %d", &serverPid, &port), 2);
    ASSERT_FALSE(keyPair(0).pin.empty());
    Deployment d;
    d.recordingAddress = "127.0.0.1";
    d.recordingPort = static_cast<uint16_t>(port);
    d.recordingHost = "recording-directory.kovra.test";
    d.recordingKeyPin = keyPair(0).pin;
    setDeployment(d);
  }

  void TearDown() override {
    // The service refers to the call, which was built on the context, so it goes first and the
    // context last.
    service.reset();
    if (started) context->stopService();
    started = false;
    if (context) {
      context->notification.stopAsyncHandler(true);
      context.reset();
    }
    setDeployment(Deployment());
    if (server != nullptr) {
      // The server loops forever, so it has to be signalled before pclose, which would otherwise
      // wait without end.
      if (serverPid > 0) ::kill(serverPid, SIGTERM);
      pclose(server);
      server = nullptr;
      serverPid = 0;
    }
  }

  // The engine and call contexts in a call of the channel, and the service.
  void join(const std::string& channel = "room 1/ü", int profile = 0) {
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = "abcdefgh";
    c.deviceId = "device";
    context = std::make_unique<RtcContext>(engine, c);
    CallContext::SessionParts parts;
    // The call gets a fake call manager, created on demand by this factory.
    parts.callManager = [this](CallContext&) {
      return std::unique_ptr<CallManager>(new fakes::RecordingCallManager());
    };
    // The raw pointer is handed to the context on the next line. The fixture keeps a copy for the
    // tests and does not delete it.
    call = new CallContext(*context, "", std::move(parts));
    context->resetTaskContext(call);
    // Tests that join with profile 1 expect "&live=1" at the end of the start path; with profile 0
    // the path ends at the key.
    call->parameters().misc.channelProfile.set(profile);
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "channel-key";
    cmd.channelName = channel;
    cmd.uid = kUid;
    // A fatal assertion in a helper only leaves the helper, so callers wrap join in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(call->startCall(cmd), 0);
    // The plug-in manager (the linked crypto table), the resolver and the
    // network monitor.
    protocol::CmdStartService start;
    start.dataDir = dir.path();
    start.pluginDir = dir.path();
    context->startService(start);
    // Tells TearDown that there is a service to stop; it stays false if join fails earlier.
    started = true;
    // Host lookups go to a port on loopback where no name server listens.
    commons::network::network_info_t info;
    info.network_type = commons::network::NETWORK_LAN;
    info.local_ip4 = "10.1.1.1";
    info.dns_list = {"127.0.0.1:9"};
    context->networkMonitor()->onNetworkChange(std::move(info));
    service = std::make_unique<RecordingService>(*call);

  }

  // Replaces the configuration as a whole: a kind not named in the new text falls back to 200 with
  // an empty body.
  void answer(const std::string& json) { writeFile(config, json); }

  // A directory answer naming the recording server (this stand-in by
  // default) and the key.
  static std::string directory(const std::string& serverAddr, const std::string& key) {
    // The body is itself JSON, so it is printed first and then stored as a string, which lets
    // cJSON do the escaping. The result has the form {"directory":{"body":"..."}} without spaces.
    // Tests rely on its last two characters being braces: text inserted at size - 1 adds another
    // kind, text inserted at size - 2 adds a field such as "delay" to the directory answer.
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "serverAddr", serverAddr.c_str());
    cJSON_AddStringToObject(o, "publicKey", key.c_str());
    char* text = cJSON_PrintUnformatted(o);
    cJSON* wrapper = cJSON_CreateObject();
    cJSON* d = cJSON_AddObjectToObject(wrapper, "directory");
    cJSON_AddStringToObject(d, "body", text);
    char* all = cJSON_PrintUnformatted(wrapper);
    std::string out(all);
    cJSON_free(text);
    cJSON_free(all);
    cJSON_Delete(o);
    cJSON_Delete(wrapper);
    return out;
  }
  std::string here() const { return "127.0.0.1:" + std::to_string(port); }

  std::vector<Request> requests() const {
    std::vector<Request> out;
    std::istringstream lines(readFile(requestLog));
    std::string line;
    while (std::getline(lines, line)) {
      cJSON* o = cJSON_Parse(line.c_str());
      // A line that does not parse, such as one still being written, is left out.
      if (o == nullptr) continue;
      out.push_back({cJSON_GetObjectItem(o, "path")->valuestring,
                     cJSON_GetObjectItem(o, "host")->valuestring});
      cJSON_Delete(o);
    }
    return out;
  }

  // Turns the context's event loop on the test's own thread until the condition holds. Returns
  // false once guardMs has passed, so a missing answer ends in a failed expectation rather than a
  // hang.
  bool runUntil(const std::function<bool()>& pred, int guardMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The non-blocking turn returns at once when nothing is ready, so the deadline is always
      // checked; the short sleep keeps the wait from spinning.
      event_base_loop(context->eventLoop.base(), EVLOOP_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The condition is never true, so this runs the loop for the full time and gives unexpected
  // extra results a chance to show up.
  void settle(int ms = 150) { runUntil([] { return false; }, ms); }
  // The recording results and statuses the application got.
  std::vector<std::string> results() const {
    std::vector<std::string> out;
    // Joining also calls the handler, so only two forms are kept: calls naming one of the
    // recording APIs, and status refreshes, recognised by how they begin.
    for (const std::string& c : handler.calls())
      if (c.find("recording_service") != std::string::npos ||
          c.rfind("onRefreshRecordingServiceStatus", 0) == 0)
        out.push_back(c);
    return out;
  }
  // Those results, once n have arrived.
  std::vector<std::string> events(size_t n) {
    // The outcome is ignored on purpose: after a time-out the shorter list is returned, and the
    // caller's comparison shows what is missing. The settle that follows catches results beyond n.
    runUntil([&] { return results().size() >= n; });
    settle();
    return results();
  }
  // Builds the handler's text for a finished API call, for example
  // onApiCallExecuted("rtc.api.stop_recording_service",1).
  static std::string result(const char* api, int code) {
    return std::string("onApiCallExecuted(\"") + api + "\"," + std::to_string(code) + ")";
  }

  std::string directoryPath() const {
    // The same app id as in join. It appears in the query only as the decimal CityHash64 with seed
    // 17, and the caller appends the escaped channel name.
    const std::string app = "abcdefgh";
    return "/kovra/recording/getRecordingServerAndPublicKey?key=" +
           std::to_string(commons::CityHash64WithSeed(app.data(), app.size(), 17)) +
           "&channelname=";
  }

  fakes::scratch_dir dir;
  std::string config;
  std::string requestLog;
  FILE* server = nullptr;
  int serverPid = 0;
  int port = 0;
  // The engine and the handler are declared before the context that is given them, so they are
  // destroyed after it.
  fakes::IdleRtcEngine engine;
  fakes::RecordingRtcEventHandler handler;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;
  bool started = false;
  std::unique_ptr<RecordingService> service;
};

// API names as they appear in the results. The filter in results() depends on each of them
// containing "recording_service".
constexpr const char kStart[] = "rtc.api.start_recording_service";
constexpr const char kStop[] = "rtc.api.stop_recording_service";
constexpr const char kQuery[] = "rtc.api.query_recording_service_status";

TEST_F(RecordingServiceTest, TheStartSecretDecryptsToTheMasterKeyWithThePinnedKey) {
  ASSERT_NO_FATAL_FAILURE(join("room 1/ü", 1));
  const std::string secret = "channel-master-secret";
  call->parameters().misc.encryptionMasterKey.set(secret);
  call->parameters().misc.encryptionMode.set("aes-256-xts");
  answer(directory(here(), keyPair(0).publicPem));
  // -20 is what an operation returns when its outcome will arrive later as an event; the real
  // result is the code 0 in the event below.
  EXPECT_EQ(service->startRecording("rk-1"), -20);
  EXPECT_EQ(events(1), (std::vector<std::string>{result(kStart, 0)}));

  const std::vector<Request> seen = requests();
  // One request to the directory, then the start itself.
  ASSERT_EQ(seen.size(), 2u);
  const std::string channel = pythonQuote("room 1/ü");
  // Checks the Python helper against a fixed value: the space becomes %20, the slash %2F, and the
  // two UTF-8 bytes of ü become %C3%BC.
  EXPECT_EQ(channel, "room%201%2F%C3%BC");
  EXPECT_EQ(seen[0].path, directoryPath() + channel);
  EXPECT_EQ(seen[0].host, "recording-directory.kovra.test");
  const std::string prefix = "/kovra/recording/start/" + channel + "/4242/rk-1?type=";
  ASSERT_EQ(seen[1].path.compare(0, prefix.size(), prefix), 0) << seen[1].path;
  // An empty Host value: the URL's host.
  EXPECT_EQ(seen[1].host, "127.0.0.1");
  // The query is type, secret, live in that order. The 8 below is the length of "&secret=" and the
  // 7 that of "&live=1", so each cut leaves just the escaped value.
  const size_t secretAt = seen[1].path.find("&secret=");
  ASSERT_NE(secretAt, std::string::npos);
  ASSERT_EQ(seen[1].path.substr(seen[1].path.size() - 7), "&live=1");
  const std::string encodedType = seen[1].path.substr(prefix.size(), secretAt - prefix.size());
  const std::string encodedSecret =
      seen[1].path.substr(secretAt + 8, seen[1].path.size() - 7 - secretAt - 8);

  const struct {
    std::string encoded;
    std::string plain;
  } values[] = {{encodedType, "aes-256-xts"}, {encodedSecret, secret}};
  for (const auto& v : values) {
    // 256 bytes as 344 Base64 characters with a line break after every 76.
    size_t breaks = 0;
    for (size_t at = v.encoded.find("%0D%0A"); at != std::string::npos;
         at = v.encoded.find("%0D%0A", at + 1))
      ++breaks;
    // Breaks after characters 76, 152, 228 and 304 leave a last line of 40, so a count of four
    // also shows that no break follows the end.
    EXPECT_EQ(breaks, 4u) << v.encoded;
    const std::string blob = dir.path() + "/blob";
    int status = 0;
    // Unescapes and decodes the value into a file for openssl. A failed Python assert gives a
    // non-zero exit, which the status check reports.
    run(std::string(KOVRA_PYTHON) +
            " -c \"import sys, base64, urllib.parse; t = urllib.parse.unquote(sys.argv[1]); "
            "assert len(t.replace('\\r\\n', '')) == 344; "
            "open(sys.argv[2], 'wb').write(base64.b64decode(t))\" '" + v.encoded + "' " + blob,
        &status);
    ASSERT_EQ(status, 0) << v.encoded;
    // Error output is merged in, so a failed decryption shows openssl's message in the mismatch.
    // Key 0 is the only private key that fits the pinned public key.
    EXPECT_EQ(run("openssl pkeyutl -decrypt -inkey " + keyPair(0).privatePem + " -in " + blob +
                  " -pkeyopt rsa_padding_mode:pkcs1 2>&1"),
              v.plain);
  }
}

// Only the pinned key gets the secret: another key, no pin or a key text
// that does not parse leave the suffix out (the error line says why), as
// does a secret too long for one PKCS #1 block.
TEST_F(RecordingServiceTest, WithoutTheUsablePinnedKeyTheStartGoesWithoutTheSecret) {
  // In order: a valid key that does not match the pin, the right key with no pin set, and the
  // right key with a secret that is too long. PKCS #1 padding takes at least 11 of the 256 bytes,
  // which leaves 245 for data, so 300 cannot fit.
  const struct {
    int key;
    std::string pin;
    std::string secret;
  } cases[] = {
      {1, keyPair(0).pin, "secret"},
      {0, "", "secret"},
      {0, keyPair(0).pin, std::string(300, 's')},
  };
  for (const auto& c : cases) {
    Deployment d = deployment();
    d.recordingKeyPin = c.pin;
    setDeployment(d);
    ASSERT_NO_FATAL_FAILURE(join("room", 1));
    call->parameters().misc.encryptionMasterKey.set(c.secret);
    answer(directory(here(), keyPair(c.key).publicPem));
    fakes::scoped_log_recorder log;
    EXPECT_EQ(service->startRecording("rk"), -20);
    EXPECT_EQ(events(1), (std::vector<std::string>{result(kStart, 0)})) << c.key;
    const std::vector<Request> seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    // Both "type" and "secret" are dropped together, while "&live=1" stays.
    EXPECT_EQ(seen[1].path, "/kovra/recording/start/room/4242/rk&live=1") << c.key;
    bool said = false;
    for (const auto& line : log.bridge().lines())
      said = said || line.text.find("[rec-s] no usable public key") != std::string::npos;
    EXPECT_TRUE(said) << c.key << " " << c.pin;
    // A service keeps the directory's answer once it has it, so each case needs a new one. The
    // handler is a member that outlives this restart and has to be cleared by hand.
    TearDown();
    handler.clear();
    writeFile(requestLog, "");
    SetUp();
  }
}

TEST_F(RecordingServiceTest, AnswersOfTheRecordingServerBecomeResultsAndStatuses) {
  // A status body is read as a leading integer: spaces before it and text after it are ignored,
  // and a body without a number counts as 0. With an error status the body is not used, so a 500
  // with body "1" reports the failed query and no status.
  const struct {
    const char* config;
    int op;  // 0 start, 1 query, 2 stop
    std::string event;
  } cases[] = {
      {R"({"start": {"status": 404}})", 0, result(kStart, 1)},
      {R"({"stop": {"status": 200}})", 2, result(kStop, 0)},
      {R"({"stop": {"status": 503}})", 2, result(kStop, 1)},
      {R"({"status": {"body": "2\n"}})", 1, "onRefreshRecordingServiceStatus(2)"},
      {R"({"status": {"body": "  -7 recording"}})", 1, "onRefreshRecordingServiceStatus(-7)"},
      {R"({"status": {"body": "recording"}})", 1, "onRefreshRecordingServiceStatus(0)"},
      {R"({"status": {"status": 500, "body": "1"}})", 1, result(kQuery, 1)},
  };
  ASSERT_NO_FATAL_FAILURE(join("room"));
  answer(directory(here(), keyPair(0).publicPem));
  // This first query fetches the directory answer. The cases below replace the configuration with
  // texts that have no directory entry, so they depend on the service being initialized already.
  ASSERT_EQ(service->queryStatus(), -20);
  ASSERT_EQ(events(1).size(), 1u);
  ASSERT_TRUE(service->initialized());
  for (const auto& c : cases) {
    handler.clear();
    std::string text = c.config;
    answer(text);
    const int r = c.op == 0 ? service->startRecording("k") : c.op == 2 ? service->stopRecording("k")
                                                                       : service->queryStatus();
    EXPECT_EQ(r, -20);
    EXPECT_EQ(events(1), (std::vector<std::string>{c.event})) << c.config;
  }
  const std::vector<Request> seen = requests();
  // One directory request, the first query and one request for each of the seven cases; the
  // directory is not asked again.
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen[1].path, "/kovra/recording/status/room/4242");
  EXPECT_EQ(seen[2].path, "/kovra/recording/start/room/4242/k");
  EXPECT_EQ(seen[3].path, "/kovra/recording/stop/room/4242/k");
}

TEST_F(RecordingServiceTest, ArgumentsAndChannelStateGiveTheirCodesAtOnce) {
  ASSERT_NO_FATAL_FAILURE(join("room"));
  // An empty key is refused with -2, and a call whose uid is 0 with -3. Neither is followed by an
  // event or a request, which the checks after settle confirm.
  EXPECT_EQ(service->startRecording(""), -2);
  EXPECT_EQ(service->stopRecording(""), -2);
  call->setUid(0);
  EXPECT_EQ(service->startRecording("k"), -3);
  EXPECT_EQ(service->stopRecording("k"), -3);
  EXPECT_EQ(service->queryStatus(), -3);
  settle();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(results().empty());
}

// The time-outs: the directory and each request report 10 once their 10 s
// timer fires (run here by the test), and a late answer reports nothing.
TEST_F(RecordingServiceTest, SilenceReportsTenOnceTheTimeOutFires) {
  ASSERT_NO_FATAL_FAILURE(join("room"));
  // Timers then fire only when the test calls their handlers. Index 0 is the directory timer, 1
  // the start timer and 2 the stop timer.
  service->setManualTimersForTesting(true);
  answer(R"({"directory": {"delay": 5}})");
  ASSERT_EQ(service->startRecording("k"), -20);
  ASSERT_EQ(service->queryStatus(), -20);
  EXPECT_TRUE(service->timerArmed(0));
  // The directory needs 5 s to answer, so after 300 ms both operations must still be waiting.
  settle(300);
  EXPECT_TRUE(results().empty());
  service->onInitTimer();
  // One directory time-out ends every waiting operation, each with its own result, the start
  // before the query.
  EXPECT_EQ(events(2), (std::vector<std::string>{result(kStart, 10), result(kQuery, 10)}));
  EXPECT_FALSE(service->timerArmed(0));

  handler.clear();
  answer(directory(here(), keyPair(0).publicPem) );
  std::string silent = directory(here(), keyPair(0).publicPem);
  // Inserted before the outermost closing brace, so "start" and "stop" become kinds beside
  // "directory", which itself still answers at once.
  silent.insert(silent.size() - 1, R"(, "start": {"delay": 5}, "stop": {"delay": 5})");
  answer(silent);
  ASSERT_EQ(service->startRecording("k"), -20);
  // The start request, and with it its timer, exists only after the directory has answered, so the
  // loop has to run first. The stop below finds the server known and arms its timer within the
  // call.
  ASSERT_TRUE(runUntil([&] { return service->timerArmed(1); }));
  ASSERT_EQ(service->stopRecording("k"), -20);
  EXPECT_TRUE(service->timerArmed(2));
  service->onStartTimer();
  service->onStopTimer();
  EXPECT_EQ(events(2), (std::vector<std::string>{result(kStart, 10), result(kStop, 10)}));
}

TEST_F(RecordingServiceTest, ThePendingSlotAndTheOrderOfPendingOperations) {
  // A start, then a stop, before the directory answers: only the stop goes.
  ASSERT_NO_FATAL_FAILURE(join("room"));
  std::string slow = directory(here(), keyPair(0).publicPem);
  // Inserted inside the directory object. The 0.3 s delay keeps the first operation pending while
  // the second one is made.
  slow.insert(slow.size() - 2, R"(, "delay": 0.3)");
  answer(slow);
  ASSERT_EQ(service->startRecording("k1"), -20);
  ASSERT_EQ(service->stopRecording("k2"), -20);
  // Start and stop share one pending slot, so the later stop replaces the start. The replaced
  // start gets neither a request nor a result.
  EXPECT_EQ(events(1), (std::vector<std::string>{result(kStop, 0)}));
  std::vector<Request> seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/kovra/recording/stop/room/4242/k2");

  // A query during a pending start: both, the start first.
  TearDown();
  handler.clear();
  SetUp();
  ASSERT_NO_FATAL_FAILURE(join("room"));
  slow = directory(here(), keyPair(0).publicPem);
  slow.insert(slow.size() - 2, R"(, "delay": 0.3)");
  answer(slow);
  fakes::scoped_log_recorder log;
  ASSERT_EQ(service->startRecording("k1"), -20);
  ASSERT_EQ(service->queryStatus(), -20);
  // The two answers may arrive in either order, so the results are sorted here and the order is
  // checked through the log lines instead.
  std::vector<std::string> got = events(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{result(kStart, 0), "onRefreshRecordingServiceStatus(0)"}));
  // The two requests run side by side; the start was made first.
  std::vector<std::string> made;
  for (const auto& line : log.bridge().lines())
    if (line.text == "[rec-s] starting" || line.text == "[rec-s] request query")
      made.push_back(line.text);
  EXPECT_EQ(made, (std::vector<std::string>{"[rec-s] starting", "[rec-s] request query"}));
  std::vector<std::string> paths;
  for (const Request& r : requests()) paths.push_back(r.path);
  ASSERT_EQ(paths.size(), 3u);
  // The directory request is always first and stays in place; only the two requests that run side
  // by side are sorted.
  std::sort(paths.begin() + 1, paths.end());
  EXPECT_EQ(paths[1], "/kovra/recording/start/room/4242/k1");
  EXPECT_EQ(paths[2], "/kovra/recording/status/room/4242");
}

TEST_F(RecordingServiceTest, DirectoryFailuresReportTheirCodeToEveryPendingOperation) {
  // An HTTP error from the directory reports 1. An answer that arrives but is no JSON, or has no
  // "serverAddr", reports 7.
  const struct {
    std::string config;
    int code;
  } cases[] = {
      {R"({"directory": {"status": 404}})", 1},
      {R"({"directory": {"body": "{\"publicKey\": \"x\"}"}})", 7},
      {R"({"directory": {"body": "not json"}})", 7},
  };
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(join("room"));
    answer(c.config);
    ASSERT_EQ(service->stopRecording("k"), -20);
    ASSERT_EQ(service->queryStatus(), -20);
    EXPECT_EQ(events(2), (std::vector<std::string>{result(kStop, c.code), result(kQuery, c.code)}))
        << c.config;
    // A failed directory request leaves the service uninitialized with nothing pending.
    EXPECT_FALSE(service->initialized());
    EXPECT_EQ(service->pendingOperation(), RecordingService::kOperationNone);
    TearDown();
    handler.clear();
    SetUp();
  }
}

// A "serverAddr" is an IPv4 address or a host name with an optional port of
// 1 to 65535; anything else would end up inside every request URL.
TEST_F(RecordingServiceTest, UnusableServerAddressesReportSeven) {
  const struct {
    std::string text;
    bool ok;
    std::string host;
    std::string port;
  } cases[] = {
      {"10.0.0.5", true, "10.0.0.5", ""},
      {"10.0.0.5:8080", true, "10.0.0.5", "8080"},
      {"rec.kovra.test:9", true, "rec.kovra.test", "9"},
      {"rec-1.kovra.test", true, "rec-1.kovra.test", ""},
      {"10.0.0.5:0", false, "", ""},
      {"10.0.0.5:65536", false, "", ""},
      {"10.0.0.5:80:1", false, "", ""},
      {"10.0.0.5:80/x?y=", false, "", ""},
      {"10.0.0.5:", false, "", ""},
      {"evil.test/path", false, "", ""},
      {"a b", false, "", ""},
      {"a..b", false, "", ""},
      {"-a.b", false, "", ""},
      {"0.0.0.0", false, "", ""},
      {"300.1.1.1", false, "", ""},
      {"1.2.3", false, "", ""},
      {"user@10.0.0.5", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string host;
    std::string port;
    EXPECT_EQ(RecordingService::parseServerAddr(c.text, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  ASSERT_NO_FATAL_FAILURE(join("room"));
  answer(directory("127.0.0.1:" + std::to_string(port) + "/other?", keyPair(0).publicPem));
  ASSERT_EQ(service->startRecording("k"), -20);
  EXPECT_EQ(events(1), (std::vector<std::string>{result(kStart, 7)}));
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_FALSE(service->initialized());
}

// The key is escaped like the channel name: it cannot add path segments or
// a query of its own.
TEST_F(RecordingServiceTest, TheRecordingKeyIsEscapedInThePath) {
  ASSERT_NO_FATAL_FAILURE(join("room"));
  answer(directory(here(), keyPair(0).publicPem));
  // Escapes to "..%2Fk%2F1%3Fx%3D2%203%23": the dots are unreserved and stay, while the slashes,
  // the question mark and the hash lose their meaning in the URL.
  const std::string key = "../k/1?x=2 3#";
  ASSERT_EQ(service->startRecording(key), -20);
  EXPECT_EQ(events(1), (std::vector<std::string>{result(kStart, 0)}));
  ASSERT_EQ(service->stopRecording(key), -20);
  // The handler was not cleared, so the count includes the start's result. Waiting for two makes
  // sure the stop has been answered before the log is read.
  events(2);
  const std::vector<Request> seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].path, "/kovra/recording/start/room/4242/" + pythonQuote(key));
  EXPECT_EQ(seen[2].path, "/kovra/recording/stop/room/4242/" + pythonQuote(key));
}

// Neither the key nor the encrypted secret reaches the log.
TEST_F(RecordingServiceTest, TheRequestLinesOfTheLogHideTheKeyAndTheSecret) {
  ASSERT_NO_FATAL_FAILURE(join("room", 1));
  call->parameters().misc.encryptionMasterKey.set("secret");
  answer(directory(here(), keyPair(0).publicPem));
  fakes::scoped_log_recorder log(commons::LOG_DEBUG | commons::LOG_INFO | commons::LOG_WARN |
                                 commons::LOG_ERROR);
  // This key has only unreserved characters, so its escaped form is the same text and one search
  // covers both.
  ASSERT_EQ(service->startRecording("the-recording-key"), -20);
  events(1);
  ASSERT_EQ(service->stopRecording("the-recording-key"), -20);
  events(2);
  bool startLine = false;
  for (const auto& line : log.bridge().lines()) {
    EXPECT_EQ(line.text.find("the-recording-key"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("secret="), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("type="), std::string::npos) << line.text;
    // The URL is still logged up to the point where the key would begin. Requiring this line shows
    // that the request was logged, so the searches above had something to find.
    startLine = startLine || line.text.find("[rec-s] startRecordingUrl: http://" + here() +
                                            "/kovra/recording/start/room/4242/") !=
                                 std::string::npos;
  }
  EXPECT_TRUE(startLine);
}

// A host name in "serverAddr" is looked up (loopback DNS server) and the
// pending operations wait for its answer; a failed lookup reports 1.
TEST_F(RecordingServiceTest, HostNameServerAddressesWaitForTheirLookup) {
  if (!fakes::loopback_dns_server::available()) GTEST_SKIP() << "dnsmasq is not installed";
  fakes::loopback_dns_server dns;
  ASSERT_TRUE(dns.start("127.0.0.1 rec.kovra.test\n"));
  const struct {
    std::string name;
    std::vector<std::string> events;
    size_t requests;
  } cases[] = {
      {"rec.kovra.test", {result(kStart, 0), "onRefreshRecordingServiceStatus(0)"}, 3},
      {"missing.kovra.test", {result(kStart, 1), result(kQuery, 1)}, 1},
  };
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(join("room"));
    // Replaces the name server set by join, where nothing listens, with the loopback one. This has
    // to happen before the start, whose directory answer triggers the lookup.
    commons::network::network_info_t info;
    info.network_type = commons::network::NETWORK_LAN;
    info.local_ip4 = "10.1.1.1";
    info.dns_list = {dns.server()};
    context->networkMonitor()->onNetworkChange(std::move(info));
    answer(directory(c.name + ":" + std::to_string(port), keyPair(0).publicPem));
    ASSERT_EQ(service->startRecording("k"), -20);
    ASSERT_EQ(service->queryStatus(), -20);
    // The start and the query run side by side: their answers come in
    // either order.
    std::vector<std::string> got = events(2);
    std::vector<std::string> expected = c.events;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(requests().size(), c.requests) << c.name;
    if (c.requests > 1) {
      // After the lookup the service holds the resolved address with the port, not the host name.
      EXPECT_EQ(service->recordingServer(), here());
    }
    TearDown();
    handler.clear();
    SetUp();
  }
}

// Without a directory address every operation times out: 10.
TEST_F(RecordingServiceTest, WithoutADirectoryTheOperationsTimeOut) {
  // Clears what SetUp configured, before the service is created.
  setDeployment(Deployment());
  ASSERT_NO_FATAL_FAILURE(join("room"));
  service->setManualTimersForTesting(true);
  EXPECT_EQ(service->convertIpAddress(), "");
  ASSERT_EQ(service->startRecording("k"), -20);
  // The timer is armed even though no request can be sent; it is what ends the operation. Firing
  // it by hand spares the test the real wait.
  ASSERT_TRUE(service->timerArmed(0));
  service->onInitTimer();
  EXPECT_EQ(events(1), (std::vector<std::string>{result(kStart, 10)}));
  EXPECT_TRUE(requests().empty());
}

TEST(RecordingServiceUnitTest, EscapingKeepsOnlyTheUnreservedCharacters) {
  // The texts cover bytes outside ASCII, control characters and text that looks escaped already:
  // "%41" has to become "%2541", because the percent sign is escaped too.
  const char* texts[] = {"plain-._~AZaz09", "a b", "a+b/c=", "\r\n", "ü", "%41"};
  for (const char* t : texts) EXPECT_EQ(RecordingService::encodeUri(t), pythonQuote(t)) << t;
  // A fixed value beside the comparison with Python: a space is written as %20, not as a plus
  // sign.
  EXPECT_EQ(RecordingService::encodeUri("a b"), "a%20b");
}

TEST(RecordingServiceUnitTest, ThePinIsTheDigestOfTheKeysDer) {
  if (std::system("command -v openssl >/dev/null") != 0) GTEST_SKIP() << "no openssl";
  // The service's digest is compared with the one openssl and sha256sum produced from the same PEM
  // text.
  EXPECT_EQ(RecordingService::publicKeyPin(keyPair(0).publicPem), keyPair(0).pin);
  EXPECT_EQ(RecordingService::publicKeyPin(keyPair(1).publicPem), keyPair(1).pin);
  EXPECT_NE(keyPair(0).pin, keyPair(1).pin);
  // Text that is no key gives an empty pin rather than the digest of something else.
  EXPECT_EQ(RecordingService::publicKeyPin("not a key"), "");
}

}  // namespace recording_service_test
}  // namespace rtc
}  // namespace kovra
