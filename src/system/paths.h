// Where this platform keeps things: the per-user application data directory, the executable and
// the bundle's resource directory. Pure functions of the environment and the system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace vantoro::system {

/// $XDG_DATA_HOME/{identifier}; XDG_DATA_HOME unset, empty or relative means ~/.local/share.
Result<std::filesystem::path> app_data_dir_for(const std::string& identifier);

/// The running executable, links resolved, as the system names it (one implementation per system;
/// Linux: system/linux/executable_linux.cc).
std::optional<std::filesystem::path> current_executable();

/// "../Resources" from the folder of `executable` (links resolved), normalised.
std::filesystem::path resource_dir_for(const std::filesystem::path& executable);

}  // namespace vantoro::system
