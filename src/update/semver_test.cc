#include "update/semver.h"

#include <gtest/gtest.h>

namespace vantoro::update {
namespace {

Version v(const char* text) { return parse_version(text).value(); }

TEST(Semver, ParsesAndPrintsTheNormalForm) {
  for (const char* text : {"2.0.0", "2.0.1-rc.1", "1.2.3-alpha.beta-x.7+build.007.sha-1",
                           "0.0.0+b", "18446744073709551615.0.0"}) {
    auto r = parse_version(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->to_string(), text);
  }
  auto full = v("1.2.3-rc.4+b.5");
  EXPECT_EQ(full.major, 1u);
  EXPECT_EQ(full.patch, 3u);
  EXPECT_EQ(full.pre, (std::vector<std::string>{"rc", "4"}));
  EXPECT_EQ(full.build, (std::vector<std::string>{"b", "5"}));
}

TEST(Semver, RejectsWhatIsNotASemanticVersion) {
  for (const char* text : {"", "2", "2.0", "2.0.0.0", "v2.0.0", "02.0.0", "2.00.0", "2.0.0-",
                           "2.0.0+", "2.0.0-rc..1", "2.0.0-01", "2.0.0-rc_1", " 2.0.0", "2.0.0 ",
                           "18446744073709551616.0.0", "2.0.-1", "a.b.c", "2.0.0+b..c"}) {
    EXPECT_FALSE(parse_version(text).ok()) << text;
  }
}

TEST(Semver, Precedence) {
  // Each one ranks strictly below the next.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1-0", "1.0.1", "1.2.0", "1.10.0", "2.0.0",
      "2.0.1-rc.1+build.9", "2.0.1", "10.0.0",
  };
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
}

TEST(Semver, BuildMetadataHasNoPrecedenceButCountsForEquality) {
  // Pairs of the same precedence: neither is newer, yet they are different versions.
  const std::pair<const char*, const char*> same_rank[] = {
      {"2.0.0+1", "2.0.0"},           {"2.0.0", "2.0.0+build.5"},  {"1.0.0+build.2", "1.0.0+build.10"},
      {"1.0.0+a", "1.0.0+b"},         {"1.0.0-rc.1+x", "1.0.0-rc.1"}, {"3.1.4+0001", "3.1.4+1"},
  };
  for (const auto& [a, b] : same_rank) {
    EXPECT_FALSE(v(a) > v(b)) << a << " > " << b;
    EXPECT_FALSE(v(a) < v(b)) << a << " < " << b;
    EXPECT_TRUE((v(a) <=> v(b)) == 0) << a << " <=> " << b;
    EXPECT_NE(v(a), v(b)) << a << " == " << b;
  }
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x"));
  EXPECT_GT(v("2.0.1+1"), v("2.0.0+9"));
}

TEST(Semver, StripsAnyNumberOfLeadingVs) {
  EXPECT_EQ(strip_v("vvv2.0.1"), "2.0.1");
  EXPECT_EQ(strip_v("2.0.1"), "2.0.1");
  EXPECT_EQ(strip_v("V2.0.1"), "V2.0.1");
}

}  // namespace
}  // namespace vantoro::update
