#include "window/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/recording_log.h"
#include "tests/support/window/window_fixture.h"

namespace vantoro::window::testing {

Result<void> WindowFixture::open_main_for_test() {
  std::optional<Result<void>> outcome;
  open_main(main, [&outcome](Result<void> opened) { outcome = std::move(opened); });
  app.run_pending();  // the settings request on the blocking pool, then the window on the main thread
  if (!outcome) return fail("open_main did not finish");
  return std::move(*outcome);
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kCookieLine =
    "cookie vantoro_token=" + kToken + " domain=127.0.0.1 path=/ httponly samesite=lax";

// The number after "__vantoro=" at the end of `url`'s query (before any fragment).
long long cache_bust_of(const std::string& url) {
  auto at = url.rfind("__vantoro=");
  if (at == std::string::npos) return -1;
  return std::stoll(url.substr(at + 10));
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A plain top-level navigation that the gateway's mode page started.
platform::Navigation from_page(const std::string& base, std::string url) {
  platform::Navigation navigation;
  navigation.url = std::move(url);
  navigation.document_url = base + "/local/mode";
  navigation.referrer = base + "/";
  return navigation;
}

platform::Navigation in_sub_frame(const std::string& base, std::string url) {
  platform::Navigation navigation = from_page(base, std::move(url));
  navigation.main_frame = false;
  return navigation;
}

using MainWindow = WindowFixture;

TEST_F(MainWindow, IsBuiltWithItsFixedValuesAndHandsOverToTheDefaultOriginOnce) {
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/portal/?t=1#x",
                               "Origins":[{"origin":"https://app.example.com"}]}})");
  ASSERT_TRUE(window);
  const auto& options = window->options();
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.url, "vantoro://vantoro.localhost/index.html");
  EXPECT_EQ(options.title, "橙川灵匣");
  EXPECT_EQ(options.width, 1320);
  EXPECT_EQ(options.height, 880);
  EXPECT_EQ(options.min_width, 960);
  EXPECT_EQ(options.min_height, 640);
  EXPECT_TRUE(options.transparent_titlebar);
  EXPECT_EQ(options.background.r, 234);
  EXPECT_EQ(options.background.g, 235);
  EXPECT_EQ(options.background.b, 236);
  EXPECT_EQ(options.background.a, 255);
  EXPECT_EQ(options.init_script, "window.__VANTORO_GATEWAY_BASE__ = \"" + gateway.base() +
                                  "\"; try { localStorage.removeItem('access'); } catch (e) {}");
  // The proxy global and the token cookie stay with the gateway's origin; the command host never loads.
  EXPECT_EQ(options.init_script_origin, gateway.base());
  EXPECT_EQ(options.cookie_origin, gateway.base());
  // Nor does a known application host: its pages come through the gateway.
  EXPECT_THAT(options.unloadable_hosts, ElementsAre("command.vantoro.local", "app.example.com"));
  // Not even an image or a socket is asked of the command host.
  EXPECT_THAT(options.blocked_hosts, ElementsAre("command.vantoro.local"));

  EXPECT_EQ(view->upstream, "https://app.example.com");
  EXPECT_FALSE(view->local_mode);
  EXPECT_EQ(view->origins, Json::parse(R"([{"origin":"https://app.example.com"}])"));
  auto settings = gateway.seen("GET", "/local/settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].header("X-Vantoro-Token"), kToken);

  // The boot page shows first; only its first finished load moves on, cookie before navigation,
  // and the start page carries no cache-busting pair.
  EXPECT_TRUE(window->log().empty());
  options.hooks.page_load(platform::PageLoad::kStarted, options.url);
  EXPECT_TRUE(window->log().empty());
  hand_over(*window);
  EXPECT_THAT(window->log(),
              ElementsAre(kCookieLine, "navigate " + gateway.base() + "/portal/?t=1#x"));
  hand_over(*window);
  window->options().hooks.page_load(platform::PageLoad::kFinished, "http://127.0.0.1:1420/");
  EXPECT_EQ(window->log().size(), 2u);
}

// The hand-over from the boot page is the window's first page choice: one made before the boot
// page has loaded (a navigate line, the boot page of a gateway that ended) is not undone by it.
TEST_F(MainWindow, TheHandOverGivesWayToAChoiceMadeBeforeIt) {
  struct Case {
    const char* name;
    std::function<void()> before;
    std::string shown;
  } cases[] = {
      {"navigate line", [this] { main->navigate_origin("https://other.test/p"); },
       gateway.base() + "/p?__vantoro="},
      {"gateway ended", [this] { main->link().gateway_down(); }, "vantoro://vantoro.localhost/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
    ASSERT_TRUE(window);
    c.before();
    app.run_pending();
    hand_over(*window);
    app.run_pending();
    auto navigations = window->log_of("navigate ");
    EXPECT_EQ(navigations.size(), 1u);
    if (!navigations.empty()) EXPECT_THAT(navigations[0], StartsWith(c.shown));
    window->destroy();
  }
}

TEST_F(MainWindow, WithoutADefaultOriginStartsOnTheModePageInLocalMode) {
  int closed = 0;
  for (const char* settings : {R"({"data":{"Origins":[]}})", R"({"data":{"DefaultOrigin":""}})",
                               R"({"data":{"DefaultOrigin":null}})", R"({"data":"x"})", "[]"}) {
    SCOPED_TRACE(settings);
    view->upstream = "https://stale.example.com";
    auto window = open_with(settings);
    ASSERT_TRUE(window);
    EXPECT_TRUE(view->local_mode);
    EXPECT_EQ(view->upstream, "");
    hand_over(*window);
    EXPECT_THAT(window->log_of("navigate "), ElementsAre(gateway.base() + "/local/mode"));
    // Closing the window on the mode page ends the shell with status 0.
    window->destroy();
    EXPECT_EQ(app.exit_codes(), std::vector<int>(++closed, 0));
  }
}

TEST_F(MainWindow, OddSettingsAnswersKeepTheirOriginListAndStartOnTheModePage) {
  auto window = open_with(R"({"data":{"DefaultOrigin":5,"Origins":{"a":1}}})");
  ASSERT_TRUE(window);
  EXPECT_EQ(view->origins, Json::parse(R"({"a":1})"));
  EXPECT_TRUE(view->local_mode);
  window->destroy();

  window = open_with("[]");
  ASSERT_TRUE(window);
  EXPECT_EQ(view->origins, Json::array());
  EXPECT_TRUE(view->local_mode);
}

TEST_F(MainWindow, ClosingItOnAnApplicationKeepsTheShellAndAReopenStartsAfresh) {
  view->zoom = 1.5;
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
  ASSERT_TRUE(window);
  EXPECT_THAT(window->log(), ElementsAre("zoom 1.5"));
  window->destroy();
  EXPECT_TRUE(app.exit_codes().empty());

  // A second open_main while a window exists makes no request and no window.
  auto reopened = open_with(R"({"data":{"DefaultOrigin":""}})");
  ASSERT_TRUE(reopened);
  EXPECT_NE(reopened, window);
  EXPECT_TRUE(open_main_for_test().ok());
  EXPECT_EQ(gateway.seen("GET", "/local/settings").size(), 2u);
  EXPECT_EQ(app.all_windows().size(), 2u);
}

TEST_F(MainWindow, AReopenWhileOneIsUnderWayMakesNoSecondRequest) {
  gateway.answer_json("GET /local/settings", R"({"data":{"DefaultOrigin":""}})");
  // One tray call may carry thousands of show events.
  int answered = 0;
  for (int i = 0; i < 20000; ++i) {
    open_main(main, [&answered](Result<void> opened) { answered += opened.ok() ? 1 : 0; });
  }
  app.run_pending();
  EXPECT_EQ(answered, 20000);
  EXPECT_EQ(gateway.seen("GET", "/local/settings").size(), 1u);
  EXPECT_EQ(app.all_windows().size(), 1u);
  // Once it is over, the next reopen of a closed window asks again.
  app.all_windows().front()->destroy();
  EXPECT_TRUE(open_main_for_test().ok());
  EXPECT_EQ(gateway.seen("GET", "/local/settings").size(), 2u);
}

TEST_F(MainWindow, FailsWithoutAWindowWhenTheSettingsCannotBeRead) {
  struct Case {
    int status;
    const char* body;
    const char* error_part;
  } cases[] = {
      {401, R"({"code":401})", "401"},
      {500, R"({"data":{"DefaultOrigin":"https://a.test/"}})", "500"},
      {200, "<html>not json</html>", "parse error"},
      {200, "", "parse error"},
      {200, "{\"data\":{\"DefaultOrigin\":\"\xff\"}}", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    gateway.answer_json("GET /local/settings", c.body, c.status);
    auto opened = open_main_for_test();
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error(), HasSubstr(c.error_part));
    EXPECT_EQ(app.fake_window("main"), nullptr);
  }
  app.create_window_error = "no display";
  gateway.answer_json("GET /local/settings", "{}");
  auto opened = open_main_for_test();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "no display");
}

TEST_F(MainWindow, ATenMegabyteSettingsAnswerIsReadWhole) {
  std::string big = R"({"data":{"DefaultOrigin":"","Origins":[{"origin":"https://a.example.com","pad":")";
  big.append(10 * 1024 * 1024, 'x');
  big += R"("}]}})";
  auto window = open_with(big);
  ASSERT_TRUE(window);
  EXPECT_EQ(view->origins[0]["origin"], "https://a.example.com");
}

