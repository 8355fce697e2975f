// The signalling layer end to end against the real loopback service, run in
// process on loopback addresses: a call's join signal goes through the link
// controller and the control-server client to the service's control server,
// the links log in to its media edge server, and two engines in one channel
// exchange media, repairs and stream requests through it. Each engine is a
// real engine context and call context with a recording call manager; the
// controller's and links' timers are unarmed, so the tests run the timer
// bodies on the driven clock instead of waiting out the real time-outs. A
// service made silent is one whose loop has been stopped: its sockets stay
// open and nothing is read or answered any more.
//
// LoopbackExternalServiceTest runs only when KOVRA_LOOPBACK_SERVICE names a
// running service ("127.0.0.1:PORT", its control port); the capture check of
// tests/e2e/tshark_check.sh drives it.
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
#include "engine/commons/ip.h"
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
#include "engine/transport/plugin_encryption.h"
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

std::string text_of(const commons::ip::sockaddr_t& a) { return commons::ip::to_string(a); }

std::string pattern(size_t n, uint8_t seed) {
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

loopback::ServiceOptions serviceOptions() {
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

std::unique_ptr<ServiceThread> startService(loopback::ServiceOptions options = serviceOptions()) {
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
bool runUntil(std::initializer_list<Engine*> engines, const std::function<bool()>& pred,
              int guardMs = kWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (Engine* e : engines) e->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void runFor(std::initializer_list<Engine*> engines, int ms) {
  runUntil(engines, [] { return false; }, ms);
}

// The line the service writes when a member logs in.
std::string loginLine(const Engine& e) {
  return "login cid " + std::to_string(e.call->cid()) + " uid " + std::to_string(e.call->uid()) +
         " from ";
}

// ------------------------------------------------------------------ the exchange

// Two joined engines in one channel send each other audio, video, both
// kinds of broadcast and a stream message; every packet arrives once with
// its sender's uid and every byte of its payload.
void exchangeMedia(Engine& a, Engine& b) {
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
void joinTwo(Engine& a, Engine& b, const std::string& channel) {
  ASSERT_EQ(a.join(channel, 11), 0);
  ASSERT_EQ(b.join(channel, 22), 0);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return a.joined() && b.joined(); }));
  ASSERT_EQ(a.call->cid(), b.call->cid());
  ASSERT_EQ(a.call->uid(), 11u);
  ASSERT_EQ(b.call->uid(), 22u);
}

// ------------------------------------------------------------------ tests

TEST(LoopbackIntegrationTest, JoinYieldsChannelUserAndEdgeThroughTheLinkController) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine e({"127.0.0.1"}, service->controlPort());
  ASSERT_EQ(e.join("integration-room", 0), 0);
  EXPECT_EQ(e.manager.joins, 1);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));

  ASSERT_GE(e.events.zelkWithCode(0), 1u);
  const ZelkRecord& answer = e.events.zelk.front();
  EXPECT_EQ(answer.code, 0u);
  EXPECT_NE(answer.cid, 0u);
  // A join with uid 0 gets one assigned by the service.
  EXPECT_GE(answer.uid, loopback::ControlServer::kFirstAssignedUid);
  EXPECT_EQ(answer.wanIp, "127.0.0.1");
  ASSERT_EQ(answer.zelList.size(), 1u);
  EXPECT_EQ(answer.zelList[0].address, "127.0.0.1");
  EXPECT_EQ(answer.zelList[0].port, service->edgePort());
  EXPECT_FALSE(answer.zelList[0].ticket.empty());

  // The call took cid and uid; link 0 logged in to the edge of the answer.
  EXPECT_EQ(e.call->cid(), answer.cid);
  EXPECT_EQ(e.call->uid(), answer.uid);
  EXPECT_EQ(e.manager.joinedLinks, std::vector<int>{0});
  ASSERT_NE(e.link(), nullptr);
  EXPECT_EQ(text_of(e.link()->server()), "127.0.0.1:" + std::to_string(service->edgePort()));
  EXPECT_EQ(e.link()->ticket(), answer.zelList[0].ticket);
  EXPECT_TRUE(service->waitForLine(loginLine(e)));
  EXPECT_EQ(service->countLines("join channel \"integration-room\" cid " +
                                std::to_string(answer.cid) + " uid " +
                                std::to_string(answer.uid)),
            e.events.zelkWithCode(0));
  // The ping that follows the login is answered.
  EXPECT_TRUE(runUntil({&e}, [&] { return !e.link()->pingPending(); }));
}

TEST(LoopbackIntegrationTest, ThreeServersAskedAtOnceWithTcpBesideThenATimeoutMovesOn) {
  fakes::scoped_log_recorder logs;
  // 127.0.0.1 answers; .2 to .4 read the requests and never answer.
  loopback::ServiceOptions silent = serviceOptions();
  silent.dropControlAnswers = true;
  auto services = startServices({serviceOptions(), silent, silent, silent});
  ASSERT_EQ(services.size(), 4u);
  for (auto& s : services) s->serve();
  const uint16_t port = services[0]->controlPort();
  Engine e({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}, port);
  ASSERT_EQ(e.join("parallel-room", 0), 0);

  // The last host of the list is tried first; the TCP connection goes to the
  // first server asked, beside its UDP request.
  const std::string request = "join channel \"parallel-room\" from 127.0.0.1:";
  ASSERT_TRUE(runUntil({&e}, [&] {
    return services[1]->countLines(request) >= 1 && services[2]->countLines(request) >= 1 &&
           services[3]->countLines("(tcp) not answered") >= 1;
  }));
  runFor({&e}, 100);
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(services[i]->countLines("(udp) not answered"), 1u) << "127.0.0." << i + 1;
  EXPECT_EQ(services[3]->countLines("(tcp) not answered"), 1u);
  EXPECT_EQ(services[1]->countLines("(tcp)") + services[2]->countLines("(tcp)"), 0u);
  // Three in flight: the fourth server is not asked yet.
  EXPECT_EQ(services[0]->countLines("join channel"), 0u);
  EXPECT_TRUE(e.events.zelk.empty());

  // Two seconds without an answer: the three time out together (event 104,
  // a warning for the application) and the fourth server is asked.
  commons::advance_steady_clock_for_testing(kControlTimeoutStepMs);
  e.controller->zelkClient().onTimer(true);
  ASSERT_EQ(e.events.zelkWithCode(kZelkTimeout), 1u);
  const ZelkRecord& timeout = e.events.zelk.front();
  const std::string p = ":" + std::to_string(port);
  EXPECT_EQ(timeout.timedOut,
            (std::vector<std::string>{"127.0.0.4" + p, "127.0.0.3" + p, "127.0.0.2" + p}));
  EXPECT_EQ(timeout.cid, 0u);
  EXPECT_TRUE(timeout.server.empty());
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));
  EXPECT_EQ(services[0]->countLines("join channel \"parallel-room\" cid "), 1u);
  EXPECT_EQ(text_of(e.link()->server()),
            "127.0.0.1:" + std::to_string(services[0]->edgePort()));
  EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot("onWarning(104"); }));
}

