#include "runtime/gateway_client.h"

#include <cstdint>
#include <exception>
#include <string>

#include "gateway_contract.h"

namespace vantoro::runtime {

namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kTotalTimeoutMs = 60'000;
// Settings and mode answers are a few kilobytes; this is far above any real one and keeps a broken
// or hostile gateway from filling the shell's memory.
constexpr uint64_t kMaxAnswerBytes = 16ull << 20;
// While the gateway restarts the port may be anybody's: nothing goes out.
constexpr std::string_view kRestartingText = "网关正在重新启动";

// The token header and the body are meant for the gateway alone: only redirects on its own origin
// are followed (a gateway that normalises its paths), and a 3xx answer that points anywhere else is
// a failure.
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
  request.max_redirects = 5;
  request.same_origin_redirects = true;
  request.max_body_bytes = kMaxAnswerBytes;
  request.too_large_text = "网关回答超过 16 MiB 上限";
  request.use_proxy = false;
  request.user_agent.clear();
  request.fail_on_http_error = policy == StatusPolicy::kFailOn4xx5xx;
  return request;
}

GatewayClient GatewayClient::with_token(std::string token) const {
  GatewayClient copy = *this;
  copy.token_ = std::move(token);
  return copy;
}

Result<http::Response> GatewayClient::get(std::string_view path, StatusPolicy policy) const {
  if (token_.empty()) return fail(std::string(kRestartingText));
  return refuse_redirects(http_->send(gateway_request(base_, token_, "GET", path, nullptr, policy)));
}

Result<http::Response> GatewayClient::post(std::string_view path, const Json& body,
                                           StatusPolicy policy) const {
  if (token_.empty()) return fail(std::string(kRestartingText));
  return refuse_redirects(http_->send(gateway_request(base_, token_, "POST", path, &body, policy)));
}

Snapshot snapshot_of(const Json& answer) {
  Snapshot snapshot;
  if (!answer.is_object()) return snapshot;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return snapshot;
  auto origin = data->find("DefaultOrigin");
  if (origin != data->end() && origin->is_string()) snapshot.default_origin = origin->get<std::string>();
  auto origins = data->find("Origins");
  if (origins != data->end()) snapshot.origins = *origins;
  return snapshot;
}

Result<Snapshot> GatewayClient::fetch_settings() const {
  auto answer = get(contract::kSettingsPath, StatusPolicy::kFailOn4xx5xx);
  if (!answer.ok()) return fail(answer.error());
  std::string error;
  auto parsed = json_parse(answer->body, &error);
  if (!parsed) return fail(error);
  return snapshot_of(*parsed);
}

}  // namespace vantoro::runtime
