// What this process changes in its own locale so that the toolkit's texts are Chinese: a pure
// decision on what the session gives, so that it is testable without a display.
//
// gettext ignores LANGUAGE while LC_MESSAGES is the C locale, and glibc 2.41 counts C.UTF-8 as
// such too: under C, C.UTF-8 or a locale that is not installed (which leaves C), the messages
// category alone moves to an installed zh_CN.UTF-8. Character handling, dates, numbers and
// sorting keep the session's.
#pragma once

#include <optional>
#include <string>

namespace vantoro::platform::gtk {

struct SessionLocale {
  std::string messages;    // LC_MESSAGES as the C library took it from the session
  bool utf8 = false;       // the character set of LC_CTYPE is UTF-8
  bool chinese_installed = false;  // zh_CN.UTF-8 can be loaded
};

struct LocalePlan {
  std::optional<std::string> messages;  // the LC_MESSAGES to switch to
  bool languages_first = false;         // put zh_CN first in LANGUAGE
  std::optional<std::string> note;      // one line for the boot log
};

inline constexpr const char* kChineseLocale = "zh_CN.UTF-8";

LocalePlan plan_locale(const SessionLocale& session);

}  // namespace vantoro::platform::gtk
