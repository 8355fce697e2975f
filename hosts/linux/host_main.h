// The Linux host program's start-up and shut-down, shared by kovrant and by
// programs that add to it (the end-to-end tests' host, which renders test
// frames in place of the video engine).
#pragma once

#include <string>

namespace kovra {
namespace agent {
class rtc_engine_agent;
}  // namespace agent

namespace host {

// What a program adds to the host. Called on the main thread.
class host_extension {
 public:
  virtual ~host_extension() = default;
  // As extra_option_parser (host_options.h).
  virtual int parse_option(int argc, char** argv, int index, std::string& error) = 0;
  // Lines added to the usage text.
  virtual const char* usage() const = 0;
  // Both servers listen and the agent is set up; threads started here keep
  // SIGINT and SIGTERM blocked. Non-zero ends the program, error saying why.
  virtual int start(agent::rtc_engine_agent& agent, std::string& error) = 0;
  // After a stop signal, before the servers stop and the agent goes.
  virtual void stop() = 0;
};

// Runs the program: parses the command line, starts the TLS and the plain
// server on 127.0.0.1 and waits for SIGINT or SIGTERM, then stops them in
// order. The exit code: 0 after a signal or --help, 2 for a bad command line,
// -1 when a server can't start (or the extension fails).
int run_host(int argc, char** argv, host_extension* extension);

}  // namespace host
}  // namespace kovra