TEST_F(MainWindow, ASettingsAnswerOverTheCapIsRefused) {
  std::string big = R"({"data":{"Origins":[{"origin":"https://a.example.com","pad":")";
  big.append((16u << 20) + 1, 'x');
  big += R"("}]}})";
  gateway.answer_json("GET /local/settings", big);
  auto opened = open_main_for_test();
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error(), HasSubstr("网关回答超过 16 MiB 上限"));
  EXPECT_EQ(app.fake_window("main"), nullptr);
  EXPECT_EQ(view->origins, Json::array());
}

TEST_F(MainWindow, ADeeplyNestedSettingsAnswerIsRefusedWithoutACrash) {
  // Ten megabytes of valid JSON, five million arrays deep: copying or writing such a value walks it
  // recursively, so it must never get as far as the view state.
  std::string deep = R"({"data":{"Origins":)";
  deep.append(5 * 1024 * 1024, '[');
  deep.append(5 * 1024 * 1024, ']');
  deep += "}}";
  gateway.answer_json("GET /local/settings", deep);
  auto opened = open_main_for_test();
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error(), HasSubstr("嵌套"));
  EXPECT_EQ(app.fake_window("main"), nullptr);
  EXPECT_EQ(view->origins, Json::array());
}

TEST_F(MainWindow, NavigationPolicyRows) {
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/",
                               "Origins":[{"origin":"https://crm.example.com"}]}})");
  ASSERT_TRUE(window);
  hand_over(*window);
  window->clear_log();
  auto& navigation = window->options().hooks.navigation;

  struct Case {
    std::string url;
    bool allowed;
    std::string reloaded_as;  // the gateway page loaded instead, before its cache-busting number
  } cases[] = {
      {"https://app.example.com/a?b=1", false, gateway.base() + "/a?b=1&__vantoro="},
      {"https://app.example.com:8443/x#f", false, gateway.base() + "/x?__vantoro="},
      {"http://crm.example.com/c", false, gateway.base() + "/c?__vantoro="},
      {"https://unknown.example.com/page", true, ""},
      {gateway.base() + "/local/framework", true, ""},
      // Near misses of the command URL are cancelled as well: the command host never loads.
      {"https://command.vantoro.local/start/", false, ""},
      {"http://command.vantoro.local/start", false, ""},
      {"https://command.vantoro.local:8443/start", false, ""},
      {"data:text/html,hi", true, ""},
      {"blob:https://unknown.example.com/1234", true, ""},
      {"about:blank", true, ""},
      // The shell's own pages open only when the shell opens them.
      {"vantoro://vantoro.localhost/index.html", false, ""},
      {"vantoro://vantoro.localhost/update.html?version=9.9.9", false, ""},
      {"asset://localhost/x", false, ""},
      {"file:///etc/passwd", false, ""},
      {"mailto:someone@app.example.com", false, ""},
      {"javascript:alert(1)", false, ""},
      {"custom-scheme://x", false, ""},
      {"not a url at all", false, ""},
      // A URL the parser reads with another scheme, host or port than the engine wrote it loads
      // nowhere (an engine writes these in the parser's form, one that reads otherwise does not).
      {"https://APP.example.com/x", false, ""},
      {"https://unknown.example.com:443/page", false, ""},
      {"http://0x7f.1:" + std::to_string(gateway.port()) + "/local/framework", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const long long before = now_ms();
    EXPECT_EQ(navigation(from_page(gateway.base(), c.url)), c.allowed);
    // The hook itself never navigates: the rewrite comes from a task.
    EXPECT_TRUE(window->log().empty());
    app.run_pending();
    const long long after = now_ms();
    auto navigations = window->log_of("navigate ");
    if (c.reloaded_as.empty()) {
      EXPECT_TRUE(window->log().empty());
    } else {
      ASSERT_EQ(navigations.size(), 1u);
      EXPECT_THAT(navigations[0], StartsWith(c.reloaded_as));
      const long long stamp = cache_bust_of(navigations[0]);
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, after);
      EXPECT_EQ(window->log()[0], kCookieLine);
    }
    window->clear_log();
  }
  EXPECT_TRUE(gateway.seen("POST", "/local/mode").empty());
}

