// The policy service against python's http.server on loopback standing in
// for the policy server: policy files built with python3-thrift and zlib,
// 404s, chunked answers; the cache file read back by python; the wall clock
// and the timer driven by the test.
#include "engine/services/policy/policy_service.h"

#include <cjson/cJSON.h>
#include <event2/event.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/net/network_info.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/core/rtc_parameters.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/cache/cache_manager.h"
#include "engine/services/cache_items_types.h"
#include "engine/services/deployment.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/loopback_dns_server.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace policy_service_test {

// Serves the policy files that the JSON file named first lists, read at
// every request: {"<path>": {"json": "<profile text>", "chunked": bool} or
// {"status": N} or {"raw": "<hex>"}}; every other path is 404. A profile is
// served as a PolicyDocument (compact protocol) whose params are the
// profile deflated and XORed with the byte given third. Requests are
// appended to the file named second as JSON lines of path and Host. The
// first output line is its pid and port.
const char kStandIn[] = R"PY(
import ctypes, json, os, sys, zlib
ctypes.CDLL(None).prctl(1, 15)
sys.path.insert(0, sys.argv[4])
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from cache_items.ttypes import PolicyDocument
from thrift.protocol import TCompactProtocol
from thrift.transport import TTransport
config_path, log_path, k = sys.argv[1], sys.argv[2], int(sys.argv[3])
def policy_file(text):
    doc = PolicyDocument(version=1, params=bytes(b ^ k for b in zlib.compress(text.encode())))
    out = TTransport.TMemoryBuffer()
    proto = TCompactProtocol.TCompactProtocol(out)
    proto.writeString = proto.writeBinary
    doc.write(proto)
    return out.getvalue()
class H(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def do_GET(self):
        with open(log_path, 'a') as log:
            log.write(json.dumps({'path': self.path, 'host': self.headers.get('Host', '')}) + '\n')
        entry = json.load(open(config_path)).get(self.path)
        status, body, chunked = 404, b'', False
        if entry is not None:
            status = entry.get('status', 200)
            chunked = entry.get('chunked', False)
            if 'json' in entry:
                body = policy_file(entry['json'])
            elif 'raw' in entry:
                body = bytes.fromhex(entry['raw'])
        self.send_response(status)
        self.send_header('Connection', 'close')
        if chunked:
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for i in range(0, len(body), 7):
                chunk = body[i:i + 7]
                self.wfile.write(b'%x\r\n' % len(chunk) + chunk + b'\r\n')
            self.wfile.write(b'0\r\n\r\n')
        else:
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
s = ThreadingHTTPServer(('127.0.0.1', 0), H)
s.daemon_threads = True
print(os.getpid(), s.server_address[1], flush=True)
s.serve_forever()
)PY";

// Prints the cached policy of a cache file as "expired json".
const char kReadCache[] = R"PY(
import sys, zlib
sys.path.insert(0, sys.argv[2])
from cache_items.ttypes import CacheDocument
from thrift.protocol import TCompactProtocol
from thrift.transport import TTransport
proto = TCompactProtocol.TCompactProtocol(TTransport.TMemoryBuffer(open(sys.argv[1], 'rb').read()))
proto.readString = proto.readBinary
doc = CacheDocument()
doc.read(proto)
k = int(sys.argv[3])
print(doc.policy.expired, zlib.decompress(bytes(b ^ k for b in doc.policy.params)).decode())
)PY";

constexpr int kScramble = Deployment::kDefaultPolicyScramble;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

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

// gen/py of the build tree this test program was built in.
std::string pythonRecords() {
  char path[4096] = {0};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  exe = exe.substr(0, exe.rfind('/'));
  return exe.substr(0, exe.rfind('/')) + "/gen/py";
}

// A keys-to-values engine parameter handler: what the profiles set.
class Collector : public IRtcParameter {
 public:
  int onSetParameter(const std::string& key, const cJSON* value) override {
    char* text = cJSON_PrintUnformatted(value);
    sets.push_back(key + "=" + text);
    cJSON_free(text);
    return 0;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper&) override { return -4; }
  std::vector<std::string> sets;
};

class PolicyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = dir.path() + "/config.json";
    requestLog = dir.path() + "/requests.log";
    writeFile(config, "{}");
    writeFile(requestLog, "");
    const std::string script = dir.path() + "/stand_in.py";
    writeFile(script, kStandIn);
    server = popen(("exec " + std::string(KOVRA_PYTHON) + " " + script + " " + config + " " +
                    requestLog + " " + std::to_string(kScramble) + " " + pythonRecords())
                       .c_str(),
                   "r");
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(std::fscanf(server, "%d %d", &serverPid, &port), 2);
    Deployment d;
    d.policyAddress = "127.0.0.1";
    d.policyPort = static_cast<uint16_t>(port);
    d.policyHost = "policy.kovra.test";
    setDeployment(d);

    RtcEngineContextEx c;
    c.appId = "abcdefgh";
    c.deviceId = "MacBookPro11,1/x86_64/Linux/6.1.0";
    context = std::make_unique<RtcContext>(engine, c);
    protocol::CmdStartService start;
    start.dataDir = dir.path();
    start.pluginDir = dir.path();
    context->startService(start);
    network(commons::network::NETWORK_LAN);
    CallContext::SessionParts parts;
    parts.callManager = [](CallContext&) {
      return std::unique_ptr<CallManager>(new fakes::RecordingCallManager());
    };
    call = new CallContext(*context, "", std::move(parts));
    context->resetTaskContext(call);
    // The call context's own service ran with this stand-in too; the tests
    // watch a service of their own from a clean start.
    runUntil([&] { return requests().size() >= 4; }, 3000);
    settle();
    context->cacheManager.cache().__isset.policy = false;
    writeFile(requestLog, "");
  }

  void TearDown() override {
    service.reset();
    if (context) {
      context->parameters.unregisterHandler2("che.");
      context->stopService();
      context.reset();
    }
    setDeployment(Deployment());
    if (serverPid > 0) ::kill(serverPid, SIGTERM);
    if (server != nullptr) pclose(server);
  }

  void network(int type) {
    commons::network::network_info_t info;
    info.network_type = type;
    info.local_ip4 = "10.1.1.1";
    // Host lookups go to a port on loopback where no name server listens.
    info.dns_list = {"127.0.0.1:9"};
    context->networkMonitor()->onNetworkChange(std::move(info));
  }

  // Serves the four profiles and an index naming "mbp.apf".
  void serve(const std::string& global, const std::string& device, const std::string& vendor,
             const std::string& version, bool chunked = false) {
    cJSON* o = cJSON_CreateObject();
    auto add = [&](const std::string& path, const std::string& json) {
      if (json.empty()) return;
      cJSON* e = cJSON_AddObjectToObject(o, path.c_str());
      cJSON_AddStringToObject(e, "json", json.c_str());
      cJSON_AddBoolToObject(e, "chunked", chunked);
    };
    add("/profile/policy/deviceType/index.apf", R"({"MacBook":"mb.apf","MacBookPro11":"mbp.apf"})");
    add("/profile/policy/global/default.apf", global);
    add("/profile/policy/deviceType/mbp.apf", device);
    add("/profile/policy/vendor/" + PolicyService::vendorFileName("abcdefgh"), vendor);
    add(versionPath(), version);
    char* text = cJSON_PrintUnformatted(o);
    writeFile(config, text);
    cJSON_free(text);
    cJSON_Delete(o);
  }
  std::string versionPath() {
    return std::string("/profile/policy/version/") + engine.getVersion(nullptr) + ".apf";
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream lines(readFile(requestLog));
    std::string line;
    while (std::getline(lines, line)) {
      cJSON* o = cJSON_Parse(line.c_str());
      if (o == nullptr) continue;
      out.push_back(std::string(cJSON_GetObjectItem(o, "path")->valuestring) + " " +
                    cJSON_GetObjectItem(o, "host")->valuestring);
      cJSON_Delete(o);
    }
    return out;
  }

  bool runUntil(const std::function<bool()>& pred, int guardMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      event_base_loop(context->eventLoop.base(), EVLOOP_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void settle(int ms = 150) { runUntil([] { return false; }, ms); }

  // A service of the test's own, polled to completion.
  void startService(bool localConfig = false) {
    collector.sets.clear();
    context->parameters.unregisterHandler2("che.");
    context->parameters.registerHandler2("che.", &collector);
    service = std::make_unique<PolicyService>(*call, localConfig);
    service->setManualTimersForTesting(true);
  }
  bool polled() {
    return runUntil([&] { return context->cacheManager.cache().__isset.policy; });
  }
  // "expired json" of the cache file, as python reads it.
  std::string cachedByPython() {
    const std::string script = dir.path() + "/read_cache.py";
    writeFile(script, kReadCache);
    return run(std::string(KOVRA_PYTHON) + " " + script + " " +
               context->cacheManager.cacheFile() + " " + pythonRecords() + " " +
               std::to_string(kScramble));
  }
  // A cached profile that stays fresh for an hour: a new service polls
  // nothing.
  void freshCache() {
    cache::Policy policy;
    policy.expired = nowS() + 3600;
    policy.__set_params("x");
    context->cacheManager.cache().__set_policy(policy);
  }
  static int64_t nowS() { return static_cast<int64_t>(commons::wall_clock_ms() / 1000); }

  fakes::scratch_dir dir;
  std::string config;
  std::string requestLog;
  FILE* server = nullptr;
  int serverPid = 0;
  int port = 0;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;
  Collector collector;
  std::unique_ptr<PolicyService> service;
};

TEST_F(PolicyServiceTest, AFullPollMergesByPriorityCachesAndApplies) {
  for (bool chunked : {false, true}) {
    context->cacheManager.cache().__isset.policy = false;
    writeFile(requestLog, "");
    serve(R"({"configVersion":3,"che.a":1,"che.n":{"x":1,"y":1},"policyVersion":"9"})",
          R"({"configVersion":1,"che.b":2})", R"({"configVersion":0,"che.a":5})",
          R"({"configVersion":7,"che.n":{"y":2}})", chunked);
    startService();
    ASSERT_TRUE(polled());
    EXPECT_EQ(service->appliedPolicyVersion(), "3.1.0.7");
    std::vector<std::string> sets = collector.sets;
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets, (std::vector<std::string>{"che.a=5", "che.b=2", "che.n={\"x\":1,\"y\":2}"}));
    std::vector<std::string> seen = requests();
    std::sort(seen.begin(), seen.end());
    const std::string vendor =
        "/profile/policy/vendor/" + PolicyService::vendorFileName("abcdefgh");
    std::vector<std::string> expected = {
        "/profile/policy/deviceType/index.apf policy.kovra.test",
        "/profile/policy/global/default.apf policy.kovra.test",
        vendor + " policy.kovra.test",
        versionPath() + " policy.kovra.test",
        "/profile/policy/deviceType/mbp.apf 127.0.0.1",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    const std::string cached = cachedByPython();
    const size_t space = cached.find(' ');
    ASSERT_NE(space, std::string::npos) << cached;
    const int64_t expired = std::stoll(cached.substr(0, space));
    EXPECT_GE(expired, nowS() + PolicyService::kLifetimeS - 5);
    EXPECT_LE(expired, nowS() + PolicyService::kLifetimeS);
    cJSON* json = cJSON_Parse(cached.c_str() + space + 1);
    ASSERT_NE(json, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(json, "policyVersion")->valuestring, "3.1.0.7");
    cJSON_Delete(json);
    // The timer waits for the expiry.
    EXPECT_GE(service->timerPeriodMs(), (PolicyService::kLifetimeS - 5) * 1000u);
    service.reset();
  }
}

TEST_F(PolicyServiceTest, FourMissingFilesGiveTheEmptyProfileCachedAndApplied) {
  startService();
  ASSERT_TRUE(polled());
  EXPECT_EQ(service->appliedPolicyVersion(), "0.0.0.0");
  const std::string cached = cachedByPython();
  EXPECT_EQ(cached.substr(cached.find(' ') + 1), "{\"policyVersion\":\"0.0.0.0\"}");
  EXPECT_TRUE(collector.sets.empty());
}

TEST_F(PolicyServiceTest, TheLongestIndexPrefixOfTheDeviceIdNamesTheFile) {
  const struct {
    const char* index;
    const char* file;
  } cases[] = {
      {R"({"MacBookPro":"a","MacBookPro11":"b"})", "b"},
      {R"({"MacBookPro11":"b","MacBookPro":"a"})", "b"},
      {R"({"MacBook":"a","MacBook":"c"})", "a"},
      {R"({"":"e","MacBookPro11,1/x86_64":"f"})", "f"},
      {R"({"":"e"})", "e"},
      {R"({"11,1":"x"})", ""},
      {R"({"macbookpro11":"x"})", ""},
      {R"({"MacBookPro11":5})", ""},
      {R"({"MacBookPro11,1/x86_64/Linux/6.1.0/more":"x"})", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PolicyService::chooseDeviceType(c.index, "MacBookPro11,1/x86_64/Linux/6.1.0"),
              c.file)
        << c.index;
}

// The index's value becomes part of the request path: only a plain file
// name is requested; anything else counts as no device-type profile.
TEST_F(PolicyServiceTest, IndexValuesThatAreNotPlainFileNamesAreNotRequested) {
  const struct {
    const char* name;
    bool requested;
  } cases[] = {{"mbp.apf", true}, {"a_b-1.apf", true}, {"../global/default.apf", false},
               {"..", false},     {".", false},        {"a/b.apf", false},
               {"a%2fb", false},  {"a?b", false},      {"a b", false}};
  for (const auto& c : cases) EXPECT_EQ(PolicyService::isSafeFileName(c.name), c.requested) << c.name;

  cJSON* o = cJSON_CreateObject();
  cJSON* e = cJSON_AddObjectToObject(o, "/profile/policy/deviceType/index.apf");
  cJSON_AddStringToObject(e, "json", R"({"MacBookPro11":"../vendor/x.apf?y"})");
  char* text = cJSON_PrintUnformatted(o);
  writeFile(config, text);
  cJSON_free(text);
  cJSON_Delete(o);
  startService();
  ASSERT_TRUE(polled());
  EXPECT_EQ(service->appliedPolicyVersion(), "0.0.0.0");
  for (const std::string& r : requests())
    EXPECT_EQ(r.find("/profile/policy/deviceType/.."), std::string::npos) << r;
  EXPECT_EQ(requests().size(), 4u);
}

// A profile over plain HTTP may not trigger actions, move traffic, set
// secrets or name files; the log names what was left out, never its value.
TEST_F(PolicyServiceTest, KeysAProfileMayNotSetAreSkipped) {
  const struct {
    const char* key;
    bool skipped;
  } cases[] = {{"che.audio.level", false},
               {"rtc.api.start_recording_service", true},
               {"RTC.API.video.start_play_stream", true},
               {"rtc.vos_list", true},
               {"rtc.report_server", true},
               {"rtc.udp_port_range", true},
               {"rtc.encryption.master_key", true},
               {"rtc.encryption.mode", true},
               {"rtc.renew_channel_key", true},
               {"rtc.log_file", true},
               {"che.audio.dump_path", true},
               {"rtc.channel_profile", false}};
  for (const auto& c : cases) EXPECT_EQ(PolicyService::isSkippedKey(c.key), c.skipped) << c.key;

  serve(R"({"che.kept":1,"che.proxy_server":"10.9.9.9","che.log_file":"/etc/x"})", "{}", "{}",
        "{}");
  fakes::scoped_log_recorder log;
  startService();
  ASSERT_TRUE(polled());
  EXPECT_EQ(collector.sets, (std::vector<std::string>{"che.kept=1"}));
  bool named = false;
  for (const auto& line : log.bridge().lines()) {
    EXPECT_EQ(line.text.find("10.9.9.9"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("/etc/x"), std::string::npos) << line.text;
    named = named || line.text == "[ps] profile key skipped: che.proxy_server";
  }
  EXPECT_TRUE(named);
}

// Every key the media engine's parameter helper knows is either an action
// (or a file) that no profile may set, or a setting it may tune; a key the
// helper learns must be put in one of the two lists.
TEST_F(PolicyServiceTest, EveryKeyOfTheParameterHelperIsClassed) {
  // Keys that start, stop or switch something, or whose value names a file.
  const char* const actions[] = {
      "che.audio.check_url_compability", "che.audio.get_file_as_playout_volume",
      "che.audio.get_mixing_file_length_ms", "che.audio.get_mixing_file_played_ms",
      "che.audio.mute_me", "che.audio.pause_file_as_playout", "che.audio.recap.start_play",
      "che.audio.restart", "che.audio.set_file_as_playout_replace",
      "che.audio.set_file_as_playout_volume", "che.audio.start_debug_recording",
      "che.audio.start_farend_recording", "che.audio.start_file_as_playout",
      "che.audio.start_file_as_record", "che.audio.start_nearend_recording",
      "che.audio.start_playout_intro", "che.audio.start_record_intro",
      "che.audio.start_recording", "che.audio.stop_debug_recording",
      "che.audio.stop_farend_recording", "che.audio.stop_file_as_playout",
      "che.audio.stop_nearend_recording", "che.audio.stop_playout_intro",
      "che.audio.stop_record_intro", "che.audio.stop_recording",
      "che.audio.test.start_playback_device", "che.audio.test.start_recording_device",
      "che.audio.test.stop_playback_device", "che.audio.test.stop_recording_device",
      "che.record_folder", "che.rtmp.url", "che.video.local.capture", "che.video.local.render",
      "che.video.local.send", "che.video.peer.stop_all_renders", "che.video.peer.stop_render",
      "che.video.set_screen_capture_window", "che.video.start_screen_capture",
      "che.video.start_video_file", "che.video.stopVideoFile", "che.video.stop_screen_capture",
      "che.video.window_share.window_id",
  };
  // Settings a profile may tune.
  const char* const settings[] = {
      "che.audio.alternative.mode", "che.audio.backup_audio_session_category",
      "che.audio.backup_audio_session_mode", "che.audio.bss_status", "che.audio.bwe_status",
      "che.audio.codec.bitrate", "che.audio.codec.hq", "che.audio.codec.name",
      "che.audio.disable.builtin.apm", "che.audio.do.setmode", "che.audio.enable.aec",
      "che.audio.enable.agc", "che.audio.enable.builtin.aec", "che.audio.enable.ns",
      "che.audio.enum_playback", "che.audio.enum_recording", "che.audio.external.to.apm",
      "che.audio.external_device", "che.audio.frame.number", "che.audio.fullband.codec",
      "che.audio.game.sound.cancellation", "che.audio.get_playback_device",
      "che.audio.get_playback_device_count", "che.audio.get_playback_device_name",
      "che.audio.get_record_signal_volume", "che.audio.get_recording_device",
      "che.audio.get_recording_device_count", "che.audio.get_recording_device_name",
      "che.audio.headset.monitoring", "che.audio.input.volume",
      "che.audio.intelligibility_status", "che.audio.interleave.number",
      "che.audio.keep.audiosession", "che.audio.listening_enhancement", "che.audio.live_for_comm",
      "che.audio.microphone.sensitivity", "che.audio.mute.speakerphone", "che.audio.mute_output",
      "che.audio.network_jitter", "che.audio.noaec.with.headset", "che.audio.notify.routing",
      "che.audio.output.routing", "che.audio.output.volume", "che.audio.playout.signal.volume",
      "che.audio.postpone.setmode", "che.audio.recap.interval", "che.audio.record.signal.volume",
      "che.audio.server_fs", "che.audio.server_mode", "che.audio.set_audio_stream_mode",
      "che.audio.set_audio_stream_samplerate", "che.audio.set_audio_stream_source",
      "che.audio.set_audio_stream_type", "che.audio.set_capture_raw_audio_format",
      "che.audio.set_capture_raw_audio_interval", "che.audio.set_playback_device",
      "che.audio.set_preferred_audio_device_frequency", "che.audio.set_recording_device",
      "che.audio.set_render_raw_audio_format", "che.audio.set_render_raw_audio_interval",
      "che.audio.specify.codec", "che.audio.stereo.codec", "che.audio.transient_status",
      "che.audio.use.dualmic", "che.audio.use.remoteio", "che.audio.use.vpio",
      "che.audio.volume_indication", "che.channel_name", "che.disable.audio", "che.engine_mode",
      "che.jtag.data", "che.profile", "che.video.LogcatVideoQoS", "che.video.avsync",
      "che.video.capture.rotate", "che.video.codec.sei", "che.video.enableAutoVideoResize",
      "che.video.enableLocalViewMirror", "che.video.enableLowBitRateStream", "che.video.fec.mode",
      "che.video.h264_profile", "che.video.layout.type", "che.video.live.default_min_delay",
      "che.video.local.adjust.frame_rate", "che.video.local.bitrate", "che.video.local.camera_id",
      "che.video.local.camera_index", "che.video.local.enum_camera",
      "che.video.local.get_camera_count", "che.video.local.get_camera_id",
      "che.video.local.get_camera_name", "che.video.local.low.frame_rate",
      "che.video.local.low.max_bitrate", "che.video.local.low.resolution",
      "che.video.local.max_bitrate", "che.video.local.resolution", "che.video.peer.receive",
      "che.video.render.rotate", "che.video.render_mode", "che.video.server_mode",
      "che.video.set_send_fec_level", "che.video.setstream", "che.video.switch_view_by_uid",
      "che.video.user.params", "che.video.video_content", "che.video.view_orientation",
      "che.video.web_h264_interop_enable",
  };
  std::set<std::string> listed;
  for (const char* key : actions) {
    EXPECT_TRUE(PolicyService::isSkippedKey(key)) << key;
    listed.insert(key);
  }
  for (const char* key : settings) {
    EXPECT_FALSE(PolicyService::isSkippedKey(key)) << key;
    listed.insert(key);
  }
  const std::string helper = readFile(KOVRA_PARAMETER_HELPER_SOURCE);
  ASSERT_FALSE(helper.empty());
  const std::regex quoted("\"(che\\.[A-Za-z0-9_.]*[A-Za-z0-9_])\"");
  size_t known = 0;
  for (auto it = std::sregex_iterator(helper.begin(), helper.end(), quoted);
       it != std::sregex_iterator(); ++it, ++known)
    EXPECT_EQ(listed.count((*it)[1].str()), 1u) << (*it)[1].str() << " is in neither list";
  EXPECT_GT(known, 100u);

  // A profile that would start a recording and share another window sets
  // only its setting.
  serve(R"({"che.audio.start_recording":"x.wav","che.video.window_share.window_id":7,)"
        R"("che.audio.enable.aec":true})",
        "{}", "{}", "{}");
  startService();
  ASSERT_TRUE(polled());
  EXPECT_EQ(collector.sets, (std::vector<std::string>{"che.audio.enable.aec=true"}));
}

// The engine core's own keys (every "rtc." name its sources know) are
// classed the same way: what turns the microphone or camera on, sends the
// user's media, mutes or unmutes someone, changes the user's role, starts a
// test or a reference, or names an address to ping is the application's
// choice, never a profile's.
TEST_F(PolicyServiceTest, EveryKeyOfTheEngineCoreIsClassed) {
  const char* const actions[] = {
      "rtc.addref_media_engine", "rtc.audio.mute_me", "rtc.audio.mute_peer",
      "rtc.audio.mute_peers", "rtc.client_role", "rtc.delref_media_engine",
      "rtc.lastmile_test", "rtc.ping.gateway", "rtc.ping.public", "rtc.video.capture",
      "rtc.video.enabled", "rtc.video.mute_me", "rtc.video.mute_peer", "rtc.video.mute_peers",
      "rtc.video.preview",
      // Skipped by their names: calls, secrets, destinations, files.
      "rtc.api.clear_video_compositing_layout", "rtc.api.disable_lastmile_test",
      "rtc.api.disable_video", "rtc.api.enable_lastmile_test", "rtc.api.enable_video",
      "rtc.api.join_channel", "rtc.api.leave_channel", "rtc.api.query_recording_service_status",
      "rtc.api.rate", "rtc.api.send_report_message", "rtc.api.send_stream_message",
      "rtc.api.set_profile", "rtc.api.set_sei_info", "rtc.api.set_video_canvas",
      "rtc.api.start_echo_test", "rtc.api.start_engine", "rtc.api.start_preview",
      "rtc.api.start_recording_service", "rtc.api.stop_echo_test", "rtc.api.stop_engine",
      "rtc.api.stop_preview", "rtc.api.stop_recording_service", "rtc.api.video.start_play_stream",
      "rtc.api.video.stop_play_stream", "rtc.encryption.master_key", "rtc.encryption.mode",
      "rtc.ice_list", "rtc.ice_list2", "rtc.log_file", "rtc.proxy_server", "rtc.renew_channel_key",
      "rtc.udp_port_range", "rtc.zel_list", "rtc.zel_port", "rtc.zelk_list", "rtc.zelk_port",
  };
  const char* const settings[] = {
      "rtc.audio.codec", "rtc.audio.dtx", "rtc.audio.frames_per_packet",
      "rtc.audio.interleaves_per_packet", "rtc.audio.max_playout_delay",
      "rtc.audio.min_playout_delay", "rtc.audio_quality_indication", "rtc.call_id",
      "rtc.channel_mode", "rtc.channel_profile", "rtc.client_type", "rtc.compatible_mode",
      "rtc.connection_lost_period", "rtc.dual_stream_mode", "rtc.log_filter", "rtc.netob",
      "rtc.peer.offline_period", "rtc.report_level", "rtc.resend",
      "rtc.transport_quality_indication", "rtc.video.bitrate_limit", "rtc.video.codec",
      "rtc.video.local_mirrored", "rtc.video.max_playout_delay", "rtc.video.min_playout_delay",
      "rtc.video.prefer_frame_rate", "rtc.video.profile", "rtc.video.set_remote_video_stream",
      "rtc.video.web_h264_interop_enable",
  };
  std::set<std::string> listed;
  for (const char* key : actions) {
    EXPECT_TRUE(PolicyService::isSkippedKey(key)) << key;
    listed.insert(key);
  }
  for (const char* key : settings) {
    EXPECT_FALSE(PolicyService::isSkippedKey(key)) << key;
    listed.insert(key);
  }
  // Every quoted full key in the engine core's sources (prefixes such as
  // "rtc.api." end with a dot and are not keys).
  const std::regex quoted("\"(rtc\\.[A-Za-z0-9_.]*[A-Za-z0-9_])\"");
  std::set<std::string> known;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(KOVRA_SOURCE_DIR) + "/engine/rtc")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
    const std::string text = readFile(entry.path().string());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted);
         it != std::sregex_iterator(); ++it)
      known.insert((*it)[1].str());
  }
  for (const std::string& key : known) EXPECT_EQ(listed.count(key), 1u) << key << " is in neither list";
  EXPECT_GT(known.size(), 70u);

  // A profile that would unmute the user's microphone, turn the camera on
  // and ping an address of its choice sets only its setting.
  context->parameters.onSetParameters(R"({"rtc.audio.mute_me":true})", false, true);
  ASSERT_TRUE(call->parameters().audio.muteMe.get());
  serve(R"({"rtc.audio.mute_me":false,"rtc.video.preview":true,"rtc.ping.gateway":"192.0.2.7",)"
        R"("rtc.lastmile_test":true,"che.audio.enable.aec":true})",
        "{}", "{}", "{}");
  fakes::scoped_log_recorder log;
  startService();
  ASSERT_TRUE(polled());
  EXPECT_EQ(collector.sets, (std::vector<std::string>{"che.audio.enable.aec=true"}));
  EXPECT_TRUE(call->parameters().audio.muteMe.get());
  EXPECT_FALSE(call->parameters().video.preview.get());
  EXPECT_FALSE(call->parameters().network.lastmileTest.get());
  EXPECT_EQ(context->networkMonitor()->pingGateway(), "");
  EXPECT_EQ(log->count_containing("[ps] profile key skipped: rtc.ping.gateway"), 1u);
  EXPECT_EQ(log->count_containing("192.0.2.7"), 0u);
}

