#include "platform/gtk/colour_scheme.h"

namespace vantoro::platform::gtk {

bool prefers_dark(const DesktopScheme& scheme, bool configured) {
  if (scheme.portal == 1u) return true;
  if (scheme.portal == 2u) return false;
  if (scheme.gnome == "prefer-dark") return true;
  if (scheme.gnome == "prefer-light") return false;
  // "No preference" leaves what the user configured for GTK itself.
  return configured;
}

}  // namespace vantoro::platform::gtk
