// Tests only: a plain HTTP/1.1 server on 127.0.0.1 whose answers are written byte for byte by the
// test, one connection per request, closed after each answer. It exists for what a library
// server would not do: drop a connection in the middle of a body, ignore a Range header, answer
// a Range with the wrong bytes, go away for a while (connections refused) and come back on the
// same port. Every request is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace vantoro::http::testing {

struct RawRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawHttpServer {
 public:
  /// Gives the bytes to send for the `index`-th request (from 0); the connection closes after them.
  using Handler = std::function<std::string(const RawRequest&, int index)>;

  explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_on(0);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawHttpServer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  /// Called from the handler: once this answer is sent the server stops listening (connections
  /// are refused) for `ms` milliseconds, or for good with a negative value, then listens again
  /// on the same port.
  void go_away_after_this_answer(long ms) { away_ms_ = ms; }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<RawRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};  // fd_ changes only on this thread
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      RawRequest request;
      if (read_request(conn, request)) {
        int index;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          index = static_cast<int>(requests_.size());
          requests_.push_back(request);
        }
        const std::string answer = handler_(request, index);
        for (size_t at = 0; at < answer.size();) {
          const ssize_t n = ::send(conn, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
      }
      ::shutdown(conn, SHUT_RDWR);
      ::close(conn);
      if (const long away = away_ms_.exchange(0); away != 0) {
        ::close(fd_);
        fd_ = -1;
        const auto back = std::chrono::steady_clock::now() + std::chrono::milliseconds(away);
        while (!stop_ && (away < 0 || std::chrono::steady_clock::now() < back)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!stop_) listen_on(port_);
      }
    }
  }

  void listen_on(int port) { fd_ = vantoro::testing::loopback_listener(port, &port_); }

  // Reads up to the end of the headers, for at most 5 s.
  static bool read_request(int conn, RawRequest& request) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return false;
      head.append(buf, static_cast<size_t>(n));
    }
    size_t at = head.find("\r\n");
    const std::string line = head.substr(0, at);
    const size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    for (size_t next; (next = head.find("\r\n", at + 2)) != std::string::npos && next > at + 2; at = next) {
      const std::string h = head.substr(at + 2, next - at - 2);
      const size_t colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string name = h.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = colon + 1;
      while (v < h.size() && h[v] == ' ') ++v;
      request.headers[name] = h.substr(v);
    }
    return true;
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> away_ms_{0};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::thread thread_;
};

}  // namespace vantoro::http::testing
