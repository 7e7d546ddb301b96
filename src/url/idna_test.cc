#include "url/idna.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
      {"CheckBidi", "1.\u05D0", std::nullopt},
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

}  // namespace
}  // namespace vantoro::url
