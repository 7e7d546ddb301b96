// The GTK classes behind Platform, App and Window. Internal to src/platform/gtk.
//
// Threading: GTK objects are touched on the main thread only. Public methods check where they
// are called from; off the main thread they hand the work to the main loop (main_thread.h). The
// window registry and the "open" flags are the only state read from other threads.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/factory.h"
#include "platform/platform.h"
#include "system/paths.h"
#include "system/single_instance.h"
#include "system/task_pool.h"
#include "platform/window_fit.h"
#include "platform/gtk/status_item.h"
#include "platform/gtk/web_window.h"

namespace vantoro::platform::gtk {

// The portable pieces this backend uses from the system layer.
using system::app_data_dir_for;
using system::current_executable;
using system::HandOver;
using system::HandOverServer;
using system::InstanceSlot;
using system::resource_dir_for;
using system::TaskPool;

class GtkPlatform;

/// The application: event loop, exit rules, windows, menu, pools, paths.
class GtkApp : public App {
 public:
  GtkApp(GtkPlatform& platform, config::AppConfig config, std::unique_ptr<InstanceSlot> slot);
  ~GtkApp() override;

  Platform& platform() override;
  /// The configuration the backend was built with (identity, cache folder, about dialog).
  const config::AppConfig& config() const { return config_; }
  [[noreturn]] void run(RunHooks hooks) override;
  bool run_on_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  [[noreturn]] void restart() override;
  [[noreturn]] void restart_from(const std::filesystem::path& executable) override;
  void set_dock_visible(bool visible) override;
  void set_status_item(StatusItem item) override;
  bool show_status_item() override;
  Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::string asset_url(std::string_view path) const override;
  Result<void> set_menu(std::vector<MenuItem> menu_bar,
                        std::function<void(const std::string& id)> handler) override;
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> resource_dir() override;

  // Main thread, for the windows and the menu.
  /// A window is gone: frees its label, then (from the loop) runs its kDestroyed hook and the
  /// last-window rule.
  void window_destroyed(const std::shared_ptr<GtkWebWindow>& window);
  /// The registered window for a GtkWindow, or null.
  std::shared_ptr<GtkWebWindow> find_by_widget(GtkWindow* widget);
  /// The menu bar for a new window (null when no menu is set).
  GtkWidget* build_menu_bar(GtkWindow* target);
  /// Carries out a menu choice aimed at `target` (the window whose menu or shortcut it was).
  void menu_chosen(const MenuItem& item, GtkWindow* target);
  /// Asks the loop to end: kExitRequested (without a code it may be prevented), then the end.
  void request_exit(std::optional<int> code);
  /// Opens the about dialog over `parent`.
  void show_about(GtkWindow* parent);
  /// Gives the activation that a second start or the tray item brought (if any, once) to `window`
  /// before it is presented, so the desktop lets it take the focus.
  void apply_activation(GtkWindow* window);
  void set_activation(std::string token);
  /// Connects what the application follows on each of its windows; before the window is first
  /// shown, so that its first map counts too.
  void watch_window(GtkWindow* window);
  /// The standard item "hide": the windows go to the status item where the desktop has a tray,
  /// otherwise they are minimized.
  void hide_windows();

 private:
  static gboolean on_start(gpointer self);
  static gboolean on_signal(gpointer self);
  /// Starts the server thread that reads second starts' hand-overs and posts them to the loop.
  void serve_hand_overs();
  void deliver(RunEventKind kind, ExitRequest* request = nullptr);
  /// The status item's show entry: hidden windows back, then a reopen.
  void status_item_show(const std::string& token, uint32_t timestamp);
  /// The status item could not be registered after it was shown: no window stays out of reach.
  void status_item_lost();
  static void on_window_mapped(GtkWidget*, gpointer self);
  void hand_over_arrived(HandOver hand_over);
  [[noreturn]] void finish(int code);
  [[noreturn]] void restart_from_path(std::optional<std::filesystem::path> executable);
  void wind_down();
  [[noreturn]] void restart_now(std::optional<std::filesystem::path> executable);
  void end_windows();
  void connect_accelerators();
  std::vector<std::shared_ptr<GtkWebWindow>> open_windows();

  GtkPlatform& platform_;
  config::AppConfig config_;
  std::unique_ptr<InstanceSlot> slot_;
  std::unique_ptr<HandOverServer> hand_overs_;
  RunHooks hooks_;
  GMainLoop* loop_ = nullptr;
  TaskPool pool_;
  TaskPool blocking_pool_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> windows_;

