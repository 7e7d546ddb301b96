#include "window/navigation_rules.h"

#include "common/text.h"
#include "gateway_contract.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "window/settings.h"
#include "window/url_functions.h"

namespace vantoro::window {

namespace {

bool allowed_scheme(const std::string& scheme) {
  const auto& constants = platform::platform_constants();
  return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" ||
         scheme == "about" || scheme == constants.page_scheme || scheme == constants.asset_scheme;
}

bool on_internal_origin(const url::Url& url) { return is_shell_page(url); }

bool on_internal_origin(const std::string& text) {
  auto parsed = url::Url::parse(text);
  return parsed.ok() && is_shell_page(*parsed);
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

NavigationVerdict verdict(NavigationVerdict::Kind kind, std::string detail = {}) {
  return NavigationVerdict{kind, std::move(detail)};
}

}  // namespace

bool is_shell_page(const url::Url& url) {
  const auto& constants = platform::platform_constants();
  const auto host = url.host();
  return url.scheme() == constants.page_scheme || url.scheme() == constants.asset_scheme ||
         (host && (*host == constants.page_host || *host == constants.asset_host));
}

NavigationVerdict judge_navigation(std::string_view base, const ViewState& view,
                                   const platform::Navigation& navigation) {
  using Kind = NavigationVerdict::Kind;
  const std::string& text = navigation.url;
  auto target = url::Url::parse(text);
  if (!target.ok()) return verdict(Kind::kCancel);
  // The rules below judge the parser's reading; the web engine loads its own. Where the two name
  // another scheme, host or port, nothing loads.
  if (!url::reads_as_written(*target, text)) return verdict(Kind::kMisread);
  if (comparable_host(target->host().value_or("")) == contract::kCommandHost) {
    if (!is_command_url(*target)) return verdict(Kind::kCancel);
    if (auto why = command_refusal(base, navigation)) return verdict(Kind::kRefusedCommand, std::move(*why));
    // Asked before the frame is known: the main frame's navigation is asked again.
    if (!navigation.frame_known) return verdict(Kind::kCancel);
    return verdict(Kind::kApplyMode, std::string(target->query().value_or("")));
  }
  if (on_internal_origin(*target)) {
    // The shell's own pages hold no frames: while one of them is shown, a load of one of them is
    // that page's own (a reload, a step in its history), even when the platform cannot yet say
    // which frame it is for.
    if (on_internal_origin(navigation.document_url)) return verdict(Kind::kLoad);
    return verdict(navigation.main_frame && navigation.by_shell ? Kind::kLoad : Kind::kCancel);
  }
  const bool known = known_app_host(view, *target);
  // A frame never loads an application host directly, and never moves the window there.
  if (!navigation.main_frame) return verdict(!known && allowed_scheme(target->scheme()) ? Kind::kLoad : Kind::kCancel);
  if (known) return verdict(Kind::kThroughGateway, uncached_page_on_gateway(base, text));
  return verdict(allowed_scheme(target->scheme()) ? Kind::kLoad : Kind::kCancel);
}

Destination destination(std::string_view base, const std::string& origin) {
  Destination to;
  const std::string rest = trim_unicode(origin);
  if (rest.empty()) return to;
  to.mode_page = false;
  to.upstream = origin_text(rest);
  if (auto page = url::Url::parse(uncached_page_on_gateway(base, rest)); page.ok()) to.page = std::move(page).value();
  return to;
}

}  // namespace vantoro::window
