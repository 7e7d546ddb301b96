#include "window/modes.h"

#include <algorithm>

#include "gateway_contract.h"
#include "platform/platform.h"
#include "url/form_urlencoded.h"
#include "common/log.h"
#include "window/main_window.h"
#include "window/settings.h"
#include "window/url_functions.h"

namespace vantoro::window {

namespace {

constexpr std::string_view kSaveFailed = "保存失败";
// Contract values hold no quotes or backslashes, so they sit in a script's literals as they are.
const std::string kRefreshScript = "window.dispatchEvent && window.dispatchEvent(new Event('" +
                                   std::string(contract::kRefreshEvent) + "'))";

// The member `key` of `value` when `value` is an object that has it.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// "code" counts as success only as the integer 200: not 200.0, not "200".
bool is_success(const Json& answer) {
  const Json* code = member(answer, "code");
  if (!code) return false;
  if (code->is_number_unsigned()) return code->get<uint64_t>() == 200;
  if (code->is_number_integer()) return code->get<int64_t>() == 200;
  return false;
}

void selection_failed(MainWindow& main, const std::string& text) {
  diag("选择应用失败 " + text);
  if (auto window = main.window()) show_error(*window, text);
}

// Opens an area for `ticket`, taken when it was asked for.
void open_area(MainWindow& main, uint64_t ticket, std::string_view path) {
  auto window = main.window();
  if (!window) return;
  auto page = url::Url::parse(main.gateway().base() + std::string(path));
  if (page.ok()) open_ticketed(main.shared_from_this(), window, ticket, *page);
}

void open_area(MainWindow& main, std::string_view path) { open_area(main, main.take_ticket(), path); }

}  // namespace

Json mode_selection(std::string_view query) {
  Json body = Json::object();
  for (auto& [name, value] : url::form_decode(query)) body[name] = std::move(value);
  return body;
}

void apply_mode(MainWindow& main, const std::string& query) {
  diag("选择应用 " + query);

  auto answer = main.gateway().post(contract::kModePath, mode_selection(query), runtime::StatusPolicy::kAnyStatus);
  if (!answer.ok()) return selection_failed(main, answer.error());
  std::string error;
  auto parsed = json_parse(answer->body, &error);
  if (!parsed) return selection_failed(main, error);

  auto window = main.window();
  if (!window) return;

  if (!is_success(*parsed)) {
    const Json* remark = member(*parsed, "remark");
    return selection_failed(main, remark && remark->is_string() ? remark->get<std::string>()
                                                               : std::string(kSaveFailed));
  }

  const Json* data = member(*parsed, "data");
  if (!data) return;
  if (const Json* navigate = member(*data, "navigate"); navigate && navigate->is_string()) {
    const std::string target = navigate->get<std::string>();
    diag("进入 " + target);
    main.view().local_mode.exchange(false);
    set_upstream(main.view(), target);
    known_hosts_changed(main);
    const uint64_t ticket = main.take_ticket();
    auto page = url::Url::parse(fresh_page(main.gateway().base(), target));
    if (page.ok()) open_ticketed(main.shared_from_this(), window, ticket, *page);
    return;
  }
  if (const Json* origins = member(*data, "origins")) {
    main.view().origins.set(*origins);
    if (auto settings = main.gateway().fetch_settings(); settings.ok()) {
      main.view().local_mode.exchange(settings->default_origin.empty());
      set_upstream(main.view(), settings->default_origin);
    }
    known_hosts_changed(main);
    inject_origins(*window, *origins);
  }
}

void show_error(platform::Window& window, std::string_view text) {
  const std::string j = json_literal(text, "\"保存失败\"");
  const std::string hook = "window." + std::string(contract::kEnterFailedHook);
  (void)window.eval("if (" + hook + ") " + hook + "(" + j +
                    "); else { var el = document.getElementById('" +
                    std::string(contract::kErrorElementId) + "'); if (el) el.textContent = " + j +
                    "; }");
}

void show_mode(MainWindow& main) {
  // The settings request runs on the blocking pool; its answer and the page follow on the main
  // thread, in that order, unless another page has been asked for meanwhile.
  const uint64_t ticket = main.take_ticket();
  std::shared_ptr<MainWindow> self = main.shared_from_this();
  main.settings_then(ticket, [self, ticket](const Result<runtime::Snapshot>& settings) {
    if (settings.ok()) {
      if (settings->default_origin.empty()) self->view().local_mode.exchange(true);
      self->view().origins.set(settings->origins);
      known_hosts_changed(*self);
    }
    open_area(*self, ticket, contract::kModePath);
  });
}

void show_framework(MainWindow& main) { open_area(main, contract::kFrameworkPath); }
void show_skills(MainWindow& main) { open_area(main, contract::kSkillsPath); }
void show_models(MainWindow& main) { open_area(main, contract::kModelsPath); }

void refresh(MainWindow& main, std::function<void()> done) {
  if (auto window = main.window()) {
    window->eval_then(std::string(kRefreshScript), std::move(done));
  } else if (done) {
    done();
  }
}

void set_zoom(MainWindow& main, double factor) {
  const double value = std::min(kMaxZoom, std::max(kMinZoom, factor));
  main.view().zoom.set(value);
  if (auto window = main.window()) (void)window->set_zoom(value);
}

}  // namespace vantoro::window
