// A recording fake of the window-shell layer, so that every hook and handler can be tested without
// a display.
//
// FakePlatform answers dialogs from a script (queued answers, given at once inside the show call; an
// empty queue means "dismissed") and records what was shown and opened. With `hold_dialogs` set, a
// dialog without a queued answer stays open until the test closes it (close_message, close_folder),
// in any order, so that dialogs open at the same time can be answered one by one. FakeApp keeps posted tasks in queues that the test runs with
// run_pending() — the test thread plays the main thread; with `event_loop_until` set, FakeApp::run is
// that loop itself, so a whole `run` can be driven to its exit. FakeWindow records every request in `log`
// as one line per call ("navigate URL", "eval SCRIPT", "cookie NAME=VALUE ...", "zoom 1.5", ...).
// All records are guarded by mutexes, so code under test may call in from other threads.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vantoro::testing {

class FakeApp;

/// Window options with only a label, for windows whose content does not matter.
inline platform::WindowOptions labelled(const char* label) {
  platform::WindowOptions options;
  options.label = label;
  return options;
}

class FakeWindow : public platform::Window {
 public:
  FakeWindow(FakeApp* app, platform::WindowOptions options);

  const std::string& label() const override { return options_.label; }
  bool is_open() const override;
  Result<void> navigate(const std::string& url) override;
  Result<void> eval(const std::string& script) override;
  /// Records "eval SCRIPT"; `done` goes to the app's main-thread queue (run_pending runs it), or
  /// with `hold_scripts` waits for release_scripts.
  void eval_then(const std::string& script, std::function<void()> done) override;
  void set_cookie(const platform::Cookie& cookie, std::function<void(Result<void>)> done) override;
  Result<void> set_title(const std::string& title) override;
  Result<void> set_zoom(double factor) override;
  Result<bool> devtools_open() override;
  Result<void> set_devtools_open(bool open) override;
  Result<bool> fullscreen() override;
  Result<void> set_fullscreen(bool on) override;
  Result<void> unminimize() override;
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<void> close() override;
  /// Keeps the hosts (not in the request log): see unloadable_hosts().
  Result<void> set_unloadable_hosts(std::vector<std::string> hosts) override;

  /// The options the window was made from; tests fire its hooks.
  const platform::WindowOptions& options() const { return options_; }
  /// Every request so far, one line each.
  std::vector<std::string> log() const;
  /// Only the lines that start with `prefix` (e.g. "navigate "), with the prefix removed.
  std::vector<std::string> log_of(const std::string& prefix) const;
  std::vector<platform::Cookie> cookies() const;
  void clear_log();
  double zoom() const;
  std::string title() const;
  /// The unloadable hosts in force: the options', or the latest set_unloadable_hosts.
  std::vector<std::string> unloadable_hosts() const;

  /// Destroys the window as the user closing it would: unregisters it and fires kDestroyed.
  void destroy();

  // Failure injection.
  bool fail_requests = false;  // every request fails with "fake window error"
  bool fail_cookies = false;   // set_cookie reports "fake cookie error"
  bool fail_queries = false;   // devtools_open / fullscreen fail
  bool hold_cookies = false;   // set_cookie keeps its completion until release_cookies
  bool hold_scripts = false;   // eval_then keeps its completion until release_scripts

  /// Runs the held set_cookie completions, in order.
  void release_cookies();
  /// Runs the held eval_then completions, in order (the page has run the scripts).
  void release_scripts();

 private:
  Result<void> record(std::string line);

  FakeApp* app_;
  platform::WindowOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<platform::Cookie> cookies_;
  std::vector<std::function<void()>> held_cookies_;
  std::vector<std::function<void()>> held_scripts_;
  bool open_ = true;
  bool devtools_ = false;
  bool fullscreen_ = false;
  double zoom_ = 1.0;
  std::string title_;
  std::vector<std::string> unloadable_hosts_;
};

class FakePlatform : public platform::Platform {
 public:
  void show_message(const platform::MessageDialog& dialog, std::function<void(bool)> done) override;
  bool show_message_and_wait(const platform::MessageDialog& dialog) override;
  void pick_folder(const platform::FolderDialog& dialog,
                   std::function<void(std::optional<platform::FolderChoice>)> done) override;
  Result<void> open_url(const std::string& url) override;
  std::optional<std::filesystem::path> executable_path() override { return exe_path; }
  bool claim_single_instance(const std::string& identifier,
                             const std::vector<std::string>& args) override;
  Result<std::unique_ptr<platform::App>> build_app(const config::AppConfig& config) override;

  // Script and record.
  void answer_dialog(bool confirm);                         // queue one answer
  void answer_folder(std::optional<platform::FolderChoice> choice);
  std::vector<platform::MessageDialog> dialogs() const;
  std::vector<platform::FolderDialog> folder_dialogs() const;
  std::vector<std::string> opened_urls() const;
  /// How many message dialogs were shown with show_message_and_wait.
  int waited_dialogs() const;

  /// Dialogs without a queued answer stay open (a waiting show waits up to 30 s, then is dismissed).
  bool hold_dialogs = false;
  /// The dialogs open now, oldest first.
  std::vector<platform::MessageDialog> open_messages() const;
  std::vector<platform::FolderDialog> open_folders() const;
  /// Closes the open dialog at `index` (oldest first) with this answer; false when there is none.
  bool close_message(size_t index, bool confirm);
  bool close_folder(size_t index, std::optional<platform::FolderChoice> choice);

