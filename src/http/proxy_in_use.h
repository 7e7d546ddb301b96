// Which proxy a request goes through, as libcurl picks it from the environment, so that a failure
// can name it: the scheme's variable (https_proxy or HTTPS_PROXY, http_proxy), else all_proxy or
// ALL_PROXY; none for loopback hosts or a host that no_proxy (NO_PROXY) names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::http {

using EnvLookup = std::function<const char*(const char* name)>;

/// The proxy for `url`, as the user may read it: without its user name and password. Nothing
/// when the request goes direct.
std::optional<std::string> proxy_in_use(std::string_view url, const EnvLookup& env);

/// `text` without libcurl's own detail ("（curl 7：…）") after the Chinese sentences: what a
/// dialog or a page shows; the boot log keeps the whole text.
std::string without_transport_detail(std::string_view text);

}  // namespace vantoro::http
