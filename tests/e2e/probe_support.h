// What the e2e probe programs share: their observations go to standard output one line each (from
// any thread), and their pages come from a loopback server on a thread of its own.
#pragma once

#include <httplib.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantoro::probe {

/// Prints `line` and a newline on standard output at once, flushed for the test that reads it.
inline void say(const std::string& line) {
  static std::mutex out_mutex;
  std::lock_guard<std::mutex> lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

/// Binds `server` to a free port of 127.0.0.1 and serves on a detached thread; the port.
inline int serve_in_background(std::shared_ptr<httplib::Server> server) {
  const int port = server->bind_to_any_port("127.0.0.1");
  std::thread([server] { server->listen_after_bind(); }).detach();
  return port;
}

}  // namespace vantoro::probe
