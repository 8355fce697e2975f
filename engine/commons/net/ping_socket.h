// The ICMP socket of the ping client. The platform decides which kind it can
// open and how replies arrive; the client always sees a reply as a whole IPv4
// datagram (header, then the ICMP message).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kovra {
namespace commons {

// The IPv4 header without options, as a datagram socket's reply gets it.
constexpr size_t kIpv4HeaderLength = 20;

// A non-blocking IPv4 ICMP socket: a datagram ("ping") socket where the
// system allows one, else a raw socket. Returns the descriptor, or -1 with
// error set to the system's error number of the last attempt.
int open_ping_socket(bool& datagram, int& error);

// On a datagram socket the system writes the echo identifier itself: its
// value as it appears in the ICMP header (read in host byte order). False
// when the socket has none.
bool ping_socket_identifier(int fd, uint16_t& identifier);

// Reads one datagram without blocking into buffer as a whole IPv4 datagram
// (a datagram socket's reply gets a plain 20-byte header in front). The
// length, or -1 with errno set.
ssize_t receive_ping_datagram(int fd, bool datagram, uint8_t* buffer, size_t capacity);

}  // namespace commons
}  // namespace kovra
