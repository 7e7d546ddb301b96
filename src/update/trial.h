// A new version on trial. After an update the previous bundle is kept beside the new one
// (".Vantoro.app.previous/Vantoro.app") and a small state file in the application data folder
// names both, until the new version has shown its main window once. The relauncher starts the new
// version and waits for its end; when it ends with the trial still open, twice, the relauncher
// starts the kept previous bundle instead, whose start puts it back in the bundle's place
// (settle_trial_at_start), marks the failed version as not to be offered again and leaves a notice
// for the user.
//
// Crash-safe: every state file is written whole (temporary file, sync, rename), the bundles are
// exchanged in one step, and every start decides from what it finds on disk, so a process killed
// at any moment leaves a state the next start completes.
//
// Blocking (disk); any thread, but not two at once for the same data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantoro::update {

/// The state files in the application data folder.
inline constexpr std::string_view kTrialFile = "update-trial.json";
inline constexpr std::string_view kSkippedFile = "update-skipped.json";

struct Trial {
  std::string version;            // the new version on trial
  std::string previous_version;   // the kept one
  std::filesystem::path bundle;   // where the new version is installed
  std::filesystem::path kept;     // the kept previous bundle (kept_bundle_path(bundle))
};

/// Where the previous bundle is kept beside `bundle` during a trial: the bundle's own name inside
/// the folder "." + name + ".previous" (so that it is still a bundle, named "*.app", and can run).
std::filesystem::path kept_bundle_path(const std::filesystem::path& bundle);

/// The trial file in `data_dir`, written whole.
Result<void> write_trial(const std::filesystem::path& data_dir, const Trial& trial);
/// The open trial, if any (a file that does not parse, or whose kept bundle is not
/// kept_bundle_path of its bundle, counts as none).
std::optional<Trial> read_trial(const std::filesystem::path& data_dir);

/// The versions that could not start here, never to be offered again, and the notice for the
/// user that the last rollback left (empty once shown).
struct Skipped {
  std::vector<std::string> versions;
  std::string notice;
};
Skipped read_skipped(const std::filesystem::path& data_dir);
/// The notice, taken out of the file (shown once).
std::optional<std::string> take_notice(const std::filesystem::path& data_dir);

/// The notice text: "新版本 2.0.1 无法启动，已恢复到 2.0.0".
std::string rollback_notice(std::string_view failed, std::string_view restored);

/// At every start, first thing: what this start of `running_version` from `executable` makes of
/// an open trial. Started from the kept bundle (by the relauncher, after two failed ends of the new
/// version), it exchanges the kept bundle with the installed one, records the failed version and
/// the notice, closes the trial and gives the executable at the bundle's place, which the caller
/// starts in its stead. A start of the previous version at the bundle's place completes a rollback
/// that was cut short the same way, and any other version closes a trial that no longer applies.
/// Nothing to do, or the start of the version on trial: nothing.
std::optional<std::filesystem::path> settle_trial_at_start(const std::filesystem::path& data_dir,
                                                           std::string_view running_version,
                                                           const std::filesystem::path& executable);

/// The main window of `running_version` has been shown: its trial has passed, the kept bundle is
/// removed and the trial closed. True when there was such a trial.
bool trial_passed(const std::filesystem::path& data_dir, std::string_view running_version);

/// Replaces this process with `executable`, given the same arguments; returns only when that
/// fails.
void exec_instead(const std::filesystem::path& executable, char** argv);

}  // namespace vantoro::update
