// Accelerator texts of the menu ("CmdOrCtrl+Alt+I", "CmdOrCtrl+Plus") turned into GDK key
// combinations. Pure: no display is needed, so any thread may call it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantoro::platform::gtk {

/// One key combination: a GDK key value and GDK modifier bits (GdkModifierType).
struct KeyCombo {
  unsigned keyval = 0;
  unsigned modifiers = 0;
  bool operator==(const KeyCombo&) const = default;
};

/// The combinations that fire one accelerator. The first is the one shown in the menu; the rest are
/// the usual variants of the same key: "Plus" also fires on Ctrl+= and the keypad's +, "Minus" on
/// the keypad's -, a digit on the keypad's digit. "CmdOrCtrl" is Ctrl on this platform. Empty text
/// gives no combinations; an unknown modifier or key is an error naming the text.
Result<std::vector<KeyCombo>> parse_accelerator(std::string_view text);

}  // namespace vantoro::platform::gtk