TEST(LoopbackIntegrationTest, RefusalsReachTheApplicationAsTheMappedCodes) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  loopback::ServiceOptions refusing = serviceOptions();
  refusing.refuseCode = 42;
  auto refusingService = startService(refusing);
  ASSERT_TRUE(refusingService);

  struct Case {
    const char* key;
    const char* channel;
    bool refuseAll;
    uint32_t serverCode;
    uint32_t event;
    const char* application;
  };
  const Case cases[] = {
      {"bad-key", "room", false, 5, 101, "onError(101"},
      {"app-key", "bad-channel", false, 7, 102, "onError(102"},
      {"expired-key", "room", false, 10, 109, "onError(109"},
      {"invalid-key", "room", false, 9, 110, "onError(110"},
      {"app-key", "room", true, 42, 105, "onWarning(105"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "/" + c.channel);
    ServiceThread& s = c.refuseAll ? *refusingService : *service;
    Engine e({"127.0.0.1"}, s.controlPort());
    ASSERT_EQ(e.join(c.channel, 5, c.key), 0);
    ASSERT_TRUE(runUntil({&e}, [&] { return !e.events.zelk.empty(); }));
    EXPECT_EQ(e.events.zelk[0].code, c.event);
    EXPECT_EQ(e.events.zelk[0].error, c.serverCode);
    EXPECT_TRUE(e.events.zelk[0].zelList.empty());
    EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot(c.application); }));
    // The refusal aborts the call's requests; no link is made.
    EXPECT_EQ(e.call->connectionState(), kConnectionAborted);
    EXPECT_TRUE(e.controller->links().empty());
    EXPECT_GE(s.countLines("refused with code " + std::to_string(c.serverCode)), 1u);
  }
}

TEST(LoopbackIntegrationTest, SilentEdgeGetsThreeLoginAttemptsThenTheNextServerIsUsed) {
  fakes::scoped_log_recorder logs;
  auto services = startServices({serviceOptions(), serviceOptions()});
  ASSERT_EQ(services.size(), 2u);
  ServiceThread& first = *services[0];   // 127.0.0.1: answers the join, then falls silent
  ServiceThread& second = *services[1];  // 127.0.0.2: not serving yet
  first.serve();
  Engine e({"127.0.0.1", "127.0.0.2"}, first.controlPort());
  ASSERT_EQ(e.join("retry-room", 4242), 0);
  // The first server answered; silence it before the engine reads the answer.
  ASSERT_TRUE(first.waitForLine("join channel \"retry-room\" cid "));
  first.pause();
  const std::string firstEdge = "127.0.0.1:" + std::to_string(first.edgePort());
  const std::string loginTo = ": " + firstEdge;
  auto loginsToFirst = [&] {
    size_t n = 0;
    for (const auto& l : logs->lines())
      if (l.text.find("Login ZEL") != std::string::npos && l.text.size() >= loginTo.size() &&
          l.text.compare(l.text.size() - loginTo.size(), loginTo.size(), loginTo) == 0)
        ++n;
    return n;
  };
  ASSERT_TRUE(runUntil({&e}, [&] { return loginsToFirst() == 1; }));
  ZelClient* link = e.link();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(text_of(link->server()), firstEdge);

  // The second server's answer now comes in; the link stays on its server.
  second.serve();
  ASSERT_TRUE(runUntil({&e}, [&] { return e.events.zelkWithCode(0) >= 2; }));
  EXPECT_EQ(text_of(link->server()), firstEdge);

  for (int attempt = 1; attempt <= ZelController::kJoinAttempts; ++attempt) {
    SCOPED_TRACE(attempt);
    if (attempt > 1) {
      // The join timer finds the server silent for two seconds: next attempt.
      commons::advance_steady_clock_for_testing(kJoinTimeoutStepMs);
      e.controller->onTimerJoinZel();
    }
    // Each attempt sends the login at 0, 200 and 400 ms and no more.
    for (int tick = 0; tick < 3; ++tick) {
      commons::advance_steady_clock_for_testing(ZelClient::kLoginIntervalMs);
      link->onLoginTimer();
    }
    runFor({&e}, 20);
    EXPECT_EQ(loginsToFirst(), static_cast<size_t>(3 * attempt));
    EXPECT_FALSE(link->loginTimerRunning());
    EXPECT_FALSE(e.joined());
  }

  // No attempt left: the server is given up and the link moves to the next
  // one, which lets it in; no new list was needed.
  commons::advance_steady_clock_for_testing(kJoinTimeoutStepMs);
  e.controller->onTimerJoinZel();
  EXPECT_EQ(logs->count("[zel] failed to join zel " + firstEdge), 1u);
  EXPECT_EQ(e.controller->selector().disabledCount(), 1u);
  const std::string secondEdge = "127.0.0.2:" + std::to_string(second.edgePort());
  EXPECT_EQ(text_of(link->server()), secondEdge);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));
  EXPECT_TRUE(second.waitForLine("login cid " + std::to_string(e.call->cid()) + " uid 4242"));
  EXPECT_EQ(loginsToFirst(), 9u);
  EXPECT_EQ(e.manager.joinedLinks, std::vector<int>{0});
}

// A refused login first asks the control servers for a new ticket (the
// server may have restarted); whether the link then reaches the other server
// because the refusing one ran out of those attempts or because the other
// server's answer came first depends on which answer arrives first.
TEST(LoopbackIntegrationTest, RefusedLoginAsksForANewTicketAndEndsOnTheNextServer) {
  fakes::scoped_log_recorder logs;
  loopback::ServiceOptions refusing = serviceOptions();
  refusing.refuseLogins = true;
  auto services = startServices({refusing, serviceOptions()});
  ASSERT_EQ(services.size(), 2u);
  // The refusing server answers the join first.
  services[0]->serve();
  Engine e({"127.0.0.1", "127.0.0.2"}, services[0]->controlPort());
  ASSERT_EQ(e.join("refusal-room", 77), 0);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.events.zel.size() >= 1; }));
  services[1]->serve();
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));
  EXPECT_EQ(e.events.zel.front(), static_cast<uint32_t>(kZelEventRefused));
  EXPECT_TRUE(services[0]->waitForLine("refused with code 1"));
  EXPECT_EQ(text_of(e.link()->server()),
            "127.0.0.2:" + std::to_string(services[1]->edgePort()));
  EXPECT_GE(logs->count_containing("asking for a new ticket (1 of 3)"), 1u);
  EXPECT_LE(e.controller->selector().disabledCount(), 1u);
  EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot("onWarning(107"); }));
}

