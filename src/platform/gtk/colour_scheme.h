// Whether the shell's windows take the dark style: what the desktop asks for, through the desktop
// portal's appearance setting or GNOME's interface setting, over what GTK was configured with
// (settings.ini). A pure decision, testable without a display; desktop_style.cc feeds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantoro::platform::gtk {

struct DesktopScheme {
  /// org.freedesktop.appearance color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
  std::optional<uint32_t> portal;
  /// org.gnome.desktop.interface color-scheme: "default", "prefer-dark" or "prefer-light".
  std::optional<std::string> gnome;
};

/// The first source with a preference decides; without one, `configured` stands.
bool prefers_dark(const DesktopScheme& scheme, bool configured);

}  // namespace vantoro::platform::gtk
