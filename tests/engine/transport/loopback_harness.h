// The loopback service and two-engine harness the loopback tests share: a
// service run on its own thread, an engine (real engine and call context
// with a recording call manager, links and controller on unarmed timers),
// the media exchange, an engine's packet encryption filter and a capture of
// lo for the wire checks.
#pragma once

#include <event2/event.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/call_signal_records.h"
#include "engine/rtc/api/rtc_error_code.h"
#include "engine/rtc/call/packet_encryption.h"
#include "engine/transport/p2p_controller.h"
#include "engine/transport/p2p_packets.h"
#include "engine/services/plugin_encryption.h"
#include "engine/transport/zel_client.h"
#include "engine/transport/zel_controller.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zelk_client.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/recording_rtc_event_handler.h"
#include "tools/loopback_service/control_server.h"
#include "tools/loopback_service/frame_reader.h"
#include "tools/loopback_service/loopback_service.h"
#include "tools/loopback_service/p2p_server.h"

namespace kovra {
namespace rtc {
namespace {


// Bounds of the waits for what the service and the other engine do; only a
// fault makes a wait last this long.
constexpr int kWaitMs = 5000;
// Clock moves past the time-outs under test.
constexpr uint64_t kJoinTimeoutStepMs = ZelController::kJoinTimeoutMs;
constexpr uint64_t kControlTimeoutStepMs = ZelkClient::kAnswerTimeoutMs;

inline std::string text_of(const commons::ip::sockaddr_t& a) { return commons::ip::to_string(a); }

inline std::string pattern(size_t n, uint8_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(static_cast<uint8_t>(seed + i));
  return s;
}

// ------------------------------------------------------------------ service

// The loopback service with its lines kept. start binds; serve runs its loop
// on a thread of its own; pause stops the loop and leaves the sockets open,
// so the service is silent from then on.
class ServiceThread {
 public:
  explicit ServiceThread(loopback::ServiceOptions options)
      : service_(std::move(options), [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(line);
        }) {}
  ~ServiceThread() { pause(); }
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  int start() { return service_.start(); }
  void serve() {
    if (!thread_.joinable()) thread_ = std::thread([this] { service_.run(); });
  }
  void pause() {
    if (!thread_.joinable()) return;
    service_.stop();
    thread_.join();
  }

  uint16_t controlPort() const { return service_.controlPort(); }
  uint16_t edgePort() const { return service_.edgePort(); }
  loopback::P2PServer* p2p() { return service_.p2pServer(); }

  size_t countLines(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
  bool waitForLine(const std::string& fragment, size_t count = 1) const {
    return fakes::wait_until([&] { return countLines(fragment) >= count; }, kWaitMs);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  loopback::LoopbackService service_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline loopback::ServiceOptions serviceOptions() {
  loopback::ServiceOptions o;
  // The tests move the shared steady clock forward by seconds; members must
  // not be dropped for it.
  o.memberTimeoutMs = 600000;
  return o;
}

// One service per entry, on 127.0.0.1, 127.0.0.2, ... and all on one
// control port (the engine takes one "rtc.zelk_port" for every host); each
// edge on a port of its own. Empty when no common port could be bound.
std::vector<std::unique_ptr<ServiceThread>> startServices(
    std::vector<loopback::ServiceOptions> options) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::vector<std::unique_ptr<ServiceThread>> out;
    uint16_t port = 0;
    bool ok = true;
    for (size_t i = 0; i < options.size() && ok; ++i) {
      loopback::ServiceOptions o = options[i];
      o.host = "127.0.0." + std::to_string(i + 1);
      o.controlPort = port;
      o.edgePort = 0;
      out.push_back(std::make_unique<ServiceThread>(o));
      ok = out.back()->start() == 0;
      if (ok && i == 0) port = out.back()->controlPort();
    }
    if (ok) return out;
  }
  return {};
}

inline std::unique_ptr<ServiceThread> startService(loopback::ServiceOptions options = serviceOptions()) {
  auto services = startServices({std::move(options)});
  if (services.empty()) return nullptr;
  services[0]->serve();
  return std::move(services[0]);
}

// ------------------------------------------------------------------ engine

// Starts the join as the engine's call manager does: by emitting the call's
// join signal, which the link controller hands to the control-server client.
class JoiningCallManager : public fakes::RecordingCallManager {
 public:
  int joinChannel(const protocol::CmdJoinChannel& cmd) override {
    ++joins;
    if (call != nullptr) call->signals().joinChannel.emit(cmd);
    return 0;
  }
  CallContext* call = nullptr;
};

struct ZelkRecord {
  uint32_t code = 0;
  uint32_t error = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t count = 0;
  std::string server;
  std::vector<std::string> timedOut;
  std::vector<protocol::zel_address_info> zelList;
  std::string wanIp;
};

struct SwitchReport {
  int32_t kind;
  uint32_t uid;
  int32_t streamType;
  int32_t requestId;
  uint64_t requestMs;
  uint64_t answerMs;
};

class CallEvents : public sigslot::has_slots<> {
 public:
  void onZelk(const signal::ZelkEventData& e) {
    ZelkRecord r;
    r.code = e.code;
    r.error = e.error;
    r.cid = e.cid;
    r.uid = e.uid;
    r.count = e.count;
    if (e.server != nullptr) r.server = text_of(*e.server);
    if (e.timedOutServers != nullptr)
      for (const auto& a : *e.timedOutServers) r.timedOut.push_back(text_of(a));
    r.zelList = e.zelList;
    r.wanIp = e.wanIp;
    zelk.push_back(r);
  }
  void onZel(const signal::ZelEventData& e) { zel.push_back(e.event); }
  void onSwitchReport(uint32_t kind, int32_t uid, int32_t type, int32_t id, uint64_t request,
                      uint64_t answer) {
    switches.push_back({static_cast<int32_t>(kind), static_cast<uint32_t>(uid), type, id,
                        request, answer});
  }
  size_t zelkWithCode(uint32_t code) const {
    size_t n = 0;
    for (const auto& r : zelk) n += r.code == code ? 1 : 0;
    return n;
  }