TEST(LoopbackIntegrationTest, LinkSilentForMoreThanFourSecondsIsLost) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine e({"127.0.0.1"}, service->controlPort());
  ASSERT_EQ(e.join("silence-room", 9), 0);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined() && !e.link()->pingPending(); }));
  ZelClient* link = e.link();
  e.manager.linkStatus.clear();

  service->pause();
  const std::string edge = "127.0.0.1:" + std::to_string(service->edgePort());
  const size_t loginsBefore = logs->count_containing("Login ZEL");
  // A keep-alive tick with 4 s of silence keeps the link; just past it, the
  // link is lost.
  commons::advance_steady_clock_for_testing(ZelClient::kLinkLostMs);
  link->onTimer(link->lastRecvTick() + ZelClient::kLinkLostMs);
  EXPECT_TRUE(link->joined());
  link->onTimer(link->lastRecvTick() + ZelClient::kLinkLostMs + 1);
  EXPECT_FALSE(link->joined());
  ASSERT_FALSE(e.events.zel.empty());
  EXPECT_EQ(e.events.zel.back(), static_cast<uint32_t>(kZelEventLost));
  EXPECT_EQ(e.manager.linkStatus.front(), (std::pair<int, int>(0, 106)));
  EXPECT_EQ(logs->count_containing("[ch0] lost zel connection, diff "), 1u);
  EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot("onWarning(106"); }));
  // The controller tries the same server again.
  EXPECT_EQ(logs->count_containing("Login ZEL"), loginsBefore + 1);
  EXPECT_EQ(text_of(link->server()), edge);
}

TEST(LoopbackIntegrationTest, TwoEnginesExchangeMediaByteExactly) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  joinTwo(a, b, "exchange-room");
  exchangeMedia(a, b);
}

// The service restarts on the same ports mid-call: its new run knows only
// its own tickets. Both engines lose their links, are refused with the old
// ticket, ask the control server again, take the new ticket for the server
// they know, and exchange stream messages again.
TEST(LoopbackIntegrationTest, RestartedServiceOnTheSamePortsTakesBothEnginesBack) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  const uint16_t controlPort = service->controlPort();
  const uint16_t edgePort = service->edgePort();
  Engine a({"127.0.0.1"}, controlPort);
  Engine b({"127.0.0.1"}, controlPort);
  joinTwo(a, b, "restart-room");
  data_stream_packet_t message;
  message.streamId = 0x8001;
  message.seq = 1;
  message.payload = pattern(100, 3);
  a.controller->sendStreamMessage(message);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.streamMessages.size() == 1; }));

  // A new run on the same ports (its sockets are closed with the old one).
  service.reset();
  loopback::ServiceOptions options = serviceOptions();
  options.controlPort = controlPort;
  options.edgePort = edgePort;
  auto again = std::make_unique<ServiceThread>(options);
  ASSERT_EQ(again->start(), 0);
  again->serve();

  // Both links find the server silent past the loss time.
  for (Engine* e : {&a, &b}) {
    ZelClient* link = e->link();
    commons::advance_steady_clock_for_testing(ZelClient::kLinkLostMs);
    link->onTimer(link->lastRecvTick() + ZelClient::kLinkLostMs + 1);
    EXPECT_FALSE(link->joined());
  }
  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return a.manager.joinedLinks.size() == 2 && b.manager.joinedLinks.size() == 2;
  }));
  EXPECT_TRUE(again->waitForLine("refused with code 1", 2));
  EXPECT_TRUE(again->waitForLine(loginLine(a)));
  EXPECT_TRUE(again->waitForLine(loginLine(b)));
  const std::string edge = "127.0.0.1:" + std::to_string(edgePort);
  EXPECT_EQ(logs->count("[zel] new ticket for server: " + edge), 2u);
  EXPECT_EQ(a.controller->selector().disabledCount(), 0u);
  EXPECT_EQ(b.controller->selector().disabledCount(), 0u);

  message.seq = 2;
  message.payload = pattern(120, 9);
  a.controller->sendStreamMessage(message);
  data_stream_packet_t reply;
  reply.streamId = 0x8002;
  reply.seq = 1;
  reply.payload = pattern(80, 5);
  b.controller->sendStreamMessage(reply);
  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return b.manager.streamMessages.size() == 2 && a.manager.streamMessages.size() == 1;
  }));
  EXPECT_EQ(b.manager.streamMessages[1].payload, message.payload);
  EXPECT_EQ(b.manager.streamMessages[1].uid, a.call->uid());
  EXPECT_EQ(a.manager.streamMessages[0].payload, reply.payload);
  EXPECT_EQ(a.manager.streamMessages[0].uid, b.call->uid());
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
const char kMarker[] = "KOVRA-PLAINTEXT-MARKER";

std::string markedPayload(size_t n, uint8_t seed) {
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

bool tsharkCanCapture() {
  return access("/usr/bin/tshark", X_OK) == 0 &&
         std::system("/usr/bin/dumpcap -D >/dev/null 2>&1") == 0;
}

std::string hexOf(const std::string& bytes) {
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
TEST(LoopbackIntegrationTest, EncryptedMediaArrivesByteExactAndNeverInClearOnTheWire) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  std::unique_ptr<LoCapture> capture;
  if (tsharkCanCapture()) capture = std::make_unique<LoCapture>(service->edgePort());
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  joinTwo(a, b, "secret-room");
  EngineCipher ca(a, "secret-room", "our secret");
  EngineCipher cb(b, "secret-room", "our secret");

  std::vector<std::string> sentAudio;
  for (uint8_t voiced : {1, 0}) {
    audio_packet_t audio;
    audio.seq = static_cast<uint16_t>(200 + voiced);
    audio.ts = commons::steady_ms();
    audio.voiced = voiced;
    audio.payload = markedPayload(voiced ? 180 : 24, voiced);
    sentAudio.push_back(audio.payload);
    ASSERT_EQ(ca.encryption->onFilterAudioPacket(audio), 0);
    EXPECT_EQ(audio.payload.find(kMarker), std::string::npos);
    a.controller->sendAudioPacket(audio);
  }
  video_packet_t video;
  video.seq = 9;
  video.ts = commons::steady_ms();
  video.streamType = VIDEO_STREAM_HIGH;
  video.payload = markedPayload(1200, 3);
  const std::string sentVideo = video.payload;
  ASSERT_EQ(ca.encryption->onFilterVideoPacket(video), 0);
  a.controller->sendVideoPacket(video);
  data_stream_packet_t message;
  message.streamId = 1;
  message.seq = 1;
  message.payload = pattern(64, 9);
  a.controller->sendStreamMessage(message);

  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return b.manager.audio.size() == 2 && b.manager.video.size() == 1 &&
           b.manager.streamMessages.size() == 1;
  }));
  for (size_t i = 0; i < 2; ++i) {
    audio_packet_t r = b.manager.audio[i];
    ASSERT_EQ(cb.encryption->onFilterAudioPacket(r), 0);
    EXPECT_EQ(r.payload, sentAudio[i]);
  }
  video_packet_t rv = b.manager.video[0];
  ASSERT_EQ(cb.encryption->onFilterVideoPacket(rv), 0);
  EXPECT_EQ(rv.payload, sentVideo);
  EXPECT_EQ(b.manager.streamMessages[0].payload, message.payload);
  EXPECT_TRUE(cb.errors.empty());

  if (!capture || !capture->started()) {
    GTEST_SKIP() << "tshark cannot capture on lo here; the wire check is skipped";
  }
  const std::string wire = capture->payloads();
  EXPECT_NE(wire.find(hexOf(message.payload)), std::string::npos)
      << "the capture holds the clear stream message, so it saw the exchange";
  EXPECT_EQ(wire.find(hexOf(kMarker)), std::string::npos);
}

