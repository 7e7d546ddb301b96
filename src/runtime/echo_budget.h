// How much of the gateway's standard error the shell echoes on its own: every line goes to the boot
// log file (which rotates), but the echo (the terminal, or the journal for a menu launch) takes a
// burst and then a steady rate, and says how much it left out.
//
// One budget per stream, used by its pump thread alone. Times are passed in, so that the rule can be
// checked without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vantoro::runtime {

class EchoBudget {
 public:
  using Clock = std::chrono::steady_clock;

  /// At once: up to this many lines and bytes.
  static constexpr double kBurstLines = 200;
  static constexpr double kBurstBytes = 64 * 1024;
  /// Then, per second: this many.
  static constexpr double kLinesPerSecond = 50;
  static constexpr double kBytesPerSecond = 16 * 1024;
  /// The left-out lines are reported at most this often while they go on.
  static constexpr std::chrono::seconds kReportEvery{1};

  explicit EchoBudget(Clock::time_point start = Clock::now());

  /// Whether a line of `bytes` is echoed at `now`; a line left out is counted.
  bool admit(size_t bytes, Clock::time_point now);

  struct Skipped {
    uint64_t lines = 0;
    uint64_t bytes = 0;
  };
  /// The lines left out since the last report, once kReportEvery has passed since it (or at once
  /// with `final`, when the stream ends); nothing when none were left out or it is too soon.
  std::optional<Skipped> report(Clock::time_point now, bool final = false);

 private:
  void refill(Clock::time_point now);

  double lines_ = kBurstLines;
  double bytes_ = kBurstBytes;
  Clock::time_point last_refill_;
  Clock::time_point last_report_;
  Skipped skipped_;
};

/// The echoed note for `skipped`: "网关错误输出过多，回显已略去 N 行（SIZE），完整内容见启动日志".
std::string skipped_echo_text(const EchoBudget::Skipped& skipped);

}  // namespace vantoro::runtime
