/*
 * Checks prefers_dark against a table that pairs desktop settings and GTK's own preference with
 * the expected outcome.
 */
#include "platform/gtk/colour_scheme.h"

#include <gtest/gtest.h>

namespace vantoro::platform::gtk {
namespace {

// Several rows set `configured` to the opposite of the expected result, so an answer that merely
// passed it through would fail. The value 7 is neither 1 nor 2 and so counts as no preference.
TEST(ColourScheme, TheFirstSourceWithAPreferenceDecides) {
  struct Case {
    const char* name;
    DesktopScheme scheme;
    bool configured;
    bool dark;
  } cases[] = {
      {"nothing known", {}, false, false},
      {"nothing known, GTK configured dark", {}, true, true},
      {"portal dark", {1u, std::nullopt}, false, true},
      {"portal light over a dark configuration", {2u, std::nullopt}, true, false},
      {"portal without preference, GNOME dark", {0u, "prefer-dark"}, false, true},
      {"portal light over GNOME dark", {2u, "prefer-dark"}, false, false},
      {"GNOME dark", {std::nullopt, "prefer-dark"}, false, true},
      {"GNOME light", {std::nullopt, "prefer-light"}, true, false},
      {"GNOME default keeps the configuration", {std::nullopt, "default"}, true, true},
      {"an unknown portal value", {7u, "default"}, false, false},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prefers_dark(c.scheme, c.configured), c.dark);
  }
}

}  // namespace
}  // namespace vantoro::platform::gtk