// With different secrets nothing is delivered and the receiver raises 120
// (once, however many packets fail within 2 s).
TEST(LoopbackIntegrationTest, DifferentSecretsDeliverNothingAndRaise120) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  joinTwo(a, b, "two-secrets");
  EngineCipher ca(a, "two-secrets", "secret A");
  EngineCipher cb(b, "two-secrets", "secret B");
  for (uint16_t seq = 1; seq <= 3; ++seq) {
    audio_packet_t audio;
    audio.seq = seq;
    audio.ts = commons::steady_ms();
    audio.voiced = 1;
    audio.payload = pattern(100, static_cast<uint8_t>(seq));
    ASSERT_EQ(ca.encryption->onFilterAudioPacket(audio), 0);
    a.controller->sendAudioPacket(audio);
  }
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.audio.size() == 3; }));
  size_t delivered = 0;
  for (audio_packet_t r : b.manager.audio) {
    r.receiveTs = 50000;  // one receive instant: one report
    delivered += cb.encryption->onFilterAudioPacket(r) == 0 ? 1 : 0;
  }
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(cb.errors, std::vector<int>({RTC_ERR_MEDIA_DECRYPTION_FAILED}));
  EXPECT_EQ(cb.encryption->receiveFailures(), 3u);
}

// ------------------------------------------------------------------ peer-to-peer

// "rtc.ice_list2" naming one ICE server for every cid.
std::string iceList(const std::string& host) {
  std::string json = ",\"rtc.ice_list2\":{";
  for (int i = 1; i <= 100; ++i)
    json += (i > 1 ? ",\"ice" : "\"ice") + std::to_string(i) + "\":\"" + host + "\"";
  return json + "}";
}

// A service whose peer-to-peer server listens on a loopback address of its
// own (ports 3000 to 3003 may be taken on another one).
std::unique_ptr<ServiceThread> startP2PService(
    std::string& p2pHost, loopback::ServiceOptions options = serviceOptions()) {
  for (int n = 0; n < 40; ++n) {
    p2pHost = "127.0.0." + std::to_string(100 + (getpid() + n * 7) % 150);
    options.p2p = true;
    options.p2pHost = p2pHost;
    auto service = startService(options);
    if (service && service->p2p() != nullptr) return service;
  }
  return nullptr;
}

