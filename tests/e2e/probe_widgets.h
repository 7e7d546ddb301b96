// The probe's look into GTK's own widgets (probe_widgets.cc), kept apart so that the probe itself
// needs no GTK header. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantoro::probe {

/// The texts in the shown folder chooser (labels, button labels, column titles) in widget order;
/// nullopt while none is shown.
std::optional<std::vector<std::string>> folder_chooser_texts();

/// The item labels of the shown pop-up menu (the web view's context menu), nullopt while none is.
std::optional<std::vector<std::string>> popup_menu_texts();

}  // namespace vantoro::probe
