#include "common/text.h"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

TEST(ParseUnsigned, StrictRule) {
  struct Case { const char* in; std::optional<uint64_t> want; };
  const Case cases[] = {
      {"9000", 9000}, {"+9000", 9000}, {"0", 0}, {"65535", 65535}, {"65536", std::nullopt},
      {" 9000", std::nullopt}, {"9000 ", std::nullopt}, {"9000x", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},
      {"70000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.in, 65535), c.want) << c.in;
  EXPECT_EQ(parse_unsigned("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_unsigned("18446744073709551616"), std::nullopt);
}

TEST(Utf8, ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("橙川灵匣 ok"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xe6\xa9"));      // truncated
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xe6\xa9z"), "\xEF\xBF\xBDz");  // one maximal subpart, one replacement
  EXPECT_EQ(utf8_lossy("橙"), "橙");
}

// Only the 26 ASCII capitals fold: not the bytes 32 apart from other characters ("@" and "`",
// "[" and "{"), not the bytes of UTF-8 sequences.
TEST(AsciiCase, OnlyAsciiLettersFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true}, {"ABCXYZ", "abcxyz", true}, {"", "", true},
      {"a", "", false}, {"ab", "abc", false}, {"@", "`", false}, {"[", "{", false},
      {"]", "}", false}, {"^", "~", false}, {"\xC3\x89", "\xC3\xA9", false}, {"%2E", "%2e", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_EQ(ascii_lowercase("AZaz@[`{ \xC3\x89"), "azaz@[`{ \xC3\x89");
  static_assert(ascii_lower('Q') == 'q' && ascii_lower('@') == '@' && ascii_lower('\xC9') == '\xC9');
}

TEST(Trim, UnicodeAndAscii) {
  EXPECT_EQ(trim_unicode("\u3000 abc \n\u00a0"), "abc");
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("a b"), "a b");
  EXPECT_EQ(trim_ascii("\t x \r\n"), "x");
  EXPECT_EQ(split_unicode_space(" 12\n34\u300056  "), (std::vector<std::string>{"12", "34", "56"}));
}

}  // namespace
}  // namespace vantoro
