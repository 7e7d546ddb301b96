// The gateway's areas and modes: the choice made on the mode page, the four areas the menu opens,
// the page refresh and the zoom factor.
//
// `apply_mode` runs on the pool for blocking work and may block it for one gateway request (never
// while a view-state lock is held); the others run on the main thread (menu) or the control-event
// reader and never wait for the gateway.
#pragma once

#include <functional>

#include <string>
#include <string_view>

#include "common/json_text.h"

namespace vantoro::platform {
class Window;
}  // namespace vantoro::platform

namespace vantoro::window {

class MainWindow;

/// The zoom factor's range.
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

/// The mode selection body for a command URL's query: one string member per pair, names and values
/// form-decoded, the last value of a repeated name winning.
Json mode_selection(std::string_view query);

/// Posts the mode page's choice (the command URL's query, still encoded) to the gateway and carries
/// out the answer: enter the application named by "navigate", or take a new origin list, or show
/// the gateway's refusal in the page.
void apply_mode(MainWindow& main, const std::string& query);

/// Shows a failed mode selection in the page (its `vantoroEnterFailed` hook or element "err").
void show_error(platform::Window& window, std::string_view text);

/// Re-reads the settings on the blocking pool, then applies them and opens the mode page on the
/// main thread (a failed request still opens the page), unless another page was asked for meanwhile.
void show_mode(MainWindow& main);
/// Open the framework, skills and local-models areas of the gateway.
void show_framework(MainWindow& main);
void show_skills(MainWindow& main);
void show_models(MainWindow& main);

/// Asks the page to reload its data (the 'chat:refresh' event); `done` (may be empty) runs once the
/// page has run the event, or at once without a window.
void refresh(MainWindow& main, std::function<void()> done);

/// Stores `factor` clamped to 0.5..3.0 and applies it to the main window when there is one.
void set_zoom(MainWindow& main, double factor);

}  // namespace vantoro::window