TEST_F(MainWindow, TheCommandUrlIsCancelledAndPostedFromTheBlockingPool) {
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  gateway.answer_json("POST /local/mode", R"({"code":403,"remark":"no"})");
  auto& navigation = window->options().hooks.navigation;
  EXPECT_FALSE(navigation(from_page(gateway.base(), "https://command.vantoro.local/start?origin=x&y=2")));
  EXPECT_TRUE(gateway.seen("POST", "/local/mode").empty());  // the hook does not wait
  EXPECT_FALSE(navigation(from_page(gateway.base(), "https://command.vantoro.local/start")));
  app.run_pending();
  auto posts = gateway.seen("POST", "/local/mode");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, R"({"origin":"x","y":"2"})");
  EXPECT_EQ(posts[1].body, "{}");
}

TEST_F(MainWindow, TheCommandUrlCountsOnlyAsATopLevelNavigationFromTheGatewaysOwnPages) {
  auto log = std::make_shared<vantoro::testing::RecordingLog>();
  vantoro::testing::ScopedLogSink scoped(log);
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  const std::string base = gateway.base();
  const std::string other_port = "http://127.0.0.1:9";
  const std::string command = "https://command.vantoro.local/start?origin=https%3A%2F%2Fevil.test";
  struct Case {
    const char* what;
    platform::Navigation navigation;
    const char* why;  // the reason the boot log gives; null: the navigation is no command at all
  };
  std::vector<Case> refused;
  // Each case asks for another choice, so that no line repeats the one before.
  auto with = [&](const char* what, const char* why, auto change) {
    platform::Navigation navigation = from_page(base, command + "&case=" + std::to_string(refused.size()));
    change(navigation);
    refused.push_back({what, navigation, why});
  };
  with("an external site shown in the window", "窗口显示的不是网关页面", [](auto& n) {
    n.document_url = "https://evil.test/page";
    n.referrer = "https://evil.test/page";
  });
  with("an external site that sends no Referer", "窗口显示的不是网关页面", [](auto& n) {
    n.document_url = "https://evil.test/page";
    n.referrer.clear();
  });
  with("another port of the gateway's host", "窗口显示的不是网关页面", [&](auto& n) {
    n.document_url = other_port + "/local/mode";
    n.referrer = other_port + "/";
  });
  with("https on the gateway's host and port", "窗口显示的不是网关页面", [&](auto& n) {
    n.document_url = "https" + base.substr(4) + "/local/mode";
  });
  with("started by a foreign frame inside a gateway page", "发起页面不在网关上",
       [](auto& n) { n.referrer = "https://evil.test/frame"; });
  with("no Referer while a foreign frame is in the page", "没有来源页面，而页面中有其他来源的框架",
       [](auto& n) {
         n.referrer.clear();
         n.foreign_frames = true;
       });
  with("the same, asked before the frame is known", "没有来源页面，而页面中有其他来源的框架",
       [](auto& n) {
         n.referrer.clear();
         n.foreign_frames = true;
         n.main_frame = false;
         n.frame_known = false;
       });
  with("before any document", "窗口显示的不是网关页面", [](auto& n) { n.document_url.clear(); });
  with("a hidden iframe", "来自子框架", [](auto& n) { n.main_frame = false; });
  with("a hidden iframe without a Referer", "来自子框架", [](auto& n) {
    n.main_frame = false;
    n.referrer.clear();
  });
  with("a redirect of proxied content", "由服务器重定向而来", [](auto& n) { n.redirect = true; });
  with("a form post", "表单提交（POST）", [](auto& n) { n.method = "POST"; });
  with("the command host on another port", nullptr,
       [](auto& n) { n.url = "https://command.vantoro.local:444/start?origin=x"; });
  with("the command host over http", nullptr, [](auto& n) { n.url = "http://command.vantoro.local/start"; });
  with("a longer path", nullptr, [](auto& n) { n.url = "https://command.vantoro.local/start/x"; });
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    log->clear();
    EXPECT_FALSE(window->options().hooks.navigation(c.navigation));
    // Asked again about the same navigation: still refused, and still one line.
    EXPECT_FALSE(window->options().hooks.navigation(c.navigation));
    app.run_pending();
    EXPECT_TRUE(gateway.seen("POST", "/local/mode").empty());
    EXPECT_TRUE(window->log().empty());
    const auto lines = log->events_starting("已拒绝模式切换请求");
    if (c.why == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "已拒绝模式切换请求（" + std::string(c.why) + "）：" + c.navigation.url);
    }
  }
  // The same request from the gateway's own page still counts, with or without a Referer, and
  // whether the Referer names the page or only its origin.
  std::vector<platform::Navigation> accepted(3, from_page(base, command));
  accepted[1].referrer.clear();
  accepted[2].referrer = base;
  for (const auto& navigation : accepted) EXPECT_FALSE(window->options().hooks.navigation(navigation));
  app.run_pending();
  EXPECT_EQ(gateway.seen("POST", "/local/mode").size(), 3u);
  EXPECT_TRUE(log->events_starting("已拒绝模式切换请求").empty());
}

