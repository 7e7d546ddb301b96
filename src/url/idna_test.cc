#include "url/idna.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "url/percent_encode.h"
#include "url/url.h"
#include "tests/support/url/conformance_data.h"

namespace vantoro::url {
namespace {

// Expected A-labels come from RFC 3492 Punycode of the mapped label, worked out independently.
struct Case {
  const char* flag;    // the UTS #46 setting (or step) the case shows
  std::string domain;  // UTF-8 input
  std::optional<std::string> ascii;  // nothing: an error
};

TEST(Uts46ToAscii, EachSettingAsTheUrlRulesSetIt) {
  const std::string long_label = std::string(60, 'a') + "\u00FC";  // 66 bytes once encoded
  const std::vector<Case> cases = {
      // CheckHyphens=false: hyphens anywhere in a label, but a decoded label never begins "xn--".
      {"CheckHyphens", "-\u00FC.example", "xn----eha.example"},
      {"CheckHyphens", "\u00FC-.example", "xn----dha.example"},
      {"CheckHyphens", "ab--\u00FC", "xn--ab---3ra"},
      {"CheckHyphens", "xn--ab---3ra", "xn--ab---3ra"},
      {"CheckHyphens", "XN----EHA.example", "xn----eha.example"},
      {"CheckHyphens", "xn--xn---3ra", std::nullopt},  // decodes to "xn--ü"
      {"CheckHyphens", "xn--\u00FC", std::nullopt},
      // VerifyDnsLength=false: empty labels and labels or names longer than DNS allows.
      {"VerifyDnsLength", long_label + ".example",
       "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-3hg.example"},
      {"VerifyDnsLength", std::string(250, 'b') + ".\u00FC", std::string(250, 'b') + ".xn--tda"},
      {"VerifyDnsLength", "a..\u00FC", "a..xn--tda"},
      {"VerifyDnsLength", "\u00FC.", "xn--tda."},
      // UseSTD3ASCIIRules=false: ASCII outside letters, digits and "-", and the mappings to it.
      {"UseSTD3ASCIIRules", "a_\u00FC", "xn--a_-yka"},
      {"UseSTD3ASCIIRules", "\u2474.example", "(1).example"},
      {"UseSTD3ASCIIRules", "\u2603", "xn--n3h"},  // a symbol that IDNA2008 alone refuses
      // Transitional_Processing=false: deviation characters are kept, not mapped.
      {"Transitional_Processing", "fa\u00DF.de", "xn--fa-hia.de"},
      {"Transitional_Processing", "\u03C2", "xn--3xa"},
      {"Transitional_Processing", "\u0915\u094D\u200C\u0937", "xn--11b2ezcs70k"},
      // CheckJoiners=true: U+200C and U+200D only where the CONTEXTJ rules allow them.
      {"CheckJoiners", "\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},
      {"CheckJoiners", "a\u200Cb", std::nullopt},
      {"CheckJoiners", "a\u200Db", std::nullopt},
      // CheckBidi=true: the RFC 5893 rules in a domain with a right-to-left label.
      {"CheckBidi", "a.\u05D0", "a.xn--4db"},
      {"CheckBidi", "1.\u05D0", "1.xn--4db"},  // the rule holds right-to-left labels only
      {"CheckBidi", "a.\u05D01\u0661", std::nullopt},  // European and Arabic digits together
      {"CheckBidi", "\u05D0a", std::nullopt},
      // IgnoreInvalidPunycode=false: an A-label must decode, to something not all ASCII.
      {"IgnoreInvalidPunycode", "xn--ls8h.example", "xn--ls8h.example"},
      {"IgnoreInvalidPunycode", "xn---eha", std::nullopt},
      {"IgnoreInvalidPunycode", "xn--", std::nullopt},
      {"IgnoreInvalidPunycode", "a.xn--ascii-", std::nullopt},
      // Mapping, normalisation and the validity criteria that always hold.
      {"mapping", "\u00C0B.\uFF27\uFF2F", "xn--b-rfa.go"},
      {"mapping", "EXAMPLE.xn--N3H", "example.xn--n3h"},
      {"validity", "\u0301a", std::nullopt},  // leading combining mark
      {"validity", "\uFDD0", std::nullopt},   // disallowed
      {"ascii", "Ex-Ample.-COM-", "ex-ample.-com-"},
      // Without STD3 rules every ASCII code point is valid; the host parser refuses NUL itself.
      {"ascii", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uts46_to_ascii(c.domain), c.ascii) << c.flag << ": \"" << c.domain << "\"";
  }
}

// The WPT data file `name` (in testdata/wpt/) as JSON; fails the test when it is missing.
Json wpt_data(const std::string& name) {
  const std::string path = std::string(VANTORO_SOURCE_DIR) + "/src/url/testdata/wpt/" + name;
  auto data = read_url_test_data(path);
  EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error());
  EXPECT_TRUE(data.ok() && data->size() > 10) << "not a list of cases: " << path;
  return data.ok() ? std::move(*data) : Json::array();
}

// Runs a ToASCII data file (entries {input, output}, output null for an error) as WPT does: as the
// host of "https://INPUT/x", the output being the host or null for a failure. A non-null output is
// also what ToASCII alone gives. `newer` maps inputs whose expectation the tables' newer Unicode
// version changed to what holds now; each must be met. Returns the number of cases checked.
int run_to_ascii_cases(const Json& data,
                       const std::map<std::string, std::optional<std::string>>& newer = {}) {
  int checked = 0;
  std::set<std::string> unmet;
  for (const auto& [input, _] : newer) unmet.insert(input);
  for (const Json& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry.at("input").get<std::string>();
    const Json& output = entry.at("output");
    std::optional<std::string> want =
        output.is_null() ? std::nullopt : std::optional<std::string>(output.get<std::string>());
    if (const auto it = newer.find(input); it != newer.end()) {
      want = it->second;
      unmet.erase(input);
    }
    // The data is for URL hosts: percent-decoded first. A null output may come from the host
    // parser alone (a last label that is a number, a forbidden code point), so ToASCII is held
    // to the non-null ones only.
    const std::string domain = percent_decode(input);
    if (want) {
      EXPECT_EQ(uts46_to_ascii(domain), want) << "ToASCII of \"" << input << "\"";
    }
    ++checked;
    // The empty domain is for ToASCII only: "https:///x" has the host "x".
    if (domain.empty()) continue;
    auto url = Url::parse("https://" + input + "/x");
    if (want) {
      EXPECT_TRUE(url.ok()) << "host \"" << input << "\": " << (url.ok() ? "" : url.error());
      if (url.ok()) {
        EXPECT_EQ(url->host(), want) << "host \"" << input << "\"";
      }
    } else {
      EXPECT_FALSE(url.ok()) << "host \"" << input << "\" parsed as " << url->href();
    }
  }
  for (const std::string& input : unmet) ADD_FAILURE() << "no case \"" << input << "\" in the data";
  return checked;
}

// UTS #46 conformance as WPT selects it for URL hosts (IdnaTestV2.txt through WPT's converter:
// ToASCII with the URL settings, IPv4-like and STD3-only cases left out).
TEST(Uts46ToAscii, WptIdnaTestV2Data) {
  // The data is Unicode 16.0's; the tables are 17.0's, which assigned CJK Extension J
  // (U+323B0..U+33479): U+32931 and U+32B9A are valid now, as in the pinned Node.
  const std::map<std::string, std::optional<std::string>> newer = {
      {"\U00032931" "20.\u97F3.\uA866" "1.", "xn--20-9802c.xn--0w5a.xn--1-eg4e."},
      {"xn--20-9802c.xn--0w5a.xn--1-eg4e.", "xn--20-9802c.xn--0w5a.xn--1-eg4e."},
      {"xn--9-i0j5967eg3qz.ss", "xn--9-i0j5967eg3qz.ss"},
  };
  const int checked = run_to_ascii_cases(wpt_data("IdnaTestV2.json"), newer);
  std::cout << "IdnaTestV2.json: " << checked << " cases\n";
  EXPECT_GT(checked, 1000);
}

TEST(Uts46ToAscii, WptToAsciiData) {
  const int checked = run_to_ascii_cases(wpt_data("toascii.json"));
  std::cout << "toascii.json: " << checked << " cases\n";
  EXPECT_GT(checked, 40);
}

std::u32string parse_code_points(const std::string& hex) {
  std::u32string out;
  std::istringstream in(hex);
  std::string one;
  while (in >> one) out += static_cast<char32_t>(std::stoul(one, nullptr, 16));
  return out;
}

// NFC against the NormalizationTest cases of the tables' normalisation data (UCD 16.0, which
// Unicode 17.0 left as it was), the compositions Unicode 16 added among them.
TEST(Nfc, NormalizationTestCases) {
  const std::string path =
      std::string(VANTORO_SOURCE_DIR) + "/src/url/testdata/unicode/nfc_test.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "test data not found: " << path;
  std::string line;
  int checked = 0, failed = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t semi = line.find(';');
    ASSERT_NE(semi, std::string::npos) << line;
    const std::u32string source = parse_code_points(line.substr(0, semi));
    const std::u32string want = parse_code_points(line.substr(semi + 1));
    ++checked;
    if (nfc(source) != want || nfc(want) != want) {
      if (++failed <= 10) ADD_FAILURE() << "NFC of " << line.substr(0, semi);
    }
  }
  EXPECT_EQ(failed, 0);
  EXPECT_GT(checked, 19000);
}

// RFC 3492, section 7.1: sample strings and their Punycode.
TEST(Punycode, RfcSamples) {
  const std::vector<std::pair<std::u32string, std::string>> samples = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       U"\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
  };
  for (const auto& [text, code] : samples) {
    EXPECT_EQ(punycode_encode(text), code);
    EXPECT_EQ(punycode_decode(code), text) << code;
  }
  // Digits past the end, overflow and a code point beyond Unicode are refused.
  EXPECT_EQ(punycode_decode("a-b"), std::nullopt);
  EXPECT_EQ(punycode_decode("99999999999"), std::nullopt);
  EXPECT_EQ(punycode_decode("a-9999999"), std::nullopt);
  // i overflows 32 bits in the second digit's step; a decoder that wraps reads U+0101 ("xn--05a").
  EXPECT_EQ(punycode_decode("j6088951z"), std::nullopt);
  EXPECT_FALSE(Url::parse("https://xn--j6088951z/").ok());
  EXPECT_EQ(punycode_decode("ab!"), std::nullopt);
}

}  // namespace
}  // namespace vantoro::url
