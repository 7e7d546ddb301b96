// The boot window ("setup") as the boot flow drives it: its status line and its closing.
#pragma once

#include <string>
#include <string_view>

namespace vantoro {

namespace platform {
class App;
}

/// Shows `text` in the boot window's status line (as text, never markup). Any thread; the work is
/// posted to the main thread; without a boot window nothing happens.
void set_setup_status(platform::App& app, std::string_view text);

/// The boot window's page-load hook, once its page has loaded: shows the latest status again (one
/// given while the page was still loading reached no page). Main thread.
void setup_page_loaded(platform::App& app);

/// The script that puts `text` into the element "status".
std::string setup_status_script(std::string_view text);

/// Asks the boot window to close, if it exists. Main thread.
void close_setup(platform::App& app);

}  // namespace vantoro
