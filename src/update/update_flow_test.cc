// The update flow on the recording fake platform, against a loopback HTTPS update server with
// packages signed by the real minisign command.
#include "update/update_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "minisign/minisign.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_process.h"
#include "tests/support/recording_log.h"
#include "tests/support/update/https_server.h"
#include "update/relaunch.h"

namespace vantoro::update {
namespace {

using namespace testing;
using minisign::testing::KeyPair;
using vantoro::testing::FakeApp;
using vantoro::testing::FakePlatform;
using vantoro::testing::FakeWindow;

// Percentages are whole-number divisions that round down. Six chunks make 98,304 bytes, so
// 9,830,400 ÷ 10,000,000 is still 0. The seventh brings 11,468,800 ÷ 10,000,000 = 1, which is why
// index 6 is the first text to say 1%.
TEST(UpdateFlow, DownloadTextPercentages) {
  // 10,000,000 bytes in chunks of 16,384: 0 % after the first, 100 % after the last.
  const uint64_t total = 10'000'000;
  std::vector<std::string> texts;
  for (uint64_t received = 0; received < total;) {
    // The last chunk is short: 610 full ones make 9,994,240 bytes and min lets in only the
    // remaining 5,760, so the count ends exactly on the total and the loop stops.
    received = std::min(total, received + 16384);
    texts.push_back(download_text(received, total));
  }
  EXPECT_EQ(texts.front(), "正在下载 0%");
  EXPECT_EQ(texts[6], "正在下载 1%");  // 7 × 16,384 = 114,688
  EXPECT_EQ(texts.back(), "正在下载 100%");
  // Without a total: what has come in, in megabytes.
  EXPECT_EQ(download_text(5, std::nullopt), "正在下载 0.0 MB");
  // A total of 0 takes the same branch as no total, which also keeps the division by it from being
  // reached.
  EXPECT_EQ(download_text(12'345'678, 0), "正在下载 12.3 MB");
  // The tenth of a megabyte (1,000,000 bytes) is cut off, not rounded: 99,999 bytes stay at 0.0
  // and one byte more gives 0.1.
  EXPECT_EQ(download_text(99'999, std::nullopt), "正在下载 0.0 MB");
  EXPECT_EQ(download_text(100'000, std::nullopt), "正在下载 0.1 MB");
  EXPECT_EQ(download_text(300, 100), "正在下载 300%");  // no upper clamp
  // UINT64_MAX / 50 times 100 does not fit in 64 bits, so the product is held at UINT64_MAX, and
  // dividing by the equal total gives 1. The exact share would be nearly 2%; a wrapped product
  // would give an arbitrary figure.
  EXPECT_EQ(download_text(UINT64_MAX / 50, UINT64_MAX), "正在下载 1%");  // product saturates
}

// The version comes from a manifest, so it must survive as one query value. A bare "+" would read
// back as a space, and a bare "&" or "=" would split the pair.
TEST(UpdateFlow, UpdatePageUrlCarriesTheVersionFormEncoded) {
  FakeApp app;
  struct Case {
    const char* version;
    const char* url;
  };
  const Case cases[] = {
      {"2.0.1", "vantoro://vantoro.localhost/update.html?version=2.0.1"},
      {"2.0.1-rc.1+b", "vantoro://vantoro.localhost/update.html?version=2.0.1-rc.1%2Bb"},
      {"a b&c=d", "vantoro://vantoro.localhost/update.html?version=a+b%26c%3Dd"},
      {"版本 2", "vantoro://vantoro.localhost/update.html?version=%E7%89%88%E6%9C%AC+2"},
  };
  for (const auto& c : cases) {
    auto url = update_page_url(app, c.version);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(*url, c.url);
  }
}

TEST(UpdateFlow, StatusGoesToTheMainWindowOnly) {
  FakeApp app;
  set_update_status(app, "ignored", false);  // no main window: nothing, no crash
  auto main = app.create_window({.label = "main"}).value();
  auto other = app.create_window({.label = "setup"}).value();
  set_update_status(app, "更新失败：<b>\"x\"</b>", true);
  auto* fake = static_cast<FakeWindow*>(main.get());
  // The text travels as a JSON literal inside a script, so its quotes must arrive escaped or they
  // would end the string early. The "&&" guard makes the call do nothing on a page that does not
  // define the function.
  EXPECT_EQ(fake->log_of("eval "), std::vector<std::string>{
      "window.vantoroUpdate && window.vantoroUpdate({\"done\":true,\"text\":\"更新失败：<b>\\\"x\\\"</b>\"})"});
  EXPECT_TRUE(static_cast<FakeWindow*>(other.get())->log().empty());
}

// Key, certificate, packages and server are made once for the suite because they are costly and
// the tests only read them. The installed bundle, the fake platform, the application and the flow
// are new for each test, since an update replaces the bundle. What the server answers is shared,
// so SetUp resets it through serve().
class UpdateFlowServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    const fs::path dir = scratch_->path;
    ASSERT_TRUE(make_certificate(dir));
    key_ = new KeyPair(KeyPair::make(dir, "k"));
    make_bundle(dir / "stage/Vantoro.app", "2.0.1", 400);
    const fs::path pkg = dir / "p.tar.gz";
    // Incompressible filler, so that the package arrives in several chunks.
    std::string noise;
    // A fixed seed gives the same bytes in each run. Unsigned overflow wraps by definition, and
    // the top byte is used because the low bits of such a generator repeat after short cycles.
    uint32_t x = 12345;
    for (int i = 0; i < 600000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
    write_text(dir / "stage/Vantoro.app/Contents/Resources/noise.bin", noise);
    // Packing has to come before signing: sign() is given the path of the packed file, while the
    // server hands out the returned bytes.
    package_ = new std::string(pack_with_tar(dir / "stage", "Vantoro.app", pkg));
    good_sig_ = new std::string(minisign::base64_encode(key_->sign(pkg, "version:2.0.1")));
    // Signed, but its install fails naming an entry whose name is not UTF-8.
    auto entries = bundle_entries("2.0.1");
    // The byte 0xff never occurs in UTF-8, and the ".." makes the entry one that an install must
    // refuse. The hex escape ends at the slash, which is no hex digit.
    entries.push_back({"Vantoro.app/Contents/\xff/../x", Entry::kFile, "x"});
    bad_name_package_ = new std::string(make_archive(entries));
    write_text(dir / "bad-name.tar.gz", *bad_name_package_);
    bad_name_sig_ = new std::string(minisign::base64_encode(key_->sign(dir / "bad-name.tar.gz", "version:2.0.1")));
    server_ = new HttpsServer(dir);
    server_->server().Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
      // Requests are handled on the server's threads while a test may call serve(), so status and
      // body are read under the same lock that changes them.
      std::lock_guard<std::mutex> lock(mutex_);
      res.status = status_;
      res.set_content(manifest_, "application/json");
    });
    server_->server().Get("/p.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(*package_, "application/octet-stream");
    });
    server_->server().Get("/bad-name.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(*bad_name_package_, "application/octet-stream");
    });
    // The first answer is another file of the same length, and drops halfway; the next one, under
    // another ETag, is the package.
    server_->server().Get("/changes.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      // The counter lives as long as the process: the first request gets the file that drops, and
      // later ones get the package. One test alone can therefore use this address to see a
      // restart.
      static std::atomic<int> hits{0};
      const bool old_file = hits++ == 0;
      // Reversing the package gives equal length with different content, so the length cannot
      // reveal the change and only the ETag does. It is static because the content provider still
      // reads through the pointer after this handler has returned.
      static const std::string other(package_->rbegin(), package_->rend());
      const std::string* body = old_file ? &other : package_;
      res.set_header("ETag", old_file ? "\"old\"" : "\"new\"");
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, old_file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Returning false makes the server break off the connection, here
                                 // once half of the announced length has been sent.
                                 if (old_file && offset >= body->size() / 2) return false;
                                 // At most 16,384 bytes go out per call, so the client sees the
                                 // body arrive in steps.
                                 return sink.write(body->data() + offset, std::min<size_t>(length, 16384));
                               });
    });
    ASSERT_TRUE(server_->start());
  }
  // The server goes first because its handlers read the package strings, and the folder goes last
  // because the server and the key were made from it.
  static void TearDownTestSuite() {
    delete server_;
    delete key_;
    delete package_;
    delete good_sig_;
    delete bad_name_package_;
    delete bad_name_sig_;
    delete scratch_;
  }

  void SetUp() override {
    apps_ = std::make_unique<ScratchDir>();
    make_bundle(apps_->path / "Vantoro.app", "2.0.0");
    // The executable's path is what the flow derives the installed bundle from, so it must lie
    // inside the ".app" folder. A test that needs the opposite case changes this field.
    platform_.exe_path = apps_->path / "Vantoro.app/Contents/MacOS/Vantoro";
    config::AppConfig config;
    config.version = "2.0.0";
    config.updater.endpoints = {server_->base() + "/latest.json"};
    config.updater.pubkey = minisign::base64_encode(key_->public_text());
    config.updater.extra_ca_file = (scratch_->path / "cert.pem").string();
    app_ = std::make_unique<FakeApp>(&platform_);
    app_->data_dir = apps_->path / "data";
    // The main window's owner stand-in: records the page it is asked to show.
    flow_ = std::make_shared<UpdateFlow>(*app_, settings_from_config(config), Peers{http::curl_client(), launcher_},
                                         [this](std::string page) { shown_.push_back(std::move(page)); });
    // The default manifest has a "v" before the version and line breaks around the notes; the
    // offer must show neither. It lists the package under a platform name, while other tests put
    // "url" and "signature" at the top level, so both shapes are exercised.
    serve(R"({"version":"v2.0.1","notes":"\n  修复若干问题\n\n","platforms":{"linux-x86_64-app":{"url":")" +
          server_->base() + R"(/p.tar.gz","signature":")" + *good_sig_ + R"("}}})");
  }
  // The bundles the relauncher was started for ("$2" of its command line).
  std::vector<fs::path> relaunched() const {
    std::vector<fs::path> out;
    // The script's "$0" is args[2], which makes "$2" args[4]. The size is tested first so that a
    // shorter command is skipped and not read past its end.
    for (const auto& c : launcher_.commands())
      if (c.args.size() >= 5 && c.args[2] == "vantoro-relaunch") out.push_back(c.args[4]);
    return out;
  }

  // Body and status change together under the lock, so a request never sees the new one of the
  // pair with the old other. The change holds for the requests that follow.
  static void serve(std::string manifest, int status = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    manifest_ = std::move(manifest);
    status_ = status;
  }
  // The fixture's main_ shares ownership of the window, so the raw pointer returned here stays
  // valid to the end of the test as long as open_main is not called again.
  FakeWindow* open_main() {
    main_ = app_->create_window({.label = "main", .url = "http://127.0.0.1:8787/"}).value();
    return static_cast<FakeWindow*>(main_.get());
  }
  std::string installed() { return bundle_version(apps_->path / "Vantoro.app"); }

  static inline ScratchDir* scratch_ = nullptr;
  static inline KeyPair* key_ = nullptr;
  static inline std::string* package_ = nullptr;
  static inline std::string* good_sig_ = nullptr;
  static inline std::string* bad_name_package_ = nullptr;
  static inline std::string* bad_name_sig_ = nullptr;
  static inline HttpsServer* server_ = nullptr;
  // The request handlers capture nothing and are registered before a fixture object exists, so
  // what they read must be static.
  static inline std::mutex mutex_;
  static inline std::string manifest_;
  static inline int status_ = 200;

  // Members are destroyed in reverse order, so the flow, which holds a reference to the
  // application, goes before it, and the application goes before the platform it points to.
  FakePlatform platform_;
  std::unique_ptr<ScratchDir> apps_;
  std::unique_ptr<FakeApp> app_;
  std::shared_ptr<platform::Window> main_;
  vantoro::testing::RecordingLauncher launcher_;
  std::shared_ptr<UpdateFlow> flow_;
  std::vector<std::string> shown_;  // the update pages the flow asked the owner to show
};

