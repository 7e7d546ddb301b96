// The boot log file: "~/.vantoro/logs/boot.log", one time-stamped line per event, each also echoed to
// standard error as "vantoro: " + line; diagnostics go to standard error only. The composition root
// installs it as the log sink (common/log.h). Any thread; opens and closes the file on every line so
// that others may remove or rotate it. A log that would grow past kBootLogRotateBytes is first
// renamed to "boot.log.1" (one older file is kept), so the two files stay within about twice that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/log.h"

namespace vantoro {

/// The size at which the boot log moves to "boot.log.1" and a new one begins.
inline constexpr uint64_t kBootLogRotateBytes = uint64_t{4} << 20;

class BootLogSink final : public LogSink {
 public:
  /// Events: appends "%Y-%m-%d %H:%M:%S message" to the boot log and echoes it (unechoed events:
  /// the file alone). Never fails.
  void write(LogKind kind, std::string_view message) override;
};

/// The boot log's path: home/.vantoro/logs/boot.log, home being USERPROFILE if set (even empty),
/// else HOME if set, else ".".
std::filesystem::path boot_log_path();

}  // namespace vantoro
