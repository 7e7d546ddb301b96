/*
 * Runs parse_accelerator over a table of accepted texts and a list of refused ones, comparing
 * whole results and whole error messages.
 */
#include "platform/gtk/accelerator.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace vantoro::platform::gtk {
namespace {

constexpr unsigned kCtrl = GDK_CONTROL_MASK;
constexpr unsigned kAlt = GDK_MOD1_MASK;
constexpr unsigned kShift = GDK_SHIFT_MASK;

TEST(Accelerator, MenuShortcutsAndTheirVariants) {
  struct Case {
    const char* text;
    std::vector<KeyCombo> combos;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Alt+I", {{GDK_KEY_i, kCtrl | kAlt}}},
      {"CmdOrCtrl+R", {{GDK_KEY_r, kCtrl}}},
      {"CommandOrControl+r", {{GDK_KEY_r, kCtrl}}},
      {"CmdOrCtrl+0", {{GDK_KEY_0, kCtrl}, {GDK_KEY_KP_0, kCtrl}}},
      {"CmdOrCtrl+Plus",
       {{GDK_KEY_plus, kCtrl}, {GDK_KEY_equal, kCtrl}, {GDK_KEY_KP_Add, kCtrl},
        {GDK_KEY_plus, kCtrl | kShift}}},
      {"Ctrl++",
       {{GDK_KEY_plus, kCtrl}, {GDK_KEY_equal, kCtrl}, {GDK_KEY_KP_Add, kCtrl},
        {GDK_KEY_plus, kCtrl | kShift}}},
      {"CmdOrCtrl+Minus", {{GDK_KEY_minus, kCtrl}, {GDK_KEY_KP_Subtract, kCtrl}}},
      {"Ctrl+Shift+Z", {{GDK_KEY_z, kCtrl | kShift}}},
      {"F11", {{GDK_KEY_F11, 0}}},
      {"Alt+Enter", {{GDK_KEY_Return, kAlt}, {GDK_KEY_KP_Enter, kAlt}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    // Compares element by element, so the order counts too: the combination shown in the menu has
    // to come first.
    EXPECT_EQ(*parsed, c.combos) << c.text;
  }
}

TEST(Accelerator, UnknownPartsAreErrorsNamingTheText) {
  // Each text fails in its own way: "CmdOrCtrl+" ends in an empty key, "F25" is past the highest
  // function key and "F0" below the lowest. "Ctrl+Alt" fails because the last part is always read
  // as a key, and "alt" is not one.
  for (const char* text : {"Hyper+X", "CmdOrCtrl+", "CmdOrCtrl+Banana", "F25", "Ctrl+F0", "Ctrl+Alt"}) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), std::string("无法识别的快捷键：") + text);
  }
}

}  // namespace
}  // namespace vantoro::platform::gtk
