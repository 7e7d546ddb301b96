// The once-per-run update check: dialog, update page, download, install, relaunch.
#pragma once

#include <string>

#include "common/result.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::update {

/// Starts the update check as one background task and returns at once.
void schedule_update_check(platform::App& app);

}  // namespace vantoro::update
