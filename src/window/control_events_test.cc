#include "window/control_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/gateway_process.h"
#include "tests/support/window/window_fixture.h"

namespace vantoro::window::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using Kind = ControlLine::Kind;

const std::string kRefreshScript =
    "window.dispatchEvent && window.dispatchEvent(new Event('chat:refresh'))";

TEST(ControlLines, AreMatchedBytewise) {
  struct Case {
    std::string line;
    Kind kind;
    std::string argument;
  } cases[] = {
      {"vantoro-refresh", Kind::kRefresh, ""},
      {"vantoro-refresh ", Kind::kIgnored, ""},
      {" vantoro-refresh", Kind::kIgnored, ""},
      {"VANTORO-REFRESH", Kind::kIgnored, ""},
      {"vantoro-refreshx", Kind::kIgnored, ""},
      {"vantoro-navigate https://a.test/", Kind::kNavigate, "https://a.test/"},
      {"vantoro-navigate ", Kind::kNavigate, ""},
      {"vantoro-navigate   x ", Kind::kNavigate, "  x "},
      {"vantoro-navigate", Kind::kIgnored, ""},
      {"vantoro-navigate\thttps://a.test/", Kind::kIgnored, ""},
      {"Vantoro-navigate https://a.test/", Kind::kIgnored, ""},
      {"vantoro-pick-dir   w1  ", Kind::kPickDir, "w1"},
      {"vantoro-pick-dir w 2", Kind::kPickDir, "w 2"},
      {"vantoro-pick-dir ", Kind::kIgnored, ""},
      {"vantoro-pick-dir  \t ", Kind::kIgnored, ""},
      {"vantoro-pick-dir", Kind::kIgnored, ""},
      {"vantoro-pick-dirw1", Kind::kIgnored, ""},
      {"vantoro-ready http://127.0.0.1:8787", Kind::kIgnored, ""},
      {"", Kind::kIgnored, ""},
      {std::string("vantoro-refresh\0", 16), Kind::kIgnored, ""},
      {"vantoro-pick-dir \xff\xfe", Kind::kPickDir, "\xff\xfe"},
  };
  for (const auto& c : cases) {
    auto got = classify_control_line(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.argument, c.argument) << c.line;
  }
}

