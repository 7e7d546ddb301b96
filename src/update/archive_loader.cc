// libarchive, loaded on first use instead of at exec: it and the libraries it brings (XML,
// compressors, crypto) would otherwise be loaded and relocated on every start, while only the node
// runtime install and the self-update unpack anything. These are the functions the unpacker calls,
// each handing over to the library's own; when the library cannot be loaded, archive_read_new gives
// no reader and `archive_unavailable` says why.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <mutex>

#include "update/archive_loader.h"

namespace vantoro::update {
namespace {

constexpr const char* kLibrary = "libarchive.so.13";
// Every function forwarded below.
constexpr const char* kFunctions[] = {
    "archive_read_new", "archive_read_free", "archive_read_support_filter_gzip",
    "archive_read_support_format_tar", "archive_read_open_fd", "archive_read_open_memory",
    "archive_read_next_header", "archive_read_data_block", "archive_error_string",
    "archive_entry_filetype", "archive_entry_perm", "archive_entry_pathname",
    "archive_entry_hardlink", "archive_entry_symlink"};

struct Loaded {
  void* handle = nullptr;
  std::string error;
};

const Loaded& library() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    loaded.handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (loaded.handle == nullptr) {
      const char* why = dlerror();
      loaded.error = std::string("无法加载 ") + kLibrary + "：" + (why != nullptr ? why : "?");
      return;
    }
    // Half a library is none: a missing entry function would hand the unpacker a null name.
    for (const char* name : kFunctions) {
      if (dlsym(loaded.handle, name) == nullptr) {
        loaded.error = std::string("无法加载 ") + kLibrary + "：其中没有 " + name;
        dlclose(loaded.handle);
        loaded.handle = nullptr;
        return;
      }
    }
  });
  return loaded;
}

// The library's own function `name`, or null when the library or the function is missing.
template <class F>
F own(const char* name) {
  void* handle = library().handle;
  return handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

}  // namespace

std::optional<std::string> archive_unavailable() {
  if (library().handle != nullptr) return std::nullopt;
  return library().error;
}

}  // namespace vantoro::update

using vantoro::update::own;

// Only archive_read_new can be reached without the library (it then gives no reader); every other
// function is called with a reader it made, and so with the library in.
#define VANTORO_FORWARD(ret, name, params, args, missing)                       \
  ret name params {                                                             \
    static const auto f = own<ret(*) params>(#name);                            \
    return f != nullptr ? f args : missing;                                     \
  }

extern "C" {
VANTORO_FORWARD(struct archive*, archive_read_new, (void), (), nullptr)
VANTORO_FORWARD(int, archive_read_free, (struct archive * a), (a), ARCHIVE_FATAL)
VANTORO_FORWARD(int, archive_read_support_filter_gzip, (struct archive * a), (a), ARCHIVE_FATAL)
VANTORO_FORWARD(int, archive_read_support_format_tar, (struct archive * a), (a), ARCHIVE_FATAL)
VANTORO_FORWARD(int, archive_read_open_fd, (struct archive * a, int fd, size_t block), (a, fd, block),
                ARCHIVE_FATAL)
VANTORO_FORWARD(int, archive_read_open_memory, (struct archive * a, const void* bytes, size_t size),
                (a, bytes, size), ARCHIVE_FATAL)
VANTORO_FORWARD(int, archive_read_next_header, (struct archive * a, struct archive_entry** entry),
                (a, entry), ARCHIVE_FATAL)
VANTORO_FORWARD(int, archive_read_data_block,
                (struct archive * a, const void** block, size_t* size, la_int64_t* offset),
                (a, block, size, offset), ARCHIVE_FATAL)
VANTORO_FORWARD(const char*, archive_error_string, (struct archive * a), (a), "libarchive 未能加载")
VANTORO_FORWARD(mode_t, archive_entry_filetype, (struct archive_entry * e), (e), 0)
VANTORO_FORWARD(mode_t, archive_entry_perm, (struct archive_entry * e), (e), 0)
VANTORO_FORWARD(const char*, archive_entry_pathname, (struct archive_entry * e), (e), nullptr)
VANTORO_FORWARD(const char*, archive_entry_hardlink, (struct archive_entry * e), (e), nullptr)
VANTORO_FORWARD(const char*, archive_entry_symlink, (struct archive_entry * e), (e), nullptr)
}  // extern "C"
