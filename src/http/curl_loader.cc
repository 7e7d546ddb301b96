// libcurl, loaded on first use instead of at exec: it brings about twenty libraries (TLS, LDAP,
// SSH, RTMP) whose loading and relocation would otherwise delay the shell's first window on every
// start. These are the libcurl functions the client calls, each handing over to the library's own.
// Until the library is in, nothing of it runs; when it cannot be loaded, every call fails the way
// libcurl itself fails (no handle, CURLE_FAILED_INIT) and `curl_unavailable` says why.
#define CURL_DISABLE_TYPECHECK  // the checking macros would rename the definitions below
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

#include "http/curl_loader.h"

namespace vantoro::http {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Curl {
  void* handle = nullptr;
  std::string error;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;
  curl_version_info_data* (*version_info)(CURLversion) = nullptr;
};

template <class F>
bool look_up(void* handle, const char* name, F& slot, std::string& error) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (slot == nullptr && error.empty()) error = std::string(kLibrary) + " 中没有 " + name;
  return slot != nullptr;
}

const Curl& curl() {
  static Curl loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    Curl c;
    c.handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (c.handle == nullptr) {
      const char* why = dlerror();
      c.error = std::string("无法加载 ") + kLibrary + "：" + (why != nullptr ? why : "?");
      loaded = std::move(c);
      return;
    }
    std::string& e = c.error;
    bool all = look_up(c.handle, "curl_global_init", c.global_init, e);
    all = look_up(c.handle, "curl_easy_init", c.easy_init, e) && all;
    all = look_up(c.handle, "curl_easy_setopt", c.easy_setopt, e) && all;
    all = look_up(c.handle, "curl_easy_perform", c.easy_perform, e) && all;
    all = look_up(c.handle, "curl_easy_cleanup", c.easy_cleanup, e) && all;
    all = look_up(c.handle, "curl_easy_getinfo", c.easy_getinfo, e) && all;
    all = look_up(c.handle, "curl_easy_strerror", c.easy_strerror, e) && all;
    all = look_up(c.handle, "curl_slist_append", c.slist_append, e) && all;
    all = look_up(c.handle, "curl_slist_free_all", c.slist_free_all, e) && all;
    all = look_up(c.handle, "curl_url", c.url, e) && all;
    all = look_up(c.handle, "curl_url_cleanup", c.url_cleanup, e) && all;
    all = look_up(c.handle, "curl_url_set", c.url_set, e) && all;
    all = look_up(c.handle, "curl_url_get", c.url_get, e) && all;
    all = look_up(c.handle, "curl_free", c.free, e) && all;
    all = look_up(c.handle, "curl_version_info", c.version_info, e) && all;
    if (!all) {
      // Half a library is none: no call may reach a missing function.
      void* handle = c.handle;
      c = Curl{};
      c.error = std::move(e);
      dlclose(handle);
    }
    loaded = std::move(c);
  });
  return loaded;
}

bool ready() { return curl().handle != nullptr; }

}  // namespace

void load_curl() { (void)curl(); }

std::optional<std::string> curl_unavailable() {
  if (ready()) return std::nullopt;
  return curl().error;
}

}  // namespace vantoro::http

using vantoro::http::curl;
using vantoro::http::ready;

// The variadic functions' last named parameter is one of libcurl's enums, as in libcurl's own
// definitions; clang warns about va_start on it all the same.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) { return ready() ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return ready() ? curl().easy_init() : nullptr; }

// The argument's type follows from the option's number range, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = curl().easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = curl().easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Function = void (*)();
    code = curl().easy_setopt(handle, option, va_arg(args, Function));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    code = curl().easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) { return ready() ? curl().easy_perform(handle) : CURLE_FAILED_INIT; }

void curl_easy_cleanup(CURL* handle) {
  if (ready()) curl().easy_cleanup(handle);
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  return ready() ? curl().easy_strerror(code) : "libcurl 未能加载";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return ready() ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (ready()) curl().slist_free_all(list);
}

CURLU* curl_url() { return ready() ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* handle) {
  if (ready()) curl().url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return ready() ? curl().url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return ready() ? curl().url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* p) {
  if (ready()) curl().free(p);
}

curl_version_info_data* curl_version_info(CURLversion age) { return ready() ? curl().version_info(age) : nullptr; }

}  // extern "C"
