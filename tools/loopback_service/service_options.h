// Command line of the loopback service: where it listens and which failures
// it plays, so that tests can reach the engine's error paths on one machine.
#pragma once

#include <cstdint>
#include <string>

namespace kovra {
namespace loopback {

// The first of the engine's standard control-server ports.
constexpr uint16_t kDefaultControlPort = 8000;
// The engine's default media edge port ("rtc.zel_port").
constexpr uint16_t kDefaultEdgePort = 4001;
constexpr uint32_t kDefaultMemberTimeoutMs = 10000;
// Refusal code of a login with a wrong ticket, and the default of
// --refuse-logins: the engine reports it as a plain login refusal.
constexpr uint32_t kLoginRefusedCode = 1;

struct ServiceOptions {
  // Dotted IPv4 text inside 127.0.0.0/8.
  std::string host = "127.0.0.1";
  // 0 picks a free port.
  uint16_t controlPort = kDefaultControlPort;
  uint16_t edgePort = kDefaultEdgePort;
  // A member that sends nothing for longer than this is dropped.
  uint32_t memberTimeoutMs = kDefaultMemberTimeoutMs;
  // The control server reads requests and never answers.
  bool dropControlAnswers = false;
  // Every login is refused with loginRefusalCode.
  bool refuseLogins = false;
  uint32_t loginRefusalCode = kLoginRefusedCode;
  // A login of a cid and uid that are already a member from another address
  // adds a second member (a second link of the same user) instead of
  // replacing the first.
  bool keepUserLinks = false;
  // A second port of the media edge server, named after the first in every
  // channel and server list answer: negative none, 0 a free port.
  int32_t secondEdgePort = -1;
  // After this many ms from the start nothing is answered or relayed any
  // more; negative: never.
  int64_t silentAfterMs = -1;
  // Non-zero: every channel creation and server list request is refused
  // with this code.
  uint32_t refuseCode = 0;
  // The peer-to-peer server on UDP 3000 to 3003 of p2pHost (empty: host).
  // Ports already taken elsewhere leave it off with a line saying so.
  bool p2p = true;
  std::string p2pHost;
  bool p2pSilent = false;           // reads everything, answers nothing
  uint32_t p2pRefuseCode = 0;       // non-zero: every join refused with it
  int p2pExtraMembers = 0;          // made-up members in every member list
  // The report collector on UDP reportPort of host (0 picks a free port);
  // negative: no collector.
  int32_t reportPort = -1;
  // Which report datagrams that ask for an acknowledgement get one.
  std::string reportAck = "all";    // "all", "every-second" or "none"
  bool help = false;
};

// 0 with options filled; -1 with error set to a one-line reason.
int parseServiceOptions(int argc, const char* const* argv, ServiceOptions& options,
                        std::string& error);
// True for a dotted IPv4 text inside 127.0.0.0/8.
bool isLoopbackHost(const std::string& host);
const char* serviceUsage();

}  // namespace loopback
}  // namespace kovra
