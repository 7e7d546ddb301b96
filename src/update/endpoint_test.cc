/*
 * Compares expanded templates with exact URLs, then checks the refusals: other schemes, text that
 * does not parse and an empty list. Both tests share one set of values and need no network.
 */
#include "update/endpoint.h"

#include <gtest/gtest.h>

namespace vantoro::update {
namespace {

// In field order: target, arch, current_version, bundle_type. The version carries "+" and the
// control byte 0x01, which must come out as %2B and %01.
const EndpointValues kValues{"linux", "x86_64", "2.0.0-rc+b\x01", "app"};

TEST(Endpoint, ExpandsPlainAndPercentEncodedPlaceholders) {
  struct Case {
    const char* template_url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://u.example/download/{{target}}/{{arch}}/latest.json",
       "https://u.example/download/linux/x86_64/latest.json"},
      {"https://u.example/download/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/latest.json",
       "https://u.example/download/linux/x86_64/latest.json"},
      {"https://u.example/{{bundle_type}}?v={{current_version}}",
       "https://u.example/app?v=2.0.0-rc%2Bb%01"},
      {"https://127.0.0.1:18443/download/{{target}}/{{arch}}/latest.json",
       "https://127.0.0.1:18443/download/linux/x86_64/latest.json"},
  };
  for (const auto& c : cases) {
    auto url = expand_endpoint(c.template_url, kValues);
    // Stops before *url is read from a failed result, and names the template.
    ASSERT_TRUE(url.ok()) << c.template_url << ": " << url.error();
    EXPECT_EQ(*url, c.expected);
  }
}

TEST(Endpoint, OnlyHttpsAndAtLeastOne) {
  for (const char* insecure : {"http://u.example/latest.json", "ftp://u.example/x", "file:///x"}) {
    auto url = expand_endpoint(insecure, kValues);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error(), kInsecureEndpoint);
  }
  EXPECT_FALSE(expand_endpoint("not a url", kValues).ok());
  EXPECT_EQ(expand_endpoints({}, kValues).error(), kNoEndpoints);
  // The first entry is valid, so the error has to come from the second.
  EXPECT_EQ(expand_endpoints({"https://a/", "http://b/"}, kValues).error(), kInsecureEndpoint);
}

}  // namespace
}  // namespace vantoro::update
