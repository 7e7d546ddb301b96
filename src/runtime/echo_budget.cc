#include "runtime/echo_budget.h"

#include <algorithm>

#include "common/text.h"

namespace vantoro::runtime {

EchoBudget::EchoBudget(Clock::time_point start) : last_refill_(start), last_report_(start) {}

void EchoBudget::refill(Clock::time_point now) {
  if (now <= last_refill_) return;
  const double seconds = std::chrono::duration<double>(now - last_refill_).count();
  last_refill_ = now;
  lines_ = std::min(kBurstLines, lines_ + seconds * kLinesPerSecond);
  bytes_ = std::min(kBurstBytes, bytes_ + seconds * kBytesPerSecond);
}

bool EchoBudget::admit(size_t bytes, Clock::time_point now) {
  refill(now);
  // A single line longer than the burst passes when the budget is full, so that one long line is
  // never lost from the echo for good.
  const double cost = std::min(static_cast<double>(bytes), kBurstBytes);
  if (lines_ >= 1 && bytes_ >= cost) {
    lines_ -= 1;
    bytes_ -= cost;
    return true;
  }
  ++skipped_.lines;
  skipped_.bytes += bytes;
  return false;
}

std::optional<EchoBudget::Skipped> EchoBudget::report(Clock::time_point now, bool final) {
  if (skipped_.lines == 0) return std::nullopt;
  if (!final && now - last_report_ < kReportEvery) return std::nullopt;
  last_report_ = now;
  Skipped out = skipped_;
  skipped_ = {};
  return out;
}

std::string skipped_echo_text(const EchoBudget::Skipped& skipped) {
  return "网关错误输出过多，回显已略去 " + std::to_string(skipped.lines) + " 行（" +
         size_text(skipped.bytes) + "），完整内容见启动日志";
}

}  // namespace vantoro::runtime
