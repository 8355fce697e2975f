// Shared set-up of the media edge link tests: an engine context with a call
// in a channel, a recording call manager, a real peer manager, a recording
// media adapter, and a fake media edge server on a loopback UDP socket that
// records what the link sends and sends back whatever a test hands it. The
// link's timers are made unarmed; tests run the timer bodies themselves and
// drive the steady clock instead of sleeping.
#pragma once

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/packet.h"
#include "engine/commons/net/udp_server.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/transport/call_signal_records.h"
#include "engine/transport/zel_client.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_qos.h"
#include "engine/transport/zel_report_packets.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace test {

using commons::ip::sockaddr_t;

inline std::string frame_of(const commons::packet& p) {
  commons::packer pk;
  const int n = p.pack(pk);
  return n > 0 ? std::string(pk.data(), static_cast<size_t>(n)) : std::string();
}

// Decodes a whole frame (length first) into P; false when it does not fit.
template <class P>
bool decode_frame(const std::string& frame, P& out) {
  if (frame.size() < 6) return false;
  const uint16_t uri =
      static_cast<uint16_t>(static_cast<uint8_t>(frame[4]) | (static_cast<uint8_t>(frame[5]) << 8));
  commons::unpacker u(frame.data(), frame.size(), 2);
  out.unmarshall(u);
  return !u.failed() && out.uri == uri && uri == P::URI;
}

// A UDP socket on a loopback address that plays the media edge server.
class FakeEdgeServer {
 public:
  struct Datagram {
    uint16_t uri = 0;
    std::string frame;
  };

  explicit FakeEdgeServer(const std::string& host = "127.0.0.1") {
    address_ = commons::ip::to_address(host, 0);
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    ok_ = fd_ >= 0 && ::bind(fd_, address_.get(), address_.length()) == 0;
    socklen_t len = sizeof(address_);
    getsockname(fd_, address_.get(), &len);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~FakeEdgeServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  FakeEdgeServer(const FakeEdgeServer&) = delete;
  FakeEdgeServer& operator=(const FakeEdgeServer&) = delete;

  bool ok() const { return ok_; }
  const sockaddr_t& address() const { return address_; }

  void poll() {
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      Datagram d;
      d.frame.assign(buf, static_cast<size_t>(n));
      if (n >= 6)
        d.uri = static_cast<uint16_t>(static_cast<uint8_t>(buf[4]) |
                                      (static_cast<uint8_t>(buf[5]) << 8));
      received.push_back(std::move(d));
    }
  }
  size_t count(uint16_t uri) const {
    size_t n = 0;
    for (const auto& d : received) n += d.uri == uri ? 1 : 0;
    return n;
  }
  // Every received packet of P's uri, decoded.
  template <class P>
  std::vector<P> decoded() const {
    std::vector<P> out;
    for (const auto& d : received) {
      if (d.uri != P::URI) continue;
      P p;
      EXPECT_TRUE(decode_frame(d.frame, p)) << "uri " << d.uri;
      out.push_back(std::move(p));
    }
    return out;
  }
  std::vector<std::string> frames(uint16_t uri) const {
    std::vector<std::string> out;
    for (const auto& d : received)
      if (d.uri == uri) out.push_back(d.frame);
    return out;
  }
  void sendRaw(const sockaddr_t& to, const std::string& bytes) {
    (void)!sendto(fd_, bytes.data(), bytes.size(), 0, to.get(), to.length());
  }
  void send(const sockaddr_t& to, const commons::packet& p) { sendRaw(to, frame_of(p)); }

  std::vector<Datagram> received;

 private:
  sockaddr_t address_;
  int fd_ = -1;
  bool ok_ = false;
};

class RecordingMediaEngine : public MediaEngine {
 public:
  int startVideoRenderer(uint32_t) override { return 0; }
  int requestSwitchVideoStream(uint32_t uid, int streamType) override {
    switchRequests.emplace_back(uid, streamType);
    return 0;
  }
  int setActualSendBitrate(int bitrate, int rexferBitrate) override {
    sendBitrates.emplace_back(bitrate, rexferBitrate);
    return 0;
  }
  std::vector<std::pair<uint32_t, int>> switchRequests;
  std::vector<std::pair<int, int>> sendBitrates;
};

struct SwitchReport {
  uint32_t kind;
  uint32_t uid;
  int32_t streamType;
  int32_t requestId;
  uint64_t requestMs;
  uint64_t answerMs;
};

// Records what the link raises on the call's signals.
class SignalRecorder : public sigslot::has_slots<> {
 public:
  void onZelEvent(const signal::ZelEventData& e) { events.push_back(e); }
  void onQos(int32_t link, const signal::ZelQosData& d) { qos.emplace_back(link, d); }
  void onSwitchReport(uint32_t kind, int32_t uid, int32_t type, int32_t id, uint64_t req,
                      uint64_t ans) {
    switches.push_back({kind, static_cast<uint32_t>(uid), type, id, req, ans});
  }
  void onSpeaker(int32_t link, const protocol::PSpeakerReport& r) {
    speakers.emplace_back(link, r.uid);
  }
  void onPresenter(int32_t link, const protocol::PPresenterReport& r) {
    presenters.emplace_back(link, r.uid);
  }
  void onRoleChanged(int32_t oldRole, int32_t newRole) { roles.emplace_back(oldRole, newRole); }

