#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "update/archive_loader.h"
#include "update/staging.h"

namespace vantoro::update {
namespace {

namespace fs = std::filesystem;

using Checkpoint = std::function<void(std::string_view)>;

std::string os_error(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

Error bad_package(const std::string& why) { return fail("更新包无效：" + why); }

void sync_path(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// The path of an entry inside the bundle: components without the first one ("X.app"), empty for
// the bundle folder itself. Sets `top` from the first entry and insists on it afterwards.
Result<std::vector<std::string>> bundle_components(const char* raw, std::string& top) {
  if (raw == nullptr || *raw == '\0') return bad_package("有一项没有名称");
  const std::string_view name(raw);
  if (name.front() == '/') return bad_package("条目 " + std::string(name) + " 是绝对路径");
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") return bad_package("条目 " + std::string(name) + " 用 \"..\" 指向上层");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  if (parts.empty()) return bad_package("条目 " + std::string(name) + " 没有名称");
  const std::string& first = parts.front();
  if (first.size() <= 4 || first.compare(first.size() - 4, 4, ".app") != 0) {
    return bad_package("条目 " + std::string(name) + " 不在名称以 .app 结尾的文件夹中");
  }
  if (top.empty()) {
    top = first;
  } else if (top != first) {
    return bad_package("更新包有不止一个顶层文件夹（" + top + "、" + first + "）");
  }
  parts.erase(parts.begin());
  return parts;
}

// Opens (creating as needed) the directory that holds the last of `parts`, walking one component
// at a time without following any link, so that nothing is ever written through a link.
Result<Fd> open_parent(int root, const std::vector<std::string>& parts, const std::string& name) {
  Fd dir(::dup(root));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (::mkdirat(dir.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("无法为 " + name + " 创建文件夹：" + os_error(errno));
    }
    Fd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return bad_package("条目 " + name + " 位于链接或文件之下");
    dir = std::move(next);
  }
  return dir;
}

// The link target resolved against the link's own folder, by text; false when it climbs above the
// bundle or is absolute.
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> at;
  for (size_t i = 0; i + 1 < parts.size(); ++i) at.push_back(parts[i]);
  size_t start = 0;
  while (start <= target.size()) {
    const size_t slash = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, slash - start);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    start = slash + 1;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

Result<void> write_file(archive* a, int dir, const std::string& leaf, mode_t mode, const std::string& name) {
  Fd out(::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return fail("无法写入 " + name + "：" + os_error(errno));
  const void* block;
  size_t size;
  la_int64_t offset;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return bad_package(archive_error_string(a) ? archive_error_string(a) : "数据无法读取");
    const char* p = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t n = ::pwrite(out.get(), p, size, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("无法写入 " + name + "：" + os_error(errno));
      }
      p += n;
      size -= static_cast<size_t>(n);
      offset += n;
    }
  }
  if (::fchmod(out.get(), mode & 0777) != 0 || ::fsync(out.get()) != 0) {
    return fail("无法写入 " + name + "：" + os_error(errno));
  }
  return ok();
}

// Where the package is read from: bytes in memory, or a file read a block at a time.
struct Source {
  std::string_view bytes;
  int fd = -1;
};

// Unpacks the package into the empty directory `dest`.
Result<void> unpack(const Source& source, const fs::path& dest, const Checkpoint& checkpoint) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return fail(archive_unavailable().value_or("无法创建解包器"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  const int opened = source.fd >= 0 ? archive_read_open_fd(a.get(), source.fd, 65536)
                                    : archive_read_open_memory(a.get(), source.bytes.data(), source.bytes.size());
  if (opened != ARCHIVE_OK) {
    return bad_package(archive_error_string(a.get()) ? archive_error_string(a.get()) : "不是 gzip 压缩的 tar 包");
  }
  Fd root(::open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail("无法打开 " + dest.string() + "：" + os_error(errno));

  std::string top;
  std::vector<std::pair<std::string, mode_t>> dirs;  // modes applied once everything is in
  std::vector<std::string> links;
  bool any = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return bad_package(archive_error_string(a.get()) ? archive_error_string(a.get()) : "压缩包无法读取");
    }
    checkpoint("entry");
    const char* raw = archive_entry_pathname(entry);
    auto parts = bundle_components(raw, top);
    if (!parts.ok()) return fail(parts.error());
    any = true;
    const std::string name = raw;
    const mode_t type = archive_entry_filetype(entry);
    const mode_t mode = archive_entry_perm(entry);
    if (parts->empty()) {
      if (type != AE_IFDIR) return bad_package("顶层条目 " + name + " 不是文件夹");
      continue;
    }
    auto dir = open_parent(root.get(), *parts, name);
    if (!dir.ok()) return fail(dir.error());
    const std::string& leaf = parts->back();

    if (const char* hard = archive_entry_hardlink(entry)) {
      std::string hard_top = top;
      auto target = bundle_components(hard, hard_top);
      if (!target.ok() || target->empty()) return bad_package("硬链接 " + name + " 指向应用之外");
      auto target_dir = open_parent(root.get(), *target, name);
      if (!target_dir.ok()) return fail(target_dir.error());
      if (::linkat(target_dir->get(), target->back().c_str(), dir->get(), leaf.c_str(), 0) != 0) {
        return bad_package("无法建立硬链接 " + name + "：" + os_error(errno));
      }
      continue;
    }
    switch (type) {
      case AE_IFDIR:
        if (::mkdirat(dir->get(), leaf.c_str(), 0700) != 0 && errno != EEXIST) {
          return fail("无法创建 " + name + "：" + os_error(errno));
        }
        dirs.emplace_back(join(*parts), mode);
        break;
      case AE_IFREG: {
        auto written = write_file(a.get(), dir->get(), leaf, mode, name);
        if (!written.ok()) return written;
        break;
      }
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || !link_stays_inside(*parts, target)) {
          return bad_package("链接 " + name + " 指向应用之外");
        }
        if (::symlinkat(target, dir->get(), leaf.c_str()) != 0) {
          return fail("无法创建 " + name + "：" + os_error(errno));
        }
        links.push_back(join(*parts));
        break;
      }
      default:
        return bad_package("条目 " + name + " 是设备、管道或套接字");
    }
  }
  if (!any) return bad_package("压缩包是空的");

