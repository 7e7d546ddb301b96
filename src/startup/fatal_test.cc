/*
 * Checks the once-per-process dialog against a fake platform and a recorded log. The first test
 * mixes both kinds of report and follows the order of their continuations; the second sends real
 * panics through the installed hook, from a worker thread and from the test's own.
 */
#include "startup/fatal.h"
#include "tests/support/startup/fatal_reset.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/panic.h"
#include "common/log.h"
#include "tests/support/recording_log.h"
#include "tests/support/fake_platform.h"

namespace vantoro {
namespace {

using vantoro::testing::FakePlatform;

// The dialog flag outlives a single test, so it is cleared on both sides: a report made earlier
// would otherwise suppress the dialog expected here.
class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_fatal_dialog_flag_for_testing(); }
  void TearDown() override { reset_fatal_dialog_flag_for_testing(); }
  vantoro::testing::RecordedLog recorded_;
};

TEST_F(FatalTest, OnlyTheFirstReportShowsADialogEveryReportIsLogged) {
  FakePlatform platform;
  const std::string first = "下载 Node 失败：\"x\\y\"\n<b>第二行</b>连接超时（curl 28：Operation timed out）";
  // Held dialogs stay open until close_message, which makes the order of the two continuations
  // visible.
  platform.hold_dialogs = true;
  std::vector<std::string> then;
  report_fatal(platform, first, [&] { then.push_back("first"); });
  report_fatal(platform, "second failure", [&] { then.push_back("second"); });
  // The second has no dialog and goes on at once; the first once its dialog is dismissed.
  EXPECT_EQ(then, std::vector<std::string>{"second"});
  // The answer given is false, yet the continuation still runs, because report_fatal ignores the
  // value.
  ASSERT_TRUE(platform.close_message(0, false));
  EXPECT_EQ(then, (std::vector<std::string>{"second", "first"}));
  report_fatal_and_wait(platform, "third failure");
  // The flag was already set by the first report, so the waiting variant returned without opening
  // a dialog.
  EXPECT_EQ(platform.waited_dialogs(), 0);

  const auto dialogs = platform.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "橙川灵匣");
  // libcurl's English detail is for the log only.
  EXPECT_EQ(dialogs[0].text, "下载 Node 失败：\"x\\y\"\n<b>第二行</b>连接超时");
  EXPECT_EQ(dialogs[0].level, platform::DialogLevel::kError);
  EXPECT_TRUE(dialogs[0].cancel_label.empty());

  EXPECT_EQ(recorded_.log->events(),
            (std::vector<std::string>{first, "second failure", "third failure"}));
}

TEST_F(FatalTest, TheHookReportsThenCallsThePreviousHookOnTheFailingThread) {
  FakePlatform platform;
  std::mutex m;
  std::vector<std::string> order;
  // Installed before install_fatal_hook so that it becomes the previous hook; it notes the dialog
  // count to show which of the two ran first.
  PanicHook outer = exchange_panic_hook([&](const PanicInfo& info) {
    std::lock_guard<std::mutex> lock(m);
    order.push_back("previous " + info.message + " dialogs=" + std::to_string(platform.dialogs().size()));
  });
  install_fatal_hook(platform);

  bool went_on = false;
  std::thread worker([&] {
    run_guarded([&] {
      panic("zoom lock poisoned");
      went_on = true;
    });
  });
  worker.join();
  run_guarded([] { panic("later failure"); });
  // The recording hook refers to this test's locals, so the original is put back before they go.
  exchange_panic_hook(outer);

  EXPECT_FALSE(went_on);
  const auto dialogs = platform.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].text.starts_with("程序异常：")) << dialogs[0].text;
  EXPECT_TRUE(dialogs[0].text.ends_with("zoom lock poisoned")) << dialogs[0].text;
  EXPECT_EQ(platform.waited_dialogs(), 1);  // the failing thread waits for the answer
  // The earlier hook ran after ours had shown the dialog, and for the later failure too.
  EXPECT_EQ(order, (std::vector<std::string>{"previous zoom lock poisoned dialogs=1",
                                             "previous later failure dialogs=1"}));
  // Both panics were logged although only the first had a dialog.
  const auto events = recorded_.log->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with("程序异常：")) << events[0];
  EXPECT_TRUE(events[1].ends_with("later failure")) << events[1];
}

}  // namespace
}  // namespace vantoro