  std::vector<signal::ZelEventData> events;
  std::vector<std::pair<int32_t, signal::ZelQosData>> qos;
  std::vector<SwitchReport> switches;
  std::vector<std::pair<int32_t, uint32_t>> speakers;
  std::vector<std::pair<int32_t, uint32_t>> presenters;
  std::vector<std::pair<int32_t, int32_t>> roles;
};

class ZelLinkTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kCid = 4242;
  static constexpr uint32_t kUid = 7;

  ZelLinkTest() {
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = "app";
    c.deviceId = "device-1";
    context = std::make_unique<RtcContext>(engine, c);
    // No session objects of the call context's own: the test attaches its
    // recording call manager, media adapter and peers.
    call = new CallContext(*context, "", CallContext::SessionParts());
    context->resetTaskContext(call);
    PeerManager::Hooks hooks;
    peers = std::make_unique<PeerManager>(call->signals(), call->parameters(), std::move(hooks));
    startCall();
    auto& s = call->signals();
    s.zelEvent.connect(&recorder, &SignalRecorder::onZelEvent);
    s.zelQosStat.connect(&recorder, &SignalRecorder::onQos);
    s.switchVideoStreamReport.connect(&recorder, &SignalRecorder::onSwitchReport);
    s.speakerStat.connect(&recorder, &SignalRecorder::onSpeaker);
    s.presenterStat.connect(&recorder, &SignalRecorder::onPresenter);
    s.clientRoleChanged.connect(&recorder, &SignalRecorder::onRoleChanged);
  }
  ~ZelLinkTest() override {
    link.reset();
    call->attachCallSession(nullptr, nullptr, nullptr);
    peers.reset();
    context->notification.stopAsyncHandler(true);
    context.reset();
  }

  void setParameters(const std::string& json) {
    context->parameters.onSetParameters(json.c_str(), false, true);
  }

  // Settings that a running call refuses (channel profile, port range,
  // relay) are made between calls, as an application makes them before it
  // joins: the fixture's call ends, the settings apply, a new call starts.
  // Only before the link exists.
  void setCallParameters(const std::string& json) {
    ASSERT_EQ(link, nullptr) << "call settings change before the link is made";
    call->attachCallSession(nullptr, nullptr, nullptr);
    ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
    setParameters(json);
    startCall();
  }

  void startCall() {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "key";
    cmd.channelName = "room";
    cmd.info = "info";
    cmd.uid = kUid;
    cmd.requestTs = commons::steady_ms();
    EXPECT_EQ(call->startCall(cmd), 0);
    call->setCid(kCid);
    call->attachCallSession(&manager, &media, peers.get());
  }

  void makeLink(int id = 0) {
    link = std::make_unique<ZelClient>(*call, id);
    link->setManualTimersForTesting(true);
  }

  // Where the link's socket listens.
  sockaddr_t linkAddress() const {
    sockaddr_t a = commons::ip::to_address("127.0.0.1", 0);
    a.set_port(link->socket().local_address().port());
    return a;
  }

  bool runUntil(const std::function<bool()>& pred, int guardMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      event_base_loop(context->eventLoop.base(), EVLOOP_NONBLOCK);
      server.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Runs the loop briefly, for checks that something does not happen.
  void runFor(int ms) { runUntil([] { return false; }, ms); }

  // Sends a packet from the server and waits until the link had a look at it
  // (its last-receive time moves, or it counted a foreign datagram).
  void fromServer(const commons::packet& p) {
    const uint64_t before = link->lastRecvTick();
    commons::advance_steady_clock_for_testing(1);
    server.send(linkAddress(), p);
    ASSERT_TRUE(runUntil([&] { return link->lastRecvTick() != before; }));
  }

  // Waits for the server to have count datagrams of the uri.
  bool serverGot(uint16_t uri, size_t count = 1) {
    return runUntil([&] { return server.count(uri) >= count; });
  }

  // Joins the fake server and logs in with an answer of code 0.
  void login(int retries = 3) {
    if (!link) makeLink();
    ASSERT_EQ(link->join(server.address(), "ticket-1", retries), 0);
    ASSERT_TRUE(serverGot(protocol::PLoginZel_v6::URI));
    protocol::PLoginZelRes_v2 res;
    res.cid = kCid;
    res.uid = kUid;
    fromServer(res);
    ASSERT_TRUE(link->joined());
    // The ping that follows every login.
    ASSERT_TRUE(serverGot(protocol::PPing1_v4::URI));
    server.received.clear();
    recorder.events.clear();
    manager.linkStatus.clear();
  }

  fakes::RecordingRtcEventHandler handler;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;  // owned by the context
  fakes::RecordingCallManager manager;
  RecordingMediaEngine media;
  std::unique_ptr<PeerManager> peers;
  SignalRecorder recorder;
  FakeEdgeServer server;
  std::unique_ptr<ZelClient> link;
};

}  // namespace test
}  // namespace rtc
}  // namespace kovra
