#include "startup/shell_hooks.h"

#include <gtest/gtest.h>

#include "startup/core.h"
#include "startup/fatal.h"
#include "tests/support/startup/fatal_reset.h"
#include "tests/support/startup/boot_flow.h"
#include "tests/support/recording_log.h"
#include "tests/support/fake_platform.h"
#include "tests/support/real_peers.h"

namespace vantoro {
namespace {

using vantoro::testing::FakeApp;
using vantoro::testing::labelled;
using vantoro::testing::FakePlatform;

// Core as `finish` makes it, kept in `shell`.
std::shared_ptr<Core> register_core(FakeApp& app, Shell& shell, std::string base = "http://127.0.0.1:1",
                                    std::unique_ptr<process::Child> child = nullptr) {
  const std::string token(64, 'a');
  auto slot = std::make_shared<runtime::GatewaySlot>(std::move(child));
  auto main = std::make_shared<window::MainWindow>(app, runtime::GatewayClient(base, token, http::curl_client()));
  auto core = std::make_shared<Core>(slot, main);
  EXPECT_TRUE(shell.set_core(core));
  return core;
}

class ShellHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_fatal_dialog_flag_for_testing(); }
  vantoro::testing::RecordedLog recorded_;
};

TEST_F(ShellHooksTest, ExitRequestsProceedOrAreRefused) {
  struct Case {
    const char* name;
    std::optional<int> code;
    std::optional<bool> local_mode;  // nothing: Core not registered
    bool tray;                       // the desktop can show the status item
    bool prevented;
    int shows;                       // times the status item was asked for
  };
  const std::vector<Case> cases = {
      {"code, booting", 0, std::nullopt, true, false, 0},
      {"code 1, app origin", 1, false, true, false, 0},
      {"code, mode page", 0, true, true, false, 0},
      {"last window, booting", std::nullopt, std::nullopt, true, true, 0},
      // The boot window closed: the main window comes when the boot ends, tray or not.
      {"last window, booting, no tray", std::nullopt, std::nullopt, false, true, 0},
      {"last window, app origin", std::nullopt, false, true, true, 1},
      // Nothing would show a window-less shell: it ends like the desktop's other applications.
      {"last window, app origin, no tray", std::nullopt, false, false, false, 1},
      {"last window, mode page", std::nullopt, true, true, false, 0},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.set_status_item(shell_status_item());
    app.status_item_available = c.tray;
    Shell shell(vantoro::testing::real_peers());
    if (c.local_mode) register_core(app, shell)->main->view().local_mode = *c.local_mode;
    platform::ExitRequest request{c.code};
    platform::RunEvent event{platform::RunEventKind::kExitRequested, &request};
    on_run_event(app, shell, event);
    EXPECT_EQ(request.prevented, c.prevented) << c.name;
    EXPECT_EQ(app.status_item_shows(), c.shows) << c.name;
  }
}

TEST_F(ShellHooksTest, ExitStopsTheGatewayOnceAndOnlyWithCore) {
  FakeApp booting;
  Shell booting_shell(vantoro::testing::real_peers());
  platform::RunEvent exit{platform::RunEventKind::kExit, nullptr};
  on_run_event(booting, booting_shell, exit);  // no Core: nothing to stop, nothing fails

  FakeApp app;
  Shell shell(vantoro::testing::real_peers());
  auto child = vantoro::testing::sleeper();
  ASSERT_NE(child, nullptr);
  const int pid = child->pid();
  auto core = register_core(app, shell, "http://127.0.0.1:1", std::move(child));
  on_run_event(app, shell, exit);
  EXPECT_FALSE(vantoro::testing::process_alive(pid));
  EXPECT_FALSE(vantoro::testing::holds_child(core->gateway));
  on_run_event(app, shell, exit);  // the second exit finds the child gone
  EXPECT_FALSE(vantoro::testing::holds_child(core->gateway));
}

TEST_F(ShellHooksTest, SecondStartBringsTheMainElseTheBootWindowForward) {
  struct Case {
    const char* name;
    std::vector<const char*> windows;
    const char* expected;  // the window that comes forward, or nullptr
    bool failing;
  };
  const std::vector<Case> cases = {
      {"both", {"setup", "main"}, "main", false},
      {"boot only", {"setup"}, "setup", false},
      {"neither", {"other"}, nullptr, false},
      {"failures ignored", {"main"}, "main", true},
  };
  for (const auto& c : cases) {
    FakeApp app;
    for (const char* label : c.windows) ASSERT_TRUE(app.create_window(labelled(label)).ok());
    if (c.failing) app.fake_window("main")->fail_requests = true;
    on_second_instance(app);
    for (const char* label : c.windows) {
      const auto log = app.fake_window(label)->log();
      if (c.expected && std::string(label) == c.expected)
        EXPECT_EQ(log, (std::vector<std::string>{"unminimize", "show", "focus"})) << c.name;
      else
        EXPECT_TRUE(log.empty()) << c.name << " " << label;
    }
  }
}

