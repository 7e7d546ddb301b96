// The window-shell layer: everything the shell's logic needs from the desktop, behind one interface.
//
// The logic never includes GTK, GLib or WebKit headers; it talks to `Platform` (what exists before
// the application: dialogs, opener, executable path, building the application) and `App` (the
// running application: event loop, windows and webviews, menu, task pools, paths). It carries no
// application state: the logic keeps its own objects.
// src/platform/gtk/ implements both with GTK 3 and WebKitGTK 4.1; tests/support/ has a recording
// fake that answers dialogs from a script.
//
// Threading: unless a method says "main thread", it may be called from any thread. Window requests
// made off the main thread are handed to the event loop and carried out there; the call does not wait
// for the page. Hooks and the menu handler are always called on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/app_config.h"

namespace vantoro::platform {

class App;
class Window;

// ---------------------------------------------------------------------------------------------
// Windows and webviews

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

/// A top-level load: started, then finished with its page shown, or failed without (stopped,
/// refused by a rule or the navigation hook, unreachable): the page before it stays.
enum class PageLoad { kStarted, kFinished, kFailed };
enum class WindowEvent { kCloseRequested, kDestroyed };
enum class SameSite { kNone, kLax, kStrict };
/// Why the process that ran a window's pages ended.
enum class PageProcessEnd { kCrashed, kOutOfMemory, kTerminated };

/// A cookie for a webview's store. Without an expiry it is a session cookie.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::kLax;
};

/// What the webview knows of one navigation when it asks the navigation hook.
struct Navigation {
  std::string url;
  /// False for a navigation inside a sub-frame (an iframe): it never replaces the window's page.
  bool main_frame = true;
  /// True when the navigation follows a server redirect.
  bool redirect = false;
  /// The request's method: "GET", or "POST" for a form post.
  std::string method = "GET";
  /// The URL of the document the window showed when the navigation began ("" before the first).
  std::string document_url;
  /// The page that started the navigation, as its Referer header names it ("" when it names none).
  std::string referrer;
  /// True for the window's own loads: the initial page and `Window::navigate`.
  bool by_shell = false;
  /// False when the webview asks before it knows the frame: `main_frame` is then false, and a
  /// navigation of the main frame is asked about again, with `frame_known` true, once its load
  /// begins. A hook may act only on an answer whose frame is known.
  bool frame_known = true;
  /// True when, since the main frame's document was committed, a sub-frame was let load a document
  /// of another origin than that one's (a navigation whose frame is not known yet counts as a
  /// sub-frame's until its load shows otherwise).
  bool foreign_frames = false;
};

/// Callbacks of one window, all called on the main thread. Empty ones are not called.
struct WindowHooks {
  /// Every navigation of the webview's documents (links, scripts, redirects, reloads, sub-frames).
  /// Return true to allow it, false to cancel it. A webview that cannot tell the frame when the
  /// navigation starts asks first as for a sub-frame (`frame_known` false) and, when the main
  /// frame's load then begins, again as the main frame's (a false answer stops that load before its
  /// page is shown; for a host that is not unloadable it may already have been requested). An
  /// answer whose frame is not known must therefore act on nothing.
  std::function<bool(const Navigation& navigation)> navigation;
  /// A page asked for a new window (target "_blank", window.open). The platform always refuses the
  /// request after the hook: no second webview is ever created.
  std::function<void(const std::string& url)> new_window;
  /// Load progress of the top-level document.
  std::function<void(PageLoad, const std::string& url)> page_load;
  /// The document title changed (raw text, possibly blank).
  std::function<void(const std::string& title)> title_changed;
  /// Window life-cycle events; kDestroyed comes once, after the window is gone.
  std::function<void(WindowEvent)> window_event;
  /// The window cannot keep its pages apart as its options ask (the content rules for
  /// `cookie_origin` and `unloadable_hosts` could not be put in force anywhere), so it loads
  /// nothing more. The text says why, for the user.
  std::function<void(const std::string& message)> unusable;
  /// The process that ran the window's pages ended: the page is gone and the view blank. Return
  /// true when the hook has started loading a page again (the window says, over the page until
  /// the next load, why it was reloaded); false to have the window show, in place of the page, that
  /// it stopped, with a 重新加载 button whose click calls `reload_requested`. Without the hook
  /// the window shows that page, and the button reloads the page the view last showed.
  std::function<bool(PageProcessEnd why)> page_process_ended;
  std::function<void()> reload_requested;
};

