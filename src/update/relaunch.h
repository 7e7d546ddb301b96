// Relaunch after an update: find the running bundle, start a detached shell that waits for this
// process to end and then starts the bundle again, and exit; without a bundle, the window shell's
// own restart.
//
// Threading: relaunch() runs on the update task's worker thread and blocks it for 400 ms; the
// Dock and exit requests go to the event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

#include "common/result.h"
#include "process/child.h"

namespace vantoro::platform {
class App;
class Platform;
}  // namespace vantoro::platform

namespace vantoro::update {

/// The bundle an executable lies in: its folder must be named "MacOS", that folder's parent
/// "Contents", and the parent of that must have the extension exactly "app". Nothing otherwise.
std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

/// The executable of a bundle, the one the relauncher starts: Contents/MacOS/Vantoro inside it.
std::filesystem::path bundle_executable(const std::filesystem::path& bundle);

/// The running application's bundle (from the platform's executable path), or nothing.
std::optional<std::filesystem::path> app_bundle_path(platform::Platform& platform);

/// A new version on trial (update/trial.h) that the relauncher watches.
struct TrialWatch {
  std::filesystem::path trial_file;  // open while the trial is
  std::filesystem::path kept;        // the kept previous bundle
  std::string version;               // the version on trial
};

/// The relauncher's script: waits while "$1" is alive, waits one more second, then runs this
/// platform's last step on "$2". Watching a trial, it runs "$2" and waits for its end instead:
/// when the trial file "$3" still names the version "$5" then, it runs it once more, and after a
/// second such end it starts the kept bundle "$4" (which puts itself back).
std::string relauncher_script(bool watch_trial = false);

/// Starts the relauncher for `pid` and `bundle`: "/bin/sh" "-c" script "vantoro-relaunch" pid
/// bundle (and, watching a trial, the trial file, the kept bundle and the version), all three
/// standard streams on the null device, in a session of its own. Not waited for; gives the
/// relauncher's process id.
Result<pid_t> start_relauncher(pid_t pid, const std::filesystem::path& bundle, process::Launcher& launcher,
                               const TrialWatch* watch = nullptr);

/// Hides the Dock icon, waits 400 ms, starts the relauncher for this process and asks the
/// application to exit with status 0. When the relauncher cannot be started, the application
/// restarts from the bundle's executable (by its path: the running one may be the old, replaced
/// file); without a bundle (given or found), it restarts itself. Normally the process ends
/// afterwards.
void relaunch(platform::App& app, std::optional<std::filesystem::path> bundle, process::Launcher& launcher,
              std::optional<TrialWatch> watch = std::nullopt);

}  // namespace vantoro::update
