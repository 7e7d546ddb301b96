// A page whose web process ended (a crash, too much memory, a kill): the main window loads it again
// by itself a few times, then leaves the choice to the user, so that a page that brings its process
// down at every load cannot keep the window reloading for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace vantoro::platform {
enum class PageProcessEnd;
}

namespace vantoro::window {

/// At most `most` automatic reloads in any `span`.
class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReloadBudget(size_t most = 3, Clock::duration span = std::chrono::seconds(60))
      : most_(most), span_(span) {}
  /// True, and counts it, when one more reload at `now` stays within the budget.
  bool take(Clock::time_point now);

 private:
  size_t most_;
  Clock::duration span_;
  std::deque<Clock::time_point> taken_;
};

/// Why the process ended, for the boot log.
std::string process_end_text(platform::PageProcessEnd why);

}  // namespace vantoro::window