/// What `App::create_window` builds.
struct WindowOptions {
  std::string label;                 // unique among open windows: "setup", "main"
  std::string url;                   // initial content: an absolute URL (see App::asset_url)
  std::string title;
  int width = 800, height = 600;     // inner size, logical pixels
  int min_width = 0, min_height = 0;
  Rgba background;                   // window and webview
  bool transparent_titlebar = false; // title bar drawn over the background colour; content below it
  std::string init_script;           // run in the top-level document before the page's own scripts
  /// When set (an origin "scheme://host[:port]"), `init_script` runs only in documents of exactly
  /// this origin.
  std::string init_script_origin;
  /// When set (an origin), the webview sends the cookies of this origin's host only to this exact
  /// origin: other ports and schemes of the same host get none, whoever asks (subresources,
  /// navigations, redirects).
  std::string cookie_origin;
  /// Origins whose pages may show notifications without asking (`cookie_origin` is one without
  /// saying), in this window and in every window that later shares its web process.
  std::vector<std::string> notification_origins;
  /// Hosts the webview never loads a document from, in any frame, on any scheme or port
  /// (serialised as in a URL: lower case, IPv6 in brackets); their images, scripts, fetches and
  /// WebSockets load as in a browser. Navigations to them still reach the navigation hook, and no
  /// document request leaves for them before it has decided. Until the rules for these options are
  /// in force, the window loads nothing.
  std::vector<std::string> unloadable_hosts;
  /// Hosts the webview never requests anything from (documents, sub-resources, sockets); list
  /// each also among `unloadable_hosts` so that navigations to them reach the hook the same way.
  std::vector<std::string> blocked_hosts;
  WindowHooks hooks;
};

/// A webview window. Handles stay valid after the window is destroyed; every request then fails
/// with a message and changes nothing.
class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  virtual const std::string& label() const = 0;
  /// False once the window has been destroyed.
  virtual bool is_open() const = 0;

  /// Navigates the webview (the navigation hook still decides).
  virtual Result<void> navigate(const std::string& url) = 0;
  /// Evaluates a script in the top-level document; the result is ignored.
  virtual Result<void> eval(const std::string& script) = 0;
  /// The same, and `done` runs once the page has run the script or could not: on the main thread
  /// when the request reached it, otherwise (window gone, loop ended) at once. Lets a caller keep
  /// at most one script of a kind under way.
  virtual void eval_then(const std::string& script, std::function<void()> done) = 0;
  /// Stores a cookie in the webview's cookie store. `done` runs on the main thread once the cookie
  /// is in (so that a navigation started from it carries the cookie), or with the failure.
  virtual void set_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) = 0;
  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<void> set_zoom(double factor) = 0;
  virtual Result<bool> devtools_open() = 0;
  virtual Result<void> set_devtools_open(bool open) = 0;
  virtual Result<bool> fullscreen() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
  /// Asks the window to close as if the user had closed it (asynchronous).
  virtual Result<void> close() = 0;
  /// Replaces the options' `unloadable_hosts`. The old rules hold until the new ones are in force,
  /// and loads go on meanwhile; a navigation to a host only the new list holds is refused at once
  /// until then, so nothing is requested from it.
  virtual Result<void> set_unloadable_hosts(std::vector<std::string> hosts) = 0;

 protected:
  Window() = default;
};

// ---------------------------------------------------------------------------------------------
// Menus

enum class StandardItem {
  kAbout, kHide, kHideOthers, kShowAll, kQuit, kCloseWindow,
  kUndo, kRedo, kCut, kCopy, kPaste, kSelectAll, kMinimize, kMaximize,
};

