#include "engine/commons/net/udp_server.h"

#include <errno.h>
#include <string.h>

#include <utility>

#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/commons/platform/socket_headers.h"
#include "engine/commons/net/port_allocator.h"
#include "engine/commons/system_util.h"

namespace kovra {
namespace commons {

udp_server::udp_server(event_engine& engine, error_handler on_error)
    : engine_(engine), receive_buffer_(kReceiveBufferSize, 0) {
  if (on_error) error_handler_ = std::make_shared<const error_handler>(std::move(on_error));
}

udp_server::~udp_server() {
  close();
  allocator_.reset();
  datagram_handler_.reset();
  error_handler_.reset();
}

bool udp_server::is_bound() const { return socket_event_ != nullptr && socket_event_->valid(); }

void udp_server::set_port_allocator(std::shared_ptr<port_allocator> allocator) {
  allocator_ = std::move(allocator);
}

bool udp_server::bind(datagram_handler handler, int family, const std::string& address,
                      uint16_t port, size_t tries) {
  // Rebinding a bound server would drop the old socket without giving its
  // port back.
  if (is_bound()) close();

  std::shared_ptr<port_allocator> allocator = allocator_;
  bool allocated = false;
  uint16_t allocated_port = 0;
  if (port == 0 && allocator) {
    if (!allocator->alloc_port(port)) return false;
    allocated = true;
    allocated_port = port;
  }

  std::string bound_address = address;
  uint16_t bound_port = port;
  std::unique_ptr<udp_event> ev = engine_.udp_bind(
      [this](evutil_socket_t fd) { on_readable(fd); }, family, bound_address, bound_port, tries);

  if (ev && ev->valid()) {
    socket_event_ = std::move(ev);
    socket_ = socket_event_->socket();
    datagram_handler_ = std::make_shared<const datagram_handler>(std::move(handler));
    local_address_ = ip::to_address(bound_address, bound_port);
    if (local_address_.family() != family) {
      local_address_ = ip::sockaddr_t();
      local_address_.sa.sa_family = static_cast<decltype(sockaddr_in::sin_family)>(family);
      local_address_.set_port(bound_port);
    }
    // With several tries the engine may have moved past the allocated port,
    // which then is not ours to keep.
    if (allocated && bound_port != allocated_port) allocator->free_port(allocated_port);
    return true;
  }

  socket_ = -1;
  close();
  // The socket never held the port: hand it back, or the range would shrink
  // by one port per failed bind.
  if (allocated) allocator->free_port(allocated_port);
  return false;
}

void udp_server::close() {
  // Only a bound server gives its port back, so closing twice cannot free a
  // port that someone else took in between.
  if (is_bound() && allocator_ && !local_address_.empty() && local_address_.port() != 0)
    allocator_->free_port(local_address_.port());
  socket_event_.reset();
}

int udp_server::send_message(const ip::sockaddr_t& to, const packet& message,
                             size_t& frame_length) {
  packer p;
  const int length = message.pack(p);
  if (length < 0) {
    frame_length = 0;
    return kErrSend;
  }
  frame_length = static_cast<size_t>(length);
  return send_buffer(to, p.data(), frame_length);
}

int udp_server::send_message(const ip::sockaddr_t& to, const packet& message) {
  size_t frame_length = 0;
  return send_message(to, message, frame_length);
}

int udp_server::send_error_code(int error) {
  switch (error) {
    case EADDRNOTAVAIL:
    case ENETUNREACH:
    case EHOSTUNREACH:
      return kErrUnreachable;
    case ENOBUFS:
    // A full send buffer: Linux says EAGAIN where other systems say ENOBUFS.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return kErrNoBuffers;
    default:
      return kErrSend;
  }
}

int udp_server::send_buffer(const ip::sockaddr_t& to, const void* data, size_t length) {
  // A closed server's socket number may already belong to another socket.
  if (!is_bound()) return kErrSend;
  if (data == nullptr && length > 0) return kErrSend;

  int sent;
  errno = 0;
  if (relay_address != nullptr) {
    // The relay header carries an IPv4 destination only, and header plus
    // payload must fit the relay datagram.
    if (!to.is_ipv4() || length > kMaxRelayedPayload) return kErrSend;
    char datagram[kRelayDatagramLimit];
    datagram[0] = 0;  // reserved
    datagram[1] = 0;
    datagram[2] = 0;  // fragment
    datagram[3] = 1;  // IPv4
    memcpy(datagram + 4, &to.sin.sin_addr.s_addr, 4);  // already network order
    memcpy(datagram + 8, &to.sin.sin_port, 2);
    if (length > 0) memcpy(datagram + kRelayHeaderLength, data, length);
    sent = event_engine::sendto(socket_, *relay_address, datagram, kRelayHeaderLength + length);
  } else {
    sent = event_engine::sendto(socket_, to, data, length);
  }
  if (sent > 0) {
    engine_.bytes_sent += static_cast<uint64_t>(sent) + event_engine::kUdpHeaderBytes;
    engine_.packets_sent += 1;
    return 0;
  }
  return send_error_code(errno);
}

int udp_server::set_socket_buffer_size(int size) {
  const evutil_socket_t fd = is_bound() ? socket_ : -1;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size)) !=
      0) {
    const int err = socket_errno();
    log(LOG_ERROR, "set_socket_buffer_size error: setsockopt rx buffer to %d, err=%d '%s'", size,
        err, strerror(err));
    return err == ENOBUFS ? kErrNoBuffers : -err;
  }
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof(size)) !=
      0) {
    const int err = socket_errno();
    log(LOG_ERROR, "set_socket_buffer_size error: setsockopt tx buffer to %d, err=%d '%s'", size,
        err, strerror(err));
    return err == ENOBUFS ? kErrNoBuffers : -err;
  }
  return 0;
}