  std::vector<ZelkRecord> zelk;
  std::vector<uint32_t> zel;
  std::vector<SwitchReport> switches;
};

// One engine: engine context, call context, recording call manager, a real
// peer manager and the link controller, aimed at control servers on the
// given hosts and port.
class Engine {
 public:
  Engine(const std::vector<std::string>& hosts, uint16_t controlPort,
         const std::string& moreParameters = "") {
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = "app";
    c.deviceId = "device";
    rtc = std::make_unique<RtcContext>(idle, c);
    // No parts of the build: the recording call manager stays in place.
    call = new CallContext(*rtc, "", CallContext::SessionParts());
    rtc->resetTaskContext(call);
    std::string list;
    for (const auto& h : hosts) list += (list.empty() ? "\"" : ",\"") + h + "\"";
    set("{\"rtc.zelk_list\":[" + list + "],\"rtc.zelk_port\":" + std::to_string(controlPort) +
        ",\"rtc.video.enabled\":true" + moreParameters + "}");
    manager.call = call;
    PeerManager::Hooks hooks;
    peers = std::make_unique<PeerManager>(call->signals(), call->parameters(), std::move(hooks));
    call->attachCallSession(&manager, nullptr, peers.get());
    auto& s = call->signals();
    s.zelkEvent.connect(&events, &CallEvents::onZelk);
    s.zelEvent.connect(&events, &CallEvents::onZel);
    s.switchVideoStreamReport.connect(&events, &CallEvents::onSwitchReport);
    controller = std::make_unique<ZelController>(*call);
    controller->setManualTimersForTesting(true);
  }
  ~Engine() {
    controller.reset();
    call->attachCallSession(nullptr, nullptr, nullptr);
    peers.reset();
    rtc->notification.stopAsyncHandler(true);
    rtc.reset();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void set(const std::string& json) { rtc->parameters.onSetParameters(json.c_str(), false, true); }

  int join(const std::string& channel, uint32_t uid, const std::string& key = "app-key") {
    protocol::CmdJoinChannel cmd;
    cmd.requestTs = commons::steady_ms();
    cmd.channelKey = key;
    cmd.channelName = channel;
    cmd.info = "info";
    cmd.uid = uid;
    return call->startCall(cmd);
  }

  void poll() { event_base_loop(rtc->eventLoop.base(), EVLOOP_NONBLOCK); }
  ZelClient* link(int id = 0) const { return controller->findLink(id); }
  bool joined() const { return !manager.joinedLinks.empty(); }

  bool applicationGot(const std::string& prefix) const {
    for (const auto& c : handler.calls())
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }

  fakes::RecordingRtcEventHandler handler;
  fakes::IdleRtcEngine idle;
  std::unique_ptr<RtcContext> rtc;
  CallContext* call = nullptr;  // owned by rtc
  JoiningCallManager manager;
  std::unique_ptr<PeerManager> peers;
  CallEvents events;
  std::unique_ptr<ZelController> controller;
};

// Runs the engines' loops until pred holds; false after guardMs.
inline bool runUntil(std::initializer_list<Engine*> engines, const std::function<bool()>& pred,
              int guardMs = kWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (Engine* e : engines) e->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void runFor(std::initializer_list<Engine*> engines, int ms) {
  runUntil(engines, [] { return false; }, ms);
}

// The line the service writes when a member logs in.
inline std::string loginLine(const Engine& e) {
  return "login cid " + std::to_string(e.call->cid()) + " uid " + std::to_string(e.call->uid()) +
         " from ";
}

// ------------------------------------------------------------------ the exchange

// Two joined engines in one channel send each other audio, video, both
// kinds of broadcast and a stream message; every packet arrives once with
// its sender's uid and every byte of its payload.
inline void exchangeMedia(Engine& a, Engine& b) {
  const uint32_t uidA = a.call->uid();
  const uint32_t uidB = b.call->uid();

  audio_packet_t audio;
  audio.seq = 100;
  audio.ts = 0x12345;
  audio.mediaTs = 960000;
  audio.payloadType = 0x23;
  audio.voiced = 1;
  audio.payload = pattern(256, 0);  // every byte value once
  a.controller->sendAudioPacket(audio);

  video_packet_t video;
  video.seq = 7;
  video.ts = 0x4321;
  video.frameId = 0xABCDEF;
  video.packetKind = 0;
  video.streamType = VIDEO_STREAM_HIGH;
  video.frameInfo1 = 3;
  video.frameInfo2 = 4;
  video.codecMode = 1;
  video.videoFlags = 0x04;
  video.codecInfo = 9;
  video.payload = pattern(1100, 17);
  a.controller->sendVideoPacket(video);

  broadcast_packet_t broadcast;
  broadcast.seq = 5;
  broadcast.payload = pattern(40, 200);
  a.controller->sendBroadcastPacket(broadcast);
  const std::string compat = pattern(33, 90);
  a.controller->sendBroadcastPacket_compat(compat);

  data_stream_packet_t message;
  message.streamId = 0x8001;
  message.seq = 70000;
  message.ts = 0x01020304;
  message.payload = pattern(300, 1);
  a.controller->sendStreamMessage(message);

  // And one audio packet the other way.
  audio_packet_t back;
  back.seq = 1;
  back.mediaTs = 480;
  back.voiced = 1;
  back.payload = pattern(60, 77);
  b.controller->sendAudioPacket(back);

  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return b.manager.audio.size() == 1 && b.manager.video.size() == 1 &&
           b.manager.broadcasts3.size() == 1 && b.manager.broadcasts.size() == 1 &&
           b.manager.streamMessages.size() == 1 && a.manager.audio.size() == 1;
  }));