TEST(LocalPathOfUri, OnlyLocalFileUrisNameAPath) {
  struct Case {
    const char* uri;
    const char* path;
  } cases[] = {
      {"file:///home/u/my%20work", "/home/u/my work"},
      {"file://localhost/srv/%E5%B7%A5%E4%BD%9C", "/srv/工作"},
      {"file://LOCALHOST/x", "/x"},
      {"file://server/share", ""},
      {"smb://server/share", ""},
      {"https://example.com/dir", ""},
      {"not a uri", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path_of_uri(c.uri), c.path) << c.uri;
}

// What the window was asked to do, in order, as the control lines' order table reads it: "navigate
// PATH" (the gateway page, without its cache-busting pair), "loaded PATH" (the web view finished
// loading it) and "refresh".
std::string effect_path(const std::string& base, std::string url) {
  if (url.starts_with(base)) url = url.substr(base.size());
  if (auto at = url.find("__vantoro="); at != std::string::npos) url = url.substr(0, at - 1);
  return url;
}

class ControlEvents : public WindowFixture {
 protected:
  // The answers the stand-in has seen, as "id path" (ids and paths here have no blanks).
  std::vector<std::string> answer_texts() {
    std::vector<std::string> out;
    for (const auto& seen : gateway.seen("POST", "/local/workspace/picked")) {
      const Json body = Json::parse(seen.body);
      out.push_back(body["id"].get<std::string>() + " " + body["path"].get<std::string>());
    }
    return out;
  }

  std::shared_ptr<FolderChoices> choices = std::make_shared<FolderChoices>();

  // Runs the reader on `lines` on a thread of its own while the test thread plays the main thread
  // and the web view, which finishes loading every page it is told to open (when `loads`). Returns
  // the window's effects in order. Bounded: 30 s.
  std::vector<std::string> drive(vantoro::testing::FakeWindow& window, const std::vector<std::string>& lines,
                                 bool loads = true) {
    auto [tx, rx] = make_channel<std::string>();
    for (const auto& line : lines) tx.send(line);
    tx.close();
    return drive_reader(window, std::move(rx), loads);
  }
  std::vector<std::string> drive_reader(vantoro::testing::FakeWindow& window, Receiver<std::string> rx,
                                        bool loads = true) {
    std::atomic<bool> done{false};
    std::thread reader([&, rx = std::move(rx)]() mutable {
      watch_events(std::move(rx), main);
      done = true;
    });
    std::vector<std::string> effects;
    size_t seen = window.log().size();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < until;) {
      const int ran = app.run_pending();
      const auto log = window.log();
      std::vector<std::string> loaded;
      for (; seen < log.size(); ++seen) {
        const std::string& entry = log[seen];
        if (entry.starts_with("navigate ")) {
          const std::string url = entry.substr(9);
          effects.push_back("navigate " + effect_path(gateway.base(), url));
          if (loads) loaded.push_back(url);
        } else if (entry == "eval " + kRefreshScript) {
          effects.push_back("refresh");
        }
      }
      for (const auto& url : loaded) {
        effects.push_back("loaded " + effect_path(gateway.base(), url));
        window.options().hooks.page_load(platform::PageLoad::kFinished, url);
      }
      quiet = (done && ran == 0 && loaded.empty()) ? quiet + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reader.join();
    return effects;
  }

  std::shared_ptr<vantoro::testing::FakeWindow> on_an_application_page() {
    auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
    hand_over(*window);
    app.run_pending();
    const auto navs = window->log_of("navigate ");
    window->options().hooks.page_load(platform::PageLoad::kFinished, navs.back());
    window->clear_log();
    gateway.answer_json("GET /local/settings", R"({"data":{"Origins":[{"origin":"https://n.test"}]}})");
    return window;
  }
};

TEST_F(ControlEvents, PickDirectoryPostsTheIdAndThePathText) {
  auto window = open_with(R"({"data":{}})");
  struct Case {
    std::optional<platform::FolderChoice> choice;
    const char* body;
  } cases[] = {
      {platform::FolderChoice{std::filesystem::path("/home/u/项目 A"), std::nullopt},
       R"({"id":"w1","path":"/home/u/项目 A"})"},
      {std::nullopt, R"({"id":"w1","path":""})"},
      {platform::FolderChoice{std::nullopt, std::string("file:///tmp/a%20b")}, R"({"id":"w1","path":"/tmp/a b"})"},
      {platform::FolderChoice{std::nullopt, std::string("sftp://host/tmp")}, R"({"id":"w1","path":""})"},
  };
  for (const auto& c : cases) platform.answer_folder(c.choice);
  for (size_t i = 0; i < std::size(cases); ++i) {
    pick_directory(main, "w1", choices);
    // The answer is posted from the blocking pool, never from the thread the dialog answered on.
    EXPECT_EQ(gateway.seen("POST", "/local/workspace/picked").size(), i);
    app.run_pending();
  }

  auto answers = gateway.seen("POST", "/local/workspace/picked");
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].body, cases[i].body);
    EXPECT_EQ(answers[i].header("X-Vantoro-Token"), kToken);
    EXPECT_EQ(answers[i].header("Content-Type"), "application/json");
  }
  auto dialogs = platform.folder_dialogs();
  ASSERT_EQ(dialogs.size(), std::size(cases));
  EXPECT_EQ(dialogs[0].title, "选择工作目录");
  EXPECT_EQ(dialogs[0].parent, window);
  EXPECT_EQ(choices->open(), 0);

  // Without a main window the dialog has no parent; a refused or undeliverable answer is dropped
  // without a word.
  window->destroy();
  gateway.answer_json("POST /local/workspace/picked", "{}", 500);
  ::testing::internal::CaptureStderr();
  pick_directory(main, "w2", choices);
  app.run_pending();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(platform.folder_dialogs().back().parent, nullptr);
  EXPECT_EQ(gateway.seen("POST", "/local/workspace/picked").back().body, R"({"id":"w2","path":""})");
}

