// The content rules' fallback folder: a folder of this process's own (mode 0700) in the temporary
// directory, for when the user's cache folder cannot be written. Its name carries the pid, so that
// a later start can tell a folder whose process has ended (a crash, a kill) from one in use by
// another shell of the same user (another profile), and remove only the first. Main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantoro::platform::gtk {

/// The folder, made on first use.
Result<std::string> private_rules_folder();

/// Removes the folder if this process made one: at the end of the process.
void remove_private_rules_folder();

/// Removes the fallback folders in `tmp` that this user's ended processes left behind; folders of
/// processes that still run, and anything of other users, stay.
void remove_stale_rules_folders(const std::filesystem::path& tmp);

/// The pid a fallback folder's name carries, or 0 for a name that is not one.
long rules_folder_pid(std::string_view name);

}  // namespace vantoro::platform::gtk
