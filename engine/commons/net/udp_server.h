// The UDP endpoint of every link of the engine core: one socket on the event
// engine that hands each received datagram on as one frame, sends packets and
// raw bytes, and can route all of its traffic through a SOCKS5 UDP relay
// (RFC 1928). Every operation and callback runs on the engine thread.
#pragma once

#include <event2/util.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"
#include "engine/commons/repeated_log.h"

namespace kovra {
namespace commons {

class event_engine;
class packet;
class port_allocator;
class udp_event;
class unpacker;

class udp_server {
 public:
  // (server, source address, frame positioned behind its length field,
  // service type, uri). The unpacker covers every byte received, which may
  // be more than the frame's declared length.
  using datagram_handler = std::function<void(udp_server* server, const ip::sockaddr_t& from,
                                              unpacker& frame, uint16_t service_type,
                                              uint16_t uri)>;
  // (server, error number) on a receive error.
  using error_handler = std::function<void(udp_server* server, int error)>;

  // Error codes of send_buffer.
  static constexpr int kErrUnreachable = -49;
  static constexpr int kErrNoBuffers = -55;
  static constexpr int kErrSend = -14;

  static constexpr size_t kReceiveBufferSize = 65536;
  // Largest frame handed on; anything longer is dropped.
  static constexpr size_t kMaxFrame = 1500;
  // The SOCKS5 UDP request header for an IPv4 destination.
  static constexpr size_t kRelayHeaderLength = 10;
  // Relay header plus payload must fit this.
  static constexpr size_t kRelayDatagramLimit = 2048;
  static constexpr size_t kMaxRelayedPayload = kRelayDatagramLimit - kRelayHeaderLength;

  // An unbound server. on_error may be empty: a receive error then closes it.
  udp_server(event_engine& engine, error_handler on_error);
  ~udp_server();
  udp_server(const udp_server&) = delete;
  udp_server& operator=(const udp_server&) = delete;

  // Binds the wildcard address of family (AF_INET or AF_INET6) on port,
  // moving one port up per failed try. Port 0 takes a port from the
  // allocator when one is set (false when none is free) or else lets the
  // system choose. True when bound.
  bool bind(datagram_handler handler, int family, const std::string& address, uint16_t port,
            size_t tries);
  // Closes the socket and returns its port to the allocator. Nothing when
  // not bound.
  void close();

  // Packs the packet into one frame and sends it; frame_length receives the
  // frame's length. Returns what send_buffer returns.
  int send_message(const ip::sockaddr_t& to, const packet& message, size_t& frame_length);
  int send_message(const ip::sockaddr_t& to, const packet& message);
  // One datagram (through the relay when one is set): 0, -49 (address not
  // available, network or host unreachable), -55 (no buffer space) or -14.
  int send_buffer(const ip::sockaddr_t& to, const void* data, size_t length);

  // SO_RCVBUF then SO_SNDBUF: 0, or the negated error number (-55 when the
  // system is out of buffer space).
  int set_socket_buffer_size(int size);
  void set_port_allocator(std::shared_ptr<port_allocator> allocator);

  bool is_bound() const;
  // The socket of the last successful bind (it keeps its value after close),
  // or -1.
  evutil_socket_t socket() const { return socket_; }
  // Family and bound port after a successful bind; the address part is zero
  // for the wildcard address.
  const ip::sockaddr_t& local_address() const { return local_address_; }

  // Maps a system error number of a failed send to the codes above.
  static int send_error_code(int error);

  // The SOCKS5 UDP relay; null sends and receives directly. Not owned: its
  // owner sets it from the call's proxy setting.
  const ip::sockaddr_t* relay_address = nullptr;

 private:
  void on_readable(evutil_socket_t fd);

  event_engine& engine_;
  std::unique_ptr<udp_event> socket_event_;
  evutil_socket_t socket_ = -1;
  std::vector<char> receive_buffer_;
  // Shared so a handler that rebinds or destroys the server while it runs
  // is not destroyed under its own feet.
  std::shared_ptr<const datagram_handler> datagram_handler_;
  std::shared_ptr<const error_handler> error_handler_;
  ip::sockaddr_t local_address_;
  std::shared_ptr<port_allocator> allocator_;
  // Anyone who can reach the port decides how many unreadable datagrams
  // arrive: each line is written once, then counted.
  repeated_log too_short_{LOG_WARN, "udp server received a datagram too short"};
  repeated_log too_large_{LOG_WARN, "udp server received a datagram > MTU"};
  repeated_log damaged_{LOG_WARN, "udp server received a damaged datagram"};
};

}  // namespace commons
}  // namespace kovra
