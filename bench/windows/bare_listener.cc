// The yardstick of the Kovrant.exe start benchmark: the least a mingw
// program under wine can do to listen, on 127.0.0.1 at the ports given,
// then wait to be ended.
#include <winsock2.h>

#include <cstdlib>

int main(int argc, char** argv) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  for (int i = 1; i < argc; ++i) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(argv[i])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(s, 16) != 0)
      return 2;
  }
  Sleep(INFINITE);
  return 0;
}
