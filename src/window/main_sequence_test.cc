// The main window's sequence: its methods end the process when called off the main sequence (from
// another thread, or from a pool task of the fake), its link serves any thread.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "tests/support/fake_platform.h"
#include "window/main_window.h"

namespace vantoro::window {
namespace {

using vantoro::testing::FakeApp;

std::shared_ptr<MainWindow> make_main(FakeApp& app) {
  // Port 9 (discard): nothing here sends a request.
  return std::make_shared<MainWindow>(app, runtime::GatewayClient("http://127.0.0.1:9", std::string(64, 'a'),
                                                                  http::curl_client()));
}

void on_other_thread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(MainSequenceDeathTest, EachMethodOffTheMainSequenceEndsTheProcessNamingIt) {
#if !defined(VANTORO_SEQUENCE_CHECKS)
  FAIL() << "built without VANTORO_SEQUENCE_CHECKS: the checks under test are compiled out";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* method;
    std::function<void(MainWindow&)> call;
  };
  const std::vector<Case> cases = {
      {"view", [](MainWindow& main) { (void)main.view(); }},
      {"set_zoom", [](MainWindow& main) { main.set_zoom(2.0); }},
      {"show_mode", [](MainWindow& main) { main.show_mode(); }},
      {"refresh", [](MainWindow& main) { main.refresh({}); }},
      {"gateway_up", [](MainWindow& main) { main.gateway_up(std::string(64, 'b')); }},
      {"known_hosts_changed", [](MainWindow& main) { main.known_hosts_changed(); }},
      {"reload_shown_page", [](MainWindow& main) { main.reload_shown_page(); }},
      {"client", [](MainWindow& main) { (void)main.client(); }},
      {"window", [](MainWindow& main) { (void)main.window(); }},
  };
  for (const auto& c : cases) {
    const std::string said = std::string(c.method) + " called off the main sequence";
    EXPECT_DEATH(
        {
          FakeApp app;
          auto main = make_main(app);
          on_other_thread([&] { c.call(*main); });
        },
        said)
        << c.method;
    // A blocking task of the fake is off the main sequence too, though it runs on the test thread.
    EXPECT_DEATH(
        {
          FakeApp app;
          auto main = make_main(app);
          app.spawn_blocking([&] { c.call(*main); });
          app.run_pending();
        },
        said)
        << c.method;
    // On the main sequence, and in a task posted there from another thread, it runs.
    FakeApp app;
    auto main = make_main(app);
    c.call(*main);
    on_other_thread([&] { (void)main->link().post([&](MainWindow& posted) { c.call(posted); }); });
    EXPECT_GE(app.run_pending(), 1) << c.method;
  }
}

TEST(MainSequence, TheLinkServesAnyThread) {
  FakeApp app;
  auto main = make_main(app);
  std::string token;
  std::string base;
  on_other_thread([&] {
    token = main->link().client().token();
    base = main->link().base();
    (void)main->link().window();
    main->link().gateway_down();  // the token at once; the boot page on the main sequence
    main->link().refresh_line();
  });
  EXPECT_EQ(token, std::string(64, 'a'));
  EXPECT_EQ(base, "http://127.0.0.1:9");
  EXPECT_EQ(main->client().token(), "");
  EXPECT_EQ(app.run_pending(), 2);
}

}  // namespace
}  // namespace vantoro::window
