// The system's socket headers (addresses, byte order, inet_pton/ntop): the
// one place the base library tells the platforms apart by their headers.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