// A profile that is JSON but not an object (a scalar, an array, a number
// with junk after it) is refused like an unreadable one; the other three
// still merge, and their version stamp and keys are applied.
TEST_F(PolicyServiceTest, AProfileThatIsNotAnObjectIsRefusedAndTheOthersMerge) {
  for (const char* global : {"5", "5{", "\"x\"", "[1,{\"che.g\":1}]", "true", "null", "{"}) {
    SCOPED_TRACE(global);
    context->cacheManager.cache().__isset.policy = false;
    serve(global, R"({"configVersion":1,"che.b":2})", R"({"configVersion":4,"che.v":1})",
          R"({"configVersion":2,"che.s":3})");
    fakes::scoped_log_recorder log;
    startService();
    ASSERT_TRUE(polled());
    EXPECT_EQ(service->appliedPolicyVersion(), "1.4.2");
    std::vector<std::string> sets = collector.sets;
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets, (std::vector<std::string>{"che.b=2", "che.s=3", "che.v=1"}));
    EXPECT_EQ(log->count_containing("[ps] profile refused"), 1u);
    service.reset();
  }
}

// Entries of an unfinished poll stay and win over a later poll's answers.
TEST_F(PolicyServiceTest, EntriesAreKeptAcrossPollsAndNeverReplaced) {
  serve(R"({"configVersion":1,"che.g":1})", "{}", "", R"({"configVersion":2})");
  cJSON* o = cJSON_Parse(readFile(config).c_str());
  cJSON* vendor = cJSON_AddObjectToObject(
      o, ("/profile/policy/vendor/" + PolicyService::vendorFileName("abcdefgh")).c_str());
  cJSON_AddNumberToObject(vendor, "status", 500);
  char* text = cJSON_PrintUnformatted(o);
  writeFile(config, text);
  cJSON_free(text);
  cJSON_Delete(o);
  startService();
  ASSERT_TRUE(runUntil([&] { return service->policyDocuments().size() == 3; }));
  settle();
  EXPECT_FALSE(context->cacheManager.cache().__isset.policy);
  serve(R"({"configVersion":8,"che.g":2})", "{}", R"({"configVersion":4,"che.v":1})", "{}");
  service->pollPolicy();
  ASSERT_TRUE(polled());
  EXPECT_EQ(service->appliedPolicyVersion(), "1.0.4.2");
  std::vector<std::string> sets = collector.sets;
  std::sort(sets.begin(), sets.end());
  EXPECT_EQ(sets, (std::vector<std::string>{"che.g=1", "che.v=1"}));
}

