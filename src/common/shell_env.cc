#include "common/shell_env.h"

#include <cstdlib>
#include <mutex>

namespace vantoro {
namespace {

std::mutex& names_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& names() {
  static std::vector<std::string> set_by_us;
  return set_by_us;
}

}  // namespace

bool set_for_shell_only(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(names_mutex());
  if (std::getenv(name.c_str()) != nullptr) return false;
  if (::setenv(name.c_str(), value.c_str(), 0) != 0) return false;
  for (const auto& known : names())
    if (known == name) return true;
  names().push_back(name);
  return true;
}

std::vector<std::pair<std::string, std::optional<std::string>>> shell_only_env_removals() {
  std::lock_guard<std::mutex> lock(names_mutex());
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const auto& name : names()) out.emplace_back(name, std::nullopt);
  return out;
}

}  // namespace vantoro