// Declining is a normal outcome: check_update returns ok before it asks for the page, downloads or
// relaunches, so the offer is the only trace.
TEST_F(UpdateFlowServer, LaterChangesNothing) {
  auto* main = open_main();
  platform_.answer_dialog(false);
  ASSERT_TRUE(flow_->check_update().ok());
  const auto dialogs = platform_.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "发现新版本 2.0.1");
  EXPECT_EQ(dialogs[0].text, "修复若干问题");
  EXPECT_EQ(dialogs[0].ok_label, "更新");
  EXPECT_EQ(dialogs[0].cancel_label, "稍后");
  EXPECT_EQ(dialogs[0].level, platform::DialogLevel::kInfo);
  EXPECT_EQ(dialogs[0].parent, main_);
  EXPECT_TRUE(main->log().empty());
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(installed(), "2.0.0");
  EXPECT_TRUE(relaunched().empty());
  EXPECT_TRUE(app_->exit_codes().empty());
}

TEST_F(UpdateFlowServer, UpdateShowsProgressInstallsAndRelaunches) {
  auto* main = open_main();
  platform_.answer_dialog(true);
  ASSERT_TRUE(flow_->check_update().ok());
  // The page goes through the window's owner, never straight to the window.
  EXPECT_EQ(shown_, std::vector<std::string>{"vantoro://vantoro.localhost/update.html?version=2.0.1"});
  EXPECT_TRUE(main->log_of("navigate ").empty());
  const auto evals = main->log_of("eval ");
  ASSERT_GE(evals.size(), 3u);
  const std::string prefix = "window.vantoroUpdate && window.vantoroUpdate({\"done\":false,\"text\":\"";
  int last = -1;
  // The last script call is the "正在安装" text, so the loop stops one short of it and expects a
  // download text in each earlier one.
  for (size_t i = 0; i + 1 < evals.size(); ++i) {
    ASSERT_EQ(evals[i].rfind(prefix + "正在下载 ", 0), 0u) << evals[i];
    // stoi stops at the "%", so the rest of the script after the number does not matter.
    const int percent = std::stoi(evals[i].substr(prefix.size() + std::string("正在下载 ").size()));
    // Neighbouring chunks may share a percentage, so equal values pass; only a fall would show
    // that the count had been reset.
    EXPECT_GE(percent, last);
    last = percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(evals.back(), prefix + "正在安装\"})");
  EXPECT_EQ(installed(), "2.0.1");
  EXPECT_EQ(relaunched(), std::vector<fs::path>{apps_->path / "Vantoro.app"});
  EXPECT_EQ(app_->dock_requests(), std::vector<bool>{false});
  EXPECT_EQ(app_->exit_codes(), std::vector<int>{0});
}

// Without a main window the status calls return early and the offer has no parent, but neither
// ends the flow.
TEST_F(UpdateFlowServer, WithoutMainWindowTheUpdateStillHappens) {
  platform_.answer_dialog(true);
  ASSERT_TRUE(flow_->check_update().ok());
  EXPECT_EQ(platform_.dialogs().at(0).parent, nullptr);
  EXPECT_EQ(installed(), "2.0.1");
  EXPECT_EQ(relaunched().size(), 1u);
}

TEST_F(UpdateFlowServer, FailureIsReportedThreeWaysAndNothingIsReplaced) {
  auto* main = open_main();
  // The signature is genuine, by the right key and for the right version, but made over another
  // file. The failure therefore comes from comparing it with the downloaded package and not from a
  // malformed manifest.
  serve(R"({"version":"2.0.1","url":")" + server_->base() + R"(/p.tar.gz","signature":")" +
        minisign::base64_encode(key_->sign(scratch_->path / "stage/Vantoro.app/Contents/Info.plist",
                                           "version:2.0.1")) +
        R"("})");
  platform_.answer_dialog(true);
  ::testing::internal::CaptureStderr();
  // The result is ok although the install failed: the flow reports that failure to the user
  // itself, and only errors of building the updater or of the check are returned.
  ASSERT_TRUE(flow_->check_update().ok());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The update's story, ending in the failure.
  std::vector<std::string> story;
  // Each pass takes the text up to the next line feed; anything after the last one would be
  // dropped.
  for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    story.push_back(err.substr(at, end - at));
  }
  // Exactly five lines also proves that the "签名验证通过" event, logged only after a good signature,
  // did not appear.
  ASSERT_EQ(story.size(), 5u) << err;
  EXPECT_EQ(story[0], "vantoro: 发现新版本 2.0.1（当前 2.0.0），询问是否更新");
  EXPECT_EQ(story[1], "vantoro: 用户选择更新到 2.0.1");
  // The size after the bracket is left open because it depends on how the package was compressed.
  EXPECT_TRUE(story[2].starts_with("vantoro: 开始下载更新包 " + server_->base() + "/p.tar.gz（")) << story[2];
  EXPECT_TRUE(story[3].starts_with("vantoro: 更新包下载完成：")) << story[3];
  EXPECT_EQ(story[4], "vantoro: 更新到 2.0.1 失败：The signature verification failed");
  const auto evals = main->log_of("eval ");
  ASSERT_FALSE(evals.empty());
  EXPECT_EQ(evals.back(),
            "window.vantoroUpdate && window.vantoroUpdate({\"done\":true,\"text\":\"更新失败：The signature "
            "verification failed\"})");
  const auto dialogs = platform_.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].title, "橙川灵匣");
  EXPECT_EQ(dialogs[1].text, "更新失败：The signature verification failed");
  EXPECT_TRUE(dialogs[1].cancel_label.empty());
  EXPECT_TRUE(dialogs[1].ok_label.empty());
  EXPECT_EQ(dialogs[1].parent, main_);
  EXPECT_EQ(platform_.waited_dialogs(), 1);  // the offer; the failure dialog holds nothing up
  EXPECT_EQ(installed(), "2.0.0");
  EXPECT_TRUE(relaunched().empty());
  EXPECT_TRUE(app_->exit_codes().empty());
}

