// The shell's log: every subsystem writes through the one sink the composition root hands in.
//
// Two kinds of line: events of the run (`boot_log`: the boot log file and its echo on standard
// error; `boot_log_unechoed`: the file alone, for a flood whose echo is rate-limited) and
// diagnostics for the developer (`diag`: standard error only). Until a sink is installed,
// both go to standard error as "vantoro: " + message. Any thread; a sink takes no lock of the caller.
#pragma once

#include <memory>
#include <string_view>

namespace vantoro {

enum class LogKind { kEvent, kUnechoedEvent, kDiag };

class LogSink {
 public:
  virtual ~LogSink() = default;
  /// Writes one message. Never fails towards the caller; any thread.
  virtual void write(LogKind kind, std::string_view message) = 0;
};

/// Installs `sink` (nullptr: the standard-error default) and gives back the one installed before.
/// Called by the composition root before other threads exist, and by tests.
std::shared_ptr<LogSink> exchange_log_sink(std::shared_ptr<LogSink> sink);

/// An event of the run: the boot log.
void boot_log(std::string_view message);

/// An event for the boot log file only, without its echo on standard error.
void boot_log_unechoed(std::string_view message);

/// A diagnostic line: standard error only.
void diag(std::string_view message);

/// Writes "vantoro: " + message + "\n" to standard error in one write, so that lines from several
/// threads do not interleave.
void write_stderr_line(std::string_view message);

}  // namespace vantoro
