// Test helpers of the runtime's tests: a temporary directory with a space in its name, scoped
// environment variables, boot-log reading, executable scripts, and a raw loopback HTTP server that
// answers with exactly the bytes a test gives it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"
#include "tests/support/recording_log.h"
#include "tests/support/test_env.h"

namespace vantoro::runtime::testing {

namespace fs = std::filesystem;

using vantoro::testing::ScopedEnv;

/// A fresh directory named with a blank, as "Application Support" is, removed with its content.
class TempDir : public vantoro::testing::TempDir {
 public:
  TempDir() : vantoro::testing::TempDir("vantoro rt XXXXXX") {}
};

using vantoro::testing::read_file;

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

/// Writes an executable script.
inline void write_script(const fs::path& path, const std::string& content) {
  write_file(path, content);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

/// The lines that start with `prefix`.
inline std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                               const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

/// An HTTP/1.1 server on 127.0.0.1 that answers every request with `head` + `body`, written in
/// pieces of `piece` bytes, and then closes the connection. Records each request's head.
class RawServer {
 public:
  std::string head;
  std::string body;
  size_t piece = 1 << 20;
  /// Keep the connection open after the answer (as a keep-alive server does) until the client
  /// closes it, for at most 20 s; client_closed_first() tells which side ended it.
  bool keep_open = false;

  RawServer() {
    listener_ = vantoro::testing::loopback_listener(0, &port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  /// With keep_open: whether the client closed the last connection before the server gave up.
  bool client_closed_first() const { return client_closed_first_; }
  /// A 200 response with the given Content-Length line (nothing: no such header).
  void respond(std::string content, std::optional<std::string> content_length) {
    std::lock_guard<std::mutex> lock(mutex_);
    head = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nConnection: close\r\n";
    if (content_length) head += "Content-Length: " + *content_length + "\r\n";
    head += "\r\n";
    body = std::move(content);
  }
  void respond_status(int status, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: 5\r\nConnection: close\r\n\r\n";
    body = "oops\n";
  }

 private:
  void serve() {
    while (!stopping_) {
      int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (stopping_) return;
        continue;
      }
      timeval limit{5, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string h, b;
      size_t p;
      bool hold;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        h = head;
        b = body;
        p = piece;
        hold = keep_open;
      }
      std::string all = h + b;
      for (size_t at = 0; at < all.size(); at += p) {
        size_t n = std::min(p, all.size() - at);
        if (::send(conn, all.data() + at, n, MSG_NOSIGNAL) < 0) break;
      }
      if (hold) {
        timeval wait{20, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        client_closed_first_ = ::recv(conn, buf, sizeof buf, 0) == 0;
      }
      ::shutdown(conn, SHUT_WR);
      // Drain until the client closes, so that it sees the whole answer before any reset.
      while (::recv(conn, buf, sizeof buf, 0) > 0) {
      }
      ::close(conn);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> client_closed_first_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace vantoro::runtime::testing