  const audio_packet_t& ra = b.manager.audio[0];
  EXPECT_EQ(ra.uid, uidA);
  EXPECT_EQ(ra.seq, 100u);
  EXPECT_EQ(ra.ts, 0x2345u);  // 16 bits on the wire
  EXPECT_EQ(ra.mediaTs, 960000u);
  EXPECT_EQ(ra.payloadType, 0x23);
  EXPECT_EQ(ra.payload, audio.payload);
  EXPECT_EQ(ra.linkId, 0);

  const video_packet_t& rv = b.manager.video[0];
  EXPECT_EQ(rv.uid, uidA);
  EXPECT_EQ(rv.seq, 7u);
  EXPECT_EQ(rv.ts, 0x4321u);
  EXPECT_EQ(rv.frameId, 0xABCDEFu);
  EXPECT_EQ(rv.streamType, VIDEO_STREAM_HIGH);
  EXPECT_EQ(rv.frameInfo1, 3);
  EXPECT_EQ(rv.frameInfo2, 4);
  EXPECT_EQ(rv.codecMode, 1);
  EXPECT_EQ(rv.videoFlags, 0x04);
  EXPECT_EQ(rv.codecInfo, 9);
  EXPECT_EQ(rv.payload, video.payload);

  EXPECT_EQ(b.manager.broadcasts3[0].uid, uidA);
  EXPECT_EQ(b.manager.broadcasts3[0].seq, 5u);
  EXPECT_EQ(b.manager.broadcasts3[0].payload, broadcast.payload);
  EXPECT_EQ(b.manager.broadcasts[0].first.uid, uidA);
  EXPECT_EQ(b.manager.broadcasts[0].first.payload, compat);
  EXPECT_FALSE(b.manager.broadcasts[0].second);

  const data_stream_packet_t& rm = b.manager.streamMessages[0];
  EXPECT_EQ(rm.uid, uidA);
  EXPECT_EQ(rm.streamId, 0x8001);
  EXPECT_EQ(rm.seq, 70000u);
  EXPECT_EQ(rm.ts, 0x01020304u);
  EXPECT_EQ(rm.payload, message.payload);

