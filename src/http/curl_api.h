// The libcurl functions the client calls, as a table of pointers typed by libcurl's own
// declarations and filled from the library when it is loaded (curl_loader.cc): nothing here
// restates a signature, so a libcurl whose header changes one still builds against its own.
#pragma once

#include <curl/curl.h>

#include <type_traits>

namespace vantoro::http {

#define VANTORO_CURL_FUNCTIONS(X)                                                                 \
  X(global_init) X(easy_init) X(easy_setopt) X(easy_perform) X(easy_cleanup) X(easy_getinfo)       \
  X(easy_strerror) X(slist_append) X(slist_free_all) X(url) X(url_cleanup) X(url_set) X(url_get) \
  X(free) X(version_info)

/// `easy_init` is libcurl's curl_easy_init, and so on for every name in the list above.
struct CurlApi {
#define VANTORO_CURL_SLOT(name) decltype(&curl_##name) name = nullptr;
  VANTORO_CURL_FUNCTIONS(VANTORO_CURL_SLOT)
#undef VANTORO_CURL_SLOT
};

/// libcurl's functions, loading the library on the first call (any thread); null when it cannot
/// be loaded or lacks one of them (`curl_unavailable` then says why).
const CurlApi* curl_api();

/// curl_easy_setopt with the value's type checked against the option: the call is variadic, and
/// libcurl reads the value as its option's number range says (a long, an object pointer, a
/// function pointer, a curl_off_t or a blob pointer), so an int or a size_t would be misread.
template <CURLoption option, class T>
CURLcode set_option(const CurlApi& curl, CURL* handle, T value) {
  constexpr bool object = std::is_null_pointer_v<T> ||
                          (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>);
  if constexpr (option < CURLOPTTYPE_OBJECTPOINT) {
    static_assert(std::is_same_v<T, long>, "this option takes a long");
  } else if constexpr (option < CURLOPTTYPE_FUNCTIONPOINT) {
    static_assert(object, "this option takes an object pointer");
  } else if constexpr (option < CURLOPTTYPE_OFF_T) {
    static_assert(std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>,
                  "this option takes a function pointer");
  } else if constexpr (option < CURLOPTTYPE_BLOB) {
    static_assert(std::is_same_v<T, curl_off_t>, "this option takes a curl_off_t");
  } else {
    static_assert(object, "this option takes a curl_blob pointer");
  }
  return curl.easy_setopt(handle, option, value);
}

}  // namespace vantoro::http