  std::optional<std::filesystem::path> exe_path = std::filesystem::path("/opt/Vantoro.app/Contents/MacOS/Vantoro");
  bool another_instance_running = false;
  std::string build_error;  // non-empty: build_app fails with it
  bool fail_open = false;
  /// Runs on each application build_app makes, before it is handed out (its folders, say).
  std::function<void(FakeApp&)> on_build;
  /// Set: the applications build_app makes run an event loop in `run` after the setup hook: the
  /// posted tasks run on the calling thread until an exit is asked for or `event_loop_until`
  /// holds (then the exit is asked for with 0), at most a minute. The exit then goes to the
  /// hooks as the window shell delivers it (an exit request with its code, then the exit), and
  /// `run` throws FakeProcessEnd{"exit CODE"} ({"event loop timed out"} after the minute).
  std::function<bool(FakeApp&)> event_loop_until;

 private:
  mutable std::mutex mutex_;
  std::deque<bool> answers_;
  std::deque<std::optional<platform::FolderChoice>> folder_answers_;
  std::vector<platform::MessageDialog> dialogs_;
  std::vector<platform::FolderDialog> folder_dialogs_;
  std::vector<std::string> opened_;
  int waited_ = 0;
  std::vector<std::pair<platform::MessageDialog, std::function<void(bool)>>> open_messages_;
  std::vector<std::pair<platform::FolderDialog, std::function<void(std::optional<platform::FolderChoice>)>>>
      open_folders_;
};

/// Thrown by FakeApp::run and FakeApp::restart, which must not return.
struct FakeProcessEnd {
  std::string why;
};

class FakeApp : public platform::App {
 public:
  explicit FakeApp(FakePlatform* platform = nullptr, config::AppConfig config = {});

  platform::Platform& platform() override { return *platform_; }
  [[noreturn]] void run(platform::RunHooks hooks) override;
  bool run_on_main(std::function<void()> task) override;
  /// True on the fake's main thread (the one that made it, or the one running its event loop in
  /// `run`) and inside a main-thread task (also one that `main_inline` runs on the posting thread);
  /// false elsewhere and inside the async and blocking tasks that `run_pending` runs.
  bool on_main_thread() const override;
  void exit(int code) override;
  [[noreturn]] void restart() override;
  [[noreturn]] void restart_from(const std::filesystem::path& executable) override;
  void set_dock_visible(bool visible) override;
  void set_status_item(platform::StatusItem item) override;
  /// Records "show"; answers with `status_item_available` (and false while none is described).
  bool show_status_item() override;
  Result<std::shared_ptr<platform::Window>> create_window(platform::WindowOptions options) override;
  std::shared_ptr<platform::Window> window(std::string_view label) override;
  std::string asset_url(std::string_view path) const override;
  Result<void> set_menu(std::vector<platform::MenuItem> menu_bar,
                        std::function<void(const std::string& id)> handler) override;
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> resource_dir() override;

  /// Runs queued main-thread tasks, async tasks and blocking tasks (in posting order, each queue in
  /// turn) until all queues are empty. Returns how many ran.
  int run_pending();
  /// The fake window with this label (nullptr when none is open).
  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  /// Every window ever created, in order.
  std::vector<std::shared_ptr<FakeWindow>> all_windows() const;

  std::vector<int> exit_codes() const;
  int restarts() const;
  /// The executable of every restart, in order: empty for restart(), the path for restart_from().
  std::vector<std::filesystem::path> restart_targets() const;
  std::vector<bool> dock_requests() const;
  /// Whether the desktop has a tray host (the answer of show_status_item); true by default.
  std::atomic<bool> status_item_available{true};
  /// The described status item, if any, and how often it was shown.
  std::optional<platform::StatusItem> status_item() const;
  int status_item_shows() const;
  const std::vector<platform::MenuItem>& menu() const { return menu_; }
  /// Calls the installed menu handler as a menu choice would.
  void choose_menu(const std::string& id);

  // Settings and failure injection.
  std::filesystem::path data_dir = "/tmp/vantoro-fake/data";
  std::filesystem::path resources = "/tmp/vantoro-fake/Resources";
  std::string data_dir_error;      // non-empty: app_data_dir fails with it
  std::string resource_dir_error;  // non-empty: resource_dir fails with it
  std::string create_window_error; // non-empty: create_window fails with it
  std::string menu_error;          // non-empty: set_menu fails with it
  bool loop_ended = false;         // true: run_on_main drops tasks and returns false
  bool main_inline = false;        // true: run_on_main runs the task at once, on the calling thread

 private:
  friend class FakeWindow;
  void forget_window(const std::string& label);

  FakePlatform own_platform_;
  FakePlatform* platform_;
  std::atomic<std::thread::id> main_thread_{std::this_thread::get_id()};
  config::AppConfig config_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> main_tasks_, async_tasks_, blocking_tasks_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<std::shared_ptr<FakeWindow>> all_windows_;
  std::vector<int> exit_codes_;
  std::vector<bool> dock_requests_;
  std::optional<platform::StatusItem> status_item_;
  int status_item_shows_ = 0;
  int restarts_ = 0;
  std::vector<std::filesystem::path> restart_targets_;
  std::vector<platform::MenuItem> menu_;
  std::function<void(const std::string&)> menu_handler_;
};

}  // namespace vantoro::testing
