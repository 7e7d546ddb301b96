#include "platform/window_fit.h"

#include <gtest/gtest.h>

namespace vantoro::platform {
namespace {

TEST(WindowFit, KeepsTheSizeWhereItFitsAndShrinksIntoTheWorkAreaElsewhere) {
  const Size wanted{1320, 880}, minimum{960, 640}, frame{0, 40};
  struct Case {
    const char* name;
    Size work_area;
    FittedWindow expected;
  } cases[] = {
      {"a large screen", {1920, 1040}, {{1320, 880}, {960, 640}}},
      {"exactly room enough", {1320, 920}, {{1320, 880}, {960, 640}}},
      {"one pixel short in height", {1320, 919}, {{1320, 879}, {960, 640}}},
      // A 1366×768 laptop with a 32 px panel.
      {"a small laptop", {1366, 736}, {{1320, 696}, {960, 640}}},
      // 1600×1000 at scale 2 is 800×500 logical pixels: the minimum shrinks with the window.
      {"a doubled scale", {800, 500}, {{800, 460}, {800, 460}}},
      {"narrow and tall", {900, 1400}, {{900, 880}, {900, 640}}},
      {"smaller than the frame", {10, 30}, {{10, 1}, {10, 1}}},
      {"not known", {0, 0}, {{1320, 880}, {960, 640}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_window(wanted, minimum, c.work_area, frame), c.expected);
  }
  // A window without a minimum keeps none.
  EXPECT_EQ(fit_window({800, 600}, {0, 0}, {640, 480}, {0, 40}), (FittedWindow{{640, 440}, {0, 0}}));
}

}  // namespace
}  // namespace vantoro::platform
