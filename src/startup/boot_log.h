// The boot log: "~/.vantoro/logs/boot.log", one time-stamped line per event, each also echoed to
// standard error as "vantoro: " + line. Any thread; takes no lock, opens and closes the file on every
// call so that others may remove or rotate it.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantoro {

/// Appends "%Y-%m-%d %H:%M:%S message" to the boot log and echoes it. Never fails towards the caller.
void boot_log(std::string_view message);

/// The boot log's path: home/.vantoro/logs/boot.log, home being USERPROFILE if set (even empty),
/// else HOME if set, else ".".
std::filesystem::path boot_log_path();

}  // namespace vantoro
