// The main window ("main") and `MainWindow`, the one object that owns the gateway's view in it: the
// window's label, the view state (zoom, origins, upstream, local mode, the page shown) and the page
// choices.
//
// `MainWindow` lives on the main sequence (the main thread) and every method of it runs there,
// checked in debug and test builds (window/main_sequence.h). Other threads reach it only through
// its `GatewayLink` (window/gateway_link.h): the token and the client, the control-event reader's
// lines, the gateway's end, and the posting of work here:
// - the window's hooks and the menu's choices arrive here already;
// - the control-event reader's lines and the gateway's end are posted here by the link, in the
//   order they are taken;
// - every gateway request runs on the blocking pool, never here, and its answer comes back as a
//   posted task (a settings answer, a mode answer, the restarted gateway's).
// Each page the shell opens by itself is a page choice that supersedes every earlier one. An answer
// that leads to a page (the mode page after its settings request) opens it only while the choice it
// answers is still the latest; as choices and answers are handled one at a time in the order they
// reach the main sequence, a later choice of the user or the gateway is never undone by an earlier
// one's slow answer. A late settings answer still brings its origin list, and its local mode unless
// a later choice has set the mode itself (an application entered meanwhile stays in force).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "common/locked.h"
#include "common/result.h"
#include "platform/window_labels.h"
#include "runtime/gateway_client.h"
#include "url/url.h"
#include "window/gateway_link.h"
#include "window/main_sequence.h"
#include "window/navigation_rules.h"
#include "window/page_recovery.h"
#include "window/view_state.h"

namespace vantoro::platform {
class App;
class Window;
struct Navigation;
enum class PageLoad;
enum class PageProcessEnd;
}  // namespace vantoro::platform

namespace vantoro::window {

struct ModeAnswer;

/// The answer to a settings request sent before the window asks for it.
using SettingsAnswer = std::shared_future<Result<runtime::Snapshot>>;

/// The gateway's view in the main window. Made with std::make_shared (its window hooks and the
/// tasks posted to it hold it). Main sequence only, apart from `link()`, `app()` and `post`.
class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  MainWindow(platform::App& app, runtime::GatewayClient gateway);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  /// The face other threads use. Any thread.
  GatewayLink& link() { return link_; }
  const GatewayLink& link() const { return link_; }
  /// The application; never changes. Any thread.
  platform::App& app() const { return app_; }
  /// The link's, for the main sequence's own code (other threads ask the link).
  const std::string& base() const {
    VANTORO_ON_MAIN_SEQUENCE(app_);
    return base_;
  }
  runtime::GatewayClient client() const {
    VANTORO_ON_MAIN_SEQUENCE(app_);
    return link_.client();
  }
  std::shared_ptr<platform::Window> window() const {
    VANTORO_ON_MAIN_SEQUENCE(app_);
    return link_.window();
  }

  /// The view state.
  ViewState& view() {
    VANTORO_ON_MAIN_SEQUENCE(app());
    return view_;
  }
  const ViewState& view() const {
    VANTORO_ON_MAIN_SEQUENCE(app());
    return view_;
  }

  // --- Page choices: the menu, the window's hooks, the messages below -------------------------

  /// Switches the main window to an application origin, or back to the mode page when `origin` is
  /// blank (after a settings request on the blocking pool: the page opens when it has been
  /// answered).
  void navigate_origin(const std::string& origin) { navigate_to(destination(base(), origin), {}); }

  /// Re-reads the settings on the blocking pool, then applies them and opens the mode page (a
  /// failed request still opens the page), unless another page was chosen meanwhile.
  void show_mode();
  /// Opens one of the gateway's areas ("/local/framework", "/local/skills", "/local/models").
  void show_area(std::string_view path);

  /// Posts the mode page's choice (the command URL's query, still encoded) to the gateway from the
  /// blocking pool and carries out the answer here: enter the application named by "navigate", or
  /// take a new origin list, or show the gateway's refusal in the page. The choice is a page choice:
  /// its page or refusal is shown only while it is still the latest.
  void apply_mode(const std::string& query);

  /// Asks the page to reload its data (the 'chat:refresh' event); `done` (may be empty) runs once
  /// the page has run the event, or at once without a window. While a page the shell opened is
  /// still loading, the event waits for it: it goes to the page that is current, not to the one the
  /// navigation leaves. At most one refresh waits; a second one meanwhile merges into it.
  void refresh(std::function<void()> done);

  /// Shows the update page (its address, a page of the shell's own) in the main window when there
  /// is one: a page choice of its own, so that no answer to an earlier choice moves the window off
  /// it. It never counts as a page of the gateway's: a restarted gateway brings the window back to
  /// the gateway page shown before it.
  void show_update_page(const std::string& page);

  /// Stores `factor` clamped to 0.5..3.0 and applies it to the main window when there is one.
  void set_zoom(double factor);

  /// The upstream or the configured origins changed: the main window, if open, stops loading from
  /// the hosts they name before any later navigation.
  void known_hosts_changed();

  // --- The gateway's restarts --------------------------------------------------------------

  /// A restarted gateway is up with `token`: the main window (when open) goes back to the page it
  /// showed (the mode page when it had shown none). With an application in force, the new gateway is
  /// first told it again in its own terms: the body of the accepted mode request that entered it is
  /// posted again, as it was sent (from the blocking pool). Without such a request (the application
  /// came from the settings or a navigate line), the new gateway's settings must name it as their
  /// default origin. When it refuses, or does not name it, the window shows the mode page instead.
  void gateway_up(std::string token);

  // --- Opening and the window's own reports ---------------------------------------------------

