#include "startup/boot_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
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

// Opens the log for appending; one that has reached the rotation size first moves to "boot.log.1"
// (replacing the older one), so that a gateway writing to stderr at full speed cannot fill the
// disk. Only one thread rotates at a time, and only the file it looked at, so that two threads
// that both found the log full do not rotate twice and lose a whole file of lines.
int open_for_append(const std::filesystem::path& path, size_t adding) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0 ||
      static_cast<uint64_t>(st.st_size) + adding <= kBootLogRotateBytes)
    return fd;
  static std::mutex rotating;
  std::lock_guard<std::mutex> lock(rotating);
  struct stat now {};
  if (::stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
    std::filesystem::path older = path;
    older += ".1";
    if (::rename(path.c_str(), older.c_str()) != 0) return fd;  // keep appending rather than lose the line
  }
  ::close(fd);
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
  if (kind == LogKind::kEvent) write_stderr_line(line);

  const auto path = boot_log_path();
  make_dirs(path.parent_path());
  line += '\n';
  const int fd = open_for_append(path, line.size());
  if (fd < 0) return;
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
