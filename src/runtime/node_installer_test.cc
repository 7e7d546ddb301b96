// The installer against a loopback server, with real `tar` and `shasum` (a recording `tar` wrapper
// and, in a few cases, a scripted `shasum` first on PATH).
#include "runtime/node_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/deployment.h"
#include "process/child.h"
#include "tests/support/fake_http.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_process.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/real_peers.h"
#include "tests/support/runtime_fixtures.h"

namespace vantoro::runtime {
namespace {

using namespace vantoro::runtime::testing;

constexpr const char* kVersion = "24.15.0";

// Leaves max_archive_bytes at its default; a test that needs another cap sets it on the result.
// Origin and digest may be empty when only the archive name matters.
NodeRelease release_for(const std::string& origin, const std::string& digest) {
  return NodeRelease{kVersion, "linux-x64", "tar.gz", digest, origin};
}

std::string sha256_of(const fs::path& file) {
  // An independent peer for the expected digest.
  auto r = process::run(process::Command{.program = "sha256sum", .args = {file.string()}});
  EXPECT_TRUE(r.ok() && r->status.success());
  // sha256sum prints the digest first and the file name after it, so the first 64 characters are
  // the digest.
  return r->out.substr(0, 64);
}

// Gives each test its own directory, loopback server, log and PATH. A test sets the server's
// answer, calls install(), then looks at home_, staging_, the log and the reported texts. Since
// bin_ is first on PATH, the installer's tar is the wrapper, and the existence of tar_log_ shows
// whether the installer got as far as unpacking.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.path() / "bin";
    tar_log_ = dir_.path() / "tar args";
    // Records its arguments, one per line, then does the real work.
    write_script(bin_ / "tar", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + tar_log_.string() +
                                   "'\nexec /usr/bin/tar \"$@\"\n");
    // The old PATH stays behind bin_, so shasum and sha256sum still resolve to the system's
    // programs unless a test writes its own into bin_.
    path_.emplace("PATH", bin_.string() + ":" + std::getenv("PATH"));
    app_.data_dir = dir_.path() / "Application Support" / "com.corvinade.agent";
    home_ = app_.data_dir / "node";
    // Must stay equal to the path download_node builds from the parent of home; otherwise the
    // checks for leftovers would look in the wrong place and pass.
    staging_ = app_.data_dir / ".node.partial";
  }

  // A gzip tar of node-v24.15.0-linux-x64/ with bin/node (a script printing "node-ok", mode 0700
  // so that the installer's 0755 shows) and `extra` files of `extra_size` bytes each.
  fs::path make_archive(int extra = 3, size_t extra_size = 1000) {
    // The tree is not cleared first, so files a test has already put there are packed too. The
    // test of the version file depends on this.
    fs::path tree = dir_.path() / "tree";
    fs::path top = tree / ("node-v" + std::string(kVersion) + "-linux-x64");
    write_file(top / "bin" / "node", "#!/bin/sh\necho node-ok\n");
    fs::permissions(top / "bin" / "node", fs::perms::owner_all);
    std::string filler;
    // Letters that depend on i alone: 7919 % 26 is 15, so index 0 gives 'a', 1 gives 'p' and 2
    // gives 'e'. The i / 13 term shifts the pattern every 13 letters, which keeps it from
    // repeating every 26.
    for (size_t i = 0; i < extra_size; ++i) filler += char('a' + (i * 7919 + i / 13) % 26);
    for (int i = 0; i < extra; ++i)
      write_file(top / "lib" / ("file " + std::to_string(i)), std::to_string(i) + filler);
    fs::path archive = dir_.path() / "archive.tar.gz";
    // Called by its full path to bypass the wrapper; otherwise packing would write tar_log_ and
    // the tests could not tell whether the installer ran tar.
    auto r = process::run(process::Command{
        .program = "/usr/bin/tar", .args = {"-czf", archive.string(), "-C", tree.string(), top.filename().string()}});
    EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
    return archive;
  }

  // The server must have its answer before this call, because the download runs to its end, or
  // fails, before it returns.
  Result<void> install(const std::string& digest) {
    return download_node(home_, release_for(server_.origin(), digest), report_, vantoro::testing::real_peers());
  }

  // The progress texts the install reported, in order.
  std::vector<std::string> statuses() { return statuses_; }

  std::vector<std::string> log() { return recorded_.log->events(); }

  // bin/node runs and prints what the archive's script prints.
  bool runtime_works() {
    auto r = process::run(process::Command{.program = (home_ / "bin" / "node").string()});
    return r.ok() && r->status.success() && r->out == "node-ok\n";
  }

