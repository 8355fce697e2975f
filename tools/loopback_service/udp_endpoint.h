// One UDP socket of the loopback service, bound to an explicit loopback
// address (never the wildcard) and read on the service's event loop. Every
// datagram goes to the handler whole; framing is the handler's business.
#pragma once

#include <event2/util.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"

struct event;
struct event_base;

namespace kovra {
namespace loopback {

class UdpEndpoint {
 public:
  // (bytes, length, sender); runs on the loop thread.
  using Handler =
      std::function<void(const char* data, size_t length, const commons::ip::sockaddr_t& from)>;

  UdpEndpoint() = default;
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // Binds host:port (port 0: a free port) and starts reading: 0, or -1 when
  // the address is not IPv4 text or the socket cannot be bound.
  int open(struct event_base* base, const std::string& host, uint16_t port, Handler handler);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // The bound port (0 when closed).
  uint16_t port() const { return port_; }

  // One datagram: true when the system took it.
  bool send(const commons::ip::sockaddr_t& to, const void* data, size_t length);

 private:
  static void onReadable(evutil_socket_t fd, short what, void* arg);
  void drain();

  evutil_socket_t fd_ = -1;
  struct event* event_ = nullptr;
  uint16_t port_ = 0;
  Handler handler_;
  std::vector<char> buffer_;
};

}  // namespace loopback
}  // namespace kovra
