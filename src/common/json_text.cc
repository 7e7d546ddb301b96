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

std::optional<Json> json_parse(std::string_view text, std::string* error) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace vantoro
