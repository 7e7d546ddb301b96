#include "window/gateway_request.h"

#include <exception>
#include <string>

#include "gateway_contract.h"

namespace vantoro::window {

namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kTotalTimeoutMs = 60'000;

// The token header and the body are meant for the gateway alone: a redirect would hand both to
// whatever host it names, so none is followed and a 3xx answer is a failure.
Result<http::Response> refuse_redirects(Result<http::Response> answer) {
  if (answer.ok() && answer->status >= 300 && answer->status < 400)
    return fail(redirect_refused_text(answer->status));
  return answer;
}

}  // namespace

std::string redirect_refused_text(long status) {
  return "网关请求被重定向（HTTP " + std::to_string(status) + "），已拒绝";
}

http::Request gateway_request(std::string_view base, std::string_view token, std::string_view method,
                              std::string_view path, const Json* body, StatusPolicy policy) {
  http::Request request;
  request.method = std::string(method);
  request.url = std::string(base) + std::string(path);
  request.headers.emplace_back(std::string(contract::kTokenHeader), std::string(token));
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json_compact(*body);
  }
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.total_timeout_ms = kTotalTimeoutMs;
  request.max_redirects = -1;
  request.use_proxy = false;
  request.user_agent.clear();
  request.fail_on_http_error = policy == StatusPolicy::kFailOn4xx5xx;
  return request;
}

Result<http::Response> gateway_get(std::string_view base, std::string_view token,
                                   std::string_view path, StatusPolicy policy) {
  return refuse_redirects(http::send(gateway_request(base, token, "GET", path, nullptr, policy)));
}

Result<http::Response> gateway_post(std::string_view base, std::string_view token,
                                    std::string_view path, const Json& body, StatusPolicy policy) {
  return refuse_redirects(http::send(gateway_request(base, token, "POST", path, &body, policy)));
}

}  // namespace vantoro::window
