#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "system/files.h"
#include "update/staging.h"

namespace vantoro::update {
namespace {

namespace fs = std::filesystem;

std::string os_error(int err) { return std::strerror(err); }

// The interruption points of one install. Before the new bundle is in place each of them may end
// the install when it has been cancelled; from then on it goes to its end.
class Steps {
 public:
  explicit Steps(const InstallOptions& options) : options_(options) {}
  [[nodiscard]] Result<void> pass(std::string_view step) const {
    if (options_.checkpoint) options_.checkpoint(step);
    if (options_.cancelled && options_.cancelled()) return fail(std::string(kCancelled));
    return ok();
  }
  void mark(std::string_view step) const {
    if (options_.checkpoint) options_.checkpoint(step);
  }

 private:
  const InstallOptions& options_;
};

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
    // Every folder here was made by this install, readable by its owner until the modes of the
    // package are applied at the end.
    Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

// Where the new bundle comes from: package bytes in memory, a package file read a block at a time,
// or a bundle folder to copy.
struct Source {
  std::string_view bytes;
  int fd = -1;
  const fs::path* folder = nullptr;
};

// What a filled tree still needs once every entry is in: the folders' modes (applied last, so that
// a read-only folder does not stop its children) and the links to resolve for real.
struct Filled {
  std::vector<std::pair<std::string, mode_t>> dirs;
  std::vector<std::string> links;
};

// A link can still lead out through another link ("a" -> "b/..", "b" -> "."): each one is resolved
// for real, confined to the bundle. Then the folders get their modes, deepest first, and
// everything is synced.
Result<void> confine_links_and_sync(int root, const fs::path& dest, const Filled& filled, const std::string& top) {
  for (const auto& link : filled.links) {
    const int fd = system::open_beneath(root, link.c_str());
    if (fd >= 0) {
      ::close(fd);
    } else if (errno == EXDEV || errno == ELOOP) {
      return bad_package("链接 " + top + "/" + link + " 指向应用之外");
    }
  }
  for (auto it = filled.dirs.rbegin(); it != filled.dirs.rend(); ++it) {
    const fs::path path = dest / it->first;
    ::fchmodat(AT_FDCWD, path.c_str(), it->second & 0777, 0);
    sync_path(path);
  }
  sync_path(dest);
  return ok();
}

// Unpacks the package into the empty directory `dest`.
Result<void> unpack(const Source& source, const fs::path& dest, const Steps& steps) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return fail("无法创建解包器");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  const int opened = source.fd >= 0 ? archive_read_open_fd(a.get(), source.fd, 65536)
                                    : archive_read_open_memory(a.get(), source.bytes.data(), source.bytes.size());
  if (opened != ARCHIVE_OK) {
    return bad_package(archive_error_string(a.get()) ? archive_error_string(a.get()) : "不是 gzip 压缩的 tar 包");
  }
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail("无法打开 " + dest.string() + "：" + os_error(errno));

  std::string top;
  Filled filled;
  bool any = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return bad_package(archive_error_string(a.get()) ? archive_error_string(a.get()) : "压缩包无法读取");
    }
    if (auto go = steps.pass("entry"); !go.ok()) return go;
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
        filled.dirs.emplace_back(join(*parts), mode);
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
        filled.links.push_back(join(*parts));
        break;
      }
      default:
        return bad_package("条目 " + name + " 是设备、管道或套接字");
    }
  }
  if (!any) return bad_package("压缩包是空的");
  return confine_links_and_sync(root.get(), dest, filled, top);
}

Error bad_folder(const fs::path& source, const std::string& why) {
  return fail(source.string() + " 不能安装：" + why);
}

