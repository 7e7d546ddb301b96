/*
 * Validates a date-time in one pass from left to right, with a cursor that fails at the first
 * character out of place. The date and time ranges are checked only after the whole text has the
 * right shape, so "2023-13-01T00:00:00" reports a premature end, not the bad month.
 */
#include "update/rfc3339.h"

#include <string>

namespace vantoro::update {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Reads exactly `n` digits into `out`.
  Result<void> digits(int n, int& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= s_.size()) return fail("premature end of input");
      const char c = s_[pos_];
      if (c < '0' || c > '9') return fail("input contains invalid characters");
      out = out * 10 + (c - '0');
      ++pos_;
    }
    return ok();
  }
  // Consumes one character, which may be any of those in `any_of`: "Tt" is a choice, not a
  // sequence.
  Result<void> expect(std::string_view any_of) {
    if (pos_ >= s_.size()) return fail("premature end of input");
    if (any_of.find(s_[pos_]) == std::string_view::npos) return fail("input contains invalid characters");
    ++pos_;
    return ok();
  }
  bool at_end() const { return pos_ >= s_.size(); }
  // The end reads as '\0', which matches nothing the caller looks for, so its loops stop there.
  // skip() has no such check and must follow a successful peek().
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void skip() { ++pos_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

#define VANTORO_TRY(expr)                   \
  do {                                      \
    if (auto r_ = (expr); !r_.ok()) return r_; \
  } while (0)

Result<void> out_of_range() { return fail("input is out of range"); }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year through the 400 rule; 1900 divides by 100 but not by 400, so its February
  // has 28 days.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Result<void> check_rfc3339(std::string_view text) {
  Reader r(text);
  int year, month, day, hour, minute, second;
  VANTORO_TRY(r.digits(4, year));
  VANTORO_TRY(r.expect("-"));
  VANTORO_TRY(r.digits(2, month));
  VANTORO_TRY(r.expect("-"));
  VANTORO_TRY(r.digits(2, day));
  VANTORO_TRY(r.expect("Tt"));
  VANTORO_TRY(r.digits(2, hour));
  VANTORO_TRY(r.expect(":"));
  VANTORO_TRY(r.digits(2, minute));
  VANTORO_TRY(r.expect(":"));
  VANTORO_TRY(r.digits(2, second));
  if (r.peek() == '.') {
    r.skip();
    int digit;
    VANTORO_TRY(r.digits(1, digit));  // at least one fraction digit
    while (r.peek() >= '0' && r.peek() <= '9') r.skip();
  }
  if (r.at_end()) return fail("premature end of input");
  if (r.peek() == 'Z' || r.peek() == 'z') {
    r.skip();
  } else {
    VANTORO_TRY(r.expect("+-"));
    int off_h, off_m;
    VANTORO_TRY(r.digits(2, off_h));
    VANTORO_TRY(r.expect(":"));
    VANTORO_TRY(r.digits(2, off_m));
    if (off_h > 23 || off_m > 59) return out_of_range();
  }
  if (!r.at_end()) return fail("trailing input");
  // The month tests must stay first: they short-circuit before days_in_month() uses the month as a
  // table index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return out_of_range();
  if (hour > 23 || minute > 59 || second > 60) return out_of_range();
  return ok();
}

}  // namespace vantoro::update