  // Declared first and so destroyed last, after path_, whose PATH value points into it.
  TempDir dir_;
  fs::path bin_, tar_log_, home_, staging_;
  std::optional<ScopedEnv> path_;
  vantoro::testing::FakeApp app_;
  vantoro::testing::RecordedLog recorded_;
  std::vector<std::string> statuses_;
  // Copies each text, since the view is only good for the duration of the call. The lambda holds
  // `this`, so it writes to the statuses_ of this very fixture.
  Progress report_ = [this](std::string_view text) { statuses_.emplace_back(text); };
  RawServer server_;
};

TEST_F(InstallerTest, GoodArchiveInstalls) {
  fs::path archive = make_archive();
  std::string bytes = read_file(archive);
  std::string digest = sha256_of(archive);
  server_.respond(bytes, std::to_string(bytes.size()));

  auto r = install(digest);
  ASSERT_TRUE(r.ok()) << r.error();

  EXPECT_EQ(installed_node(home_, kVersion), home_ / "bin" / "node");
  EXPECT_TRUE(runtime_works());
  EXPECT_EQ(read_file(home_ / "version"), kVersion);
  // The default of three extra files numbers them 0 to 2, so this is the last one packed.
  EXPECT_TRUE(fs::exists(home_ / "lib" / "file 2"));
  EXPECT_FALSE(fs::exists(staging_));
  // The archive is unpacked from inside the staging directory, which then becomes home_. Had it
  // not been deleted before the rename, it would turn up here.
  EXPECT_FALSE(fs::exists(home_ / release_for("", "").archive_name()));
  struct stat st{};
  ASSERT_EQ(::stat((home_ / "bin" / "node").c_str(), &st), 0);
  // The archive holds mode 0700 and the installer adds read and execute for group and others: 0700
  // | 0055 = 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // tar runs before the rename, so its arguments name the staging directory and not home_. The
  // data directory has a space in its path; one log line per argument shows that the path was
  // passed unsplit.
  const fs::path saved = staging_ / "node-v24.15.0-linux-x64.tar.gz";
  EXPECT_EQ(read_file(tar_log_),
            "-xzf\n" + saved.string() + "\n-C\n" + staging_.string() + "\n--strip-components=1\n");
  const std::string url = server_.origin() + "/dist/v24.15.0/node-v24.15.0-linux-x64.tar.gz";
  std::vector<std::string> expected = {
      "下载 Node " + url,
      "Node 安装包大小 " + std::to_string(bytes.size()),
      "正在安装运行环境 100%",
      "已保存 Node 安装包 " + std::to_string(bytes.size()) + " 字节 " + saved.string(),
      "Node 安装包校验通过 " + digest,
      "解压 Node -xzf " + saved.string(),
      "Node 已安装到 " + home_.string(),
  };
  // Compares the whole log, so the order of the steps counts as well: the digest is checked before
  // the unpacking starts. A single percentage line means the small body reached the progress rule
  // in one piece.
  EXPECT_EQ(log(), expected);
  // The opening text goes to the callback but not to the log, so there is one entry more here than
  // there are percentage lines in the log.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"正在安装运行环境", "正在安装运行环境 100%"}));

  // One plain GET with no headers of our own.
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(requests[0].rfind("GET /dist/v24.15.0/node-v24.15.0-linux-x64.tar.gz HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(requests[0].find("User-Agent"), std::string::npos) << requests[0];
}

TEST_F(InstallerTest, ContentLengthRule) {
  fs::path archive = make_archive();
  std::string bytes = read_file(archive);
  std::string digest = sha256_of(archive);
  // `header` is the Content-Length value to send, with nullopt for no such header. `logged` is the
  // size the log should show, and `percentages` says whether that size allows progress to be
  // computed.
  struct Case {
    std::optional<std::string> header;
    std::string logged;
    bool percentages;
  } cases[] = {
      {std::nullopt, "未知", false},
      {"+" + std::to_string(bytes.size()), std::to_string(bytes.size()), true},
      {"99999999999999999999", "未知", false},  // beyond 64 bits: no size
      {"abc", "未知", false},                   // not a number: no size, the download goes on
      {"12abc", "未知", false},                 // not wholly a number: the body is not cut at 12
      {"", "未知", false},
      {"-" + std::to_string(bytes.size()), "未知", false},
  };
  for (const auto& c : cases) {
    // Log, home and statuses all outlive one round. Without clearing them, the counts below would
    // include earlier cases, and runtime_works() could pass on the runtime of the case before.
    recorded_.log->clear();
    fs::remove_all(home_);
    statuses_.clear();
    server_.respond(bytes, c.header);
    auto r = install(digest);
    ASSERT_TRUE(r.ok()) << r.error() << " for " << c.header.value_or("<none>");
    EXPECT_TRUE(runtime_works());
    auto lines = log();
    EXPECT_EQ(lines_starting(lines, "Node 安装包大小 "),
              std::vector<std::string>{"Node 安装包大小 " + c.logged});
    // The opening text is not logged, so every log line with this prefix is a percentage.
    EXPECT_EQ(lines_starting(lines, "正在安装运行环境").empty(), !c.percentages);
    // Two texts are the opening one and 100%; one text is the opening one alone.
    EXPECT_EQ(statuses().size(), c.percentages ? 2u : 1u);
  }
}

// A valid length ends the body even when the server keeps the connection open afterwards; an
// oversized answer is cut at the announced length.
TEST_F(InstallerTest, ValidLengthEndsTheBodyOnAKeptConnection) {
  fs::path archive = make_archive();
  std::string bytes = read_file(archive);
  server_.keep_open = true;
  // The digest passed to install() covers `bytes` only, so taking even one trailing byte would
  // fail the check.
  server_.respond(bytes + "trailing bytes beyond the announced length",
                  std::to_string(bytes.size()));
  auto r = install(sha256_of(archive));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(runtime_works());
  // The server holds the connection open, so a client that waited for its end would hang; closing
  // first shows that it went by the announced length.
  EXPECT_TRUE(server_.client_closed_first());
  EXPECT_EQ(lines_starting(log(), "已保存 Node 安装包 ").front(),
            "已保存 Node 安装包 " + std::to_string(bytes.size()) + " 字节 " +
                (staging_ / "node-v24.15.0-linux-x64.tar.gz").string());
}

TEST_F(InstallerTest, ZeroContentLengthShowsNoPercentagesAndFailsTheCheck) {
  fs::path archive = make_archive();
  server_.respond(read_file(archive), "0");
  auto r = install(sha256_of(archive));
  ASSERT_FALSE(r.ok());
  // Nothing was read: the digest is that of an empty file.
  EXPECT_EQ(r.error(), "Node 安装包校验失败：e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Zero is a known size and is logged as such, unlike a missing one. ProgressSteps gives nothing
  // for it, which also avoids a division by zero.
  EXPECT_EQ(lines_starting(log(), "Node 安装包大小 "), std::vector<std::string>{"Node 安装包大小 0"});
  EXPECT_EQ(statuses(), std::vector<std::string>{"正在安装运行环境"});
}

TEST_F(InstallerTest, PercentagesJumpWithLargeChunks) {
  fs::path archive = make_archive(4, 300'000);
  std::string bytes = read_file(archive);
  server_.respond(bytes, std::to_string(bytes.size()));
  server_.piece = 100'000;
  ASSERT_TRUE(install(sha256_of(archive)).ok());

  auto shown = statuses();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.front(), "正在安装运行环境");
  std::vector<std::string> logged = lines_starting(log(), "正在安装运行环境 ");
  // Each percentage goes to the callback and to the log as the same text, so the two lists match
  // once the opening text is left out.
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end()), logged);
  // Below 100 the steps are at least 5 apart, which allows 19 at most (5, 10, up to 95); the final
  // 100 makes 20.
  EXPECT_LE(logged.size(), 20u);
  EXPECT_EQ(logged.back(), "正在安装运行环境 100%");
  int last = 0;
  for (const auto& text : logged) {
    // The number starts after the last space, and stoi stops at the percent sign.
    int percent = std::stoi(text.substr(text.rfind(' ') + 1));
    // The last step may be shorter than 5: after 97, for example, 100 is still shown.
    EXPECT_TRUE(percent >= last + 5 || percent == 100) << text << " after " << last;
    last = percent;
  }
}

TEST(ProgressSteps, Rule) {
  // With size 100, 7 is shown because it is at least 5, and the next step is then 12. So 13 is
  // shown, 14 and 17 stay below 18, and 18 is shown. After 99 the next step would be 104, but 100
  // has its own rule.
  struct Case {
    std::optional<uint64_t> size;
    std::vector<uint64_t> received;
    // Percentages, not bytes: 70 of 1000 gives 7. In the oversized case 101 and 102 stay below the
    // next step of 105, and 110 passes it. In the saturating case the division gives 50 although
    // everything has been received.
    std::vector<uint64_t> shown;
  } cases[] = {
      {100, {7, 13, 14, 17, 18, 50, 99, 100}, {7, 13, 18, 50, 99, 100}},
      {1000, {70, 130, 1000}, {7, 13, 100}},
      {100, {1, 2, 3, 4, 100}, {100}},
      {100, {100, 101, 102, 110}, {100, 110}},  // an oversized body: 100 once
      {std::nullopt, {10, 50, 100}, {}},
      {0, {10, 50}, {}},
      // received × 100 saturates at 2^64 - 1 before the division.
      {UINT64_MAX / 50, {UINT64_MAX / 50}, {50}},
  };
  for (const auto& c : cases) {
    // A new object for each case, because the last percentage and the mark for a shown 100 carry
    // over from call to call.
    ProgressSteps steps(c.size);
    std::vector<uint64_t> shown;
    for (uint64_t r : c.received)
      if (auto p = steps.next(r)) shown.push_back(*p);
    EXPECT_EQ(shown, c.shown) << "size " << c.size.value_or(0);
  }
}

TEST_F(InstallerTest, DigestMismatchIsNeverUnpacked) {
  fs::path archive = make_archive();
  std::string bytes = read_file(archive);
  std::string actual = sha256_of(archive);
  server_.respond(bytes, std::to_string(bytes.size()));
  auto r = install(std::string(64, '0'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Node 安装包校验失败：" + actual);
  // The wrapper writes this file before it does anything else, so its absence shows that tar was
  // not started on an archive with the wrong digest.
  EXPECT_FALSE(fs::exists(tar_log_));
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(InstallerTest, DigestComparisonIgnoresCase) {
  fs::path archive = make_archive();
  std::string bytes = read_file(archive);
  std::string digest = sha256_of(archive);
  // Changes a to f only; digits stay as they are. The installer lower-cases what shasum prints, so
  // here the upper case is on the release's side of the comparison.
  for (char& c : digest) c = static_cast<char>(std::toupper(c));
  server_.respond(bytes, std::to_string(bytes.size()));
  ASSERT_TRUE(install(digest).ok());
}

TEST_F(InstallerTest, TarFailureLeavesTheEarlierHomeUntouched) {
  write_file(home_ / "version", "20.0.0");
  write_file(home_ / "marker", "old");
  fs::path garbage = dir_.path() / "garbage.tar.gz";
  write_file(garbage, "this is not a gzip archive at all");
  server_.respond(read_file(garbage), std::nullopt);
  // The digest is the right one for the garbage, so the check passes and the failure comes from
  // tar.
  auto r = install(sha256_of(garbage));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "解压 Node 失败");
  EXPECT_TRUE(fs::exists(tar_log_));
  EXPECT_FALSE(fs::exists(staging_));
  // The old home is removed only after the new tree has been unpacked and checked, so a failure in
  // tar leaves both files as they were.
  EXPECT_EQ(read_file(home_ / "marker"), "old");
  EXPECT_EQ(read_file(home_ / "version"), "20.0.0");
}

TEST_F(InstallerTest, MissingTarKeepsTheStagedArchive) {
  fs::remove(bin_ / "tar");
  fs::path archive = make_archive();
  server_.respond(read_file(archive), std::nullopt);
  // Must come before PATH is narrowed, because sha256sum is looked up there. The archive is made
  // earlier for the same reason: tar may need to find gzip.
  std::string digest = sha256_of(archive);
  ScopedEnv only_ours("PATH", bin_.string());
  // shasum must still be found: put it beside.
  fs::create_symlink("/usr/bin/shasum", bin_ / "shasum");
  auto r = install(digest);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "解压 Node 失败：No such file or directory");
  // A tar that cannot be started returns before the clean-up, unlike a tar that runs and fails.
  // The next install removes the staging directory before it uses it.
  EXPECT_TRUE(fs::exists(staging_ / "node-v24.15.0-linux-x64.tar.gz"));
  EXPECT_FALSE(installed_node(home_, kVersion));
}

TEST_F(InstallerTest, AnOlderHomeIsReplacedEntirely) {
  write_file(home_ / "version", "20.0.0");
  write_file(home_ / "leftover", "old");
  fs::path archive = make_archive();
  server_.respond(read_file(archive), std::nullopt);
  ASSERT_TRUE(install(sha256_of(archive)).ok());
  // The old home is deleted and not merged: a directory cannot be renamed onto one that still has
  // files in it.
  EXPECT_FALSE(fs::exists(home_ / "leftover"));
  EXPECT_TRUE(runtime_works());
}

TEST_F(InstallerTest, LeftoverStagingIsRemoved) {
  write_file(staging_ / "junk", "from an interrupted install");
  // A matching version file in the staging directory earns it nothing: download_node empties the
  // directory without looking inside.
  write_file(staging_ / "version", kVersion);
  fs::path archive = make_archive();
  server_.respond(read_file(archive), std::nullopt);
  ASSERT_TRUE(install(sha256_of(archive)).ok());
  // The staging directory becomes home_ by a rename, so junk left in it would have moved along.
  EXPECT_FALSE(fs::exists(home_ / "junk"));
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_TRUE(runtime_works());
}

TEST_F(InstallerTest, ServerErrorsEndTheDownload) {
  server_.respond_status(500, "Internal Server Error");
  auto r = install(std::string(64, '0'));
  ASSERT_FALSE(r.ok());
  // A server that answered: its status, not a word about the network.
  EXPECT_EQ(r.error(), "下载 Node 失败：服务器回答 HTTP 500（" + server_.origin() +
                           "/dist/v24.15.0/node-v24.15.0-linux-x64.tar.gz）");
  // Nothing was written yet.
  EXPECT_FALSE(fs::exists(app_.data_dir));

  // No server at all: what failed, and what must be reachable (the mirror, or the public server).
  int port;
  {
    // Exists only to obtain a port. The server ends with this block, so the download below should
    // find nobody listening there.
    RawServer gone;
    port = gone.port();
  }
  const std::string mirror = "http://127.0.0.1:" + std::to_string(port);
  auto refused = download_node(home_, release_for(mirror, ""), report_, vantoro::testing::real_peers());
  ASSERT_FALSE(refused.ok());
  // The middle of the message is the HTTP client's own text, so only the start and the hint at the
  // end are compared. The hint names the mirror because the origin is not the public server.
  EXPECT_EQ(refused.error().rfind("下载 Node 失败：", 0), 0u) << refused.error();
  const std::string hint = "\n首次启动需要从已配置的镜像 " + mirror + " 下载 Node 运行环境；请确认能访问该镜像后重新打开橙川灵匣";
  EXPECT_TRUE(refused.error().ends_with(hint)) << refused.error();
  EXPECT_FALSE(fs::exists(app_.data_dir));
}

// The archive's own tree never decides what counts as installed: a top-level "version" in it is
// overwritten by the installer's, which is written after the unpacking.
TEST_F(InstallerTest, TheVersionFileIsWrittenAfterTheUnpacking) {
  fs::path top = dir_.path() / "tree" / "node-v24.15.0-linux-x64";
  // Written before make_archive(), which packs it along. With --strip-components=1 it lands at the
  // very path where the installer writes its own version file afterwards.
  write_file(top / "version", "0.0.1-from-the-archive");
  fs::path archive = make_archive();
  server_.respond(read_file(archive), std::nullopt);
  ASSERT_TRUE(install(sha256_of(archive)).ok());
  EXPECT_EQ(read_file(home_ / "version"), kVersion);
  EXPECT_EQ(installed_node(home_, kVersion), home_ / "bin" / "node");
}

// An archive with the right digest but without a program that can run is refused after the
// unpacking, before anything replaces the runtime that works now.
TEST_F(InstallerTest, AnArchiveWithoutItsProgramNeverReplacesTheRuntime) {
  // `tree` fills the archive's top directory, which is already there. Each case breaks bin/node in
  // another way: absent, not a regular file, or a link that leads nowhere.
  struct Case {
    const char* name;
    std::function<void(const fs::path& top)> tree;
  } cases[] = {
      {"no bin/node", [](const fs::path& top) { write_file(top / "README.md", "no program"); }},
      {"bin/node a folder", [](const fs::path& top) { write_file(top / "bin" / "node" / "inside", "x"); }},
      {"bin/node a link to nothing", [](const fs::path& top) {
         // The check follows links, so a link whose target is missing counts as no file at all.
         fs::create_directories(top / "bin");
         fs::create_symlink("missing", top / "bin" / "node");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    // The runtime in place has the same version as the new one and works, so any damage done by
    // the refused install would show in the checks below.
    write_file(home_ / "version", kVersion);
    write_script(home_ / "bin" / "node", "#!/bin/sh\necho node-ok\n");
    // A tree of its own, since make_archive() would add a working bin/node.
    fs::path tree = dir_.path() / "bad tree";
    // Otherwise files from the case before would be packed again, and the folder at bin/node would
    // stand in the way of the link.
    fs::remove_all(tree);
    fs::path top = tree / "node-v24.15.0-linux-x64";
    fs::create_directories(top);
    c.tree(top);
    fs::path archive = dir_.path() / "bad.tar.gz";
    auto packed = process::run(process::Command{
        .program = "/usr/bin/tar", .args = {"-czf", archive.string(), "-C", tree.string(), top.filename().string()}});
    ASSERT_TRUE(packed.ok() && packed->status.success());
    server_.respond(read_file(archive), std::nullopt);

    auto r = install(sha256_of(archive));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Node 安装包无效：其中没有可执行的 bin/node");
    EXPECT_TRUE(runtime_works());
    EXPECT_EQ(installed_node(home_, kVersion), home_ / "bin" / "node");
    EXPECT_FALSE(fs::exists(staging_));
  }
}

// An archive over the cap is refused before anything is written: at once when the server
// announces it, and as soon as the body grows past the cap when it does not.
TEST_F(InstallerTest, AnArchiveOverTheCapIsRefused) {
  fs::path archive = make_archive();
  const std::string bytes = read_file(archive);
  const std::string digest = sha256_of(archive);
  EXPECT_EQ(release_for(server_.origin(), digest).max_archive_bytes, 256u << 20);

  // The announced size alone must cause the refusal: the body that follows is far below the cap
  // and matches the digest.
  server_.respond(bytes, std::to_string(uint64_t{50} << 30));  // "50 GiB", then the small body
  auto announced = install(digest);
  ASSERT_FALSE(announced.ok());
  // An exact comparison, so it also shows that a refusal for size carries no hint about the
  // network.
  EXPECT_EQ(announced.error(), "下载 Node 失败：Node 安装包超过 256 MiB 上限");
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_FALSE(fs::exists(home_));

  NodeRelease small = release_for(server_.origin(), digest);
  // One byte below the real size. No length is announced this time, so the excess can only be
  // noticed by counting the body.
  small.max_archive_bytes = bytes.size() - 1;
  server_.respond(bytes, std::nullopt);
  auto grown = download_node(home_, small, report_, vantoro::testing::real_peers());
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error(), "下载 Node 失败：Node 安装包超过 " + std::to_string(bytes.size() - 1) + " 字节 上限");
  EXPECT_FALSE(fs::exists(staging_));

  // The limit is inclusive: with a cap of N bytes, an archive of N passes and one of N + 1 does
  // not.
  small.max_archive_bytes = bytes.size();  // exactly at the cap is whole
  ASSERT_TRUE(download_node(home_, small, report_, vantoro::testing::real_peers()).ok());
  EXPECT_TRUE(runtime_works());
}

TEST_F(InstallerTest, HomeWithoutParentFails) {
  // The parent is checked after the download, so the server has to deliver a body for this error
  // to be reached. The path "/" is its own parent, which is what the check catches.
  server_.respond("x", "1");
  auto r = download_node("/", release_for(server_.origin(), ""), report_, vantoro::testing::real_peers());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "找不到 Node 安装目录");
}

// file_sha256 reads whatever `shasum` prints; a scripted one shows each rule.
TEST_F(InstallerTest, ShasumOutputRules) {
  const std::string hex = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF";
  // The same digits as `hex` in lower case, the form file_sha256 returns whatever shasum printed.
  const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // Without a `digest` the call must fail with `message`. In the split case the first word has 30
  // digits, so the line is joined without its white space and gives 64. A vertical tab survives
  // the joining and makes 65 characters, which is refused. A non-zero exit reports stderr, trimmed
  // and with broken bytes replaced.
  struct Case {
    std::string out, err;
    int code;
    std::optional<std::string> digest;
    std::string message;
  } cases[] = {
      {hex + "  /some path/file\n", "", 0, lower, ""},
      {"\r\n   \n" + hex + "\r\n", "", 0, lower, ""},
      {"warning: something\n" + hex, "", 0, lower, ""},  // a last line without a line feed
      {hex.substr(0, 30) + " \t" + hex.substr(30) + "\n", "", 0, lower, ""},  // split: the fallback
      {hex.substr(0, 30) + "\v" + hex.substr(30) + "\n", "", 0, std::nullopt, "校验 Node 失败"},
      {hex.substr(1) + "  file\n", "", 0, std::nullopt, "校验 Node 失败"},
      {"", "  shasum: file: No such file\n\n", 1, std::nullopt, "校验 Node 失败：shasum: file: No such file"},
      {"", "bad \xff byte", 2, std::nullopt, "校验 Node 失败：bad \xEF\xBF\xBD byte"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The output goes through files, so that bytes such as 0xFF and carriage returns reach
    // shasum's output without any quoting in the script.
    fs::path out = dir_.path() / ("out" + std::to_string(i)), err = dir_.path() / ("err" + std::to_string(i));
    // Raised before the checks, so failure messages count from 1: case 1 used out0 and err0.
    ++i;
    write_file(out, c.out);
    write_file(err, c.err);
    write_script(bin_ / "shasum", "#!/bin/sh\ncat '" + out.string() + "'\ncat '" + err.string() +
                                      "' >&2\nexit " + std::to_string(c.code) + "\n");
    // The file need not exist, because the scripted shasum ignores its arguments.
    auto r = file_sha256(dir_.path() / "whatever", process::system_launcher());
    if (c.digest) {
      ASSERT_TRUE(r.ok()) << r.error() << " case " << i;
      EXPECT_EQ(r.value(), *c.digest) << "case " << i;
    } else {
      ASSERT_FALSE(r.ok()) << "case " << i;
      EXPECT_EQ(r.error(), c.message) << "case " << i;
    }
  }
}

TEST_F(InstallerTest, UpperCaseDigestFromShasumIsAccepted) {
  fs::path archive = make_archive();
  std::string digest = sha256_of(archive);
  // Calls the real program by its full path; by name it would find itself again. tr also changes
  // letters in the file name, which does no harm because only the first word is read.
  write_script(bin_ / "shasum", "#!/bin/sh\n/usr/bin/shasum \"$@\" | tr a-f A-F\n");
  server_.respond(read_file(archive), std::nullopt);
  ASSERT_TRUE(install(digest).ok());
  // The log shows the lower-case digest, so the conversion took place in file_sha256 and not
  // merely in the comparison.
  EXPECT_EQ(lines_starting(log(), "Node 安装包校验通过 "),
            std::vector<std::string>{"Node 安装包校验通过 " + digest});
}

TEST_F(InstallerTest, MissingShasumIsReported) {
  // bin_ holds only the tar wrapper at this point, so the lookup of shasum fails and the
  // launcher's own error text is passed on.
  ScopedEnv no_path("PATH", bin_.string());
  auto r = file_sha256(dir_.path() / "whatever", process::system_launcher());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "校验 Node 失败：No such file or directory");
}

TEST(ParseSha256, RemovesAsciiWhiteSpaceButVerticalTab) {
  // White space inside the text goes as well as at its ends; file_sha256 needs this to join a
  // digest that was printed in pieces.
  EXPECT_EQ(parse_sha256(" a\tb\nc\fd\re "), "abcde");
  EXPECT_EQ(parse_sha256("a\vb"), "a\vb");
  EXPECT_EQ(parse_sha256(""), "");
}

TEST(InstalledNode, ValidityTable) {
  TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::string> version;
    // What stands at bin/node. Links are followed, so a link counts as what it points to.
    enum { kFile, kMissing, kDirectory, kLinkToFile, kBrokenLink } node;
    bool valid;
  } cases[] = {
      {"exact", "24.15.0", Case::kFile, true},
      {"trailing line break", "24.15.0\n", Case::kFile, true},
      {"surrounding blanks", "  24.15.0 \r\n", Case::kFile, true},
      {"other version", "20.0.0", Case::kFile, false},
      {"no version file", std::nullopt, Case::kFile, false},
      {"not UTF-8", "24.15.0\xff", Case::kFile, false},
      {"node missing", "24.15.0", Case::kMissing, false},
      {"node is a directory", "24.15.0", Case::kDirectory, false},
      {"node links to a file", "24.15.0", Case::kLinkToFile, true},
      {"node is a broken link", "24.15.0", Case::kBrokenLink, false},
  };
  for (const auto& c : cases) {
    // Each case has a directory of its own, so nothing has to be cleared between rounds.
    fs::path home = dir.path() / c.name;
    fs::create_directories(home / "bin");
    if (c.version) write_file(home / "version", *c.version);
    fs::path node = home / "bin" / "node";
    switch (c.node) {
      // Plain content without execute permission is enough: installed_node asks for a regular file
      // and does not test whether it can run. download_node makes that test before the switch.
      case Case::kFile: write_file(node, "x"); break;
      case Case::kMissing: break;
      case Case::kDirectory: fs::create_directories(node); break;
      case Case::kLinkToFile:
        write_file(home / "real", "x");
        fs::create_symlink(home / "real", node);
        break;
      case Case::kBrokenLink: fs::create_symlink(home / "nowhere", node); break;
    }
    auto got = installed_node(home, "24.15.0");
    EXPECT_EQ(got.has_value(), c.valid) << c.name;
    // For a link this is the path of the link itself, not of its target.
    if (got) EXPECT_EQ(*got, node);
  }
}

TEST(PinnedNode, PlatformTableForTheBuildDeploymentSettingsForOriginAndDigest) {
  NodeRelease r = pinned_node();
  // Version and platform are spelled out here, so a change to the platform table has to be made in
  // this line too.
  EXPECT_EQ(r.url(), std::string(config::deployment::kNodeOrigin) +
                         "/dist/v24.15.0/node-v24.15.0-linux-x64.tar.gz");
  EXPECT_EQ(r.sha256, config::deployment::kNodeSha256);
  // The computed digest has 64 digits, so a setting of any other length could not match and every
  // install would fail.
  EXPECT_EQ(r.sha256.size(), 64u);
}

TEST(NodeHome, FromTheDataDirectoryOrTheResolversError) {
  vantoro::testing::FakeApp app;
  app.data_dir = "/data/com.corvinade.agent";
  EXPECT_EQ(node_home(app).value(), fs::path("/data/com.corvinade.agent/node"));
  // data_dir is still set, so this also shows that the error wins over it; node_home passes the
  // text on unchanged.
  app.data_dir_error = "无法确定数据目录";
  ASSERT_FALSE(node_home(app).ok());
  EXPECT_EQ(node_home(app).error(), "无法确定数据目录");
}

}  // namespace
}  // namespace vantoro::runtime