TEST_F(UpdateFlowServer, TheOfferAndAFolderChoiceAreOpenTogetherAndAnsweredApart) {
  open_main();
  platform_.hold_dialogs = true;
  std::optional<Result<void>> outcome;
  // The flow blocks inside the offer until it is answered, so it needs a thread of its own while
  // this one plays the user.
  std::thread task([&] { outcome = flow_->check_update(); });
  // The deadline turns an offer that never opens into a failed assertion instead of an endless
  // wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (platform_.open_messages().empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(platform_.open_messages().size(), 1u);

  std::vector<std::string> answers;
  platform_.pick_folder({"选择工作目录", nullptr}, [&](std::optional<platform::FolderChoice> c) {
    answers.push_back(c && c->path ? c->path->string() : "none");
  });
  ASSERT_EQ(platform_.open_folders().size(), 1u);
  // The newer dialog is answered while the offer stays open and its task keeps waiting.
  ASSERT_TRUE(platform_.close_folder(0, platform::FolderChoice{fs::path("/srv/w"), std::nullopt}));
  EXPECT_EQ(answers, std::vector<std::string>{"/srv/w"});
  EXPECT_EQ(platform_.open_messages().size(), 1u);
  ASSERT_TRUE(platform_.close_message(0, false));
  // Joining comes before outcome is read, because the other thread writes it without a lock.
  task.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ok());
  EXPECT_EQ(installed(), "2.0.0");
}

