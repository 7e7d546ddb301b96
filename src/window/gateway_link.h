// `GatewayLink`: the one face of the main window that other threads may use. The control-event
// reader, the gateway supervisor and the requests on the blocking pool hold it; everything else of
// `MainWindow` runs on the main sequence only (window/main_sequence.h checks it).
//
// It holds what those threads need and nothing of the view: the gateway's base URL and its client
// with the current token (cleared at once when the gateway ends, so that no request carries it to a
// port that may not be the gateway's any more), the posting of work to the main sequence, and the
// control lines' hand-off (a navigate line waits for its page, refresh lines merge).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/json_text.h"
#include "common/locked.h"
#include "runtime/gateway_client.h"

namespace vantoro::platform {
class App;
class Window;
}  // namespace vantoro::platform

namespace vantoro::window {

class MainWindow;

/// Owned by its `MainWindow` and alive as long as it is. Every method: any thread.
class GatewayLink {
 public:
  GatewayLink(MainWindow& owner, platform::App& app, runtime::GatewayClient gateway);
  GatewayLink(const GatewayLink&) = delete;
  GatewayLink& operator=(const GatewayLink&) = delete;

  platform::App& app() const { return app_; }
  /// The gateway's base URL; never changes (a restarted gateway keeps the port).
  const std::string& base() const { return base_; }
  /// The gateway client as a request made now would use it: its token is the running gateway's,
  /// empty while the gateway is down.
  runtime::GatewayClient client() const { return client_.get(); }
  /// The open main window, or nullptr (the window registry is safe from any thread).
  std::shared_ptr<platform::Window> window() const;

  /// Runs `task` on the main sequence, after every task posted before it; false when the event loop
  /// has ended (the task is dropped).
  bool post(std::function<void(MainWindow&)> task) const;

  /// A navigate control line: `MainWindow::navigate_origin` on the main sequence. It returns once
  /// the page it leads to has its navigation in the webview, so that the lines behind it act on that
  /// page and a reader flooded with such lines runs no further ahead of the main sequence than one
  /// line: for an application at most a minute; for a blank line (the mode page, after its settings
  /// request) at most kModePageLimit, or as soon as a later page choice has made it stale.
  void navigate_line(const std::string& origin) const;
  static constexpr std::chrono::seconds kModePageLimit{150};
  /// Whether a navigate line with this text leads to the mode page (its text is blank).
  static bool leads_to_mode_page(const std::string& origin);
  /// A refresh control line: `MainWindow::refresh` on the main sequence, unless a refresh is still
  /// under way (not yet run by the page, or waiting for the page that loads), which stands for this
  /// one too.
  void refresh_line();
  /// Posts `body` to the gateway's `path` from the blocking pool, with the token current when it
  /// goes out; the answer and any failure are ignored. `done`, when given, runs there afterwards.
  void post_later(std::string path, Json body, std::function<void()> done = {}) const;

  /// The gateway has ended: no request carries a token from now on, and the main window (when
  /// open) shows the boot page (on the main sequence).
  void gateway_down();
  /// The token of the gateway now running (MainWindow::gateway_up hands a restarted one's over).
  void set_token(std::string token);

 private:
  MainWindow& owner_;
  platform::App& app_;
  const std::string base_;
  Locked<runtime::GatewayClient> client_;
  std::atomic<bool> refresh_pending_{false};
};

}  // namespace vantoro::window
