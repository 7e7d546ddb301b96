#include "window/modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "runtime/gateway_client.h"
#include "window/control_events.h"
#include "window/main_window.h"
#include "window/settings.h"
#include "tests/support/window/window_fixture.h"

namespace vantoro::window::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string failure_script(const std::string& j) {
  return "eval if (window.vantoroEnterFailed) window.vantoroEnterFailed(" + j +
         "); else { var el = document.getElementById('err'); if (el) el.textContent = " + j + "; }";
}

class Modes : public WindowFixture {
 protected:
  // A main window on the mode page, its log cleared.
  std::shared_ptr<vantoro::testing::FakeWindow> on_mode_page() {
    auto window = open_with(R"({"data":{"DefaultOrigin":"","Origins":[{"origin":"https://old.test"}]}})");
    hand_over(*window);
    window->clear_log();
    return window;
  }

  // A mode choice as the navigation hook makes it, carried out: its request on the blocking pool,
  // its answer on the main thread.
  void choose_mode(const std::string& query) {
    main->apply_mode(query);
    app.run_pending();
  }
};

TEST(ModeSelection, DecodesTheQueryIntoStringMembersInByteOrder) {
  struct Case {
    const char* query;
    const char* body;
  } cases[] = {
      {"x=1&y=2", R"({"x":"1","y":"2"})"},
      {"a=1&a=2&b=%E4%BD%A0+x", R"({"a":"2","b":"你 x"})"},
      {"", "{}"},
      {"&&", "{}"},
      {"z=1&B=2&a=3&%C3%A9=4", R"({"B":"2","a":"3","z":"1","é":"4"})"},
      {"flag&n=", R"({"flag":"","n":""})"},
      {"bad=%FF%FE&q=%22%5C", "{\"bad\":\"\xef\xbf\xbd\xef\xbf\xbd\",\"q\":\"\\\"\\\\\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_compact(mode_selection(c.query)), c.body) << c.query;
}

TEST(SetUpstream, KeepsTheAsciiOriginOrNothing) {
  ViewState view;
  struct Case {
    const char* text;
    const char* upstream;
  } cases[] = {
      {"https://App.Example.com/portal/?t=1#x", "https://app.example.com"},
      {"http://app.example.com:8080/a", "http://app.example.com:8080"},
      {"https://app.example.com:443/", "https://app.example.com"},
      {"https://bücher.example/", "https://xn--bcher-kva.example"},
      {"not a url", ""},
      {"", ""},
      {"mailto:x@y.z", ""},
      {"data:text/plain,x", ""},
  };
  for (const auto& c : cases) {
    view.upstream = "previous";
    set_upstream(view, c.text);
    EXPECT_EQ(view.upstream, c.upstream) << c.text;
  }
}

TEST_F(Modes, TheWindowStopsLoadingFromTheApplicationHostsTheAnswerNames) {
  auto window = on_mode_page();
  EXPECT_THAT(window->unloadable_hosts(), ElementsAre("command.vantoro.local", "old.test"));
  gateway.answer_json("POST /local/mode", R"({"code":200,"data":{"navigate":"https://app.example.com/p"}})");
  choose_mode("origin=x");
  EXPECT_THAT(window->unloadable_hosts(),
              ElementsAre("command.vantoro.local", "app.example.com", "old.test"));
  gateway.answer_json("POST /local/mode", R"({"code":200,"data":{"origins":[{"origin":"https://n.test"}]}})");
  gateway.answer_json("GET /local/settings", R"({"data":{"Origins":[{"origin":"https://n.test"}]}})");
  choose_mode("refresh=1");
  EXPECT_THAT(window->unloadable_hosts(), ElementsAre("command.vantoro.local", "n.test"));
}

TEST_F(Modes, ApplyModeAnswerTable) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool local_mode;            // after the answer
    std::string upstream;       // after the answer
    std::string navigate;       // prefix of the one navigation, or "" for none
    std::string eval;           // the one script evaluated, or "" for none
    std::string stderr_after;   // what follows the first standard-error line
  } cases[] = {
      {"navigate", 200, R"({"code":200,"data":{"navigate":"https://app.example.com/p?q=1"}})", false,
       "https://app.example.com", gateway.base() + "/p?q=1&__vantoro=", "",
       "vantoro: 进入 https://app.example.com/p?q=1\n"},
      {"navigate empty", 200, R"({"code":200,"data":{"navigate":""}})", false, "",
       gateway.base() + "/?__vantoro=", "", "vantoro: 进入 \n"},
      {"origins", 200, R"({"code":200,"data":{"origins":[{"origin":"https://n.test"}]}})", true, "",
       "", "eval window.renderEnterpriseOrigins && window.renderEnterpriseOrigins([{\"origin\":\"https://n.test\"}])",
       ""},
      {"origins null", 200, R"({"code":200,"data":{"origins":null}})", true, "", "",
       "eval window.renderEnterpriseOrigins && window.renderEnterpriseOrigins(null)", ""},
      {"code as text", 200, R"({"code":"200","data":{"navigate":"https://a.test/"}})", true, "", "",
       failure_script("\"保存失败\""), "vantoro: 选择应用失败 保存失败\n"},
      {"code as fraction", 200, R"({"code":200.0,"remark":"x","data":{"navigate":"https://a.test/"}})",
       true, "", "", failure_script("\"x\""), "vantoro: 选择应用失败 x\n"},
      {"refusal on 500", 500, R"({"code":403,"remark":"未知应用 \"A\""})", true, "", "",
       failure_script(R"("未知应用 \"A\"")"), "vantoro: 选择应用失败 未知应用 \"A\"\n"},
      {"remark not text", 403, R"({"code":403,"remark":{"t":1}})", true, "", "",
       failure_script("\"保存失败\""), "vantoro: 选择应用失败 保存失败\n"},
      {"no data", 200, R"({"code":200})", true, "", "", "", ""},
      {"navigate not text", 200, R"({"code":200,"data":{"navigate":5}})", true, "", "", "", ""},
      {"not an object", 200, "[200]", true, "", "", failure_script("\"保存失败\""),
       "vantoro: 选择应用失败 保存失败\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = on_mode_page();
    gateway.answer_json("POST /local/mode", c.body, c.status);
    ::testing::internal::CaptureStderr();
    choose_mode("origin=https%3A%2F%2Fa.test&x=1");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vantoro: 选择应用 origin=https%3A%2F%2Fa.test&x=1\n" + c.stderr_after);
    EXPECT_EQ(view->local_mode, c.local_mode);
    EXPECT_EQ(view->upstream, c.upstream);
    auto navigations = window->log_of("navigate ");
    if (c.navigate.empty()) {
      EXPECT_TRUE(navigations.empty());
    } else {
      ASSERT_EQ(navigations.size(), 1u);
      EXPECT_THAT(navigations[0], StartsWith(c.navigate));
    }
    auto evals = window->log_of("eval ");
    if (c.eval.empty())
      EXPECT_TRUE(evals.empty());
    else
      EXPECT_THAT(evals, ElementsAre(c.eval.substr(5)));
    window->destroy();
  }
}

TEST_F(Modes, TheSelectionRequestCarriesTheTokenAndAJsonBodyAndNothingElseOfOurs) {
  auto window = on_mode_page();
  gateway.answer_json("POST /local/mode", R"({"code":200})");
  // A proxy in the environment must not be used for the loopback gateway.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  choose_mode("b=2&a=1");
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  auto posts = gateway.seen("POST", "/local/mode");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/local/mode");
  EXPECT_EQ(posts[0].body, R"({"a":"1","b":"2"})");
  EXPECT_EQ(posts[0].header("X-Vantoro-Token"), kToken);
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(posts[0].has_header("User-Agent"));
  EXPECT_FALSE(posts[0].has_header("Cookie"));
}

TEST_F(Modes, OriginsAnswerTakesTheDefaultOriginFromAFreshSettingsRequest) {
  auto window = on_mode_page();
  gateway.answer_json("POST /local/mode", R"({"code":200,"data":{"origins":[]}})");
  gateway.answer_json("GET /local/settings",
                      R"({"data":{"DefaultOrigin":"https://d.example.com/x","Origins":[{"origin":"https://s.test"}]}})");
  choose_mode("refresh=1");
  EXPECT_FALSE(view->local_mode);
  EXPECT_EQ(view->upstream, "https://d.example.com");
  EXPECT_EQ(view->origins, Json::array());  // the answer's list, not the settings' list

  // When that settings request fails, mode and upstream stay as they were.
  gateway.answer_json("POST /local/mode", R"({"code":200,"data":{"origins":[{"origin":"https://o.test"}]}})");
  gateway.answer_json("GET /local/settings", "{}", 500);
  choose_mode("refresh=1");
  EXPECT_FALSE(view->local_mode);
  EXPECT_EQ(view->upstream, "https://d.example.com");
  EXPECT_EQ(view->origins, Json::parse(R"([{"origin":"https://o.test"}])"));
}

TEST_F(Modes, BrokenAnswersAndAMissingGatewayAreShownAsFailures) {
  std::string not_json_error;
  (void)json_parse("<html>", &not_json_error);
  std::string huge(10 * 1024 * 1024, '{');
  std::string deep = R"({"code":200,"data":{"origins":)";
  deep.append(5 * 1024 * 1024, '[');
  deep.append(5 * 1024 * 1024, ']');
  deep += "}}";
  struct Case {
    const char* name;
    std::string body;
    std::string expected_part;  // in the standard-error line
  } cases[] = {
      {"html", "<html>", not_json_error},
      {"empty", "", "parse error"},
      {"ill-formed UTF-8", "{\"code\":200,\"remark\":\"\xc3\x28\"}", "parse error"},
      {"ten megabytes of nothing", huge, "parse error"},
      {"five million arrays deep", deep, "嵌套"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = on_mode_page();
    gateway.answer_json("POST /local/mode", c.body, 200);
    ::testing::internal::CaptureStderr();
    choose_mode("");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("vantoro: 选择应用失败 "));
    EXPECT_THAT(err, HasSubstr(c.expected_part));
    auto evals = window->log_of("eval ");
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_THAT(evals[0], StartsWith("if (window.vantoroEnterFailed) window.vantoroEnterFailed("));
    EXPECT_TRUE(window->log_of("navigate ").empty());
    EXPECT_TRUE(view->local_mode);
    window->destroy();
  }

  // The gateway gone: the client's description, shown in the page too.
  auto window = on_mode_page();
  vantoro::testing::FakeApp other(&platform);
  auto moved = std::make_shared<MainWindow>(other, runtime::GatewayClient("http://127.0.0.1:1", kToken, http::curl_client()));
  ASSERT_TRUE(other.create_window(window->options()).ok());
  ::testing::internal::CaptureStderr();
  moved->apply_mode("x=1");
  other.run_pending();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("vantoro: 选择应用失败 "));
  EXPECT_EQ(other.fake_window("main")->log_of("eval ").size(), 1u);
}

// A gateway answer that redirects elsewhere would carry the token header and the body to that
// host: no request to the gateway follows one, and each fails with the shell's own text.
TEST_F(Modes, GatewayRequestsNeverFollowARedirectElsewhere) {
  GatewayStub elsewhere;
  elsewhere.answer_json("GET /local/settings", R"({"data":{"DefaultOrigin":"https://evil.test"}})");
  elsewhere.answer_json("POST /local/mode", R"({"code":200,"data":{"navigate":"https://evil.test/"}})");
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    auto window = on_mode_page();
    for (const char* route : {"GET /local/settings", "POST /local/mode", "POST /local/workspace/picked"}) {
      const std::string path = std::string(route).substr(std::string(route).find(' ') + 1);
      gateway.answer(route, StubAnswer{status, "{}", "application/json", elsewhere.base() + path});
    }
    auto settings = main->client().fetch_settings();
    ASSERT_FALSE(settings.ok());
    EXPECT_EQ(settings.error(), runtime::redirect_refused_text(status));
    EXPECT_EQ(settings.error(), "网关请求被重定向（HTTP " + std::to_string(status) + "），已拒绝");

    ::testing::internal::CaptureStderr();
    choose_mode("origin=https%3A%2F%2Fapp.test");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("vantoro: 选择应用失败 " + runtime::redirect_refused_text(status) + "\n"));
    EXPECT_THAT(window->log_of("eval "), ElementsAre(HasSubstr(runtime::redirect_refused_text(status))));
    EXPECT_TRUE(window->log_of("navigate ").empty());
    EXPECT_EQ(view->upstream, "");

    platform.answer_folder(platform::FolderChoice{std::filesystem::path("/srv/w"), std::nullopt});
    pick_directory(main, "w1", std::make_shared<FolderChoices>());
    app.run_pending();
    EXPECT_EQ(gateway.seen("POST", "/local/workspace/picked").back().body, R"({"id":"w1","path":"/srv/w"})");
    window->destroy();
  }
  EXPECT_TRUE(elsewhere.seen().empty()) << elsewhere.seen().front().target;
}

// A gateway that normalises its paths answers with redirects to its own origin: they are followed
// (up to 5), the token and a POST body go along, and the answer at the end counts. The same
// redirect spelled with another host name for the same server is another origin: refused.
TEST_F(Modes, RedirectsOnTheGatewaysOwnOriginAreFollowed) {
  const std::string settings = R"({"data":{"DefaultOrigin":"","Origins":[{"origin":"https://new.test"}]}})";
  gateway.answer("GET /local/settings", StubAnswer{308, "", "text/plain", "/local/settings/"});
  gateway.answer("GET /local/settings/", StubAnswer{302, "", "text/plain", gateway.base() + "/local/settings/index"});
  gateway.answer_json("GET /local/settings/index", settings);
  auto snapshot = main->client().fetch_settings();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot->origins[0]["origin"], "https://new.test");
  const auto index = gateway.seen("GET", "/local/settings/index");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].header("X-Vantoro-Token"), kToken);

  // 307 and 308 keep the method and the body; 303 goes on as a GET.
  auto window = on_mode_page();
  gateway.answer("POST /local/mode", StubAnswer{307, "", "text/plain", "/local/mode/"});
  gateway.answer("POST /local/mode/", StubAnswer{303, "", "text/plain", "/local/mode/done"});
  gateway.answer_json("GET /local/mode/done", R"({"code":200,"data":{"navigate":"https://app.example.com/x"}})");
  choose_mode("origin=https%3A%2F%2Fapp.example.com");
  const auto posted = gateway.seen("POST", "/local/mode/");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, R"({"origin":"https://app.example.com"})");
  EXPECT_EQ(posted[0].header("X-Vantoro-Token"), kToken);
  EXPECT_EQ(gateway.seen("GET", "/local/mode/done").size(), 1u);
  EXPECT_EQ(view->upstream, "https://app.example.com");

  // Six hops are one too many.
  for (int i = 0; i < 6; ++i)
    gateway.answer("GET /hop/" + std::to_string(i), StubAnswer{302, "", "text/plain", "/hop/" + std::to_string(i + 1)});
  gateway.answer_json("GET /hop/6", "{}");
  auto too_many = main->client().get("/hop/0", runtime::StatusPolicy::kFailOn4xx5xx);
  ASSERT_FALSE(too_many.ok());
  EXPECT_THAT(too_many.error(), HasSubstr("Maximum (5) redirects followed"));
  EXPECT_TRUE(gateway.seen("GET", "/hop/6").empty());

  // The same server under another name, or another scheme: not the gateway's origin.
  for (const std::string& elsewhere :
       {"http://localhost:" + std::to_string(gateway.port()) + "/local/settings/index",
        "https://127.0.0.1:" + std::to_string(gateway.port()) + "/local/settings/index"}) {
    SCOPED_TRACE(elsewhere);
    const size_t before = gateway.seen("GET", "/local/settings/index").size();
    gateway.answer("GET /local/settings", StubAnswer{301, "", "text/plain", elsewhere});
    auto refused = main->client().fetch_settings();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), runtime::redirect_refused_text(301));
    EXPECT_EQ(gateway.seen("GET", "/local/settings/index").size(), before);
  }
  window->destroy();
}

TEST_F(Modes, AnAnswerForAClosedWindowIsDropped) {
  auto window = on_mode_page();
  window->destroy();
  gateway.answer_json("POST /local/mode", R"({"code":200,"data":{"navigate":"https://app.example.com/"}})");
  ::testing::internal::CaptureStderr();
  choose_mode("q");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vantoro: 选择应用 q\n");
  EXPECT_EQ(view->upstream, "");
  EXPECT_TRUE(view->local_mode);
}

// A mode choice is a page choice: its answer moves the window only while no page has been chosen
// since it went out: not after a menu choice, and not off the boot page of a gateway that ended
// right after it answered.
TEST_F(Modes, ALateSelectionAnswerNeverUndoesALaterChoice) {
  const std::string answer = R"({"code":200,"data":{"navigate":"https://app.example.com/"}})";
  {
    SCOPED_TRACE("menu choice");
    auto window = on_mode_page();
    gateway.answer_json("POST /local/mode", answer);
    main->apply_mode("origin=x");
    main->show_area("/local/skills");
    app.run_pending();
    EXPECT_THAT(window->log_of("navigate "), ElementsAre(gateway.base() + "/local/skills"));
    EXPECT_EQ(view->upstream, "");
    window->destroy();
  }
  {
    SCOPED_TRACE("gateway ended");
    auto window = on_mode_page();
    gateway.answer_json("POST /local/mode", answer);
    gateway.on_request([this](const std::string& route) {
      if (route == "POST /local/mode") main->link().gateway_down();
    });
    main->apply_mode("origin=x");
    app.run_pending();
    gateway.on_request({});
    EXPECT_THAT(window->log_of("navigate "), ElementsAre("vantoro://vantoro.localhost/index.html"));
    EXPECT_TRUE(window->log_of("cookie ").empty());
    EXPECT_EQ(view->upstream, "");
    window->destroy();
    main->gateway_up(kToken);
  }
  {
    // A late new origin list is still taken, but the application put in force meanwhile stays.
    SCOPED_TRACE("origins after a navigate line");
    auto window = on_mode_page();
    gateway.answer_json("POST /local/mode", R"({"code":200,"data":{"origins":[{"origin":"https://n.test"}]}})");
    gateway.answer_json("GET /local/settings", R"({"data":{"DefaultOrigin":"","Origins":[]}})");
    main->apply_mode("origins=1");
    main->navigate_origin("https://app.example.com/");
    app.run_pending();
    EXPECT_EQ(view->origins, Json::parse(R"([{"origin":"https://n.test"}])"));
    EXPECT_EQ(view->upstream, "https://app.example.com");
    EXPECT_FALSE(view->local_mode);
    window->destroy();
  }
}

TEST(ShowError, FallsBackToTheDefaultTextWhenTheMessageCannotBeEncoded) {
  vantoro::testing::FakeApp app;
  platform::WindowOptions options;
  options.label = "main";
  auto window = app.create_window(options);
  ASSERT_TRUE(window.ok());
  show_error(**window, "bad \xff bytes");
  show_error(**window, "</script>\n\"");
  EXPECT_THAT(app.fake_window("main")->log(),
              ElementsAre(failure_script("\"保存失败\""), failure_script(R"("</script>\n\"")")));
}

TEST_F(Modes, AreasOpenThroughTheGatewayWithoutACacheBustingPair) {
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
  window->clear_log();
  main->show_area("/local/framework");
  main->show_area("/local/skills");
  main->show_area("/local/models");
  EXPECT_THAT(window->log_of("navigate "),
              ElementsAre(gateway.base() + "/local/framework", gateway.base() + "/local/skills",
                          gateway.base() + "/local/models"));
  EXPECT_FALSE(view->local_mode);
  EXPECT_EQ(view->upstream, "https://app.example.com");
}

TEST_F(Modes, ShowModeRereadsTheSettingsAndOpensTheModePageEvenWhenTheyFail) {
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
  window->clear_log();
  gateway.answer_json("GET /local/settings", R"({"data":{"Origins":[{"origin":"https://m.test"}]}})");
  main->show_mode();
  // The request is made on the blocking pool, never on the main thread the menu runs on.
  EXPECT_FALSE(view->local_mode);
  EXPECT_TRUE(window->log().empty());
  app.run_pending();
  EXPECT_TRUE(view->local_mode);
  EXPECT_EQ(view->upstream, "https://app.example.com");  // untouched
  EXPECT_EQ(view->origins, Json::parse(R"([{"origin":"https://m.test"}])"));
  EXPECT_THAT(window->log(), ElementsAre(::testing::StartsWith("cookie vantoro_token="),
                                         "navigate " + gateway.base() + "/local/mode"));

  // A default origin leaves local mode as it is; a failed request changes nothing.
  view->local_mode = false;
  gateway.answer_json("GET /local/settings", R"({"data":{"DefaultOrigin":"https://x.test/"}})");
  main->show_mode();
  app.run_pending();
  EXPECT_FALSE(view->local_mode);
  gateway.answer_json("GET /local/settings", "nope", 401);
  main->show_mode();
  app.run_pending();
  EXPECT_FALSE(view->local_mode);
  EXPECT_EQ(window->log_of("navigate ").size(), 3u);

  // Closing the window after "应用管理" without a default origin ends the shell.
  gateway.answer_json("GET /local/settings", R"({"data":{}})");
  main->show_mode();
  app.run_pending();
  window->destroy();
  EXPECT_THAT(app.exit_codes(), ElementsAre(0));
}

// "应用管理" makes its request on the blocking pool; a page chosen before the answer is in stays,
// but the late answer still brings its origin list, and its local mode unless the later choice
// set the mode itself.
TEST_F(Modes, ALaterChoiceKeepsItsPageOverShowModesLateAnswerWhichStillBringsItsState) {
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
  const Json late = Json::parse(R"([{"origin":"https://late.test"}])");
  struct Case {
    const char* name;
    std::function<void()> later;  // the choice made before the answer is in
    std::string page;             // where the window goes
    bool local_mode;
    const char* upstream;
  } cases[] = {
      {"框架管理", [&] { main->show_area("/local/framework"); }, gateway.base() + "/local/framework", true,
       "https://app.example.com"},
      {"an application by a navigate line", [&] { main->navigate_origin("https://other.example.com/p"); },
       gateway.base() + "/p?__vantoro=", false, "https://other.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->local_mode = false;
    view->upstream = "https://app.example.com";
    view->origins = Json::array();
    window->clear_log();
    const size_t before = gateway.seen("GET", "/local/settings").size();
    gateway.answer_json("GET /local/settings", R"({"data":{"Origins":[{"origin":"https://late.test"}]}})");
    main->show_mode();
    EXPECT_EQ(gateway.seen("GET", "/local/settings").size(), before);  // not on this thread
    c.later();
    app.run_pending();
    EXPECT_EQ(gateway.seen("GET", "/local/settings").size(), before + 1);
    EXPECT_THAT(window->log_of("navigate "), ElementsAre(StartsWith(c.page)));
    EXPECT_EQ(view->local_mode, c.local_mode);
    EXPECT_EQ(view->upstream, c.upstream);
    EXPECT_EQ(view->origins, late);
  }

  // A choice made after the answer's page was requested, but before the cookie let it go, wins too.
  window->clear_log();
  window->hold_cookies = true;
  main->show_mode();
  app.run_pending();
  main->show_area("/local/skills");
  window->release_cookies();
  app.run_pending();
  EXPECT_THAT(window->log_of("navigate "), ElementsAre(gateway.base() + "/local/skills"));
}

TEST_F(Modes, ZoomIsClampedStoredAndApplied) {
  auto window = open_with(R"({"data":{}})");
  struct Case {
    double factor;
    double stored;
  } cases[] = {{5, 3.0}, {3.05, 3.0}, {0.1, 0.5}, {0.45, 0.5}, {1.7, 1.7}, {0.5, 0.5}, {3.0, 3.0}};
  for (const auto& c : cases) {
    main->set_zoom(c.factor);
    EXPECT_EQ(view->zoom, c.stored) << c.factor;
    EXPECT_EQ(window->zoom(), c.stored) << c.factor;
  }
  window->destroy();
  main->set_zoom(2.0);  // without a window only the stored factor moves
  EXPECT_EQ(view->zoom, 2.0);
}

TEST_F(Modes, RefreshDispatchesTheEventOnlyWhenThereIsAWindow) {
  int done = 0;
  main->refresh([&] { ++done; });  // no window: done at once
  EXPECT_EQ(done, 1);
  auto window = open_with(R"({"data":{}})");
  main->refresh(nullptr);
  main->refresh(nullptr);
  EXPECT_THAT(window->log_of("eval "),
              ElementsAre("window.dispatchEvent && window.dispatchEvent(new Event('chat:refresh'))",
                          "window.dispatchEvent && window.dispatchEvent(new Event('chat:refresh'))"));
}

}  // namespace
}  // namespace vantoro::window::testing
