/*
 * Builds the data path from the environment, with the user database as last resort, and the
 * resource path from the links on disk; neither function creates a folder.
 */
#include "system/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vantoro::system {

Result<std::filesystem::path> app_data_dir_for(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  std::string home_dir = home != nullptr ? home : "";
  // An unset and an empty HOME both fall back to the passwd entry.
  if (home_dir.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
      home_dir = pw->pw_dir;
    }
  }
  if (home_dir.empty()) return fail("无法确定用户主目录");
  return std::filesystem::path(home_dir) / ".local" / "share" / identifier;
}

std::filesystem::path resource_dir_for(const std::filesystem::path& executable) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(executable, ec);
  if (ec) resolved = executable;
  std::filesystem::path dir = resolved.parent_path() / ".." / "Resources";
  // weakly_canonical accepts a missing tail, so Resources need not exist: /a/MacOS/x gives
  // /a/Resources.
  std::filesystem::path normal = std::filesystem::weakly_canonical(dir, ec);
  return ec ? dir.lexically_normal() : normal;
}

}  // namespace vantoro::system
