/*
 * Three event sources drive one object here. A lookup answer sets the destination, binds the
 * socket if need be and starts the ping timer; the ping timer sends padded, numbered pings; their
 * echoes come back through the URI dispatcher into the receive statistic. The evaluation timer,
 * running from construction on, turns that statistic into a reported level and also binds the
 * socket anew when it finds it closed. The paths meet only in the shared destination, socket and
 * statistic.
 */
#include "engine/services/nettest/last_mile_test.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/net/udp_server.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_parameter_collection.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/media/video_net_options.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {

using commons::log;
using commons::LOG_DEBUG;
using commons::LOG_ERROR;
using commons::LOG_INFO;

namespace {

// An address that is neither IPv4 nor IPv6 equals nothing, not even another such address, so while
// the destination is empty no sender matches it.
bool sameEndpoint(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b) {
  if (a.family() != b.family() || a.port() != b.port()) return false;
  if (a.is_ipv4()) return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.is_ipv6())
    return std::equal(a.sin6.sin6_addr.s6_addr, a.sin6.sin6_addr.s6_addr + 16,
                      b.sin6.sin6_addr.s6_addr);
  return false;
}

}  // namespace

LastMileTest::LastMileTest(CallContext& context)
    : context_(context),
      socket_(std::make_unique<commons::udp_server>(context.eventEngine(), nullptr)),
      stat_(5000) {
  socket_->set_port_allocator(context_.portAllocator());
  socket_->relay_address = context_.proxyServer();
  log(LOG_INFO, "[nettest] last mile test enabled");

  // The order counts: the client gets pointers to both signals, and the slot is connected before
  // the find signal is emitted, so even an answer given during the emit reaches onStartTest.
  client_ = std::make_unique<ZelkClient>(context_, toZelkContext(context_));
  resultSignal_.connect(this, &LastMileTest::onStartTest);
  findSignal_.emit();

  if (NetworkMonitor* monitor = context_.context().networkMonitor())
    monitor->networkChanged.connect(this, &LastMileTest::onNetworkChanged);

  uriTable_.emplace(protocol::PPongET::URI,
                    commons::bind_handler<protocol::PPongET>(this, &LastMileTest::onPong));

  evaluationTimer_ =
      context_.eventEngine().create_timer([this] { onTimer(); }, kEvaluationIntervalMs, true);
  // The echoes of a window are awaited this long before it is evaluated.
  stat_ = commons::ReceiveStat(kDelayAllowanceMs);
}

// Timers go first because their callbacks capture this and use the socket and the statistic; the
// client goes while the signals it points to still exist.
LastMileTest::~LastMileTest() {
  log(LOG_INFO, "[nettest] last mile test disabled");
  pingTimer_.reset();
  evaluationTimer_.reset();
  socket_->close();
  client_.reset();
  disconnect_all();
}

// Hands out pointers, two of them to this object's own signals, so the client may not outlive this
// object.
ZelkClient::Context LastMileTest::toZelkContext(CallContext& context) {
  ZelkClient::Context c;
  c.resultSignal = &resultSignal_;
  c.findSignal = &findSignal_;
  c.networkSignal = &context.signals().networkChanged;
  return c;
}

bool LastMileTest::socketOpen() const { return socket_->is_bound(); }

bool LastMileTest::bindSocket() {
  const int family = context_.ipv6Only() ? AF_INET6 : AF_INET;
  return socket_->bind(
      [this](commons::udp_server* server, const commons::ip::sockaddr_t& from,
             commons::unpacker& frame, uint16_t serviceType, uint16_t uri) {
        onPacket(server, from, frame, serviceType, uri);
      },
      family, "", 0, 1);
}

// Takes the first entry of the usable address family. When there is none, the earlier destination
// stays as it was.
bool LastMileTest::selectServer(const std::vector<protocol::zel_address_info>& list) {
  const bool ipv6Only = context_.ipv6Only();
  const protocol::zel_address_info* chosen = nullptr;
  for (const auto& entry : list) {
    // True when exactly one side holds: an IPv4 entry on a normal network, or a non-IPv4 entry on
    // an IPv6-only one.
    if (commons::ip::is_ipv4(entry.address) != ipv6Only) {
      chosen = &entry;
      break;
    }
  }
  if (chosen == nullptr) return false;
  // Text that is neither literal leaves the destination empty.
  destination_ = commons::ip::to_address(chosen->address, chosen->port);
  return true;
}

void LastMileTest::onStartTest(const signal::ZelkEventData& event) {
  // selectServer comes last in the chain because it changes the destination: a failed or empty
  // answer leaves running pings aimed where they were.
  if (event.code != 0 || event.zelList.empty() || !selectServer(event.zelList)) return;
  if (!socketOpen() && !bindSocket()) {
    log(LOG_ERROR, "[nettest] cannot bind to socket, err=%d", errno);
    return;
  }
  trigger(kPinging, 0);
}

void LastMileTest::trigger(TestState state, uint64_t nowMs) {
  (void)nowMs;
  // A repeated kPinging replaces the timer, so there is at most one. Another state does not stop
  // it; onPingTimer then just sends nothing.
  state_ = state;
  if (state_ == kPinging && !manualTimers_)
    pingTimer_ =
        context_.eventEngine().create_timer([this] { onPingTimer(); }, kPingIntervalMs, true);
}

