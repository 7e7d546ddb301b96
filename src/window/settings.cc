#include "window/settings.h"

#include "url/url.h"
#include "window/view_state.h"

namespace vantoro::window {

std::string origin_text(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed.ok()) return {};
  std::string origin = parsed->origin();
  if (origin == "null") return {};
  return origin;
}

void set_upstream(ViewState& view, std::string_view text) { view.upstream = origin_text(text); }

}  // namespace vantoro::window
