/*
 * Checks the JSON helpers by exact output, with the nesting limit tried on both sides of its edge.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

TEST(JsonText, LiteralKeepsUtf8AndEscapes) {
  EXPECT_EQ(json_literal("正在启动"), "\"正在启动\"");
  EXPECT_EQ(json_literal("a\"b\\c\n</script>"), "\"a\\\"b\\\\c\\n</script>\"");
  // The byte 0xFF never occurs in UTF-8, so the strict dump throws and the fallback comes back as
  // given.
  EXPECT_EQ(json_literal("bad\xff"), "\"\"");
  EXPECT_EQ(json_literal("bad\xff", "\"保存失败\""), "\"保存失败\"");
}

TEST(JsonText, CompactSortsMembersByBytes) {
  // By first byte, Z is 0x5A, a 0x61, b 0x62 and the last name 0xE4.
  Json v = {{"b", "2"}, {"a", "1"}, {"Z", "0"}, {"\xe4\xbd\xa0", "x"}};
  EXPECT_EQ(json_compact(v), "{\"Z\":\"0\",\"a\":\"1\",\"b\":\"2\",\"你\":\"x\"}");
  EXPECT_EQ(json_compact(Json::object()), "{}");
}

TEST(JsonText, ParseReportsReaderError) {
  std::string err;
  EXPECT_FALSE(json_parse("{nope", &err).has_value());
  EXPECT_FALSE(err.empty());
  auto v = json_parse("{\"a\":1,\"a\":2}", &err);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"], 2);
}

TEST(JsonText, ParseRefusesNestingBeyondTheLimit) {
  // nested(2) gives [[]]. The outermost array has depth 0, so 512 levels reach depth 511 and pass;
  // a 513th opens at 512 and throws.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  std::string err;
  auto at_limit = json_parse(nested(kMaxJsonDepth), &err);
  ASSERT_TRUE(at_limit.has_value()) << err;
  EXPECT_EQ(json_compact(*at_limit), nested(kMaxJsonDepth));
  EXPECT_FALSE(json_parse(nested(kMaxJsonDepth + 1), &err).has_value());
  EXPECT_EQ(err, "JSON 嵌套超过 512 层");
  // Five million levels: refused early, without exhausting the stack.
  EXPECT_FALSE(json_parse(nested(5'000'000), &err).has_value());
  EXPECT_EQ(err, "JSON 嵌套超过 512 层");
}

}  // namespace
}  // namespace vantoro