// A poll that completes during a call is cached but not applied; a tick
// after the call applies it.
TEST_F(PolicyServiceTest, InCallCompletionIsAppliedOnlyAtALaterTick) {
  serve(R"({"configVersion":1,"che.x":1})", "{}", "{}", "{}");
  protocol::CmdJoinChannel cmd;
  cmd.channelKey = "k";
  cmd.channelName = "room";
  cmd.uid = 5;
  ASSERT_EQ(call->startCall(cmd), 0);
  startService();
  ASSERT_TRUE(polled());
  EXPECT_EQ(service->appliedPolicyVersion(), "");
  EXPECT_TRUE(collector.sets.empty());
  EXPECT_EQ(service->timerPeriodMs(), PolicyService::kPollIntervalMs);
  service->onTimer();
  EXPECT_TRUE(collector.sets.empty());
  ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
  service->onTimer();
  EXPECT_EQ(collector.sets, (std::vector<std::string>{"che.x=1"}));
  EXPECT_EQ(service->appliedPolicyVersion(), "1.0.0.0");
  // The same version again: nothing more.
  service->onTimer();
  EXPECT_EQ(collector.sets.size(), 1u);
}

TEST_F(PolicyServiceTest, ALocalConfigurationFileBlocksApplying) {
  serve(R"({"che.x":1})", "{}", "{}", "{}");
  startService(true);
  ASSERT_TRUE(polled());
  EXPECT_TRUE(collector.sets.empty());
  EXPECT_EQ(service->appliedPolicyVersion(), "");
  EXPECT_NE(cachedByPython().find("che.x"), std::string::npos);
}

