#include "platform/frame_classifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantoro::platform {
namespace {

// A navigation hook that records every question and answers from a rule.
struct RecordingHook {
  std::vector<Navigation> asked;
  std::function<bool(const Navigation&)> answer = [](const Navigation&) { return true; };

  FrameClassifier::Hook hook() {
    return [this](const Navigation& n) {
      asked.push_back(n);
      return answer(n);
    };
  }
};

Navigation link(std::string url, std::string referrer = "") {
  Navigation n;
  n.url = std::move(url);
  n.referrer = std::move(referrer);
  return n;
}

TEST(FrameClassifier, TheWindowsOwnLoadIsTheMainFramesOnceAndNeverAskedAsASubFrame) {
  FrameClassifier frames;
  RecordingHook rec;
  frames.own_load("http://127.0.0.1:8787/local/mode");
  // A redirect to the same URL is not the window's own navigation.
  Navigation redirected = link("http://127.0.0.1:8787/local/mode");
  redirected.redirect = true;
  EXPECT_TRUE(frames.decide(redirected, rec.hook()));
  EXPECT_TRUE(frames.decide(link("http://127.0.0.1:8787/local/mode"), rec.hook()));
  EXPECT_TRUE(frames.decide(link("http://127.0.0.1:8787/local/mode"), rec.hook()));
  ASSERT_EQ(rec.asked.size(), 3u);
  EXPECT_FALSE(rec.asked[0].by_shell);
  EXPECT_FALSE(rec.asked[0].main_frame);
  EXPECT_TRUE(rec.asked[1].by_shell);
  EXPECT_TRUE(rec.asked[1].main_frame);
  // Only the first one: a page's later link to the same URL is the page's.
  EXPECT_FALSE(rec.asked[2].by_shell);
  EXPECT_FALSE(rec.asked[2].main_frame);
}

TEST(FrameClassifier, AnAllowedNavigationIsAskedAgainAsTheMainFramesWhenItsLoadBegins) {
  FrameClassifier frames;
  RecordingHook rec;
  frames.committed("http://127.0.0.1:8787/a");
  // The page may not be a page of a known host as the main frame's: it is refused then.
  rec.answer = [](const Navigation& n) { return !n.main_frame; };
  EXPECT_TRUE(frames.decide(link("https://app.example/x?y=1", "http://127.0.0.1:8787/a"), rec.hook()));
  ASSERT_EQ(rec.asked.size(), 1u);
  EXPECT_FALSE(rec.asked[0].main_frame);
  EXPECT_EQ(rec.asked[0].document_url, "http://127.0.0.1:8787/a");

  EXPECT_FALSE(frames.main_frame_request("https://app.example/x?y=1", rec.hook()));
  ASSERT_EQ(rec.asked.size(), 2u);
  EXPECT_TRUE(rec.asked[1].main_frame);
  EXPECT_EQ(rec.asked[1].url, "https://app.example/x?y=1");
  EXPECT_EQ(rec.asked[1].referrer, "http://127.0.0.1:8787/a");
  EXPECT_EQ(rec.asked[1].document_url, "http://127.0.0.1:8787/a");
  // Asked once: the next request of that URL (a reload) is no longer one decided unclassified.
  EXPECT_TRUE(frames.main_frame_request("https://app.example/x?y=1", rec.hook()));
  EXPECT_EQ(rec.asked.size(), 2u);
  // A main-frame request nobody decided (a history load) goes on unasked.
  EXPECT_TRUE(frames.main_frame_request("https://other.example/", rec.hook()));
  EXPECT_EQ(rec.asked.size(), 2u);
}

TEST(FrameClassifier, TheNewestNavigationOfAUrlIsTheOneAskedAndOnlyABoundedNumberAreKept) {
  FrameClassifier frames(3);
  RecordingHook rec;
  frames.decide(link("https://a.example/", "first"), rec.hook());
  frames.decide(link("https://a.example/", "second"), rec.hook());
  frames.decide(link("https://b.example/"), rec.hook());
  frames.decide(link("https://c.example/"), rec.hook());  // the first a.example goes
  rec.asked.clear();
  frames.main_frame_request("https://a.example/", rec.hook());
  ASSERT_EQ(rec.asked.size(), 1u);
  EXPECT_EQ(rec.asked[0].referrer, "second");
  frames.main_frame_request("https://a.example/", rec.hook());
  EXPECT_EQ(rec.asked.size(), 1u);
}

TEST(FrameClassifier, ARefusedNavigationGoesOnOnlyToAHostTheRulesStop) {
  struct Case {
    const char* url;
    bool rules_active;
    bool goes_on;
    bool asked_as_main_frame_on_failure;
  };
  const Case cases[] = {
      {"https://command.vantoro.local/start?m=1", true, true, true},
      {"https://command.vantoro.local/start?m=1", false, false, false},
      {"https://elsewhere.example/start", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.rules_active ? " with rules" : " without rules"));
    FrameClassifier frames;
    frames.set_unloadable_hosts({"command.vantoro.local"});
    frames.set_rules_active(c.rules_active);
    RecordingHook rec;
    rec.answer = [](const Navigation&) { return false; };
    EXPECT_EQ(frames.decide(link(c.url), rec.hook()), c.goes_on);
    ASSERT_EQ(rec.asked.size(), 1u);
    EXPECT_FALSE(rec.asked[0].main_frame);
    frames.main_frame_failed(c.url, true, rec.hook());
    ASSERT_EQ(rec.asked.size(), c.asked_as_main_frame_on_failure ? 2u : 1u);
    if (c.asked_as_main_frame_on_failure) {
      EXPECT_TRUE(rec.asked[1].main_frame);
    }
  }
}

