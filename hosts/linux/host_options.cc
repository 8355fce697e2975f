/*
 * Turns the command line into a host_options record and derives the folder of the TLS files from a
 * program path. The parser makes one pass, offers arguments it doesn't know to the caller's extra
 * parser, and compares the two ports only once everything is read. Values are stored as they are
 * met, so after a failure options may hold a part of the new settings.
 */
#include "hosts/linux/host_options.h"

#include "agent/origin_allow_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kovra {
namespace host {

namespace {

// Decimal 0..65535 only: no sign, no blanks, no trailing text.
bool parse_port(const char* text, uint16_t& port) {
  // Five digits at most keep value below 100000, so it can't overflow. "65536" passes here and
  // fails the range check below; "00080" is read as 80.
  if (!text || *text == '\0' || std::strlen(text) > 5) return false;
  unsigned long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// The default ports are spelled out in this text, so a change of kDefaultSecurePort or
// kDefaultPlainPort has to be repeated here.
const char* host_usage() {
  return "usage: kovrant [--tls-port N] [--plain-port N] [--cert-dir DIR]\n"
         "               [--allow-origin ORIGIN]... [--access-log] [--help]\n"
         "  --tls-port N    port of the TLS (wss) server on 127.0.0.1 (default 8921;\n"
         "                  0 lets the system choose)\n"
         "  --plain-port N  port of the plain (ws) server on 127.0.0.1 (default 8922;\n"
         "                  0 lets the system choose)\n"
         "  --cert-dir DIR  folder holding kovra_cert_chain.pem and kovra_key.pem\n"
         "                  (default: <executable dir>/../Resources)\n"
         "  --allow-origin ORIGIN  let pages of ORIGIN (scheme://host[:port], as the\n"
         "                  browser sends it) connect; repeatable; added to the lines of\n"
         "                  <data dir>/allowed_origins. Pages of other origins are\n"
         "                  refused (HTTP 403); programs that send no Origin are\n"
         "                  not checked\n"
         "  --access-log    log every connection the WebSocket library handles\n"
         "  --help          this text\n"
         "SIGINT or SIGTERM stops the servers and ends the program.\n";
}

int parse_host_options(int argc, char** argv, host_options& options, std::string& error,
                       const extra_option_parser& extra) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on, so a bad argument after --help still fails.
      options.help = true;
      continue;
    }
    if (arg == "--access-log") {
      options.access_log = true;
      continue;
    }
    if (arg != "--tls-port" && arg != "--plain-port" && arg != "--cert-dir" &&
        arg != "--allow-origin") {
      const int taken = extra ? extra(argc, argv, i, error) : 0;
      if (taken < 0) return -1;
      // A count reaching past argv is handled as an unknown argument. The loop adds one itself: at
      // i = 2 with two arguments taken, i becomes 3 here and 4 for the next round.
      if (taken > 0 && taken <= argc - i) {
        i += taken - 1;
        continue;
      }
      error = "unknown argument \"" + arg + "\"";
      return -1;
    }
    if (i + 1 >= argc || !argv[i + 1]) {
      error = arg + " needs a value";
      return -1;
    }
    const char* value = argv[++i];
    if (arg == "--allow-origin") {
      // This list only judges the syntax and is dropped; the text is stored as typed.
      agent::origin_allow_list check;
      std::string why;
      if (check.add(value, &why) != 0) {
        error = "--allow-origin: " + why;
        return -1;
      }
      options.allowed_origins.push_back(value);
      continue;
    }
    if (arg == "--cert-dir") {
      if (*value == '\0') {
        error = "--cert-dir needs a folder";
        return -1;
      }
      options.certificate_dir = value;
      continue;
    }
    uint16_t port = 0;
    if (!parse_port(value, port)) {
      error = arg + " takes a port from 0 to 65535, not \"" + value + "\"";
      return -1;
    }
    if (arg == "--tls-port")
      options.secure_port = port;
    else
      options.plain_port = port;
  }
  // Two servers can't share one fixed port; caught here rather than as a
  // confusing start failure of the second server.
  if (options.secure_port != 0 && options.secure_port == options.plain_port) {
    // Defaults take part too: "--tls-port 8922" alone ends here. Two zeros pass, as the system
    // then picks each port.
    error = "--tls-port and --plain-port must differ";
    return -1;
  }
  return 0;
}

// "/opt/k/bin/kovrant" gives "/opt/k/bin/../Resources".
std::string get_exe_dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash) + "/../Resources";
}

std::string executable_path(const char* fallback) {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    // readlink cuts a long path silently and adds no terminator, so only a result shorter than the
    // buffer is known to be whole. A full buffer is doubled, up to 65536 bytes.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    if (buffer.size() >= 65536) break;
    buffer.resize(buffer.size() * 2);
  }
  return fallback ? fallback : "";
}

}  // namespace host
}  // namespace kovra