// The call's peer-to-peer signals, as the call reporter hears them.
class P2PSignals : public sigslot::has_slots<> {
 public:
  explicit P2PSignals(CallContext& call) {
    auto& s = call.signals();
    s.openP2P.connect(this, &P2PSignals::onOpen);
    s.joinIce.connect(this, &P2PSignals::onJoinIce);
    s.startStun.connect(this, &P2PSignals::onStartStun);
    s.succStun.connect(this, &P2PSignals::onSuccStun);
    s.sendDataBeginning.connect(this, &P2PSignals::onSendData);
    s.p2pSwitch.connect(this, &P2PSignals::onSwitch);
    s.p2pStunStat.connect(this, &P2PSignals::onStunStat);
  }
  void onOpen() { names.push_back("open"); }
  void onJoinIce(uint32_t, uint64_t, const CallSignals::AddressMap&,
                 const std::vector<commons::address_info_v2>&) {
    names.push_back("joinIce");
  }
  void onStartStun(uint32_t, uint64_t, uint64_t) { names.push_back("startStun"); }
  void onSuccStun(uint32_t, uint64_t, uint64_t, uint64_t, const std::string& address) {
    names.push_back("succStun");
    succAddress = address;
  }
  void onSendData(uint32_t uid, uint64_t, uint64_t, uint64_t, uint64_t) {
    names.push_back("sendData");
    sendDataUid = uid;
  }
  void onSwitch(uint16_t on) { switches.push_back(on); }
  void onStunStat(uint16_t code, const std::string&, const std::string&, const std::string&,
                  const std::string&, const std::string&, const std::string&) {
    stunCodes.push_back(code);
  }
  bool has(const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  std::vector<std::string> names;
  std::string succAddress;
  uint32_t sendDataUid = 0;
  std::vector<uint16_t> switches;
  std::vector<uint16_t> stunCodes;
};

bool proven(const P2PController& c) {
  return c.connectedPeers().size() == 1 && c.connectedPeers().begin()->second.delay > 0;
}

video_packet_t highVideo(uint16_t seq, const std::string& payload) {
  video_packet_t v;
  v.seq = seq;
  v.ts = 0x1234;
  v.frameId = 77;
  v.streamType = VIDEO_STREAM_HIGH;
  v.payload = payload;
  return v;
}

// Two engines and the loopback ICE server: the path is proven, video,
// broadcasts and stream messages go direct (received on link 9, nothing of
// them through the edge), audio is never sent on it, the reports' signals
// come in order; leave keeps channel index 9.
TEST(LoopbackP2PTest, PathIsProvenAndCarriesVideoAndStreamMessagesButNotAudio) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  auto service = startP2PService(iceHost);
  ASSERT_TRUE(service) << "no loopback address with UDP 3000 to 3003 free";
  const std::string params = iceList(iceHost) + ",\"rtc.channel_mode\":3";
  Engine a({"127.0.0.1"}, service->controlPort(), params);
  Engine b({"127.0.0.1"}, service->controlPort(), params);
  P2PSignals signalsA(*a.call);
  P2PController pa(*a.call, 9);
  P2PController pb(*b.call, 9);
  joinTwo(a, b, "p2p-room");
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return proven(pa) && proven(pb); }))
      << "connecting " << pa.connectingPeers().size() << " joined ice "
      << (pa.iceConnections().empty() ? false : pa.iceConnections()[0].joined);

  // The proven addresses are the peers' own sockets.
  EXPECT_EQ(pa.connectedPeers().begin()->first, 22u);
  EXPECT_EQ(pa.connectedPeers().begin()->second.connectedAddress.port(), pb.localPort());
  EXPECT_EQ(pb.connectedPeers().begin()->second.connectedAddress.port(), pa.localPort());
  EXPECT_NE(std::find(a.manager.linkStatus.begin(), a.manager.linkStatus.end(),
                      std::make_pair(9, 0)),
            a.manager.linkStatus.end());
  EXPECT_NE(std::find(a.manager.joinedLinks.begin(), a.manager.joinedLinks.end(), 9),
            a.manager.joinedLinks.end());

  ASSERT_TRUE(pa.isChannelGood());
  // tshark on lo watches b's peer-to-peer port: the direct flow.
  std::unique_ptr<LoCapture> capture;
  if (tsharkCanCapture()) capture = std::make_unique<LoCapture>(pb.localPort());
  video_packet_t video = highVideo(5, pattern(900, 3));
  EXPECT_EQ(pa.sendVideoPacket(video), 0);
  EXPECT_EQ(video.payload, pattern(900, 3)) << "the payload is lent, not taken";
  data_stream_packet_t message;
  message.streamId = 3;
  message.seq = 41;
  message.payload = pattern(120, 8);
  EXPECT_EQ(pa.sendStreamMessage(message), 0);
  broadcast_packet_t broadcast;
  broadcast.seq = 6;
  broadcast.payload = pattern(30, 1);
  EXPECT_EQ(pa.sendBroadcastPacket(broadcast), 0);
  audio_packet_t audio;
  audio.payload = pattern(50, 2);
  EXPECT_EQ(pa.sendAudioPacket(audio), -1);
  // A low stream packet is not sent here, and not refused either.
  video_packet_t low = highVideo(6, pattern(10, 4));
  low.streamType = VIDEO_STREAM_LOW;
  EXPECT_EQ(pa.sendVideoPacket(low), 0);

  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return b.manager.video.size() == 1 && b.manager.streamMessages.size() == 1 &&
           b.manager.broadcasts3.size() == 1;
  }));
  runFor({&a, &b}, 50);
  ASSERT_EQ(b.manager.video.size(), 1u);
  EXPECT_EQ(b.manager.video[0].linkId, 9);
  EXPECT_EQ(b.manager.video[0].uid, 11u);
  EXPECT_EQ(b.manager.video[0].payload, pattern(900, 3));
  EXPECT_EQ(b.manager.video[0].frameId, 77u);
  EXPECT_EQ(b.manager.streamMessages[0].linkId, 9);
  EXPECT_EQ(b.manager.streamMessages[0].payload, message.payload);
  EXPECT_EQ(b.manager.broadcasts3[0].linkId, 9);
  EXPECT_EQ(b.manager.broadcasts3[0].payload, broadcast.payload);
  EXPECT_GT(pa.bytesSent(), 900u);
  if (capture && capture->started()) {
    const std::string wire = capture->payloads();
    EXPECT_NE(wire.find(hexOf(pattern(900, 3))), std::string::npos)
        << "tshark sees the video datagram on the direct path";
    EXPECT_NE(wire.find(hexOf(message.payload)), std::string::npos);
  }

  // Enciphered video on the direct path comes back byte-exact.
  EngineCipher ca(a, "p2p-room", "shared");
  EngineCipher cb(b, "p2p-room", "shared");
  video_packet_t secret = highVideo(8, pattern(700, 9));
  secret.ts = commons::steady_ms();
  ASSERT_EQ(ca.encryption->onFilterVideoPacket(secret), 0);
  EXPECT_EQ(pa.sendVideoPacket(secret), 0);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.video.size() == 2; }));
  video_packet_t clear = b.manager.video[1];
  EXPECT_EQ(clear.linkId, 9);
  ASSERT_EQ(cb.encryption->onFilterVideoPacket(clear), 0);
  EXPECT_EQ(clear.payload, pattern(700, 9));

  // Audio still goes through the edge (link 0).
  audio.seq = 1;
  audio.voiced = 1;
  a.controller->sendAudioPacket(audio);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.audio.size() == 1; }));
  EXPECT_EQ(b.manager.audio[0].linkId, 0);

  EXPECT_EQ(signalsA.names, (std::vector<std::string>{"open", "joinIce", "startStun",
                                                       "succStun", "sendData"}));
  EXPECT_EQ(signalsA.sendDataUid, 22u);
  EXPECT_EQ(signalsA.switches, std::vector<uint16_t>({1}));
  EXPECT_EQ(signalsA.stunCodes, std::vector<uint16_t>({20}));

  // A second remote user in the call: the path stays off until leave.
  // (This harness's call manager runs no filters, so the peer manager
  // learns of both users here.)
  ASSERT_NE(a.peers->peerForPacket(22, true), nullptr);
  ASSERT_NE(a.peers->peerForPacket(33, true), nullptr);
  EXPECT_EQ(pa.sendVideoPacket(video), P2PController::kErrNotGood);
  EXPECT_TRUE(pa.crowded());
  EXPECT_EQ(signalsA.switches, std::vector<uint16_t>({1, 0}));

  pa.leave();
  EXPECT_FALSE(pa.crowded());
  EXPECT_EQ(pa.channelIndex(), 9);
  EXPECT_EQ(a.manager.linkStatus.back(), std::make_pair(9, 11));
  EXPECT_FALSE(pa.isChannelGood());
  EXPECT_EQ(pa.sendVideoPacket(video), P2PController::kErrNotGood);
  EXPECT_EQ(signalsA.switches, std::vector<uint16_t>({1, 0, 0}));
}

// Three members in the ICE server's list: no peer is contacted, the path is
// never good, every send falls back (-3).
TEST(LoopbackP2PTest, ThreeMembersKeepThePathOff) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  loopback::ServiceOptions options = serviceOptions();
  options.p2pExtraMembers = 1;
  auto service = startP2PService(iceHost, options);
  ASSERT_TRUE(service);
  const std::string params = iceList(iceHost) + ",\"rtc.channel_mode\":3";
  Engine a({"127.0.0.1"}, service->controlPort(), params);
  Engine b({"127.0.0.1"}, service->controlPort(), params);
  P2PController pa(*a.call, 9);
  P2PController pb(*b.call, 9);
  joinTwo(a, b, "crowded-room");
  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return pa.mergedPeers().size() >= 3 && pb.mergedPeers().size() >= 3;
  }));
  runFor({&a, &b}, 200);
  EXPECT_TRUE(pa.connectingPeers().empty());
  EXPECT_TRUE(pa.connectedPeers().empty());
  EXPECT_EQ(service->p2p()->startStunsSent(), 0u);
  video_packet_t video = highVideo(1, pattern(100, 1));
  EXPECT_EQ(pa.sendVideoPacket(video), P2PController::kErrNotGood);
  // The call goes on through the edge.
  a.controller->sendVideoPacket(video);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.video.size() == 1; }));
  EXPECT_EQ(b.manager.video[0].linkId, 0);
}

