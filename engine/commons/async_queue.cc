#include "engine/commons/async_queue.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "engine/commons/platform/socket_headers.h"
#include "engine/commons/system_util.h"

namespace kovra {
namespace commons {

efd_socketpair::efd_socketpair() {
  evutil_socket_t fds[2] = {-1, -1};
  if (evutil_socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    log(LOG_FATAL, " Failed to create an event fd: %s", strerror(socket_errno()));
    return;
  }
  // Both ends non-blocking: a producer must not hang on a loop that is busy
  // or stopped, and a drain never waits for bytes.
  evutil_make_socket_nonblocking(fds[0]);
  evutil_make_socket_nonblocking(fds[1]);
  evutil_make_socket_closeonexec(fds[0]);
  evutil_make_socket_closeonexec(fds[1]);
  write_fd_ = fds[0];
  read_fd_ = fds[1];
}

efd_socketpair::~efd_socketpair() {
  if (write_fd_ >= 0) evutil_closesocket(write_fd_);
  if (read_fd_ >= 0) evutil_closesocket(read_fd_);
}

bool efd_socketpair::notify() {
  if (write_fd_ < 0) return false;
  const char one = 1;
  ssize_t sent;
  do {
    sent = send(write_fd_, &one, 1, MSG_NOSIGNAL);
  } while (sent < 0 && socket_errno() == EINTR);
  if (sent == 1) return true;
  // The pair is full only when the reader already has unread wake-ups.
  if (sent < 0 && (socket_errno() == EAGAIN || socket_errno() == EWOULDBLOCK)) return true;
  log(LOG_ERROR, " Failed to write an increment into the event fd");
  return false;
}

void efd_socketpair::consume() {
  if (read_fd_ < 0) return;
  char buf[64];
  ssize_t got;
  do {
    got = recv(read_fd_, buf, sizeof(buf), 0);
  } while (got < 0 && socket_errno() == EINTR);
}

}  // namespace commons
}  // namespace kovra
