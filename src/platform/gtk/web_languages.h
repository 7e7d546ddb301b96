// The languages the web views give pages (navigator.languages, Accept-Language): the session's, as
// language tags. POSIX locale names ("zh_CN.UTF-8", "sr_RS@latin") are no tags, and the plain C
// locale names no language at all: a page that hands navigator.language to Intl would throw. No
// GTK type here; the backend hands the list to WebKit (web_context_languages.cc).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::platform::gtk {

/// The language tag of one POSIX locale or LANGUAGE entry ("zh_CN.UTF-8" → "zh-CN",
/// "sr_RS@latin" → "sr-Latn-RS"); nothing for C, POSIX and whatever is not a locale name.
std::optional<std::string> language_tag(std::string_view posix);

/// The session's languages, as gettext reads them: LANGUAGE's list (unless the locale is C), else
/// the locale of LC_ALL, LC_MESSAGES or LANG, the first one set; "zh-CN" when they name none.
/// `env` answers a variable as the session set it (nullopt when unset).
std::vector<std::string> web_languages(const std::function<std::optional<std::string>(const char*)>& env);

}  // namespace vantoro::platform::gtk