// On mobile networks the timer does nothing, even with a stale cache; on
// LAN a stale cache starts a poll and a fresh one is applied again.
TEST_F(PolicyServiceTest, TheTimerIdlesOnMobileNetworks) {
  startService();
  ASSERT_TRUE(polled());
  writeFile(requestLog, "");
  commons::shift_wall_clock_for_testing((PolicyService::kLifetimeS + 10) * 1000);
  for (int type : {commons::network::NETWORK_MOBILE_2G, commons::network::NETWORK_MOBILE_3G,
                   commons::network::NETWORK_MOBILE_4G}) {
    network(type);
    service->onTimer();
  }
  settle(300);
  EXPECT_TRUE(requests().empty());
  network(commons::network::NETWORK_WIFI);
  service->onTimer();
  EXPECT_TRUE(runUntil([&] { return requests().size() >= 4; }));
  commons::shift_wall_clock_for_testing(-(PolicyService::kLifetimeS + 10) * 1000);
}

// A cached fresh profile is applied at construction and no poll starts; the
// timer is set to the time left, at least 300 s.
TEST_F(PolicyServiceTest, AFreshCacheIsAppliedAtOnceWithoutAPoll) {
  const struct {
    int64_t leftS;
    uint64_t periodMs;
  } cases[] = {{5000, 5000000}, {10, 300000}};
  for (const auto& c : cases) {
    PolicyService encoder(*call, true);
    cache::PolicyDocument doc;
    ASSERT_TRUE(encoder.convertJsonStringToPolicyDoc(doc, R"({"che.c":3,"policyVersion":"1.2"})"));
    settle();
    writeFile(requestLog, "");
    cache::Policy policy;
    policy.expired = nowS() + c.leftS;
    policy.__set_params(doc.params);
    context->cacheManager.cache().__set_policy(policy);
    collector.sets.clear();
    context->parameters.unregisterHandler2("che.");
    context->parameters.registerHandler2("che.", &collector);
    service = std::make_unique<PolicyService>(*call, false);
    EXPECT_EQ(collector.sets, (std::vector<std::string>{"che.c=3"}));
    EXPECT_EQ(service->appliedPolicyVersion(), "1.2");
    EXPECT_EQ(service->timerPeriodMs(), c.periodMs);
    settle(300);
    EXPECT_TRUE(requests().empty());
    service.reset();
  }
}

