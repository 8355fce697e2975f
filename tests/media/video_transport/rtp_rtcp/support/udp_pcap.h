// Writes UDP datagrams on loopback into a pcap (raw IPv4 link type) for a
// dissector to read, and runs a command collecting its output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace KovraRTC {
namespace test {

inline void WriteUdpPcap(const std::string& path, uint16_t port, const std::vector<std::vector<uint8_t>>& payloads) {
  auto put16 = [](std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
  };
  std::ofstream out(path, std::ios::binary);
  const uint32_t magic = 0xa1b2c3d4;
  const uint16_t major = 2, minor = 4;
  const uint32_t rest[4] = {0, 0, 65535, 228};
  out.write(reinterpret_cast<const char*>(&magic), 4);
  out.write(reinterpret_cast<const char*>(&major), 2);
  out.write(reinterpret_cast<const char*>(&minor), 2);
  out.write(reinterpret_cast<const char*>(rest), 16);
  uint32_t usec = 0;
  for (const auto& p : payloads) {
    std::vector<uint8_t> ip = {0x45, 0x00};
    put16(ip, 28 + p.size());
    ip.insert(ip.end(), {0, 0, 0x40, 0x00, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += (ip[i] << 8) | ip[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<uint8_t>(~sum >> 8);
    ip[11] = static_cast<uint8_t>(~sum);
    put16(ip, 40000);
    put16(ip, port);
    put16(ip, 8 + p.size());
    put16(ip, 0);  // no UDP checksum
    ip.insert(ip.end(), p.begin(), p.end());
    const uint32_t rec[4] = {1, usec, static_cast<uint32_t>(ip.size()), static_cast<uint32_t>(ip.size())};
    usec += 1000;
    out.write(reinterpret_cast<const char*>(rec), 16);
    out.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
  }
}

// Runs a shell command and returns its standard output; *status gets the
// exit status.
inline std::string RunCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, got);
  *status = pclose(f);
  return out;
}

}  // namespace test
}  // namespace KovraRTC
