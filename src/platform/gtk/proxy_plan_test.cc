// The web views' proxy plan from the proxy variables and the desktop's settings.
#include "platform/gtk/proxy_plan.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>

namespace vantoro::platform::gtk {
namespace {

using Env = std::map<std::string, std::string>;
using Mode = ProxyPlan::Mode;

// Plans from a map instead of the process's real environment, so the machine running the test has
// no influence. A name missing from the map gives nullopt, while one mapped to "" gives an empty
// string; the blank-values case needs that difference.
ProxyPlan plan(const Env& env, const std::optional<DesktopProxy>& desktop = std::nullopt) {
  return plan_proxies(
      [&env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      desktop, "command.test.local");
}

// Comes from the function under test, so comparisons with it show that the list was added, not
// that its entries are right; the last test covers the entries. The host must equal the one plan
// passes.
const std::vector<std::string> kLoopback = never_proxied("command.test.local");

// The user's entries come first because plan_proxies appends its own after them, and comparing
// vectors depends on order.
std::vector<std::string> ignoring(std::vector<std::string> user) {
  user.insert(user.end(), kLoopback.begin(), kLoopback.end());
  return user;
}

TEST(ProxyPlan, ProxyVariablesGiveProxiesThatNeverTakeLoopback) {
  struct Case {
    const char* what;
    Env env;
    Mode mode;
    std::vector<std::pair<std::string, std::string>> by_scheme;
    std::string default_proxy;
    // Empty for kSystem and kNone, where plan_proxies returns before it adds the loopback entries.
    // In the no_proxy case the text is cut at commas, spaces and tabs, so ", " and ",," yield
    // empty pieces; these are dropped and three entries remain.
    std::vector<std::string> ignore_hosts;
  } cases[] = {
      {"nothing set", {}, Mode::kSystem, {}, "", {}},
      {"blank values", {{"http_proxy", "  "}, {"HTTPS_PROXY", ""}}, Mode::kSystem, {}, "", {}},
      {"http_proxy alone, no no_proxy",
       {{"http_proxy", "http://proxy.corp:3128"}},
       Mode::kCustom, {{"http", "http://proxy.corp:3128"}}, "", ignoring({})},
      {"upper case and a bare host:port",
       {{"HTTP_PROXY", "proxy.corp:3128"}, {"HTTPS_PROXY", "proxy.corp:3129"}},
       Mode::kCustom, {{"http", "http://proxy.corp:3128"}, {"https", "http://proxy.corp:3129"}}, "",
       ignoring({})},
      {"lower case wins",
       {{"http_proxy", "http://a:1"}, {"HTTP_PROXY", "http://b:2"}},
       Mode::kCustom, {{"http", "http://a:1"}}, "", ignoring({})},
      {"all_proxy for every other scheme",
       {{"all_proxy", "socks5://s:1080"}},
       Mode::kCustom, {}, "socks5://s:1080", ignoring({})},
      {"the user's no_proxy is kept, loopback added",
       {{"https_proxy", "http://p:8080"}, {"no_proxy", " .corp.example, 10.0.0.0/8 intra:8443,,"}},
       Mode::kCustom, {{"https", "http://p:8080"}}, "",
       ignoring({".corp.example", "10.0.0.0/8", "intra:8443"})},
      {"no_proxy=* switches proxies off",
       {{"http_proxy", "http://p:1"}, {"NO_PROXY", "*"}}, Mode::kNone, {}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProxyPlan p = plan(c.env);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.by_scheme, c.by_scheme);
    EXPECT_EQ(p.default_proxy, c.default_proxy);
    EXPECT_EQ(p.ignore_hosts, c.ignore_hosts);
  }
}

TEST(ProxyPlan, TheDesktopsSettingsDecideWhereTheDesktopDoes) {
  // Set in every call below, so a plan that still read the variables would show from-env or the
  // wrong mode.
  const Env variables = {{"http_proxy", "http://from-env:1"}};
  DesktopProxy manual;
  manual.mode = "manual";
  manual.http_host = "proxy.corp";
  manual.http_port = 3128;
  // An IPv6 address without brackets: host_port must add them, or the port could not be told from
  // the address.
  manual.https_host = "fe80::1";
  manual.https_port = 3129;
  manual.socks_host = "socks.corp";
  manual.socks_port = 1080;
  manual.ignore_hosts = {"*.corp", " "};  // the user removed GNOME's loopback entries
  ProxyPlan p = plan(variables, manual);
  EXPECT_EQ(p.mode, Mode::kCustom);
  EXPECT_EQ(p.by_scheme, (std::vector<std::pair<std::string, std::string>>{
                             {"http", "http://proxy.corp:3128"}, {"https", "http://[fe80::1]:3129"}}));
  EXPECT_EQ(p.default_proxy, "socks://socks.corp:1080");
  // The blank entry is trimmed away, and the loopback entries are present although the desktop's
  // list had none.
  EXPECT_EQ(p.ignore_hosts, ignoring({"*.corp"}));

  // Each half is tried: https keeps its host but has port 0, socks keeps port 1080 but has no
  // host. Only the http entry is left.
  DesktopProxy half = manual;  // a host without a port is no proxy
  half.https_port = 0;
  half.socks_host.clear();
  p = plan(variables, half);
  EXPECT_EQ(p.by_scheme.size(), 1u);
  EXPECT_EQ(p.default_proxy, "");

  DesktopProxy none;
  none.mode = "none";
  EXPECT_EQ(plan(variables, none).mode, Mode::kNone);
  DesktopProxy script;
  script.mode = "auto";
  EXPECT_EQ(plan(variables, script).mode, Mode::kSystem);
}

// The list as the web views' resolver reads it (GLib's simple resolver, which WebKit's custom
// proxy settings are made of): every spelling of this machine goes direct, other sites through the
// proxy.
TEST(ProxyPlan, EverySpellingOfThisMachineGoesDirect) {
  std::vector<std::string> hosts = never_proxied("command.test.local");
  // Holds pointers into the strings of hosts, so hosts must stay unchanged while this is in use.
  // GLib finds the end of the array by the null pointer pushed last.
  std::vector<const char*> ignored;
  for (const auto& h : hosts) ignored.push_back(h.c_str());
  ignored.push_back(nullptr);
  GProxyResolver* resolver = g_simple_proxy_resolver_new("http://proxy.test:3128", const_cast<gchar**>(ignored.data()));
  // On a failed lookup the error's message is returned in place of a proxy, so the failed
  // comparison prints the reason.
  auto first_proxy = [&](const char* uri) {
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, uri, nullptr, &error);
    std::string first = proxies != nullptr && proxies[0] != nullptr ? proxies[0] : (error ? error->message : "?");
    g_strfreev(proxies);
    g_clear_error(&error);
    return first;
  };
  for (const char* uri : {"http://localhost:8787/", "http://localhost.:8787/", "http://LOCALHOST:8787/",
                          "http://app.localhost:8787/", "http://app.localhost.:8787/", "http://localhost.localdomain:8787/",
                          "http://127.0.0.1:8787/", "http://127.1.2.3:8787/", "http://[::1]:8787/",
                          "http://[::ffff:7f00:1]:8787/", "http://[::ffff:127.0.0.1]:8787/", "http://0.0.0.0:8787/",
                          "http://[::]:8787/", "ws://127.0.0.1:8787/", "https://command.test.local/start"}) {
    EXPECT_EQ(first_proxy(uri), "direct://") << uri;
  }
  for (const char* uri : {"http://site.invalid/", "http://128.0.0.1/", "http://[::ffff:8000:1]/",
                          "http://localhost.example/", "http://mylocalhost/"}) {
    EXPECT_EQ(first_proxy(uri), "http://proxy.test:3128") << uri;
  }
  g_object_unref(resolver);
}

}  // namespace
}  // namespace vantoro::platform::gtk
