/*
 * Pins how update manifests are read, which entry is chosen from them, the exact failure texts,
 * and which date texts check_rfc3339 takes. The manifest tests are mostly tables: a row's JSON
 * text goes through parse_manifest and, where that should succeed, the result goes through
 * choose_entry with the shared key list. The bodies are written as raw text so that repeated names
 * and nulls reach the parser as a server would send them. The row's name is printed when a check
 * fails.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/rfc3339.h"

namespace vantoro::update {
namespace {

// Built by the function under test, so the first test pins its value for the others, which rely on
// the bundle-type key coming first.
const std::vector<std::string> kKeys = platform_keys("linux", "x86_64", "app");

TEST(Manifest, PlatformKeysInOrder) {
  EXPECT_EQ(kKeys, (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
}

TEST(Manifest, AcceptedFormsAndTheEntryChosen) {
  // The two entries differ in their url, so the url that comes back shows which key was matched.
  const std::string app = R"({"url":"https://h/app.tar.gz","signature":"A"})";
  const std::string plain = R"({"url":"https://h/plain.tar.gz","signature":"B"})";
  struct Case {
    std::string name, body, version, url;
  };
  // In the "both keys" row the plain key stands first in the document, so the app entry can win
  // only through the order of kKeys. The "top level" row also carries a leap second with a
  // fraction and an offset, an unknown member to be ignored, and a version whose pre-release and
  // build parts must survive to_string().
  const std::vector<Case> cases = {
      {"both keys", R"({"version":"2.0.1","platforms":{"linux-x86_64":)" + plain +
                        R"(,"linux-x86_64-app":)" + app + "}}",
       "2.0.1", "https://h/app.tar.gz"},
      {"second key only", R"({"version":"2.0.1","platforms":{"linux-x86_64":)" + plain + "}}",
       "2.0.1", "https://h/plain.tar.gz"},
      {"name and v", R"({"name":"vv2.0.1","platforms":{"linux-x86_64-app":)" + app + "}}", "2.0.1",
       "https://h/app.tar.gz"},
      {"top level", R"({"version":"2.0.1-rc.1+7","url":"https://h/t.tar.gz","signature":"S",)"
                    R"("notes":"n","pub_date":"2024-02-29T23:59:60.5+05:30","other":[1,{"x":1}]})",
       "2.0.1-rc.1+7", "https://h/t.tar.gz"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    // ASSERT, not EXPECT, because the lines after it dereference the result. It leaves the whole
    // test, so later rows do not run after such a failure.
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error();
    EXPECT_EQ(m->version.to_string(), c.version) << c.name;
    auto entry = choose_entry(*m, kKeys);
    ASSERT_TRUE(entry.ok()) << c.name << ": " << entry.error();
    EXPECT_EQ(entry->url, c.url) << c.name;
  }
}

// What servers that write every optional member, or pass extra data through, send.
TEST(Manifest, NullOptionalMembersAndRepeatsInIgnoredMembers) {
  // A bare member without the braces of the manifest around it: rows paste it in last and add the
  // closing "}" themselves.
  const std::string app = R"("platforms":{"linux-x86_64-app":{"url":"https://h/a.tar.gz","signature":"A"}})";
  struct Case {
    std::string name, body;
    bool has_notes, has_pub_date;
    std::string url;
  };
  // A null must come out as an unset optional, not as a failure or an empty string, which is why
  // rows state the presence of notes and pub_date. The rows with repeats would fail in the parse
  // if the duplicate check reached into ignored values.
  const std::vector<Case> cases = {
      {"null notes", R"({"version":"2.0.1","notes":null,"pub_date":"2024-01-01T00:00:00Z",)" + app + "}",
       false, true, "https://h/a.tar.gz"},
      {"null pub_date", R"({"version":"2.0.1","pub_date":null,"notes":"n",)" + app + "}", true, false,
       "https://h/a.tar.gz"},
      {"null platforms, top-level form",
       R"({"version":"2.0.1","platforms":null,"url":"https://h/t.tar.gz","signature":"S"})", false, false,
       "https://h/t.tar.gz"},
      {"null top-level url beside platforms",
       R"({"version":"2.0.1","url":null,"signature":null,)" + app + "}", false, false, "https://h/a.tar.gz"},
      {"repeat inside an ignored member",
       R"({"version":"2.0.1","extra":{"a":1,"a":2,"b":{"c":0,"c":0}},)" + app + "}", false, false,
       "https://h/a.tar.gz"},
      {"repeat inside an ignored array",
       R"({"version":"2.0.1","list":[{"a":1,"a":2}],)" + app + "}", false, false, "https://h/a.tar.gz"},
      {"repeat inside an entry's ignored member",
       R"({"version":"2.0.1","platforms":{"linux-x86_64-app":{"url":"https://h/a.tar.gz","signature":"A",)"
       R"("meta":{"k":1,"k":2}}}})",
       false, false, "https://h/a.tar.gz"},
      // An ignored member may itself be named "platforms" one level down.
      {"ignored object with a platforms member",
       R"({"version":"2.0.1","extra":{"platforms":{"x":{"u":1,"u":2}}},)" + app + "}", false, false,
       "https://h/a.tar.gz"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error();
    EXPECT_EQ(m->notes.has_value(), c.has_notes) << c.name;
    EXPECT_EQ(m->pub_date.has_value(), c.has_pub_date) << c.name;
    auto entry = choose_entry(*m, kKeys);
    ASSERT_TRUE(entry.ok()) << c.name << ": " << entry.error();
    // For the row with null platforms this also shows that the member was left unset: with an
    // empty map in its place, choose_entry would fail and never reach the top-level url.
    EXPECT_EQ(entry->url, c.url) << c.name;
  }
}

// Covers both stages: bodies that parse_manifest refuses, then bodies that parse but leave
// choose_entry without an answer. Texts are compared whole, so a change of wording in the reader
// has to be made here too.
TEST(Manifest, FailureTexts) {
  struct Case {
    std::string name, body, error;
  };
  // Some bodies break more than one rule and so pin the order of the checks. In "duplicate
  // platform" both entries are empty and would lack a url, yet the repeat is reported, because
  // read_json finishes before any entry is read. "version and name" expects the name that came
  // second.
  const std::vector<Case> parse_failures = {
      {"duplicate version", R"({"version":"2.0.1","version":"9.0.0"})",
       "duplicate field `version` in the update manifest"},
      {"version and name", R"({"version":"2.0.1","name":"9.0.0"})",
       "duplicate field `name` in the update manifest"},
      {"nested duplicate", R"({"version":"2.0.1","platforms":{"a":{"url":"https://x/","url":"https://y/","signature":"s"}}})",
       "duplicate field `url` in the update manifest"},
      {"duplicate platform", R"({"version":"2.0.1","platforms":{"a":{},"a":{}}})",
       "duplicate field `a` in the update manifest"},
      {"duplicate ignored member", R"({"version":"2.0.1","extra":1,"extra":2})",
       "duplicate field `extra` in the update manifest"},
      {"duplicate in another platform's entry",
       R"({"version":"2.0.1","platforms":{"b":{"signature":"s","signature":"t","url":"https://x/"}}})",
       "duplicate field `signature` in the update manifest"},
      {"null version", R"({"version":null})",
       "invalid type: `version` in the update manifest must be a string"},
      {"null entry url", R"({"version":"2.0.1","platforms":{"a":{"url":null,"signature":"s"}}})",
       "invalid type: `url` in platform `a` must be a string"},
      {"notes not a string", R"({"version":"2.0.1","notes":5})",
       "invalid type: `notes` in the update manifest must be a string"},
      {"pub_date", R"({"version":"2.0.1","pub_date":"2024-13-01T00:00:00Z"})",
       "invalid value for `pub_date`: input is out of range"},
      {"pub_date short", R"({"version":"2.0.1","pub_date":"2024-01-01"})",
       "invalid value for `pub_date`: premature end of input"},
      {"no version", R"({"notes":"x"})", "missing field `version` in the update manifest"},
      {"version number", R"({"version":201})",
       "invalid type: `version` in the update manifest must be a string"},
      {"entry without signature", R"({"version":"2.0.1","platforms":{"linux-x86_64":{"url":"https://h/"}}})",
       "missing field `signature` in platform `linux-x86_64`"},
      // A hostile manifest nested a million levels deep is refused before it can overflow a stack.
      {"deep nesting", "{\"version\":\"2.0.1\",\"notes\":" + std::string(1'000'000, '[') + "}",
       "JSON 嵌套超过 512 层"},
      {"deep objects", [] {
         // None of these objects is closed, so the text is malformed as well. The depth error
         // still wins: it is raised at the 513th opening brace, long before the parser meets the
         // end of the text.
         std::string text;
         for (int i = 0; i < 100'000; ++i) text += "{\"a\":";
         return text;
       }(), "JSON 嵌套超过 512 层"},
  };
  for (const auto& c : parse_failures) {
    auto m = parse_manifest(c.body);
    ASSERT_FALSE(m.ok()) << c.name;
    EXPECT_EQ(m.error(), c.error) << c.name;
  }
  // For these the refusal is pinned but not its text. They are an empty body, roots that are not
  // objects, a truncated object, a version of two parts, platforms given as an array, and a
  // relative url. The last has a signature, so the url is its one reason to fail.
  for (const char* bad : {"", "[]", "{", "{\"version\":\"2.0\"}", "\"2.0.1\"",
                          R"({"version":"2.0.1","platforms":[]})",
                          R"({"version":"2.0.1","url":"relative/x","signature":"s"})"}) {
    EXPECT_FALSE(parse_manifest(bad).ok()) << bad;
  }

  // These bodies must get through parse_manifest, which accepts a manifest without any usable
  // entry; the missing part shows up when an entry is asked for. The first row has a valid entry,
  // but for a platform outside kKeys.
  const std::vector<Case> choose_failures = {
      {"neither key", R"({"version":"2.0.1","platforms":{"darwin-x86_64":{"url":"https://h/","signature":"s"}}})",
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the "
       "response `platforms` object"},
      {"no url", R"({"version":"2.0.1","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {"no signature", R"({"version":"2.0.1","url":"https://h/"})",
       "the `signature` field was not set on the updater response"},
  };
  for (const auto& c : choose_failures) {
    auto m = parse_manifest(c.body);
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error();
    auto entry = choose_entry(*m, kKeys);
    ASSERT_FALSE(entry.ok()) << c.name;
    EXPECT_EQ(entry.error(), c.error) << c.name;
  }
  // An empty platforms object counts as present, so the error is about the platform and not about
  // the unset `url`. Asking with one key gives the singular text instead of the list.
  auto one = parse_manifest(R"({"version":"2.0.1","platforms":{}})").value();
  EXPECT_EQ(choose_entry(one, {"linux-x86_64"}).error(),
            "the platform `linux-x86_64` was not found in the response `platforms` object");
}

// Checks the date reader directly, without a manifest around it.
TEST(Rfc3339, Table) {
  // Accepted: lower-case "t" and "z", February 29 in a leap year, a numeric offset, and second 60
  // with nine fraction digits.
  for (const char* good : {"2020-06-22T19:25:57Z", "2020-06-22t19:25:57z", "2024-02-29T00:00:00+00:00",
                           "1999-12-31T23:59:60.123456789-08:00"}) {
    EXPECT_TRUE(check_rfc3339(good).ok()) << good;
  }
  // Refused, in order: February 29 in a common year, a space instead of "T", hour 24, no offset, a
  // point without digits, text after the "Z", an offset of 24 hours, a two-digit year, and April
  // 31.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2020-06-22 19:25:57Z", "2020-06-22T24:00:00Z",
                          "2020-06-22T19:25:57", "2020-06-22T19:25:57.Z", "2020-06-22T19:25:57Zx",
                          "2020-06-22T19:25:57+24:00", "20-06-22T19:25:57Z", "2020-04-31T00:00:00Z"}) {
    EXPECT_FALSE(check_rfc3339(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vantoro::update
