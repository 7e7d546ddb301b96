// The web views' proxy plan from the proxy variables and the desktop's settings.
#include "platform/gtk/proxy_plan.h"

#include <gtest/gtest.h>

#include <map>

namespace vantoro::platform::gtk {
namespace {

using Env = std::map<std::string, std::string>;
using Mode = ProxyPlan::Mode;

ProxyPlan plan(const Env& env, const std::optional<DesktopProxy>& desktop = std::nullopt) {
  return plan_proxies(
      [&env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      desktop, "command.test.local");
}

const std::vector<std::string> kLoopback = {"localhost", "127.0.0.0/8", "::1", "command.test.local"};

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
  const Env variables = {{"http_proxy", "http://from-env:1"}};
  DesktopProxy manual;
  manual.mode = "manual";
  manual.http_host = "proxy.corp";
  manual.http_port = 3128;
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
  EXPECT_EQ(p.ignore_hosts, ignoring({"*.corp"}));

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

}  // namespace
}  // namespace vantoro::platform::gtk
