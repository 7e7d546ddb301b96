/*
 * Turns POSIX locale names into language tags and orders a session's languages from them.
 * web_languages picks the governing locale, passes each LANGUAGE entry through language_tag, then
 * falls back to the locale and last to a fixed tag, so its list is never empty. Variables come
 * only through the caller's lookup.
 */
#include "platform/gtk/web_languages.h"

#include <algorithm>
#include <cctype>

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kNoLanguage = "zh-CN";

// Empty text fails here, though std::all_of alone would pass it. The cast keeps bytes above 0x7f
// from reaching the test as negative values.
bool all_of(std::string_view text, int (*test)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [test](char c) {
    return test(static_cast<unsigned char>(c)) != 0;
  });
}

std::string cased(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
  }
  return out;
}

// Plain ASCII ranges, as std::isalpha follows the C locale and could accept other bytes.
bool ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int is_alpha(int c) { return ascii_alpha(c) ? 1 : 0; }
int is_digit(int c) { return c >= '0' && c <= '9' ? 1 : 0; }

// glibc's script and variant modifiers as tag subtags; others (@euro) say nothing about language.
std::string script_of(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  if (modifier == "devanagari") return "Deva";
  return {};
}

}  // namespace

std::optional<std::string> language_tag(std::string_view posix) {
  std::string_view modifier;
  // The modifier is cut before the codeset because it comes last: "ca_ES.UTF-8@valencia" gives
  // "valencia", then "ca_ES". Cutting at the dot first would lose it.
  if (auto at = posix.find('@'); at != std::string_view::npos) {
    modifier = posix.substr(at + 1);
    posix = posix.substr(0, at);
  }
  if (auto dot = posix.find('.'); dot != std::string_view::npos) posix = posix.substr(0, dot);
  std::string_view language = posix, territory;
  if (auto under = posix.find('_'); under != std::string_view::npos) {
    language = posix.substr(0, under);
    territory = posix.substr(under + 1);
    // An empty territory means "none" further down, so "en_" has to be refused here or it would
    // pass as "en".
    if (territory.empty()) return std::nullopt;
  }
  // Two or three letters: "C" and "POSIX" are none.
  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_alpha)) return std::nullopt;
  if (!territory.empty() && !(territory.size() == 2 && all_of(territory, is_alpha)) &&
      !(territory.size() == 3 && all_of(territory, is_digit))) {
    return std::nullopt;
  }
  std::string tag = cased(language, false);
  // Subtags go in the order language, script, territory, variant.
  if (const std::string script = script_of(modifier); !script.empty()) tag += "-" + script;
  if (!territory.empty()) tag += "-" + cased(territory, true);
  if (modifier == "valencia") tag += "-valencia";
  return tag;
}

std::vector<std::string> web_languages(const std::function<std::optional<std::string>(const char*)>& env) {
  auto set = [&env](const char* name) -> std::optional<std::string> {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  std::optional<std::string> locale = set("LC_ALL");
  if (!locale) locale = set("LC_MESSAGES");
  if (!locale) locale = set("LANG");
  std::vector<std::string> tags;
  auto add = [&tags](std::string_view name) {
    auto tag = language_tag(name);
    if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(*tag);
  };
  // gettext ignores LANGUAGE under the C locale (also when no variable names a locale).
  const bool plain_c = !locale || *locale == "C" || *locale == "POSIX";
  // The comparison is exact, so C.UTF-8 is not plain C and LANGUAGE still counts under it.
  if (auto list = set("LANGUAGE"); list && !plain_c) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  // Reached with no tags also when LANGUAGE held only junk; a locale of C adds nothing here
  // either.
  if (tags.empty() && locale) add(*locale);
  if (tags.empty()) tags.emplace_back(kNoLanguage);
  return tags;
}

}  // namespace vantoro::platform::gtk
