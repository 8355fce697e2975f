// Helpers of the jitter buffer tests: packets, commands and fixtures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/audio_coding/jitter_buffer/buffers/packet.h"
#include "tests/support/test_paths.h"

namespace KovraRTC {
namespace test {

// Builds heap packets for buffer tests and runs shell tools for the tests that need them.
// ToolExists goes through RunCommand and looks only at the status. The fixture script path and
// TempPath's names are meant to be spliced into such commands. MakePacket allocates the packet and
// its payload separately with new, one byte even for an empty payload, so the pointer is never
// null and whoever takes the packet must release both.
inline Packet* MakePacket(uint8_t pt, uint16_t seq, uint32_t ts,
                          const std::vector<uint8_t>& payload = {1, 2, 3, 4}) {
  Packet* p = new Packet;
  p->header.payloadType = pt;
  p->header.sequenceNumber = seq;
  p->header.timestamp = ts;
  p->payload = new uint8_t[payload.empty() ? 1 : payload.size()];
  if (!payload.empty()) memcpy(p->payload, payload.data(), payload.size());
  p->payload_length = static_cast<int>(payload.size());
  return p;
}

// Runs a shell command; returns its standard output, *status its exit code.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  // This is the wait status from pclose: exit code 1 reads as 256 on Linux, so compare it only
  // with zero.
  if (status) *status = rc;
  return out;
}

inline std::string FixtureScript() {
  return std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
         "/tests/media/audio_coding/jitter_buffer/jb_fixtures.py";
}

inline std::string TempPath(const char* suffix) {
  char path[] = "/tmp/kovra_jb_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::string result = std::string(path) + suffix;
  // mkstemp has reserved a unique name; renaming moves the empty file to the suffixed one.
  if (fd >= 0) rename(path, result.c_str());
  return result;
}

inline bool ToolExists(const char* tool) {
  int status = 0;
  RunCommand(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace test
}  // namespace KovraRTC
