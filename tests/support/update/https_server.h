// Test helper: an HTTPS server on 127.0.0.1 (tests/support/loopback_server.h) with a certificate
// for 127.0.0.1 made by openssl for this run. Tests only.
#pragma once

#include <httplib.h>

#include <filesystem>

#include "tests/support/loopback_server.h"
#include "tests/support/update/packages.h"

namespace vantoro::update::testing {

/// Makes a self-signed certificate for 127.0.0.1 in `dir`: dir/cert.pem, dir/key.pem.
inline bool make_certificate(const fs::path& dir) {
  return run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                      "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()}) == 0;
}

/// An HTTPS server on 127.0.0.1 with the certificate `make_certificate` wrote into `cert_dir`.
class HttpsServer : public vantoro::testing::LoopbackServer<httplib::SSLServer> {
 public:
  explicit HttpsServer(const fs::path& cert_dir)
      : LoopbackServer((cert_dir / "cert.pem").c_str(), (cert_dir / "key.pem").c_str()) {}
};

}  // namespace vantoro::update::testing
