#include "platform/gtk/proxy_plan.h"

namespace vantoro::platform::gtk {
namespace {

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// The variable in lower case, else in upper case, as the usual tools read them; blank counts as
// unset.
std::optional<std::string> variable(
    const std::function<std::optional<std::string>(const char*)>& env, const char* lower,
    const char* upper) {
  for (const char* name : {lower, upper}) {
    if (auto value = env(name)) {
      std::string v = trim(*value);
      if (!v.empty()) return v;
    }
  }
  return std::nullopt;
}

// "proxy:3128" means an http proxy, as it does to curl.
std::string with_scheme(const std::string& uri) {
  return uri.find("://") == std::string::npos ? "http://" + uri : uri;
}

std::string host_port(const std::string& scheme, const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void add_ignored(std::vector<std::string>& hosts, std::string_view command_host) {
  for (auto& host : never_proxied(command_host)) hosts.push_back(std::move(host));
}

}  // namespace

std::vector<std::string> never_proxied(std::string_view command_host) {
  // Every spelling that reaches this machine: a name entry covers its subdomains (*.localhost),
  // but not the name with its trailing dot; an address range covers only its own family, so the
  // IPv4-mapped loopback needs its own; 0.0.0.0 and :: connect to this machine too.
  std::vector<std::string> hosts = {"localhost",    "localhost.",        "localhost.localdomain",
                                    "127.0.0.0/8",  "::1",               "::ffff:127.0.0.0/104",
                                    "0.0.0.0",      "::"};
  if (!command_host.empty()) hosts.emplace_back(command_host);
  return hosts;
}

ProxyPlan plan_proxies(const std::function<std::optional<std::string>(const char*)>& env,
                       const std::optional<DesktopProxy>& desktop, std::string_view command_host) {
  ProxyPlan plan;
  if (desktop) {
    if (desktop->mode == "none") {
      plan.mode = ProxyPlan::Mode::kNone;
    } else if (desktop->mode == "manual") {
      plan.mode = ProxyPlan::Mode::kCustom;
      if (!desktop->http_host.empty() && desktop->http_port > 0) {
        plan.by_scheme.emplace_back("http", host_port("http", desktop->http_host, desktop->http_port));
      }
      if (!desktop->https_host.empty() && desktop->https_port > 0) {
        plan.by_scheme.emplace_back("https",
                                    host_port("http", desktop->https_host, desktop->https_port));
      }
      if (!desktop->socks_host.empty() && desktop->socks_port > 0) {
        plan.default_proxy = host_port("socks", desktop->socks_host, desktop->socks_port);
      }
      for (const auto& host : desktop->ignore_hosts) {
        if (std::string h = trim(host); !h.empty()) plan.ignore_hosts.push_back(std::move(h));
      }
      add_ignored(plan.ignore_hosts, command_host);
    }
    // "auto" (a configuration script) stays with the system's resolver, which applies the
    // desktop's ignored hosts before the script.
    return plan;
  }

  const auto http = variable(env, "http_proxy", "HTTP_PROXY");
  const auto https = variable(env, "https_proxy", "HTTPS_PROXY");
  const auto all = variable(env, "all_proxy", "ALL_PROXY");
  if (!http && !https && !all) return plan;
  const auto no_proxy = variable(env, "no_proxy", "NO_PROXY");
  if (no_proxy && *no_proxy == "*") {
    plan.mode = ProxyPlan::Mode::kNone;
    return plan;
  }
  plan.mode = ProxyPlan::Mode::kCustom;
  if (http) plan.by_scheme.emplace_back("http", with_scheme(*http));
  if (https) plan.by_scheme.emplace_back("https", with_scheme(*https));
  if (all) plan.default_proxy = with_scheme(*all);
  if (no_proxy) {
    std::string_view rest = *no_proxy;
    while (!rest.empty()) {
      const auto cut = rest.find_first_of(", \t");
      std::string entry = trim(rest.substr(0, cut));
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      if (!entry.empty()) plan.ignore_hosts.push_back(std::move(entry));
    }
  }
  add_ignored(plan.ignore_hosts, command_host);
  return plan;
}

}  // namespace vantoro::platform::gtk
