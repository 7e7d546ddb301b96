// Fatal failures shown to the user: `report_fatal` logs a message and shows it in a native error
// dialog at most once per process; `install_fatal_hook` routes unhandled panics through it.
#pragma once

#include <string_view>

namespace vantoro {

namespace platform {
class Platform;
}

/// Logs `message` (boot log) and, the first time in this process, shows it in a modal error dialog
/// titled "橙川灵匣" with one confirming button, blocking until it is dismissed. Any thread.
void report_fatal(platform::Platform& platform, std::string_view message);

/// Installs the process-wide fatal-error hook in front of the previous one: it reports
/// "程序异常：" + where + message through report_fatal, then calls the previous hook.
void install_fatal_hook(platform::Platform& platform);

/// Tests only: forgets that a fatal dialog was shown.
void reset_fatal_dialog_flag_for_testing();

}  // namespace vantoro
