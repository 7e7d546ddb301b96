// The application origin in force, as the main window records it.
#pragma once

#include <string>
#include <string_view>

namespace vantoro::window {

struct ViewState;

/// The ASCII origin of `text` ("scheme://host[:port]"); empty when it does not parse or its origin
/// is opaque.
std::string origin_text(std::string_view text);

/// Records the origin of `text` as the application in force (empty for none); holds the upstream
/// lock only for the replacement.
void set_upstream(ViewState& view, std::string_view text);

}  // namespace vantoro::window
