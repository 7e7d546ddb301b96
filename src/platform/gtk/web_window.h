// GtkWebWindow: one webview window (a GtkWindow, its menu-bar slot and a WebKitWebView) with the
// hooks of its WindowOptions wired to WebKit's signals. Internal to src/platform/gtk.
//
// The class is defined over five files, one job each (and what shows around the page in
// page_chrome.h's):
//   web_window.cc                the widgets, the initial load, the window's life and its state
//   web_window_requests.cc       the Window methods (navigate, eval, cookies, zoom, close, ...)
//   web_window_navigation.cc     WebKit's navigation and load signals, through the FrameClassifier
//   web_window_content_rules.cc  compiling the content rules; loads wait until they are in force
//   web_window_page_limits.cc    no service workers; printing only right after the user's input
//
// Threading: GTK objects are touched on the main thread only. Public methods check where they are
// called from; off the main thread they hand the work to the main loop (main_thread.h). The "open"
// flag is the only state read from other threads.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frame_classifier.h"
#include "platform/platform.h"

namespace vantoro::platform::gtk {

class GtkApp;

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
  Result<void> set_unloadable_hosts(std::vector<std::string> hosts) override;

  // Main thread only; null once the window is gone.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  /// Puts `menu_bar` (or nothing) at the top of the window, replacing the earlier one.
  void install_menu_bar(GtkWidget* menu_bar);
  /// The window-event hook, for the kDestroyed call the application makes.
  const std::function<void(WindowEvent)>& window_event_hook() const {
    return options_.hooks.window_event;
  }
  /// The window's hooks (page_chrome.h's pieces call them).
  const WindowHooks& hooks() const { return options_.hooks; }
  /// The window of a widget that carries one (the GtkWindow or the WebKitWebView), or null.
  static GtkWebWindow* of_widget(gpointer widget);

 private:
  Result<void> request(std::function<void(GtkWebWindow&)> op);
  Result<bool> query(std::function<bool(GtkWebWindow&)> op);
  /// Main thread: loads `url` now, or once the content rules are in force.
  void load(const std::string& url);
  void start_initial_load();
  /// Main thread: wires the navigation and load signals of the view (web_window_navigation.cc).
  void connect_navigation_signals();
  /// Main thread: service workers off, the print request and the input it waits for
  /// (web_window_page_limits.cc).
  void connect_page_limits();
  static gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self);

  /// Main thread: compiles the content rules of the options, if any; loads wait for them.
  void start_content_rules();
  struct RulesPending;
  static void compile_rules(std::unique_ptr<RulesPending> pending);
  static void on_rules_compiled(GObject*, GAsyncResult*, gpointer pending);
  /// Main thread: puts `filter` (null: none) in force for `hosts`; waiting loads go on.
  void rules_in_force(WebKitUserContentFilter* filter, std::vector<std::string> hosts);
  /// Main thread: no rules can be had; the window loads nothing more and says why.
  void rules_unavailable(const std::string& detail);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
  static void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                                       gpointer self);
  static void on_main_request_sent(WebKitWebResource*, WebKitURIRequest*, WebKitURIResponse*,
                                   gpointer view);
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_inspector_open(WebKitWebInspector*, gpointer self);
  static void on_inspector_closed(WebKitWebInspector*, gpointer self);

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
  bool rules_pending_ = false;      // loads wait: no rules in force yet (for good once none could be had)
  unsigned rules_generation_ = 0;   // the latest compilation; older ones are dropped
  // Which frame each navigation is for, and the document the main frame shows.
  FrameClassifier frames_;
  bool load_committed_ = false;     // the main frame's current load has shown its document
  std::optional<std::string> deferred_load_;
  // The initial URL, until the loop starts loading it (a navigation before that replaces it).
  std::string initial_url_;
  // When the user last clicked, typed or touched in the view (zero: never).
  std::chrono::steady_clock::time_point last_user_input_{};
};

/// Closes `window` as the user's close button would: delete-event (the close-requested hook), then
/// destruction unless a handler kept it. Main thread.
void close_like_the_user(GtkWindow* window);

}  // namespace vantoro::platform::gtk
