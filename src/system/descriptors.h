// Descriptors that are close-on-exec from the moment they exist, so that a child spawned by another
// thread at that very moment never inherits one. POSIX makes a pipe or a socket first and flags it
// afterwards, which leaves a gap; each system closes the gap in its own way (Linux:
// system/linux/descriptors_linux.cc). Any thread; each call keeps the errno convention of the
// call it stands for.
#pragma once

namespace vantoro::system {

/// A pipe (`fds[0]` reads, `fds[1]` writes) with both ends close-on-exec, and non-blocking when
/// `nonblocking`. 0, or -1 with errno set and `fds` untouched.
int open_pipe(int fds[2], bool nonblocking = false);

/// A socket of `domain` and `type` (SOCK_STREAM, ...; no flags), close-on-exec, and non-blocking
/// when `nonblocking`. The descriptor, or -1 with errno set.
int open_socket(int domain, int type, bool nonblocking = false);

/// The next connection waiting on the listening socket `listener`, close-on-exec, and non-blocking
/// when `nonblocking`; the peer's address is not asked for. The descriptor, or -1 with errno set
/// (EAGAIN when none is waiting on a non-blocking listener).
int accept_connection(int listener, bool nonblocking = false);

}  // namespace vantoro::system
