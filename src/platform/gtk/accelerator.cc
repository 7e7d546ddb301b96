/*
 * Splits an accelerator text at its plus signs and reads the last part as the key and every part
 * before it as a modifier. The modifiers collect into one bit mask, the key becomes a list of GDK
 * key values, and parse_accelerator pairs each value with that mask. Names are compared in lower
 * case, so "CTRL+r" and "ctrl+R" come out alike. The helpers report an unknown name through their
 * return value, false or an empty list, and parse_accelerator turns that into the error.
 */
#include "platform/gtk/accelerator.h"

#include <gdk/gdk.h>

#include <cctype>

#include "common/text.h"

namespace vantoro::platform::gtk {
namespace {

// Modifier names as menu definitions write them; "Cmd" alone means the Super key here.
bool modifier_bits(const std::string& name, unsigned& bits) {
  if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") {
    bits |= GDK_CONTROL_MASK;
  } else if (name == "alt" || name == "option" || name == "altgr") {
    bits |= GDK_MOD1_MASK;
  } else if (name == "shift") {
    bits |= GDK_SHIFT_MASK;
  } else if (name == "super" || name == "meta" || name == "cmd" || name == "command") {
    bits |= GDK_SUPER_MASK;
  } else {
    return false;
  }
  return true;
}

// The key values of one key name, the displayed one first.
std::vector<unsigned> key_values(std::string_view key) {
  const std::string name = ascii_lowercase(key);
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    // Letters give the lower-case key value even when Shift is held: "Ctrl+Shift+Z" is GDK_KEY_z
    // with the Shift bit, not GDK_KEY_Z.
    if (std::isalpha(c)) return {static_cast<unsigned>(gdk_unicode_to_keyval(std::tolower(c)))};
    if (std::isdigit(c)) {
      return {static_cast<unsigned>(GDK_KEY_0 + (c - '0')),
              static_cast<unsigned>(GDK_KEY_KP_0 + (c - '0'))};
    }
    if (c == '+') return {GDK_KEY_plus, GDK_KEY_equal, GDK_KEY_KP_Add};
    if (c == '-') return {GDK_KEY_minus, GDK_KEY_KP_Subtract};
    if (c == '=') return {GDK_KEY_equal};
    if (std::isprint(c)) {
      const unsigned v = gdk_unicode_to_keyval(c);
      return {v};
    }
    return {};
  }
  struct Named {
    const char* name;
    std::vector<unsigned> values;
  };
  // Looked up with the lower-cased name, so an entry with a capital in its name would never match.
  static const std::vector<Named> kNamed = {
      {"plus", {GDK_KEY_plus, GDK_KEY_equal, GDK_KEY_KP_Add}},
      {"minus", {GDK_KEY_minus, GDK_KEY_KP_Subtract}},
      {"equal", {GDK_KEY_equal}},
      {"space", {GDK_KEY_space}},
      {"tab", {GDK_KEY_Tab}},
      {"enter", {GDK_KEY_Return, GDK_KEY_KP_Enter}},
      {"return", {GDK_KEY_Return, GDK_KEY_KP_Enter}},
      {"esc", {GDK_KEY_Escape}},
      {"escape", {GDK_KEY_Escape}},
      {"backspace", {GDK_KEY_BackSpace}},
      {"delete", {GDK_KEY_Delete}},
      {"insert", {GDK_KEY_Insert}},
      {"home", {GDK_KEY_Home}},
      {"end", {GDK_KEY_End}},
      {"pageup", {GDK_KEY_Page_Up}},
      {"pagedown", {GDK_KEY_Page_Down}},
      {"up", {GDK_KEY_Up}},
      {"down", {GDK_KEY_Down}},
      {"left", {GDK_KEY_Left}},
      {"right", {GDK_KEY_Right}},
  };
  for (const auto& named : kNamed) {
    if (name == named.name) return named.values;
  }
  if (name.size() >= 2 && name[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
      n = n * 10 + (name[i] - '0');
      // Checked after each digit, so a long run of digits ends here before n can overflow.
      if (n > 24) return {};
    }
    // "f11" gives n = 11 and so GDK_KEY_F1 + 10; "f0" fails this test and falls through to the
    // empty list.
    if (n >= 1) return {static_cast<unsigned>(GDK_KEY_F1 + n - 1)};
  }
  return {};
}

}  // namespace

Result<std::vector<KeyCombo>> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::vector<KeyCombo>{};
  const auto bad = [&] { return fail("无法识别的快捷键：" + std::string(text)); };
  // Split on '+', but a trailing "++" means the '+' key itself.
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Equality counts: after "Ctrl+" start is 5, the size of the text, and one more pass adds the
  // empty last part that is refused below.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == start && plus + 1 == text.size()) {  // "Ctrl++"
      parts.push_back(text.substr(start, 1));
      start = text.size() + 1;
      break;
    }
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return bad();
  unsigned bits = 0;
  // Stops before the last part, so "F11" alone skips the loop and keeps bits at 0.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!modifier_bits(ascii_lowercase(parts[i]), bits)) return bad();
  }
  const std::vector<unsigned> values = key_values(parts.back());
  if (values.empty() || values.front() == 0 || values.front() == GDK_KEY_VoidSymbol) return bad();
  std::vector<KeyCombo> combos;
  for (unsigned v : values) combos.push_back({v, bits});
  // "+" is typed with Shift on most layouts; accept the shifted form as well.
  if (values.front() == GDK_KEY_plus && !(bits & GDK_SHIFT_MASK)) {
    combos.push_back({GDK_KEY_plus, bits | GDK_SHIFT_MASK});
  }
  return combos;
}

}  // namespace vantoro::platform::gtk
