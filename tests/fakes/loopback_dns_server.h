// A real DNS server (dnsmasq) on 127.0.0.1 and a free port, answering only
// from a hosts file the test writes: names under "kovra.test" that are not in
// the file get NXDOMAIN, and nothing is forwarded anywhere. Also a "silent"
// server: a bound UDP socket that never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fakes/spawned_process.h"

namespace kovra {
namespace fakes {

constexpr const char* kDnsmasqPath = "/usr/sbin/dnsmasq";

// A UDP port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  ::close(fd);
  return ntohs(sin.sin_port);
}

class loopback_dns_server {
 public:
  ~loopback_dns_server() { stop(); }

  static bool available() { return access(kDnsmasqPath, X_OK) == 0; }

  // hosts: lines "address name". False when the server did not come up.
  bool start(const std::string& hosts) {
    char path[] = "/tmp/kovra_dns_hostsXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    hosts_path_ = path;
    if (write(fd, hosts.data(), hosts.size()) != static_cast<ssize_t>(hosts.size())) {
      ::close(fd);
      return false;
    }
    ::close(fd);
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_udp_port();
      std::vector<std::string> argv = {kDnsmasqPath,
                                       "--no-daemon",
                                       "--no-resolv",
                                       "--no-hosts",
                                       "--conf-file=/dev/null",
                                       "--pid-file=",
                                       "--addn-hosts=" + hosts_path_,
                                       "--local=/kovra.test/",
                                       "--listen-address=127.0.0.1",
                                       "--bind-interfaces",
                                       "--port=" + std::to_string(port_)};
      if (getuid() == 0) {
        // Stay root instead of switching to a user that may not exist here.
        argv.push_back("--user=root");
      }
      if (!process_.start(argv)) return false;
      if (wait_ready()) return true;
      process_.stop();
    }
    return false;
  }

  void stop() {
    process_.stop();
    if (!hosts_path_.empty()) {
      unlink(hosts_path_.c_str());
      hosts_path_.clear();
    }
  }

  uint16_t port() const { return port_; }
  // The name server text the resolvers take.
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // Asks for a name until an answer comes (or the process ends).
  bool wait_ready() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    // Query id 0x4b56, recursion desired, one question: ready.kovra.test A.
    const unsigned char query[] = {0x4b, 0x56, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 5,    'r',  'e',  'a',  'd',  'y',
                                   5,    'k',  'o',  'v',  'r',  'a',  4,    't',  'e',
                                   's',  't',  0,    0x00, 0x01, 0x00, 0x01};
    bool ready = false;
    for (int i = 0; i < 100 && !ready && process_.running(); ++i) {
      sendto(fd, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        unsigned char reply[512];
        ready = recv(fd, reply, sizeof(reply), 0) >= 12 && reply[0] == 0x4b && reply[1] == 0x56;
      }
    }
    ::close(fd);
    return ready;
  }

  spawned_process process_;
  std::string hosts_path_;
  uint16_t port_ = 0;
};

// A name server that never answers: a bound UDP socket nobody reads.
class silent_dns_server {
 public:
  silent_dns_server() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
  }
  ~silent_dns_server() { ::close(fd_); }
  silent_dns_server(const silent_dns_server&) = delete;
  silent_dns_server& operator=(const silent_dns_server&) = delete;

  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether a query has arrived (without consuming it).
  bool queried() const {
    struct pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace fakes
}  // namespace kovra
