#include "window/main_window.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "common/text.h"
#include "gateway_contract.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "common/log.h"
#include "window/settings.h"
#include "window/url_functions.h"

namespace vantoro::window {

namespace {

constexpr std::string_view kTitle = "橙川灵匣";
using contract::kModePath;
constexpr std::string_view kTokenCookieDomain = "127.0.0.1";

// After one URL has gone to the system browser, new-window requests in this span are dropped: one
// user action hands at most one URL over, however many windows its page asks for.
constexpr std::chrono::milliseconds kOneOpenPer{1000};

bool allowed_scheme(const std::string& scheme) {
  const auto& constants = platform::platform_constants();
  return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" ||
         scheme == "about" || scheme == constants.page_scheme || scheme == constants.asset_scheme;
}

// The shell's own pages (boot page, update page): only the shell opens them.
bool on_internal_origin(const url::Url& url) {
  const auto& constants = platform::platform_constants();
  const auto host = url.host();
  return url.scheme() == constants.page_scheme || url.scheme() == constants.asset_scheme ||
         (host && (*host == constants.page_host || *host == constants.asset_host));
}

bool on_internal_origin(const std::string& text) {
  auto parsed = url::Url::parse(text);
  return parsed.ok() && on_internal_origin(*parsed);
}

// Why a navigation to the command URL is not a mode request of the gateway's own page; nothing
// when it is one. It must be a plain GET of the main frame, not a redirect, made while the window
// shows a gateway page, and started by that page. A page sent with a referrer policy that names no
// page ("no-referrer", "same-origin") sends no Referer: the gateway's document is then the only
// possible starter as long as no document of another origin was let into one of its frames (and
// WebKit lets a cross-origin frame move the top window only after a user action in that frame).
std::optional<std::string> command_refusal(std::string_view base, const platform::Navigation& navigation) {
  if (navigation.redirect) return "由服务器重定向而来";
  if (navigation.method != "GET") return "表单提交（" + navigation.method + "）";
  if (!on_gateway_origin(base, navigation.document_url)) return "窗口显示的不是网关页面";
  if (!navigation.referrer.empty()) {
    if (!on_gateway_origin(base, navigation.referrer)) return "发起页面不在网关上";
  } else if (navigation.foreign_frames) {
    return "没有来源页面，而页面中有其他来源的框架";
  }
  if (navigation.frame_known && !navigation.main_frame) return "来自子框架";
  return std::nullopt;
}

// One boot-log line per refused mode request; the same refusal again in a row (a page that retries,
// or the webview asking twice about one navigation) adds none.
void log_refusal(std::string& last, const std::string& url, const std::string& why) {
  constexpr size_t kUrlShown = 300;
  std::string line = "已拒绝模式切换请求（" + why + "）：" + url.substr(0, kUrlShown);
  if (line == last) return;
  last = line;
  boot_log(line);
}

void on_title(MainWindow& main, const std::string& title) {
  const std::string trimmed = trim_unicode(title);
  if (trimmed.empty()) return;
  if (auto window = main.window()) (void)window->set_title(trimmed);
}

void on_window_event(MainWindow& main, platform::WindowEvent event) {
  if (event != platform::WindowEvent::kDestroyed) return;
  if (main.view().local_mode.load()) main.app().exit(0);
}

// Stores the token cookie in `window`'s webview and navigates to `page` once the cookie is in (or
// after reporting on standard error that it could not be stored): the cookie store is
// asynchronous, and the first request must already carry it. With `wanted`, the navigation happens
// only when it still holds at that moment; `issued` runs either way.
void open_gateway(const std::shared_ptr<platform::Window>& window, const std::string& token,
                  const url::Url& page, std::function<void()> issued, std::function<bool()> wanted) {
  platform::Cookie cookie;
  cookie.name = std::string(contract::kTokenCookie);
  cookie.value = token;
  cookie.domain = std::string(kTokenCookieDomain);
  cookie.path = "/";
  cookie.http_only = true;
  cookie.secure = false;
  cookie.same_site = platform::SameSite::kLax;
  window->set_cookie(cookie, [window, href = page.href(), issued = std::move(issued),
                              wanted = std::move(wanted)](Result<void> stored) {
    if (!stored.ok()) diag("网关令牌未能写入页面：" + stored.error());
    if (!wanted || wanted()) (void)window->navigate(href);
    if (issued) issued();
  });
}

// A navigation handed to the main thread: the control-event reader waits until the webview has it
// before it reads on, so that a flood of navigate lines queues neither tasks on the main thread nor
// cookie and load requests behind it. Done when the callback runs, or when the last copy of it is
// dropped unrun (the event loop has ended).
class HandOff {
 public:
  std::function<void()> callback() {
    auto done = std::make_shared<Done>(state_);
    return [done] { done->mark(); };
  }
  /// Waits for the hand-off; at most `limit`, so that a main thread that is gone for good cannot
  /// stop the reader for ever.
  void wait(std::chrono::steady_clock::duration limit) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->cv.wait_for(lock, limit, [&] { return state_->done; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  struct Done {
    explicit Done(std::shared_ptr<State> s) : state(std::move(s)) {}
    ~Done() { mark(); }
    void mark() {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
      }
      state->cv.notify_all();
    }
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

constexpr auto kHandOffLimit = std::chrono::seconds(60);

// The answer a gateway gives to being told the application in force: taken only with "code" 200.
bool mode_taken(const Result<http::Response>& answer) {
  if (!answer.ok()) return false;
  std::string error;
  auto parsed = json_parse(answer->body, &error);
  return parsed && parsed->is_object() && parsed->contains("code") && (*parsed)["code"].is_number_integer() &&
         (*parsed)["code"].get<int64_t>() == 200;
}

}  // namespace

std::string init_script(std::string_view base) {
  return "window." + std::string(contract::kProxyGlobal) + " = " + json_literal(base, "\"\"") +
         "; try { localStorage.removeItem('access'); } catch (e) {}";
}

void inject_origins(platform::Window& window, const Json& origins) {
  const std::string hook = "window." + std::string(contract::kRenderOriginsHook);
  (void)window.eval(hook + " && " + hook + "(" + json_compact(origins) + ")");
}

MainWindow::MainWindow(platform::App& app, runtime::GatewayClient gateway)
    : app_(app), base_(gateway.base()), client_("token", std::move(gateway)) {}

std::shared_ptr<platform::Window> MainWindow::window() const { return app_.window(kMainLabel); }

void MainWindow::post(std::function<void(MainWindow&)> task) {
  (void)app_.run_on_main([self = shared_from_this(), task = std::move(task)] { task(*self); });
}

void MainWindow::window_unusable(const std::string& message) const {
  if (unusable_) {
    unusable_(message);
    return;
  }
  boot_log(message);
  app_.exit(1);
}

void MainWindow::known_hosts_changed() {
  if (auto window = this->window()) (void)window->set_unloadable_hosts(unloadable_hosts(view_));
}

void MainWindow::open_page(const url::Url& page, std::optional<uint64_t> choice, std::function<void()> issued) {
  auto window = this->window();
  const std::string token = client().token();
  // No token: the gateway is restarting and its port may be anybody's, so the boot page stays
  // until gateway_up moves the window on.
  if (!window || token.empty()) {
    if (issued) issued();
    return;
  }
  // The cookie's completion comes back to the main thread: a choice made meanwhile wins.
  std::function<bool()> wanted = [self = shared_from_this(), choice] {
    if (choice && !self->is_latest(*choice)) return false;
    self->navigation_started();
    return true;
  };
  open_gateway(window, token, page, std::move(issued), std::move(wanted));
}

void MainWindow::settings_then(uint64_t choice, Then then) {
  if (settings_under_way_) {
    settings_waiting_.emplace(choice, std::move(then));
    return;
  }
  settings_under_way_ = true;
  start_settings(choice, std::move(then));
}

void MainWindow::start_settings(uint64_t choice, Then then) {
  auto self = shared_from_this();
  app_.spawn_blocking([self, choice, then = std::move(then)] {
    auto answer = std::make_shared<const Result<runtime::Snapshot>>(self->client().fetch_settings());
    self->post([choice, then, answer](MainWindow& main) {
      then(*answer, main.is_latest(choice));
      main.settings_answered();
    });
  });
}

void MainWindow::settings_answered() {
  std::optional<std::pair<uint64_t, Then>> next;
  next.swap(settings_waiting_);
  if (!next) {
    settings_under_way_ = false;
    return;
  }
  start_settings(next->first, std::move(next->second));
}

// Row by row: the command URL's choice goes to the blocking pool (`apply_mode`), a page of a known
// application host is reloaded through the gateway by an async task that posts it back here (so
// that the cancelled navigation is over before the new one starts), other pages load when their
// scheme is allowed. Sub-frames load as their page
// wants, apart from the command host and the shell's own pages.
bool MainWindow::on_navigation(std::string& last_refusal, const platform::Navigation& navigation) {
  const std::string& text = navigation.url;
  auto target = url::Url::parse(text);
  if (!target.ok()) return false;
  // The rules below judge the parser's reading; the web engine loads its own. Where the two name
  // another scheme, host or port, nothing loads.
  if (!url::reads_as_written(*target, text)) {
    diag("已拒绝导航（地址的解析与网页引擎不一致）：" + text.substr(0, 300));
    return false;
  }
  if (comparable_host(target->host().value_or("")) == contract::kCommandHost) {
    if (!is_command_url(*target)) return false;
    if (auto why = command_refusal(base_, navigation)) {
      log_refusal(last_refusal, text, *why);
      return false;
    }
    // Asked before the frame is known: the main frame's navigation is asked again.
    if (!navigation.frame_known) return false;
    apply_mode(target->query().value_or(""));
    return false;
  }
  if (on_internal_origin(*target)) {
    // The shell's own pages hold no frames: while one of them is shown, a load of one of them is
    // that page's own (a reload, a step in its history), even when the platform cannot yet say
    // which frame it is for.
    if (on_internal_origin(navigation.document_url)) return true;
    return navigation.main_frame && navigation.by_shell;
  }
  const bool known = known_app_host(view_, *target);
  // A frame never loads an application host directly, and never moves the window there.
  if (!navigation.main_frame) return !known && allowed_scheme(target->scheme());
  if (known) {
    // It continues the page shown now: a page chosen before it is under way wins over it.
    std::string page = fresh_page(base_, text);
    app_.spawn([self = shared_from_this(), page = std::move(page), choice = choice_] {
      auto parsed = url::Url::parse(page);
      if (!parsed.ok()) return;
      self->post([page = std::move(parsed).value(), choice](MainWindow& main) { main.open_page(page, choice); });
    });
    return false;
  }
  return allowed_scheme(target->scheme());
}

// A page of the gateway's own origin shows in the main window, with the token, as a navigation
// of the page would (the system browser has no token and would get a refusal); any other http(s)
// URL goes to the system browser.
void MainWindow::on_new_window(std::optional<std::chrono::steady_clock::time_point>& last_open,
                               const std::string& text) {
  auto target = url::Url::parse(text);
  if (!target.ok()) return;
  if (target->scheme() != "http" && target->scheme() != "https") return;
  const auto now = std::chrono::steady_clock::now();
  if (last_open && now - *last_open < kOneOpenPer) return;
  last_open = now;
  if (on_gateway_origin(base_, target->href())) {
    // It continues the page shown now: a page chosen meanwhile wins over it.
    open_page(*target, choice_);
    return;
  }
  (void)app_.platform().open_url(target->href());
}

void MainWindow::on_page_load(const std::string& start, uint64_t opened, bool& handed_over,
                              platform::PageLoad event, const std::string& text) {
  if (event != platform::PageLoad::kFinished) return;
  load_finished();
  auto loaded = url::Url::parse(text);
  if (!loaded.ok()) return;
  auto window = this->window();
  if (!window) return;
  if (!is_boot_page(*loaded)) view_.page.set(text);
  if (loaded->pathname() == kModePath && on_gateway_origin(base_, text)) inject_origins(*window, view_.origins.get());
  // The start page is the choice the window was opened with: any later one wins over it.
  if (is_boot_page(*loaded) && !std::exchange(handed_over, true)) {
    auto page = url::Url::parse(start);
    if (page.ok() && is_latest(opened)) open_page(*page, opened);
  }
}

void open_main(const std::shared_ptr<MainWindow>& main, std::function<void(Result<void>)> done) {
  if (main->window()) {
    if (done) done(ok());
    return;
  }
  {
    // A burst of reopens (a tray's event group) makes one request; every caller gets its outcome.
    std::lock_guard<std::mutex> lock(main->opening_mutex_);
    if (main->opening_) {
      if (done) main->opening_->push_back(std::move(done));
      return;
    }
    main->opening_.emplace();
    if (done) main->opening_->push_back(std::move(done));
  }
  // The request waits on the gateway for up to a minute: never on the main thread.
  main->app().spawn_blocking([main] {
    auto settings = std::make_shared<const Result<runtime::Snapshot>>(main->client().fetch_settings());
    (void)main->app().run_on_main([main, settings] {
      Result<void> opened = main->open_with(*settings);
      std::vector<std::function<void(Result<void>)>> waiting;
      {
        std::lock_guard<std::mutex> lock(main->opening_mutex_);
        waiting = std::move(*main->opening_);
        main->opening_.reset();
      }
      for (auto& then : waiting) then(opened);
    });
  });
}

Result<void> MainWindow::open_with(const Result<runtime::Snapshot>& settings) {
  if (window()) return ok();
  if (!settings.ok()) return fail(settings.error());
  view_.origins.set(settings->origins);
  set_upstream(view_, settings->default_origin);
  view_.local_mode.exchange(settings->default_origin.empty());
  mode_set_by(choice_);
  entered_.reset();
  loading_ = false;

  const std::string start = settings->default_origin.empty() ? base_ + std::string(kModePath)
                                                             : page_on_gateway(base_, settings->default_origin);
  auto start_url = url::Url::parse(start);
  if (!start_url.ok()) return fail(start_url.error());
  start_ = start;

  // The hooks keep the view alive as long as the window can call them.
  std::shared_ptr<MainWindow> self = shared_from_this();
  auto handed_over = std::make_shared<bool>(false);

  platform::WindowOptions options;
  options.label = std::string(kMainLabel);
  options.url = app_.asset_url("/index.html");
  options.title = std::string(kTitle);
  options.width = 1320;
  options.height = 880;
  options.min_width = 960;
  options.min_height = 640;
  options.transparent_titlebar = true;
  options.background = platform::Rgba{234, 235, 236, 255};
  options.init_script = init_script(base_);
  // The proxy global and the token cookie are for the gateway's own pages only.
  if (auto base = url::Url::parse(base_); base.ok() && !base->has_opaque_origin()) {
    options.init_script_origin = base->origin();
    options.cookie_origin = base->origin();
  }
  // No page or frame is requested from the command host or a known application host before the
  // navigation hook has decided; the pages' images, scripts and sockets may use the latter.
  options.unloadable_hosts = unloadable_hosts(view_);
  // The command host is no real host: not even an image or a socket is asked of it.
  options.blocked_hosts = {std::string(contract::kCommandHost)};
  auto last_refusal = std::make_shared<std::string>();
  options.hooks.navigation = [self, last_refusal](const platform::Navigation& navigation) {
    return self->on_navigation(*last_refusal, navigation);
  };
  auto last_open = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  options.hooks.new_window = [self, last_open](const std::string& url) {
    self->on_new_window(*last_open, url);
  };
  options.hooks.page_load = [self, start, opened = choice_, handed_over](platform::PageLoad event,
                                                                         const std::string& url) {
    self->on_page_load(start, opened, *handed_over, event, url);
  };
  options.hooks.title_changed = [self](const std::string& title) { on_title(*self, title); };
  options.hooks.window_event = [self](platform::WindowEvent event) {
    if (event == platform::WindowEvent::kDestroyed) self->load_finished();
    on_window_event(*self, event);
  };
  options.hooks.unusable = [self](const std::string& message) { self->window_unusable(message); };
  options.hooks.page_process_ended = [self](platform::PageProcessEnd why) { return self->page_process_ended(why); };
  options.hooks.reload_requested = [self] { self->reload_shown_page(); };

  auto window = app_.create_window(std::move(options));
  if (!window.ok()) return fail(window.error());

  const double zoom = view_.zoom.get();
  if (std::fabs(zoom - 1.0) > DBL_EPSILON) (void)(*window)->set_zoom(zoom);
  return ok();
}

MainWindow::Destination MainWindow::destination(const std::string& origin) const {
  Destination to;
  const std::string rest = trim_unicode(origin);
  if (rest.empty()) return to;
  to.mode_page = false;
  to.upstream = origin_text(rest);
  if (auto page = url::Url::parse(fresh_page(base_, rest)); page.ok()) to.page = std::move(page).value();
  return to;
}

bool MainWindow::leads_to_mode_page(const std::string& origin) { return trim_unicode(origin).empty(); }

void MainWindow::navigate_to(const Destination& to, std::function<void()> issued) {
  const uint64_t choice = choose();
  mode_set_by(choice);
  if (!to.mode_page) {
    view_.local_mode.exchange(false);
    view_.upstream.set(to.upstream);
    known_hosts_changed();
    if (to.page) {
      open_page(*to.page, choice, std::move(issued));
    } else if (issued) {
      issued();
    }
    return;
  }
  view_.local_mode.exchange(true);
  set_upstream(view_, "");
  known_hosts_changed();
  // The mode page follows the settings answer, and `issued` its navigation (or the later choice
  // that made it stale: the callback is dropped unrun then). An answer overtaken by a later page
  // choice still brings its origin list.
  settings_then(choice, [this, choice, issued = std::move(issued)](const Result<runtime::Snapshot>& settings,
                                                                   bool latest) {
    if (settings.ok()) {
      view_.origins.set(settings->origins);
      known_hosts_changed();
    }
    if (latest) open_page_on_gateway(kModePath, choice, issued);
  });
}

void MainWindow::navigate_line(const std::string& origin) {
  auto to = std::make_shared<const Destination>(destination(origin));
  HandOff handed;
  post([to, issued = handed.callback()](MainWindow& main) { main.navigate_to(*to, issued); });
  // The lines behind this one act on the page it leads to: the mode page waits for its settings
  // answer (the control-event reader keeps the gateway's output flowing meanwhile).
  handed.wait(to->mode_page ? std::chrono::steady_clock::duration(kModePageLimit) : kHandOffLimit);
}

void MainWindow::refresh_line() {
  // A refresh still under way (queued for the main thread, waiting for a page that loads, or in the
  // page) stands for every refresh line that comes before the page has run it: a flood keeps one
  // script in flight, not millions.
  if (refresh_pending_.exchange(true)) return;
  post([](MainWindow& main) {
    main.refresh([self = main.shared_from_this()] { self->refresh_pending_.store(false); });
  });
}

void MainWindow::post_later(std::string path, Json body, std::function<void()> done) {
  app_.spawn_blocking([self = shared_from_this(), path = std::move(path), body = std::move(body),
                       done = std::move(done)] {
    (void)self->client().post(path, body, runtime::StatusPolicy::kAnyStatus);
    if (done) done();
  });
}

void MainWindow::gateway_down() {
  // At once, not on the main thread's turn: a request that goes out from now on carries no token.
  client_.with([](runtime::GatewayClient& client) { client = client.with_token(""); });
  post([](MainWindow& main) {
    // The boot page is a page choice too: no answer of the ended gateway moves the window off it.
    (void)main.choose();
    if (auto window = main.window()) {
      main.navigation_started();
      (void)window->navigate(main.app().asset_url("/index.html"));
    }
  });
}

void MainWindow::gateway_up(std::string token) {
  client_.with([&](runtime::GatewayClient& client) { client = client.with_token(std::move(token)); });
  if (!window()) return;
  const uint64_t choice = choose();
  std::string page = view_.page.get();
  const std::string upstream = view_.upstream.get();
  if (upstream.empty()) {
    returned(choice, upstream, true, std::move(page));
    return;
  }
  // The application in force lives in the gateway too: a new gateway is told it again, with the
  // body of its own page's request that entered it, never one made up here.
  std::optional<Json> body;
  if (entered_ && entered_->upstream == upstream) body = entered_->body;
  app_.spawn_blocking([self = shared_from_this(), choice, upstream, body = std::move(body), page = std::move(page)] {
    const bool taken = self->tell_restarted(upstream, body);
    self->post([choice, upstream, taken, page](MainWindow& main) { main.returned(choice, upstream, taken, page); });
  });
}

bool MainWindow::tell_restarted(const std::string& upstream, const std::optional<Json>& body) const {
  if (body) return mode_taken(client().post(kModePath, *body, runtime::StatusPolicy::kAnyStatus));
  // Not entered by a mode request: the application is the gateway's own default, or none it knows.
  auto settings = client().fetch_settings();
  return settings.ok() && !settings->default_origin.empty() && origin_text(settings->default_origin) == upstream;
}

void MainWindow::returned(uint64_t choice, const std::string& told, bool taken, std::string page) {
  if (!taken) {
    diag("重新启动的网关没有接受应用 " + told);
    // A later choice may have put another application in force meanwhile: that one stays.
    if (view_.upstream.get() == told) {
      view_.local_mode.exchange(true);
      set_upstream(view_, "");
      entered_.reset();
      mode_set_by(choice);
      known_hosts_changed();
    }
    page.clear();
  }
  if (!is_latest(choice)) return;
  // A gateway that ended before the window showed any of its pages: the start page, which the
  // application in force (the settings' default) still names when the new gateway took it.
  if (page.empty()) page = taken && !told.empty() ? start_ : base_ + std::string(kModePath);
  auto parsed = url::Url::parse(page);
  if (parsed.ok()) open_page(*parsed, choice);
}

void MainWindow::load_finished() {
  loading_ = false;
  if (refresh_waiting_.empty()) return;
  auto waiting = std::exchange(refresh_waiting_, {});
  refresh([waiting = std::move(waiting)] {
    for (const auto& done : waiting)
      if (done) done();
  });
}

}  // namespace vantoro::window
