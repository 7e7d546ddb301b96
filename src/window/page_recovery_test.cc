#include "window/page_recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/recording_log.h"
#include "tests/support/window/window_fixture.h"

namespace vantoro::window::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = ReloadBudget::Clock;
using std::chrono::seconds;

TEST(ReloadBudget, AllowsThreeReloadsInAnySixtySeconds) {
  const Clock::time_point t0{};
  struct Step {
    int at_seconds;
    bool allowed;
  };
  // Each row is one crash, at its time since the first.
  const std::vector<Step> steps = {
      {0, true}, {1, true}, {2, true},
      {3, false},   // a fourth within the minute
      {59, false},  // the first is still inside the span
      {60, true},   // the first has left it: one slot again
      {61, true}, {62, true},
      {63, false},
      {200, true},  // long after: a fresh budget
  };
  ReloadBudget budget;
  for (const auto& step : steps) {
    EXPECT_EQ(budget.take(t0 + seconds(step.at_seconds)), step.allowed) << "at " << step.at_seconds << " s";
  }
}

TEST(ReloadBudget, ARefusedReloadDoesNotCountAgainstTheNextMinute) {
  // A page that crashes its process every second: refusals must not push the window's own
  // reload slot ever further out.
  ReloadBudget budget;
  const Clock::time_point t0{};
  for (int s = 0; s < 3; ++s) EXPECT_TRUE(budget.take(t0 + seconds(s)));
  for (int s = 3; s < 60; ++s) EXPECT_FALSE(budget.take(t0 + seconds(s)));
  EXPECT_TRUE(budget.take(t0 + seconds(60)));
}

using MainWindowRecovery = WindowFixture;

const std::string kCookieLine =
    "cookie vantoro_token=" + kToken + " domain=127.0.0.1 path=/ httponly samesite=lax";

TEST_F(MainWindowRecovery, AnEndedPageProcessReloadsThePageThroughTheGatewayThreeTimesThenWaits) {
  auto log = std::make_shared<vantoro::testing::RecordingLog>();
  vantoro::testing::ScopedLogSink scoped(log);
  const std::string shown = gateway.base() + "/portal/x?y=1&__vantoro=5";
  auto window = showing(shown);
  ASSERT_TRUE(window);

  auto& ended = window->options().hooks.page_process_ended;
  ASSERT_TRUE(ended);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ended(platform::PageProcessEnd::kCrashed)) << i;
    // The token cookie first, then the page, as every gateway load.
    EXPECT_THAT(window->log(), ElementsAre(kCookieLine, "navigate " + shown)) << i;
    window->clear_log();
  }
  EXPECT_FALSE(ended(platform::PageProcessEnd::kOutOfMemory));
  EXPECT_TRUE(window->log().empty());
  auto events = log->events();
  ASSERT_EQ(events.size() >= 4, true);
  EXPECT_THAT(events[events.size() - 4], HasSubstr("崩溃"));
  EXPECT_THAT(events.back(), HasSubstr("内存超出限制"));

  // The user's 重新加载 goes the same way.
  window->options().hooks.reload_requested();
  EXPECT_THAT(window->log(), ElementsAre(kCookieLine, "navigate " + shown));
}

TEST_F(MainWindowRecovery, AReloadWhileTheGatewayIsDownShowsTheBootPageAndNoOtherSiteGetsTheCookie) {
  auto window = open_with(R"({"data":{}})");
  ASSERT_TRUE(window);
  hand_over(*window);
  window->options().hooks.page_load(platform::PageLoad::kFinished, "https://elsewhere.example.com/a");
  window->clear_log();
  // A page of another site is loaded again as a plain navigation: the policy decides, no cookie.
  EXPECT_TRUE(window->options().hooks.page_process_ended(platform::PageProcessEnd::kTerminated));
  EXPECT_THAT(window->log(), ElementsAre("navigate https://elsewhere.example.com/a"));
  window->clear_log();

  main->link().gateway_down();
  app.run_pending();
  window->clear_log();
  window->options().hooks.reload_requested();
  EXPECT_THAT(window->log(), ElementsAre("navigate vantoro://vantoro.localhost/index.html"));
}

// The update page shown while its page process ends comes back as it is, with the gateway up or
// down (an update under way reports there); once a gateway page has loaded after it, that page is
// the one reloaded.
TEST_F(MainWindowRecovery, AnEndedPageProcessOnTheUpdatePageReloadsTheUpdatePage) {
  const std::string shown = gateway.base() + "/portal/x?y=1";
  auto window = showing(shown);
  ASSERT_TRUE(window);
  const std::string update_page = "vantoro://vantoro.localhost/update.html?version=2.0.1";
  main->show_update_page(update_page);
  window->options().hooks.page_load(platform::PageLoad::kFinished, update_page);
  window->clear_log();
  EXPECT_TRUE(window->options().hooks.page_process_ended(platform::PageProcessEnd::kCrashed));
  EXPECT_THAT(window->log(), ElementsAre("navigate " + update_page));
  window->clear_log();

  window->options().hooks.page_load(platform::PageLoad::kFinished, shown);
  window->options().hooks.reload_requested();
  EXPECT_THAT(window->log(), ElementsAre(kCookieLine, "navigate " + shown));
}

}  // namespace
}  // namespace vantoro::window::testing
