// The application menu and its handler.
#pragma once

#include "common/result.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::window {

/// Builds and installs the application menu with its handler (main thread).
Result<void> install_menu(platform::App& app);

}  // namespace vantoro::window
