// The Linux host program's start-up and shut-down: creates the server
// manager and the agent, starts the TLS and the plain WebSocket server on
// 127.0.0.1 and runs until SIGINT or SIGTERM, then stops the servers before
// the agent goes.
#include "hosts/linux/host_main.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/origin_allow_list.h"
#include "agent/rtc_engine_agent.h"
#include "agent/tls_context.h"
#include "agent/websocket_server_manager.h"
#include "hosts/linux/x11_window_list.h"
#include "engine/commons/log.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/rtc/front/rtc_engine.h"
#include "hosts/linux/host_options.h"

namespace {

using kovra::commons::log_filters;

// One line for the person at the terminal and the same line in the engine
// log, so that a failed start can be read later as well.
void report(FILE* out, log_filters filter, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void report(FILE* out, log_filters filter, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::fprintf(out, "kovrant: %s\n", line);
  std::fflush(out);
  kovra::commons::log(filter, "[wa] %s", line);
}

// mkdir -p; existing folders are fine.
bool make_dirs(const std::string& path) {
  if (path.empty()) return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The engine log starts with the program so that its own lines are kept;
// the engine keeps using it when a page initializes it.
void open_engine_log() {
  if (kovra::commons::get_log_bridge() == nullptr)
    kovra::commons::set_log_bridge(kovra::rtc::GetChatEngineLogBridge());
  const std::string dir = kovra::commons::get_log_dir();
  if (!make_dirs(dir)) {
    std::fprintf(stderr, "kovrant: log folder \"%s\" can't be created: %s\n", dir.c_str(),
                 std::strerror(errno));
    return;
  }
  const std::string file = dir + "/" + kovra::rtc::kEngineLogFileName;
  if (kovra::commons::open_log(file.c_str(), kovra::rtc::kEngineLogSizeLimit) == 0)
    std::fprintf(stderr, "kovrant: engine log \"%s\" can't be opened\n", file.c_str());
}

// The TLS server does not start without usable files (every handshake
// would fail), so the program names the files rather than a port.
bool check_certificate(const std::string& certificate_dir) {
  if (kovra::agent::tls_certificate_usable(certificate_dir)) return true;
  report(stderr, kovra::commons::LOG_ERROR, "%s",
         kovra::agent::unusable_certificate_text(certificate_dir).c_str());
  return false;
}

// The origins of the allowed_origins file in the data directory plus those
// of the command line; what was refused is said at start.
std::shared_ptr<const kovra::agent::origin_allow_list> load_allowed_origins(
    const std::vector<std::string>& extra) {
  auto list = std::make_shared<kovra::agent::origin_allow_list>();
  const std::string file =
      kovra::commons::get_data_dir() + "/" + kovra::agent::kAllowedOriginsFileName;
  std::vector<std::string> errors;
  list->load_file(file, &errors);
  for (const std::string& error : errors)
    report(stderr, kovra::commons::LOG_WARN, "%s", kovra::agent::printable_text(error, 400).c_str());
  for (const std::string& origin : extra) list->add(origin, nullptr);
  if (list->empty()) {
    report(stdout, kovra::commons::LOG_INFO,
           "no page origin allowed (%s or --allow-origin): browser pages are refused", file.c_str());
  } else {
    report(stdout, kovra::commons::LOG_INFO, "%zu page origin(s) allowed", list->size());
  }
  return list;
}

// How long the pages get to answer the closing handshake at exit.
constexpr uint32_t kCloseWaitMs = 2000;

}  // namespace

namespace kovra {
namespace host {

int run_host(int argc, char** argv, host_extension* extension) {
  host_options options;
  std::string error;
  extra_option_parser extra;
  if (extension) {
    extra = [extension](int count, char** args, int index, std::string& message) {
      return extension->parse_option(count, args, index, message);
    };
  }
  if (parse_host_options(argc, argv, options, error, extra) != 0) {
    std::fprintf(stderr, "kovrant: %s\n%s%s", error.c_str(), host_usage(),
                 extension ? extension->usage() : "");
    return 2;
  }
  if (options.help) {
    std::fputs(host_usage(), stdout);
    if (extension) std::fputs(extension->usage(), stdout);
    return 0;
  }

  // Blocked before any thread exists, so every thread inherits the mask and
  // the signals are taken only by sigwait below: nothing runs in a handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
    std::fprintf(stderr, "kovrant: signals can't be blocked\n");
    return -1;
  }
  // A page that goes away mid-write must not end the program.
  signal(SIGPIPE, SIG_IGN);

  open_engine_log();

  std::string certificate_dir = options.certificate_dir;
  if (certificate_dir.empty())
    certificate_dir =
        get_exe_dir(executable_path(argc > 0 ? argv[0] : nullptr));

  auto manager = std::make_unique<kovra::agent::websocket_server_manager>();
  {
    kovra::agent::websocket_server_options server_options = manager->server_options();
    server_options.access_log = options.access_log;
    server_options.allowed_origins = load_allowed_origins(options.allowed_origins);
    manager->set_server_options(server_options);
  }
  // The agent binds itself as the servers' handler; said again here so the
  // binding doesn't rest on that.
  auto agent = std::make_unique<kovra::agent::rtc_engine_agent>(*manager);
  // "getWindows" lists the windows of the X display in $DISPLAY.
  agent->set_window_enumeration(&enum_x11_windows);
  manager->set_event_handler(agent.get());

  if (!check_certificate(certificate_dir)) {
    agent.reset();
    kovra::commons::close_log();
    return -1;
  }
  int result = manager->start_secure(options.secure_port, certificate_dir, false);
  if (result != 0) {
    report(stderr, kovra::commons::LOG_ERROR, "%s",
           kovra::agent::listen_failure_text(true, options.secure_port, result).c_str());
    manager->stop_all();
    agent.reset();
    kovra::commons::close_log();
    return -1;
  }
  const auto secure = manager->get_server(0);
  const unsigned secure_port = secure ? secure->listening_port() : options.secure_port;

  result = manager->start_unsecure(options.plain_port, false);
  if (result != 0) {
    report(stderr, kovra::commons::LOG_ERROR, "%s",
           kovra::agent::listen_failure_text(false, options.plain_port, result).c_str());
    manager->stop_all();
    agent.reset();
    kovra::commons::close_log();
    return -1;
  }
  const auto plain = manager->get_server(1);
  const unsigned plain_port = plain ? plain->listening_port() : options.plain_port;

  if (extension) {
    std::string why;
    if (extension->start(*agent, why) != 0) {
      report(stderr, kovra::commons::LOG_ERROR, "%s", why.c_str());
      extension->stop();
      manager->stop_all();
      agent.reset();
      kovra::commons::close_log();
      return -1;
    }
  }

  report(stdout, kovra::commons::LOG_INFO,
         "listening on wss://127.0.0.1:%u (certificates in \"%s\") and ws://127.0.0.1:%u",
         secure_port, certificate_dir.c_str(), plain_port);

  int signal_number = 0;
  for (;;) {
    const int rc = sigwait(&stop_signals, &signal_number);
    if (rc == 0) break;
    if (rc != EINTR) {
      report(stderr, kovra::commons::LOG_ERROR, "waiting for signals failed: %s",
             std::strerror(rc));
      break;
    }
  }

  report(stdout, kovra::commons::LOG_INFO, "%s received, stopping",
         signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "signal");
  // What the extension runs may still call into the agent.
  if (extension) extension->stop();
  // Pages see a close frame (1001) rather than a dropped connection.
  manager->close_all_connections(kCloseWaitMs);
  // The servers first: no page message may reach the agent while it goes.
  manager->stop_all();
  agent.reset();
  manager.reset();
  report(stdout, kovra::commons::LOG_INFO, "stopped");
  kovra::commons::close_log();
  return 0;
}

}  // namespace host
}  // namespace kovra
