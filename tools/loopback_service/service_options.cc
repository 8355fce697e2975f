#include "tools/loopback_service/service_options.h"

#include <arpa/inet.h>

#include <cstring>
#include <limits>

namespace kovra {
namespace loopback {

namespace {

const char kUsage[] =
    "usage: kovra_loopback_service [options]\n"
    "\n"
    "A loopback stand-in of the control server and the media edge server.\n"
    "It listens on a 127.0.0.0/8 address only.\n"
    "\n"
    "  --host ADDRESS            listen address inside 127.0.0.0/8 (default 127.0.0.1)\n"
    "  --control-port PORT       control server, UDP and TCP (default 8000; 0 picks a free port)\n"
    "  --edge-port PORT          media edge server, UDP (default 4001; 0 picks a free port)\n"
    "  --member-timeout-ms MS    drop a media edge member silent for longer (default 10000)\n"
    "  --drop-control-answers    read control requests but never answer them\n"
    "  --refuse-logins[=CODE]    refuse every media edge login with CODE (default 1)\n"
    "  --silent-after-ms MS      answer and relay nothing once MS ms have passed since the start\n"
    "  --refuse-code CODE        refuse every channel creation and server list request with CODE\n"
    "  --no-p2p                  no peer-to-peer server\n"
    "  --p2p-host ADDRESS        peer-to-peer server address in 127.0.0.0/8 (default: --host);\n"
    "                            it listens on UDP 3000 to 3003 (3000 + cid mod 4)\n"
    "  --p2p-silent              the peer-to-peer server reads and never answers\n"
    "  --keep-user-links         a user's login from a second address adds a link\n"
    "  --second-edge-port PORT   a second media edge port, named after the first in\n"
    "                            every answer (0 picks a free port)\n"
    "  --p2p-refuse CODE         refuse every peer-to-peer join with CODE\n"
    "  --p2p-extra-members N     add N made-up members to every peer-to-peer member list\n"
    "  --report-port PORT        report collector on UDP PORT (0 picks a free port; default off):\n"
    "                            prints every report datagram in hex and acknowledges it\n"
    "  --report-ack MODE         all (default), every-second or none of the datagrams that ask\n"
    "  --help                    this text\n"
    "\n"
    "Refusals by request text (answer code, then what the engine makes of it):\n"
    "  key \"\" or \"bad-key\"             5   invalid app id (101)\n"
    "  key \"invalid-key\"               9   invalid channel key (110)\n"
    "  key \"expired-key\"              10   channel key expired (109)\n"
    "  channel \"\" or \"bad-channel\"     7   invalid channel name (102)\n"
    "The engine turns --refuse-code codes 5 and 11 into 101, 7 into 102, 9 and 12\n"
    "into 110, 10 and 13 into 109 and any other code into 105.\n"
    "A login whose ticket was not issued by this run is refused with code 1.\n"
    "\n"
    "Prints \"loopback service: control udp+tcp H:P, edge udp H:Q\" once listening\n"
    "(with a second edge port \", second edge on udp H:R\" follows, and with the\n"
    "report collector \", report udp H:C\" last),\n"
    "then one line per channel join, login, quit and dropped member. SIGINT or\n"
    "SIGTERM ends it.\n";

// Strict decimal number in [min, max].
bool parseNumber(const std::string& text, uint64_t min, uint64_t max, uint64_t& out) {
  if (text.empty() || text.size() > 12) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < min || value > max) return false;
  out = value;
  return true;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
  struct in_addr address;
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

const char* serviceUsage() { return kUsage; }

int parseServiceOptions(int argc, const char* const* argv, ServiceOptions& options,
                        std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] != nullptr ? argv[i] : "";
    std::string name = arg;
    std::string value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }

