// The once-per-run update check: dialog, update page, download, install, relaunch.
//
// Threading: schedule_update_check returns at once; the flow runs as one task on the application's
// async pool, where the update offer blocks that worker until it is answered (the main thread and
// every other dialog stay free); the failure dialog is left open when the task ends. Window requests
// go through the window shell, which carries them out on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::update {

/// Starts the update check as one background task and returns at once.
void schedule_update_check(platform::App& app);

/// The whole flow: check, ask, show the update page, download with progress, install and
/// relaunch. Errors of building the updater and of the check are returned (the task prints them);
/// a failed download or install is shown to the user and counts as success.
Result<void> check_update(platform::App& app);

/// The update page's address: "/update.html" on the embedded-page origin with the query pair
/// "version" = `version`, form-urlencoded.
Result<std::string> update_page_url(const platform::App& app, std::string_view version);

/// Passes {"done":done,"text":text} to the update page in the main window; nothing without one.
void set_update_status(platform::App& app, std::string_view text, bool done);

/// "正在下载 " + received × 100 ÷ total + "%" (the product saturating at 2^64 − 1), or "正在下载"
/// without a total or with a total of 0.
std::string download_text(uint64_t received, std::optional<uint64_t> total);

}  // namespace vantoro::update
