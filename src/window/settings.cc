#include "window/settings.h"

#include "startup/core.h"
#include "url/url.h"
#include "window/gateway_request.h"

namespace vantoro::window {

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

Result<Snapshot> fetch_settings(std::string_view base, std::string_view token) {
  auto answer = gateway_get(base, token, "/local/settings", StatusPolicy::kFailOn4xx5xx);
  if (!answer.ok()) return fail(answer.error());
  std::string error;
  auto parsed = json_parse(answer->body, &error);
  if (!parsed) return fail(error);
  return snapshot_of(*parsed);
}

std::string origin_text(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed.ok()) return {};
  std::string origin = parsed->origin();
  if (origin == "null") return {};
  return origin;
}

void set_upstream(Core& core, std::string_view text) { core.upstream.set(origin_text(text)); }

}  // namespace vantoro::window
