// The last-mile test: outside a call (idle, echo test, or audience of a
// live broadcast) it looks up media edge servers with a control-server
// client of its own, sends an echo ping to one of them every 20 ms and every
// 2000 ms turns the echoes into a quality level (1 best .. 5 worst, 6 no
// network or no socket) that reaches the application as onLastmileQuality.
// The call context creates and destroys it. Engine thread only; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/commons/event_dispatcher.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/receive_stat.h"
#include "engine/commons/sigslot.h"
#include "engine/transport/zelk_client.h"
#include "engine/transport/zelk_packets.h"

namespace kovra {
namespace commons {
class timer_event;
class udp_server;
class unpacker;
}  // namespace commons

namespace rtc {
class CallContext;
namespace protocol {
struct PPongET;
}  // namespace protocol

class LastMileTest : public sigslot::has_slots<sigslot::thread::st> {
 public:
  using st = sigslot::thread::st;
  enum TestState : int { kIdle = 0, kPinging = 1 };

  struct NetworkState {
    int32_t loss = -1;     // the test leaves it unmeasured
    int32_t quality = 0;   // last level reported (1..6)
    uint64_t reportTime = 0;  // steady ms of the last report
  };

  static constexpr uint64_t kPingIntervalMs = 20;
  static constexpr uint64_t kEvaluationIntervalMs = 2000;
  static constexpr uint32_t kWindowMs = 1000;
  static constexpr uint32_t kDelayAllowanceMs = 850;
  static constexpr uint32_t kMinPayload = 120;
  static constexpr uint32_t kMaxPayload = 1200;
  static constexpr int kNoNetwork = 6;

  explicit LastMileTest(CallContext& context);
  virtual ~LastMileTest();
  LastMileTest(const LastMileTest&) = delete;
  LastMileTest& operator=(const LastMileTest&) = delete;

  // Slot of the result signal: a lookup answer with edge servers starts
  // (or re-aims) the pings.
  void onStartTest(const signal::ZelkEventData& event);
  // Slot of the call's network-change signal.
  void onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType);
  // The socket's datagram handler.
  void onPacket(commons::udp_server* server, const commons::ip::sockaddr_t& from,
                commons::unpacker& frame, uint16_t serviceType, uint16_t uri);
  void onPong(protocol::PPongET& pong, const commons::ip::sockaddr_t* from);
  void onTimer();
  void onPingTimer();
  void pingEchoTestServer();
  void trigger(TestState state, uint64_t nowMs);
  bool selectServer(const std::vector<protocol::zel_address_info>& list);
  void reportQuality(int quality, uint64_t nowMs);

  // The level of a window's loss percentage and 95th-percentile extra delay.
  static int qualityOf(uint32_t lost, uint32_t jitterMs);
  // Bytes of 20 ms at the given bitrate, clamped to 120..1200.
  static uint32_t payloadSizeFor(int bitrateKbps);

  const NetworkState& networkState() const { return networkState_; }
  TestState state() const { return state_; }
  const commons::ip::sockaddr_t& destination() const { return destination_; }
  uint32_t pingSequence() const { return pingSeq_; }
  bool socketOpen() const;
  const commons::udp_server& socket() const { return *socket_; }
  const commons::ReceiveStat& statistics() const { return stat_; }

  // Tests run onTimer and onPingTimer themselves on the driven clock: no
  // timer is armed from here on.
  void setManualTimersForTesting(bool manual);

 private:
  ZelkClient::Context toZelkContext(CallContext& context);
  bool bindSocket();
  uint32_t payloadSize() const;

  sigslot::signal<st> findSignal_;
  sigslot::signal<st, const signal::ZelkEventData&> resultSignal_;
  CallContext& context_;
  std::unique_ptr<commons::udp_server> socket_;
  commons::event_dispatcher uriTable_;
  std::unique_ptr<ZelkClient> client_;
  TestState state_ = kIdle;
  NetworkState networkState_;
  std::unique_ptr<commons::timer_event> pingTimer_;
  std::unique_ptr<commons::timer_event> evaluationTimer_;
  commons::ReceiveStat stat_;
  uint32_t pingSeq_ = 0;
  bool manualTimers_ = false;
  commons::ip::sockaddr_t destination_;
};

}  // namespace rtc
}  // namespace kovra