// Copies one regular file, with its mode and modification time, and syncs it.
Result<void> copy_file(int from_dir, int to_dir, const char* leaf, const struct stat& st, const std::string& name) {
  Fd in(::openat(from_dir, leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return fail("无法读取 " + name + "：" + os_error(errno));
  Fd out(::openat(to_dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return fail("无法写入 " + name + "：" + os_error(errno));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("无法读取 " + name + "：" + os_error(errno));
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail("无法写入 " + name + "：" + os_error(errno));
      }
      done += w;
    }
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  if (::fchmod(out.get(), st.st_mode & 0777) != 0 || ::fsync(out.get()) != 0) {
    return fail("无法写入 " + name + "：" + os_error(errno));
  }
  return ok();
}

// Copies the folder `from` (open) into the folder `to` (open), entry by entry, under the rules of
// a package: folders, regular files (hard links kept as such) and links that stay inside the
// bundle; a device, pipe or socket refuses the whole copy. `parts` is the folder's path inside the
// bundle. Links are never followed on the way.
class FolderCopy {
 public:
  FolderCopy(const fs::path& source, int root, const Steps& steps) : source_(source), root_(root), steps_(steps) {}

  Result<void> copy(int from, int to, std::vector<std::string>& parts) {
    DIR* listing = ::fdopendir(::dup(from));
    if (listing == nullptr) return fail("无法读取 " + where(parts) + "：" + os_error(errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(listing)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    const int listed = errno;
    ::closedir(listing);
    if (listed != 0) return fail("无法读取 " + where(parts) + "：" + os_error(listed));
    std::sort(names.begin(), names.end());
    for (const auto& leaf : names) {
      if (auto go = steps_.pass("entry"); !go.ok()) return go;
      parts.push_back(leaf);
      auto copied = copy_entry(from, to, leaf, parts);
      parts.pop_back();
      if (!copied.ok()) return copied;
    }
    return ok();
  }

  Filled& filled() { return filled_; }

 private:
  std::string where(const std::vector<std::string>& parts) const {
    return parts.empty() ? source_.string() : (source_ / join(parts)).string();
  }

  Result<void> copy_entry(int from, int to, const std::string& leaf, std::vector<std::string>& parts) {
    const std::string name = where(parts);
    struct stat st {};
    if (::fstatat(from, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail("无法读取 " + name + "：" + os_error(errno));
    }
    if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(to, leaf.c_str(), 0700) != 0) return fail("无法创建 " + name + "：" + os_error(errno));
      Fd sub_from(::openat(from, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub_from.valid()) return fail("无法读取 " + name + "：" + os_error(errno));
      Fd sub_to(::openat(to, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub_to.valid()) return fail("无法创建 " + name + "：" + os_error(errno));
      filled_.dirs.emplace_back(join(parts), st.st_mode);
      return copy(sub_from.get(), sub_to.get(), parts);
    }
    if (S_ISREG(st.st_mode)) {
      if (st.st_nlink > 1) {
        const auto key = std::make_pair(st.st_dev, st.st_ino);
        if (auto seen = linked_.find(key); seen != linked_.end()) {
          if (::linkat(root_, seen->second.c_str(), to, leaf.c_str(), 0) == 0) return ok();
        } else {
          linked_.emplace(key, join(parts));
        }
      }
      return copy_file(from, to, leaf.c_str(), st, name);
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlinkat(from, leaf.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size()) return fail("无法读取链接 " + name);
      target.resize(static_cast<size_t>(n));
      if (!link_stays_inside(parts, target)) return bad_folder(source_, "链接 " + name + " 指向应用之外");
      if (::symlinkat(target.c_str(), to, leaf.c_str()) != 0) return fail("无法创建 " + name + "：" + os_error(errno));
      filled_.links.push_back(join(parts));
      return ok();
    }
    return bad_folder(source_, name + " 是设备、管道或套接字");
  }

 private:
  const fs::path& source_;
  const int root_;  // the new bundle's folder, where hard links find their first name
  const Steps& steps_;
  Filled filled_;
  std::map<std::pair<dev_t, ino_t>, std::string> linked_;
};

// Copies the bundle folder `source` into the empty directory `dest`.
Result<void> copy_folder(const fs::path& source, const fs::path& dest, const Steps& steps) {
  Fd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from.valid()) return fail("无法读取 " + source.string() + "：" + os_error(errno));
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail("无法打开 " + dest.string() + "：" + os_error(errno));
  FolderCopy copy(source, root.get(), steps);
  std::vector<std::string> parts;
  if (auto copied = copy.copy(from.get(), root.get(), parts); !copied.ok()) return copied;
  return confine_links_and_sync(root.get(), dest, copy.filled(), source.filename().string());
}

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// A signed package may still hold a bundle that cannot start (an empty "X.app/", say); it must
// not take the place of one that can.
Result<void> check_complete(const fs::path& fresh, std::string_view why = kIncompleteBundle) {
  struct stat st {};
  const fs::path exe = fresh / kBundleExecutable;
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail(std::string(why) + "缺少可执行文件 " + std::string(kBundleExecutable));
  }
  const fs::path plist = fresh / kBundlePlist;
  if (::stat(plist.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(std::string(why) + "缺少 " + std::string(kBundlePlist));
  }
  return ok();
}

// An absolute, normal form of `path` without a trailing slash.
fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec).lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

// Whether `inner` lies inside `outer` (both canonical where they exist).
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec), b = fs::weakly_canonical(outer, ec);
  auto rel = a.lexically_relative(b);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// A folder may be installed from `source` to `bundle` when it is a complete bundle, the place has
// the name of one, and whatever is there already is a bundle too: the exchange puts that aside and
// removes it, which must never happen to anything else.
Result<void> check_folder_install(const fs::path& source, const fs::path& bundle) {
  struct stat src {};
  if (::stat(source.c_str(), &src) != 0) return fail("没有找到应用包 " + source.string());
  if (!S_ISDIR(src.st_mode)) return fail(source.string() + " 不是文件夹");
  if (auto complete = check_complete(source, source.string() + " 不是应用包："); !complete.ok()) return complete;

  const std::string name = bundle.filename().string();
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) {
    return fail("安装位置 " + bundle.string() + " 的名称不以 .app 结尾");
  }
  struct stat st {};
  if (::stat(bundle.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("安装位置所在的文件夹 " + bundle.parent_path().string() + " 不存在");
  }
  if (::lstat(bundle.c_str(), &st) == 0) {
    struct stat contents {};
    if (!S_ISDIR(st.st_mode) || ::lstat((bundle / "Contents").c_str(), &contents) != 0 || !S_ISDIR(contents.st_mode)) {
      return fail(bundle.string() + " 已存在，但不是应用包，不会替换它");
    }
    if (st.st_dev == src.st_dev && st.st_ino == src.st_ino) return fail(source.string() + " 就是安装位置的应用包");
  }
  if (lies_inside(bundle, source)) return fail("安装位置 " + bundle.string() + " 在应用包 " + source.string() + " 之内");
  if (lies_inside(source, bundle)) return fail("应用包 " + source.string() + " 在安装位置 " + bundle.string() + " 之内");
  return ok();
}

// Unpacks into the staging folder, checks the new bundle and puts it in the place of the old one.
Result<void> install_staged(const Source& source, Staging& staging, const fs::path& bundle_in,
                            const InstallOptions& options) {
  const fs::path bundle = bundle_in.lexically_normal();
  const fs::path parent = bundle.has_parent_path() ? bundle.parent_path() : fs::path(".");
  const Steps steps(options);
  if (auto go = steps.pass("start"); !go.ok()) return go;
  const fs::path temp = staging.path();

  struct stat bundle_st {};
  const bool bundle_exists = ::stat(bundle.c_str(), &bundle_st) == 0;
  const fs::path fresh = temp / bundle.filename();
  if (::mkdir(fresh.c_str(), 0755) != 0) return fail(std::string(kNoTempDir));
  auto filled = source.folder != nullptr ? copy_folder(*source.folder, fresh, steps) : unpack(source, fresh, steps);
  if (!filled.ok()) return filled;
  if (auto complete = check_complete(fresh); !complete.ok()) return complete;
  if (bundle_exists) ::chmod(fresh.c_str(), bundle_st.st_mode & 07777);
  sync_path(temp);
  if (auto go = steps.pass("unpacked"); !go.ok()) return go;

  bool placed = false;
  fs::path old_bundle = fresh;  // where the installed bundle is once the new one is in its place
  if (!bundle_exists) {
    if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
      return fail(is_permission_error(errno) ? unwritable_text(parent, errno) : std::string(kMoveFailed));
    }
    placed = true;
  } else if (options.use_exchange &&
             system::exchange_entries(fresh.c_str(), bundle.c_str()) == 0) {
    placed = true;  // `fresh` now holds the old bundle
  } else if (options.use_exchange && is_permission_error(errno)) {
    return fail(unwritable_text(parent, errno));
  }
  if (!placed) {
    // No exchange on this file system: move the installed bundle aside, then the new one in.
    const fs::path aside = temp / "previous";
    old_bundle = aside;
    if (::rename(bundle.c_str(), aside.c_str()) != 0) {
      return fail(is_permission_error(errno) ? unwritable_text(parent, errno) : std::string(kMoveFailed));
    }
    steps.mark("moved-aside");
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
  steps.mark("placed");
  if (bundle_exists && !options.keep_previous.empty()) {
    // Kept for a rollback; without it (a failed move) the update stands all the same.
    std::error_code ec;
    const fs::path keep = options.keep_previous.lexically_normal();
    fs::remove_all(keep.parent_path(), ec);
    fs::create_directories(keep.parent_path(), ec);
    if (::rename(old_bundle.c_str(), keep.c_str()) == 0) sync_path(keep.parent_path());
    sync_path(parent);
  }

  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);  // now
  return ok();  // the old bundle goes with the staging folder
}

}  // namespace

Result<void> install_bundle(std::string_view archive_bytes, const fs::path& bundle, InstallOptions options) {
  auto staging = Staging::create(bundle);
  if (!staging.ok()) return fail(staging.error());
  return install_staged(Source{archive_bytes, -1}, *staging, bundle, options);
}

Result<void> install_folder(const fs::path& source_in, const fs::path& bundle_in, InstallOptions options) {
  const fs::path source = absolute_normal(source_in), bundle = absolute_normal(bundle_in);
  if (auto checked = check_folder_install(source, bundle); !checked.ok()) return checked;
  auto staging = Staging::create(bundle);
  if (!staging.ok()) return fail(staging.error());
  Source from;
  from.folder = &source;
  return install_staged(from, *staging, bundle, options);
}

Result<void> install_package(int package_fd, Staging& staging, const fs::path& bundle, InstallOptions options) {
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return fail("无法读取更新包：" + os_error(errno));
  return install_staged(Source{{}, package_fd}, staging, bundle, options);
}

}  // namespace vantoro::update