TEST_F(UpdateFlowServer, AFailureTextThatIsNotUtf8StillReachesThePageAndTheDialog) {
  auto* main = open_main();
  serve(R"({"version":"2.0.1","url":")" + server_->base() + R"(/bad-name.tar.gz","signature":")" +
        *bad_name_sig_ + R"("})");
  platform_.answer_dialog(true);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(flow_->check_update().ok());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The single bad byte becomes one U+FFFD, written here as its three UTF-8 bytes. The comparisons
  // look for this beginning only and leave the end of the message open.
  const std::string replaced = "更新包无效：条目 Vantoro.app/Contents/\xEF\xBF\xBD/../x";
  EXPECT_NE(err.find("vantoro: 更新到 2.0.1 失败：" + replaced), std::string::npos) << err;
  const auto evals = main->log_of("eval ");
  ASSERT_FALSE(evals.empty());
  EXPECT_NE(evals.back().find("{\"done\":true,\"text\":\"更新失败：" + replaced), std::string::npos)
      << evals.back();
  const auto dialogs = platform_.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].text.rfind("更新失败：" + replaced, 0), 0u) << dialogs[1].text;
  EXPECT_EQ(installed(), "2.0.0");
  EXPECT_TRUE(relaunched().empty());
}

// A download that has to start over counts its progress from the start again: never above 100 %;
// while it waits for its retry the page says so.
TEST_F(UpdateFlowServer, ADownloadThatStartsOverShowsItsProgressAfresh) {
  auto* main = open_main();
  serve(R"({"version":"2.0.1","url":")" + server_->base() + R"(/changes.tar.gz","signature":")" + *good_sig_ + R"("})");
  platform_.answer_dialog(true);
  ASSERT_TRUE(flow_->check_update().ok());
  EXPECT_EQ(installed(), "2.0.1");
  const std::string prefix = "window.vantoroUpdate && window.vantoroUpdate({\"done\":false,\"text\":\"正在下载 ";
  std::vector<int> percents;
  // Retry and install texts lack the prefix and are skipped, so stoi only meets download texts,
  // which have a number right after it.
  for (const auto& e : main->log_of("eval "))
    if (e.rfind(prefix, 0) == 0) percents.push_back(std::stoi(e.substr(prefix.size())));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  // Without the reset on restart, the half already received would be added to the whole package
  // and the figure would climb to about 150.
  EXPECT_LE(*std::max_element(percents.begin(), percents.end()), 100);
  // With greater as the test, adjacent_find stops at the first value larger than its successor, so
  // finding one before the end means the progress went back.
  EXPECT_LT(std::adjacent_find(percents.begin(), percents.end(), std::greater<int>()), percents.end());  // it fell back
  // Between the drop and the new start the page said why it waited.
  const auto evals = main->log_of("eval ");
  EXPECT_NE(std::find(evals.begin(), evals.end(),
                      "window.vantoroUpdate && window.vantoroUpdate({\"done\":false,\"text\":\"" + retry_text(1) + "\"})"),
            evals.end());
  EXPECT_EQ(retry_text(3), "网络中断，正在重试（第 3 次）");
}