TEST_F(PolicyServiceTest, DecodingRefusesDamagedAndOversizedTexts) {
  startService();
  cache::PolicyDocument doc;
  std::string text;
  ASSERT_TRUE(service->convertJsonStringToPolicyDoc(doc, std::string(65536, ' ')));
  EXPECT_TRUE(service->convertPolicyDocToJsonString(text, doc.params));
  ASSERT_TRUE(service->convertJsonStringToPolicyDoc(doc, std::string(65537, ' ')));
  EXPECT_FALSE(service->convertPolicyDocToJsonString(text, doc.params));
  EXPECT_FALSE(service->convertPolicyDocToJsonString(text, ""));
  EXPECT_FALSE(service->convertPolicyDocToJsonString(text, "not a stream"));
  EXPECT_FALSE(service->convertThrfitToPolicyDoc(doc, ""));
  EXPECT_FALSE(service->convertThrfitToPolicyDoc(doc, "\x15\x02"));
}

TEST_F(PolicyServiceTest, OnIpv6OnlyNetworksTheIpv4AddressGoesThroughNat64) {
  startService();
  Deployment d = deployment();
  d.policyAddress = "192.0.2.1";
  d.policyPort = 80;
  d.policyHost.clear();
  setDeployment(d);
  commons::network::network_info_t info;
  info.network_type = commons::network::NETWORK_LAN;
  info.local_ip6 = "2001:db8::5";
  context->networkMonitor()->onNetworkChange(std::move(info));
  ASSERT_TRUE(context->networkMonitor()->current().ipv6_only());
  // A fresh cache, so that nothing is requested from the address.
  freshCache();
  PolicyService other(*call, true);
  other.setManualTimersForTesting(true);
  EXPECT_EQ(other.convertIpAddress(), "[64:ff9b::c000:201]:80");
  network(commons::network::NETWORK_LAN);
  EXPECT_EQ(other.convertIpAddress(), "192.0.2.1:80");
}

