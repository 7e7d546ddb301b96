// The main window's navigation rules alone: no window, no gateway, no platform fake.
#include "window/navigation_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "window/view_state.h"

namespace vantoro::window {
namespace {

using Kind = NavigationVerdict::Kind;

const std::string kBase = "http://127.0.0.1:5300";
const std::string kCommand = "https://command.vantoro.local/start?origin=https%3A%2F%2Fapp.example.com&x=1";

// A main-frame link the gateway's mode page follows: what the webview reports for a click there.
platform::Navigation from_gateway(std::string url) {
  platform::Navigation navigation;
  navigation.url = std::move(url);
  navigation.document_url = kBase + "/local/mode";
  navigation.referrer = kBase + "/local/mode";
  return navigation;
}

template <typename Change>
platform::Navigation changed(platform::Navigation navigation, Change change) {
  change(navigation);
  return navigation;
}

TEST(NavigationRules, DecideEachNavigationFromItsFactsAndTheView) {
  ViewState view;
  view.upstream = "https://app.example.com";
  view.origins = Json::parse(R"([{"origin":"https://crm.example.com"}])");
  struct Case {
    const char* name;
    platform::Navigation navigation;
    Kind kind;
    std::string detail;  // checked as a prefix
  };
  const std::vector<Case> cases = {
      {"the gateway page's mode request", from_gateway(kCommand), Kind::kApplyMode,
       "origin=https%3A%2F%2Fapp.example.com&x=1"},
      {"the mode request asked before its frame is known",
       changed(from_gateway(kCommand), [](auto& n) { n.frame_known = false; n.main_frame = false; }), Kind::kCancel, ""},
      {"the mode request by a redirect", changed(from_gateway(kCommand), [](auto& n) { n.redirect = true; }),
       Kind::kRefusedCommand, "由服务器重定向而来"},
      {"the mode request as a form post", changed(from_gateway(kCommand), [](auto& n) { n.method = "POST"; }),
       Kind::kRefusedCommand, "表单提交"},
      {"the mode request while a foreign page is shown",
       changed(from_gateway(kCommand), [](auto& n) { n.document_url = "https://evil.example/"; }),
       Kind::kRefusedCommand, "窗口显示的不是网关页面"},
      {"the mode request started by a foreign page",
       changed(from_gateway(kCommand), [](auto& n) { n.referrer = "https://evil.example/"; }),
       Kind::kRefusedCommand, "发起页面不在网关上"},
      {"the mode request without a Referer and no foreign frame",
       changed(from_gateway(kCommand), [](auto& n) { n.referrer.clear(); }), Kind::kApplyMode, "origin="},
      {"the mode request without a Referer beside a foreign frame",
       changed(from_gateway(kCommand), [](auto& n) { n.referrer.clear(); n.foreign_frames = true; }),
       Kind::kRefusedCommand, "没有来源页面"},
      {"the mode request from a sub-frame", changed(from_gateway(kCommand), [](auto& n) { n.main_frame = false; }),
       Kind::kRefusedCommand, "来自子框架"},
      {"another path of the command host", from_gateway("https://command.vantoro.local/other"), Kind::kCancel, ""},
      {"the command host over http", from_gateway("http://command.vantoro.local/start"), Kind::kCancel, ""},
      {"the command host with a trailing dot", from_gateway("https://command.vantoro.local./start"), Kind::kCancel,
       ""},
      {"the application's page in the main frame", from_gateway("https://app.example.com/a?b=1"),
       Kind::kThroughGateway, kBase + "/a?b=1&__vantoro="},
      {"a configured origin's page on another port", from_gateway("https://crm.example.com:8443/x"),
       Kind::kThroughGateway, kBase + "/x?__vantoro="},
      {"the application's page in a frame",
       changed(from_gateway("https://app.example.com/a"), [](auto& n) { n.main_frame = false; }), Kind::kCancel, ""},
      {"another host in a frame",
       changed(from_gateway("https://maps.example.org/embed"), [](auto& n) { n.main_frame = false; }), Kind::kLoad,
       ""},
      {"another host in the main frame", from_gateway("https://docs.example.org/"), Kind::kLoad, ""},
      {"the gateway's own page", from_gateway(kBase + "/local/skills"), Kind::kLoad, ""},
      {"a scheme that is not allowed", from_gateway("file:///etc/passwd"), Kind::kCancel, ""},
      {"javascript", from_gateway("javascript:alert(1)"), Kind::kCancel, ""},
      {"a text that is no URL", from_gateway("not a url"), Kind::kCancel, ""},
      {"a host the parser reads otherwise than written", from_gateway("http://app.example.com\\@127.0.0.1:5300/"),
       Kind::kMisread, ""},
      {"the boot page opened by a gateway page", from_gateway("vantoro://vantoro.localhost/index.html"),
       Kind::kCancel, ""},
      {"the boot page opened by the shell",
       changed(from_gateway("vantoro://vantoro.localhost/index.html"), [](auto& n) { n.by_shell = true; }),
       Kind::kLoad, ""},
      {"the update page by the shell from a gateway page",
       changed(from_gateway("vantoro://vantoro.localhost/update.html"), [](auto& n) { n.by_shell = true; }),
       Kind::kLoad, ""},
      {"a step in the shell page's own history, frame unknown",
       changed(from_gateway("vantoro://vantoro.localhost/index.html"),
               [](auto& n) {
                 n.document_url = "vantoro://vantoro.localhost/update.html";
                 n.frame_known = false;
                 n.main_frame = false;
               }),
       Kind::kLoad, ""},
      {"an asset of the shell from a gateway frame",
       changed(from_gateway("asset://asset.localhost/x.js"), [](auto& n) { n.main_frame = false; }), Kind::kCancel,
       ""},
  };
  for (const auto& c : cases) {
    const NavigationVerdict verdict = judge_navigation(kBase, view, c.navigation);
    EXPECT_EQ(verdict.kind, c.kind) << c.name;
    EXPECT_TRUE(verdict.detail.starts_with(c.detail)) << c.name << ": " << verdict.detail;
    if (c.detail.empty() && c.kind != Kind::kRefusedCommand) EXPECT_EQ(verdict.detail, "") << c.name;
  }
}

TEST(NavigationRules, ANavigateRequestLeadsToTheModePageOnlyWhenBlank) {
  struct Case {
    const char* origin;
    bool mode_page;
    std::string upstream;
    std::string page_prefix;  // empty: no page
  };
  const std::vector<Case> cases = {
      {"", true, "", ""},
      {" \t\u3000", true, "", ""},
      {"https://app.example.com/path?q=1", false, "https://app.example.com", kBase + "/path?q=1&__vantoro="},
      {"  https://app.example.com  ", false, "https://app.example.com", kBase + "/?__vantoro="},
  };
  for (const auto& c : cases) {
    const Destination to = destination(kBase, c.origin);
    EXPECT_EQ(to.mode_page, c.mode_page) << c.origin;
    EXPECT_EQ(to.upstream, c.upstream) << c.origin;
    if (c.page_prefix.empty()) {
      EXPECT_FALSE(to.page) << c.origin;
    } else {
      ASSERT_TRUE(to.page) << c.origin;
      EXPECT_TRUE(to.page->href().starts_with(c.page_prefix)) << c.origin << ": " << to.page->href();
    }
  }
}

}  // namespace
}  // namespace vantoro::window
