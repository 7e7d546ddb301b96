#include <gtest/gtest.h>

#include "platform/gtk/page_chrome.h"

namespace vantoro::platform::gtk {
namespace {

// The text in place of an ended page tells the truth about what happened: only a window whose hook
// declined a reload says it ended too often; a window without a hook tried nothing.
TEST(StoppedPageText, SaysWhyAndClaimsNoRetriesThatWereNotMade) {
  struct Case {
    PageProcessEnd why;
    const char* reason;
  };
  const Case cases[] = {
      {PageProcessEnd::kCrashed, "意外结束"},
      {PageProcessEnd::kOutOfMemory, "内存"},
      {PageProcessEnd::kTerminated, "终止"},
  };
  for (const Case& c : cases) {
    const std::string declined = stopped_page_text(c.why, true);
    const std::string plain = stopped_page_text(c.why, false);
    EXPECT_NE(declined.find(c.reason), std::string::npos) << declined;
    EXPECT_NE(plain.find(c.reason), std::string::npos) << plain;
    EXPECT_NE(declined.find("多次"), std::string::npos) << declined;
    EXPECT_EQ(plain.find("多次"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("自动"), std::string::npos) << plain;
    EXPECT_NE(plain.find("重新加载"), std::string::npos) << plain;
  }
}

}  // namespace
}  // namespace vantoro::platform::gtk
