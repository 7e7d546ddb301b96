// Linux: the kernel names the running executable in /proc.
#include <filesystem>
#include <system_error>

#include "platform/posix/paths.h"

namespace vantoro::platform::posix {

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace vantoro::platform::posix
