// A control server of the test's own that reads lookups and joins and
// answers none: UDP and TCP on one port of 127.0.0.1 that the system picked.
// A test that makes the engine look up or join points "rtc.zelk_list" and
// "rtc.zelk_port" here (zelk_parameters()), so that the built-in list (the
// standard ports, where a loopback service or an agent of this machine may
// answer) is never asked.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kovra {
namespace fakes {

class silent_control_server {
 public:
  silent_control_server() {
    // A port free for both protocols: the UDP one's number, if TCP can
    // have it too.
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
          ::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(tcp_, 4) == 0) {
        port_ = ntohs(a.sin_port);
      } else {
        close_both();
      }
    }
  }
  ~silent_control_server() { close_both(); }
  silent_control_server(const silent_control_server&) = delete;
  silent_control_server& operator=(const silent_control_server&) = delete;

  // 0 when no port could be had.
  uint16_t port() const { return port_; }
  // The parameters that send the engine's lookups and joins here.
  std::string zelk_parameters() const {
    return "{\"rtc.zelk_list\":[\"127.0.0.1\"],\"rtc.zelk_port\":" + std::to_string(port_) + "}";
  }

 private:
  void close_both() {
    if (udp_ >= 0) ::close(udp_);
    if (tcp_ >= 0) ::close(tcp_);
    udp_ = tcp_ = -1;
  }
  int udp_ = -1;
  int tcp_ = -1;
  uint16_t port_ = 0;
};

}  // namespace fakes
}  // namespace kovra
