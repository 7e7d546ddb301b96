// Linux: the kernel names the running executable in /proc.
#include <filesystem>
#include <system_error>

#include "system/paths.h"

namespace vantoro::system {

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace vantoro::system
