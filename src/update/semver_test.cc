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

// Build metadata breaks a tie last: a build-only release is newer than the same version without
// a build or with a lower one, and only the very same version is equal.
TEST(Semver, BuildMetadataBreaksTheTieLast) {
  struct Case {
    const char *lower, *higher;
  } cases[] = {
      {"2.0.0", "2.0.0+1"},
      {"2.0.0+1", "2.0.0+2"},
      {"2.0.0+2", "2.0.0+10"},              // numeric identifiers numerically
      {"2.0.0+1", "3.1.4+0001"},            // the numbers come first
      {"3.1.4+1", "3.1.4+0001"},            // same value: the longer spelling above
      {"1.0.0+9", "1.0.0+a"},               // numeric below alphanumeric
      {"1.0.0+a", "1.0.0+b"},
      {"1.0.0+build", "1.0.0+build.1"},     // a shorter list below a longer one
      {"1.0.0-rc.1+x", "1.0.0-rc.2"},       // the pre-release decides before the build
      {"1.0.0-rc.1", "1.0.0-rc.1+x"},
      {"1.0.0-rc.1+zzz", "1.0.0"},
      {"2.0.0+999", "2.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    EXPECT_LT(v(c.lower), v(c.higher));
    EXPECT_GT(v(c.higher), v(c.lower));
    EXPECT_NE(v(c.lower), v(c.higher));
    EXPECT_TRUE((v(c.lower) <=> v(c.higher)) != 0);
  }
  for (const char* same : {"2.0.0", "2.0.0+1", "1.0.0-rc.1+x.007"}) {
    EXPECT_TRUE((v(same) <=> v(same)) == 0) << same;
    EXPECT_EQ(v(same), v(same));
  }
}

TEST(Semver, StripsAnyNumberOfLeadingVs) {
  EXPECT_EQ(strip_v("vvv2.0.1"), "2.0.1");
  EXPECT_EQ(strip_v("2.0.1"), "2.0.1");
  EXPECT_EQ(strip_v("V2.0.1"), "V2.0.1");
}

}  // namespace
}  // namespace vantoro::update