// Staging folders that killed updates left beside the bundle go before the check; an update where
// the shell is not inside a bundle fails in the user's words.
TEST_F(UpdateFlowServer, StaleStagingGoesAtStartAndABundleIsNeeded) {
  make_bundle(apps_->path / ".Vantoro.app.update-AbC123/Vantoro.app", "1.9.0");
  write_text(apps_->path / ".Vantoro.app.update-AbC123/package.tar.gz", "half");
  // Status 204 means no update is on offer, so the task ends after the cleanup without opening a
  // dialog that the count further down would include.
  serve("", 204);
  schedule_update_check(flow_);
  EXPECT_EQ(app_->run_pending(), 1);
  EXPECT_FALSE(fs::exists(apps_->path / ".Vantoro.app.update-AbC123"));
  EXPECT_EQ(installed(), "2.0.0");

  // An executable outside a ".app" folder yields no bundle. The offer still appears, and the
  // refusal comes after the answer, without a download, as the second dialog.
  platform_.exe_path = apps_->path / "loose/Vantoro";
  serve(R"({"version":"2.0.1","url":")" + server_->base() + R"(/p.tar.gz","signature":")" + *good_sig_ + R"("})");
  platform_.answer_dialog(true);
  ASSERT_TRUE(flow_->check_update().ok());
  const auto dialogs = platform_.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].text, "更新失败：当前运行的程序不在应用包（.app）中，无法安装更新");
  EXPECT_EQ(installed(), "2.0.0");
}

