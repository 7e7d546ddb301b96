#include "window/main_window.h"

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <optional>

#include "common/text.h"
#include "gateway_contract.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "common/log.h"
#include "window/modes.h"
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

// Row by row: the command URL goes to the blocking pool, a page of a known application host is
// reloaded through the gateway from an async task (so that the cancelled navigation is over before
// the new one starts), other pages load when their scheme is allowed. Sub-frames load as their page
// wants, apart from the command host and the shell's own pages.
bool on_navigation(const std::shared_ptr<MainWindow>& main, std::string& last_refusal,
                   const platform::Navigation& navigation) {
  const std::string& text = navigation.url;
  auto target = url::Url::parse(text);
  if (!target.ok()) return false;
  if (comparable_host(target->host().value_or("")) == contract::kCommandHost) {
    if (!is_command_url(*target)) return false;
    if (auto why = command_refusal(main->gateway().base(), navigation)) {
      log_refusal(last_refusal, text, *why);
      return false;
    }
    // Asked before the frame is known: the main frame's navigation is asked again.
    if (!navigation.frame_known) return false;
    std::string query = target->query().value_or("");
    main->app().spawn_blocking([main, query = std::move(query)] { apply_mode(*main, query); });
    return false;
  }
  if (on_internal_origin(*target)) {
    // The shell's own pages hold no frames: while one of them is shown, a load of one of them is
    // that page's own (a reload, a step in its history), even when the platform cannot yet say
    // which frame it is for.
    if (on_internal_origin(navigation.document_url)) return true;
    return navigation.main_frame && navigation.by_shell;
  }
  const bool known = known_app_host(main->view(), *target);
  // A frame never loads an application host directly, and never moves the window there.
  if (!navigation.main_frame) return !known && allowed_scheme(target->scheme());
  if (known) {
    std::string page = fresh_page(main->gateway().base(), text);
    main->app().spawn([main, page = std::move(page)] {
      auto window = main->window();
      if (!window) return;
      auto parsed = url::Url::parse(page);
      if (!parsed.ok()) return;
      open_gateway(window, main->gateway().token(), *parsed);
    });
    return false;
  }
  return allowed_scheme(target->scheme());
}

void on_new_window(platform::App& app, std::optional<std::chrono::steady_clock::time_point>& last_open,
                   const std::string& text) {
  auto target = url::Url::parse(text);
  if (!target.ok()) return;
  if (target->scheme() != "http" && target->scheme() != "https") return;
  const auto now = std::chrono::steady_clock::now();
  if (last_open && now - *last_open < kOneOpenPer) return;
  last_open = now;
  (void)app.platform().open_url(target->href());
}

void on_page_load(MainWindow& main, const std::string& start, std::atomic<bool>& handed_over,
                  platform::PageLoad event, const std::string& text) {
  if (event != platform::PageLoad::kFinished) return;
  auto loaded = url::Url::parse(text);
  if (!loaded.ok()) return;
  auto window = main.window();
  if (!window) return;
  if (!is_boot_page(*loaded)) main.view().page.set(text);
  if (loaded->pathname() == kModePath && on_gateway_origin(main.gateway().base(), text))
    inject_origins(*window, main.view().origins.get());
  if (is_boot_page(*loaded) && !handed_over.exchange(true)) {
    auto page = url::Url::parse(start);
    if (page.ok()) open_gateway(window, main.gateway().token(), *page);
  }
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

}  // namespace

std::string init_script(std::string_view base) {
  return "window." + std::string(contract::kProxyGlobal) + " = " + json_literal(base, "\"\"") +
         "; try { localStorage.removeItem('access'); } catch (e) {}";
}

std::shared_ptr<platform::Window> MainWindow::window() const { return app_.window(kMainLabel); }

void MainWindow::set_token(std::string token) {
  gateway_.with([&](runtime::GatewayClient& client) { client = client.with_token(std::move(token)); });
}

void MainWindow::window_unusable(const std::string& message) const {
  if (unusable_) {
    unusable_(message);
    return;
  }
  boot_log(message);
  app_.exit(1);
}