  EXPECT_EQ(a.manager.audio[0].uid, uidB);
  EXPECT_EQ(a.manager.audio[0].payload, back.payload);

  // Nobody gets their own packets back.
  runFor({&a, &b}, 50);
  EXPECT_EQ(a.manager.video.size(), 0u);
  EXPECT_EQ(a.manager.streamMessages.size(), 0u);
  EXPECT_EQ(b.manager.audio.size(), 1u);
}

// Two engines joined to one channel through the given control servers.
inline void joinTwo(Engine& a, Engine& b, const std::string& channel) {
  ASSERT_EQ(a.join(channel, 11), 0);
  ASSERT_EQ(b.join(channel, 22), 0);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return a.joined() && b.joined(); }));
  ASSERT_EQ(a.call->cid(), b.call->cid());
  ASSERT_EQ(a.call->uid(), 11u);
  ASSERT_EQ(b.call->uid(), 22u);
}

// ------------------------------------------------------------------ encryption

// The media adapter's outer filter of one engine: packet encryption with
// the engine's app id, the channel and a secret, on the linked OpenSSL.
struct EngineCipher {
  EngineCipher(Engine& e, const std::string& channel, const std::string& secret) {
    PacketEncryption::Setup setup;
    setup.appId = e.call->appId();
    setup.channelName = channel;
    setup.secret = secret;
    setup.binding = &binding;
    CallContext* call = e.call;
    setup.serverClock = [call](uint64_t& serverTs, uint64_t& localMs) {
      serverTs = call->serverTs();
      localMs = call->serverTsLocalMs();
    };
    setup.raiseError = [this](int code) { errors.push_back(code); };
    encryption = std::make_unique<PacketEncryption>(std::move(setup));
  }
  plugin::PluginEncryption binding;
  std::unique_ptr<PacketEncryption> encryption;
  std::vector<int> errors;
};

// A marker that must never be seen on the wire while encryption is on.
[[maybe_unused]] const char kMarker[] = "KOVRA-PLAINTEXT-MARKER";

inline std::string markedPayload(size_t n, uint8_t seed) {
  std::string s = pattern(n, seed);
  s.replace(8, sizeof kMarker - 1, kMarker);
  return s;
}

// tshark on lo for the UDP traffic of one port, written to a file; the
// capture is running when start returns true.
class LoCapture {
 public:
  explicit LoCapture(uint16_t port) {
    char dir[] = "/tmp/kovra_enc_capXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    const std::string command = "/usr/bin/tshark -i lo -f 'udp port " + std::to_string(port) +
                                "' -w " + dir_ + "/cap.pcapng >" + dir_ +
                                "/out.txt 2>&1 & echo $! >" + dir_ + "/pid";
    if (std::system(command.c_str()) != 0) return;
    started_ = fakes::wait_until(
        [&] { return contains(dir_ + "/out.txt", "Capture started"); }, 10000);
    // The message comes a moment before the capture filter is in place.
    if (started_) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  ~LoCapture() {
    stop();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  bool started() const { return started_; }
  // Stops the capture and returns every UDP payload as hex, one per line.
  std::string payloads() {
    stop();
    const std::string read =
        "/usr/bin/tshark -r " + dir_ + "/cap.pcapng -T fields -e udp.payload 2>/dev/null";
    FILE* pipe = popen(read.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    pclose(pipe);
    return out;
  }

 private:
  static bool contains(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  }
  void stop() {
    if (!started_ || stopped_) return;
    stopped_ = true;
    std::ifstream in(dir_ + "/pid");
    long pid = 0;
    in >> pid;
    if (pid > 0) {
      // Lets tshark flush what it holds before it ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(static_cast<pid_t>(pid), SIGINT);
      fakes::wait_until([&] { return kill(static_cast<pid_t>(pid), 0) != 0; }, 10000);
    }
  }
  std::string dir_;
  bool started_ = false;
  bool stopped_ = false;
};

inline bool tsharkCanCapture() {
  return access("/usr/bin/tshark", X_OK) == 0 &&
         std::system("/usr/bin/dumpcap -D >/dev/null 2>&1") == 0;
}

inline std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Audio (speech and comfort noise) and video go enciphered from engine A
// through the loopback service's edge to engine B, which deciphers them
// byte-exact; stream messages pass beside them. tshark on lo sees the
// marker of the payloads in no datagram.
}  // namespace
}  // namespace rtc
}  // namespace kovra