// A deployment without a policy server: a poll asks nothing and says so
// once, whatever the number of polls.
TEST_F(PolicyServiceTest, WithoutAServerAddressNothingIsRequestedAndItIsSaidOnce) {
  setDeployment(Deployment());
  fakes::scoped_log_recorder log;
  freshCache();
  startService();
  settle();
  service->pollPolicy();
  service->pollPolicy();
  settle();
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(0u, log->count("[ps] http failed to init"));
  EXPECT_EQ(1u, log->count("[ps] no policy server address: nothing requested"));
}

// The policy server's host name is looked up (loopback DNS server): its
// answer replaces the built-in address, and the requests carry the name as
// their Host; a failed lookup leaves the address in use.
TEST_F(PolicyServiceTest, TheHostLookupAnswerBecomesTheServerAddress) {
  if (!fakes::loopback_dns_server::available()) GTEST_SKIP() << "dnsmasq is not installed";
  fakes::loopback_dns_server dns;
  ASSERT_TRUE(dns.start("127.0.0.1 policy.kovra.test\n"));
  commons::network::network_info_t info;
  info.network_type = commons::network::NETWORK_LAN;
  info.local_ip4 = "10.1.1.1";
  info.dns_list = {dns.server()};
  context->networkMonitor()->onNetworkChange(std::move(info));
  const struct {
    const char* host;
    std::string address;  // the built-in one
    std::string expected;
  } cases[] = {
      {"policy.kovra.test", "127.0.0.2", "127.0.0.1:" + std::to_string(port)},
      {"missing.kovra.test", "127.0.0.2", "127.0.0.2:" + std::to_string(port)},
  };
  for (const auto& c : cases) {
    Deployment d = deployment();
    d.policyHost = c.host;
    d.policyAddress = c.address;
    setDeployment(d);
    // A fresh cache: no poll starts before the lookup has answered.
    freshCache();
    startService();
    settle(500);
    EXPECT_EQ(service->convertIpAddress(), c.expected) << c.host;
    service.reset();
  }
  // With the looked-up address a poll reaches the stand-in.
  Deployment d = deployment();
  d.policyHost = "policy.kovra.test";
  d.policyAddress.clear();
  setDeployment(d);
  writeFile(requestLog, "");
  freshCache();
  startService();
  ASSERT_TRUE(runUntil([&] { return !service->convertIpAddress().empty(); }, 3000));
  context->cacheManager.cache().__isset.policy = false;
  service->pollPolicy();
  ASSERT_TRUE(polled());
  for (const std::string& r : requests()) {
    if (r.find("/deviceType/mbp") != std::string::npos) continue;
    EXPECT_NE(r.find(" policy.kovra.test"), std::string::npos) << r;
  }
  EXPECT_GE(requests().size(), 4u);
}

}  // namespace policy_service_test
}  // namespace rtc
}  // namespace kovra
