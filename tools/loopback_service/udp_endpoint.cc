/*
 * Runs a non-blocking IPv4 UDP socket on a libevent loop. Opening binds the socket and registers a
 * persistent read event; each wake-up then drains waiting datagrams into the handler through one
 * reused buffer, so the bytes a handler gets are overwritten by the next read. The event holds a
 * raw pointer to the endpoint, which is why destruction closes it first.
 */
#include "tools/loopback_service/udp_endpoint.h"

#include <errno.h>
#include <event2/event.h>
#include <sys/socket.h>

#include <utility>

#include "engine/commons/log.h"

namespace kovra {
namespace loopback {

namespace {
// A UDP datagram cannot be larger.
constexpr size_t kDatagramLimit = 65536;
// Datagrams read per wake-up, so one busy sender cannot starve the rest of
// the loop.
constexpr int kReadsPerWake = 64;
}  // namespace

UdpEndpoint::~UdpEndpoint() { close(); }

int UdpEndpoint::open(struct event_base* base, const std::string& host, uint16_t port,
                      Handler handler) {
  // Reopening drops the old socket even if the new open then fails. The members are set only once
  // everything has succeeded, so a failure leaves the endpoint closed.
  close();
  commons::ip::sockaddr_t local = commons::ip::to_address(host, port);
  if (base == nullptr || !local.is_ipv4()) return -1;
  evutil_socket_t fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return -1;
  evutil_make_socket_nonblocking(fd);
  evutil_make_socket_closeonexec(fd);
  if (::bind(fd, local.get(), local.length()) != 0) {
    const int err = errno;
    commons::log(commons::LOG_WARN, "[loopback] udp bind %s failed, err=%d",
                 commons::ip::to_string(local).c_str(), err);
    evutil_closesocket(fd);
    return -1;
  }
  commons::ip::sockaddr_t bound;
  socklen_t bound_length = sizeof(bound);
  // With port 0 the system picks the port, so the real one is read back from the socket.
  if (getsockname(fd, bound.get(), &bound_length) != 0) {
    evutil_closesocket(fd);
    return -1;
  }
  event_ = event_new(base, fd, EV_READ | EV_PERSIST, &UdpEndpoint::onReadable, this);
  if (event_ == nullptr || event_add(event_, nullptr) != 0) {
    if (event_ != nullptr) event_free(event_);
    event_ = nullptr;
    evutil_closesocket(fd);
    return -1;
  }
  fd_ = fd;
  port_ = bound.port();
  handler_ = std::move(handler);
  buffer_.assign(kDatagramLimit, 0);
  return 0;
}

void UdpEndpoint::close() {
  // The event goes before the descriptor, so libevent never watches a closed or reused number.
  if (event_ != nullptr) {
    event_free(event_);
    event_ = nullptr;
  }
  if (fd_ >= 0) {
    evutil_closesocket(fd_);
    fd_ = -1;
  }
  port_ = 0;
}

bool UdpEndpoint::send(const commons::ip::sockaddr_t& to, const void* data, size_t length) {
  if (fd_ < 0 || to.empty()) return false;
  const ssize_t sent = ::sendto(fd_, data, length, MSG_NOSIGNAL, to.get(), to.length());
  return sent >= 0 && static_cast<size_t>(sent) == length;
}

void UdpEndpoint::onReadable(evutil_socket_t, short, void* arg) {
  static_cast<UdpEndpoint*>(arg)->drain();
}

void UdpEndpoint::drain() {
  // fd_ is tested on each pass because the handler may call close(). Datagrams left after the last
  // pass keep the socket readable, so the loop wakes this again.
  for (int i = 0; i < kReadsPerWake && fd_ >= 0; ++i) {
    commons::ip::sockaddr_t from;
    socklen_t from_length = sizeof(from);
    const ssize_t received =
        ::recvfrom(fd_, buffer_.data(), buffer_.size(), 0, from.get(), &from_length);
    if (received < 0) {
      const int err = errno;
      // ICMP errors of earlier sends surface here as ECONNREFUSED; they say
      // nothing about this socket.
      if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNREFUSED)
        commons::log(commons::LOG_WARN, "[loopback] udp receive failed, err=%d", err);
      // Retries count toward kReadsPerWake too, so repeated errors cannot hold the loop.
      if (err == ECONNREFUSED || err == EINTR) continue;
      return;
    }
    // Zero bytes received is an empty datagram, not an end of stream, and is passed on with length
    // 0.
    if (handler_) handler_(buffer_.data(), static_cast<size_t>(received), from);
  }
}

}  // namespace loopback
}  // namespace kovra
