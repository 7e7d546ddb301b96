// The URL rules of the main window: mapping application pages onto the gateway, the cache-busting
// pair, which hosts count as application hosts, which pages are the embedded boot page, and the
// command URL the gateway's mode page navigates to.
//
// Every function is pure; `known_app_host` and `unloadable_hosts` read the view state, which lives on
// the main sequence with its `MainWindow`.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"


namespace vantoro::window {

struct ViewState;

/// `target` as a page on the gateway `base`: the target itself when it is already on the base's
/// scheme, host and port; otherwise the base with the target's path, query and fragment (the base's
/// own are replaced, the target's user name and password dropped). `base` unchanged when either
/// text does not parse.
std::string page_on_gateway(std::string_view base, std::string_view target);

/// `page_on_gateway` plus the cache-busting pair "__vantoro" = milliseconds since the Unix epoch
/// (0 before it), appended after all existing query pairs. An unparsable page is returned as it is.
std::string uncached_page_on_gateway(std::string_view base, std::string_view target,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// The host of `text` parsed as a URL; nothing when it does not parse or has a null or empty host.
std::optional<std::string> host_of(std::string_view text);

/// `host` (a serialised host) in the form hosts compare in: a domain without its trailing dots, an
/// IPv4-mapped IPv6 address ("[::ffff:7f00:1]") as its IPv4 address ("127.0.0.1").
std::string comparable_host(std::string_view host);

/// True when `url`'s host belongs to the application in force or to a configured origin (any port).
/// The command host and the loopback names never count. Hosts compare in their comparable form.
bool known_app_host(const ViewState& view, const url::Url& url);

/// The hosts the main window never loads from: the command host, then every known application
/// host (`known_app_host`'s: the upstream's and the configured origins'), each in its comparable
/// form and, where that differs, as serialised. Never a loopback name.
std::vector<std::string> unloadable_hosts(const ViewState& view);

/// True for the embedded boot page (embedded-page or asset origin, or the development server on
/// port 1420); never for the update page.
bool is_boot_page(const url::Url& url);

/// True for the command URL: https on its default port, the command host, path exactly "/start".
bool is_command_url(const url::Url& url);

/// True when `text` parses as a URL on the same origin (scheme, host and port) as the gateway `base`.
bool on_gateway_origin(std::string_view base, std::string_view text);

}  // namespace vantoro::window
