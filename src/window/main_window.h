// The main window ("main"): creation, its hooks, and moving it between application origins.
#pragma once

#include <string>

#include "common/result.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::window {

/// Creates the main window (main thread). Succeeds without doing anything when it exists.
Result<void> open_main(platform::App& app);

/// Switches the main window to an application origin, or back to the mode page when `origin` is
/// blank. Any thread; may block for one settings request.
void navigate_origin(platform::App& app, const std::string& origin);

}  // namespace vantoro::window
