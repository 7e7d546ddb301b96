// The gateway-port preflight: before anything starts, make sure nothing listens on the gateway port
// on 127.0.0.1; when something does, name the listeners in a dialog and, at the user's request, kill
// them (and an earlier instance of this application that started them), then test again.
//
// Main thread, before the event loop exists. `lsof`, `ps` and `kill` are run one after another,
// directly (no shell), found through PATH unless the tool names are paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process/child.h"

namespace vantoro {

namespace platform {
class Platform;
}

/// One process found listening on the gateway port.
struct Listener {
  uint32_t pid = 0;
  std::string command;  // full command line; "未知进程" when it cannot be determined
};

/// Who starts the programs the preflight runs (the shell's launcher), and those programs.
struct PreflightTools {
  process::Launcher& launcher;
  std::string lsof = "lsof";
  std::string ps = "ps";
  std::string kill = "kill";
};

/// The outcome of a bind test of the port.
struct BindTest {
  enum class State { kFree, kInUse, kError };
  State state = State::kFree;
  std::string error;  // kError: the system's text
};

class Preflight {
 public:
  enum class Outcome {
    kFree,   // the port is free: go on with the start
    kQuit,   // the user chose "退出" or dismissed the dialog: end with status 0
    kFatal,  // the port cannot be bound at all (already reported): end with status 1
  };

  /// `self` is the pid that is never listed or killed (this process by default).
  Preflight(platform::Platform& platform, uint16_t port, PreflightTools tools, uint32_t self = 0);

  /// The whole loop: bind test, dialog, forced clearing, again, until the port is free or the user
  /// quits. Logs each pass that finds the port in use.
  Outcome run();

  /// Binds a listening socket on 127.0.0.1 at the port (SO_REUSEADDR) and closes it at once.
  BindTest bind_test() const;
  /// The pids lsof prints for a TCP listener on the port, in its order, duplicates kept, without 0
  /// and our own pid; empty when lsof cannot be run or fails.
  std::vector<Listener> find_listeners() const;
  /// The same, but a message naming lsof when it cannot be started at all (not installed, not on
  /// PATH): "nobody listens" and "nobody can tell" must not read alike.
  Result<std::vector<Listener>> listeners_or_missing_tool() const;
  /// The process's command line from ps, or "未知进程".
  std::string command_line(uint32_t pid) const;
  /// "橙川灵匣" when `command` names the product, else ps's short name for the pid, or "未知进程".
  std::string display_name(uint32_t pid, std::string_view command) const;
  /// One "PID NAME" line per listener, joined by line feeds.
  std::string listener_message(const std::vector<Listener>& listeners) const;
  /// The conflict dialog's text.
  std::string dialog_text(const std::vector<Listener>& listeners) const;
  /// The listeners' pids plus each listener's parent when that parent is an earlier instance of
  /// this application; sorted, without duplicates.
  std::vector<uint32_t> kill_list(const std::vector<Listener>& listeners) const;
  /// Runs "kill -9 PID" for each pid except those below 2 and our own; outcomes are ignored.
  void kill_all(const std::vector<uint32_t>& pids) const;

  uint16_t port() const { return port_; }

 private:
  platform::Platform& platform_;
  uint16_t port_;
  PreflightTools tools_;
  uint32_t self_;
};

/// True when a command line names this product ("Vantoro" in this case, or "橙川灵匣").
bool names_product(std::string_view command);

}  // namespace vantoro
