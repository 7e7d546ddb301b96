/*
 * Keeps in memory what the code under test asks of windows, dialogs and the application, and
 * produces the outcomes the test has chosen. A window request passes through one gate that refuses
 * closed windows and logs the line; state such as title or zoom changes only after that gate
 * succeeds. Each object guards its records with its own non-recursive mutex, so callbacks and
 * tasks are taken out under the lock and called after it is released, which lets them call back
 * into the same object. Posted tasks run when the queues are drained, by the test or by the event
 * loop in `run`. Calls that must not return end by throwing FakeProcessEnd, which the test has to
 * catch.
 */
#include "tests/support/fake_platform.h"

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

namespace vantoro::testing {

namespace {

std::string same_site_text(platform::SameSite s) {
  switch (s) {
    case platform::SameSite::kNone: return "none";
    case platform::SameSite::kLax: return "lax";
    case platform::SameSite::kStrict: return "strict";
  }
  // Reached only for a value outside the named cases; with no default label, a compiler can warn
  // when an enumerator is added but not handled.
  return "?";
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// FakeWindow

FakeWindow::FakeWindow(FakeApp* app, platform::WindowOptions options) : app_(app), options_(std::move(options)) {
  // Reads from options_, because the parameter `options` has already been moved from in the
  // initializer list.
  title_ = options_.title;
  unloadable_hosts_ = options_.unloadable_hosts;
}

bool FakeWindow::is_open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

// The gate for window requests. A closed window logs nothing, while an injected failure comes
// after the line is stored, so a test can still see what was asked for. It takes the mutex itself,
// so callers must not hold it.
Result<void> FakeWindow::record(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return fail("window is closed");
  log_.push_back(std::move(line));
  if (fail_requests) return fail("fake window error");
  return ok();
}

Result<void> FakeWindow::navigate(const std::string& url) { return record("navigate " + url); }
Result<void> FakeWindow::eval(const std::string& script) { return record("eval " + script); }

// The outcome of the request is dropped: `done` is still delivered when the window is closed or
// requests are set to fail, so a caller waiting for it is not left hanging.
void FakeWindow::eval_then(const std::string& script, std::function<void()> done) {
  (void)record("eval " + script);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hold_scripts && done) {
      held_scripts_.push_back(std::move(done));
      return;
    }
  }
  // run_on_main gets a copy of `done`, so it is still callable here when the post is refused after
  // the loop has ended; it then runs directly on the calling thread.
  if (done && !app_->run_on_main(done)) done();
}

void FakeWindow::release_scripts() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the list first, so a completion that calls eval_then while scripts are held
    // adds to the next batch and does not disturb this loop.
    held.swap(held_scripts_);
  }
  for (auto& done : held) done();
}

void FakeWindow::set_cookie(const platform::Cookie& c, std::function<void(Result<void>)> done) {
  std::ostringstream line;
  line << "cookie " << c.name << "=" << c.value << " domain=" << c.domain << " path=" << c.path
       << (c.http_only ? " httponly" : "") << (c.secure ? " secure" : "")
       << " samesite=" << same_site_text(c.same_site);
  // The result is settled here, before any holding: a held completion later reports this result,
  // even if the failure flags or the window have changed by then.
  Result<void> r = record(line.str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.ok() && fail_cookies) r = fail("fake cookie error");
    // A cookie is kept only when the request succeeded, so cookies() can be shorter than the list
    // of "cookie" lines in the log.
    if (r.ok()) cookies_.push_back(c);
    if (hold_cookies && done) {
      held_cookies_.push_back([done, r] { done(r); });
      return;
    }
  }
  if (done) done(r);
}

void FakeWindow::release_cookies() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held.swap(held_cookies_);
  }
  for (auto& done : held) done();
}

Result<void> FakeWindow::set_title(const std::string& title) {
  auto r = record("title " + title);
  if (r.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    title_ = title;
  }
  return r;
}

Result<void> FakeWindow::set_zoom(double factor) {
  std::ostringstream line;
  // Stream formatting drops trailing zeros, so a factor of 1.5 logs "zoom 1.5" and 1.0 logs "zoom
  // 1".
  line << "zoom " << factor;
  auto r = record(line.str());
  if (r.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    zoom_ = factor;
  }
  return r;
}

Result<bool> FakeWindow::devtools_open() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queries are not logged, and a closed window gives the same error text as an injected failure.
  if (!open_ || fail_queries) return fail("fake query error");
  return devtools_;
}

Result<void> FakeWindow::set_devtools_open(bool on) {
  auto r = record(on ? "devtools open" : "devtools close");
  if (r.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    devtools_ = on;
  }
  return r;
}

