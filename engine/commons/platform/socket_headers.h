// The system's socket headers (addresses, byte order, inet_pton/ntop): the
// one place the base library tells the platforms apart by their headers.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// Windows raises no signal for a write to a closed connection.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
