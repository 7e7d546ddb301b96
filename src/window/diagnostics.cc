/*
 * Assembles each message in memory, then writes it unbuffered, resuming after short writes.
 */
#include "window/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vantoro::window {

void diag(std::string_view text) {
  std::string line = "vantoro: ";
  line.append(text);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // Any other error, or zero progress, drops the remainder; retrying could spin forever.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace vantoro::window
