// Command line of the Linux host program and the place of its TLS files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovra {
namespace host {

constexpr uint16_t kDefaultSecurePort = 8921;
constexpr uint16_t kDefaultPlainPort = 8922;

struct host_options {
  uint16_t secure_port = kDefaultSecurePort;
  uint16_t plain_port = kDefaultPlainPort;
  // Empty: the Resources folder beside the executable's folder.
  std::string certificate_dir;
  // Page origins allowed besides those of the allowed_origins file.
  std::vector<std::string> allowed_origins;
  // The WebSocket library's line per connection (off: errors only).
  bool access_log = false;
  bool help = false;
};

// Options a program adds to the host's own: given the arguments and the
// index of one the host doesn't know, the number of arguments taken (the
// option and its values), 0 when it isn't one either, or -1 with error set.
using extra_option_parser =
    std::function<int(int argc, char** argv, int index, std::string& error)>;

// 0 with options filled, -1 with error set to a one-line reason.
int parse_host_options(int argc, char** argv, host_options& options, std::string& error,
                       const extra_option_parser& extra = nullptr);
const char* host_usage();

// The path up to (not including) its last "/", followed by "/../Resources";
// empty when the path holds no "/".
std::string get_exe_dir(const std::string& path);
// The running executable's path (links resolved), or fallback when the
// kernel doesn't tell.
std::string executable_path(const char* fallback);

}  // namespace host
}  // namespace kovra
