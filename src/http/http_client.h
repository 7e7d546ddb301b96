// A blocking HTTP(S) client on libcurl: one request per call, a fresh handle each time.
//
// Thread-safe: any thread may send requests at the same time. Callers see plain structs; libcurl
// stays in http_client.cc.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vantoro::http {

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  /// Request headers of our own, in order ("X-Vantoro-Token", "Content-Type", "Accept", ...).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // POST body
  long connect_timeout_ms = 0;      // 0: libcurl's default
  long total_timeout_ms = 0;        // whole request including the body and every redirect; 0: none
  /// A transfer that receives nothing for this long fails (headers and body count); 0: no limit.
  /// Unlike total_timeout_ms it lets a slow but moving download take as long as it needs.
  long stall_timeout_ms = 0;
  long max_redirects = 5;           // redirects followed up to this many; -1: not followed
  /// Follow only redirects that stay on the origin (scheme, host and port) of `url`. A redirect
  /// anywhere else is not followed: its 3xx response is the answer.
  bool same_origin_redirects = false;
  /// false: no proxy, whatever the environment says. true: the proxy the usual variables name
  /// (http_proxy, HTTPS_PROXY, ALL_PROXY, no_proxy), never for localhost, 127.0.0.0/8 or ::1.
  bool use_proxy = false;
  std::string user_agent;           // empty: no User-Agent header at all
  bool https_only = false;          // refuse plain http (also for redirects), with kHttpsOnly
  std::string extra_ca_file;        // PEM trusted beside the system's store; certificate and host
                                    // checks are never switched off
  /// Treat a final status of 400 or above as a failure with libcurl's description of it.
  bool fail_on_http_error = false;
  /// libcurl does not judge "Content-Length" itself (it refuses a non-numeric one outright). A
  /// valid value (decimal, optional "+", fits 64 bits, no Transfer-Encoding) still ends the body
  /// after that many bytes; any other value is ignored and the body runs until the server closes
  /// the connection. Has no effect on HTTP/2, whose framing library checks the header itself.
  bool lenient_content_length = false;
  /// The largest body taken, in bytes; 0: no limit. A final response whose "Content-Length" names
  /// more is refused as soon as its headers are in, and a body that grows past it is cut off; both
  /// fail with `too_large_text`.
  uint64_t max_body_bytes = 0;
  std::string too_large_text = "响应内容过大";
  /// The slowest transfer taken: one that receives fewer than `min_rate_bytes` (headers and body
  /// count) in any `min_rate_window_ms` fails with too_slow_text. 0 in either: no limit. Unlike
  /// the stall limit it also ends a trickle that never quite stops.
  uint64_t min_rate_bytes = 0;
  long min_rate_window_ms = 0;
  /// A GET whose connection drops or stalls is taken up again up to this many times: from where
  /// its body stopped, with a Range request tied by If-Range to the first answer's strong ETag or
  /// Last-Modified, when the server answers 206 for that same resource and byte; otherwise the
  /// body starts over from its first byte (see Streaming::on_restart). A server that ignores the
  /// Range, or whose file changed meanwhile, sends the whole body again, which is taken from the
  /// start. The time limit covers all attempts together. 0: never.
  int resume_attempts = 0;
  /// The pause before each further attempt, in milliseconds: the n-th entry before the n-th
  /// retry, the last one for every retry beyond them. Empty: 100, 200, 400, then 800 ms.
  std::vector<long> retry_pauses_ms;
};

/// The failure text of an https-only request whose URL, or a redirect, is not https.
std::string https_only_text(std::string_view url);
/// The failure text of a transfer that received nothing for `ms` milliseconds.
std::string stalled_text(long ms);
/// The failure text of a transfer that received only `bytes` in `window_ms`, fewer than `min_bytes`.
std::string too_slow_text(uint64_t bytes, long window_ms, uint64_t min_bytes);
/// A transport failure as the user reads it: a Chinese sentence for the common causes (a name
/// that does not resolve, a refused or failed connection, a time-out, a TLS or certificate
/// failure, a dropped connection, too many redirects), followed by libcurl's code and its own
/// text for the log, as in "无法解析服务器地址（curl 6：Could not resolve host: x.test）". Other
/// codes give libcurl's text alone.
std::string transport_failure_text(int curl_code, std::string_view detail);

struct Response {
  long status = 0;
  std::string reason;  // "Not Found"
  /// Response headers of the final response, names as sent, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;    // empty when the body went to on_chunk

  /// The first header with this name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  /// The body length that "Content-Length" announces, by the lenient rule every download here
  /// shares: decimal digits with an optional "+", fitting 64 bits. Nothing when the header is
  /// absent or breaks the rule (the body then has no known size).
  std::optional<uint64_t> content_length() const;
};

/// Streaming hooks; any may be empty. With `on_chunk` set, the body is not collected.
struct Streaming {
  /// Called once the final response's headers are in (status, headers); return false to abort.
  std::function<bool(const Response&)> on_headers;
  /// Each received piece of the body, as libcurl hands it over (at most `chunk_size` bytes); return
  /// false to abort. A resumed body goes on where it stopped, without a second on_headers.
  std::function<bool(std::string_view chunk)> on_chunk;
  /// With `resume_attempts`: the body is about to start over from its first byte (the server sent
  /// it whole again, or could not resume it), so everything received so far must be dropped;
  /// on_headers follows with the new response. Return false to abort. Without it a body that
  /// would start over after some of it reached on_chunk fails instead.
  std::function<bool()> on_restart;
  /// With `resume_attempts`: the attempt failed and retry number `n` (from 1) follows after its
  /// pause; called before the pause.
  std::function<void(int n)> on_retry;
  size_t chunk_size = 65536;
};

/// Sends `request`. Fails on transport errors and time-outs (transport_failure_text), on an aborted
/// transfer, and with `fail_on_http_error` on a status of 400 or more. With a lenient
/// Content-Length, a body that ends before its announced length is a dropped connection too.
Result<Response> send(const Request& request, const Streaming* streaming = nullptr);

/// Where the shell's requests go: the libcurl client in the shell, a recording fake in unit tests
/// (tests/support/fake_http.h). Implementations are thread-safe.
class Client {
 public:
  virtual ~Client() = default;
  /// As http::send.
  virtual Result<Response> send(const Request& request, const Streaming* streaming) = 0;
  Result<Response> send(const Request& request) { return send(request, nullptr); }
  /// Makes the first request quicker, for a thread with time to spare (the libcurl client loads
  /// and sets up the library). Any thread, any number of times.
  virtual void prepare() {}
};

/// The libcurl client (http::send); one for the whole process, never destroyed.
Client& curl_client();

/// Splits "HTTP/1.1 404 Not Found" style status lines; exposed for tests.
std::string reason_phrase(std::string_view status_line);

}  // namespace vantoro::http