// Errors of the scheduled check go to the log alone: no dialog opens and the window gets no call,
// whichever way the check ends. An absent update and an equal version leave no line at all.
TEST_F(UpdateFlowServer, ScheduledCheckPrintsCheckErrorsOnlyAndIsQuietOtherwise) {
  auto* main = open_main();
  struct Case {
    std::string name, manifest;
    int status;
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {"not found", "{}", 404, "vantoro: Could not fetch a valid release JSON from the remote\n"},
      {"no content", "", 204, ""},
      {"same version", R"({"version":"2.0.0","url":"https://h/","signature":"s"})", 200, ""},
      {"bad manifest", "{", 200, ""},  // JSON reader's text: only its prefix is checked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.manifest, c.status);
    ::testing::internal::CaptureStderr();
    schedule_update_check(flow_);
    EXPECT_EQ(app_->run_pending(), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The JSON library words this message, so the test fixes only the prefix and the closing line
    // feed.
    if (c.name == "bad manifest") {
      EXPECT_EQ(err.rfind("vantoro: ", 0), 0u);
      EXPECT_EQ(err.back(), '\n');
    } else {
      EXPECT_EQ(err, c.stderr_text);
    }
  }
  EXPECT_TRUE(platform_.dialogs().empty());
  EXPECT_TRUE(main->log().empty());

  // With the shell's log in place the failure is an event of the boot log, not a diagnostic.
  auto log = std::make_shared<vantoro::testing::RecordingLog>();
  {
    // The sink is in place only inside this block, while log itself lives on and can be examined
    // afterwards.
    vantoro::testing::ScopedLogSink installed(log);
    serve("{}", 404);
    schedule_update_check(flow_);
    EXPECT_EQ(app_->run_pending(), 1);
    serve("", 204);
    schedule_update_check(flow_);
    EXPECT_EQ(app_->run_pending(), 1);
  }
  // Two checks ran but only the 404 left an event, since the 204 is no error. The event holds the
  // bare message, without the "vantoro: " that stderr lines carry.
  EXPECT_EQ(log->events(), std::vector<std::string>{std::string(kNoRelease)});
  EXPECT_TRUE(log->diags().empty());
}

}  // namespace
}  // namespace vantoro::update
