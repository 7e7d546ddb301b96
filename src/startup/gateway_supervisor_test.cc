// The restart rule on a clock the test moves: at most three restarts within any sixty seconds.
#include "startup/gateway_supervisor.h"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

using std::chrono::seconds;

TEST(RestartBudget, AtMostThreeWithinAnySixtySeconds) {
  const RestartBudget::Clock::time_point t0{};
  RestartBudget budget(GatewaySupervisor::kMaxRestarts, GatewaySupervisor::kRestartWindow);
  struct Step {
    int at;  // seconds after t0
    bool allowed;
    int count;
  } steps[] = {
      {0, true, 1},   {10, true, 2}, {20, true, 3},
      {30, false, 3},  // a fourth within the minute
      {59, false, 3},
      {60, true, 3},   // the first has left the window
      {61, false, 3},
      {80, true, 2},   // so have those of 10 s and 20 s
      {200, true, 1},  // a quiet spell empties the window
  };
  for (const auto& step : steps) {
    int count = 0;
    EXPECT_EQ(budget.take(t0 + seconds(step.at), &count), step.allowed) << step.at;
    EXPECT_EQ(count, step.count) << step.at;
  }
}

}  // namespace
}  // namespace vantoro