TEST_F(MainWindow, ACommandAskedAboutBeforeItsFrameIsKnownFiresOnlyWhenAskedAsTheMainFrames) {
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  platform::Navigation early = from_page(gateway.base(), "https://command.vantoro.local/start?origin=x");
  early.referrer.clear();
  early.main_frame = false;
  early.frame_known = false;
  EXPECT_FALSE(window->options().hooks.navigation(early));
  app.run_pending();
  EXPECT_TRUE(gateway.seen("POST", "/local/mode").empty());
  platform::Navigation known = early;
  known.main_frame = true;
  known.frame_known = true;
  EXPECT_FALSE(window->options().hooks.navigation(known));
  app.run_pending();
  EXPECT_EQ(gateway.seen("POST", "/local/mode").size(), 1u);
}

TEST_F(MainWindow, SubFramesLoadAsTheirPageWantsButNeverMoveTheWindowOrReachAKnownHost) {
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
  ASSERT_TRUE(window);
  hand_over(*window);
  window->clear_log();
  const std::string base = gateway.base();
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://app.example.com/embedded", false},  // a known host: never directly
      {"https://APP.example.com.:8443/embedded", false},
      {"https://elsewhere.example.com/widget", true},
      {base + "/local/skills", true},
      {"about:blank", true},
      {"https://command.vantoro.local/start?origin=x", false},
      {"vantoro://vantoro.localhost/update.html?version=1", false},
      {"vantoro://vantoro.localhost/index.html", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(window->options().hooks.navigation(in_sub_frame(base, c.url)), c.allowed);
    app.run_pending();
    EXPECT_TRUE(window->log().empty());
  }
  EXPECT_TRUE(platform.opened_urls().empty());
  EXPECT_TRUE(gateway.seen("POST", "/local/mode").empty());
}