Result<bool> FakeWindow::fullscreen() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_ || fail_queries) return fail("fake query error");
  return fullscreen_;
}

Result<void> FakeWindow::set_fullscreen(bool on) {
  auto r = record(on ? "fullscreen on" : "fullscreen off");
  if (r.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    fullscreen_ = on;
  }
  return r;
}

Result<void> FakeWindow::unminimize() { return record("unminimize"); }
Result<void> FakeWindow::show() { return record("show"); }
Result<void> FakeWindow::set_focus() { return record("focus"); }

// The window goes away even when the request is reported as failed by injection. Closing it a
// second time returns "window is closed" and fires no second event.
Result<void> FakeWindow::close() {
  auto r = record("close");
  destroy();
  return r;
}

void FakeWindow::destroy() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is tested and cleared under one lock, so kDestroyed fires at most once, even when
    // close and destroy are called from different threads.
    if (!open_) return;
    open_ = false;
  }
  // Unregistering comes before the event, so a handler no longer finds this window under its label
  // and may create a new one with it. The object outlives this call because the app's all_windows_
  // also holds a reference.
  app_->forget_window(options_.label);
  if (options_.hooks.window_event) options_.hooks.window_event(platform::WindowEvent::kDestroyed);
}

std::vector<std::string> FakeWindow::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<std::string> FakeWindow::log_of(const std::string& prefix) const {
  std::vector<std::string> out;
  // Walks a copy of the log, so no lock is held here. With the prefix "zoom ", the line "zoom 1.5"
  // gives "1.5".
  for (const auto& line : log())
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

std::vector<platform::Cookie> FakeWindow::cookies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cookies_;
}

void FakeWindow::clear_log() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

double FakeWindow::zoom() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return zoom_;
}

std::string FakeWindow::title() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return title_;
}

Result<void> FakeWindow::set_unloadable_hosts(std::vector<std::string> hosts) {
  // is_open locks the mutex itself, so this check has to come before the lock below; taking it
  // twice on one thread would deadlock.
  if (!is_open()) return fail("窗口已关闭");
  if (fail_requests) return fail("fake window error");
  std::lock_guard<std::mutex> lock(mutex_);
  unloadable_hosts_ = std::move(hosts);
  return ok();
}

std::vector<std::string> FakeWindow::unloadable_hosts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unloadable_hosts_;
}

// ------------------------------------------------------------------------------------------------
// FakePlatform

void FakePlatform::show_message(const platform::MessageDialog& dialog, std::function<void(bool)> done) {
  // Stays false, the dismissed answer, when nothing is queued and dialogs are not held.
  bool answer = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dialogs_.push_back(dialog);
    // A queued answer wins over hold_dialogs; a dialog stays open only once the queue is empty.
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    } else if (hold_dialogs) {
      open_messages_.emplace_back(dialog, std::move(done));
      return;
    }
  }
  done(answer);
}

bool FakePlatform::show_message_and_wait(const platform::MessageDialog& dialog) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++waited_;
  }
  // Shared with the callback because a held dialog can be closed after the wait below has given
  // up; the promise must still exist then.
  auto answer = std::make_shared<std::promise<bool>>();
  auto answered = answer->get_future();
  show_message(dialog, [answer](bool confirmed) { answer->set_value(confirmed); });
  // Blocks the calling thread, so a held dialog has to be closed from another one. After a timeout
  // the dialog is still listed as open.
  if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
  return answered.get();
}

void FakePlatform::pick_folder(const platform::FolderDialog& d,
                               std::function<void(std::optional<platform::FolderChoice>)> done) {
  // An empty value means dismissed, whether nothing was queued or the test queued an empty choice.
  std::optional<platform::FolderChoice> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_dialogs_.push_back(d);
    if (!folder_answers_.empty()) {
      answer = folder_answers_.front();
      folder_answers_.pop_front();
    } else if (hold_dialogs) {
      open_folders_.emplace_back(d, std::move(done));
      return;
    }
  }
  done(std::move(answer));
}

std::vector<platform::MessageDialog> FakePlatform::open_messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<platform::MessageDialog> out;
  for (const auto& [dialog, done] : open_messages_) out.push_back(dialog);
  return out;
}

std::vector<platform::FolderDialog> FakePlatform::open_folders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<platform::FolderDialog> out;
  for (const auto& [dialog, done] : open_folders_) out.push_back(dialog);
  return out;
}