void LastMileTest::setManualTimersForTesting(bool manual) {
  // Passing false later does not bring the evaluation timer back; it only lets the next trigger
  // create a ping timer.
  manualTimers_ = manual;
  if (manual) {
    pingTimer_.reset();
    evaluationTimer_.reset();
  }
}

void LastMileTest::onPingTimer() {
  if (state_ != kIdle) pingEchoTestServer();
}

uint32_t LastMileTest::payloadSizeFor(int bitrateKbps) {
  // Kilobits per second times 20 ms gives bits, divided by 8 bytes: 400 kbps gives 1000 bytes, 40
  // gives 100 and is raised to 120, 1000 gives 2500 and is cut to 1200. Widening before the
  // multiplication keeps large bitrates from overflowing.
  const int64_t bytes = static_cast<int64_t>(bitrateKbps) * 20 / 8;
  return static_cast<uint32_t>(
      std::min<int64_t>(std::max<int64_t>(bytes, kMinPayload), kMaxPayload));
}

// With video on, the pings load the link about as the video would, within the clamp: 50 pings a
// second of 1000 bytes are 400 kbps.
uint32_t LastMileTest::payloadSize() const {
  VideoNetOptions options;
  if (context_.parameters().video.enabled.get() && context_.getVideoProfileOptions(options))
    return payloadSizeFor(options.bitrate);
  return kMinPayload;
}

void LastMileTest::pingEchoTestServer() {
  protocol::PPing2ET ping;
  // Both fields keep only the low 16 bits: the sequence wraps after 65536 pings (about 22
  // minutes), the time stamp every 65.5 seconds.
  ping.seq = static_cast<uint16_t>(pingSeq_++);
  ping.ts = static_cast<uint16_t>(commons::steady_ms());
  const uint32_t size = payloadSize();
  ping.padding.assign(size, 'a');
  if (ping.seq % 10 != 0)
    log(LOG_DEBUG, "[nettest] Ping seq:%u echo test: %s payload_size:%u", ping.seq,
        commons::ip::to_string(destination_).c_str(), size);
  socket_->send_message(destination_, ping);
}

void LastMileTest::onPacket(commons::udp_server* server, const commons::ip::sockaddr_t& from,
                            commons::unpacker& frame, uint16_t serviceType, uint16_t uri) {
  (void)server;
  uriTable_.dispatch(&from, frame, serviceType, uri, true);
}

// After a new answer has re-aimed the test, late echoes from the former server are dropped here
// too.
void LastMileTest::onPong(protocol::PPongET& pong, const commons::ip::sockaddr_t* from) {
  // Only the chosen edge server's echoes count: anyone else could forge the
  // quality.
  if (from == nullptr || !sameEndpoint(*from, destination_)) return;
  const uint64_t now = commons::steady_ms();
  stat_.onReceive(pong.seq, pong.ts, now, 0);
  log(LOG_DEBUG, "[nettest] recv pong packet:%u ts:%u now:%llu", pong.seq, pong.ts,
      static_cast<unsigned long long>(now));
}

int LastMileTest::qualityOf(uint32_t lost, uint32_t jitterMs) {
  // Bounds are exclusive: 10 lost is still level 1, 11 is level 2. Delay can only worsen the
  // level, and never to 2: lost 15 with jitter 1200 gives 2, then 4.
  int level = lost > 50 ? 5 : lost > 30 ? 4 : lost > 20 ? 3 : lost > 10 ? 2 : 1;
  if (jitterMs >= 2001) level = std::max(level, 5);
  else if (jitterMs >= 1001) level = std::max(level, 4);
  else if (jitterMs >= 601) level = std::max(level, 3);
  return level;
}

void LastMileTest::onTimer() {
  const uint64_t now = commons::steady_ms();
  const int type = context_.networkType();
  if (type == -1 || type == 0) {
    reportQuality(kNoNetwork, now);
    return;
  }
  // This round still reports no network; the bind serves the next one, and a failed bind is tried
  // again 2000 ms later.
  if (!socketOpen()) {
    reportQuality(kNoNetwork, now);
    bindSocket();
    return;
  }
  commons::simple_receive_stat_data record;
  // Without a result for the window nothing is reported, and the last level stands.
  if (!stat_.calculate(now, kWindowMs, record)) return;
  const uint32_t lost = record.loss.lost_800;  // missing or 800 ms late
  const uint32_t jitter = record.jitter.j95;
  const int level = qualityOf(lost, jitter);
  reportQuality(level, now);
  if (commons::log_enabled(LOG_DEBUG))
    log(LOG_DEBUG, "ontimer for report quality:%u, lost:%u jitter:%u delay:%u",
        static_cast<unsigned>(level), lost, jitter, static_cast<unsigned>(record.delay));
}

// The state is stored before the notification, so a handler that reads networkState() sees the new
// level. Unchanged levels are reported again.
void LastMileTest::reportQuality(int quality, uint64_t nowMs) {
  networkState_.quality = quality;
  networkState_.reportTime = nowMs;
  context_.context().notification.onSignalStrenth(quality);
}

void LastMileTest::onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType) {
  (void)oldType;
  (void)newType;
  // The socket's family is fixed when it is bound, so a change of family needs a new socket; the
  // next onTimer or lookup answer binds it. Changes of network type need nothing here, as onTimer
  // reads the type itself.
  if (ipv6OnlyChanged) socket_->close();
}

}  // namespace rtc
}  // namespace kovra
