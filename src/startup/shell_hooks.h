// The three callbacks that connect the boot flow to the window shell's event loop: the setup hook
// (boot window and boot thread), the single-instance callback (a second start brings our window
// forward) and the run-event handler (which exits are honoured, stopping the gateway on exit, and
// reopening the main window).
//
// The setup hook and the run-event handler run on the main thread; the single-instance callback may
// run on any thread (window requests are thread-safe).
#pragma once

#include <cstdint>
#include <memory>

#include "common/result.h"
#include "peers/peers.h"
#include "platform/platform.h"

namespace vantoro {

class Shell;

/// The boot window's options: label "setup", the embedded boot page, the frame both windows
/// share (window/shell_window.h); once its page has loaded it shows the shell's latest boot
/// status again.
platform::WindowOptions boot_window_options(platform::App& app, std::shared_ptr<Shell> shell);

/// The status item that keeps a window-less shell in reach: "橙川灵匣" with "显示窗口" and "退出".
platform::StatusItem shell_status_item();

/// Describes the status item, logs "打开启动窗口", opens the boot window unless one is open, starts the boot thread. A window
/// that cannot be created is reported as fatal and fails the hook with the same text.
Result<void> setup_hook(platform::App& app, std::shared_ptr<Shell> shell);

/// A second start: unminimizes, shows and focuses the main window, else the boot window, else
/// nothing. Failures are ignored.
void on_second_instance(platform::App& app);

/// Exit requested: a request with a code proceeds; one without (last window closed) proceeds while
/// Core exists and is in local mode, and also when Core exists but the status item cannot be shown
/// (nothing would keep the window-less shell in reach). Exit: stops the gateway held in Core, once. Reopen:
/// shows the main window, else opens it once Core exists, else nothing.
void on_run_event(platform::App& app, const Shell& shell, platform::RunEvent& event);

/// The hooks above, as the event loop takes them, sharing one new Shell made with `config`, the
/// gateway port the preflight checked and the shell's peers.
platform::RunHooks shell_run_hooks(const config::AppConfig& config, uint16_t port, Peers peers);

}  // namespace vantoro
