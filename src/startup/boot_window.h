// The boot window ("setup") as the boot flow drives it: its status line and its closing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/locked.h"

namespace vantoro {

namespace platform {
class App;
}

/// The latest text given to the boot window's status line. A script evaluated before the boot page
/// has loaded finds no page (an install's first statuses come within milliseconds of the window
/// opening), so the page-load hook shows this text again. Any thread.
class SetupStatus {
 public:
  void remember(std::string text) { latest_.set(std::move(text)); }
  std::optional<std::string> latest() const { return latest_.get(); }

 private:
  Locked<std::optional<std::string>> latest_{"setup_status", std::nullopt};
};

/// Shows `text` in the boot window's status line (as text, never markup) and remembers it in
/// `status`. Any thread; the work is posted to the main thread; without a boot window nothing
/// is shown.
void set_setup_status(platform::App& app, SetupStatus& status, std::string_view text);

/// The boot window's page-load hook, once its page has loaded: shows the latest status again.
/// Main thread.
void setup_page_loaded(platform::App& app, const SetupStatus& status);

/// The script that puts `text` into the element "status".
std::string setup_status_script(std::string_view text);

/// Asks the boot window to close, if it exists. Main thread.
void close_setup(platform::App& app);

}  // namespace vantoro
