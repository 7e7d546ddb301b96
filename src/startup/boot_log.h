// The boot log: "~/.vantoro/logs/boot.log", one time-stamped line per event, each also echoed to
// standard error as "vantoro: " + line. Any thread; opens and closes the file on every call so that
// others may remove or rotate it. A log that would grow past kBootLogRotateBytes is first renamed
// to "boot.log.1" (one older file is kept), so the two files stay within about twice that size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vantoro {

/// The size at which the boot log moves to "boot.log.1" and a new one begins.
inline constexpr uint64_t kBootLogRotateBytes = uint64_t{4} << 20;

/// Appends "%Y-%m-%d %H:%M:%S message" to the boot log and echoes it. Never fails towards the caller.
void boot_log(std::string_view message);

/// The boot log's path: home/.vantoro/logs/boot.log, home being USERPROFILE if set (even empty),
/// else HOME if set, else ".".
std::filesystem::path boot_log_path();

}  // namespace vantoro
