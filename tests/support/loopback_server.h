// A cpp-httplib server on 127.0.0.1 (httplib::Server, or httplib::SSLServer for HTTPS) that serves
// from a background thread: the one way the tests stand up a real HTTP(S) peer on loopback. The
// stand-ins built on it (the window tests' gateway stub, the boot-flow tests' stand-in gateway, the
// update tests' HTTPS server) add only their routes and records.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace vantoro::testing {

template <class Server>
class LoopbackServer {
 public:
  /// `args` go to the Server's constructor (the certificate and key files of an SSLServer).
  template <class... Args>
  explicit LoopbackServer(Args&&... args) : server_(std::make_unique<Server>(std::forward<Args>(args)...)) {}
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  /// The server, to add routes to before start().
  Server& server() { return *server_; }

  /// Binds 127.0.0.1:`port` (0: any free port) and serves until stop(). The socket listens once
  /// this returns true; false when the port cannot be bound or the loop does not start in 30 s.
  bool start(int port = 0) {
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                      : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() before the loop runs is lost and the join would wait for ever: wait for the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server_->is_running();
  }

  void stop() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string base() const {
    const char* scheme = std::is_same_v<Server, httplib::Server> ? "http" : "https";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vantoro::testing