    // Options that take a value accept "--name value" and "--name=value".
    auto take_value = [&](std::string& out) -> bool {
      if (has_value) {
        out = value;
        return true;
      }
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        error = name + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    auto take_number = [&](uint64_t min, uint64_t max, uint64_t& out) -> bool {
      std::string text;
      if (!take_value(text)) return false;
      if (!parseNumber(text, min, max, out)) {
        error = name + ": \"" + text + "\" is not a number from " + std::to_string(min) +
                " to " + std::to_string(max);
        return false;
      }
      return true;
    };

    uint64_t number = 0;
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--host") {
      std::string host;
      if (!take_value(host)) return -1;
      if (!isLoopbackHost(host)) {
        error = "--host: \"" + host + "\" is not an address inside 127.0.0.0/8";
        return -1;
      }
      struct in_addr address;
      inet_pton(AF_INET, host.c_str(), &address);
      char text[INET_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET, &address, text, sizeof(text));
      options.host = text;
    } else if (name == "--control-port") {
      if (!take_number(0, 65535, number)) return -1;
      options.controlPort = static_cast<uint16_t>(number);
    } else if (name == "--edge-port") {
      if (!take_number(0, 65535, number)) return -1;
      options.edgePort = static_cast<uint16_t>(number);
    } else if (name == "--member-timeout-ms") {
      if (!take_number(1, 86400000, number)) return -1;
      options.memberTimeoutMs = static_cast<uint32_t>(number);
    } else if (name == "--drop-control-answers") {
      if (has_value) {
        error = name + " takes no value";
        return -1;
      }
      options.dropControlAnswers = true;
    } else if (name == "--refuse-logins") {
      // The code is optional, so it can only be given with '='.
      options.refuseLogins = true;
      options.loginRefusalCode = kLoginRefusedCode;
      if (has_value) {
        if (!parseNumber(value, 1, std::numeric_limits<uint32_t>::max(), number)) {
          error = name + ": \"" + value + "\" is not a non-zero code";
          return -1;
        }
        options.loginRefusalCode = static_cast<uint32_t>(number);
      }
    } else if (name == "--silent-after-ms") {
      if (!take_number(0, 86400000, number)) return -1;
      options.silentAfterMs = static_cast<int64_t>(number);
    } else if (name == "--refuse-code") {
      if (!take_number(1, std::numeric_limits<uint32_t>::max(), number)) return -1;
      options.refuseCode = static_cast<uint32_t>(number);
    } else if (name == "--keep-user-links") {
      if (has_value) {
        error = name + " takes no value";
        return -1;
      }
      options.keepUserLinks = true;
    } else if (name == "--second-edge-port") {
      if (!take_number(0, 65535, number)) return -1;
      options.secondEdgePort = static_cast<int32_t>(number);
    } else if (name == "--no-p2p" || name == "--p2p-silent") {
      if (has_value) {
        error = name + " takes no value";
        return -1;
      }
      if (name == "--no-p2p") options.p2p = false;
      else options.p2pSilent = true;
    } else if (name == "--p2p-host") {
      std::string host;
      if (!take_value(host)) return -1;
      if (!isLoopbackHost(host)) {
        error = "--p2p-host: \"" + host + "\" is not an address inside 127.0.0.0/8";
        return -1;
      }
      options.p2pHost = host;
    } else if (name == "--p2p-refuse") {
      if (!take_number(1, std::numeric_limits<uint32_t>::max(), number)) return -1;
      options.p2pRefuseCode = static_cast<uint32_t>(number);
    } else if (name == "--p2p-extra-members") {
      if (!take_number(0, 100, number)) return -1;
      options.p2pExtraMembers = static_cast<int>(number);
    } else if (name == "--report-port") {
      if (!take_number(0, 65535, number)) return -1;
      options.reportPort = static_cast<int32_t>(number);
    } else if (name == "--report-ack") {
      std::string mode;
      if (!take_value(mode)) return -1;
      if (mode != "all" && mode != "every-second" && mode != "none") {
        error = "--report-ack: \"" + mode + "\" is not all, every-second or none";
        return -1;
      }
      options.reportAck = mode;
    } else {
      error = "unknown option \"" + arg + "\"";
      return -1;
    }
  }
  return 0;
}

}  // namespace loopback
}  // namespace kovra
