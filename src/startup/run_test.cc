/*
 * Calls run() on a fake platform and checks three ways a start ends early: handing over to a
 * running instance, quitting at a held port, and failing to build the application. The fixture's
 * start() makes the call, and the first two tests compare the recorded log lines in order. The log
 * sink and panic hook belong to the whole process, so the fixture resets them after each test.
 */
#include "startup/run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "common/panic.h"
#include "common/log.h"
#include "config/app_config.h"
#include "startup/fatal.h"
#include "tests/support/startup/fatal_reset.h"
#include "tests/support/startup/boot_flow.h"
#include "tests/support/recording_log.h"
#include "tests/support/test_env.h"
#include "tests/support/fake_platform.h"
#include "tests/support/real_peers.h"

namespace vantoro {
namespace {

using vantoro::testing::FakePlatform;
using vantoro::testing::ScopedEnv;


class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_fatal_dialog_flag_for_testing();
    // The exchange returns the installed hook, so nullptr goes in just long enough to read it.
    saved_hook_ = exchange_panic_hook(nullptr);
    exchange_panic_hook(saved_hook_);
  }
  // run() installs a hook that refers to the test's platform; put the earlier one back.
  void TearDown() override {
    exchange_panic_hook(saved_hook_);
    exchange_log_sink(nullptr);
  }

  std::vector<std::string> messages() const { return log_->events(); }

  // With no sink, run() logs to standard error.
  int start(FakePlatform& platform, bool recorded = true) {
    // Owns the characters argv points into, so it must live until run() returns.
    std::vector<std::string> args = {"Vantoro", "--flag"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return run(platform, vantoro::testing::real_peers(), recorded ? log_ : nullptr, static_cast<int>(argv.size()),
               argv.data());
  }

  PanicHook saved_hook_;
  std::shared_ptr<vantoro::testing::RecordingLog> log_ = std::make_shared<vantoro::testing::RecordingLog>();
};

TEST_F(RunTest, ASecondStartHandsOverBeforeThePortIsChecked) {
  FakePlatform platform;
  platform.another_instance_running = true;
  EXPECT_EQ(start(platform), 0);
  const auto lines = messages();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "进程启动");
  EXPECT_EQ(lines[1], "版本 " + std::string(config::kVersion));
  EXPECT_EQ(lines[2], "程序 /opt/Vantoro.app/Contents/MacOS/Vantoro");
  EXPECT_EQ(lines[3], "工作目录 " + std::filesystem::current_path().string());
  // The port line is logged only after the claim succeeds, so its absence shows that run()
  // returned at the claim.
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("检查端口")) << line;
  EXPECT_TRUE(platform.dialogs().empty());
}

TEST_F(RunTest, AHeldPortAndQuitEndWithStatusZero) {
  // A port held by a listener of ours, found through the environment.
  process::Command command;
  command.program = "python3";
  // Binding port 0 lets the system pick a free one. The number is printed after listen(), so once
  // it is read the port is already held.
  command.args = {"-c",
                  "import socket,sys,time\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen()\n"
                  "print(s.getsockname()[1],flush=True)\ntime.sleep(600)"};
  command.out = process::Stdio::kPipe;
  auto child = process::spawn(command);
  ASSERT_TRUE(child.ok());
  auto fd = child.value()->take_stdout();
  std::string port;
  char c;
  while (::read(fd->get(), &c, 1) == 1 && c != '\n') port += c;
  // The sign is lost in parsing: "+50123" is logged as "50123".
  ScopedEnv env("VANTORO_GATEWAY_PORT", "+" + port);

  FakePlatform platform;
  platform.exe_path.reset();  // an undeterminable executable path leaves its line out
  // Kept in a variable so the child is killed and reaped before a failing assertion can leave the
  // test.
  const int status = start(platform);
  (void)child.value()->kill();
  (void)child.value()->wait();

  EXPECT_EQ(status, 0);
  const auto lines = messages();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "进程启动");
  EXPECT_EQ(lines[1], "版本 " + std::string(config::kVersion));
  EXPECT_TRUE(lines[2].starts_with("工作目录 "));
  EXPECT_EQ(lines[3], "检查端口 " + port);
  EXPECT_EQ(lines[4], "端口 " + port + " 已被占用");
  ASSERT_EQ(platform.dialogs().size(), 1u);
  EXPECT_TRUE(platform.dialogs()[0].text.starts_with("端口 " + port + " 已被占用"));
}

TEST_F(RunTest, AShellThatCannotBeBuiltIsAFatalError) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  ScopedEnv env("VANTORO_GATEWAY_PORT", "0");  // always bindable
  FakePlatform platform;
  platform.build_error = "没有显示器";
  // EXPECT_DEATH matches the child process's standard error, which lines kept by a recording sink
  // would not reach.
  EXPECT_DEATH(start(platform, false), "程序异常：.*启动橙川灵匣失败：没有显示器");
}

}  // namespace
}  // namespace vantoro
