// Linux: renameat2 with RENAME_EXCHANGE (3.15; ext4, xfs, btrfs, tmpfs and others, not every file
// system), and openat2 with RESOLVE_BENEATH (5.6). Both through syscall(): glibc 2.36 wraps
// neither with these headers.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "system/files.h"

namespace vantoro::system {

int exchange_entries(const char* a, const char* b) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
}

int open_beneath(int root, const char* path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;  // no permission needed to look
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root, path, &how, sizeof how));
}

}  // namespace vantoro::system
