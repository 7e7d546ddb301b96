// Environment variables the shell sets for its own process alone (for example to keep GTK from
// loading a GL driver), remembered so that the programs it starts for the user, the gateway above
// all, get the environment the shell itself was started with.
//
// Set before other threads exist (setenv is not safe beside threads that read the environment);
// read from any thread afterwards.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantoro {

/// Sets `name` to `value` in this process's environment unless it is set already (a value the user
/// set stays), and remembers that the shell set it. False when it was set already.
bool set_for_shell_only(const std::string& name, const std::string& value);

/// The changes that undo set_for_shell_only, in the form process::Command::env takes: a removal for
/// each variable the shell set.
std::vector<std::pair<std::string, std::optional<std::string>>> shell_only_env_removals();

}  // namespace vantoro
