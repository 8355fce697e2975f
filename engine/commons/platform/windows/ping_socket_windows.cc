// Windows ICMP sockets: a raw IPv4 socket, which Windows opens for
// administrators (wine for a user with the raw-network capability); its
// replies come with their IP header, so the client reads them as they are.
// Windows has no datagram ping socket.
#include <winsock2.h>

#include <cerrno>

#include "engine/commons/net/ping_socket.h"
#include "engine/commons/system_util.h"

namespace kovra {
namespace commons {

int open_ping_socket(bool& datagram, int& error) {
  error = 0;
  datagram = false;
  if (!start_socket_library()) {
    error = EAFNOSUPPORT;
    return -1;
  }
  SOCKET s = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (s == INVALID_SOCKET) {
    error = socket_errno();
    return -1;
  }
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    error = socket_errno();
    closesocket(s);
    return -1;
  }
  // Socket handles are small numbers; the event engine takes them as such.
  return static_cast<int>(s);
}

bool ping_socket_identifier(int /*fd*/, uint16_t& /*identifier*/) {
  // Only datagram ping sockets have the system write the identifier.
  return false;
}

ssize_t receive_ping_datagram(int fd, bool /*datagram*/, uint8_t* buffer, size_t capacity) {
  const int n = ::recv(static_cast<SOCKET>(fd), reinterpret_cast<char*>(buffer),
                       static_cast<int>(capacity), 0);
  if (n == SOCKET_ERROR) {
    // The client's contract: errno tells why.
    errno = socket_errno();
    return -1;
  }
  return n;
}

}  // namespace commons
}  // namespace kovra
