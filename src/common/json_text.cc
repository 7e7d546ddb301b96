#include "common/json_text.h"

namespace vantoro {

std::string json_literal(std::string_view text, std::string_view fallback) {
  try {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::string(fallback);
  }
}

std::string json_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
struct TooDeep {};
}  // namespace

std::optional<Json> json_parse(std::string_view text, std::string* error) {
  // The reader calls back at every value with its depth (the containers around it, so the
  // outermost one is at 0); throwing stops it before the value is built any further.
  auto guard = [](int depth, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= kMaxJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), guard);
  } catch (const TooDeep&) {
    if (error) *error = "JSON 嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层";
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return std::nullopt;
}

}  // namespace vantoro
