#include "startup/boot_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

namespace vantoro {
namespace {

std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

// Creates `dir` and its missing parents with mode 0777 before the umask; errors are ignored.
void make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
}

}  // namespace

std::filesystem::path boot_log_path() {
  const char* home = std::getenv("USERPROFILE");
  if (home == nullptr) home = std::getenv("HOME");
  const std::filesystem::path base = home != nullptr ? std::filesystem::path(home) : ".";
  return base / ".vantoro" / "logs" / "boot.log";
}

void BootLogSink::write(LogKind kind, std::string_view message) {
  if (kind == LogKind::kDiag) {
    write_stderr_line(message);
    return;
  }
  std::string line = timestamp();
  line += ' ';
  line.append(message);
  write_stderr_line(line);

  const auto path = boot_log_path();
  make_dirs(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  line += '\n';
  // One write per line, so that lines from several threads do not interleave inside a line.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace vantoro
