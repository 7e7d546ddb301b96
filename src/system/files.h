// File-system steps that POSIX has no single call for, which the update install needs: exchanging
// two folders in one step, and resolving a path without ever leaving a folder. Each system does them
// with calls of its own (Linux: system/linux/files_linux.cc). Blocking (disk); any thread; each
// keeps the errno convention of the calls it stands for.
#pragma once

namespace vantoro::system {

/// Swaps the entries at `a` and `b` (both must exist, on one file system) in one step: a process
/// killed at any moment leaves each path naming one of the two, whole. 0, or -1 with errno set;
/// EINVAL, ENOSYS or ENOTSUP when this system or this file system cannot exchange, so that the
/// caller moves one aside and the other in instead.
int exchange_entries(const char* a, const char* b);

/// Opens `path` (relative) below the folder `root` for a look only, following links but never to a
/// place above `root` nor through the kernel's "magic" links (/proc/PID/fd/...). The descriptor (to
/// be closed), or -1 with errno set: EXDEV when resolving the path would leave `root`, ELOOP when
/// its links lead in a circle or too deep, ENOENT for a link to nothing, ENOSYS where the system
/// cannot confine the walk.
int open_beneath(int root, const char* path);

}  // namespace vantoro::system
