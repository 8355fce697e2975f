// The loopback service program: the control server and media edge server
// stand-in that tests, demonstrations and scripts/run start beside the
// agent. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <string>

#include "tools/loopback_service/loopback_service.h"
#include "tools/loopback_service/service_options.h"

namespace {

kovra::loopback::LoopbackService* g_service = nullptr;

// Only writes to the service's stop pipe, which is safe in a handler.
void onStopSignal(int) {
  if (g_service != nullptr) g_service->stop();
}

}  // namespace

int main(int argc, char** argv) {
  kovra::loopback::ServiceOptions options;
  std::string error;
  if (kovra::loopback::parseServiceOptions(argc, argv, options, error) != 0) {
    std::fprintf(stderr, "kovra_loopback_service: %s\n%s", error.c_str(),
                 kovra::loopback::serviceUsage());
    return 2;
  }
  if (options.help) {
    std::fputs(kovra::loopback::serviceUsage(), stdout);
    return 0;
  }
  // A peer gone mid-answer must not end the program.
  signal(SIGPIPE, SIG_IGN);

  kovra::loopback::LoopbackService service(options);
  g_service = &service;
  struct sigaction action = {};
  action.sa_handler = &onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const int result = service.start();
  if (result != 0) {
    std::fprintf(stderr,
                 "kovra_loopback_service: cannot listen on %s (control port %u, edge port %u), "
                 "error %d\n",
                 options.host.c_str(), static_cast<unsigned>(options.controlPort),
                 static_cast<unsigned>(options.edgePort), result);
    g_service = nullptr;
    return 1;
  }
  service.run();
  std::fputs("loopback service: stopped\n", stdout);
  std::fflush(stdout);
  // No handler may reach the service once it is gone.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  g_service = nullptr;
  return 0;
}
