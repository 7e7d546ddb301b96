// Requests from the shell to its gateway: a fresh HTTP client per request, the token header, fixed
// time-outs, no proxy, and compact JSON bodies with members in byte order. Redirects are never
// followed: a 3xx answer fails with redirect_refused_text, so the token never leaves the gateway.
//
// Blocking; safe from any thread. Never call while holding a Core lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/result.h"
#include "http/http_client.h"

namespace vantoro::window {

/// Whether a final status of 400 or more counts as a failure (with the client's description).
enum class StatusPolicy { kFailOn4xx5xx, kAnyStatus };

/// The request for `method` `base` + `path`, with the gateway settings and, when given, `body` as
/// its JSON body. Exposed so that tests can check the settings.
http::Request gateway_request(std::string_view base, std::string_view token, std::string_view method,
                              std::string_view path, const Json* body, StatusPolicy policy);

/// The failure text of a gateway answer with the redirect status `status`.
std::string redirect_refused_text(long status);

/// GET `base` + `path`. Failures carry the HTTP client's own text.
Result<http::Response> gateway_get(std::string_view base, std::string_view token,
                                   std::string_view path, StatusPolicy policy);

/// POST `base` + `path` with `body` as compact JSON.
Result<http::Response> gateway_post(std::string_view base, std::string_view token,
                                    std::string_view path, const Json& body, StatusPolicy policy);

}  // namespace vantoro::window
