// Loopback UDP plumbing for the RTP interop tests: free port pairs, a
// Transport that sends our RTP packets to 127.0.0.1 (and keeps them in a
// dump), a receiving socket, and waiting for another process to bind.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtp_dump.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace kovra_test {

inline int BindLoopbackUdp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  // Room for a whole burst while the test is busy elsewhere.
  const int buffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  return fd;
}

inline uint16_t BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// An even port P with P and P + 1 free on loopback (RTP and RTCP), or 0.
inline uint16_t FreeRtpPortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int probe = BindLoopbackUdp(0);
    if (probe < 0) return 0;
    uint16_t port = BoundPort(probe);
    close(probe);
    port &= 0xFFFE;
    if (port < 1024) continue;
    const int a = BindLoopbackUdp(port);
    const int b = BindLoopbackUdp(port + 1);
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    if (a >= 0 && b >= 0) return port;
  }
  return 0;
}

// Whether some socket is bound to the UDP port (from /proc/net/udp).
inline bool UdpPortBound(uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char needle[8];
  std::snprintf(needle, sizeof(needle), ":%04X ", port);
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string local = line.substr(colon + 1, 16);
    if (local.find(needle) != std::string::npos) return true;
  }
  return false;
}

inline bool WaitUdpPortBound(uint16_t port, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (UdpPortBound(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sends every packet to 127.0.0.1:port, at least gap_us apart, and keeps
// a copy of each (and, when given, in a dump).
class UdpRtpTransport : public KovraRTC::Transport {
 public:
  UdpRtpTransport(uint16_t port, int gap_us, KovraRTC::RtpDump* dump = nullptr)
      : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), gap_us_(gap_us), dump_(dump) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~UdpRtpTransport() override {
    if (fd_ >= 0) close(fd_);
  }
  int SendPacket(int, const uint8_t* data, int length, int, uint32_t, int, int, int) override {
    if (gap_us_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(gap_us_));
    sent.emplace_back(data, data + length);
    if (dump_) dump_->DumpPacket(data, static_cast<uint16_t>(length));
    const ssize_t n = sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
    return n == length ? 0 : -1;
  }
  int SendRTCPPacket(int, const uint8_t*, int) override { return -1; }

  std::vector<std::vector<uint8_t>> sent;

 private:
  int fd_;
  sockaddr_in to_{};
  int gap_us_;
  KovraRTC::RtpDump* dump_;
};

// Datagrams from fd until quiet_ms pass without one (or total_ms in all).
inline std::vector<std::vector<uint8_t>> ReceiveUntilQuiet(int fd, int quiet_ms, int total_ms,
                                                           bool (*keep_going)(void*) = nullptr,
                                                           void* arg = nullptr) {
  std::vector<std::vector<uint8_t>> packets;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int elapsed = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (elapsed > total_ms) break;
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, quiet_ms);
    if (ready <= 0) {
      if (keep_going && keep_going(arg)) continue;
      break;
    }
    uint8_t buf[2048];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) packets.emplace_back(buf, buf + n);
  }
  return packets;
}

}  // namespace kovra_test
