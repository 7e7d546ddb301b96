// libcurl, loaded on first use instead of at exec: it brings about twenty libraries (TLS, LDAP,
// SSH, RTMP) whose loading and relocation would otherwise delay the shell's first window on every
// start. The client calls it through the table in curl_api.h, filled here from the library.
#include "http/curl_loader.h"

#include <dlfcn.h>

#include <mutex>

#include "http/curl_api.h"

namespace vantoro::http {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
  CurlApi api;
  bool complete = false;
  std::string error;
};

const Loaded& library() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      loaded.error = std::string("无法加载 ") + kLibrary + "：" + (why != nullptr ? why : "?");
      return;
    }
    CurlApi api;
    std::string missing;
#define VANTORO_CURL_LOOK_UP(name)                                                       \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, "curl_" #name));          \
  if (api.name == nullptr && missing.empty()) missing = "curl_" #name;
    VANTORO_CURL_FUNCTIONS(VANTORO_CURL_LOOK_UP)
#undef VANTORO_CURL_LOOK_UP
    if (!missing.empty()) {
      // Half a library is none: no call may reach a missing function.
      loaded.error = std::string(kLibrary) + " 中没有 " + missing;
      dlclose(handle);
      return;
    }
    loaded.api = api;
    loaded.complete = true;
  });
  return loaded;
}

}  // namespace

const CurlApi* curl_api() { return library().complete ? &library().api : nullptr; }

std::optional<std::string> curl_unavailable() {
  if (library().complete) return std::nullopt;
  return library().error;
}

}  // namespace vantoro::http