  // Main-thread state.
  std::vector<MenuItem> menu_;
  bool menu_set_ = false;
  std::function<void(const std::string&)> menu_handler_;
  GtkAccelGroup* accel_group_ = nullptr;
  std::vector<GClosure*> accel_closures_;
  bool exiting_ = false;
  bool exit_delivered_ = false;
  // The activation a second start or a tray click brought, until a window is presented with it.
  // A reopen may make its window only once the gateway has answered, so it waits a while.
  static constexpr std::chrono::seconds kActivationLifetime{60};
  std::string activation_;
  std::chrono::steady_clock::time_point activation_until_;
  std::optional<StatusItem> status_item_;
  std::unique_ptr<StatusNotifier> status_;
};

/// What exists before the application: dialogs, opener, the instance slot, the builder.
class GtkPlatform : public Platform {
 public:
  GtkPlatform(bool display_ok, std::vector<std::string> argv, AssetSource assets);

  void show_message(const MessageDialog& dialog, std::function<void(bool)> done) override;
  bool show_message_and_wait(const MessageDialog& dialog) override;
  void pick_folder(const FolderDialog& dialog,
                   std::function<void(std::optional<FolderChoice>)> done) override;
  Result<void> open_url(const std::string& url) override;
  std::optional<std::filesystem::path> executable_path() override;
  bool claim_single_instance(const std::string& identifier,
                             const std::vector<std::string>& args) override;
  Result<std::unique_ptr<App>> build_app(const config::AppConfig& config) override;

  const std::vector<std::string>& argv() const { return argv_; }
  /// The token this start was launched with, which a second start hands over (see make_platform).
  void set_activation_token(std::string token) { activation_token_ = std::move(token); }
  WebKitWebContext* web_context() const { return context_; }

 private:
  bool display_ok_;
  std::vector<std::string> argv_;
  std::optional<std::filesystem::path> started_exe_;
  std::string activation_token_;
  AssetSource assets_;
  std::unique_ptr<InstanceSlot> slot_;
  WebKitWebContext* context_ = nullptr;
  bool built_ = false;
};

/// The GtkWindow of a platform window that is still open, for dialogs' transient parent.
GtkWindow* parent_window(const std::shared_ptr<Window>& window);

// Dialogs, main thread (dialogs.cc). `done` runs once, from the loop, when the dialog closes.
void show_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done);
void show_folder_dialog(const FolderDialog& dialog,
                        std::function<void(std::optional<FolderChoice>)> done);
/// Shows the dialog and runs a loop of its own until it is answered; for the thread that owns GTK
/// when nothing else can carry the dialog (before the main loop, or right before the end).
bool wait_for_message_dialog(const MessageDialog& dialog);

// The program's name, window class and window icons (app_identity.cc). `name_the_program` runs
// before gtk_init, `set_window_identity` after it, before any window exists; main thread.
void name_the_program();
void set_window_identity(const std::filesystem::path& resource_dir);

// Puts the Chinese translations first for this process's own toolkit texts in every UTF-8 session
// (and turns the plain C locale into C.UTF-8 for it), leaving children the user's environment
// (session_locale.cc). Before gtk_init, on the first thread.
void prefer_chinese_translations();
// Writes the boot-log line of a session without the Chinese locale, once the log is in place.
void log_locale_note();

// The work area of the monitor `window` is on (or a new window opens on), in logical pixels; empty
// when unknown. `fit_to_work_area` fits a window's inner size into it (work_area.cc).
Size work_area_for(GtkWindow* window);
FittedWindow fit_to_work_area(GtkWindow* window, Size wanted, Size minimum);

// Follows the desktop's dark style from now on (desktop_style.cc): called as the first window or
// dialog is built, not at start, since GTK's settings load the theme, which the start need not wait
// for. Main thread; later calls return at once.
void follow_desktop_style();

// Gives `context` the environment this process inherited, for a program launched through GIO.
void hand_down_inherited_environment(GAppLaunchContext* context);

// Sets the web views' proxies (web_proxy.cc): the system's for other sites, never for loopback or
// the command host. Main thread, before the first view exists.
void apply_proxy_plan(WebKitWebContext* context);

// The web views' languages: the session's, as language tags (web_context_languages.cc). Main
// thread, before the first view exists.
void apply_web_languages(WebKitWebContext* context);

// The embedded-page scheme (asset_scheme.cc): registers the handler on `context`.
void register_page_scheme(WebKitWebContext* context, AssetSource assets);

}  // namespace vantoro::platform::gtk