void known_hosts_changed(MainWindow& main) {
  if (auto window = main.window()) (void)window->set_unloadable_hosts(unloadable_hosts(main.view()));
}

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
  // The cookie store is asynchronous: the navigation starts only once the cookie is in, so that the
  // first request already carries it.
  window->set_cookie(cookie, [window, href = page.href(), issued = std::move(issued),
                              wanted = std::move(wanted)](Result<void> stored) {
    if (!stored.ok()) diag("网关令牌未能写入页面：" + stored.error());
    if (!wanted || wanted()) (void)window->navigate(href);
    if (issued) issued();
  });
}

void open_ticketed(const std::shared_ptr<MainWindow>& main, const std::shared_ptr<platform::Window>& window,
                   uint64_t ticket, const url::Url& page, std::function<void()> issued) {
  open_gateway(window, main->gateway().token(), page, std::move(issued),
               [main, ticket] { return main->is_current(ticket); });
}

void MainWindow::settings_then(uint64_t ticket, Then then) {
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    if (settings_under_way_) {
      settings_waiting_.emplace(ticket, std::move(then));
      return;
    }
    settings_under_way_ = true;
  }
  start_settings(ticket, std::move(then));
}

void MainWindow::start_settings(uint64_t ticket, Then then) {
  auto self = shared_from_this();
  app_.spawn_blocking([self, ticket, then = std::move(then)] {
    auto answer = std::make_shared<const Result<runtime::Snapshot>>(self->gateway().fetch_settings());
    (void)self->app_.run_on_main([self, ticket, then, answer] {
      if (self->is_current(ticket)) then(*answer);
    });
    std::optional<std::pair<uint64_t, Then>> next;
    {
      std::lock_guard<std::mutex> lock(self->settings_mutex_);
      next.swap(self->settings_waiting_);
      if (!next) self->settings_under_way_ = false;
    }
    if (next) self->start_settings(next->first, std::move(next->second));
  });
}

void inject_origins(platform::Window& window, const Json& origins) {
  const std::string hook = "window." + std::string(contract::kRenderOriginsHook);
  (void)window.eval(hook + " && " + hook + "(" + json_compact(origins) + ")");
}

void open_main(const std::shared_ptr<MainWindow>& main, std::function<void(Result<void>)> done) {
  if (main->window()) {
    if (done) done(ok());
    return;
  }
  // The request waits on the gateway for up to a minute: never on the main thread.
  main->app().spawn_blocking([main, done = std::move(done)] {
    auto settings = std::make_shared<const Result<runtime::Snapshot>>(main->gateway().fetch_settings());
    (void)main->app().run_on_main([main, done, settings] {
      Result<void> opened = open_main_with(*main, *settings);
      if (done) done(std::move(opened));
    });
  });
}

Result<void> open_main_with(MainWindow& main, const Result<runtime::Snapshot>& settings) {
  if (main.window()) return ok();
  const auto& gateway = main.gateway();
  auto& view = main.view();

  if (!settings.ok()) return fail(settings.error());
  view.origins.set(settings->origins);
  set_upstream(view, settings->default_origin);
  view.local_mode.exchange(settings->default_origin.empty());

  const std::string start = settings->default_origin.empty()
                                ? gateway.base() + std::string(kModePath)
                                : page_on_gateway(gateway.base(), settings->default_origin);
  auto start_url = url::Url::parse(start);
  if (!start_url.ok()) return fail(start_url.error());

  // The hooks keep the subsystem alive as long as the window can call them.
  std::shared_ptr<MainWindow> self = main.shared_from_this();
  auto handed_over = std::make_shared<std::atomic<bool>>(false);
  platform::App& app = main.app();

  platform::WindowOptions options;
  options.label = std::string(kMainLabel);
  options.url = app.asset_url("/index.html");
  options.title = std::string(kTitle);
  options.width = 1320;
  options.height = 880;
  options.min_width = 960;
  options.min_height = 640;
  options.transparent_titlebar = true;
  options.background = platform::Rgba{234, 235, 236, 255};
  options.init_script = init_script(gateway.base());
  // The proxy global and the token cookie are for the gateway's own pages only.
  if (auto base = url::Url::parse(gateway.base()); base.ok() && !base->has_opaque_origin()) {
    options.init_script_origin = base->origin();
    options.cookie_origin = base->origin();
  }
  // Nothing is requested from the command host or a known application host before the
  // navigation hook has decided.
  options.unloadable_hosts = unloadable_hosts(view);
  auto last_refusal = std::make_shared<std::string>();
  options.hooks.navigation = [self, last_refusal](const platform::Navigation& navigation) {
    return on_navigation(self, *last_refusal, navigation);
  };
  auto last_open = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  options.hooks.new_window = [self, last_open](const std::string& url) {
    on_new_window(self->app(), *last_open, url);
  };
  options.hooks.page_load = [self, start, handed_over](platform::PageLoad event, const std::string& url) {
    on_page_load(*self, start, *handed_over, event, url);
  };
  options.hooks.title_changed = [self](const std::string& title) { on_title(*self, title); };
  options.hooks.window_event = [self](platform::WindowEvent event) { on_window_event(*self, event); };
  options.hooks.unusable = [self](const std::string& message) { self->window_unusable(message); };

  auto window = app.create_window(std::move(options));
  if (!window.ok()) return fail(window.error());

  const double zoom = view.zoom.get();
  if (std::fabs(zoom - 1.0) > DBL_EPSILON) (void)(*window)->set_zoom(zoom);
  return ok();
}

