// The once-per-run update check: dialog, update page, download, install, relaunch.
//
// `UpdateFlow` is built by `finish` with what the flow needs: the application, the updater's
// settings and the shell's peers (the HTTP client for the check and the download, the process
// launcher for the relauncher).
//
// Threading: schedule_update_check returns at once; the flow runs as one task on the application's
// pool for blocking work, where the update offer blocks that worker until it is answered (the main
// thread and every other dialog stay free); the failure dialog is left open when the task ends.
// Window requests go through the window shell, which carries them out on the main thread; the
// update page is shown by the main window's owner (`ShowUpdatePage`), as a page choice of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <memory>

#include "common/result.h"
#include "peers/peers.h"
#include "update/updater.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::update {

/// Shows the update page (its address) in the main window; the window's owner makes it a page
/// choice of its own. Called from the flow's task.
using ShowUpdatePage = std::function<void(std::string page)>;

class UpdateFlow {
 public:
  /// Without `show_page` no update page is shown (the progress goes nowhere).
  UpdateFlow(platform::App& app, UpdaterSettings settings, Peers peers, ShowUpdatePage show_page = {})
      : app_(app), settings_(std::move(settings)), peers_(peers), show_page_(std::move(show_page)) {}

  platform::App& app() const { return app_; }
  const UpdaterSettings& settings() const { return settings_; }

  /// The whole flow: check, ask, show the update page, download with progress, install and
  /// relaunch. Errors of building the updater and of the check are returned (the task prints
  /// them); a failed download or install is shown to the user and counts as success.
  Result<void> check_update() const;

 private:
  platform::App& app_;
  const UpdaterSettings settings_;
  const Peers peers_;
  const ShowUpdatePage show_page_;
};

/// Starts `flow`'s check as one task on the blocking pool and returns at once; the task keeps the
/// flow alive. Before the check it removes the staging folders that killed updates left beside the
/// bundle (never one a running install holds).
void schedule_update_check(std::shared_ptr<const UpdateFlow> flow);

/// The update page's address: "/update.html" on the embedded-page origin with the query pair
/// "version" = `version`, form-urlencoded.
Result<std::string> update_page_url(const platform::App& app, std::string_view version);

/// Passes {"done":done,"text":text} to the update page in the main window; nothing without one.
void set_update_status(platform::App& app, std::string_view text, bool done);

/// "正在下载 " + received × 100 ÷ total + "%" (the product saturating at 2^64 − 1), or without a
/// total or with a total of 0 the bytes received so far: "正在下载 12.3 MB".
std::string download_text(uint64_t received, std::optional<uint64_t> total);

/// The update page's text while a dropped download waits for its retry number `n` (from 1).
std::string retry_text(int n);

}  // namespace vantoro::update
