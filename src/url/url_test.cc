/*
 * Checks Url through its public interface: mutators, host comparison, accessors, parsing and
 * reads_as_written. Most tests walk a table of inputs and expected values, and the failure message
 * prints the input. must_parse turns text into a Url, and expect_stable confirms after a mutation
 * that the result survives being serialised and parsed again.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include "url/form_urlencoded.h"

namespace vantoro::url {
namespace {

Url must_parse(std::string_view text) {
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller goes on with an empty Url, and the test is already marked as failed.
  auto r = Url::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Url();
}

// A mutated URL must serialise to a text that parses back to the same URL.
void expect_stable(const Url& u) {
  auto again = Url::parse(u.href());
  ASSERT_TRUE(again.ok()) << u.href();
  EXPECT_EQ(again->href(), u.href());
  // Equal hrefs are not enough: operator== also compares the stored fields, such as the kind of
  // host and whether the path is opaque, which two URLs with the same text could hold differently.
  EXPECT_TRUE(again.value() == u) << u.href();
}

TEST(UrlAppendQueryPair, AfterExistingEmptyAndNoQuery) {
  struct Case {
    const char* url;
    const char* name;
    const char* value;
    const char* want;
  };
  // Covers an existing query, an empty one and none, plus a fragment that must stay behind the new
  // pair. A repeated name is appended and does not replace the earlier one. In the value "你 好&a+b"
  // the space becomes "+", so the literal "+" has to become "%2B".
  const Case cases[] = {
      {"http://127.0.0.1:8787/a?b=1", "__vantoro", "1700000000000",
       "http://127.0.0.1:8787/a?b=1&__vantoro=1700000000000"},
      {"http://127.0.0.1:8787/a?", "k", "v", "http://127.0.0.1:8787/a?k=v"},
      {"http://127.0.0.1:8787/a", "k", "v", "http://127.0.0.1:8787/a?k=v"},
      {"http://127.0.0.1:8787/a?__vantoro=1#top", "__vantoro", "2",
       "http://127.0.0.1:8787/a?__vantoro=1&__vantoro=2#top"},
      {"http://h/?x=1", "名", "你 好&a+b", "http://h/?x=1&%E5%90%8D=%E4%BD%A0+%E5%A5%BD%26a%2Bb"},
      {"app://localhost/update.html", "version", "2.1.0 beta",
       "app://localhost/update.html?version=2.1.0+beta"},
  };
  for (const auto& c : cases) {
    Url u = must_parse(c.url);
    u.append_query_pair(c.name, c.value);
    EXPECT_EQ(u.href(), c.want) << c.url;
    expect_stable(u);
  }
  Url u = must_parse("http://h/?x=1");
  // The value holds the characters that separate pairs. Were "&" or "=" left bare, form_decode
  // would split or cut the value, and the count of two or the comparison would fail.
  u.append_query_pair("v", "你 &+=");
  const auto pairs = form_decode(*u.query());
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"v", "你 &+="}));
}

TEST(UrlCopyPathQueryFragment, ReplacesNotExtends) {
  // The port differs from the target's on purpose: 8787 must survive, because scheme, host and
  // port belong to the URL being changed.
  Url base = must_parse("http://127.0.0.1:8787/old/path?old=1#old");
  const Url target = must_parse("https://user:pw@example.com:8443/portal/?t=1#x");
  base.copy_path_query_fragment_from(target);
  EXPECT_EQ(base.href(), "http://127.0.0.1:8787/portal/?t=1#x");  // user and password dropped
  expect_stable(base);

  // The parser gives this target the path "/" and neither query nor fragment. Copying the empty
  // optionals is what clears "?t=1" and "#x" from the step before.
  base.copy_path_query_fragment_from(must_parse("https://example.com"));
  EXPECT_EQ(base.href(), "http://127.0.0.1:8787/");  // no query, no fragment left over

  // An opaque path becomes one path segment, encoded as a path.
  base.copy_path_query_fragment_from(must_parse("mailto:a b@c?s=1"));
  // The space is in the path set and becomes "%20"; "@" is not and stays. The leading "/" is what
  // makes the opaque text a path under the host.
  EXPECT_EQ(base.href(), "http://127.0.0.1:8787/a%20b@c?s=1");
  expect_stable(base);

  // A URL without a host takes the other path as it is, even one starting with "//".
  Url opaque = must_parse("sc:x");
  opaque.copy_path_query_fragment_from(must_parse("sc:/.//p?q"));
  EXPECT_EQ(opaque.href(), "sc:/.//p?q");
  expect_stable(opaque);
}

TEST(UrlSetQueryFragment, EncodesWhatMustBeEncoded) {
  Url u = must_parse("http://h/p");
  // http is special, so "'" becomes "%27"; a non-special scheme would keep it. "%41" passes
  // unchanged because the query sets do not hold "%".
  u.set_query("a b'%41");
  u.set_fragment("x y`");
  EXPECT_EQ(u.href(), "http://h/p?a%20b%27%41#x%20y%60");
  expect_stable(u);
  u.set_query(std::nullopt);
  u.set_fragment("");
  // nullopt drops the "?" altogether, while the empty string keeps a bare "#". The two checks
  // below tell these states apart through the accessors.
  EXPECT_EQ(u.href(), "http://h/p#");
  EXPECT_EQ(u.query(), std::nullopt);
  EXPECT_EQ(u.fragment(), "");

  // An opaque path ends in an escaped space when a query or fragment follows, so removing them
  // leaves a URL that parses back to itself.
  Url o = must_parse("sc:a  ?q#f");
  // Of the two spaces only the last is escaped.
  EXPECT_EQ(o.pathname(), "a %20");
  o.set_query(std::nullopt);
  EXPECT_EQ(o.href(), "sc:a %20#f");
  o.set_fragment(std::nullopt);
  // The parser strips spaces from the end of its input, so a bare space here would be lost on the
  // next parse, and expect_stable would fail.
  EXPECT_EQ(o.href(), "sc:a %20");
  expect_stable(o);
}

TEST(UrlSameHost, KindAndValue) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"http://EXAMPLE.com/", "https://example.com:8443/x", true},  // ports do not matter
      {"http://例子.测试/", "http://xn--fsqu00a.xn--0zwm56d/", true},
      {"http://1.2.3.4/", "http://0x01020304/", true},
      {"http://[::1]/", "http://[0:0::1]/", true},
      {"sc://host/", "http://host/", false},  // opaque host against domain
      {"http://example.com/", "http://example.org/", false},
      {"file:///a", "file://localhost/b", true},  // both the empty host
      {"mailto:x", "data:,x", true},              // both null
      {"mailto:x", "file:///x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(must_parse(c.a).same_host(must_parse(c.b)), c.same) << c.a << " vs " << c.b;
  }
}

TEST(UrlAccessors, HostKindPortAndOrigin) {
  struct Case {
    const char* url;
    HostKind kind;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    std::optional<uint16_t> port_or_default;
    const char* origin;
  };
  // The first row writes the default port: port drops 443 and port_or_default supplies it again.
  // The scheme "sc" has no default, so its 7 is kept in both. An opaque host keeps its upper case.
  // The blob row has no host of its own, yet takes an origin from the URL inside it.
  const Case cases[] = {
      {"https://例子.测试:443/x", HostKind::kDomain, "xn--fsqu00a.xn--0zwm56d", std::nullopt, 443,
       "https://xn--fsqu00a.xn--0zwm56d"},
      {"http://127.0.0.1:8787/", HostKind::kIPv4, "127.0.0.1", 8787, 8787, "http://127.0.0.1:8787"},
      {"ws://[::1]/", HostKind::kIPv6, "[::1]", std::nullopt, 80, "ws://[::1]"},
      {"sc://Host:7/", HostKind::kOpaque, "Host", 7, 7, "null"},
      {"sc:///x", HostKind::kEmpty, "", std::nullopt, std::nullopt, "null"},
      {"file:///etc", HostKind::kEmpty, "", std::nullopt, std::nullopt, "null"},
      {"data:,x", HostKind::kNone, std::nullopt, std::nullopt, std::nullopt, "null"},
      {"blob:https://a.example:8443/id", HostKind::kNone, std::nullopt, std::nullopt, std::nullopt,
       "https://a.example:8443"},
  };
  for (const auto& c : cases) {
    const Url u = must_parse(c.url);
    EXPECT_EQ(u.host_kind(), c.kind) << c.url;
    EXPECT_EQ(u.host(), c.host) << c.url;
    EXPECT_EQ(u.port(), c.port) << c.url;
    EXPECT_EQ(u.port_or_default(), c.port_or_default) << c.url;
    EXPECT_EQ(u.origin(), c.origin) << c.url;
    // The expected flag is taken from the origin column, which ties the two methods together:
    // origin must give "null" exactly when has_opaque_origin is true.
    EXPECT_EQ(u.has_opaque_origin(), std::string(c.origin) == "null") << c.url;
  }
}

TEST(UrlParse, IllFormedUtf8CountsAsReplacement) {
  // Each part holds one broken sequence: a byte that can never occur in UTF-8, a lead byte without
  // its follower, and a three-byte character cut after two. Each gives a single U+FFFD, which is
  // EF BF BD in UTF-8.
  EXPECT_EQ(must_parse("http://h/\xff?\xc3#\xe6\xa9").href(),
            "http://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(Url::can_parse("http://\xff/"));  // U+FFFD is not allowed in a domain
  // The escape in a domain is decoded before the host is checked, so "%ff" fails just like the raw
  // byte.
  EXPECT_FALSE(Url::can_parse("http://a%ff/"));
  // An opaque host is percent-encoded rather than checked as a domain, so here the replacement
  // character is accepted.
  EXPECT_EQ(must_parse("sc://\xff/").host(), "%EF%BF%BD");
  // The explicit length of 12 keeps the NUL and the "b"; built from the bare literal, the view
  // would end at the NUL.
  EXPECT_EQ(must_parse(std::string_view("http://h/a\0b", 12)).pathname(), "/a%00b");
}

TEST(UrlParse, FailureNamesTheInput) {
  // In turn: an unclosed IPv6 bracket, no scheme and no base, a port above 65535, a space in the
  // host, and empty input, whose message must still show the empty quotes.
  const char* inputs[] = {"http://[::1", "no scheme", "http://h:99999/", "https://a b/", ""};
  for (const char* in : inputs) {
    auto r = Url::parse(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_NE(r.error().find(std::string("“") + in + "”"), std::string::npos) << r.error();
    EXPECT_FALSE(Url::can_parse(in));
  }
}

TEST(UrlParse, RelativeToBase) {
  const Url base = must_parse("http://127.0.0.1:8787/local/mode?x=1#y");
  struct Case {
    const char* in;
    const char* want;
  };
  // "other" replaces the last segment, "mode". Surplus ".." segments stop at the root. "?q" keeps
  // the path, and "#f" keeps path and query. "https:rel" is not relative here: its scheme differs
  // from the base's http, so "rel" becomes the host.
  const Case cases[] = {
      {"/a?b=1", "http://127.0.0.1:8787/a?b=1"},
      {"other", "http://127.0.0.1:8787/local/other"},
      {"../../../up", "http://127.0.0.1:8787/up"},
      {"?q", "http://127.0.0.1:8787/local/mode?q"},
      {"#f", "http://127.0.0.1:8787/local/mode?x=1#f"},
      {"//other.example:80/p", "http://other.example/p"},
      {"https:rel", "https://rel/"},
  };
  for (const auto& c : cases) {
    auto r = Url::parse(c.in, &base);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r->href(), c.want) << c.in;
  }
}

// The engine's serialisation of a URL against the parser's reading of that same text: equal where
// both read it alike, different where the text is not what the parser makes of it.
TEST(UrlReadsAsWritten, SchemeHostAndPortOfAnotherSerialisation) {
  struct Case {
    const char* text;
    bool alike;
  };
  const Case cases[] = {
      {"https://xn--fsqu00a.xn--0zwm56d/a?b#c", true},
      {"http://127.0.0.1:8787/local/mode", true},
      {"http://user:pw@example.com:8080/", true},
      {"http://a%40b@example.com/", true},
      {"ws://[::ffff:7f00:1]:81/", true},
      {"file:///tmp/x", true},
      {"file://server/share", true},
      {"about:blank", true},
      {"data:text/plain,hi", true},
      {"blob:https://example.com/0f4e", true},
      {"vantoro://localhost/index.html", true},
      {"sc://host:1/?q", true},
      {"web+demo:/.//not-a-host/", true},
      {"http://example.com./x", true},
      // What a parser that read otherwise would have written.
      {"HTTP://example.com/", false},
      {"http://EXAMPLE.com/", false},
      {"http://example.com:80/", false},
      {"http://0x7f.1/", false},
      {"http://[0:0::1]/", false},
      {"https://\u00fc.example/", false},
      {"http://XN--LS8H.example/", false},
      {"http://ex%61mple.com/", false},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url.ok()) << c.text;
    EXPECT_EQ(reads_as_written(*url, c.text), c.alike) << c.text << " read as " << url->href();
  }
  // A text of another scheme, or with a host where the URL has none, never reads alike.
  auto https = Url::parse("https://example.com/");
  ASSERT_TRUE(https.ok());
  EXPECT_FALSE(reads_as_written(*https, "http://example.com/"));
  // Parsed by itself, this text would give the same URL, but without "//" it spells out no host,
  // while the URL has one.
  EXPECT_FALSE(reads_as_written(*https, "https:example.com/"));
  EXPECT_FALSE(reads_as_written(*https, "https://example.com:443/"));
  auto blank = Url::parse("about:blank");
  ASSERT_TRUE(blank.ok());
  // The text has a "//" and the host "blank", but in about:blank that word is the path and the
  // host is null.
  EXPECT_FALSE(reads_as_written(*blank, "about://blank"));
}

}  // namespace
}  // namespace vantoro::url
