// The gateway's areas and modes as the main window carries them out: the mode selection body, the
// failure script of a refused selection, and the zoom factor's range. The operations themselves
// (`apply_mode`, `show_mode`, `show_area`, `refresh`, `set_zoom`) are `MainWindow`'s, defined in
// modes.cc: they run on the main thread, and their gateway requests on the blocking pool.
#pragma once

#include <string_view>

#include "common/json_text.h"

namespace vantoro::platform {
class Window;
}  // namespace vantoro::platform

namespace vantoro::window {

/// The zoom factor's range.
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

/// The mode selection body for a command URL's query: one string member per pair, names and values
/// form-decoded, the last value of a repeated name winning.
Json mode_selection(std::string_view query);

/// Shows a failed mode selection in the page (its `vantoroEnterFailed` hook or element "err").
void show_error(platform::Window& window, std::string_view text);

}  // namespace vantoro::window
