#include "startup/boot_window.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/json_text.h"
#include "startup/core.h"
#include "startup/shell_hooks.h"
#include "tests/support/fake_platform.h"
#include "tests/support/real_peers.h"

namespace vantoro {
namespace {

using vantoro::testing::FakeApp;
using vantoro::testing::labelled;

const std::string kPrefix = "var el=document.getElementById('status');if(el)el.textContent=";

TEST(SetupStatus, TextReachesThePageAsAJsonLiteralAssignedToTextContent) {
  const std::vector<std::string> texts = {
      "正在安装运行环境 42%", "say \"hi\"", "back\\slash", "</span><script>alert(1)</script>",
      "line\nbreak\ttab", "'single' quotes", "\u2028separator", ""};
  FakeApp app;
  SetupStatus status;
  ASSERT_TRUE(app.create_window(labelled("setup")).ok());
  for (const auto& text : texts) {
    std::thread other([&] { set_setup_status(app, status, text); });
    other.join();
    // Nothing happens off the main thread; the posted task does the work.
    EXPECT_TRUE(app.fake_window("setup")->log_of("eval ").empty());
    app.run_pending();
    const auto evals = app.fake_window("setup")->log_of("eval ");
    ASSERT_EQ(evals.size(), 1u) << text;
    const std::string& script = evals[0];
    ASSERT_TRUE(script.starts_with(kPrefix)) << script;
    ASSERT_TRUE(script.ends_with(";")) << script;
    const std::string literal = script.substr(kPrefix.size(), script.size() - kPrefix.size() - 1);
    std::string error;
    const auto parsed = json_parse(literal, &error);
    ASSERT_TRUE(parsed && parsed->is_string()) << literal << " " << error;
    EXPECT_EQ(parsed->get<std::string>(), text);
    // The literal is one JS string token: no raw line breaks and no way to close the script early.
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    app.fake_window("setup")->clear_log();
  }
}

TEST(SetupStatus, IllFormedTextBecomesTheEmptyString) {
  FakeApp app;
  SetupStatus status;
  ASSERT_TRUE(app.create_window(labelled("setup")).ok());
  set_setup_status(app, status, "bad \xff byte");
  app.run_pending();
  EXPECT_EQ(app.fake_window("setup")->log_of("eval "), std::vector<std::string>{kPrefix + "\"\";"});
}

TEST(SetupStatus, WithoutABootWindowOrLoopNothingHappens) {
  FakeApp app;
  SetupStatus status;
  set_setup_status(app, status, "x");
  EXPECT_EQ(app.run_pending(), 1);
  ASSERT_TRUE(app.create_window(labelled("main")).ok());
  set_setup_status(app, status, "x");
  app.run_pending();
  EXPECT_TRUE(app.fake_window("main")->log().empty());
  app.loop_ended = true;
  set_setup_status(app, status, "x");
  EXPECT_EQ(app.run_pending(), 0);
}

TEST(SetupStatus, TheLatestTextIsShownAgainOnceTheBootPageHasLoaded) {
  FakeApp app;
  auto shell = std::make_shared<Shell>(vantoro::testing::real_peers());
  SetupStatus& status = shell->setup_status();
  setup_page_loaded(app, status);  // no status yet, no window: nothing
  ASSERT_TRUE(app.create_window(boot_window_options(app, shell)).ok());
  auto setup = app.fake_window("setup");
  const auto& page_load = setup->options().hooks.page_load;
  ASSERT_TRUE(page_load);
  page_load(platform::PageLoad::kFinished, "x");
  EXPECT_TRUE(setup->log().empty()) << "no status was given yet";

  // Given while the page was still loading: the webview had no page to run them in.
  set_setup_status(app, status, "正在安装运行环境");
  set_setup_status(app, status, "正在安装运行环境 35%");
  app.run_pending();
  setup->clear_log();
  page_load(platform::PageLoad::kStarted, "x");
  EXPECT_TRUE(setup->log().empty()) << "a load that has only started has no page yet";
  page_load(platform::PageLoad::kFinished, "x");
  EXPECT_EQ(setup->log_of("eval "),
            std::vector<std::string>{setup_status_script("正在安装运行环境 35%")});

  // A later status replaces it, for the next load too (a reload of the page).
  set_setup_status(app, status, "正在启动");
  app.run_pending();
  setup->clear_log();
  page_load(platform::PageLoad::kFinished, "x");
  EXPECT_EQ(setup->log_of("eval "), std::vector<std::string>{setup_status_script("正在启动")});

  // Without the boot window nothing happens, and no other window is touched.
  ASSERT_TRUE(app.create_window(labelled("main")).ok());
  setup->destroy();
  setup_page_loaded(app, status);
  EXPECT_TRUE(app.fake_window("main")->log().empty());
}

TEST(CloseSetup, ClosesOnlyTheBootWindow) {
  FakeApp app;
  close_setup(app);  // no window: nothing
  ASSERT_TRUE(app.create_window(labelled("main")).ok());
  ASSERT_TRUE(app.create_window(labelled("setup")).ok());
  auto setup = app.fake_window("setup");
  setup->fail_requests = true;  // a failing close is ignored
  close_setup(app);
  EXPECT_EQ(setup->log(), std::vector<std::string>{"close"});
  EXPECT_EQ(app.window("setup"), nullptr);
  EXPECT_TRUE(app.fake_window("main")->log().empty());
}

}  // namespace
}  // namespace vantoro
