// The stderr echo's budget on a clock the test moves, and the stderr pump under a real flood: every
// line reaches the boot log, the echo takes a bounded share, and the notes add up to what it left
// out.
#include "runtime/echo_budget.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "runtime/gateway_process.h"
#include "tests/support/recording_log.h"

namespace vantoro::runtime {
namespace {

using Clock = EchoBudget::Clock;
using std::chrono::milliseconds;

TEST(EchoBudget, ABurstThenASteadyRateAndNotesOfWhatWasLeftOut) {
  const Clock::time_point t0{};
  EchoBudget budget(t0);
  // The burst: 200 short lines at once, then nothing more at that moment.
  int echoed = 0;
  for (int i = 0; i < 1000; ++i) echoed += budget.admit(10, t0);
  EXPECT_EQ(echoed, 200);
  // Too soon for a note; a second later the note says what was left out, once.
  EXPECT_FALSE(budget.report(t0 + milliseconds(500)));
  auto note = budget.report(t0 + milliseconds(1000));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->lines, 800u);
  EXPECT_EQ(note->bytes, 8000u);
  EXPECT_FALSE(budget.report(t0 + milliseconds(3000)));  // nothing new left out

  // Refilled at 50 lines a second: after one more second, 50 more lines pass (plus the refill
  // from the first second, capped at the burst).
  EchoBudget steady(t0);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(steady.admit(10, t0));
  int passed = 0;
  for (int i = 0; i < 500; ++i) passed += steady.admit(10, t0 + milliseconds(1000));
  EXPECT_EQ(passed, 50);

  // Bytes count as well: 16 KiB a second once the 64 KiB burst is spent.
  EchoBudget bytes(t0);
  int big = 0;
  for (int i = 0; i < 100; ++i) big += bytes.admit(4096, t0);
  EXPECT_EQ(big, 16);
  big = 0;
  for (int i = 0; i < 100; ++i) big += bytes.admit(4096, t0 + milliseconds(1000));
  EXPECT_EQ(big, 4);

  // A line longer than the whole burst still gets through on a full budget.
  EchoBudget one_long(t0);
  EXPECT_TRUE(one_long.admit(1 << 20, t0));
  EXPECT_FALSE(one_long.admit(10, t0));
  // The final note comes at once, whatever the time.
  auto last = one_long.report(t0, true);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->lines, 1u);
}

TEST(EchoBudget, TheNoteNamesLinesAndSize) {
  EXPECT_EQ(skipped_echo_text({12, 2u << 20}), "网关错误输出过多，回显已略去 12 行（2 MiB），完整内容见启动日志");
  EXPECT_EQ(skipped_echo_text({1, 300}), "网关错误输出过多，回显已略去 1 行（300 字节），完整内容见启动日志");
}

// A gateway that floods its stderr: all lines in the log, the echo bounded, the notes exact.
TEST(EchoBudget, AStderrFloodIsLoggedWholeAndEchoedInPart) {
  vantoro::testing::RecordedLog recorded;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  process::UniqueFd read_end(fds[0]), write_end(fds[1]);
  auto tail = std::make_shared<StderrTail>();
  std::thread pump(pump_stderr, std::move(read_end), tail);
  constexpr int kLines = 20'000;
  std::string flood;
  for (int i = 0; i < kLines; ++i) flood += "flood line " + std::to_string(i) + "\n";
  for (std::string_view rest = flood; !rest.empty();) {
    const ssize_t n = ::write(write_end.get(), rest.data(), rest.size());
    ASSERT_GT(n, 0);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  write_end = process::UniqueFd();
  pump.join();

  const auto events = recorded.log->events_starting("网关 flood line ");
  ASSERT_EQ(events.size(), static_cast<size_t>(kLines));
  EXPECT_EQ(events.back(), "网关 flood line " + std::to_string(kLines - 1));
  const auto unechoed = recorded.log->unechoed();
  // Written far faster than the echo's rate: most of it is left out of the echo.
  EXPECT_GT(unechoed.size(), static_cast<size_t>(kLines / 2));
  EXPECT_LT(unechoed.size(), static_cast<size_t>(kLines));
  uint64_t noted = 0;
  for (const auto& d : recorded.log->diags()) {
    const std::string prefix = "网关错误输出过多，回显已略去 ";
    ASSERT_EQ(d.rfind(prefix, 0), 0u) << d;
    noted += std::stoull(d.substr(prefix.size()));
  }
  EXPECT_EQ(noted, unechoed.size());
}

}  // namespace
}  // namespace vantoro::runtime