/// One entry of the application menu: a custom item (with an id the handler receives), a standard
/// item (the platform's own action), a separator or a submenu.
struct MenuItem {
  enum class Kind { kCustom, kStandard, kSeparator, kSubmenu };
  Kind kind = Kind::kSeparator;
  std::string id;            // custom items
  std::string label;
  std::string accelerator;   // "CmdOrCtrl+Alt+I", "CmdOrCtrl+Plus"; empty for none
  StandardItem standard = StandardItem::kAbout;
  std::vector<MenuItem> children;  // submenus
  bool enabled = true;

  static MenuItem custom(std::string id, std::string label, std::string accelerator = {});
  static MenuItem standard_item(StandardItem which, std::string label);
  static MenuItem separator();
  static MenuItem submenu(std::string label, std::vector<MenuItem> children);
};

// ---------------------------------------------------------------------------------------------
// Dialogs

enum class DialogLevel { kInfo, kWarning, kError };

struct MessageDialog {
  std::string title;
  std::string text;
  DialogLevel level = DialogLevel::kInfo;
  /// Label of the confirming button; empty: the platform's default OK label.
  std::string ok_label;
  /// Label of the cancelling button; empty: the dialog has the single confirming button.
  std::string cancel_label;
  /// Parent window, or none for a free-standing dialog.
  std::shared_ptr<Window> parent;
};

struct FolderDialog {
  std::string title;
  std::shared_ptr<Window> parent;
};

/// What the folder chooser gave: a local path, or a URI when the choice is not a plain path.
struct FolderChoice {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> uri;
};

// ---------------------------------------------------------------------------------------------
// The status item

/// What the application shows in the desktop's tray while none of its windows is visible: a name
/// and two entries, one that brings the window back (delivered as RunEventKind::kReopen) and one
/// that quits (as `App::exit(0)`).
struct StatusItem {
  std::string title;
  std::string show_label;
  std::string quit_label;
};

// ---------------------------------------------------------------------------------------------
// The application and its event loop

/// A request to end the event loop. Without an exit code it comes from the last window closing.
struct ExitRequest {
  std::optional<int> code;
  bool prevented = false;
  /// Keeps the event loop running (only honoured for requests without a code).
  void prevent() { prevented = true; }
};

enum class RunEventKind { kReady, kExitRequested, kExit, kReopen };

struct RunEvent {
  RunEventKind kind = RunEventKind::kReady;
  ExitRequest* exit_request = nullptr;  // kExitRequested only
};

struct RunHooks {
  /// Once, on the main thread, when the loop is ready. A failure aborts the start.
  std::function<Result<void>(App&)> setup;
  /// Every application event, on the main thread.
  std::function<void(App&, RunEvent&)> on_event;
  /// In the running instance, whenever the application is started again (any thread).
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)> second_instance;
};

class Platform;

/// The running application. One per process, owned by whoever built it.
class App {
 public:
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  virtual Platform& platform() = 0;

  /// Runs the event loop on the main thread; never returns: the process ends with the status of
  /// `exit`, or 0 when the loop ends otherwise. Delivers kExit once before the process ends.
  [[noreturn]] virtual void run(RunHooks hooks) = 0;
  /// Posts `task` to the event loop. False (task dropped) once the loop has ended.
  virtual bool run_on_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  /// Requests the end of the event loop with a status (exit requested with that code, then exit).
  virtual void exit(int code) = 0;
  /// Cleans up, starts the current executable anew (by the path it was started from, with the same
  /// arguments) and ends this process.
  [[noreturn]] virtual void restart() = 0;
  /// The same, starting `executable` instead: after the running bundle was replaced on disk, the
  /// running executable is the old, deleted file and the new one is at the bundle's path.
  [[noreturn]] virtual void restart_from(const std::filesystem::path& executable) = 0;
  /// Shows or hides the Dock icon; nothing to do where there is no Dock.
  virtual void set_dock_visible(bool visible) = 0;
  /// Main thread. Describes the status item that `show_status_item` (and the standard item "hide")
  /// shows. Until it is called there is none.
  virtual void set_status_item(StatusItem item) = 0;
  /// Main thread. Keeps the application in reach while it has no visible window: shows the
  /// described status item until a window is shown again, and returns true. False where the
  /// desktop has no place for one (no tray host) or none was described: a window-less application
  /// would then be out of the user's reach. Where a Dock shows every running application, there is
  /// nothing to show and the answer is true.
  virtual bool show_status_item() = 0;

