// Which proxy the web views use. Other sites follow the system's settings as a browser reads them
// (the desktop's, where the desktop decides, else the proxy variables); loopback and the command
// host never go through a proxy, whatever those settings say: the gateway's pages carry the token
// cookie. No GTK type here; the backend applies the plan to WebKit (gtk_platform.cc).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::platform::gtk {

/// The desktop's own proxy settings (GNOME's org.gnome.system.proxy), when the desktop decides.
struct DesktopProxy {
  std::string mode;  // "none", "manual" or "auto"
  std::string http_host, https_host, socks_host;
  int http_port = 0, https_port = 0, socks_port = 0;
  std::vector<std::string> ignore_hosts;
};

struct ProxyPlan {
  enum class Mode {
    kSystem,  // the system's resolver (a proxy auto-configuration, or nothing configured)
    kCustom,  // the proxies below, never for `ignore_hosts`
    kNone,    // no proxy at all
  };
  Mode mode = Mode::kSystem;
  std::string default_proxy;                                // "" : direct for other schemes
  std::vector<std::pair<std::string, std::string>> by_scheme;  // ("http", uri), ("https", uri)
  std::vector<std::string> ignore_hosts;
};

/// The hosts never sent to a proxy: "localhost" with or without its trailing dot (and its
/// subdomains), "localhost.localdomain", 127.0.0.0/8, ::1, the IPv4-mapped loopback range, the
/// unspecified addresses and `command_host`.
std::vector<std::string> never_proxied(std::string_view command_host);

/// The plan from the proxy variables (`env` answers a variable's value, nullopt when unset) and
/// the desktop's settings (nullopt when the desktop does not decide).
ProxyPlan plan_proxies(const std::function<std::optional<std::string>(const char*)>& env,
                       const std::optional<DesktopProxy>& desktop, std::string_view command_host);

}  // namespace vantoro::platform::gtk
