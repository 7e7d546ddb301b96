#include "process/own_environment.h"

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace vantoro::process {
namespace {

std::mutex& changes_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::pair<std::string, std::optional<std::string>>>& changes() {
  static std::vector<std::pair<std::string, std::optional<std::string>>> c;
  return c;
}

}  // namespace

void set_for_this_process(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(changes_mutex());
  bool known = false;
  for (const auto& change : changes()) known = known || change.first == name;
  if (!known) {
    const char* before = std::getenv(name.c_str());
    changes().emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::pair<std::string, std::optional<std::string>>> own_changes() {
  std::lock_guard<std::mutex> lock(changes_mutex());
  return changes();
}

std::vector<std::string> inherited_environment() {
  const auto undo = own_changes();
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : undo) changed = changed || change.first == name;
    if (!changed) env.push_back(std::move(entry));
  }
  for (const auto& [name, before] : undo) {
    if (before) env.push_back(name + "=" + *before);
  }
  return env;
}

}  // namespace vantoro::process
