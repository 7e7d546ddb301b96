// Which menu items the Linux menu bar shows. Internal to src/platform/gtk.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace vantoro::platform::gtk {

/// `items` without the standard items that have no meaning on a Linux desktop ("hide others",
/// "show all": another application's windows are not ours to hide), and without the separators
/// that would then come first, last or twice in a row. One level; submenus filter their own.
std::vector<MenuItem> items_shown_here(const std::vector<MenuItem>& items);

}  // namespace vantoro::platform::gtk
