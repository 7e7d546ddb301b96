// Test helper: a cpp-httplib HTTPS server on 127.0.0.1 with a certificate for 127.0.0.1 made by
// openssl for this run, served from a background thread. Tests only.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "update/update_testing.h"

namespace vantoro::update::testing {

/// Makes a self-signed certificate for 127.0.0.1 in `dir`: dir/cert.pem, dir/key.pem.
inline bool make_certificate(const fs::path& dir) {
  return run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                      "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()}) == 0;
}

class HttpsServer {
 public:
  explicit HttpsServer(const fs::path& cert_dir)
      : server_(std::make_unique<httplib::SSLServer>((cert_dir / "cert.pem").c_str(),
                                                     (cert_dir / "key.pem").c_str())) {}
  ~HttpsServer() { stop(); }

  httplib::SSLServer& server() { return *server_; }
  /// Binds to `port` (0: any free port) and serves until stop().
  bool start(int port = 0) {
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
    return true;
  }
  void stop() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vantoro::update::testing
