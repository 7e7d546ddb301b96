/*
 * Checks the generated rules by their effect on sample URLs rather than by their JSON text.
 * effect_of() replays a rule list in order for one URL and resource type, and the tables compare
 * the resulting flags with what a load should meet. The order matters: the exception for the
 * cookie origin works only because it comes after the rule that strips cookies from the whole
 * host.
 */
#include "platform/webkit/content_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "common/json_text.h"

namespace vantoro::platform::webkit {
namespace {

struct Effect {
  bool cookies_blocked = false;
  bool blocked = false;
};

// What the rule list does to one load of `url` as WebKit's resource type `type` ("document" for
// main frames and sub-frames), in WebKit's order: actions accumulate, and a matching
// "ignore-previous-rules" drops what the rules before it did. A trigger without "resource-type"
// matches every type. The url-filter syntax used here is a subset of ECMAScript's, so std::regex
// stands in for WebKit's matcher.
Effect effect_of(const std::string& rules_text, const std::string& url, const std::string& type = "document") {
  // Starts with nothing blocked, so a URL that matches no rule loads with its cookies.
  // `rules_text` must be a real list: the "" that content_rules() gives for no rules is not valid
  // JSON.
  Effect effect;
  for (const Json& rule : Json::parse(rules_text)) {
    const Json& trigger = rule["trigger"];
    if (trigger.contains("resource-type")) {
      const Json& types = trigger["resource-type"];
      if (std::find(types.begin(), types.end(), Json(type)) == types.end()) continue;
    }
    const std::regex filter(trigger["url-filter"].get<std::string>(), std::regex::icase);
    // The search may match anywhere in the URL; it is the leading ^ in the generated filters that
    // ties them to its start.
    if (!std::regex_search(url, filter)) continue;
    const std::string action = rule["action"]["type"];
    if (action == "block-cookies") effect.cookies_blocked = true;
    if (action == "block") effect.blocked = true;
    if (action == "ignore-previous-rules") effect = Effect{};
  }
  return effect;
}

TEST(ContentRules, TheCookieHostIsConfinedToItsOriginAndUnloadableHostsAreBlocked) {
  const std::string rules =
      content_rules("http://127.0.0.1:8787", {"command.vantoro.local"});
  struct Case {
    const char* url;
    bool cookies_blocked;
    bool blocked;
  } cases[] = {
      {"http://127.0.0.1:8787/local/mode", false, false},
      {"http://127.0.0.1:8787/", false, false},
      {"http://127.0.0.1:9999/", true, false},
      {"http://127.0.0.1:87870/", true, false},
      {"http://127.0.0.1:878/", true, false},
      {"https://127.0.0.1:8787/", true, false},
      {"ws://127.0.0.1:8787/socket", false, false},
      {"ws://127.0.0.1:8787", true, false},
      {"wss://127.0.0.1:8787/socket", true, false},
      {"ws://127.0.0.1:9999/socket", true, false},
      {"ws://127.0.0.1:87870/socket", true, false},
      {"ws://127.0.0.1/socket", true, false},
      {"ws://x@127.0.0.1:8787/socket", true, false},
      {"http://127.0.0.1/", true, false},
      {"http://user:pw@127.0.0.1:8787/", true, false},
      {"http://x@127.0.0.1:9999/", true, false},
      {"http://127.0.0.10:8787/", false, false},
      {"http://127.0.0.1.evil.test/", false, false},
      {"https://example.com/?u=http://127.0.0.1:9999/", false, false},
      {"https://command.vantoro.local/start?x=1", false, true},
      {"http://command.vantoro.local:8443/start", false, true},
      {"https://a@command.vantoro.local/start", false, true},
      {"https://command.vantoro.local./start", false, true},
      {"https://command.vantoro.local../start", false, true},
      {"http://127.0.0.1.:9999/", true, false},
      {"https://command.vantoro.local.evil.test/start", false, false},
      {"https://commandxvantoro.local/start", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Effect effect = effect_of(rules, c.url);
    EXPECT_EQ(effect.cookies_blocked, c.cookies_blocked);
    EXPECT_EQ(effect.blocked, c.blocked);
  }
}

TEST(ContentRules, DocumentHostsKeepOutPagesAndFramesButNotTheirSubResources) {
  const std::string rules =
      content_rules("http://127.0.0.1:8787", {"command.vantoro.local"}, {"command.vantoro.local", "app.example.com"});
  // The command host is in both lists. content_rules() then skips its document rule, and the
  // unrestricted block stops its images and sockets too, while app.example.com loses only
  // documents.
  struct Case {
    const char* url;
    const char* type;
    bool blocked;
  } cases[] = {
      {"https://app.example.com/page", "document", true},
      {"http://app.example.com:8080/frame", "document", true},
      {"https://u@app.example.com./page", "document", true},
      {"https://app.example.com/logo.png", "image", false},
      {"https://app.example.com/app.js", "script", false},
      {"https://app.example.com/api", "fetch", false},
      {"https://app.example.com/api", "raw", false},
      {"wss://app.example.com/socket", "websocket", false},
      {"https://command.vantoro.local/start", "document", true},
      {"https://command.vantoro.local/start", "image", true},
      {"wss://command.vantoro.local/start", "websocket", true},
      {"https://app.example.com.evil.test/page", "document", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " as " + c.type);
    const Effect effect = effect_of(rules, c.url, c.type);
    EXPECT_EQ(effect.blocked, c.blocked);
    EXPECT_FALSE(effect.cookies_blocked);
  }
  // Each host has one rule: the command host's full block stands for its documents too.
  size_t document_only = 0;
  // contains() adds 0 or 1, counting the rules limited by resource type; app.example.com supplies
  // the single one.
  for (const Json& rule : Json::parse(rules)) document_only += rule["trigger"].contains("resource-type");
  EXPECT_EQ(document_only, 1u);
}

TEST(ContentRules, NothingToFilterGivesNoListAndOddOriginsConfineNothing) {
  EXPECT_EQ(content_rules("", {}), "");
  EXPECT_EQ(content_rules("not an origin", {}), "");
  // A "/" after the scheme separator disqualifies the origin, so no host is found, no rule is
  // added and the result is "".
  EXPECT_EQ(content_rules("http://127.0.0.1:8787/path", {}), "");
  // The colons inside the brackets must not be taken for the port separator: the host is cut after
  // "]", giving [::1], and its brackets are escaped in the filter.
  const std::string ipv6 = content_rules("http://[::1]:8787", {});
  EXPECT_TRUE(effect_of(ipv6, "http://[::1]:9999/").cookies_blocked);
  EXPECT_FALSE(effect_of(ipv6, "http://[::1]:8787/").cookies_blocked);
  // ":" and "/" have no special meaning in the filter and pass through unescaped.
  EXPECT_EQ(url_filter_literal("a.b:1/[x]*"), "a\\.b:1/\\[x\\]\\*");
}

}  // namespace
}  // namespace vantoro::platform::webkit