  // A link can still lead out through another link ("a" -> "b/..", "b" -> "."); resolve each one
  // for real, confined to the bundle.
  for (const auto& link : links) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root.get(), link.c_str(), &how, sizeof how);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
    } else if (errno == EXDEV || errno == ELOOP) {
      return bad_package("链接 " + top + "/" + link + " 指向应用之外");
    }
  }
  // Deepest folders first, so that a read-only folder does not stop its children.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    const fs::path path = dest / it->first;
    ::fchmodat(AT_FDCWD, path.c_str(), it->second & 0777, 0);
    sync_path(path);
  }
  sync_path(dest);
  return ok();
}

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// A signed package may still hold a bundle that cannot start (an empty "X.app/", say); it must
// not take the place of one that can.
Result<void> check_complete(const fs::path& fresh) {
  struct stat st {};
  const fs::path exe = fresh / kBundleExecutable;
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail(std::string(kIncompleteBundle) + "缺少可执行文件 " + std::string(kBundleExecutable));
  }
  const fs::path plist = fresh / kBundlePlist;
  if (::stat(plist.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(std::string(kIncompleteBundle) + "缺少 " + std::string(kBundlePlist));
  }
  return ok();
}

// Unpacks into the staging folder, checks the new bundle and puts it in the place of the old one.
Result<void> install_staged(const Source& source, Staging& staging, const fs::path& bundle_in,
                            const InstallOptions& options) {
  const fs::path bundle = bundle_in.lexically_normal();
  const fs::path parent = bundle.has_parent_path() ? bundle.parent_path() : fs::path(".");
  const Checkpoint checkpoint = options.checkpoint ? options.checkpoint : [](std::string_view) {};
  checkpoint("start");
  const fs::path temp = staging.path();

  struct stat bundle_st {};
  const bool bundle_exists = ::stat(bundle.c_str(), &bundle_st) == 0;
  const fs::path fresh = temp / bundle.filename();
  if (::mkdir(fresh.c_str(), 0755) != 0) return fail(std::string(kNoTempDir));
  if (auto unpacked = unpack(source, fresh, checkpoint); !unpacked.ok()) return unpacked;
  if (auto complete = check_complete(fresh); !complete.ok()) return complete;
  if (bundle_exists) ::chmod(fresh.c_str(), bundle_st.st_mode & 07777);
  sync_path(temp);
  checkpoint("unpacked");

  bool placed = false;
  if (!bundle_exists) {
    if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
      return fail(is_permission_error(errno) ? std::string(kNeedsAdmin) : std::string(kMoveFailed));
    }
    placed = true;
  } else if (options.use_exchange &&
             ::syscall(SYS_renameat2, AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(),
                       RENAME_EXCHANGE) == 0) {
    placed = true;  // `fresh` now holds the old bundle
  } else if (options.use_exchange && is_permission_error(errno)) {
    return fail(std::string(kNeedsAdmin));
  }
  if (!placed) {
    // No exchange on this file system: move the installed bundle aside, then the new one in.
    const fs::path aside = temp / "previous";
    if (::rename(bundle.c_str(), aside.c_str()) != 0) {
      return fail(is_permission_error(errno) ? std::string(kNeedsAdmin) : std::string(kMoveFailed));
    }
    checkpoint("moved-aside");
    if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
      if (::rename(aside.c_str(), bundle.c_str()) != 0) {
        staging.keep();  // the previous app stays where the message says it is
        return fail(std::string(kRestoreFailed) + aside.string());
      }
      sync_path(parent);
      return fail(std::string(kMoveFailed));
    }
  }
  sync_path(parent);
  checkpoint("placed");

  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);  // now
  return ok();  // the old bundle goes with the staging folder
}

}  // namespace

Result<void> install_bundle(std::string_view archive_bytes, const fs::path& bundle, InstallOptions options) {
  auto staging = Staging::create(bundle);
  if (!staging.ok()) return fail(staging.error());
  return install_staged(Source{archive_bytes, -1}, *staging, bundle, options);
}

Result<void> install_package(int package_fd, Staging& staging, const fs::path& bundle, InstallOptions options) {
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return fail("无法读取更新包：" + os_error(errno));
  return install_staged(Source{{}, package_fd}, staging, bundle, options);
}

}  // namespace vantoro::update
