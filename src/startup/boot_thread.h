// The boot thread and the hand-over to the main thread.
//
// The boot thread runs the boot sequence (which may block for minutes on a first start), then posts
// `finish` to the main thread and waits for its outcome. `finish` registers Core, installs the menu,
// opens the main window, closes the boot window and starts the control-event reader and the update
// check. Any failure goes to `fail_boot`: boot window closed, fatal dialog, exit status 1.
#pragma once

#include <string>

#include "common/result.h"
#include "runtime/booted.h"

namespace vantoro {

namespace platform {
class App;
}

/// The boot thread's body (started by the setup hook through spawn_thread).
void boot_thread_body(platform::App& app);

/// Main thread. Turns a successful boot into the running shell; the failure text of install_menu or
/// open_main otherwise (Core is registered by then, so the exit stops the gateway).
Result<void> finish(platform::App& app, runtime::Booted booted);

/// Any thread. Posts: close the boot window, report `text` as fatal (blocks until confirmed), exit
/// with status 1. When the event loop has ended nothing happens.
void fail_boot(platform::App& app, std::string text);

}  // namespace vantoro