// A changed list compiles while the rules for the older one stay in force: a host only the new list
// holds is refused at once, whatever the hook says, until the new rules are in force; a host both
// lists hold goes on to the rules in force, and a host the new list dropped is no longer refused.
TEST(FrameClassifier, AHostAddedWhileTheNewRulesCompileIsRefusedAtOnceUntilTheyAreInForce) {
  const std::string kept = "https://kept.example/page";
  const std::string added = "https://added.example/page";
  const std::string dropped = "https://dropped.example/page";
  struct Case {
    const char* when;
    bool new_rules_in_force;
    bool hook_allows;
    const std::string& url;
    bool goes_on;
  };
  const Case cases[] = {
      {"compiling", false, false, added, false},   {"compiling", false, true, added, false},
      {"compiling", false, false, kept, true},     {"compiling", false, true, dropped, true},
      {"compiling", false, false, dropped, true},  {"in force", true, false, added, true},
      {"in force", true, true, added, true},       {"in force", true, false, dropped, false},
      {"in force", true, true, dropped, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " while the new rules are " + c.when + (c.hook_allows ? ", hook allows" : ""));
    FrameClassifier frames;
    frames.set_unloadable_hosts({"kept.example", "dropped.example"});
    frames.set_rules_active(true);
    frames.set_unloadable_hosts({"kept.example", "added.example"});
    if (c.new_rules_in_force) frames.set_rules_active(true);
    RecordingHook rec;
    rec.answer = [&c](const Navigation&) { return c.hook_allows; };
    EXPECT_EQ(frames.decide(link(c.url), rec.hook()), c.goes_on);
    EXPECT_EQ(rec.asked.size(), 1u);
    // The window's own load of such a host is refused at once too.
    frames.own_load(c.url);
    EXPECT_EQ(frames.decide(link(c.url), rec.hook()), c.goes_on && c.hook_allows);
  }
}