namespace vantoro::runtime {
namespace {

// A connection that drops halfway through the archive: the download goes on from where it
// stopped when the server resumes it, and starts over when the server sends the whole archive
// again; either way the archive installed is the whole, checked one.
TEST_F(InstallerTest, ADroppedDownloadResumesOrStartsOver) {
  fs::path archive = make_archive(4, 200'000);
  const std::string bytes = read_file(archive);
  const std::string digest = sha256_of(archive);
  const size_t half = bytes.size() / 2;
  // The header announces the full length of `body`, but only the first `sent` bytes follow.
  // Sending fewer looks to the client like a dropped connection; npos sends everything.
  auto answer = [&](const std::string& status, const std::string& extra, const std::string& body, size_t sent) {
    return "HTTP/1.1 " + status + "\r\nETag: \"node-1\"\r\n" + extra + "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body.substr(0, sent);
  };
  for (bool honours_range : {true, false}) {
    SCOPED_TRACE(honours_range ? "resumed" : "started over");
    fs::remove_all(home_);
    recorded_.log->clear();
    http::testing::RawHttpServer mirror([&](const http::testing::RawRequest& r, int i) {
      if (i == 0) return answer("200 OK", "", bytes, half);
      // For an archive of 1000 bytes the client asks for "bytes=500-" and gets "bytes
      // 500-999/1000". Any other range falls through to the whole archive, and the count of size
      // lines at the end would then be wrong.
      if (honours_range && r.header("range") == "bytes=" + std::to_string(half) + "-")
        return answer("206 Partial Content",
                      "Content-Range: bytes " + std::to_string(half) + "-" + std::to_string(bytes.size() - 1) +
                          "/" + std::to_string(bytes.size()) + "\r\n",
                      bytes.substr(half), std::string::npos);
      return answer("200 OK", "", bytes, std::string::npos);
    });
    // The origin is the bare address without a path, since the release's url() adds "/dist/..."
    // itself.
    auto r = download_node(home_, release_for(mirror.url(""), digest), report_, vantoro::testing::real_peers());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(runtime_works());
    const auto requests = mirror.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(half) + "-");
    // If-Range carries the ETag of the first answer, so the server resumes only if the archive is
    // still the same. Both rounds send this same request; only the answer differs.
    EXPECT_EQ(requests[1].header("if-range"), "\"node-1\"");
    // After a restart the first half must have been discarded; kept, it would make the saved size
    // one and a half times the archive.
    EXPECT_EQ(lines_starting(log(), "已保存 Node 安装包 ").front(),
              "已保存 Node 安装包 " + std::to_string(bytes.size()) + " 字节 " +
                  (staging_ / "node-v24.15.0-linux-x64.tar.gz").string());
    // The size is told once per body the server started.
    EXPECT_EQ(lines_starting(log(), "Node 安装包大小 ").size(), honours_range ? 1u : 2u);
  }
}


// An https origin keeps the whole download on https: a redirect to plain http is refused before
// anything is sent there. A plain-http mirror (a private one on loopback) stays allowed.
TEST(NodeDownload, AnHttpsOriginNeverRedirectsToPlainHttp) {
  struct Case {
    std::string origin;
    bool https_only;
  };
  for (const auto& c : {Case{"https://nodejs.org", true}, Case{"http://127.0.0.1:9", false}}) {
    SCOPED_TRACE(c.origin);
    TempDir dir;
    vantoro::testing::RecordingHttp http;
    // Every send fails, so nothing goes over the network and the install ends before any program
    // is started. Only the recorded request matters.
    http.fail_with("拒绝");
    vantoro::testing::RecordingLauncher launcher;
    const Progress report = [](std::string_view) {};
    auto installed = download_node(dir.path() / "node", release_for(c.origin, std::string(64, '0')), report,
                                   Peers{http, launcher});
    EXPECT_FALSE(installed.ok());
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].https_only, c.https_only);
  }
}

}  // namespace
}  // namespace vantoro::runtime
