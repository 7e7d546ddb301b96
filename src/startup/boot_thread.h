// The boot thread and the hand-over to the main thread.
//
// The boot thread runs the boot sequence (which may block for minutes on a first start) with the boot
// window's status line as its progress report, then posts `finish` to the main thread and waits for
// its outcome. `finish` builds Core (the gateway slot and the main window's subsystem), installs
// the menu, opens the main window, closes the boot window, starts the control-event reader, hands
// the gateway to its supervisor (which restarts it should it end) and starts the update check. Any
// failure goes to `fail_boot`: boot window closed, fatal dialog, exit status 1.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "runtime/booted.h"
#include "runtime/gateway_slot.h"
#include "window/main_window.h"

namespace vantoro {

namespace platform {
class App;
}
class Shell;

/// The boot thread's body (started by the setup hook through spawn_thread).
void boot_thread_body(platform::App& app, std::shared_ptr<Shell> shell);

/// Main thread. Turns a successful boot into the running shell and then runs `done` on the main
/// thread with the outcome: the failure text of install_menu or open_main (Core is kept in `shell`
/// by then, so the exit stops the gateway). The main window's settings request runs on the
/// blocking pool meanwhile, so the boot window stays responsive. `shell` must outlive the loop.
void finish(platform::App& app, Shell& shell, runtime::Booted booted,
            std::function<void(Result<void>)> done, std::optional<window::SettingsAnswer> settings = std::nullopt);

/// Any thread. Posts: close the boot window, report `text` as fatal, and exit with status 1 once
/// its dialog is dismissed. When the event loop has ended nothing happens.
void fail_boot(platform::App& app, std::string text);

}  // namespace vantoro
