// Linux makes the flags part of the call: pipe2, SOCK_CLOEXEC in the socket type, accept4.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "system/descriptors.h"

namespace vantoro::system {

int open_pipe(int fds[2], bool nonblocking) {
  return ::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
}

int open_socket(int domain, int type, bool nonblocking) {
  return ::socket(domain, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}

int accept_connection(int listener, bool nonblocking) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
}

}  // namespace vantoro::system
