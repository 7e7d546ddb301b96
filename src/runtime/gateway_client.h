// Requests from the shell to its gateway: a fresh HTTP request per call with the token header, fixed
// time-outs, no proxy, and compact JSON bodies with members in byte order; and the gateway's
// settings as the shell uses them. Up to 5 redirects are followed while they stay on the gateway's
// exact origin (scheme, host, port); one that leads anywhere else is not, and its 3xx answer fails
// with redirect_refused_text, so the token and the body never reach another host or port.
//
// Blocking; safe from any thread. Never call while holding a lock of the view state.
#pragma once

#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/result.h"
#include "http/http_client.h"

namespace vantoro::runtime {

/// Whether a final status of 400 or more counts as a failure (with the client's description).
enum class StatusPolicy { kFailOn4xx5xx, kAnyStatus };

/// The request for `method` `base` + `path`, with the gateway settings and, when given, `body` as
/// its JSON body. Exposed so that tests can check the settings.
http::Request gateway_request(std::string_view base, std::string_view token, std::string_view method,
                              std::string_view path, const Json* body, StatusPolicy policy);

/// The failure text of a gateway answer with the redirect status `status`.
std::string redirect_refused_text(long status);

/// The settings answer reduced to what the shell needs.
struct Snapshot {
  /// "data"."DefaultOrigin" when it is a string; otherwise empty (the start page is the mode page).
  std::string default_origin;
  /// "data"."Origins" unchanged, of any JSON type; an empty array when absent.
  Json origins = Json::array();
};

/// The settings of an answer body that has already been read as JSON.
Snapshot snapshot_of(const Json& answer);

/// One gateway: its base URL and access token, and the HTTP client requests go through (the
/// shell's, handed down from its start). Copyable; holds no connection.
class GatewayClient {
 public:
  GatewayClient(std::string base, std::string token, http::Client& http)
      : base_(std::move(base)), token_(std::move(token)), http_(&http) {}

  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }
  /// The same gateway with another token (a restarted gateway has a new one). With an empty token
  /// every request fails at once with "网关正在重新启动", and nothing is sent.
  GatewayClient with_token(std::string token) const;

  /// GET base + `path`. Failures carry the HTTP client's own text.
  Result<http::Response> get(std::string_view path, StatusPolicy policy) const;
  /// POST base + `path` with `body` as compact JSON.
  Result<http::Response> post(std::string_view path, const Json& body, StatusPolicy policy) const;

  /// GET base + "/local/settings" (up to 60 s). Fails with the HTTP client's text (no connection,
  /// time-out, a status of 400 or more) or the JSON reader's text.
  Result<Snapshot> fetch_settings() const;

 private:
  std::string base_;
  std::string token_;
  http::Client* http_;
};

}  // namespace vantoro::runtime
