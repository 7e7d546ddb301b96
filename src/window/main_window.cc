#include "window/main_window.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "common/text.h"
#include "gateway_contract.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "common/log.h"
#include "window/settings.h"
#include "window/shell_window.h"
#include "window/url_functions.h"

namespace vantoro::window {

namespace {

using contract::kModePath;
constexpr std::string_view kTokenCookieDomain = "127.0.0.1";

// After one URL has gone to the system browser, new-window requests in this span are dropped: one
// user action hands at most one URL over, however many windows its page asks for.
constexpr std::chrono::milliseconds kOneOpenPer{1000};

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
  if (main.view().local_mode) main.app().exit(0);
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

// The answer a gateway gives to being told the application in force: taken only with "code" 200.
bool mode_taken(const Result<http::Response>& answer) {
  if (!answer.ok()) return false;
  std::string error;
  auto parsed = json_parse(answer->body, &error);
  return parsed && parsed->is_object() && parsed->contains("code") && (*parsed)["code"].is_number_integer() &&
         (*parsed)["code"].get<int64_t>() == 200;
}

// The restarted gateway is told the application `upstream` (blocking pool): true when it took it.
bool tell_restarted(const GatewayLink& link, const std::string& upstream, const std::optional<Json>& body) {
  if (body) return mode_taken(link.client().post(kModePath, *body, runtime::StatusPolicy::kAnyStatus));
  // Not entered by a mode request: the application is the gateway's own default, or none it knows.
  auto settings = link.client().fetch_settings();
  return settings.ok() && !settings->default_origin.empty() && origin_text(settings->default_origin) == upstream;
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
    : app_(app), base_(gateway.base()), link_(*this, app, std::move(gateway)) {}

void MainWindow::window_unusable(const std::string& message) const {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  if (unusable_) {
    unusable_(message);
    return;
  }
  boot_log(message);
  app_.exit(1);
}

void MainWindow::known_hosts_changed() {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  if (auto window = this->window()) (void)window->set_unloadable_hosts(unloadable_hosts(view_));
}

void MainWindow::open_page(const url::Url& page, std::optional<uint64_t> choice, std::function<void()> issued) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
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
  VANTORO_ON_MAIN_SEQUENCE(app_);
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
    auto answer = std::make_shared<const Result<runtime::Snapshot>>(self->link().client().fetch_settings());
    self->post([choice, then, answer](MainWindow& main) {
      then(*answer, main.is_latest(choice));
      main.settings_answered();
    });
  });
}

void MainWindow::settings_answered() {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  std::optional<std::pair<uint64_t, Then>> next;
  next.swap(settings_waiting_);
  if (!next) {
    settings_under_way_ = false;
    return;
  }
  start_settings(next->first, std::move(next->second));
}

// The rules decide (navigation_rules.h); the verdicts are carried out here: the command URL's
// choice goes to the blocking pool (`apply_mode`), and a page of a known application host is
// reloaded through the gateway by an async task that posts it back here (so that the cancelled
// navigation is over before the new one starts).
bool MainWindow::on_navigation(std::string& last_refusal, const platform::Navigation& navigation) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  using Kind = NavigationVerdict::Kind;
  NavigationVerdict verdict = judge_navigation(base_, view_, navigation);
  switch (verdict.kind) {
    case Kind::kLoad:
      return true;
    case Kind::kCancel:
      return false;
    case Kind::kMisread:
      diag("已拒绝导航（地址的解析与网页引擎不一致）：" + navigation.url.substr(0, 300));
      return false;
    case Kind::kRefusedCommand:
      log_refusal(last_refusal, navigation.url, verdict.detail);
      return false;
    case Kind::kApplyMode:
      apply_mode(verdict.detail);
      return false;
    case Kind::kThroughGateway:
      // It continues the page shown now: a page chosen before it is under way wins over it.
      app_.spawn([self = shared_from_this(), page = std::move(verdict.detail), choice = choice_] {
        auto parsed = url::Url::parse(page);
        if (!parsed.ok()) return;
        self->post([page = std::move(parsed).value(), choice](MainWindow& main) { main.open_page(page, choice); });
      });
      return false;
  }
  return false;
}

// A page of the gateway's own origin shows in the main window, with the token, as a navigation
// of the page would (the system browser has no token and would get a refusal); any other http(s)
// URL goes to the system browser.
void MainWindow::on_new_window(std::optional<std::chrono::steady_clock::time_point>& last_open,
                               const std::string& text) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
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
  VANTORO_ON_MAIN_SEQUENCE(app_);
  if (event == platform::PageLoad::kStarted) return;
  load_finished();
  // A load that showed nothing (the command URL, a host the rules keep out) leaves the page as it
  // was: it is no new load of that page, whose hooks have had their call.
  if (event == platform::PageLoad::kFailed) return;
  auto loaded = url::Url::parse(text);
  if (!loaded.ok()) return;
  auto window = this->window();
  if (!window) return;
  // Only the gateway's pages are returned to after a restart: not the boot page, not the update
  // page. A reload (an ended page process, 重新加载) brings the update page back while it is shown.
  const bool boot = is_boot_page(*loaded);
  shell_page_ = !boot && is_shell_page(*loaded) ? text : std::string();
  if (!boot && shell_page_.empty()) view_.page = text;
  if (loaded->pathname() == kModePath && on_gateway_origin(base_, text)) inject_origins(*window, view_.origins);
  // The start page is the choice the window was opened with: any later one wins over it.
  if (is_boot_page(*loaded) && !std::exchange(handed_over, true)) {
    auto page = url::Url::parse(start);
    if (page.ok() && is_latest(opened)) open_page(*page, opened);
  }
}

