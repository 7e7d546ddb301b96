// Environment variables this process sets for itself alone (its own translations, its drawing
// choices): every program it starts gets the values the process was started with, so the gateway,
// the browser it opens and a restarted shell see the user's environment, not the shell's.
//
// Changes are made before other threads run (setenv is not safe beside getenv on other threads);
// the readers may run on any thread afterwards.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::process {

/// Sets `name` to `value` in this process's environment, remembering the value it had first
/// (a name changed twice keeps its first original). Call on the first thread, before others start.
void set_for_this_process(const std::string& name, const std::string& value);

/// Each name changed by `set_for_this_process`, in order, with the value it had before (nullopt:
/// it was unset).
std::vector<std::pair<std::string, std::optional<std::string>>> own_changes();

/// This process's environment as NAME=value entries with those changes undone: what a child gets.
std::vector<std::string> inherited_environment();

}  // namespace vantoro::process