TEST(FrameClassifier, UnloadableHostsMatchTheParsedHostOnAnySchemeAndPort) {
  FrameClassifier frames;
  frames.set_unloadable_hosts({"command.vantoro.local", "[::1]", "app.example"});
  const std::pair<const char*, bool> cases[] = {
      {"https://command.vantoro.local/start", true},
      {"https://COMMAND.Vantoro.Local:8443/start", true},
      {"http://user:pw@command.vantoro.local/", true},
      {"ws://app.example/socket", true},
      {"http://[0:0::1]:9/", true},
      {"https://app.example./", true},
      {"https://APP.example../", true},
      {"https://command.vantoro.local.evil.example/", false},
      {"https://evil-command.vantoro.local/", false},
      {"https://example/?command.vantoro.local", false},
      {"data:text/html,command.vantoro.local", false},
      {"not a url", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(frames.unloadable(url), expected) << url;
  FrameClassifier none;
  EXPECT_FALSE(none.unloadable("https://command.vantoro.local/start"));
}

TEST(FrameClassifier, TheHookHearsWhetherTheFrameIsKnown) {
  FrameClassifier frames;
  RecordingHook rec;
  frames.own_load("http://127.0.0.1:8787/");
  frames.decide(link("http://127.0.0.1:8787/"), rec.hook());
  frames.decide(link("http://127.0.0.1:8787/next"), rec.hook());
  frames.main_frame_request("http://127.0.0.1:8787/next", rec.hook());
  ASSERT_EQ(rec.asked.size(), 3u);
  EXPECT_TRUE(rec.asked[0].frame_known);  // the window's own load
  EXPECT_FALSE(rec.asked[1].frame_known);
  EXPECT_TRUE(rec.asked[2].frame_known);
  EXPECT_TRUE(rec.asked[2].main_frame);
}

TEST(FrameClassifier, DocumentsOfAnotherOriginLetIntoTheCurrentDocumentAreReported) {
  const std::string gateway = "http://127.0.0.1:8787";
  FrameClassifier frames(2);
  RecordingHook rec;
  rec.answer = [](const Navigation& n) { return n.url.find("refused") == std::string::npos; };
  auto foreign_now = [&] {
    rec.asked.clear();
    frames.decide(link(gateway + "/probe"), rec.hook());
    frames.main_frame_request(gateway + "/probe", rec.hook());  // not left behind as a frame
    return rec.asked.at(0).foreign_frames;
  };
  frames.committed(gateway + "/page");
  EXPECT_FALSE(foreign_now());
  // Same-origin frames, frames the document writes itself, and a refused frame count for nothing.
  for (const std::string& url : {gateway + "/framed", std::string("about:blank"),
                                 std::string("about:srcdoc"), std::string("https://refused.example/")}) {
    frames.decide(link(url), rec.hook());
    EXPECT_FALSE(foreign_now()) << url;
  }
  // Another port, another host, an opaque document: foreign.
  for (const std::string& url : {std::string("http://127.0.0.1:9/x"),
                                 std::string("https://elsewhere.example/"),
                                 std::string("data:text/html,x")}) {
    FrameClassifier fresh;
    fresh.committed(gateway + "/page");
    RecordingHook r;
    fresh.decide(link(url), r.hook());
    fresh.decide(link(gateway + "/next"), r.hook());
    ASSERT_EQ(r.asked.size(), 2u);
    EXPECT_TRUE(r.asked[1].foreign_frames) << url;
  }
  // A foreign navigation that turns out to be the main frame's counts no more once its load begins.
  frames.decide(link("https://elsewhere.example/"), rec.hook());
  EXPECT_TRUE(foreign_now());
  frames.main_frame_request("https://elsewhere.example/", rec.hook());
  EXPECT_FALSE(foreign_now());
  // One that is forgotten before its load begins stays counted until the next document.
  frames.decide(link("https://elsewhere.example/a"), rec.hook());
  frames.decide(link(gateway + "/b"), rec.hook());
  frames.decide(link(gateway + "/c"), rec.hook());
  frames.main_frame_request("https://elsewhere.example/a", rec.hook());
  EXPECT_TRUE(foreign_now());
  frames.committed(gateway + "/other");
  EXPECT_FALSE(foreign_now());
}

TEST(FrameClassifier, ARedirectTheRulesStoppedIsTheMainFramesWhenItsLoadFailsAtTheUrlThatRedirected) {
  const std::string gateway = "http://127.0.0.1:8787";
  const std::string known = "https://app.example/p?x=1";
  FrameClassifier frames;
  frames.set_unloadable_hosts({"app.example"});
  frames.set_rules_active(true);
  RecordingHook rec;
  rec.answer = [](const Navigation& n) { return n.url.find("app.example") == std::string::npos; };
  Navigation redirected = link(known);
  redirected.redirect = true;
  // A frame of the old document is redirected there while no main-frame load runs.
  EXPECT_TRUE(frames.decide(redirected, rec.hook()));
  // The main frame's load of a gateway page is redirected there too.
  EXPECT_TRUE(frames.decide(link(gateway + "/go"), rec.hook()));
  EXPECT_TRUE(frames.main_frame_request(gateway + "/go", rec.hook()));
  EXPECT_TRUE(frames.decide(redirected, rec.hook()));
  rec.asked.clear();
  // A failure that no rule caused, or at another URL, tells nothing.
  frames.main_frame_failed(gateway + "/go", false, rec.hook());
  frames.main_frame_failed(gateway + "/elsewhere", true, rec.hook());
  EXPECT_TRUE(rec.asked.empty());
  frames.main_frame_failed(gateway + "/go", true, rec.hook());
  ASSERT_EQ(rec.asked.size(), 1u);
  EXPECT_EQ(rec.asked[0].url, known);
  EXPECT_TRUE(rec.asked[0].main_frame);
  EXPECT_TRUE(rec.asked[0].redirect);
  // The frame's redirect, decided under no main-frame request, is never taken for the main frame's.
  rec.asked.clear();
  frames.main_frame_failed(gateway + "/go", true, rec.hook());
  EXPECT_TRUE(rec.asked.empty());
}

}  // namespace
}  // namespace vantoro::platform
