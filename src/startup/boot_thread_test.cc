#include "startup/boot_thread.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "startup/core.h"
#include "startup/fatal.h"
#include "tests/support/startup/fatal_reset.h"
#include "tests/support/startup/boot_flow.h"
#include "startup/shell_hooks.h"
#include "tests/support/recording_log.h"
#include "tests/support/fake_platform.h"
#include "tests/support/real_peers.h"

namespace vantoro {
namespace {

using vantoro::testing::FakeApp;
using vantoro::testing::labelled;
using vantoro::testing::FakePlatform;

// Records, at the moment a dialog is shown, whether the boot window is still open and how many
// exits were requested.
class OrderPlatform : public FakePlatform {
 public:
  void show_message(const platform::MessageDialog& dialog, std::function<void(bool)> done) override {
    moments.push_back(std::string(app->window("setup") ? "setup open" : "setup closed") +
                      ", exits " + std::to_string(app->exit_codes().size()));
    FakePlatform::show_message(dialog, std::move(done));
  }
  FakeApp* app = nullptr;
  std::vector<std::string> moments;
};

class BootThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_fatal_dialog_flag_for_testing(); }

  runtime::Booted booted(std::string base) {
    auto [tx, rx] = make_channel<std::string>();
    sender_ = std::make_unique<Sender<std::string>>(std::move(tx));
    runtime::Booted b;
    b.rx = std::move(rx);
    b.token = std::string(64, 'f');
    b.base = std::move(base);
    b.child = vantoro::testing::sleeper();
    pid_ = b.child->pid();
    return b;
  }

  // finish, with the fake's queues run until its outcome is in.
  static Result<void> finish_now(FakeApp& app, Shell& shell, runtime::Booted booted) {
    std::optional<Result<void>> outcome;
    finish(app, shell, std::move(booted), [&outcome](Result<void> r) { outcome = std::move(r); });
    app.run_pending();
    if (!outcome) return fail("finish did not finish");
    return std::move(*outcome);
  }

  // Ends the application as the event loop would: the exit event stops the gateway.
  static void exit_event(FakeApp& app, const Shell& shell) {
    platform::RunEvent exit{platform::RunEventKind::kExit, nullptr};
    on_run_event(app, shell, exit);
  }

  vantoro::testing::RecordedLog recorded_;
  std::unique_ptr<Sender<std::string>> sender_;
  int pid_ = 0;
};

TEST_F(BootThreadTest, FinishRegistersCoreOpensMainAndClosesTheBootWindow) {
  vantoro::testing::StandInGateway gateway;
  FakeApp& app = vantoro::testing::lasting_app();  // the control-event reader keeps a handle
  ASSERT_TRUE(app.create_window(labelled("setup")).ok());

  Shell shell(vantoro::testing::real_peers());
  // The main window's settings request goes to the blocking pool: finish returns to the event
  // loop at once, with the boot window still up and the outcome still to come.
  std::optional<Result<void>> outcome;
  finish(app, shell, booted(gateway.base()), [&outcome](Result<void> r) { outcome = std::move(r); });
  EXPECT_FALSE(outcome.has_value());
  EXPECT_EQ(app.window("main"), nullptr);
  EXPECT_NE(app.window("setup"), nullptr);
  app.run_pending();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->ok()) << outcome->error();
  auto core = find_core(shell);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->main->base(), gateway.base());
  EXPECT_EQ(core->main->client().token(), std::string(64, 'f'));
  EXPECT_EQ(core->main->base(), gateway.base());
  EXPECT_EQ(core->main->client().token(), std::string(64, 'f'));
  EXPECT_EQ(core->main->view().zoom, 1.0);
  EXPECT_TRUE(vantoro::testing::holds_child(core->gateway));
  // A second Core is never kept.
  EXPECT_FALSE(shell.set_core(std::make_shared<Core>(nullptr, nullptr)));
  EXPECT_EQ(find_core(shell), core);
  EXPECT_FALSE(app.menu().empty());
  EXPECT_NE(app.window("main"), nullptr);
  EXPECT_EQ(app.window("setup"), nullptr);
  // The update check that finish starts runs on its own and, with no version configured here,
  // fails into the boot log at a moment of its own: not one of finish's events.
  auto events = recorded_.log->events();
  std::erase_if(events, [](const std::string& e) { return e.rfind("invalid semantic version", 0) == 0; });
  EXPECT_EQ(events, (std::vector<std::string>{"打开主窗口 " + gateway.base(), "启动窗口已关闭"}));

  sender_.reset();  // the control-event reader ends with the channel
  exit_event(app, shell);
  EXPECT_FALSE(vantoro::testing::process_alive(pid_));
}

