// The GTK classes behind Platform, App and Window. Internal to src/platform/gtk.
//
// Threading: GTK objects are touched on the main thread only. Public methods check where they
// are called from; off the main thread they hand the work to the main loop (main_thread.h). The
// window registry and the "open" flags are the only state read from other threads.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/factory.h"
#include "platform/platform.h"
#include "platform/posix/paths.h"
#include "platform/posix/single_instance.h"
#include "platform/posix/task_pool.h"
#include "platform/gtk/status_item.h"

namespace vantoro::platform::gtk {

// The portable pieces this backend uses from platform/posix.
using posix::app_data_dir_for;
using posix::current_executable;
using posix::HandOver;
using posix::HandOverServer;
using posix::InstanceSlot;
using posix::resource_dir_for;
using posix::TaskPool;

class GtkApp;
class GtkPlatform;

/// A top-level GtkWindow holding the menu bar slot and one WebKitWebView.
class GtkWebWindow : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(GtkApp* app, WindowOptions options);
  ~GtkWebWindow() override;

  /// Main thread: builds the widgets and shows the window; the loop starts loading the initial URL
  /// as soon as the caller is done. With a
  /// `related` view, the new view runs in that view's web process instead of starting its own.
  Result<void> build(WebKitWebContext* context, WebKitWebView* related);

  const std::string& label() const override { return label_; }
  bool is_open() const override { return open_; }
  Result<void> navigate(const std::string& url) override;
  Result<void> eval(const std::string& script) override;
  void eval_then(const std::string& script, std::function<void()> done) override;
  void set_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) override;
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

  // Main thread only; null once the window is gone.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  /// Puts `menu_bar` (or nothing) at the top of the window, replacing the earlier one.
  void install_menu_bar(GtkWidget* menu_bar);
  /// The window-event hook, for the kDestroyed call the application makes.
  const std::function<void(WindowEvent)>& window_event_hook() const {
    return options_.hooks.window_event;
  }

 private:
  Result<void> request(std::function<void(GtkWebWindow&)> op);
  Result<bool> query(std::function<bool(GtkWebWindow&)> op);
  /// Main thread: loads `url` now, or once the content rules are in force.
  void load(const std::string& url);
  /// Main thread: compiles the content rules of the options, if any; loads wait for them.
  void start_content_rules();
  static void on_rules_compiled(GObject*, GAsyncResult*, gpointer pending);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
  static void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                                       gpointer self);
  static void on_main_request_sent(WebKitWebResource*, WebKitURIRequest*, WebKitURIResponse*,
                                   gpointer self);
  /// A request of the main frame's own load: asks the navigation hook again, as the main frame's,
  /// about a navigation decided before its frame was known. False: stop the load.
  bool main_frame_request(const std::string& url);
  /// True when `url`'s host is one of the options' unloadable hosts.
  bool unloadable(const std::string& url) const;

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_inspector_open(WebKitWebInspector*, gpointer self);
  static void on_inspector_closed(WebKitWebInspector*, gpointer self);
  void start_initial_load();

  GtkApp* app_;
  WindowOptions options_;
  std::string label_;
  std::atomic<bool> open_{false};
  // Main-thread state.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebInspector* inspector_ = nullptr;
  GtkWidget* menu_slot_ = nullptr;
  bool devtools_ = false;
  bool fullscreen_ = false;
  bool rules_pending_ = false;
  bool rules_active_ = false;
  // Navigations allowed before their frame was known (as a sub-frame would be), oldest first; the
  // main frame's load events tell which were its own.
  std::deque<Navigation> unclassified_;
  std::optional<std::string> deferred_load_;
  std::string own_load_;       // the window's own latest load, until its navigation decision
  std::string committed_uri_;  // the document the main frame shows
  // The initial URL, until the loop starts loading it (a navigation before that replaces it).
  std::string initial_url_;
};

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
  static void on_window_mapped(GtkWidget*, gpointer self);
  void hand_over_arrived(HandOver hand_over);
  [[noreturn]] void finish(int code);
  [[noreturn]] void restart_from_path(std::optional<std::filesystem::path> executable);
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
  /// The executable as it was when the process started (links resolved), if known.
  const std::optional<std::filesystem::path>& started_executable() const { return started_exe_; }
  WebKitWebContext* web_context() const { return context_; }

 private:
  bool display_ok_;
  std::vector<std::string> argv_;
  std::optional<std::filesystem::path> started_exe_;
  AssetSource assets_;
  std::unique_ptr<InstanceSlot> slot_;
  WebKitWebContext* context_ = nullptr;
  bool built_ = false;
};

/// Closes `window` as the user's close button would: delete-event (the close-requested hook), then
/// destruction unless a handler kept it. Main thread.
void close_like_the_user(GtkWindow* window);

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

// The embedded-page scheme (asset_scheme.cc): registers the handler on `context`.
void register_page_scheme(WebKitWebContext* context, AssetSource assets);

}  // namespace vantoro::platform::gtk
