/*
 * Checks form decoding and encoding against literal expectations, then feeds encoded pairs back to
 * the decoder and expects the same list, with order and repeated names kept. The tables print the
 * input of a failing row.
 */
#include "url/form_urlencoded.h"

#include <gtest/gtest.h>

namespace vantoro::url {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormDecode, RepeatedNamesPlusAndPercent) {
  // The three escapes are the UTF-8 bytes of one character, so decoding has to join the bytes
  // before it judges them as text.
  EXPECT_EQ(form_decode("a=1&a=2&b=%E4%BD%A0+x"), (Pairs{{"a", "1"}, {"a", "2"}, {"b", "你 x"}}));
}

TEST(FormDecode, Table) {
  struct Case {
    const char* query;
    Pairs want;
  };
  const Case cases[] = {
      {"", {}},
      {"&&", {}},
      {"a", {{"a", ""}}},
      {"&a=b&", {{"a", "b"}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"k=%2B%26%3D", {{"k", "+&="}}},
      {"k=%zz", {{"k", "%zz"}}},        // not an escape: stays literal
      {"k=%4", {{"k", "%4"}}},          // too short: stays literal
      {"k=%4g%", {{"k", "%4g%"}}},
      {"k=%e4%bd%a0", {{"k", "你"}}},   // lower-case hex
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},  // not UTF-8: U+FFFD
      {"%E6%A9%99=%E5%B7%9D", {{"橙", "川"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_decode(c.query), c.want) << c.query;
}

TEST(FormEncode, ComponentTable) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"abcXYZ019*-._", "abcXYZ019*-._"},
      {"你 x", "%E4%BD%A0+x"},
      {"a&b+c=d%e", "a%26b%2Bc%3Dd%25e"},
      {"~!'()", "%7E%21%27%28%29"},
      {"/?#[]@", "%2F%3F%23%5B%5D%40"},
      {"\xff", "%EF%BF%BD"},  // ill-formed UTF-8 is encoded as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode_component(c.in), c.want) << c.in;
}

TEST(FormEncode, RoundTrips) {
  // "%41" comes back unchanged only if its "%" is written as "%25"; otherwise it would decode to
  // "A". The pair of two empty strings is encoded as a bare "=", which is not an empty piece and
  // so is not skipped.
  const Pairs pairs = {{"a", "1"},     {"a", "2"},  {"名 字", "值&+= %"}, {"", ""},
                       {"x", "a+b c"}, {"%41", "~"}, {"k", "橙川灵匣"}};
  const std::string encoded = form_encode(pairs);
  EXPECT_EQ(encoded.find(' '), std::string::npos);
  EXPECT_EQ(form_decode(encoded), pairs);
  EXPECT_EQ(form_encode({{"a", "1"}, {"b", "你 x"}}), "a=1&b=%E4%BD%A0+x");
  EXPECT_EQ(form_encode({}), "");
}

}  // namespace
}  // namespace vantoro::url