TEST_F(BootThreadTest, AFailingStepLeavesCoreToStopTheGateway) {
  struct Case {
    const char* name;
    std::string menu_error;
    bool gateway_up;
    bool menu_installed;
  };
  const std::vector<Case> cases = {
      {"menu fails", "菜单失败", true, false},
      {"main window fails", "", false, true},
  };
  for (const auto& c : cases) {
    std::optional<vantoro::testing::StandInGateway> gateway;
    if (c.gateway_up) gateway.emplace();
    FakeApp app;
    app.menu_error = c.menu_error;
    ASSERT_TRUE(app.create_window(labelled("setup")).ok());
    Shell shell(vantoro::testing::real_peers());
    const auto r = finish_now(app, shell, booted(gateway ? gateway->base() : "http://127.0.0.1:1"));
    ASSERT_FALSE(r.ok()) << c.name;
    if (!c.menu_error.empty()) {
      EXPECT_EQ(r.error(), c.menu_error);
    }
    EXPECT_EQ(!app.menu().empty(), c.menu_installed) << c.name;
    EXPECT_EQ(app.window("main"), nullptr) << c.name;
    EXPECT_NE(app.window("setup"), nullptr) << c.name;
    ASSERT_NE(find_core(shell), nullptr) << c.name;
    EXPECT_TRUE(vantoro::testing::process_alive(pid_)) << c.name;
    exit_event(app, shell);
    EXPECT_FALSE(vantoro::testing::process_alive(pid_)) << c.name;
  }
}

TEST_F(BootThreadTest, FailBootClosesTheBootWindowThenShowsTheDialogThenExits) {
  const std::string text = "网关启动失败：\"quoted\" \\ back\nsecond line";
  for (bool user_closed_boot_window : {false, true}) {
    reset_fatal_dialog_flag_for_testing();
    OrderPlatform platform;
    platform.hold_dialogs = true;
    FakeApp app(&platform);
    platform.app = &app;
    ASSERT_TRUE(app.create_window(labelled("setup")).ok());
    if (user_closed_boot_window) app.fake_window("setup")->destroy();

    std::thread other([&] { fail_boot(app, text); });
    other.join();
    EXPECT_TRUE(platform.dialogs().empty());  // the work is done on the main thread
    app.run_pending();
    EXPECT_EQ(platform.moments, std::vector<std::string>{"setup closed, exits 0"});
    ASSERT_EQ(platform.dialogs().size(), 1u);
    EXPECT_EQ(platform.dialogs()[0].text, text);
    EXPECT_EQ(platform.dialogs()[0].title, "橙川灵匣");
    // The main thread is not held by the open dialog; the exit waits for its answer.
    EXPECT_EQ(platform.waited_dialogs(), 0);
    EXPECT_TRUE(app.exit_codes().empty());
    ASSERT_TRUE(platform.close_message(0, true));
    EXPECT_EQ(app.exit_codes(), std::vector<int>{1});
    EXPECT_EQ(recorded_.log->events().back(), text);
  }
  FakeApp ended;
  ended.loop_ended = true;
  fail_boot(ended, text);
  EXPECT_EQ(ended.run_pending(), 0);
  EXPECT_TRUE(ended.exit_codes().empty());
}

}  // namespace
}  // namespace vantoro
