/*
 * Makes one pid-named temporary folder on demand, deletes it again on request, and sweeps away
 * folders of the same naming whose process has ended. One static string holds the made path and is
 * empty while there is none, so the maker and the remover share it without a lock. The sweep reads
 * the pid back out of each name, which ties the parser to the pattern the maker writes.
 */
#include "platform/gtk/rules_folder.h"

#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/log.h"

namespace vantoro::platform::gtk {
namespace {

constexpr std::string_view kPrefix = "vantoro-content-rules-";

std::string& made_folder() {
  static std::string folder;
  return folder;
}

}  // namespace

long rules_folder_pid(std::string_view name) {
  if (!name.starts_with(kPrefix)) return 0;
  name.remove_prefix(kPrefix.size());
  const auto dash = name.find('-');
  // At most nine digits are accepted, so the number fits a 32-bit pid_t: "1234-Ab9xYz" has its
  // dash at 4 and gives 1234, while ten digits put it at 10 and give 0.
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
  long pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return name.size() > dash + 1 ? pid : 0;
}

Result<std::string> private_rules_folder() {
  std::string& folder = made_folder();
  if (!folder.empty()) return folder;
  const std::string pattern = std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  GError* error = nullptr;
  gchar* made = g_dir_make_tmp(pattern.c_str(), &error);
  if (made == nullptr) {
    std::string text = error != nullptr ? error->message : "?";
    g_clear_error(&error);
    return fail(std::string(g_get_tmp_dir()) + "：" + text);
  }
  folder = made;
  g_free(made);
  return folder;
}

void remove_private_rules_folder() {
  std::string& folder = made_folder();
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) diag("临时规则文件夹未能删除：" + folder + "：" + ec.message());
  folder.clear();
}

void remove_stale_rules_folders(const std::filesystem::path& tmp) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long pid = rules_folder_pid(name);
    if (pid <= 0) continue;
    // Only this user's own folders (never a link), and only when their process has ended.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    // Signal 0 delivers nothing and only tests the pid. A failure other than ESRCH, such as EPERM,
    // means that a process holds it, so the folder stays.
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    std::filesystem::remove_all(it->path(), removed);
    if (removed) diag("临时规则文件夹未能删除：" + it->path().string() + "：" + removed.message());
  }
}

}  // namespace vantoro::platform::gtk
