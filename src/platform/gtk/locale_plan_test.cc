#include "platform/gtk/locale_plan.h"

#include <gtest/gtest.h>

namespace vantoro::platform::gtk {
namespace {

TEST(LocalePlan, MovesOnlyACMessagesLocaleToAnInstalledChineseOne) {
  struct Case {
    const char* name;
    SessionLocale session;
    std::optional<std::string> messages;
    bool languages_first;
    bool note;
  } cases[] = {
      {"plain C made UTF-8", {"C", true, true}, "zh_CN.UTF-8", true, false},
      {"C.UTF-8", {"C.UTF-8", true, true}, "zh_CN.UTF-8", true, false},
      {"C.utf8", {"C.utf8", true, true}, "zh_CN.UTF-8", true, false},
      {"POSIX", {"POSIX", true, true}, "zh_CN.UTF-8", true, false},
      // An uninstalled locale leaves the C library in C.
      {"uninstalled, no Chinese either", {"C", true, false}, std::nullopt, true, true},
      {"a real locale keeps its messages", {"en_US.UTF-8", true, true}, std::nullopt, true, false},
      {"Chinese already", {"zh_CN.UTF-8", true, true}, std::nullopt, true, false},
      {"a real locale without Chinese needs no note", {"de_DE.UTF-8", true, false}, std::nullopt, true, false},
      {"not UTF-8", {"C", false, true}, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalePlan plan = plan_locale(c.session);
    EXPECT_EQ(plan.messages, c.messages);
    EXPECT_EQ(plan.languages_first, c.languages_first);
    EXPECT_EQ(plan.note.has_value(), c.note);
    if (plan.note) {
      EXPECT_NE(plan.note->find("zh_CN.UTF-8"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vantoro::platform::gtk
