// Fatal failures shown to the user: `report_fatal` logs a message and shows it in a native error
// dialog at most once per process; `install_fatal_hook` routes unhandled panics through it.
#pragma once

#include <functional>
#include <string_view>

namespace vantoro {

namespace platform {
class Platform;
}

/// Logs `message` (boot log) and, the first time in this process, shows it in an error dialog
/// titled "橙川灵匣" with one confirming button. `then` runs once the dialog has been dismissed (on
/// the main thread), or at once when no dialog is shown. Any thread.
void report_fatal(platform::Platform& platform, std::string_view message, std::function<void()> then);

/// The same, returning only once the dialog has been dismissed: for a caller that ends the process
/// or its thread right afterwards (before the event loop, the setup hook, the fatal-error hook).
void report_fatal_and_wait(platform::Platform& platform, std::string_view message);

/// True once a fatal failure has been reported in this process: the shell ends with the status its
/// report gives, never because a window closed meanwhile. Any thread.
bool fatal_reported();

/// Installs the process-wide fatal-error hook in front of the previous one: it reports
/// "程序异常：" + where + message through report_fatal, then calls the previous hook.
void install_fatal_hook(platform::Platform& platform);

}  // namespace vantoro
