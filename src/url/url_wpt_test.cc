// Runs the Web Platform Tests URL data (urltestdata.json format) against Url::parse.
//
// Each entry is an input, a base (or null) and either "failure" or the expected components in the
// forms the JavaScript URL object shows them. The WPT copy lives in testdata/wpt/ (see its
// SOURCE.md); VANTORO_URL_TESTDATA names another file of the same format instead. Our own cases run
// from testdata/. A data file that is missing fails the test.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/json_text.h"
#include "url/url.h"
#include "tests/support/url/conformance_data.h"

namespace vantoro::url {
namespace {

std::string js_port(const Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }

// The components of `u` as the JavaScript URL object names and shows them.
std::string component(const Url& u, const std::string& name) {
  if (name == "href") return u.href();
  if (name == "origin") return u.origin();
  if (name == "protocol") return u.scheme() + ":";
  if (name == "username") return u.username();
  if (name == "password") return u.password();
  if (name == "hostname") return u.host().value_or("");
  if (name == "host") {
    const std::string port = js_port(u);
    return u.host().value_or("") + (port.empty() ? "" : ":" + port);
  }
  if (name == "port") return js_port(u);
  if (name == "pathname") return u.pathname();
  if (name == "search") {
    const auto q = u.query();
    return q && !q->empty() ? "?" + *q : "";
  }
  if (name == "hash") {
    const auto f = u.fragment();
    return f && !f->empty() ? "#" + *f : "";
  }
  return "<unknown component " + name + ">";
}

constexpr const char* kComponents[] = {"href",     "origin",   "protocol", "username",
                                       "password", "host",     "hostname", "port",
                                       "pathname", "search",   "hash"};

// Checks one entry; on a mismatch returns a description of it.
std::optional<std::string> check_entry(const Json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  const Json base_text = entry.value("base", Json());
  const bool expect_failure = entry.value("failure", false);

  std::optional<Url> base;
  if (base_text.is_string()) {
    auto parsed = Url::parse(base_text.get<std::string>());
    if (!parsed.ok()) {
      if (expect_failure) return std::nullopt;
      return "base does not parse: " + parsed.error();
    }
    base = std::move(parsed.value());
  }
  const Url* base_ptr = base ? &*base : nullptr;
  auto result = Url::parse(input, base_ptr);
  if (Url::can_parse(input, base_ptr) != result.ok()) return std::string("can_parse disagrees");
  if (expect_failure) {
    if (result.ok()) return "expected failure, got " + result->href();
    if (result.error().find(input) == std::string::npos) {
      return "failure message does not name the input: " + result.error();
    }
    return std::nullopt;
  }
  if (!result.ok()) return "unexpected failure: " + result.error();
  // The navigation guard lets the parser's own serialisation through.
  if (!reads_as_written(*result, result->href())) return "guard refuses " + result->href();
  std::string diffs;
  for (const char* name : kComponents) {
    if (!entry.contains(name)) continue;
    const std::string want = entry.at(name).get<std::string>();
    const std::string got = component(*result, name);
    if (want != got) diffs += std::string("\n    ") + name + ": want \"" + want + "\" got \"" + got + "\"";
  }
  if (!diffs.empty()) return diffs;
  return std::nullopt;
}

const std::string kOwnCases = std::string(VANTORO_SOURCE_DIR) + "/src/url/testdata/vantoro_urltestdata.json";

std::string entry_key(const Json& entry) {
  return entry.at("input").get<std::string>() + '\n' + entry.value("base", Json()).dump();
}

// Input and base of our own entries marked "supersedes": the cases where the Standard has moved
// on since the WPT snapshot was taken. Our entry holds the expectation that applies now.
std::set<std::string> superseded_cases() {
  std::set<std::string> keys;
  const auto data = read_url_test_data(kOwnCases);
  if (!data.ok()) return keys;
  for (const Json& entry : *data) {
    if (entry.is_object() && entry.contains("supersedes")) keys.insert(entry_key(entry));
  }
  return keys;
}

// Runs every entry of the file at `path` but those in `skip`; fails the current test for each
// mismatch. With `every_skip_used`, also fails when an entry of `skip` matches nothing in the file
// (an own entry that supersedes a case the data no longer holds).
void run_file(const std::string& path, const std::set<std::string>& skip = {},
              bool every_skip_used = false) {
  ASSERT_TRUE(std::filesystem::is_regular_file(path)) << "test data not found: " << path;
  const auto data = read_url_test_data(path);
  ASSERT_TRUE(data.ok()) << data.error();

  int passed = 0, failed = 0, superseded = 0;
  std::set<std::string> unused_skips = skip;
  for (const Json& entry : *data) {
    if (!entry.is_object()) continue;  // section comments
    const std::string input = entry.at("input").get<std::string>();
    if (skip.count(entry_key(entry)) != 0) {
      ++superseded;
      unused_skips.erase(entry_key(entry));
      continue;
    }
    const auto mismatch = check_entry(entry);
    if (!mismatch) {
      ++passed;
      continue;
    }
    ++failed;
    ADD_FAILURE() << "input \"" << input << "\" base "
                  << entry.value("base", Json()).dump(-1, ' ', false,
                                                       Json::error_handler_t::replace)
                  << ": " << *mismatch;
  }
  std::cout << path << ": " << passed << " passed, " << failed << " failed";
  if (superseded != 0) std::cout << ", " << superseded << " superseded by our own cases";
  std::cout << "\n";
  EXPECT_EQ(failed, 0);
  EXPECT_GT(passed, 0);
  // Our own entries must not hide more of the WPT data than the handful the Standard changed.
  EXPECT_LE(superseded, 16);
  if (every_skip_used) {
    for (const std::string& key : unused_skips) {
      ADD_FAILURE() << "own entry supersedes nothing in " << path << ": " << key;
    }
  }
}

TEST(UrlWpt, WptConformanceData) {
  const char* override_path = std::getenv("VANTORO_URL_TESTDATA");
  const bool overridden = override_path && *override_path;
  run_file(overridden
               ? std::string(override_path)
               : std::string(VANTORO_SOURCE_DIR) + "/src/url/testdata/wpt/urltestdata.json",
           superseded_cases(), /*every_skip_used=*/!overridden);
}

TEST(UrlWpt, OwnCases) { run_file(kOwnCases); }

}  // namespace
}  // namespace vantoro::url