void udp_server::on_readable(evutil_socket_t fd) {
  ip::sockaddr_t from;
  socklen_t from_length = sizeof(from);
  const ssize_t received = recvfrom(fd, reinterpret_cast<char*>(receive_buffer_.data()),
                                    kReceiveBufferSize, 0, from.get(), &from_length);
  if (received < 0) {
    const int err = socket_errno();
    // Nothing to read after all: not an error of the socket.
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
    log(LOG_WARN, "failed to receive data on udp %p, err=%d '%s'. socket closed",
        static_cast<void*>(this), err, strerror(err));
    if (error_handler_) {
      std::shared_ptr<const error_handler> handler = error_handler_;
      (*handler)(this, err);
    } else {
      close();
    }
    return;
  }

  const size_t length = static_cast<size_t>(received);
  engine_.bytes_received += length + event_engine::kUdpHeaderBytes;
  engine_.packets_received += 1;
  engine_.last_datagram_size = static_cast<uint16_t>(length + event_engine::kUdpHeaderBytes);

  if (length <= 2) {
    too_short_.write("udp server received %u bytes, too short", static_cast<unsigned>(length));
    return;
  }

  const char* frame = receive_buffer_.data();
  size_t frame_length = length;
  if (relay_address != nullptr) {
    if (length <= kRelayHeaderLength) return;
    frame += kRelayHeaderLength;
    frame_length -= kRelayHeaderLength;
  }

  // The length field, service type and uri must all lie inside the bytes
  // received.
  if (frame_length < kFrameHeaderLength) {
    too_short_.write("udp server received %u bytes, too short",
                     static_cast<unsigned>(frame_length));
    return;
  }
  if (frame_length > kMaxFrame) {
    too_large_.write("udp_server receive %u packet > MTU, dismiss",
                     static_cast<unsigned>(frame_length));
    return;
  }
  const uint16_t declared = get_u16le(frame);
  if (declared > frame_length) {
    damaged_.write("on_datagram damaged packet from %s, packet length %u exceeded data length %u!",
                   ip::to_string(from).c_str(), static_cast<unsigned>(declared),
                   static_cast<unsigned>(frame_length));
    return;
  }

  unpacker reader(frame, frame_length, 2, false);
  std::shared_ptr<const datagram_handler> handler = datagram_handler_;
  if (handler && *handler)
    (*handler)(this, from, reader, get_u16le(frame + 2), get_u16le(frame + 4));
}

}  // namespace commons
}  // namespace kovra