TEST_F(ControlEvents, FolderDialogsAreAnsweredApartAndRequestsBeyondThreeWaitTheirTurn) {
  open_with(R"({"data":{}})");
  platform.hold_dialogs = true;
  auto chosen = [](const char* path) {
    return std::optional<platform::FolderChoice>(platform::FolderChoice{std::filesystem::path(path), std::nullopt});
  };
  for (const char* id : {"a", "b", "c", "d", "e"}) pick_directory(main, id, choices);
  ASSERT_EQ(platform.open_folders().size(), 3u);
  EXPECT_EQ(choices->open(), 3);
  EXPECT_EQ(choices->waiting(), 2);
  app.run_pending();
  // Nobody is told "cancelled" for a dialog never shown: the fourth and fifth wait.
  EXPECT_TRUE(answer_texts().empty());

  // The newer dialog answered first gives its answer first, and the oldest waiting request ("d")
  // gets the free place.
  ASSERT_TRUE(platform.close_folder(1, chosen("/srv/b")));
  app.run_pending();
  EXPECT_EQ(answer_texts(), std::vector<std::string>{"b /srv/b"});
  EXPECT_EQ(platform.open_folders().size(), 3u);
  EXPECT_EQ(platform.folder_dialogs().size(), 4u);
  EXPECT_EQ(choices->waiting(), 1);

  // Open: a, c, d. Closing a opens e; then everything closes.
  ASSERT_TRUE(platform.close_folder(0, chosen("/srv/a")));
  ASSERT_EQ(platform.open_folders().size(), 3u);  // c, d, e
  ASSERT_TRUE(platform.close_folder(2, std::nullopt));
  ASSERT_TRUE(platform.close_folder(0, chosen("/srv/c")));
  ASSERT_TRUE(platform.close_folder(0, chosen("/srv/d")));
  app.run_pending();
  EXPECT_EQ(answer_texts(), (std::vector<std::string>{"b /srv/b", "a /srv/a", "e ", "c /srv/c", "d /srv/d"}));
  EXPECT_EQ(platform.folder_dialogs().size(), 5u);
  EXPECT_EQ(choices->open(), 0);
  EXPECT_EQ(choices->waiting(), 0);
  EXPECT_TRUE(platform.open_folders().empty());

  // A place is free again: the next request opens a dialog at once.
  pick_directory(main, "f", choices);
  EXPECT_EQ(platform.open_folders().size(), 1u);
}

// Only a full waiting room makes a request answered as cancelled without a dialog, and those
// refusals still to be posted are bounded too: beyond them a request goes unanswered.
TEST_F(ControlEvents, TheWaitingRoomAndTheRefusalsAreBounded) {
  open_with(R"({"data":{}})");
  platform.hold_dialogs = true;
  for (int i = 0; i < FolderChoices::kMaxOpen; ++i) pick_directory(main, "open" + std::to_string(i), choices);
  for (int i = 0; i < FolderChoices::kMaxWaiting; ++i) pick_directory(main, "w" + std::to_string(i), choices);
  EXPECT_EQ(choices->waiting(), FolderChoices::kMaxWaiting);
  app.run_pending();
  EXPECT_TRUE(answer_texts().empty());

  const int flood = FolderChoices::kMaxRefusals + 50;
  for (int i = 0; i < flood; ++i) pick_directory(main, "r" + std::to_string(i), choices);
  EXPECT_EQ(choices->refusals(), FolderChoices::kMaxRefusals);
  app.run_pending();
  EXPECT_EQ(answer_texts().size(), static_cast<size_t>(FolderChoices::kMaxRefusals));
  EXPECT_EQ(answer_texts().front(), "r0 ");
  EXPECT_EQ(answer_texts().back(), "r" + std::to_string(FolderChoices::kMaxRefusals - 1) + " ");
  EXPECT_EQ(choices->refusals(), 0);
  EXPECT_EQ(platform.folder_dialogs().size(), static_cast<size_t>(FolderChoices::kMaxOpen));

  // Once posted, room again; and the ids' size counts too.
  pick_directory(main, "later", choices);
  const std::string huge(FolderChoices::kMaxRefusalBytes / 2 + 1, 'h');
  pick_directory(main, huge, choices);
  pick_directory(main, huge, choices);  // would pass the byte bound: unanswered
  EXPECT_EQ(choices->refusals(), 2);
  app.run_pending();
  EXPECT_EQ(gateway.seen("POST", "/local/workspace/picked").size(),
            static_cast<size_t>(FolderChoices::kMaxRefusals) + 2);

  // Every waiting request still gets its dialog, in order, as the open ones close.
  for (int i = 0; i < FolderChoices::kMaxOpen + FolderChoices::kMaxWaiting; ++i)
    ASSERT_TRUE(platform.close_folder(0, std::nullopt)) << i;
  app.run_pending();
  EXPECT_TRUE(platform.open_folders().empty());
  auto answers = answer_texts();
  ASSERT_EQ(answers.size(), static_cast<size_t>(FolderChoices::kMaxRefusals + 2 + FolderChoices::kMaxOpen +
                                                FolderChoices::kMaxWaiting));
  EXPECT_EQ(answers[FolderChoices::kMaxRefusals + 2 + FolderChoices::kMaxOpen], "w0 ");
  EXPECT_EQ(answers.back(), "w" + std::to_string(FolderChoices::kMaxWaiting - 1) + " ");
}