void show_boot_page(MainWindow& main) {
  if (auto window = main.window()) (void)window->navigate(main.app().asset_url("/index.html"));
}

void return_to_page(MainWindow& main) {
  auto window = main.window();
  if (!window) return;
  const auto gateway = main.gateway();
  auto& view = main.view();
  std::string page = view.page.get();
  // The application in force lives in the gateway too: a new gateway is told it again.
  if (const std::string upstream = view.upstream.get(); !upstream.empty()) {
    Json body = Json::object();
    body["origin"] = upstream;
    auto answer = gateway.post(kModePath, body, runtime::StatusPolicy::kAnyStatus);
    std::string error;
    auto parsed = answer.ok() ? json_parse(answer->body, &error) : std::nullopt;
    const bool taken = parsed && parsed->is_object() && parsed->contains("code") &&
                       (*parsed)["code"].is_number_integer() && (*parsed)["code"].get<int64_t>() == 200;
    if (!taken) {
      diag("重新启动的网关没有接受应用 " + upstream);
      view.local_mode.exchange(true);
      set_upstream(view, "");
      known_hosts_changed(main);
      page.clear();
    }
  }
  if (page.empty()) page = gateway.base() + std::string(kModePath);
  auto parsed = url::Url::parse(page);
  if (parsed.ok()) open_gateway(window, gateway.token(), *parsed);
}

void navigate_origin(MainWindow& main, const std::string& origin, std::function<void()> issued) {
  const auto& gateway = main.gateway();
  auto& view = main.view();
  std::shared_ptr<MainWindow> self = main.shared_from_this();
  const uint64_t ticket = main.take_ticket();
  const std::string rest = trim_unicode(origin);
  if (!rest.empty()) {
    view.local_mode.exchange(false);
    set_upstream(view, rest);
    known_hosts_changed(main);
    auto window = main.window();
    auto page = url::Url::parse(fresh_page(gateway.base(), rest));
    if (window && page.ok()) {
      open_ticketed(self, window, ticket, *page, std::move(issued));
    } else if (issued) {
      issued();
    }
    return;
  }
  view.local_mode.exchange(true);
  set_upstream(view, "");
  known_hosts_changed(main);
  // The mode page follows the settings answer; the caller goes on meanwhile, so that the control
  // lines behind this one are read while the gateway answers.
  main.settings_then(ticket, [self, ticket](const Result<runtime::Snapshot>& settings) {
    if (settings.ok()) {
      self->view().origins.set(settings->origins);
      known_hosts_changed(*self);
    }
    auto window = self->window();
    if (!window) return;
    auto page = url::Url::parse(self->gateway().base() + std::string(kModePath));
    if (page.ok()) open_ticketed(self, window, ticket, *page);
  });
  if (issued) issued();
}

}  // namespace vantoro::window
