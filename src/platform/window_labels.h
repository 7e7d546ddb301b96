// The labels of the shell's two windows, shared by the boot flow, the main window and the update
// flow, which find each other's windows by them (App::window).
#pragma once

#include <string_view>

namespace vantoro::platform {

inline constexpr std::string_view kSetupWindow = "setup";  // the boot window
inline constexpr std::string_view kMainWindow = "main";    // the main window

}  // namespace vantoro::platform
