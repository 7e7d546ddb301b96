#include "window/url_functions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "window/view_state.h"

namespace vantoro::window {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

url::Url parsed(std::string_view text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u.ok()) << text;
  return u.ok() ? *u : *url::Url::parse("about:blank");
}

TEST(PageOnGateway, MapsForeignPagesOntoTheGatewayAndKeepsItsOwn) {
  struct Case {
    const char* base;
    const char* target;
    const char* expected;
  } cases[] = {
      // Another host: path, query and fragment move over, nothing else.
      {"http://127.0.0.1:8787", "https://app.example.com/portal/?t=1#x",
       "http://127.0.0.1:8787/portal/?t=1#x"},
      // The base's own path, query and fragment are replaced, the target's user info dropped.
      {"http://127.0.0.1:8787/old?q=1#f", "https://u:p@app.example.com/a", "http://127.0.0.1:8787/a"},
      // Already on the gateway (default port written out counts as the same port): as it is.
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/local/mode?x=1", "http://127.0.0.1:8787/local/mode?x=1"},
      {"http://gw.test", "http://GW.test:80/a/../b", "http://gw.test/b"},
      // Same host, other port or scheme: mapped.
      {"http://127.0.0.1:8787", "http://127.0.0.1:9000/p", "http://127.0.0.1:8787/p"},
      {"http://127.0.0.1:8787", "https://127.0.0.1:8787/p", "http://127.0.0.1:8787/p"},
      // Unparsable target or base: the base text itself.
      {"http://127.0.0.1:8787", "not a url", "http://127.0.0.1:8787"},
      {"http://127.0.0.1:8787", "", "http://127.0.0.1:8787"},
      {"::bad base", "https://a.test/x", "::bad base"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_on_gateway(c.base, c.target), c.expected) << c.base << " + " << c.target;
}

TEST(FreshPage, AppendsTheCacheBustingPairAfterEveryExistingPair) {
  const auto now = system_clock::time_point(milliseconds(1'700'000'000'123));
  struct Case {
    const char* target;
    const char* expected;
  } cases[] = {
      {"https://app.example.com/a?b=1", "http://127.0.0.1:8787/a?b=1&__vantoro=1700000000123"},
      {"https://app.example.com/a?__vantoro=5#top",
       "http://127.0.0.1:8787/a?__vantoro=5&__vantoro=1700000000123#top"},
      // The empty target maps onto the gateway root.
      {"", "http://127.0.0.1:8787/?__vantoro=1700000000123"},
      {"garbage", "http://127.0.0.1:8787/?__vantoro=1700000000123"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uncached_page_on_gateway("http://127.0.0.1:8787", c.target, now), c.expected) << c.target;

  // Before the epoch the number is 0; an unparsable base comes back unchanged.
  EXPECT_EQ(uncached_page_on_gateway("http://127.0.0.1:8787", "/x", system_clock::time_point(milliseconds(-5))),
            "http://127.0.0.1:8787/?__vantoro=0");
  EXPECT_EQ(uncached_page_on_gateway("no base", "https://a.test/", now), "no base");
}

TEST(HostOf, GivesTheNormalisedHostOrNothing) {
  EXPECT_EQ(host_of("https://EXAMPLE.com:8443/x"), "example.com");
  EXPECT_EQ(host_of("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(host_of("https://bücher.example/"), "xn--bcher-kva.example");
  EXPECT_EQ(host_of("mailto:a@b.c"), std::nullopt);
  EXPECT_EQ(host_of("file:///tmp"), std::nullopt);
  EXPECT_EQ(host_of(""), std::nullopt);
  EXPECT_EQ(host_of("not a url"), std::nullopt);
}

TEST(KnownAppHost, MatchesUpstreamAndConfiguredOriginsOnAnyPort) {
  ViewState core;
  core.upstream = "https://app.example.com";
  core.origins = Json::parse(R"([{"origin":"https://crm.example.com"},{"name":"no origin"},
                                   {"origin":5},"https://str.example.com",
                                   {"origin":"http://127.0.0.1:9000"},{"origin":"https://localhost"}])");
  struct Case {
    const char* url;
    bool known;
  } cases[] = {
      {"https://app.example.com/a?b=1", true},
      {"http://APP.example.com:9999/", true},
      {"https://crm.example.com:8443/x", true},
      {"https://other.example.com/", false},
      {"https://str.example.com/", false},        // a bare string element names nothing
      {"http://127.0.0.1:9000/", false},          // loopback never counts
      {"http://localhost/", false},
      {"https://command.vantoro.local/start", false},
      {"mailto:x@app.example.com", false},
      {"data:text/plain,x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(known_app_host(core, parsed(c.url)), c.known) << c.url;
}

TEST(KnownAppHost, OtherSpellingsOfAKnownHostAreKnownToo) {
  ViewState view;
  view.upstream = "https://app.test";
  view.origins = Json::parse(R"([{"origin":"http://10.1.2.3:8080"},{"origin":"https://crm.test."}])");
  struct Case {
    const char* url;
    bool known;
  } cases[] = {
      {"https://app.test./x", true},
      {"https://APP.TEST../x", true},
      {"https://crm.test/x", true},
      {"https://crm.test./x", true},
      {"http://10.1.2.3/", true},
      {"http://[::ffff:10.1.2.3]/", true},
      {"http://[0:0:0:0:0:ffff:a01:203]:9/", true},
      {"http://[::ffff:10.1.2.4]/", false},
      {"http://[::10.1.2.3]/", false},
      {"http://[::1]/", false},
      {"http://[::ffff:127.0.0.1]:9000/", false},  // still loopback
      {"http://localhost./", false},
      {"https://command.vantoro.local./start", false},
      {"https://app.test.evil/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(known_app_host(view, parsed(c.url)), c.known) << c.url;
}

TEST(UnloadableHosts, TheCommandHostThenEveryKnownApplicationHostButNoLoopbackName) {
  ViewState view;
  EXPECT_EQ(unloadable_hosts(view), std::vector<std::string>{"command.vantoro.local"});
  view.upstream = "https://App.test:8443";
  view.origins = Json::parse(R"([{"origin":"https://crm.test."},{"origin":"https://app.test/x"},
      {"origin":"http://[::ffff:10.1.2.3]"},{"origin":"http://127.0.0.1:9000"},
      {"origin":"http://localhost:3000"},{"origin":"http://[::ffff:7f00:1]"},
      {"origin":"https://command.vantoro.local"},{"origin":5},{"name":"no origin"},"text",
      {"origin":"not a url"},{"origin":"http://127.0.0.2:9"}])");
  EXPECT_EQ(unloadable_hosts(view),
            (std::vector<std::string>{"command.vantoro.local", "app.test", "crm.test", "crm.test.",
                                      "10.1.2.3", "[::ffff:a01:203]", "127.0.0.2"}));
  // Every host that counts as known is among them, in one of its forms.
  for (const char* url : {"https://app.test/", "https://crm.test/", "http://10.1.2.3/", "http://127.0.0.2/"}) {
    const auto hosts = unloadable_hosts(view);
    EXPECT_TRUE(known_app_host(view, parsed(url)));
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), comparable_host(*parsed(url).host())), hosts.end()) << url;
  }
  view.origins = Json::parse(R"({"origin":"https://crm.test"})");
  view.upstream = "";
  EXPECT_EQ(unloadable_hosts(view), std::vector<std::string>{"command.vantoro.local"});
}

TEST(ComparableHost, DropsTrailingDotsAndUnmapsIpv4) {
  EXPECT_EQ(comparable_host("app.test."), "app.test");
  EXPECT_EQ(comparable_host("app.test"), "app.test");
  EXPECT_EQ(comparable_host("[::ffff:7f00:1]"), "127.0.0.1");
  EXPECT_EQ(comparable_host("[::ffff:0:0]"), "0.0.0.0");
  EXPECT_EQ(comparable_host("[::ffff:1]"), "[::ffff:1]");
  EXPECT_EQ(comparable_host("[::ffff:12345:1]"), "[::ffff:12345:1]");
  EXPECT_EQ(comparable_host("[2001:db8::1]"), "[2001:db8::1]");
  EXPECT_EQ(comparable_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(comparable_host(""), "");
}

TEST(KnownAppHost, OriginListsThatAreNotArraysNameNoHost) {
  ViewState core;
  const auto url = parsed("https://crm.example.com/");
  for (const char* origins : {R"({"origin":"https://crm.example.com"})", R"("https://crm.example.com")",
                              "null", "5", R"([[{"origin":"https://crm.example.com"}]])",
                              R"([{"origin":["https://crm.example.com"]}])"}) {
    core.origins = Json::parse(origins);
    EXPECT_FALSE(known_app_host(core, url)) << origins;
  }
  core.origins = Json::parse(R"([{"origin":"https://crm.example.com"}])");
  EXPECT_TRUE(known_app_host(core, url));
}

TEST(IsBootPage, EmbeddedAndDevelopmentPagesButNeverTheUpdatePage) {
  struct Case {
    const char* url;
    bool boot;
  } cases[] = {
      {"vantoro://vantoro.localhost/index.html", true},
      {"vantoro://vantoro.localhost/update.html", false},
      {"http://127.0.0.1:1420/", true},
      {"http://127.0.0.1:1420/update.html", false},
      {"http://asset.localhost/x.png", true},
      {"https://vantoro.localhost/index.html", true},
      {"asset://whatever/x", true},
      {"http://127.0.0.1:8787/local/mode", false},
      {"http://127.0.0.1:14200/", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_boot_page(parsed(c.url)), c.boot) << c.url;
}

TEST(IsCommandUrl, OnlyHttpsOnItsDefaultPortOnTheCommandHostWithPathStart) {
  struct Case {
    const char* url;
    bool command;
  } cases[] = {
      {"https://command.vantoro.local/start?origin=x", true},
      {"https://COMMAND.vantoro.local/start", true},
      {"https://command.vantoro.local:443/start", true},
      {"https://command.vantoro.local:8443/start", false},
      {"https://command.vantoro.local/start/", false},
      {"http://command.vantoro.local/start", false},
      {"https://command.vantoro.local/Start", false},
      {"https://command.vantoro.local.evil/start", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_command_url(parsed(c.url)), c.command) << c.url;
}

}  // namespace
}  // namespace vantoro::window