  /// What happens when the window cannot keep its pages apart and loads nothing more (its content
  /// rules cannot be had): `handler` gets the user's message. Set before `open_main`; without one
  /// the message goes to the boot log and the application exits with code 1.
  void set_unusable_handler(std::function<void(const std::string& message)> handler) {
    unusable_ = std::move(handler);
  }
  void window_unusable(const std::string& message) const;

  /// The settings request of the next `open_main`, sent already (the boot sends it the moment the
  /// gateway is ready, while the main thread may still be busy): that opening takes this answer
  /// instead of asking again.
  void settings_sent(SettingsAnswer answer) { sent_ = std::move(answer); }

  /// The main-thread half of `open_main`, given the settings request's outcome: records the
  /// settings and creates the window. Succeeds without doing anything when the window exists.
  Result<void> open_with(const Result<runtime::Snapshot>& settings);

  /// The window's page process ended (page_recovery.cc): logs why and, while the budget allows,
  /// loads the page shown again (true); false leaves it to the user's 重新加载.
  bool page_process_ended(platform::PageProcessEnd why);
  /// Loads the page last shown again, through the gateway when it is the gateway's.
  void reload_shown_page();

 private:
  /// A settings answer: `latest` tells whether the choice it answers is still the latest (only then
  /// may it move the page).
  using Then = std::function<void(const Result<runtime::Snapshot>&, bool latest)>;

  /// `navigate_origin`; `issued`, when given, runs once an application page's navigation has been
  /// handed to the webview, and at once for the mode page or when there is no window.
  void navigate_to(const Destination& to, std::function<void()> issued);

  /// A new page choice, which makes every earlier one stale.
  uint64_t choose() { return ++choice_; }
  bool is_latest(uint64_t choice) const { return choice_ == choice; }
  /// `choice` has set the local mode and the application in force: an answer to an earlier choice
  /// still brings its origin list, but no longer its mode.
  void mode_set_by(uint64_t choice) { mode_choice_ = choice; }
  bool mode_is_of(uint64_t choice) const { return mode_choice_ <= choice; }

  /// Runs `task` on the main sequence, after every task posted before it. Any thread.
  void post(std::function<void(MainWindow&)> task) const { (void)link_.post(std::move(task)); }
  /// The gateway has ended (posted by the link): the boot page, as a page choice of its own.
  void show_boot_page();
  /// The settings request on the blocking pool, its answer to `then` here. At most one such request
  /// is under way; one asked for meanwhile waits for it and replaces any other waiting one (whose
  /// choice is older by then, and whose answer the later request brings as well).
  void settings_then(uint64_t choice, Then then);
  void start_settings(uint64_t choice, Then then);
  void settings_answered();

  /// The token cookie, then `page`, in the main window; the navigation happens only while `choice`
  /// (when given) is still the latest when the cookie is in. Nothing while the gateway is down (no
  /// token). `issued` runs either way.
  void open_page(const url::Url& page, std::optional<uint64_t> choice, std::function<void()> issued = {});
  void open_page_on_gateway(std::string_view path, uint64_t choice, std::function<void()> issued = {});
  /// The shell has started a navigation of the main window: a refresh waits for its load.
  void navigation_started() { loading_ = true; }
  /// A load of the main window has finished (or the window is gone): a waiting refresh goes out.
  void load_finished();
  void mode_answered(const ModeAnswer& answer, uint64_t choice);
  void selection_failed(const std::string& text);
  void return_after_restart(uint64_t choice, const std::string& told, bool taken, std::string page);

  // The window's hooks.
  bool on_navigation(std::string& last_refusal, const platform::Navigation& navigation);
  void on_new_window(std::optional<std::chrono::steady_clock::time_point>& last_open, const std::string& url);
  void on_page_load(const std::string& start, uint64_t opened, bool& handed_over, platform::PageLoad event,
                    const std::string& url);

  friend class GatewayLink;

  platform::App& app_;
  const std::string base_;
  GatewayLink link_;
  ViewState view_;
  uint64_t choice_ = 0;
  uint64_t mode_choice_ = 0;
  /// The accepted mode request that entered the application in force: its body as sent, and the
  /// application's origin.
  struct Entered {
    Json body;
    std::string upstream;
  };
  std::optional<Entered> entered_;
  bool loading_ = false;
  /// The page the window was opened to show (the default origin's, or the mode page).
  std::string start_;
  /// The shell page other than the boot page (the update page) the window shows now, or empty.
  std::string shell_page_;
  /// The completions of the refreshes that wait for the page being loaded (one script for them all).
  std::vector<std::function<void()>> refresh_waiting_;
  bool settings_under_way_ = false;
  std::optional<std::pair<uint64_t, Then>> settings_waiting_;
  std::function<void(const std::string&)> unusable_;
  ReloadBudget reloads_;
  // The callers of an open_main under way: a second one joins it instead of asking again.
  friend void open_main(const std::shared_ptr<MainWindow>&, std::function<void(Result<void>)>);
  std::optional<std::vector<std::function<void(Result<void>)>>> opening_;
  std::optional<SettingsAnswer> sent_;
};

/// Opens the main window: the settings request runs on the blocking pool, then the window is made
/// on the main thread and `done` runs there with the outcome (the request's or the window shell's
/// error text on failure). When the window exists, `done` succeeds at once; while an opening is
/// under way, `done` waits for its outcome and no second request is made. Main sequence.
void open_main(const std::shared_ptr<MainWindow>& main, std::function<void(Result<void>)> done);

/// Hands `origins` to the page's `window.renderEnterpriseOrigins`, when the page defines it.
void inject_origins(platform::Window& window, const Json& origins);

/// The initialisation script of the main window for the gateway `base`.
std::string init_script(std::string_view base);

}  // namespace vantoro::window