void open_main(const std::shared_ptr<MainWindow>& main, std::function<void(Result<void>)> done) {
  VANTORO_ON_MAIN_SEQUENCE(main->app());
  if (main->window()) {
    if (done) done(ok());
    return;
  }
  // A burst of reopens (a tray's event group) makes one request; every caller gets its outcome.
  if (main->opening_) {
    if (done) main->opening_->push_back(std::move(done));
    return;
  }
  main->opening_.emplace();
  if (done) main->opening_->push_back(std::move(done));
  // The request waits on the gateway for up to a minute: never on the main thread.
  auto sent = std::exchange(main->sent_, std::nullopt);
  main->app().spawn_blocking([main, sent = std::move(sent)] {
    auto settings = std::make_shared<const Result<runtime::Snapshot>>(
        sent ? sent->get() : main->link().client().fetch_settings());
    (void)main->link().post([settings](MainWindow& main_window) {
      auto main = main_window.shared_from_this();
      Result<void> opened = main->open_with(*settings);
      std::vector<std::function<void(Result<void>)>> waiting = std::move(*main->opening_);
      main->opening_.reset();
      for (auto& then : waiting) then(opened);
    });
  });
}

Result<void> MainWindow::open_with(const Result<runtime::Snapshot>& settings) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  if (window()) return ok();
  if (!settings.ok()) return fail(settings.error());
  view_.origins = settings->origins;
  set_upstream(view_, settings->default_origin);
  view_.local_mode = settings->default_origin.empty();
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

  platform::WindowOptions options = shell_window_options(platform::kMainWindow, app_.asset_url("/index.html"));
  options.transparent_titlebar = true;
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

  const double zoom = view_.zoom;
  if (std::fabs(zoom - 1.0) > DBL_EPSILON) (void)(*window)->set_zoom(zoom);
  return ok();
}

void MainWindow::navigate_to(const Destination& to, std::function<void()> issued) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  const uint64_t choice = choose();
  mode_set_by(choice);
  if (!to.mode_page) {
    view_.local_mode = false;
    view_.upstream = to.upstream;
    known_hosts_changed();
    if (to.page) {
      open_page(*to.page, choice, std::move(issued));
    } else if (issued) {
      issued();
    }
    return;
  }
  view_.local_mode = true;
  set_upstream(view_, "");
  known_hosts_changed();
  // The mode page follows the settings answer, and `issued` its navigation (or the later choice
  // that made it stale: the callback is dropped unrun then). An answer overtaken by a later page
  // choice still brings its origin list.
  settings_then(choice, [this, choice, issued = std::move(issued)](const Result<runtime::Snapshot>& settings,
                                                                   bool latest) {
    if (settings.ok()) {
      view_.origins = settings->origins;
      known_hosts_changed();
    }
    if (latest) open_page_on_gateway(kModePath, choice, issued);
  });
}

void MainWindow::show_boot_page() {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  // The boot page is a page choice too: no answer of the ended gateway moves the window off it.
  (void)choose();
  if (auto window = this->window()) {
    navigation_started();
    (void)window->navigate(app_.asset_url("/index.html"));
  }
}

void MainWindow::show_update_page(const std::string& page) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  auto window = this->window();
  if (!window) return;
  (void)choose();
  navigation_started();
  (void)window->navigate(page);
}

void MainWindow::gateway_up(std::string token) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  link_.set_token(std::move(token));
  if (!window()) return;
  const uint64_t choice = choose();
  std::string page = view_.page;
  const std::string upstream = view_.upstream;
  if (upstream.empty()) {
    return_after_restart(choice, upstream, true, std::move(page));
    return;
  }
  // The application in force lives in the gateway too: a new gateway is told it again, with the
  // body of its own page's request that entered it, never one made up here.
  std::optional<Json> body;
  if (entered_ && entered_->upstream == upstream) body = entered_->body;
  app_.spawn_blocking([self = shared_from_this(), choice, upstream, body = std::move(body), page = std::move(page)] {
    const bool taken = tell_restarted(self->link(), upstream, body);
    self->post([choice, upstream, taken, page](MainWindow& main) {
      main.return_after_restart(choice, upstream, taken, page);
    });
  });
}

void MainWindow::return_after_restart(uint64_t choice, const std::string& told, bool taken, std::string page) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  if (!taken) {
    diag("重新启动的网关没有接受应用 " + told);
    // A later choice may have put another application in force meanwhile: that one stays.
    if (view_.upstream == told) {
      view_.local_mode = true;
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
  VANTORO_ON_MAIN_SEQUENCE(app_);
  loading_ = false;
  if (refresh_waiting_.empty()) return;
  auto waiting = std::exchange(refresh_waiting_, {});
  refresh([waiting = std::move(waiting)] {
    for (const auto& done : waiting)
      if (done) done();
  });
}

}  // namespace vantoro::window