// The waiting room's ids are bounded by size as well as by number.
TEST_F(ControlEvents, HugeIdsFillTheWaitingRoomByTheirSize) {
  open_with(R"({"data":{}})");
  platform.hold_dialogs = true;
  for (int i = 0; i < FolderChoices::kMaxOpen; ++i) pick_directory(main, "open" + std::to_string(i), choices);
  const std::string huge(FolderChoices::kMaxWaitingBytes / 2 + 1, 'h');
  pick_directory(main, huge, choices);
  pick_directory(main, huge, choices);  // over the waiting room's bytes: refused at once
  EXPECT_EQ(choices->waiting(), 1);
  EXPECT_EQ(choices->refusals(), 1);
  app.run_pending();
  EXPECT_EQ(gateway.seen("POST", "/local/workspace/picked").size(), 1u);
}

TEST_F(ControlEvents, TheReaderActsOnEachLineInOrderUntilTheChannelCloses) {
  app.main_inline = true;  // the main thread takes each task at once: no refresh is absorbed
  auto window = open_with(R"({"data":{}})");
  hand_over(*window);
  app.run_pending();
  window->options().hooks.page_load(platform::PageLoad::kFinished, window->log_of("navigate ").back());
  window->clear_log();
  gateway.answer_json("GET /local/settings", R"({"data":{"Origins":[{"origin":"https://n.test"}]}})");
  platform.answer_folder(platform::FolderChoice{std::filesystem::path("/srv/one"), std::nullopt});
  platform.answer_folder(std::nullopt);

  auto [tx, rx] = make_channel<std::string>();
  for (const char* line : {"vantoro-refresh", "vantoro-refresh", "vantoro-refresh ", "VANTORO-REFRESH",
                           "vantoro-navigate  https://app.example.com/x?y=1 ", "vantoro-navigate",
                           "vantoro-pick-dir    ", "vantoro-pick-dir   w1  ", "vantoro-pick-dir w2",
                           "something else"})
    tx.send(line);
  tx.close();
  watch_events(std::move(rx), main);  // returns once the channel is closed and empty
  app.run_pending();                  // the folder answers

  // (A blank navigate line, which waits for the main thread's settings answer, is in the order
  // table below, where the reader has a thread of its own.)
  auto log = window->log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "eval " + kRefreshScript);
  EXPECT_EQ(log[1], "eval " + kRefreshScript);
  EXPECT_THAT(log[2], StartsWith("cookie vantoro_token="));
  EXPECT_THAT(log[3], StartsWith("navigate " + gateway.base() + "/x?y=1&__vantoro="));
  EXPECT_EQ(log.size(), 4u);
  EXPECT_FALSE(view->local_mode);
  EXPECT_EQ(view->upstream, "https://app.example.com");

  EXPECT_EQ(answer_texts(), (std::vector<std::string>{"w1 /srv/one", "w2 "}));
  EXPECT_EQ(platform.folder_dialogs().size(), 2u);
}

