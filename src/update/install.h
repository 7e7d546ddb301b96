// Installing an update package over the running application's bundle.
//
// The package (a gzip tar whose entries all lie under one "*.app" folder) is unpacked into a new
// temporary directory beside the bundle, on the same file system, with that first component
// dropped. Entries that would land outside the new bundle (absolute paths, "..", links pointing
// out, writes through links) and device, pipe or socket entries are refused. Then the new bundle
// and the installed one are exchanged in one step (renameat2 RENAME_EXCHANGE), or where that is not
// possible the installed one is moved aside and the new one moved in, and the old bundle is
// removed. A new bundle without its executable (with the execute bit) or its property list is
// refused before the exchange. Everything written is synced before the exchange, so that a
// process killed at any moment leaves either the old or the new bundle at the bundle path. Temporary folders that a
// killed install left beside the bundle are removed when the next install starts, provided an app
// is at the bundle path (otherwise one of them may hold the moved-aside old bundle).
//
// Blocking (disk work); call from a worker thread. Not re-entrant for the same bundle.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace vantoro::update {

inline constexpr std::string_view kNeedsAdmin = "app installation needs admin privileges";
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

struct InstallOptions {
  /// Try the one-step exchange first; false goes straight to move-aside-and-move-in.
  bool use_exchange = true;
  /// Called with a short step name at every point where the install could be interrupted (before
  /// and after each entry, each sync, each rename); the crash tests stop the process there.
  std::function<void(std::string_view step)> checkpoint;
};

/// Installs `archive` (gzip tar bytes) at `bundle`. On Linux there is no administrator prompt: a
/// bundle folder the user cannot write fails with kNeedsAdmin.
Result<void> install_bundle(std::string_view archive, const std::filesystem::path& bundle,
                            InstallOptions options = {});

}  // namespace vantoro::update
