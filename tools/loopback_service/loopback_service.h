// The loopback service: the control server and the media edge server of
// this machine on one event loop. The owner calls start (which binds both
// and reports the listening line), then run on the thread that is to serve,
// and stop from anywhere to end run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/commons/event_engine.h"
#include "tools/loopback_service/service_options.h"
#include "tools/loopback_service/service_output.h"
#include "tools/loopback_service/ticket_authority.h"

struct event;

namespace kovra {
namespace loopback {

class ControlServer;
class EdgeServer;
class P2PServer;
class ReportCollector;

// Results of start.
constexpr int kErrBadOptions = -1;
constexpr int kErrNoSecret = -2;
constexpr int kErrEdgePort = -3;
constexpr int kErrControlPort = -4;
constexpr int kErrLoop = -5;
constexpr int kErrReportPort = -6;

class LoopbackService {
 public:
  // An empty sink writes the lines to stdout.
  explicit LoopbackService(ServiceOptions options, LineSink sink = LineSink());
  ~LoopbackService();
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  // Binds the media edge server, then the control server (which hands the
  // edge's real port out), and emits
  // "loopback service: control udp+tcp H:P, edge udp H:Q" (followed by
  // ", second edge on udp H:R" with a second edge port). 0 or one of the
  // codes above; nothing is left listening after a failure.
  int start();
  // Serves until stop; 0, or kErrLoop when not started.
  int run();
  // Ends run. Callable from any thread and from a signal handler (it only
  // writes one byte to a pipe); a stop before run makes run return at once.
  void stop();

  // The bound ports after a successful start.
  uint16_t controlPort() const;
  uint16_t edgePort() const;
  // 0 without a second edge port.
  uint16_t secondEdgePort() const;
  // The peer-to-peer server, or null when it is off or could not bind.
  P2PServer* p2pServer() { return p2p_.get(); }
  // The report collector, or null without --report-port.
  ReportCollector* reportCollector() { return report_.get(); }

 private:
  static void onStopPipe(evutil_socket_t fd, short what, void* arg);
  void goSilent();
  void shutdown();

  ServiceOptions options_;
  LineSink sink_;
  TicketAuthority tickets_;
  commons::event_engine engine_;
  std::unique_ptr<EdgeServer> edge_;
  std::unique_ptr<ControlServer> control_;
  std::unique_ptr<P2PServer> p2p_;
  std::unique_ptr<ReportCollector> report_;
  std::unique_ptr<commons::timer_event> silenceTimer_;
  int stopPipe_[2] = {-1, -1};
  struct event* stopEvent_ = nullptr;
  bool started_ = false;
};

}  // namespace loopback
}  // namespace kovra