// A refresh still under way (the page has not run it yet) absorbs the refresh lines behind it: a
// flood keeps one script in flight and reloads the page's data once; a refresh after that one has
// run is a refresh of its own.
TEST_F(ControlEvents, RefreshesUnderWayAreCoalesced) {
  auto window = open_with(R"({"data":{}})");
  hand_over(*window);
  app.run_pending();
  window->options().hooks.page_load(platform::PageLoad::kFinished, window->log_of("navigate ").back());
  window->clear_log();
  window->hold_scripts = true;  // the page runs a script only when the test says so

  auto [tx, rx] = make_channel<std::string>();
  std::thread reader([&, rx = std::move(rx)]() mutable { watch_events(std::move(rx), main); });
  for (int i = 0; i < 100'000; ++i) ASSERT_TRUE(tx.send("vantoro-refresh"));
  tx.send("vantoro-navigate https://app.example.com/last");  // the reader is past the flood once
  // The test thread plays the main thread: it takes the posted lines until the navigation is in.
  for (int i = 0; i < 2000 && window->log_of("navigate ").empty(); ++i) {
    app.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(window->log_of("eval "), std::vector<std::string>{kRefreshScript});
  window->release_scripts();  // the page has run it
  window->options().hooks.page_load(platform::PageLoad::kFinished, window->log_of("navigate ").back());

  tx.send("vantoro-refresh");
  tx.close();
  reader.join();
  EXPECT_EQ(app.run_pending(), 1);  // the line's message: a refresh of its own
  EXPECT_EQ(window->log_of("eval ").size(), 2u);
  EXPECT_THAT(window->log_of("navigate "), ElementsAre(StartsWith(gateway.base() + "/last?__vantoro=")));
}

// The back-pressure on a flooding gateway: the reader takes the next line only once the last
// navigate line's navigation is in the webview, so the main thread never has more than one of them
// queued (and the channel's bound holds the rest in the gateway's pipe).
TEST_F(ControlEvents, ANavigateLineHoldsTheReaderUntilItsNavigationIsInTheWebview) {
  auto window = open_with(R"({"data":{}})");
  hand_over(*window);
  app.run_pending();
  window->clear_log();
  window->hold_cookies = true;  // the navigation waits for its cookie until the test lets it go

  auto [tx, rx] = make_channel<std::string>();
  for (const char* path : {"one", "two", "three"})
    tx.send(std::string("vantoro-navigate https://app.example.com/") + path);
  tx.close();
  std::thread reader([&, rx = std::move(rx)]() mutable { watch_events(std::move(rx), main); });
  // A reader that did not wait would have posted all three lines by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  app.run_pending();
  EXPECT_EQ(window->log_of("cookie ").size(), 1u);
  EXPECT_TRUE(window->log_of("navigate ").empty());

  // Each navigation that goes in lets the next line through.
  for (int i = 0; i < 2000 && window->log_of("navigate ").size() < 3; ++i) {
    window->release_cookies();
    app.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.join();
  EXPECT_THAT(window->log_of("navigate "),
              ElementsAre(StartsWith(gateway.base() + "/one?__vantoro="), StartsWith(gateway.base() + "/two?__vantoro="),
                          StartsWith(gateway.base() + "/three?__vantoro=")));
}

class ControlLineOrder : public ControlEvents {};

// Control lines act in their order: each acts on the page the lines before it left, and a refresh
// goes to the page that is current when its turn comes, once that page has loaded.
TEST_F(ControlLineOrder, EachLineActsOnThePageTheLinesBeforeItLeft) {
  const std::string blank = "vantoro-navigate ";
  const std::string to_app = "vantoro-navigate https://app.example.com/x?y=1";
  const std::string refresh = "vantoro-refresh";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> effects;  // without the loads
  } cases[] = {
      {"mode page, then refresh", {blank, refresh}, {"navigate /local/mode", "refresh"}},
      {"refresh, then mode page", {refresh, blank}, {"refresh", "navigate /local/mode"}},
      {"application, then refresh", {to_app, refresh}, {"navigate /x?y=1", "refresh"}},
      {"mode page, application, refresh",
       {blank, to_app, refresh},
       {"navigate /local/mode", "navigate /x?y=1", "refresh"}},
      {"application, mode page, refresh, refresh",
       {to_app, blank, refresh, refresh},
       {"navigate /x?y=1", "navigate /local/mode", "refresh"}},  // the second merges into the first
      {"two mode pages, refresh", {blank, blank, refresh}, {"navigate /local/mode", "navigate /local/mode", "refresh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = on_an_application_page();
    const auto effects = drive(*window, c.lines);
    std::vector<std::string> acts;
    for (const auto& e : effects)
      if (!e.starts_with("loaded ")) acts.push_back(e);
    EXPECT_EQ(acts, c.effects) << ::testing::PrintToString(effects);
    // Every refresh came after the page opened before it had loaded.
    std::optional<std::string> loading;
    for (const auto& e : effects) {
      if (e.starts_with("navigate ")) loading = e.substr(9);
      if (e.starts_with("loaded ") && loading == e.substr(7)) loading.reset();
      if (e == "refresh") EXPECT_FALSE(loading) << "a refresh went to the page a navigation left: "
                                                << ::testing::PrintToString(effects);
    }
    window->destroy();
    app.run_pending();
  }
}

// A refresh whose page is still loading waits for it, and refreshes meanwhile merge into it; the
// mode page of a blank line brings the settings' origin list and the local mode.
TEST_F(ControlLineOrder, ARefreshWaitsForThePageThatLoads) {
  auto window = on_an_application_page();
  auto effects = drive(*window, {"vantoro-navigate ", "vantoro-refresh", "vantoro-refresh", "vantoro-refresh"},
                       /*loads=*/false);
  EXPECT_EQ(effects, std::vector<std::string>{"navigate /local/mode"});
  EXPECT_TRUE(view->local_mode);
  EXPECT_EQ(view->upstream, "");
  EXPECT_EQ(view->origins, Json::parse(R"([{"origin":"https://n.test"}])"));
  window->options().hooks.page_load(platform::PageLoad::kFinished, gateway.base() + "/local/mode");
  app.run_pending();
  const auto evals = window->log_of("eval ");
  EXPECT_EQ(std::count(evals.begin(), evals.end(), kRefreshScript), 1);
}

// While a blank line waits for the gateway's settings answer, the line channel takes more lines
// than its bound: a gateway that writes them (with blocking writes) before it answers is not held.
TEST_F(ControlLineOrder, WhileTheModePageWaitsForTheGatewayItsLinesKeepFlowing) {
  auto window = on_an_application_page();
  auto [tx, rx] = make_channel<std::string>(runtime::kStdoutLineLimits);
  const int more = static_cast<int>(runtime::kStdoutLineLimits.max_values) * 2;
  std::atomic<int> sent{0};
  std::atomic<int> sent_when_answered{-1};
  // The gateway answers the settings request only once it has written its lines (or gives up
  // after 10 s, when they are held).
  gateway.on_request([&](const std::string& route) {
    if (route != "GET /local/settings") return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent < more && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sent_when_answered = sent.load();
  });
  tx.send("vantoro-navigate ");
  std::thread writer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < more; ++i, ++sent) tx.send("vantoro-refresh " + std::to_string(i));  // ignored lines
    tx.close();
  });
  const auto effects = drive_reader(*window, std::move(rx));
  writer.join();
  gateway.on_request(nullptr);
  EXPECT_EQ(sent_when_answered.load(), more) << "the gateway's lines were held while the shell waited for its answer";
  EXPECT_EQ(effects, (std::vector<std::string>{"navigate /local/mode", "loaded /local/mode"}));
}

TEST_F(ControlEvents, HugeAndIllFormedLinesAreHandledLikeAnyOther) {
  app.main_inline = true;  // the reader runs on the test thread, which plays the main thread too
  auto window = open_with(R"({"data":{}})");
  window->clear_log();
  const std::string long_path(1024 * 1024, 'p');
  const std::string long_id(1024 * 1024, 'i');
  platform.answer_folder(std::nullopt);
  platform.answer_folder(std::nullopt);

  auto [tx, rx] = make_channel<std::string>();
  tx.send("vantoro-navigate https://app.example.com/" + long_path);
  tx.send("vantoro-navigate https://\xff\xfe.example.com/\xc3(");
  tx.send("vantoro-pick-dir " + long_id);
  tx.send("vantoro-pick-dir id-\xff");
  tx.send(std::string(1024 * 1024, '\xff'));
  tx.close();
  watch_events(std::move(rx), main);
  app.run_pending();

  auto navigations = window->log_of("navigate ");
  ASSERT_GE(navigations.size(), 1u);
  EXPECT_THAT(navigations[0], StartsWith(gateway.base() + "/" + long_path + "?__vantoro="));

  auto answers = gateway.seen("POST", "/local/workspace/picked");
  ASSERT_EQ(answers.size(), 2u);
  std::vector<std::string> bodies{answers[0].body, answers[1].body};
  std::sort(bodies.begin(), bodies.end());  // "id-" sorts before "iii"
  EXPECT_EQ(bodies[0], "{\"id\":\"id-\xef\xbf\xbd\",\"path\":\"\"}");
  // Compared as a whole without printing a megabyte on failure.
  EXPECT_TRUE(bodies[1] == "{\"id\":\"" + long_id + "\",\"path\":\"\"}") << bodies[1].size();
}

}  // namespace
}  // namespace vantoro::window::testing
