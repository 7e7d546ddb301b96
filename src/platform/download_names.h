// Where a download from a page goes, by name: the part of the download handling that needs no
// toolkit. The file name comes from outside (a response header, a link's download attribute, a
// script), so it is cut down to one plain name inside the download folder before any file is made,
// and an existing file is never replaced: the next free name is taken, as the desktop's file
// manager names copies ("report (1).txt").
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vantoro::platform {

/// The longest name (bytes) a download keeps, so that its temporary name ("." + name +
/// ".XXXXXX.part") still fits the file systems' 255-byte limit.
inline constexpr std::size_t kMaxDownloadName = 200;

/// A plain file name for `suggested`: its last path component (after '/' or '\'), without control
/// characters and invalid UTF-8, without leading dots and surrounding spaces (no hidden file, never
/// "." or ".."), at most kMaxDownloadName bytes with its extension kept. "下载文件" when nothing
/// is left.
std::string safe_download_name(std::string_view suggested);

/// `name` for copy number `n`: n == 0 is `name` itself, then "report (1).txt", "report (2).txt";
/// a double extension of an archive stays whole ("logs (1).tar.gz"), a name without one gets the
/// number at its end ("README (1)").
std::string numbered_name(const std::string& name, unsigned n);

/// The template for the file a download is written to until it is complete, in the same folder:
/// hidden, never the final name, for mkstemps with a suffix of `kTempSuffix`.
std::string temp_name_template(const std::string& name);
inline constexpr std::string_view kTempSuffix = ".part";

/// The download folder: the session's configured one (`configured`, empty when none), unless that
/// is the home folder itself (the desktop's way of switching it off); otherwise `home`/Downloads
/// where that is a folder, else `home`.
std::string download_folder(const std::string& configured, const std::string& home,
                            const std::function<bool(const std::string&)>& is_folder);

/// What one attempt to put the finished file under a name did.
enum class Placing { kPlaced, kTaken, kFailed };

/// Puts the finished file in place under the first free name of `name` (numbered_name 0, 1, ...):
/// `place(candidate)` tries one name and must never replace an existing file. Gives the name
/// used, or an empty string when `place` failed or `limit` names were all taken.
std::string place_under_free_name(const std::string& name,
                                  const std::function<Placing(const std::string&)>& place,
                                  unsigned limit = 10000);

}  // namespace vantoro::platform