bool FakePlatform::close_message(size_t index, bool confirm) {
  std::function<void(bool)> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= open_messages_.size()) return false;
    // The entry is removed before its callback runs, so each dialog is answered once. Later
    // entries move down: with three open, closing index 0 turns the former index 1 into 0.
    done = std::move(open_messages_[index].second);
    open_messages_.erase(open_messages_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  done(confirm);
  return true;
}

bool FakePlatform::close_folder(size_t index, std::optional<platform::FolderChoice> choice) {
  std::function<void(std::optional<platform::FolderChoice>)> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= open_folders_.size()) return false;
    done = std::move(open_folders_[index].second);
    open_folders_.erase(open_folders_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  done(std::move(choice));
  return true;
}

int FakePlatform::waited_dialogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waited_;
}

Result<void> FakePlatform::open_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the failure check, so opened_urls also lists the attempts that failed.
  opened_.push_back(url);
  if (fail_open) return fail("fake opener error");
  return ok();
}

bool FakePlatform::claim_single_instance(const std::string&, const std::vector<std::string>&) {
  return !another_instance_running;
}

Result<std::unique_ptr<platform::App>> FakePlatform::build_app(const config::AppConfig& config) {
  if (!build_error.empty()) return fail(build_error);
  // The app keeps a plain pointer to this platform, which must therefore outlive it.
  auto app = std::make_unique<FakeApp>(this, config);
  if (on_build) on_build(*app);
  return std::unique_ptr<platform::App>(std::move(app));
}

void FakePlatform::answer_dialog(bool confirm) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(confirm);
}

void FakePlatform::answer_folder(std::optional<platform::FolderChoice> choice) {
  std::lock_guard<std::mutex> lock(mutex_);
  folder_answers_.push_back(std::move(choice));
}

std::vector<platform::MessageDialog> FakePlatform::dialogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dialogs_;
}

std::vector<platform::FolderDialog> FakePlatform::folder_dialogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_dialogs_;
}

std::vector<std::string> FakePlatform::opened_urls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

// ------------------------------------------------------------------------------------------------
// FakeApp

namespace {

// What the task running on this thread is, for on_main_thread: a main-thread task, a pool task
// (async or blocking, run by run_pending), or none.
enum class Role { kNone, kMain, kPool };
// One value per thread, so a task running inline on a worker does not change what other threads
// see.
thread_local Role current_role = Role::kNone;

// Sets the role for one scope and puts the former one back, also when a task throws
// FakeProcessEnd. Scopes nest: a pool task that posts an inline main task goes from kPool to kMain
// and back to kPool.
class AsRole {
 public:
  explicit AsRole(Role role) : before_(std::exchange(current_role, role)) {}
  ~AsRole() { current_role = before_; }
  AsRole(const AsRole&) = delete;
  AsRole& operator=(const AsRole&) = delete;

 private:
  Role before_;
};

}  // namespace

bool FakeApp::on_main_thread() const {
  // The role is asked first because run_pending runs pool tasks on the thread that calls it, often
  // the main one, where the thread id alone would give true.
  if (current_role != Role::kNone) return current_role == Role::kMain;
  return std::this_thread::get_id() == main_thread_.load();
}

FakeApp::FakeApp(FakePlatform* platform, config::AppConfig config)
    : platform_(platform ? platform : &own_platform_), config_(std::move(config)) {}

void FakeApp::run(platform::RunHooks hooks) {
  // The thread that calls `run` becomes the main thread, whichever thread built the app.
  main_thread_.store(std::this_thread::get_id());
  if (hooks.setup) {
    auto r = hooks.setup(*this);
    if (!r.ok()) throw FakeProcessEnd{"setup failed: " + r.error()};
  }
  const auto until = platform_->event_loop_until;
  // With no loop condition, `run` ends right after setup, leaving posted tasks in their queues and
  // sending no exit events.
  if (!until) throw FakeProcessEnd{"event loop"};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (exit_codes().empty()) {
    // Tested before the tasks run, so a condition that holds at the start exits with 0 and leaves
    // what setup posted undone.
    if (until(*this)) {
      exit(0);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) throw FakeProcessEnd{"event loop timed out"};
    // Sleeps only after an idle round, giving other threads time to post without spinning.
    if (run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The first code asked for counts. The hook receives a pointer to this request and the final
  // text reads it again, so a code changed there shows up in "exit CODE".
  platform::ExitRequest request{exit_codes().front()};
  platform::RunEvent requested{platform::RunEventKind::kExitRequested, &request};
  if (hooks.on_event) hooks.on_event(*this, requested);
  platform::RunEvent exit_event{platform::RunEventKind::kExit, nullptr};
  if (hooks.on_event) hooks.on_event(*this, exit_event);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after both events, so run_on_main still accepts tasks posted from those hooks, though
    // this loop no longer runs them.
    loop_ended = true;
  }
  throw FakeProcessEnd{"exit " + std::to_string(*request.code)};
}

bool FakeApp::run_on_main(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loop_ended) return false;
    if (!main_inline) {
      main_tasks_.push_back(std::move(task));
      return true;
    }
  }
  // The lock is released by now, so the task may post again or ask for an exit.
  AsRole as_main(Role::kMain);
  task();
  return true;
}