// The ICE server falls silent: after 30 s (driven clock) the 5-second check
// drops its joined mark and reports 106; the silent peer dies; sends fall
// back to the edge.
TEST(LoopbackP2PTest, IceSilenceFallsBackToTheEdge) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  auto service = startP2PService(iceHost);
  ASSERT_TRUE(service);
  const std::string params = iceList(iceHost) + ",\"rtc.channel_mode\":3";
  Engine a({"127.0.0.1"}, service->controlPort(), params);
  Engine b({"127.0.0.1"}, service->controlPort(), params);
  P2PController pa(*a.call, 9);
  P2PController pb(*b.call, 9);
  joinTwo(a, b, "silent-ice");
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return proven(pa) && proven(pb); }));
  ASSERT_TRUE(pa.isChannelGood());

  service->p2p()->setSilent(true);
  // The peer b stops answering too (its controller goes away).
  pb.leave();
  runFor({&a, &b}, 20);
  commons::advance_steady_clock_for_testing(31000);
  // To the next whole multiple of 5 s, where the ICE check runs.
  const uint64_t now = commons::steady_ms();
  commons::advance_steady_clock_for_testing(5000 - now % 5000);
  pa.onTimer();
  EXPECT_FALSE(pa.iceConnections()[0].joined);
  EXPECT_NE(std::find(a.manager.linkStatus.begin(), a.manager.linkStatus.end(),
                      std::make_pair(9, 106)),
            a.manager.linkStatus.end());
  EXPECT_TRUE(pa.connectedPeers().empty());
  EXPECT_EQ(pa.deadPeers().count(22u), 1u);
  EXPECT_FALSE(pa.isChannelGood());
  video_packet_t video = highVideo(2, pattern(64, 5));
  EXPECT_EQ(pa.sendVideoPacket(video), P2PController::kErrNotGood);
  a.controller->sendVideoPacket(video);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.video.size() == 1; }));
  EXPECT_EQ(b.manager.video[0].linkId, 0);
}

// A network change restarts the path (leave, then join) on the same socket
// object; the path keeps channel index 9 in what it reports and tags, and
// proves itself again.
TEST(LoopbackP2PTest, RestartAfterANetworkChangeKeepsIndex9) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  auto service = startP2PService(iceHost);
  ASSERT_TRUE(service);
  const std::string params = iceList(iceHost) + ",\"rtc.channel_mode\":3";
  Engine a({"127.0.0.1"}, service->controlPort(), params);
  Engine b({"127.0.0.1"}, service->controlPort(), params);
  P2PController pa(*a.call, 9);
  P2PController pb(*b.call, 9);
  joinTwo(a, b, "restart-room");
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return proven(pa) && proven(pb); }));

  // LAN to Wi-Fi.
  a.call->signals().networkChanged.emit(false, 1, 2);
  EXPECT_EQ(a.manager.linkStatus.back(), std::make_pair(9, 11));
  EXPECT_TRUE(pa.started());
  EXPECT_EQ(pa.channelIndex(), 9);
  const size_t joinedBefore = a.manager.joinedLinks.size();
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return proven(pa); }));
  EXPECT_GT(a.manager.joinedLinks.size(), joinedBefore);
  EXPECT_EQ(a.manager.joinedLinks.back(), 9);
  video_packet_t video = highVideo(3, pattern(200, 6));
  EXPECT_EQ(pa.sendVideoPacket(video), 0);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.video.size() == 1; }));
  EXPECT_EQ(b.manager.video[0].linkId, 9);
}

// A raw UDP socket on a loopback address of the test's choosing.
class RawSocket {
 public:
  explicit RawSocket(const std::string& host) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const commons::ip::sockaddr_t local = commons::ip::to_address(host, 0);
    if (fd_ < 0 || ::bind(fd_, local.get(), local.length()) != 0) {
      closeFd();
      return;
    }
    commons::ip::sockaddr_t bound;
    socklen_t length = sizeof bound;
    getsockname(fd_, bound.get(), &length);
    address_ = bound;
  }
  ~RawSocket() { closeFd(); }
  bool ok() const { return fd_ >= 0; }
  const commons::ip::sockaddr_t& address() const { return address_; }
  void send(const commons::ip::sockaddr_t& to, const commons::packet& message) {
    const std::string frame = loopback::packFrame(message);
    ::sendto(fd_, frame.data(), frame.size(), 0, to.get(), to.length());
  }
  // One datagram of that uri, or an empty string; never blocks.
  std::string receive(uint16_t uri) {
    char buffer[2048];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return "";
      loopback::FrameHeader header;
      if (loopback::readFrameHeader(buffer, static_cast<size_t>(n), header) && header.uri == uri)
        return std::string(buffer, static_cast<size_t>(n));
    }
  }

 private:
  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  commons::ip::sockaddr_t address_;
};

template <class P>
bool decodeWire(const std::string& frame, P& out) {
  commons::unpacker u(frame.data(), static_cast<uint16_t>(frame.size()), 2);
  out.unmarshall(u);
  return !u.failed();
}