  /// Main thread. Creates a window from `options`; fails when the label is taken or the window
  /// cannot be made.
  virtual Result<std::shared_ptr<Window>> create_window(WindowOptions options) = 0;
  /// The open window with this label, or nullptr.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  /// The URL of an embedded page ("/index.html", "/update.html") on the embedded-page origin.
  virtual std::string asset_url(std::string_view path) const = 0;

  /// Main thread. Installs the application menu and its one handler (called on the main thread with
  /// the id of the custom item chosen). Replaces any earlier menu.
  virtual Result<void> set_menu(std::vector<MenuItem> menu_bar,
                                std::function<void(const std::string& id)> handler) = 0;

  /// Runs `task` on the async runtime's task pool (guarded: a panic ends only the task).
  virtual void spawn(std::function<void()> task) = 0;
  /// Runs `task` on the pool for blocking work (guarded).
  virtual void spawn_blocking(std::function<void()> task) = 0;

  /// The per-user application data directory (named after the identifier).
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  /// The resource directory ("../Resources" from the executable's folder, links resolved).
  virtual Result<std::filesystem::path> resource_dir() = 0;

 protected:
  App() = default;
};

/// What exists before the application does: dialogs, opener, process facts, and the builder.
class Platform {
 public:
  virtual ~Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  /// Shows a message dialog and returns at once. `done` runs exactly once with the answer when the
  /// dialog closes: true when the confirming button was chosen; false for the cancelling button, a
  /// dismissed dialog, or a dialog that could not be shown (then `done` may run before this call
  /// returns). Dialogs are answered independently: several may be open at once, none holds up
  /// another, and each answer goes out when its own dialog closes. Any thread; `done` runs on the
  /// main thread.
  virtual void show_message(const MessageDialog& dialog, std::function<void(bool confirmed)> done) = 0;
  /// Shows a message dialog and waits for its answer (as `show_message`), for a caller that cannot
  /// go on before it: a worker thread, or the main thread before the event loop runs or right
  /// before the process ends (there a loop runs for this one dialog alone). Not for an ordinary
  /// dialog on the main thread while the event loop runs: that would hold up every other dialog.
  virtual bool show_message_and_wait(const MessageDialog& dialog) = 0;
  /// Shows the folder chooser (one existing folder) and returns at once; `done` runs exactly once
  /// when it closes, with nothing when it was cancelled or could not be shown. Independent like
  /// `show_message`. Any thread; `done` runs on the main thread.
  virtual void pick_folder(const FolderDialog& dialog,
                           std::function<void(std::optional<FolderChoice>)> done) = 0;
  /// Opens a URL with the system's default handler.
  virtual Result<void> open_url(const std::string& url) = 0;
  /// The running executable's path, when it can be determined.
  virtual std::optional<std::filesystem::path> executable_path() = 0;

  /// Single instance: claims this application's instance slot (keyed by `identifier` and the user's
  /// application data directory). When another instance holds it, hands `args` and the working
  /// directory to that instance and returns false; the caller then ends with status 0. The claim
  /// lasts until the process ends; starts handed over later reach RunHooks::second_instance once the
  /// event loop runs. Main thread, before `build_app`.
  virtual bool claim_single_instance(const std::string& identifier,
                                     const std::vector<std::string>& args) = 0;

  /// Builds the application from the configuration: the embedded-page origin serving
  /// config::find_asset, dialogs and opener. Fails with the shell's error text.
  virtual Result<std::unique_ptr<App>> build_app(const config::AppConfig& config) = 0;

 protected:
  Platform() = default;
};

}  // namespace vantoro::platform
