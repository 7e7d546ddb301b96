#include "update/staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "update/install.h"

namespace vantoro::update {
namespace {

namespace fs = std::filesystem;

constexpr int kNameTries = 5;

std::string prefix_for(const fs::path& bundle) { return "." + bundle.filename().string() + ".update-"; }

fs::path parent_of(const fs::path& bundle) { return bundle.has_parent_path() ? bundle.parent_path() : fs::path("."); }

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Locks the folder at `path` without waiting: the open descriptor that holds the lock, or -1 when
// someone else holds it, or it is not a folder of its own (links are not followed). The lock
// counts only for the folder still at that name, not for one removed meanwhile.
int lock_folder(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat held {}, named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string unwritable_text(const fs::path& folder, int err) {
  return std::string(kUnwritable) + folder.string() + "（" + std::strerror(err) + "）";
}

void remove_stale_staging(const fs::path& bundle_in) {
  const fs::path bundle = bundle_in.lexically_normal();
  std::error_code ec;
  if (fs::symlink_status(bundle, ec).type() != fs::file_type::directory) return;
  const std::string prefix = prefix_for(bundle);
  for (fs::directory_iterator it(parent_of(bundle), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() != fs::file_type::directory) continue;
    const int lock = lock_folder(it->path());
    if (lock < 0) continue;  // a running install's, or gone already
    fs::remove_all(it->path(), entry_ec);
    ::close(lock);
  }
}

Result<Staging> Staging::create(const fs::path& bundle_in) {
  const fs::path bundle = bundle_in.lexically_normal();
  const fs::path parent = parent_of(bundle);
  if (::access(parent.c_str(), W_OK) != 0 && is_permission_error(errno)) return fail(unwritable_text(parent, errno));
  remove_stale_staging(bundle);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::string tmpl = (parent / (prefix_for(bundle) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return fail(is_permission_error(errno) ? unwritable_text(parent, errno) : std::string(kNoTempDir));
    }
    const int lock = lock_folder(tmpl);
    if (lock < 0) continue;  // another start's clean-up took it between the making and the lock
    Staging staging(tmpl, lock);
    struct stat folder {}, installed {};
    if (::fstat(lock, &folder) != 0) return fail(std::string(kNoTempDir));
    if (::stat(bundle.c_str(), &installed) == 0 && installed.st_dev != folder.st_dev)
      return fail(std::string(kOtherMount));
    return staging;
  }
  return fail(std::string(kNoTempDir));
}

Staging::Staging(Staging&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_), keep_(other.keep_) {
  other.lock_fd_ = -1;
}

Staging::~Staging() {
  if (lock_fd_ < 0) return;
  // Removed while still held, so that no clean-up elsewhere can be halfway through it too.
  if (!keep_) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ::close(lock_fd_);
}

}  // namespace vantoro::update
