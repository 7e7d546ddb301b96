// The main window ("main"): creation, its hooks, the page operations every gateway page goes through,
// and moving the window between application origins.
//
// `MainWindow` is built once the boot has succeeded and holds what every window operation needs: the
// application, the gateway client and the view state. The window itself is made by `open_main` on
// the main thread (again after it was closed), once its settings request has been answered on the
// blocking pool. The page operations may be called from any thread: window requests go through the
// platform, which hands them to the main thread. No gateway request is ever made on the main
// thread, and no function here holds a view-state lock while it talks to the network or the window.
//
// Every page the shell itself opens takes a ticket first. A page that can only be opened once the
// gateway has answered (the mode page after a settings request) is opened, and that answer's state
// applied, only while its ticket is still the newest: a later choice of the user or the gateway is
// never undone by an earlier one's slow answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/locked.h"
#include "common/result.h"
#include "platform/window_labels.h"
#include "runtime/gateway_client.h"
#include "url/url.h"
#include "window/view_state.h"

namespace vantoro::platform {
class App;
class Window;
}  // namespace vantoro::platform

namespace vantoro::window {

/// The main window's label.
inline constexpr std::string_view kMainLabel = platform::kMainWindow;

/// The main window's subsystem. Made with std::make_shared (its window hooks hold it).
class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  MainWindow(platform::App& app, runtime::GatewayClient gateway)
      : app_(app), gateway_("gateway", std::move(gateway)) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  platform::App& app() const { return app_; }
  /// The gateway client, copied: its token changes when the gateway is restarted.
  runtime::GatewayClient gateway() const { return gateway_.get(); }
  /// Any thread. The restarted gateway's token; empty while the gateway is down, so that no request
  /// carries a token to a port that may not be the gateway's.
  void set_token(std::string token);
  ViewState& view() { return view_; }
  const ViewState& view() const { return view_; }

  /// The open main window, or nullptr.
  std::shared_ptr<platform::Window> window() const;

  /// A ticket for a page the shell is about to open; it makes every earlier ticket stale. Any
  /// thread.
  uint64_t take_ticket() { return ++tickets_; }
  /// Whether no page has been asked for since `ticket` was taken.
  bool is_current(uint64_t ticket) const { return tickets_.load() == ticket; }

  /// Requests the settings on the blocking pool and runs `then` with the outcome on the main
  /// thread, only while `ticket` is current. At most one such request is under way; one asked for
  /// meanwhile waits for it and replaces any other waiting one (whose ticket is older by then).
  void settings_then(uint64_t ticket, std::function<void(const Result<runtime::Snapshot>&)> then);

  /// What happens when the window cannot keep its pages apart and loads nothing more (its content
  /// rules cannot be had): `handler` gets the user's message. Set before `open_main`; without one
  /// the message goes to the boot log and the application exits with code 1.
  void set_unusable_handler(std::function<void(const std::string& message)> handler) {
    unusable_ = std::move(handler);
  }
  void window_unusable(const std::string& message) const;

 private:
  using Then = std::function<void(const Result<runtime::Snapshot>&)>;
  void start_settings(uint64_t ticket, Then then);

  platform::App& app_;
  Locked<runtime::GatewayClient> gateway_;
  ViewState view_;
  std::atomic<uint64_t> tickets_{0};
  std::mutex settings_mutex_;
  bool settings_under_way_ = false;
  std::optional<std::pair<uint64_t, Then>> settings_waiting_;
  std::function<void(const std::string&)> unusable_;
};

/// Opens the main window: the settings request runs on the blocking pool, then the window is made
/// on the main thread and `done` runs there with the outcome (the request's or the window shell's
/// error text on failure). When the window exists, `done` succeeds at once. Main thread.
void open_main(const std::shared_ptr<MainWindow>& main, std::function<void(Result<void>)> done);

/// The main-thread half of open_main, given the settings request's outcome: records the settings
/// and creates the window. Succeeds without doing anything when the window exists.
Result<void> open_main_with(MainWindow& main, const Result<runtime::Snapshot>& settings);

/// Switches the main window to an application origin, or back to the mode page when `origin` is
/// blank. Any thread; never waits for the gateway: the mode page's settings request runs on the
/// blocking pool and the page opens when it has been answered. `issued`, when given, runs once an
/// application page's navigation has been handed to the webview (on the main thread), and at once
/// for the mode page or when there is no window.
void navigate_origin(MainWindow& main, const std::string& origin, std::function<void()> issued = {});

/// Stores the token cookie in `window`'s webview and navigates to `page` once the cookie is in (or
/// after reporting on standard error that it could not be stored). Any thread; does not wait.
/// `issued`, when given, runs on the main thread right after the navigation request. With `wanted`,
/// the navigation happens only when it still holds at that moment (`issued` runs either way).
void open_gateway(const std::shared_ptr<platform::Window>& window, const std::string& token,
                  const url::Url& page, std::function<void()> issued = {},
                  std::function<bool()> wanted = {});

/// open_gateway for a page that `ticket` was taken for: opened only while the ticket is current.
void open_ticketed(const std::shared_ptr<MainWindow>& main, const std::shared_ptr<platform::Window>& window,
                   uint64_t ticket, const url::Url& page, std::function<void()> issued = {});

/// While the gateway is down: the main window (when open) shows the boot page. Any thread.
void show_boot_page(MainWindow& main);

/// Once a restarted gateway is up: the main window (when open) goes back to the page it showed
/// (the mode page when it had shown none) with the gateway's current token. With an application
/// origin in force, the new gateway is first told it again (POST "/local/mode" {"origin"}); when
/// it refuses, the window shows the mode page instead. Blocking (one request): the blocking pool.
void return_to_page(MainWindow& main);

/// The upstream or the configured origins changed: the main window, if open, stops loading from the
/// hosts they name before any later navigation. Any thread.
void known_hosts_changed(MainWindow& main);

/// Hands `origins` to the page's `window.renderEnterpriseOrigins`, when the page defines it.
void inject_origins(platform::Window& window, const Json& origins);

/// The initialisation script of the main window for the gateway `base`.
std::string init_script(std::string_view base);

}  // namespace vantoro::window
