// MainWindow's mode and area operations: the mode page's choice and its answer, the mode page and
// the areas the menu opens, the page refresh and the zoom factor.
#include "window/modes.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/log.h"
#include "gateway_contract.h"
#include "platform/platform.h"
#include "url/form_urlencoded.h"
#include "window/main_window.h"
#include "window/settings.h"
#include "window/url_functions.h"

namespace vantoro::window {

// What the blocking pool learnt from a mode selection, for the main thread to carry out.
struct ModeAnswer {
  /// The request's body as it was sent.
  Json body;
  /// The request or the answer's JSON failed: the text to show.
  std::optional<std::string> failure;
  /// The answer, read as JSON.
  Json answer;
  /// For a successful answer with "origins" (and no "navigate"): the settings read right after it.
  std::optional<Result<runtime::Snapshot>> settings;
};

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

// The "navigate" text of a successful answer, when it has one.
const Json* navigate_target(const Json& answer) {
  const Json* data = member(answer, "data");
  const Json* navigate = data ? member(*data, "navigate") : nullptr;
  return navigate && navigate->is_string() ? navigate : nullptr;
}

// Blocking: the selection request and, for an answer with a new origin list, the settings request
// that follows it. Nothing when there is no main window to carry the answer out in.
std::optional<ModeAnswer> request_mode(const GatewayLink& link, const std::string& query) {
  ModeAnswer out;
  out.body = mode_selection(query);
  auto answer = link.client().post(contract::kModePath, out.body, runtime::StatusPolicy::kAnyStatus);
  if (!answer.ok()) {
    out.failure = answer.error();
    return out;
  }
  std::string error;
  auto parsed = json_parse(answer->body, &error);
  if (!parsed) {
    out.failure = error;
    return out;
  }
  if (!link.window()) return std::nullopt;
  out.answer = std::move(*parsed);
  const Json* data = member(out.answer, "data");
  if (is_success(out.answer) && !navigate_target(out.answer) && data && member(*data, "origins"))
    out.settings = link.client().fetch_settings();
  return out;
}

}  // namespace

Json mode_selection(std::string_view query) {
  Json body = Json::object();
  for (auto& [name, value] : url::form_decode(query)) body[name] = std::move(value);
  return body;
}

void show_error(platform::Window& window, std::string_view text) {
  const std::string j = json_literal(text, "\"保存失败\"");
  const std::string hook = "window." + std::string(contract::kEnterFailedHook);
  (void)window.eval("if (" + hook + ") " + hook + "(" + j +
                    "); else { var el = document.getElementById('" +
                    std::string(contract::kErrorElementId) + "'); if (el) el.textContent = " + j +
                    "; }");
}

void MainWindow::apply_mode(const std::string& query) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  const uint64_t choice = choose();
  app_.spawn_blocking([self = shared_from_this(), query, choice] {
    diag("选择应用 " + query);
    auto answer = request_mode(self->link(), query);
    if (!answer) return;
    self->post([answer = std::make_shared<const ModeAnswer>(std::move(*answer)), choice](MainWindow& main) {
      main.mode_answered(*answer, choice);
    });
  });
}

void MainWindow::selection_failed(const std::string& text) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  diag("选择应用失败 " + text);
  if (auto window = this->window()) show_error(*window, text);
}

// Several selections may be under way at once (quick repeated clicks): each is a page choice, so
// only the last one's navigation or failure is carried out. A page chosen after it went out (a
// menu choice, a navigate line, the boot page of a gateway that ended) is never undone by it; a
// new origin list is taken whenever it comes, as it moves no page, and the mode its settings bring
// unless a later choice has set the mode itself (a navigate line's application, another answer).
void MainWindow::mode_answered(const ModeAnswer& answer, uint64_t choice) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  const bool latest = is_latest(choice);
  if (answer.failure) {
    if (latest) selection_failed(*answer.failure);
    return;
  }
  auto window = this->window();
  if (!window) return;
  const Json& parsed = answer.answer;
  if (!is_success(parsed)) {
    if (!latest) return;
    const Json* remark = member(parsed, "remark");
    return selection_failed(remark && remark->is_string() ? remark->get<std::string>() : std::string(kSaveFailed));
  }
  if (const Json* navigate = navigate_target(parsed)) {
    if (!latest) return;
    const std::string target = navigate->get<std::string>();
    diag("进入 " + target);
    view_.local_mode = false;
    set_upstream(view_, target);
    mode_set_by(choice);
    // What a restarted gateway is told: this request, as its page made it.
    entered_ = Entered{answer.body, view_.upstream};
    known_hosts_changed();
    auto page = url::Url::parse(uncached_page_on_gateway(base_, target));
    if (page.ok()) open_page(*page, choice);
    return;
  }
  const Json* data = member(parsed, "data");
  const Json* origins = data ? member(*data, "origins") : nullptr;
  if (!origins) return;
  view_.origins = *origins;
  if (mode_is_of(choice) && answer.settings && answer.settings->ok()) {
    view_.local_mode = (*answer.settings)->default_origin.empty();
    set_upstream(view_, (*answer.settings)->default_origin);
    mode_set_by(choice);
    entered_.reset();
  }
  known_hosts_changed();
  inject_origins(*window, *origins);
}

void MainWindow::open_page_on_gateway(std::string_view path, uint64_t choice, std::function<void()> issued) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  auto page = url::Url::parse(base_ + std::string(path));
  if (page.ok()) open_page(*page, choice, std::move(issued));
}

void MainWindow::show_mode() {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  // The settings request runs on the blocking pool; its answer and the page follow here, in that
  // order. A page chosen meanwhile (框架管理 right after 应用管理) stays, but the answer still brings
  // its origin list and, unless a later choice set the mode itself, the local mode.
  const uint64_t choice = choose();
  settings_then(choice, [this, choice](const Result<runtime::Snapshot>& settings, bool latest) {
    if (settings.ok()) {
      if (settings->default_origin.empty() && mode_is_of(choice)) view_.local_mode = true;
      view_.origins = settings->origins;
      known_hosts_changed();
    }
    if (latest) open_page_on_gateway(contract::kModePath, choice);
  });
}

void MainWindow::show_area(std::string_view path) { open_page_on_gateway(path, choose()); }

void MainWindow::refresh(std::function<void()> done) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  auto window = this->window();
  if (!window) {
    if (done) done();
    return;
  }
  // Not into the page a navigation leaves: the one it loads gets it, once it has loaded.
  if (loading_) {
    refresh_waiting_.push_back(std::move(done));
    return;
  }
  window->eval_then(kRefreshScript, std::move(done));
}

void MainWindow::set_zoom(double factor) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  const double value = std::min(kMaxZoom, std::max(kMinZoom, factor));
  view_.zoom = value;
  if (auto window = this->window()) (void)window->set_zoom(value);
}

}  // namespace vantoro::window