// Only the ICE server's addresses speak for it, and only a candidate address
// the ICE server gave proves a path: a forged pong from another loopback
// address (right resource, peer ids and uids) proves nothing and gets no
// media; the genuine peer then proves the path from its own address.
TEST(LoopbackP2PTest, ForgedServerRepliesAndForgedPongsProveNothing) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  auto service = startP2PService(iceHost);
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort(), iceList(iceHost) + ",\"rtc.channel_mode\":3");
  P2PController pa(*a.call, 9);
  ASSERT_EQ(a.join("forgery", 11), 0);
  ASSERT_TRUE(runUntil({&a}, [&] { return a.joined(); }));
  ASSERT_TRUE(runUntil({&a}, [&] {
    return !pa.iceConnections().empty() && pa.iceConnections()[0].joined;
  }));
  const commons::ip::sockaddr_t engineAddress =
      commons::ip::to_address("127.0.0.1", pa.localPort());
  const commons::ip::sockaddr_t iceServer =
      commons::ip::to_address(iceHost, static_cast<uint16_t>(3000 + a.call->cid() % 4));

  // The genuine remote peer: a raw socket that registers with the ICE server.
  RawSocket peer("127.0.0.1");
  RawSocket forger("127.0.0.77");
  ASSERT_TRUE(peer.ok() && forger.ok());
  protocol::p_join_ice3 join;
  join.appId = "app";
  join.resource = pa.resource();
  join.peerId = "peer-remote";
  join.uid = 22;
  peer.send(iceServer, join);
  ASSERT_TRUE(runUntil(
      {&a}, [&] { return !peer.receive(protocol::p_join_ice3_reply::URI).empty(); }));

  // A second sender forges an ICE start-stun naming itself as the peer:
  // ignored, the controller stays without a connecting peer.
  protocol::p_start_stun3 fake;
  fake.resource = pa.resource();
  fake.peerId = pa.peerId();
  fake.stunId = "forged";
  fake.remotePeerId = "peer-remote";
  fake.remoteAddresses.emplace_back("127.0.0.77", std::vector<uint16_t>{forger.address().port()});
  fake.uid = 11;
  fake.remoteUid = 22;
  forger.send(engineAddress, fake);
  // And a member list with a third member, and a refusing join reply.
  protocol::p_pong_ice2 crowd;
  crowd.resource = pa.resource();
  crowd.peerId = pa.peerId();
  crowd.uid = 11;
  crowd.peers = {{pa.peerId(), 11}, {"peer-remote", 22}, {"peer-third", 33}};
  forger.send(engineAddress, crowd);
  protocol::p_join_ice3_reply refused;
  refused.code = 1;
  refused.resource = pa.resource();
  refused.peerId = pa.peerId();
  refused.uid = 11;
  forger.send(engineAddress, refused);
  ASSERT_TRUE(runUntil({&a}, [&] { return pa.foreignFrames() >= 3; }));
  EXPECT_TRUE(pa.connectingPeers().empty());
  EXPECT_LT(pa.mergedPeers().size(), 3u);
  EXPECT_TRUE(pa.iceConnections()[0].joined);

  // The genuine request through the server: both sides get "start stun".
  protocol::p_stun_request3 request;
  request.resource = pa.resource();
  request.peerId = "peer-remote";
  request.remotePeerId = pa.peerId();
  request.uid = 22;
  request.remoteUid = 11;
  peer.send(iceServer, request);
  ASSERT_TRUE(runUntil({&a}, [&] { return pa.connectingPeers().count(22u) == 1; }));
  std::string ping;
  ASSERT_TRUE(runUntil({&a}, [&] {
    ping = peer.receive(protocol::p_ping_peer2::URI);
    return !ping.empty();
  }));
  protocol::p_ping_peer2 received;
  ASSERT_TRUE(decodeWire(ping, received));

  // The forged pong: everything right but the sender's address.
  protocol::p_ping_peer2 pong(protocol::p_ping_peer2::PONG_URI);
  pong.resource = pa.resource();
  pong.fromPeerId = "peer-remote";
  pong.toPeerId = pa.peerId();
  pong.fromUid = 22;
  pong.toUid = 11;
  pong.ts = received.ts;
  const uint32_t foreignBefore = pa.foreignFrames();
  forger.send(engineAddress, pong);
  ASSERT_TRUE(runUntil({&a}, [&] { return pa.foreignFrames() > foreignBefore; }));
  EXPECT_TRUE(pa.connectedPeers().empty());
  EXPECT_EQ(pa.connectingPeers().count(22u), 1u);

  // Media from the forger is not taken either.
  protocol::PVideoData3 injected;
  injected.cid = a.call->cid();
  injected.uid = 22;
  injected.payload = "injected";
  forger.send(engineAddress, injected);
  runFor({&a}, 50);
  EXPECT_TRUE(a.manager.video.empty());

  // The genuine pong proves the path from the peer's own address.
  peer.send(engineAddress, pong);
  ASSERT_TRUE(runUntil({&a}, [&] { return pa.connectedPeers().count(22u) == 1; }));
  EXPECT_EQ(pa.connectedPeers().at(22u).connectedAddress.port(), peer.address().port());
  forger.send(engineAddress, injected);
  peer.send(engineAddress, injected);
  ASSERT_TRUE(runUntil({&a}, [&] { return a.manager.video.size() == 1; }));
  runFor({&a}, 50);
  EXPECT_EQ(a.manager.video.size(), 1u);
  EXPECT_EQ(a.manager.video[0].linkId, 9);
}

TEST(LoopbackIntegrationTest, RepairsAreAnsweredFromTheSentPacketCaches) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  AudioPacketCache audioCache;
  DataStreamPacketCache streamCache;
  a.manager.audioCache = &audioCache;
  a.manager.dataStreamCache = &streamCache;
  joinTwo(a, b, "repair-room");

  // Audio 10 to 13 go into the sender's cache as the send chain would put
  // them; 11 and 12 are lost on the way.
  std::vector<audio_packet_t> sent;
  for (uint16_t seq = 10; seq <= 13; ++seq) {
    audio_packet_t p;
    p.seq = seq;
    p.ts = 1000u + seq;
    p.mediaTs = 960u * seq;
    p.voiced = 1;
    p.payloadType = 5;
    p.payload = pattern(80, static_cast<uint8_t>(seq));
    audioCache.onFilterAudioPacket(p);
    sent.push_back(p);
  }
  a.controller->sendAudioPacket(sent[0]);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.audio.size() == 1; }));
  // The receiving call knows the sender by now (its packet filters would
  // have made the peer).
  ASSERT_NE(b.peers->peerForPacket(a.call->uid(), true), nullptr);
  a.controller->sendAudioPacket(sent[3]);
  // 13 shows the gap: the receiver asks, the service takes the request to the
  // sender, whose answers come back from its cache.
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.audio.size() == 4; }));
  std::vector<uint32_t> seqs;
  for (const auto& p : b.manager.audio) {
    seqs.push_back(p.seq);
    EXPECT_EQ(p.uid, a.call->uid());
    EXPECT_EQ(p.payload, sent[p.seq - 10].payload) << p.seq;
    EXPECT_EQ(p.mediaTs, sent[p.seq - 10].mediaTs) << p.seq;
  }
  EXPECT_EQ(seqs, (std::vector<uint32_t>{10, 13, 11, 12}));

  // A stream message NAK is answered the same way.
  std::vector<data_stream_packet_t> messages;
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    data_stream_packet_t m;
    m.streamId = 0xC002;
    m.seq = seq;
    m.ts = 5000u + seq;
    m.payload = "message " + std::to_string(seq) + pattern(20, static_cast<uint8_t>(seq));
    streamCache.onFilterDataStreamPacket(m);
    messages.push_back(m);
  }
  a.controller->sendStreamMessage(messages[0]);
  a.controller->sendStreamMessage(messages[2]);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.streamMessages.size() == 2; }));
  protocol::PStreamMessageNak nak;
  nak.cid = b.call->cid();
  nak.uid = b.call->uid();
  nak.peerUid = a.call->uid();
  nak.streamId = 0xC002;
  nak.seqs = {2};
  nak.nakTs = 123456;
  b.controller->sendStreamMessageNak(nak);
  ASSERT_TRUE(
      runUntil({&a, &b}, [&] { return b.manager.rexferredStreamMessages.size() == 1; }));
  const data_stream_rexferred_packet_t& r = b.manager.rexferredStreamMessages[0];
  EXPECT_EQ(r.uid, a.call->uid());
  EXPECT_EQ(r.streamId, 0xC002);
  EXPECT_EQ(r.seq, 2u);
  EXPECT_EQ(r.ts, messages[1].ts);
  EXPECT_EQ(r.payload, messages[1].payload);
  EXPECT_EQ(r.requestTs, 123456u);
}

