// The running application: the main loop, the exit rules, the window registry, the pools.
#include "platform/gtk/gtk_app.h"

#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <cstdio>
#include <thread>

#include "common/log.h"
#include "common/panic.h"
#include "platform/constants.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/rules_folder.h"
#include "process/own_environment.h"

namespace vantoro::platform::gtk {
namespace {

GtkApp* app_of(gpointer data) { return static_cast<GtkApp*>(data); }

// Every inherited descriptor would leak into the restarted program: mark them close-on-exec.
void close_on_exec_all() {
  if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
  for (int fd = 3; fd < 4096; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

GtkApp::GtkApp(GtkPlatform& platform, config::AppConfig config, std::unique_ptr<InstanceSlot> slot)
    : platform_(platform),
      config_(std::move(config)),
      slot_(std::move(slot)),
      pool_(4, 4),
      blocking_pool_(0, 64) {
  accel_group_ = gtk_accel_group_new();
  log_locale_note();
  // An orderly quit on the usual termination signals, through the same path as App::exit(0).
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, this);
  serve_hand_overs();
}

GtkApp::~GtkApp() {
  if (accel_group_ != nullptr) g_object_unref(accel_group_);
}

Platform& GtkApp::platform() { return platform_; }

bool GtkApp::on_main_thread() const { return main_thread::is_current(); }

bool GtkApp::run_on_main(std::function<void()> task) { return main_thread::post(std::move(task)); }

// ---------------------------------------------------------------------------------------------
// The loop

void GtkApp::run(RunHooks hooks) {
  if (!main_thread::is_current()) panic("App::run must be called on the main thread");
  hooks_ = std::move(hooks);
  remove_stale_rules_folders(g_get_tmp_dir());
  loop_ = g_main_loop_new(nullptr, FALSE);
  main_thread::mark_running();
  g_idle_add_full(G_PRIORITY_HIGH, on_start, this, nullptr);
  g_main_loop_run(loop_);
  finish(0);
}

gboolean GtkApp::on_start(gpointer data) {
  GtkApp* self = app_of(data);
  main_thread::guarded("setup hook", [&] {
    if (self->hooks_.setup) {
      Result<void> setup = self->hooks_.setup(*self);
      if (!setup.ok()) {
        diag(setup.error());
        self->finish(1);
      }
    }
    self->deliver(RunEventKind::kReady);
  });
  return G_SOURCE_REMOVE;
}

void GtkApp::deliver(RunEventKind kind, ExitRequest* request) {
  if (!hooks_.on_event) return;
  RunEvent event;
  event.kind = kind;
  event.exit_request = request;
  main_thread::guarded("run-event handler", [&] { hooks_.on_event(*this, event); });
}

void GtkApp::exit(int code) {
  main_thread::post([this, code] { request_exit(code); });
}

void GtkApp::request_exit(std::optional<int> code) {
  if (exiting_) return;
  ExitRequest request;
  request.code = code;
  deliver(RunEventKind::kExitRequested, &request);
  if (!code && request.prevented) return;
  exiting_ = true;
  // The end comes here and now, even inside a nested loop (a dialog being shown): the exit event
  // still runs exactly once and the process ends with the requested status.
  finish(code.value_or(0));
}

gboolean GtkApp::on_signal(gpointer data) {
  GtkApp* self = app_of(data);
  main_thread::guarded("signal", [&] { self->request_exit(0); });
  return G_SOURCE_CONTINUE;
}

void GtkApp::end_windows() {
  for (const auto& window : open_windows()) {
    if (GtkWindow* w = window->gtk_window()) gtk_widget_hide(GTK_WIDGET(w));
  }
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

// The steps every end of the process takes, an exit and a restart alike: the exit event exactly
// once, the instance slot freed for the next process, the process's own temporary folder gone.
void GtkApp::wind_down() {
  main_thread::mark_ended();
  exiting_ = true;
  end_windows();
  if (!exit_delivered_) {
    exit_delivered_ = true;
    deliver(RunEventKind::kExit);
  }
  if (slot_) slot_->release();
  remove_private_rules_folder();
  std::fflush(nullptr);
}

void GtkApp::finish(int code) {
  wind_down();
  // Other threads (pumps, pools) may still run: end without running static destructors under them.
  ::_exit(code);
}

void GtkApp::restart() { restart_from_path(std::nullopt); }

void GtkApp::restart_from(const std::filesystem::path& executable) { restart_from_path(executable); }

void GtkApp::restart_from_path(std::optional<std::filesystem::path> executable) {
  if (!main_thread::is_current()) {
    main_thread::post([this, executable] { restart_now(executable); });
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  restart_now(std::move(executable));
}

void GtkApp::restart_now(std::optional<std::filesystem::path> executable) {
  wind_down();  // the new process claims the slot again
  // By path, never through /proc/self/exe: after an update that names the old, deleted file.
  if (!executable) executable = platform_.executable_path();
  std::vector<std::string> args = platform_.argv();
  if (executable && !args.empty()) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment this process was started with: the new one decides its own changes again.
    std::vector<std::string> env = process::inherited_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    close_on_exec_all();
    ::execve(executable->c_str(), argv.data(), envp.data());
    const int err = errno;
    diag("重新启动失败：" + executable->string() + "：" + std::strerror(err));
  } else {
    diag("重新启动失败：无法确定可执行文件");
  }
  std::fflush(nullptr);
  ::_exit(1);
}

void GtkApp::set_dock_visible(bool) {
  // No Dock on this platform.
}

// ---------------------------------------------------------------------------------------------
// The status item

void GtkApp::set_status_item(StatusItem item) {
  status_item_ = std::move(item);
  // The notifier follows the tray from now on, so that a later show need not ask the bus.
  if (!status_) {
    const auto& constants = platform_constants();
    std::vector<std::filesystem::path> icons;
    if (auto resources = resource_dir(); resources.ok()) {
      for (std::string_view name : constants.window_icons) {
        if (!name.empty()) icons.push_back(*resources / name);
      }
    }
    StatusNotifier::Actions actions;
    actions.show = [this](const std::string& token, uint32_t timestamp) {
      main_thread::guarded("status item", [&] { status_item_show(token, timestamp); });
    };
    actions.quit = [this] { main_thread::guarded("status item", [&] { request_exit(0); }); };
    actions.lost = [this] { main_thread::guarded("status item", [&] { status_item_lost(); }); };
    status_ = std::make_unique<StatusNotifier>(config_.identifier,
                                               std::string(constants.icon_name), std::move(icons),
                                               std::move(actions));
  }
  if (status_->shown()) (void)status_->show(*status_item_);
}

bool GtkApp::show_status_item() {
  if (!status_item_ || !status_) return false;
  return status_->show(*status_item_);
}

void GtkApp::status_item_show(const std::string& token, uint32_t timestamp) {
  if (exiting_) return;
  if (status_) status_->hide();
  // The host's token; else the click's time as GTK's "_TIME" form, which only carries the time.
  set_activation(!token.empty()  ? token
                 : timestamp != 0 ? "_TIME" + std::to_string(timestamp)
                                  : std::string());
  for (const auto& window : open_windows()) {
    GtkWindow* w = window->gtk_window();
    if (w != nullptr && !gtk_widget_get_visible(GTK_WIDGET(w))) {
      gtk_widget_show(GTK_WIDGET(w));
      apply_activation(w);
      gtk_window_present(w);
    }
  }
  deliver(RunEventKind::kReopen);
}

void GtkApp::status_item_lost() {
  if (exiting_) return;
  // Nothing may stay out of the user's reach: hidden windows come back, and without any window
  // the shell ends as it does on a desktop without a tray (the exit hooks ask for the tray again,
  // which now counts as absent).
  const auto windows = open_windows();
  for (const auto& window : windows) {
    GtkWindow* w = window->gtk_window();
    if (w != nullptr && !gtk_widget_get_visible(GTK_WIDGET(w))) {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_present(w);
    }
  }
  if (windows.empty()) request_exit(std::nullopt);
}

void GtkApp::set_activation(std::string token) {
  activation_ = std::move(token);
  activation_until_ = std::chrono::steady_clock::now() + kActivationLifetime;
}

void GtkApp::apply_activation(GtkWindow* window) {
  if (activation_.empty() || window == nullptr) return;
  if (std::chrono::steady_clock::now() > activation_until_) {
    activation_.clear();  // the user has long moved on; a late focus would be a theft
    return;
  }
  gtk_window_set_startup_id(window, activation_.c_str());
  // On Wayland the display carries the token to the next activation request (the present).
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, activation_.c_str());
  }
  activation_.clear();
}

void GtkApp::on_window_mapped(GtkWidget*, gpointer data) {
  GtkApp* self = app_of(data);
  // A window is in sight again: the tray item has done its job.
  if (self->status_) self->status_->hide();
}

void GtkApp::watch_window(GtkWindow* window) {
  gtk_window_add_accel_group(window, accel_group_);
  g_signal_connect(window, "map", G_CALLBACK(on_window_mapped), this);
}

void GtkApp::hide_windows() {
  const auto windows = open_windows();
  if (show_status_item()) {
    for (const auto& window : windows) {
      if (GtkWindow* w = window->gtk_window()) gtk_widget_hide(GTK_WIDGET(w));
    }
    return;
  }
  for (const auto& window : windows) {
    if (GtkWindow* w = window->gtk_window()) gtk_window_iconify(w);
  }
}

// ---------------------------------------------------------------------------------------------
// Windows

std::vector<std::shared_ptr<GtkWebWindow>> GtkApp::open_windows() {
  std::lock_guard<std::mutex> lock(windows_mutex_);
  std::vector<std::shared_ptr<GtkWebWindow>> out;
  for (const auto& [label, window] : windows_) out.push_back(window);
  return out;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowOptions options) {
  if (!main_thread::is_current()) {
    auto made = main_thread::call([this, options = std::move(options)]() mutable {
      return create_window(std::move(options));
    });
    if (!made) return fail("事件循环已结束");
    return std::move(*made);
  }
  if (options.label.empty()) return fail("窗口标签不能为空");
  auto window = std::make_shared<GtkWebWindow>(this, options);
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    if (windows_.count(options.label) != 0) return fail("窗口标签已被占用：" + options.label);
    windows_.emplace(options.label, window);
  }
  // Any open window's web process serves the new one too: it is already running.
  WebKitWebView* related = nullptr;
  for (const auto& other : open_windows()) {
    if (other != window && other->web_view() != nullptr) {
      related = other->web_view();
      break;
    }
  }
  Result<void> built = window->build(platform_.web_context(), related);
  if (!built.ok()) {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    windows_.erase(options.label);
    return fail(built.error());
  }
  apply_activation(window->gtk_window());
  if (menu_set_) window->install_menu_bar(build_menu_bar(window->gtk_window()));
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  std::lock_guard<std::mutex> lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

void GtkApp::window_destroyed(const std::shared_ptr<GtkWebWindow>& window) {
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    auto it = windows_.find(window->label());
    if (it != windows_.end() && it->second == window) windows_.erase(it);
  }
  // After the widgets are gone: the window's own hook, then the rule for the last window.
  main_thread::post([this, window] {
    if (const auto& hook = window->window_event_hook()) hook(WindowEvent::kDestroyed);
    bool none_left;
    {
      std::lock_guard<std::mutex> lock(windows_mutex_);
      none_left = windows_.empty();
    }
    if (none_left && !exiting_) request_exit(std::nullopt);
  });
}

std::string GtkApp::asset_url(std::string_view path) const {
  const auto& constants = platform_constants();
  std::string url = std::string(constants.page_scheme) + "://" + std::string(constants.page_host);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

// ---------------------------------------------------------------------------------------------
// Second starts

void GtkApp::serve_hand_overs() {
  if (!slot_) return;
  hand_overs_ = std::make_unique<HandOverServer>(*slot_, [this](Result<HandOver> hand_over) {
    if (!hand_over.ok()) {
      diag(hand_over.error());
      return;
    }
    main_thread::post([this, h = std::move(hand_over.value())]() mutable {
      hand_over_arrived(std::move(h));
    });
  });
}

void GtkApp::hand_over_arrived(HandOver hand_over) {
  if (exiting_) return;
  // For the first window the hook or the reopen presents (the reopen may make it later).
  set_activation(std::move(hand_over.activation_token));
  if (hooks_.second_instance) {
    main_thread::guarded("second-instance hook",
                         [&] { hooks_.second_instance(*this, hand_over.args, hand_over.cwd); });
  }
  // Without a window, a second start is what reopening the application looks like here.
  bool none_open;
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    none_open = windows_.empty();
  }
  if (none_open) deliver(RunEventKind::kReopen);
}

// ---------------------------------------------------------------------------------------------
// Pools and paths

void GtkApp::spawn(std::function<void()> task) { pool_.submit(std::move(task)); }

void GtkApp::spawn_blocking(std::function<void()> task) { blocking_pool_.submit(std::move(task)); }

Result<std::filesystem::path> GtkApp::app_data_dir() { return app_data_dir_for(config_.identifier); }

Result<std::filesystem::path> GtkApp::resource_dir() {
  auto exe = platform_.executable_path();
  if (!exe) return fail("无法确定可执行文件的位置");
  return resource_dir_for(*exe);
}

}  // namespace vantoro::platform::gtk
