// The web views' languages from the session's locale variables.
#include "platform/gtk/web_languages.h"

#include <gtest/gtest.h>

#include <map>

namespace vantoro::platform::gtk {
namespace {

using Env = std::map<std::string, std::string>;
using Tags = std::vector<std::string>;

// Runs web_languages on a map instead of the process environment, so cases cannot affect one
// another. A missing key answers nullopt, while an empty value stays a set but empty string, which
// keeps the two situations apart.
Tags languages(const Env& env) {
  return web_languages([&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

TEST(WebLanguages, TagsOfLocaleNames) {
  // The refused names each break a different rule: "english_US" has more than three letters of
  // language, "en_USA" has three letters where only three digits may stand, and "../../etc/passwd"
  // is cut at its first dot and leaves nothing. The last one ends in a two-byte character, so its
  // territory is three bytes that are not digits.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"zh_CN.UTF-8", "zh-CN"},
      {"en_US.UTF-8", "en-US"},
      {"en_US.utf8", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"de", "de"},
      {"pt_BR", "pt-BR"},
      {"ast_ES.UTF-8", "ast-ES"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"uz_UZ@cyrillic", "uz-Cyrl-UZ"},
      {"ca_ES.UTF-8@valencia", "ca-ES-valencia"},
      {"es_419", "es-419"},
      {"ZH_cn", "zh-CN"},
      // No language in them.
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {"en_", std::nullopt},
      {"e", std::nullopt},
      {"english_US", std::nullopt},
      {"en_USA", std::nullopt},
      {"../../etc/passwd", std::nullopt},
      {"en-US\r\nX-Injected: 1", std::nullopt},
      {"zh_C\xc3\xa9", std::nullopt},
  };
  // The name is printed with a failure, and EXPECT_EQ lets the remaining rows run.
  for (const auto& [name, tag] : cases) EXPECT_EQ(language_tag(name), tag) << name;
}

TEST(WebLanguages, TheSessionsLanguagesInGettextsOrderAndChineseWhereItNamesNone) {
  struct Case {
    const char* name;
    Env env;
    Tags tags;
  };
  // Order matters in the expected lists. For "::C:de_DE.UTF-8:de_DE:x:de", the two empty entries,
  // "C" and "x" give no tag, the second de_DE repeats "de-DE", and "de" stays because it is a
  // different tag. With "C:!!" nothing is left, so LANG supplies "en-US".
  const std::vector<Case> cases = {
      {"nothing set", {}, {"zh-CN"}},
      {"plain C", {{"LANG", "C"}}, {"zh-CN"}},
      {"C.UTF-8", {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, {"zh-CN"}},
      {"POSIX", {{"LC_ALL", "POSIX"}}, {"zh-CN"}},
      {"zh_CN", {{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
      {"en_US", {{"LANG", "en_US.UTF-8"}}, {"en-US"}},
      {"LC_ALL before LC_MESSAGES before LANG",
       {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"fr-FR"}},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"de-DE"}},
      {"an empty one counts as unset", {{"LC_ALL", ""}, {"LANG", "en_GB.UTF-8"}}, {"en-GB"}},
      {"LANGUAGE first", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de:en_GB:en"}}, {"de", "en-GB", "en"}},
      {"LANGUAGE under C.UTF-8", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de:en"}}, {"de", "en"}},
      {"LANGUAGE ignored under C", {{"LANG", "C"}, {"LANGUAGE", "de:en"}}, {"zh-CN"}},
      {"LANGUAGE ignored without a locale", {{"LANGUAGE", "de"}}, {"zh-CN"}},
      {"LANGUAGE's junk and repeats left out",
       {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "::C:de_DE.UTF-8:de_DE:x:de"}}, {"de-DE", "de"}},
      {"LANGUAGE of junk only: the locale", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "C:!!"}}, {"en-US"}},
      {"a locale of junk", {{"LANG", "\x01garbage"}}, {"zh-CN"}},
  };
  // Whole lists are compared, so an extra, missing or misplaced tag fails the row.
  for (const auto& c : cases) EXPECT_EQ(languages(c.env), c.tags) << c.name;
}

}  // namespace
}  // namespace vantoro::platform::gtk