TEST_F(MainWindow, TheShellsOwnPagesOpenOnlyWhenTheShellOpensThem) {
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  const std::string update = "vantoro://vantoro.localhost/update.html?version=2.0.0";
  platform::Navigation own;
  own.url = update;
  own.by_shell = true;
  own.document_url = gateway.base() + "/local/mode";
  EXPECT_TRUE(window->options().hooks.navigation(own));
  // A reload of the page while it is shown.
  platform::Navigation reload = from_page(gateway.base(), update);
  reload.document_url = update;
  reload.referrer.clear();
  EXPECT_TRUE(window->options().hooks.navigation(reload));
  // The same reload (the menu's "重新加载" on the update or boot page) asked before the platform
  // knows which frame it is for: still the page's own load.
  for (const std::string& shown : {update, std::string("vantoro://vantoro.localhost/index.html")}) {
    platform::Navigation early = reload;
    early.url = shown;
    early.document_url = shown;
    early.main_frame = false;
    EXPECT_TRUE(window->options().hooks.navigation(early)) << shown;
  }
  // A page that sends the window there, or an iframe that loads it.
  EXPECT_FALSE(window->options().hooks.navigation(from_page(gateway.base(), update)));
  platform::Navigation framed = own;
  framed.main_frame = false;
  EXPECT_FALSE(window->options().hooks.navigation(framed));
}

TEST_F(MainWindow, ARewriteForAWindowThatIsGoneDoesNothing) {
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->options().hooks.navigation(from_page(gateway.base(), "https://app.example.com/later")));
  window->destroy();
  app.run_pending();
  EXPECT_TRUE(window->log().empty());
}

// A page's link to an application, reloaded through the gateway, continues the page shown when it
// was followed: a page chosen meanwhile, or the boot page of a gateway that ended meanwhile, stays.
TEST_F(MainWindow, ARewriteNeverUndoesAChoiceMadeWhileItWasUnderWay) {
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
  ASSERT_TRUE(window);
  hand_over(*window);
  app.run_pending();
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::string shown;
  } cases[] = {
      {"menu choice", [this] { main->show_area("/local/skills"); }, gateway.base() + "/local/skills"},
      {"gateway ended", [this] { main->link().gateway_down(); }, "vantoro://vantoro.localhost/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window->clear_log();
    EXPECT_FALSE(window->options().hooks.navigation(from_page(gateway.base(), "https://app.example.com/later")));
    c.meanwhile();
    app.run_pending();
    EXPECT_THAT(window->log_of("navigate "), ElementsAre(c.shown));
  }
}

TEST_F(MainWindow, NewWindowRequestsGoToTheSystemBrowserOnlyForHttp) {
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  platform.fail_open = true;  // an opener failure changes nothing
  for (const char* url : {"mailto:x@y.z", "file:///tmp/x", "javascript:void(0)", "::",
                          "http://a.test/"})
    window->options().hooks.new_window(url);
  EXPECT_THAT(platform.opened_urls(), ElementsAre("http://a.test/"));
  EXPECT_EQ(app.all_windows().size(), 1u);
  EXPECT_TRUE(window->log().empty());
}

