// Linux ICMP sockets: the datagram kind when net.ipv4.ping_group_range admits
// our group (replies then come without the IP header, and the kernel sets the
// echo identifier from the socket's local port), else a raw socket, which
// needs the raw-network capability.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/commons/net/ping_socket.h"

namespace kovra {
namespace commons {

int open_ping_socket(bool& datagram, int& error) {
  error = 0;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) {
    // Binding now fixes the identifier the kernel will write, so replies can
    // be matched from the first one on.
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) == 0) {
      datagram = true;
      return fd;
    }
    error = errno;
    ::close(fd);
  } else {
    error = errno;
  }
  fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  datagram = false;
  return fd;
}

bool ping_socket_identifier(int fd, uint16_t& identifier) {
  struct sockaddr_in local;
  socklen_t length = sizeof(local);
  if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &length) != 0 ||
      length < sizeof(local) || local.sin_family != AF_INET)
    return false;
  // The kernel copies the port as it is stored (network order) into the
  // identifier field.
  identifier = local.sin_port;
  return true;
}

ssize_t receive_ping_datagram(int fd, bool datagram, uint8_t* buffer, size_t capacity) {
  if (!datagram) {
    for (;;) {
      ssize_t n = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  if (capacity < kIpv4HeaderLength) {
    errno = EINVAL;
    return -1;
  }
  struct sockaddr_in from;
  socklen_t from_length = sizeof(from);
  ssize_t n;
  do {
    from_length = sizeof(from);
    n = ::recvfrom(fd, buffer + kIpv4HeaderLength, capacity - kIpv4HeaderLength, MSG_DONTWAIT,
                   reinterpret_cast<struct sockaddr*>(&from), &from_length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  size_t total = kIpv4HeaderLength + static_cast<size_t>(n);
  std::memset(buffer, 0, kIpv4HeaderLength);
  buffer[0] = 0x45;  // version 4, five 32-bit words
  buffer[2] = static_cast<uint8_t>((total >> 8) & 0xFF);
  buffer[3] = static_cast<uint8_t>(total & 0xFF);
  buffer[8] = 64;           // time to live, unknown here
  buffer[9] = IPPROTO_ICMP;
  if (from_length >= sizeof(from) && from.sin_family == AF_INET)
    std::memcpy(buffer + 12, &from.sin_addr, 4);
  return static_cast<ssize_t>(total);
}

}  // namespace commons
}  // namespace kovra