TEST_F(ShellHooksTest, ReopenShowsOrOpensTheMainWindow) {
  platform::RunEvent reopen{platform::RunEventKind::kReopen, nullptr};
  {  // A main window: show, then focus.
    FakeApp app;
    Shell shell(vantoro::testing::real_peers());
    ASSERT_TRUE(app.create_window(labelled("main")).ok());
    register_core(app, shell);
    on_run_event(app, shell, reopen);
    EXPECT_EQ(app.fake_window("main")->log(), (std::vector<std::string>{"show", "focus"}));
  }
  {  // The boot is running: nothing, not even for the boot window.
    FakeApp app;
    Shell shell(vantoro::testing::real_peers());
    ASSERT_TRUE(app.create_window(labelled("setup")).ok());
    on_run_event(app, shell, reopen);
    EXPECT_TRUE(app.fake_window("setup")->log().empty());
    EXPECT_EQ(app.window("main"), nullptr);
  }
  {  // Core but no main window: a new main window from the gateway's settings.
    vantoro::testing::StandInGateway gateway;
    FakeApp app;
    Shell shell(vantoro::testing::real_peers());
    register_core(app, shell, gateway.base());
    on_run_event(app, shell, reopen);
    EXPECT_EQ(app.window("main"), nullptr);  // the settings request is on the blocking pool
    app.run_pending();
    EXPECT_NE(app.window("main"), nullptr);
  }
  {  // open_main fails: one diagnostic line (standard error), no window, no boot-log event.
    FakeApp app;
    Shell shell(vantoro::testing::real_peers());
    register_core(app, shell, "http://127.0.0.1:1");
    recorded_.log->clear();
    on_run_event(app, shell, reopen);
    app.run_pending();
    EXPECT_EQ(app.window("main"), nullptr);
    EXPECT_EQ(recorded_.log->diags().size(), 1u);
    EXPECT_TRUE(recorded_.log->events().empty());
  }
}

TEST_F(ShellHooksTest, SetupHookOpensTheBootWindowAndStartsTheBoot) {
  FakeApp& app = vantoro::testing::lasting_app();
  app.data_dir_error = "没有数据目录";  // the boot fails at once, without any download
  ASSERT_TRUE(setup_hook(app, std::make_shared<Shell>(vantoro::testing::real_peers())).ok());
  auto item = app.status_item();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(std::tie(item->title, item->show_label, item->quit_label),
            std::make_tuple("橙川灵匣", "显示窗口", "退出"));
  auto setup = app.fake_window("setup");
  ASSERT_NE(setup, nullptr);
  const auto& options = setup->options();
  EXPECT_EQ(options.url, "vantoro://vantoro.localhost/index.html");
  EXPECT_EQ(options.title, "橙川灵匣");
  EXPECT_EQ(std::tie(options.width, options.height, options.min_width, options.min_height),
            std::make_tuple(1320, 880, 960, 640));
  EXPECT_EQ(std::tie(options.background.r, options.background.g, options.background.b, options.background.a),
            std::make_tuple(234, 235, 236, 255));
  EXPECT_FALSE(options.transparent_titlebar);
  EXPECT_TRUE(options.init_script.empty());

  // The boot thread's failure arrives as a posted task: boot window closed, dialog, exit 1.
  ASSERT_TRUE(vantoro::testing::run_until_exit(app));
  EXPECT_EQ(app.exit_codes(), std::vector<int>{1});
  EXPECT_EQ(app.window("setup"), nullptr);
  auto& platform = static_cast<FakePlatform&>(app.platform());
  ASSERT_GE(platform.dialogs().size(), 1u);
  EXPECT_NE(platform.dialogs()[0].text.find("没有数据目录"), std::string::npos) << platform.dialogs()[0].text;
}

TEST_F(ShellHooksTest, SetupHookKeepsAnOpenBootWindowAndReportsACreationFailure) {
  {
    FakeApp& app = vantoro::testing::lasting_app();
    app.data_dir_error = "没有数据目录";
    ASSERT_TRUE(app.create_window(labelled("setup")).ok());
    const auto before = app.fake_window("setup");
    ASSERT_TRUE(setup_hook(app, std::make_shared<Shell>(vantoro::testing::real_peers())).ok());
    EXPECT_EQ(app.all_windows().size(), 1u);
    ASSERT_TRUE(vantoro::testing::run_until_exit(app));
  }
  {
    reset_fatal_dialog_flag_for_testing();
    // The boot thread starts before the window is made, so the app must outlive this block.
    FakeApp& app = vantoro::testing::lasting_app();
    auto& platform = static_cast<FakePlatform&>(app.platform());
    app.data_dir_error = "没有数据目录";
    app.create_window_error = "无法创建窗口";
    const auto r = setup_hook(app, std::make_shared<Shell>(vantoro::testing::real_peers()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法创建窗口");
    ASSERT_GE(platform.dialogs().size(), 1u);
    EXPECT_EQ(platform.dialogs()[0].text, "无法创建窗口");
    EXPECT_EQ(platform.dialogs()[0].level, platform::DialogLevel::kError);
    EXPECT_EQ(platform.waited_dialogs(), 1);  // answered before the start ends
    // The boot thread's own failure: once it has come, the thread is done with app.
    ASSERT_TRUE(vantoro::testing::run_until_exit(app));
  }
}

}  // namespace
}  // namespace vantoro
