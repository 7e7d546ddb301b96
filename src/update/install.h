// Installing an update package over the running application's bundle, and a bundle folder at the
// per-user install location (install_folder, which scripts/install.sh reaches through the bundle's
// own Contents/MacOS/vantoro-install): one swap for both.
//
// The package (a gzip tar whose entries all lie under one "*.app" folder) is unpacked, or the
// folder copied, into the update's staging folder beside the bundle (update/staging.h), on the
// same file system, with the package's first component dropped. Entries that would land outside the new bundle (absolute paths, "..",
// links pointing out, writes through links) and device, pipe or socket entries are refused. Then
// the new bundle and the installed one are exchanged in one step (system/files.h), or
// where that is not possible the installed one is moved aside and the new one moved in, and the
// old bundle is removed with the staging folder. A new bundle without its executable (with the
// execute bit) or its property list is refused before the exchange. Everything written is synced
// before the exchange, so that a process killed at any moment leaves either the old or the new
// bundle at the bundle path. Staging folders that a killed install left behind are removed when
// the next one starts, or at the shell's start (remove_stale_staging).
//
// The failure texts of the package itself are the shell's own, in Chinese ("更新包无效：…",
// "无法写入 …"); those of the exchange are the updater's fixed texts below.
//
// Blocking (disk work); call from a worker thread. Not re-entrant for the same bundle.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/staging.h"

namespace vantoro::update {

/// The start of the failure text for a bundle folder the user cannot write (read-only, or
/// someone else's): on Linux no administrator prompt would help, the real cause is named instead.
inline constexpr std::string_view kUnwritable = "安装位置不可写：";
/// kUnwritable + the folder + the system's reason, as in "安装位置不可写：/opt/x（Read-only file system）".
std::string unwritable_text(const std::filesystem::path& folder, int err);
inline constexpr std::string_view kNoTempDir = "failed to create temporary directory";
inline constexpr std::string_view kOtherMount = "temp directory is not on the same mount point as the app";
inline constexpr std::string_view kMoveFailed = "Failed to move the new app into place";
inline constexpr std::string_view kRestoreFailed =
    "failed to install the update and to restore the previous app, which was left at ";

/// What a new bundle must hold to be installed, relative to the bundle folder.
inline constexpr std::string_view kBundleExecutable = "Contents/MacOS/Vantoro";
inline constexpr std::string_view kBundlePlist = "Contents/Info.plist";
/// The start of the failure text for a package whose bundle lacks one of them.
inline constexpr std::string_view kIncompleteBundle = "更新包中的应用不完整：";
/// The failure text of an install cancelled before the new bundle was in place.
inline constexpr std::string_view kCancelled = "安装已中断，原来的应用包没有改动";

struct InstallOptions {
  /// Try the one-step exchange first; false goes straight to move-aside-and-move-in.
  bool use_exchange = true;
  /// Called with a short step name at every point where the install could be interrupted (before
  /// and after each entry, each sync, each rename); the crash tests stop the process there.
  std::function<void(std::string_view step)> checkpoint;
  /// Asked at those points until the new bundle is in place: true ends the install there with
  /// kCancelled, the installed bundle untouched and the staging folder removed.
  std::function<bool()> cancelled;
  /// When set, the bundle that was installed before is moved here (a path on the same file
  /// system; its folder is made afresh) instead of being removed with the staging folder.
  std::filesystem::path keep_previous;
};

/// Installs `archive` (gzip tar bytes) at `bundle`, in a staging folder of its own. On Linux there
/// is no administrator prompt: a bundle folder the user cannot write fails with unwritable_text.
Result<void> install_bundle(std::string_view archive, const std::filesystem::path& bundle,
                            InstallOptions options = {});

/// Installs a copy of the bundle folder `source` at `bundle` in the same way: copied (and synced)
/// into a staging folder beside `bundle` under the rules of a package (folders, files, hard links,
/// links that stay inside; no device, pipe or socket), checked, exchanged. `source` is only read.
/// Refused before anything is written, with a Chinese text naming the path: a `source` that is not
/// a complete bundle, a `bundle` whose name does not end in ".app" or whose folder is missing, a
/// `bundle` that exists but is not a bundle folder (the exchange would remove it), and the two
/// lying one inside the other or being the same.
Result<void> install_folder(const std::filesystem::path& source, const std::filesystem::path& bundle,
                            InstallOptions options = {});

/// Installs the package in the open file `package_fd` (read from its start, a block at a time, so
/// that it never needs to be in memory) at `bundle`, unpacking into `staging`, which must have
/// been made for this bundle.
Result<void> install_package(int package_fd, Staging& staging, const std::filesystem::path& bundle,
                             InstallOptions options = {});

}  // namespace vantoro::update