TEST(LoopbackIntegrationTest, VideoSubscriptionAtTheServiceFollowsEnableVideo) {
  fakes::scoped_log_recorder logs(commons::LOG_INFO | commons::LOG_WARN | commons::LOG_ERROR |
                                  commons::LOG_FATAL | commons::LOG_DEBUG);
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  joinTwo(a, b, "selection-room");
  ZelClient* linkB = b.link();
  ASSERT_EQ(linkB->streamFlags(), ZelClient::kStreamAudio | ZelClient::kStreamVideoHigh);

  uint16_t seq = 0;
  // A video packet and then an audio packet from a; the audio shows that
  // everything sent before it has been through.
  auto sendVideoThenAudio = [&] {
    ++seq;
    video_packet_t v;
    v.seq = seq;
    v.streamType = VIDEO_STREAM_HIGH;
    v.payload = pattern(500, static_cast<uint8_t>(seq));
    a.controller->sendVideoPacket(v);
    audio_packet_t p;
    p.seq = seq;
    p.voiced = 1;
    p.payload = pattern(50, static_cast<uint8_t>(seq));
    a.controller->sendAudioPacket(p);
    return runUntil({&a, &b}, [&] {
      return !b.manager.audio.empty() && b.manager.audio.back().seq == seq;
    });
  };
  ASSERT_TRUE(sendVideoThenAudio());
  EXPECT_EQ(b.manager.video.size(), 1u);

  // b turns video off: its subscription at the service drops video, so a's
  // video no longer reaches b at all. (A video packet that did come would
  // make b's link subscribe again, which the clock step allows.)
  b.call->signals().enableVideo.emit(false);
  EXPECT_EQ(linkB->streamFlags(), ZelClient::kStreamAudio);
  EXPECT_EQ(logs->count("[ch0] sync stream type to +A-V"), 1u);
  commons::advance_steady_clock_for_testing(ZelClient::kSubscriptionIntervalMs + 1);
  ASSERT_TRUE(sendVideoThenAudio());
  EXPECT_EQ(b.manager.video.size(), 1u);
  EXPECT_EQ(logs->count_containing("sync stream type"), 1u);

  // On again: the high stream is asked for and relayed.
  b.call->signals().enableVideo.emit(true);
  EXPECT_EQ(logs->count("[ch0] sync stream type to +A+VH"), 1u);
  ASSERT_TRUE(sendVideoThenAudio());
  ASSERT_EQ(b.manager.video.size(), 2u);
  EXPECT_EQ(b.manager.video.back().seq, seq);
}

TEST(LoopbackIntegrationTest, LiveStreamSwitchIsAnsweredByTheService) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  // The profile is fixed before the call starts.
  Engine b({"127.0.0.1"}, service->controlPort(), R"(,"rtc.channel_profile":1)");
  joinTwo(a, b, "switch-room");

  // In live broadcasting the switch goes to the service, which answers it;
  // both ends of the switch are reported.
  b.call->signals().switchVideoStream.emit(a.call->uid(), VIDEO_STREAM_LOW);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.events.switches.size() >= 2; }));
  const SwitchReport& asked = b.events.switches[0];
  const SwitchReport& answered = b.events.switches[1];
  EXPECT_EQ(asked.kind, 1);
  EXPECT_EQ(answered.kind, 2);
  for (const SwitchReport* r : {&asked, &answered}) {
    EXPECT_EQ(r->uid, a.call->uid());
    EXPECT_EQ(r->streamType, VIDEO_STREAM_LOW);
    EXPECT_EQ(r->requestId, 1);
  }
  EXPECT_EQ(answered.requestMs, asked.requestMs);
  EXPECT_GE(answered.answerMs, answered.requestMs);
  runFor({&a, &b}, 50);
  EXPECT_EQ(b.events.switches.size(), 2u);
}

TEST(LoopbackIntegrationTest, RoleChangeIsAnsweredAndAnUnansweredOneWarnsAfterFiveRetries) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine e({"127.0.0.1"}, service->controlPort(),
           R"(,"rtc.channel_profile":1,"rtc.client_role":[1,"role-key"])");
  ASSERT_EQ(e.join("live-room", 31), 0);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));
  ZelClient* link = e.link();

  e.controller->sendClientRoleChangeReq();
  EXPECT_TRUE(link->roleChangeTimerRunning());
  ASSERT_TRUE(runUntil({&e}, [&] { return !link->roleChangeTimerRunning(); }));
  EXPECT_EQ(e.call->clientRole(), 1);

  // The service falls silent: the request is resent every second and the
  // fifth unanswered retry gives up with warning 118.
  service->pause();
  e.controller->sendClientRoleChangeReq();
  for (int retry = 1; retry <= 4; ++retry) {
    link->onRoleChangeTimer();
    EXPECT_TRUE(link->roleChangeTimerRunning()) << retry;
  }
  EXPECT_FALSE(e.applicationGot("onWarning(118"));
  link->onRoleChangeTimer();
  EXPECT_FALSE(link->roleChangeTimerRunning());
  EXPECT_EQ(logs->count_containing("change client role by ZEL"), 7u);
  EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot("onWarning(118"); }));
}

// Against a service that runs outside this process (the capture check).
TEST(LoopbackExternalServiceTest, JoinAndExchangeMedia) {
  const char* target = std::getenv("KOVRA_LOOPBACK_SERVICE");
  if (target == nullptr || *target == '\0')
    GTEST_SKIP() << "KOVRA_LOOPBACK_SERVICE=HOST:CONTROL_PORT names the service to use";
  const std::string text(target);
  const size_t colon = text.rfind(':');
  ASSERT_NE(colon, std::string::npos);
  const std::string host = text.substr(0, colon);
  const int port = std::atoi(text.c_str() + colon + 1);
  ASSERT_GT(port, 0);
  ASSERT_LT(port, 65536);
  ASSERT_TRUE(commons::ip::is_ipv4(host) && host.rfind("127.", 0) == 0) << host;
  Engine a({host}, static_cast<uint16_t>(port));
  Engine b({host}, static_cast<uint16_t>(port));
  joinTwo(a, b, "capture-room");
  exchangeMedia(a, b);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