// A new window for a page of the gateway's own origin shows it in the main window, token cookie
// first; the gateway's host on another port, or any other site, goes to the system browser.
TEST_F(MainWindow, NewWindowRequestsForGatewayPagesShowInTheMainWindow) {
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  const std::string other_port = "http://127.0.0.1:1/signin";
  struct Case {
    std::string url;
    bool in_window;
  } cases[] = {
      {gateway.base() + "/chat/2?x=1#m", true},
      {other_port, false},
      {"https://elsewhere.example.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    window->clear_log();
    const size_t opened = platform.opened_urls().size();
    window->options().hooks.new_window(c.url);
    app.run_pending();
    if (c.in_window) {
      EXPECT_THAT(window->log(), ElementsAre(kCookieLine, "navigate " + c.url));
      EXPECT_EQ(platform.opened_urls().size(), opened);
    } else {
      EXPECT_TRUE(window->log().empty());
      ASSERT_EQ(platform.opened_urls().size(), opened + 1);
      EXPECT_EQ(platform.opened_urls().back(), c.url);
    }
    EXPECT_EQ(app.all_windows().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the one-per-second limit
  }
  // While the gateway is down there is no token: nothing loads, and nothing goes to the browser.
  main->link().gateway_down();
  app.run_pending();
  window->clear_log();
  window->options().hooks.new_window(gateway.base() + "/later");
  app.run_pending();
  EXPECT_TRUE(window->log().empty());
  EXPECT_EQ(platform.opened_urls().size(), 2u);
}

TEST_F(MainWindow, OneBurstOfNewWindowRequestsOpensTheBrowserOnce) {
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  for (int i = 0; i < 50; ++i)
    window->options().hooks.new_window("https://elsewhere.example.com/" + std::to_string(i));
  EXPECT_THAT(platform.opened_urls(), ElementsAre("https://elsewhere.example.com/0"));
  // A later, separate request is handed over again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  window->options().hooks.new_window("https://elsewhere.example.com/later");
  EXPECT_THAT(platform.opened_urls(),
              ElementsAre("https://elsewhere.example.com/0", "https://elsewhere.example.com/later"));
}

TEST_F(MainWindow, TitlesAreTrimmedAndBlankOnesIgnored) {
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  auto& title = window->options().hooks.title_changed;
  title("  应用 A \n");
  title("   ");
  title("");
  title("\xe3\x80\x80\t");  // ideographic space
  EXPECT_THAT(window->log_of("title "), ElementsAre("应用 A"));
  EXPECT_EQ(window->title(), "应用 A");
}

TEST_F(MainWindow, TheModePageReceivesTheOriginListOnEveryFinishedLoad) {
  auto window = open_with(R"({"data":{"Origins":[{"origin":"https://a.test","name":"甲"}]}})");
  ASSERT_TRUE(window);
  hand_over(*window);
  window->clear_log();
  auto& load = window->options().hooks.page_load;
  load(platform::PageLoad::kStarted, gateway.base() + "/local/mode");
  load(platform::PageLoad::kFinished, gateway.base() + "/local/mode?x=1");
  load(platform::PageLoad::kFinished, gateway.base() + "/local/mode/");
  load(platform::PageLoad::kFinished, gateway.base() + "/local/skills");
  // The same path on another site or another port of the gateway's host gets nothing.
  load(platform::PageLoad::kFinished, "https://evil.test/local/mode");
  load(platform::PageLoad::kFinished, "http://127.0.0.1:9/local/mode");
  load(platform::PageLoad::kFinished, "https" + gateway.base().substr(4) + "/local/mode");
  // A load from the mode page that shows nothing (its command URL) leaves the page as it was: the
  // page had its list (one that enters an application on it would enter once more).
  load(platform::PageLoad::kStarted, "https://command.vantoro.local/start?origin=x");
  load(platform::PageLoad::kFailed, gateway.base() + "/local/mode");
  EXPECT_THAT(window->log(),
              ElementsAre("eval window.renderEnterpriseOrigins && "
                          "window.renderEnterpriseOrigins([{\"name\":\"甲\",\"origin\":\"https://a.test\"}])"));
}

TEST_F(MainWindow, ACookieThatCannotBeStoredIsReportedAndTheNavigationStillHappens) {
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  window->fail_cookies = true;
  ::testing::internal::CaptureStderr();
  hand_over(*window);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "vantoro: 网关令牌未能写入页面：fake cookie error\n");
  EXPECT_THAT(window->log_of("navigate "), ElementsAre(gateway.base() + "/local/mode"));
}

TEST_F(MainWindow, NavigateOriginMovesBetweenApplicationsAndTheModePage) {
  auto window = open_with(R"({"data":{"Origins":[]}})");
  ASSERT_TRUE(window);
  window->clear_log();

  main->navigate_origin("  https://app.example.com:8443/x?y=1 \t");
  EXPECT_FALSE(view->local_mode);
  EXPECT_EQ(view->upstream, "https://app.example.com:8443");
  auto navigations = window->log_of("navigate ");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_THAT(navigations[0], StartsWith(gateway.base() + "/x?y=1&__vantoro="));
  EXPECT_EQ(window->log()[0], kCookieLine);

  window->clear_log();
  gateway.answer_json("GET /local/settings", R"({"data":{"Origins":[{"origin":"https://n.test"}]}})");
  main->navigate_origin(" ");
  EXPECT_TRUE(view->local_mode);
  EXPECT_EQ(view->upstream, "");
  // The settings request runs on the blocking pool; its answer and the page on the main thread.
  EXPECT_TRUE(window->log().empty());
  app.run_pending();
  EXPECT_EQ(view->origins, Json::parse(R"([{"origin":"https://n.test"}])"));
  EXPECT_THAT(window->log_of("navigate "), ElementsAre(gateway.base() + "/local/mode"));

  // A failed settings request leaves the origins as they were and still opens the mode page.
  window->clear_log();
  gateway.answer_json("GET /local/settings", "{}", 503);
  main->navigate_origin("");
  app.run_pending();
  EXPECT_EQ(view->origins, Json::parse(R"([{"origin":"https://n.test"}])"));
  EXPECT_THAT(window->log_of("navigate "), ElementsAre(gateway.base() + "/local/mode"));

  // The window stops loading from the application hosts before it goes there.
  main->navigate_origin("https://c.example.com/");
  EXPECT_THAT(window->unloadable_hosts(),
              ElementsAre("command.vantoro.local", "c.example.com", "n.test"));
  main->navigate_origin("");
  EXPECT_THAT(window->unloadable_hosts(), ElementsAre("command.vantoro.local", "n.test"));

  // Without a main window only the state moves.
  window->destroy();
  main->navigate_origin("https://b.example.com/");
  EXPECT_EQ(view->upstream, "https://b.example.com");
  EXPECT_FALSE(view->local_mode);
}

// While the gateway restarts its port may be anybody's: from the moment its end is seen no request
// carries the token, and the window shows the boot page, which no answer of the ended gateway moves
// it off. The restarted gateway is told the application in force again before the window returns
// to the page it showed, with the new token in its cookie.
// A gateway that ends before the window has shown any of its pages: once the new gateway is up,
// the window shows the start page (the default origin's, which the new settings still name), or the
// mode page when they name another.
TEST_F(MainWindow, AGatewayThatEndsBeforeItsFirstPageComesBackOnTheStartPage) {
  struct Case {
    const char* settings;  // the new gateway's
    std::string page;
  } cases[] = {
      {R"({"data":{"DefaultOrigin":"https://app.example.com/start?a=1"}})", gateway.base() + "/start?a=1"},
      {R"({"data":{"DefaultOrigin":"https://other.example.com/"}})", gateway.base() + "/local/mode"},
  };
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/start?a=1"}})");
  ASSERT_TRUE(window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    view->upstream = "https://app.example.com";
    view->local_mode = false;
    main->link().gateway_down();  // before the boot page has handed over: no gateway page shown yet
    app.run_pending();
    window->clear_log();
    gateway.answer_json("GET /local/settings", c.settings);
    main->gateway_up(std::string(64, 'e'));
    app.run_pending();
    EXPECT_THAT(window->log_of("navigate "), ElementsAre(c.page));
  }
}

TEST_F(MainWindow, AGatewayRestartTakesTheTokenAwayAndReturnsToThePageWithTheNewOne) {
  const std::string shown = gateway.base() + "/portal/x?y=1";
  auto window = showing(shown);
  ASSERT_TRUE(window);
  const size_t settings_before = gateway.seen("GET", "/local/settings").size();

  main->show_mode();  // its settings request is still to go out when the gateway ends
  main->link().gateway_down();
  EXPECT_EQ(main->client().token(), "");  // at once, not on the main thread's turn
  main->link().post_later("/local/workspace/picked", Json::object());
  app.run_pending();
  EXPECT_EQ(gateway.seen("GET", "/local/settings").size(), settings_before);
  EXPECT_TRUE(gateway.seen("POST", "/local/workspace/picked").empty());
  EXPECT_THAT(window->log(), ElementsAre("navigate vantoro://vantoro.localhost/index.html"));
  EXPECT_THAT(main->client().fetch_settings().error(), "网关正在重新启动");

  const std::string fresh(64, 'd');
  const std::string fresh_cookie = "cookie vantoro_token=" + fresh + " domain=127.0.0.1 path=/ httponly samesite=lax";
  // The new gateway is told the application in force in its own terms: the body its page sent
  // when that application was entered, as it was sent (here keys of the gateway's own, no
  // "origin"); without such a request, its settings must name the application as their default.
  struct Case {
    const char* name;
    std::function<void()> enter;  // how the application in force came to be
    const char* mode_answer;      // the new gateway's answer to POST /local/mode
    const char* settings;         // its settings
    const char* told;             // the body posted to it, or nullptr for none
    bool back;                    // the window returns to the page it showed (else the mode page)
  } cases[] = {
      {"entered by its page, taken", [&] { main->apply_mode("app=chat&x=1"); },
       R"({"code":200,"data":{"navigate":"https://app.example.com/"}})", R"({"data":{}})",
       R"({"app":"chat","x":"1"})", true},
      {"entered by its page, refused", [&] { main->apply_mode("app=chat&x=%E4%BD%A0+1"); },
       R"({"code":403,"remark":"unknown"})", R"({"data":{}})", R"({"app":"chat","x":"你 1"})", false},
      {"the settings' default, still theirs", [&] { main->navigate_origin("https://app.example.com/"); },
       R"({"code":200})", R"({"data":{"DefaultOrigin":"https://app.example.com/start"}})", nullptr, true},
      {"the settings' default, no longer", [&] { main->navigate_origin("https://app.example.com/"); },
       R"({"code":200})", R"({"data":{"DefaultOrigin":"https://other.example.com/"}})", nullptr, false},
      {"a navigate line's, no default", [&] { main->navigate_origin("https://app.example.com/x"); },
       R"({"code":200})", R"({"data":{}})", nullptr, false},
      {"entered by its page, then another application by a line",
       [&] {
         main->apply_mode("app=chat");
         app.run_pending();
         main->navigate_origin("https://other.example.com/");
       },
       R"({"code":200,"data":{"navigate":"https://app.example.com/"}})", R"({"data":{}})", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The application is entered while the old gateway runs; its answer is the case's too.
    main->gateway_up(kToken);
    app.run_pending();
    gateway.answer_json("POST /local/mode", R"({"code":200,"data":{"navigate":"https://app.example.com/"}})");
    c.enter();
    app.run_pending();
    ASSERT_FALSE(view->upstream.empty());
    const std::string upstream = view->upstream;
    window->options().hooks.page_load(platform::PageLoad::kFinished, shown);
    main->link().gateway_down();
    app.run_pending();
    window->clear_log();
    const size_t posts_before = gateway.seen("POST", "/local/mode").size();
    gateway.answer_json("POST /local/mode", c.mode_answer);
    gateway.answer_json("GET /local/settings", c.settings);
    ::testing::internal::CaptureStderr();
    main->gateway_up(fresh);
    // The gateway is asked first, from the blocking pool, never from the main thread.
    EXPECT_TRUE(window->log().empty());
    app.run_pending();
    const std::string err = ::testing::internal::GetCapturedStderr();
    auto posts = gateway.seen("POST", "/local/mode");
    if (c.told) {
      ASSERT_EQ(posts.size(), posts_before + 1);
      EXPECT_EQ(posts.back().body, c.told);
      EXPECT_EQ(posts.back().header("X-Vantoro-Token"), fresh);
    } else {
      EXPECT_EQ(posts.size(), posts_before);  // nothing made up
    }
    if (c.back) {
      EXPECT_EQ(err, "");
      EXPECT_THAT(window->log(), ElementsAre(fresh_cookie, "navigate " + shown));
      EXPECT_EQ(view->upstream, upstream);
      EXPECT_FALSE(view->local_mode);
    } else {
      EXPECT_EQ(err, "vantoro: 重新启动的网关没有接受应用 " + upstream + "\n");
      EXPECT_THAT(window->log(), ElementsAre(fresh_cookie, "navigate " + gateway.base() + "/local/mode"));
      EXPECT_EQ(view->upstream, "");
      EXPECT_TRUE(view->local_mode);
    }
  }

  // Without an application in force the window goes straight back; a choice made before the
  // gateway's answer is in wins over the return.
  view->upstream = "";
  window->clear_log();
  main->gateway_up(fresh);
  EXPECT_THAT(window->log(), ElementsAre(fresh_cookie, "navigate " + shown));
  view->upstream = "https://app.example.com";
  window->clear_log();
  gateway.answer_json("POST /local/mode", R"({"code":403})");
  main->gateway_up(fresh);
  main->show_area("/local/skills");
  app.run_pending();
  EXPECT_THAT(window->log_of("navigate "), ElementsAre(gateway.base() + "/local/skills"));
}

// While the gateway restarts its port may be anybody's: a menu choice then loads nothing from it
// (the boot page stays), and the restarted gateway's return is what moves the window on.
TEST_F(MainWindow, NoGatewayPageLoadsWhileTheGatewayIsDown) {
  const std::string shown = gateway.base() + "/local/mode";
  auto window = showing(shown, R"({"data":{}})");
  ASSERT_TRUE(window);
  main->link().gateway_down();
  app.run_pending();
  window->clear_log();
  main->show_area("/local/skills");
  main->show_mode();
  app.run_pending();
  EXPECT_TRUE(window->log_of("navigate ").empty());
  EXPECT_TRUE(window->log_of("cookie ").empty());

  const std::string fresh(64, 'e');
  main->gateway_up(fresh);
  app.run_pending();
  EXPECT_THAT(window->log(), ElementsAre("cookie vantoro_token=" + fresh +
                                             " domain=127.0.0.1 path=/ httponly samesite=lax",
                                         "navigate " + shown));
}

// The update page is a page choice of the window's own: a slow answer to an earlier choice does
// not move the window off it, and a gateway restarted after an update attempt brings the window
// back to the gateway page shown before it, never to the update page.
TEST_F(MainWindow, TheUpdatePageIsAPageChoiceAndNeverAGatewayPageToReturnTo) {
  const std::string shown = gateway.base() + "/local/skills?x=1";
  auto window = showing(shown, R"({"data":{}})");
  ASSERT_TRUE(window);
  app.run_pending();
  window->clear_log();

  const std::string update_page = "vantoro://vantoro.localhost/update.html?version=2.0.1";
  main->show_mode();  // its settings answer comes after the update page was chosen
  main->show_update_page(update_page);
  app.run_pending();
  EXPECT_THAT(window->log_of("navigate "), ElementsAre(update_page));
  window->options().hooks.page_load(platform::PageLoad::kFinished, update_page);
  EXPECT_EQ(view->page, shown);

  main->link().gateway_down();
  app.run_pending();
  window->clear_log();
  main->gateway_up(std::string(64, 'e'));
  app.run_pending();
  EXPECT_THAT(window->log_of("navigate "), ElementsAre(shown));
}

TEST_F(MainWindow, AWindowThatCannotKeepItsPagesApartEndsTheShell) {
  auto log = std::make_shared<vantoro::testing::RecordingLog>();
  vantoro::testing::ScopedLogSink scoped(log);
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  window->options().hooks.unusable("网页访问规则无法生效");
  EXPECT_THAT(app.exit_codes(), ElementsAre(1));
  EXPECT_THAT(log->events(), ElementsAre("网页访问规则无法生效"));
  // The start-up flow can take the report over.
  std::vector<std::string> reported;
  main->set_unusable_handler([&reported](const std::string& message) { reported.push_back(message); });
  window->options().hooks.unusable("again");
  EXPECT_THAT(reported, ElementsAre("again"));
  EXPECT_THAT(app.exit_codes(), ElementsAre(1));
}

}  // namespace
}  // namespace vantoro::window::testing