void FakeApp::exit(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only records the code and returns, unlike a restart; the loop in `run` notices it before its
  // next round.
  exit_codes_.push_back(code);
}

void FakeApp::restart() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++restarts_;
    // Adds an empty path so that the targets stay in step with the restart count.
    restart_targets_.emplace_back();
  }
  throw FakeProcessEnd{"restart"};
}

void FakeApp::restart_from(const std::filesystem::path& executable) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++restarts_;
    restart_targets_.push_back(executable);
  }
  throw FakeProcessEnd{"restart"};
}

void FakeApp::set_dock_visible(bool visible) {
  std::lock_guard<std::mutex> lock(mutex_);
  dock_requests_.push_back(visible);
}

Result<std::shared_ptr<platform::Window>> FakeApp::create_window(platform::WindowOptions options) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!create_window_error.empty()) return fail(create_window_error);
  // Only open windows hold their label; once one is destroyed, the label can be used again.
  if (windows_.count(options.label)) return fail("a window labelled " + options.label + " already exists");
  auto window = std::make_shared<FakeWindow>(this, std::move(options));
  // The label is read from the window because `options` was moved into it.
  windows_[window->label()] = window;
  all_windows_.push_back(window);
  return std::shared_ptr<platform::Window>(window);
}

std::shared_ptr<platform::Window> FakeApp::window(std::string_view label) {
  return fake_window(label);
}

std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<FakeWindow>> FakeApp::all_windows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_windows_;
}

void FakeApp::forget_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.erase(label);
}

std::string FakeApp::asset_url(std::string_view path) const {
  std::string p(path);
  // "index.html" and "/index.html" give the same URL, and an empty path becomes "/".
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  return "vantoro://vantoro.localhost" + p;
}

Result<void> FakeApp::set_menu(std::vector<platform::MenuItem> menu_bar,
                               std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // On failure the earlier menu and handler stay in place.
  if (!menu_error.empty()) return fail(menu_error);
  menu_ = std::move(menu_bar);
  menu_handler_ = std::move(handler);
  return ok();
}

void FakeApp::choose_menu(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Calls a copy, so the handler may install a new menu while it runs.
    handler = menu_handler_;
  }
  if (handler) handler(id);
}

void FakeApp::spawn(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  async_tasks_.push_back(std::move(task));
}

void FakeApp::spawn_blocking(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  blocking_tasks_.push_back(std::move(task));
}

int FakeApp::run_pending() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    Role role = Role::kMain;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Each round starts again at the main queue and takes one task. If async task A posts main
      // task M while async task B waits, the order is A, M, B.
      for (auto* q : {&main_tasks_, &async_tasks_, &blocking_tasks_}) {
        if (!q->empty()) {
          task = std::move(q->front());
          q->pop_front();
          role = q == &main_tasks_ ? Role::kMain : Role::kPool;
          break;
        }
      }
    }
    if (!task) return ran;
    AsRole as(role);
    // Runs without the lock, so the task can post more work, which this same call then also runs
    // and counts.
    task();
    ++ran;
  }
}

Result<std::filesystem::path> FakeApp::app_data_dir() {
  if (!data_dir_error.empty()) return fail(data_dir_error);
  return data_dir;
}

Result<std::filesystem::path> FakeApp::resource_dir() {
  if (!resource_dir_error.empty()) return fail(resource_dir_error);
  return resources;
}

std::vector<int> FakeApp::exit_codes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_codes_;
}

int FakeApp::restarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return restarts_;
}

std::vector<std::filesystem::path> FakeApp::restart_targets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return restart_targets_;
}

std::vector<bool> FakeApp::dock_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dock_requests_;
}

void FakeApp::set_status_item(platform::StatusItem item) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_item_ = std::move(item);
}

bool FakeApp::show_status_item() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts the request even when the answer is false.
  ++status_item_shows_;
  return status_item_.has_value() && status_item_available.load();
}

std::optional<platform::StatusItem> FakeApp::status_item() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_item_;
}

int FakeApp::status_item_shows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_item_shows_;
}

}  // namespace vantoro::testing
