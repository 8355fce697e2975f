/*
 * Runs the loopback servers on one event loop. start builds the edge server, then the control
 * server that is told its ports, then the optional p2p and report servers, and last the stop event
 * and the silence timer. run blocks in the loop until a byte in the stop pipe breaks it. The
 * servers outlive run: they go away in shutdown, which the destructor, a failing start and each
 * new start call.
 */
#include "tools/loopback_service/loopback_service.h"

#include <event2/event.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "engine/commons/log.h"
#include "tools/loopback_service/control_server.h"
#include "tools/loopback_service/edge_server.h"
#include "tools/loopback_service/p2p_server.h"
#include "tools/loopback_service/report_collector.h"

namespace kovra {
namespace loopback {

LoopbackService::LoopbackService(ServiceOptions options, LineSink sink)
    : options_(std::move(options)), sink_(sink ? std::move(sink) : stdoutLineSink()) {
  // Made here, not in start, so that stop works at any time after
  // construction, also before start.
  if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // With -1 here start returns kErrLoop, stop does nothing and the destructor has nothing to
    // close.
    stopPipe_[0] = -1;
    stopPipe_[1] = -1;
  }
}

LoopbackService::~LoopbackService() {
  // The stop event watches stopPipe_[0], so it has to be freed before that descriptor is closed.
  shutdown();
  for (int& fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Works on a half-started service and when repeated, since each step accepts an empty pointer. The
// stop pipe and tickets_ are kept, so start can follow.
void LoopbackService::shutdown() {
  silenceTimer_.reset();
  control_.reset();
  edge_.reset();
  p2p_.reset();
  report_.reset();
  if (stopEvent_ != nullptr) {
    event_free(stopEvent_);
    stopEvent_ = nullptr;
  }
  started_ = false;
}

int LoopbackService::start() {
  shutdown();
  if (!isLoopbackHost(options_.host)) return kErrBadOptions;
  if (engine_.base() == nullptr || stopPipe_[0] < 0) return kErrLoop;
  if (!tickets_.initialized() && tickets_.initialize() != 0) return kErrNoSecret;

  EdgeServer::Config edge_config;
  edge_config.host = options_.host;
  edge_config.port = options_.edgePort;
  edge_config.memberTimeoutMs = options_.memberTimeoutMs;
  edge_config.refuseLogins = options_.refuseLogins;
  edge_config.loginRefusalCode = options_.loginRefusalCode;
  edge_config.keepUserLinks = options_.keepUserLinks;
  edge_config.secondPort = options_.secondEdgePort;
  edge_ = std::make_unique<EdgeServer>(engine_, edge_config, tickets_, sink_);
  if (edge_->start() != 0) {
    shutdown();
    return kErrEdgePort;
  }

  ControlServer::Config control_config;
  control_config.host = options_.host;
  control_config.port = options_.controlPort;
  control_config.edgeHost = options_.host;
  // The port really bound, not the option, which may be 0 for a free port; hence the edge server
  // starts first.
  control_config.edgePort = edge_->port();
  control_config.secondEdgePort = edge_->secondPort();
  control_config.dropAnswers = options_.dropControlAnswers;
  control_config.refuseCode = options_.refuseCode;
  control_ = std::make_unique<ControlServer>(engine_, control_config, tickets_, sink_);
  if (control_->start() != 0) {
    shutdown();
    return kErrControlPort;
  }

  std::string p2pLine;
  if (options_.p2p) {
    P2PServer::Config p2p;
    p2p.host = options_.p2pHost.empty() ? options_.host : options_.p2pHost;
    p2p.silent = options_.p2pSilent;
    p2p.refuseCode = options_.p2pRefuseCode;
    p2p.extraMembers = options_.p2pExtraMembers;
    p2p_ = std::make_unique<P2PServer>(engine_.base(), p2p, sink_);
    if (p2p_->start() == 0) {
      p2pLine = "loopback service: p2p udp " + p2p.host + ":3000-3003";
    } else {
      // Not fatal, unlike a failure of the other servers: the service goes on, and the empty p2p_
      // selects the warning level below.
      p2p_.reset();
      p2pLine = "loopback service: p2p server off, UDP 3000 to 3003 of " + p2p.host +
                " are taken";
    }
  }

  std::string reportPart;
  if (options_.reportPort >= 0) {
    // Any value but these two, a misspelt one included, means kAll.
    const ReportAckMode mode = options_.reportAck == "none"           ? ReportAckMode::kNone
                               : options_.reportAck == "every-second" ? ReportAckMode::kEverySecond
                                                                      : ReportAckMode::kAll;
    report_ = std::make_unique<ReportCollector>(engine_.base(), options_.host, mode, sink_);
    if (report_->start(static_cast<uint16_t>(options_.reportPort)) != 0) {
      shutdown();
      return kErrReportPort;
    }
    reportPart = ", report udp " + options_.host + ":" + std::to_string(report_->port());
  }

  // EV_PERSIST keeps the event armed after it fires, so a later run can be stopped too.
  stopEvent_ = event_new(engine_.base(), stopPipe_[0], EV_READ | EV_PERSIST,
                         &LoopbackService::onStopPipe, this);
  if (stopEvent_ == nullptr || event_add(stopEvent_, nullptr) != 0) {
    shutdown();
    return kErrLoop;
  }
  // 0 silences the service once the loop runs; a negative value never does.
  if (options_.silentAfterMs >= 0) {
    silenceTimer_ = engine_.create_timer([this] { goSilent(); }, 0, false);
    silenceTimer_->schedule(static_cast<uint64_t>(options_.silentAfterMs));
  }
  started_ = true;
  sink_("loopback service: control udp+tcp " + options_.host + ":" +
        std::to_string(control_->port()) + ", edge udp " + options_.host + ":" +
        std::to_string(edge_->port()) +
        (edge_->secondPort() != 0
             ? ", second edge on udp " + options_.host + ":" + std::to_string(edge_->secondPort())
             : std::string()) +
        reportPart);
  // On the log, not the output: the output's first line stays the
  // listening line that scripts read.
  if (!p2pLine.empty())
    commons::log(p2p_ ? commons::LOG_INFO : commons::LOG_WARN, "%s", p2pLine.c_str());
  return 0;
}

int LoopbackService::run() {
  if (!started_) return kErrLoop;
  engine_.run();
  return 0;
}

// Only writes to the pipe, so another thread can call it while run blocks. A byte written before
// run stays in the pipe, even across start, and ends the next run early.
void LoopbackService::stop() {
  if (stopPipe_[1] < 0) return;
  const char byte = 1;
  // A full pipe already holds a stop.
  ssize_t ignored = ::write(stopPipe_[1], &byte, 1);
  (void)ignored;
}

uint16_t LoopbackService::controlPort() const { return control_ ? control_->port() : 0; }

uint16_t LoopbackService::edgePort() const { return edge_ ? edge_->port() : 0; }

uint16_t LoopbackService::secondEdgePort() const { return edge_ ? edge_->secondPort() : 0; }

void LoopbackService::onStopPipe(evutil_socket_t fd, short, void* arg) {
  char buffer[64];
  // Reads until the pipe is empty, which ends the loop only because the pipe is non-blocking.
  // Three stops before this call thus count as one, and no leftover byte ends a later run.
  while (::read(fd, buffer, sizeof(buffer)) > 0) {
  }
  static_cast<LoopbackService*>(arg)->engine_.break_loop();
}

// The servers are kept, not destroyed; p2p_ and report_ may be empty because they are optional.
void LoopbackService::goSilent() {
  sink_("loopback service: silent from now on");
  if (control_) control_->setSilent(true);
  if (edge_) edge_->setSilent(true);
  if (p2p_) p2p_->setSilent(true);
  if (report_) report_->setSilent(true);
}

}  // namespace loopback
}  // namespace kovra
