#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <set>
#include <unistd.h>

#include "update/update_testing.h"

namespace vantoro::update {
namespace {

using namespace testing;

// Every file and folder under `root`, relative to it, with each file's content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    out[relative] = it->is_regular_file() && !it->is_symlink() ? read_text(it->path()) : "";
  }
  return out;
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != "Vantoro.app") names.push_back(e.path().filename());
  }
  return names;
}

TEST(Install, ReplacesTheBundleByExchangeAndByFallback) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "fallback");
    ScratchDir scratch;
    const fs::path apps = scratch.path / "apps", stage = scratch.path / "stage";
    make_bundle(apps / "Vantoro.app", "1.0.0", 3);
    write_text(apps / "Vantoro.app/Contents/Resources/only-in-old", "x");
    make_bundle(stage / "Vantoro.app", "2.0.0", 5);
    fs::create_directory_symlink("Resources", stage / "Vantoro.app/Contents/Current");
    const std::string pkg = pack_with_tar(stage, "Vantoro.app", scratch.path / "p.tar.gz");

    struct stat before {};
    ::stat((apps / "Vantoro.app").c_str(), &before);
    // The previous bundle is never deleted before the new one is in place: at every step the
    // bundle path holds a whole bundle (but for the fallback's one step between its two moves),
    // and from the move on the previous one sits whole in the staging folder.
    const auto old_tree = tree(apps / "Vantoro.app");
    std::vector<std::string> checked;
    InstallOptions options{exchange};
    options.checkpoint = [&](std::string_view step) {
      if (step != "moved-aside") {
        const std::string version = bundle_version(apps / "Vantoro.app");
        EXPECT_TRUE(version == "1.0.0" || version == "2.0.0") << step;
      }
      if (step != "placed" && step != "moved-aside") return;
      checked.push_back(std::string(step));
      std::vector<fs::path> staged;
      for (const auto& e : fs::directory_iterator(apps)) {
        if (e.path().filename().string().starts_with(".Vantoro.app.update-")) staged.push_back(e.path());
      }
      ASSERT_EQ(staged.size(), 1u) << step;
      const fs::path previous = staged[0] / (exchange ? "Vantoro.app" : "previous");
      EXPECT_EQ(bundle_version(previous), "1.0.0") << step;
      EXPECT_EQ(tree(previous), old_tree) << step;
    };
    auto r = install_bundle(pkg, apps / "Vantoro.app", options);
    const std::vector<std::string> expected =
        exchange ? std::vector<std::string>{"placed"} : std::vector<std::string>{"moved-aside", "placed"};
    EXPECT_EQ(checked, expected);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "2.0.0");
    EXPECT_FALSE(fs::exists(apps / "Vantoro.app/Contents/Resources/only-in-old"));
    EXPECT_TRUE(fs::exists(apps / "Vantoro.app/Contents/Current/file4.txt"));
    EXPECT_TRUE(leftovers(apps).empty());  // the old bundle and the temporary folder are gone
    struct stat after {};
    ::stat((apps / "Vantoro.app").c_str(), &after);
    EXPECT_GE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  }
}

TEST(Install, RefusesEntriesThatLandOutsideAndLeavesTheBundleAlone) {
  auto with = [](std::vector<Entry> extra) {
    auto entries = bundle_entries("2.0.0");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"dot dot", with({{"Vantoro.app/Contents/../../evil", Entry::kFile, "x"}}), "更新包无效：条目 Vantoro.app/Contents/../../evil 用 \"..\" 指向上层"},
      {"absolute", with({{"/tmp/vantoro-evil-abs", Entry::kFile, "x"}}), "更新包无效：条目 /tmp/vantoro-evil-abs 是绝对路径"},
      {"symlink out", with({{"Vantoro.app/Contents/out", Entry::kSymlink, "../../.."}}),
       "更新包无效：链接 Vantoro.app/Contents/out 指向应用之外"},
      {"absolute symlink", with({{"Vantoro.app/Contents/etc", Entry::kSymlink, "/etc"}}),
       "更新包无效：链接 Vantoro.app/Contents/etc 指向应用之外"},
      {"chained links", with({{"Vantoro.app/Contents/b", Entry::kSymlink, "."},
                              {"Vantoro.app/Contents/a", Entry::kSymlink, "b/../.."}}),
       "更新包无效：链接 Vantoro.app/Contents/a 指向应用之外"},
      {"write through link", with({{"Vantoro.app/Contents/l", Entry::kSymlink, "MacOS"},
                                   {"Vantoro.app/Contents/l/x", Entry::kFile, "x"}}),
       "更新包无效：条目 Vantoro.app/Contents/l/x 位于链接或文件之下"},
      {"hard link out", with({{"Vantoro.app/Contents/h", Entry::kHardlink, "../etc/passwd"}}),
       "更新包无效：硬链接 Vantoro.app/Contents/h 指向应用之外"},
      {"fifo", with({{"Vantoro.app/Contents/fifo", Entry::kFifo}}), 
       "更新包无效：条目 Vantoro.app/Contents/fifo 是设备、管道或套接字"},
      {"second top folder", with({{"Other.app/x", Entry::kFile, "x"}}), 
       "更新包无效：更新包有不止一个顶层文件夹（Vantoro.app、Other.app）"},
      {"top not .app", {{"Vantoro/Contents/x", Entry::kFile, "x"}}, 
       "更新包无效：条目 Vantoro/Contents/x 不在名称以 .app 结尾的文件夹中"},
      {"empty", {}, "更新包无效："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const fs::path apps = scratch.path / "apps";
    make_bundle(apps / "Vantoro.app", "1.0.0");
    auto r = install_bundle(make_archive(c.entries), apps / "Vantoro.app");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.error_part, 0), 0u) << r.error();
    EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "1.0.0");
    EXPECT_EQ(read_text(apps / "Vantoro.app/Contents/Info.plist"), "<plist>1.0.0</plist>\n");
    EXPECT_TRUE(leftovers(apps).empty());
    EXPECT_FALSE(fs::exists(scratch.path / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/vantoro-evil-abs"));
  }
  EXPECT_FALSE(install_bundle("not an archive", "/tmp/none/Vantoro.app").ok());
}

// A package can be signed and well-formed and still hold a bundle that cannot start: such a
// bundle never replaces the installed one.
TEST(Install, RefusesABundleWithoutItsExecutableOrPropertyList) {
  const std::string exe_missing = std::string(kIncompleteBundle) + "缺少可执行文件 Contents/MacOS/Vantoro";
  const std::string plist_missing = std::string(kIncompleteBundle) + "缺少 Contents/Info.plist";
  auto without = [](const std::string& name) {
    auto entries = bundle_entries("2.0.0");
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
    return entries;
  };
  auto changed = [](const std::string& name, Entry replacement) {
    auto entries = bundle_entries("2.0.0");
    for (auto& e : entries)
      if (e.name == name) e = replacement;
    return entries;
  };
  const std::string exe = "Vantoro.app/Contents/MacOS/Vantoro", plist = "Vantoro.app/Contents/Info.plist";
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"only the bundle folder", {{"Vantoro.app/", Entry::kDir, "", 0755}}, exe_missing},
      {"no executable", without(exe), exe_missing},
      {"executable without the execute bit", changed(exe, {exe, Entry::kFile, "#!/bin/sh\n", 0644}), exe_missing},
      {"executable is a folder", changed(exe, {exe + "/", Entry::kDir, "", 0755}), exe_missing},
      {"executable is a dangling link", changed(exe, {exe, Entry::kSymlink, "gone"}), exe_missing},
      {"no property list", without(plist), plist_missing},
      {"property list is a folder", changed(plist, {plist + "/", Entry::kDir, "", 0755}), plist_missing},
  };
  for (bool exchange : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (exchange ? " (exchange)" : " (fallback)"));
      ScratchDir scratch;
      const fs::path apps = scratch.path / "apps";
      make_bundle(apps / "Vantoro.app", "1.0.0");
      auto r = install_bundle(make_archive(c.entries), apps / "Vantoro.app", InstallOptions{exchange});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "1.0.0");
      EXPECT_EQ(read_text(apps / "Vantoro.app/Contents/Info.plist"), "<plist>1.0.0</plist>\n");
      EXPECT_TRUE(leftovers(apps).empty());
    }
  }
  // An executable reached through a link inside the bundle counts.
  ScratchDir scratch;
  const fs::path apps = scratch.path / "apps";
  make_bundle(apps / "Vantoro.app", "1.0.0");
  auto entries = changed(exe, {exe, Entry::kSymlink, "real"});
  entries.push_back({"Vantoro.app/Contents/MacOS/real", Entry::kFile, "#!/bin/sh\necho 2.0.0\n", 0755});
  auto r = install_bundle(make_archive(entries), apps / "Vantoro.app");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "2.0.0");
}

TEST(Install, FoldersLeftByAKilledInstallAreRemovedNextTime) {
  ScratchDir scratch;
  const fs::path apps = scratch.path / "apps", outside = scratch.path / "outside";
  const std::string pkg = make_archive(bundle_entries("2.0.0"));
  auto stale = [&] {
    make_bundle(apps / ".Vantoro.app.update-AbC123/Vantoro.app", "0.9.0");  // killed after the exchange
    make_bundle(apps / ".Vantoro.app.update-Prev01/previous", "0.8.0");     // killed after moving in
  };
  fs::create_directories(apps);
  make_bundle(outside / "Vantoro.app", "0.7.0");
  fs::create_directory_symlink(outside, apps / ".Vantoro.app.update-Link01");
  fs::create_directories(apps / ".Other.app.update-Xyz789");
  fs::create_directories(apps / ".Vantoro.app.update-toolong");
  const std::vector<std::string> unrelated = {".Other.app.update-Xyz789", ".Vantoro.app.update-Link01",
                                              ".Vantoro.app.update-toolong"};
  auto sorted_leftovers = [&] {
    std::vector<std::string> left = leftovers(apps);
    std::sort(left.begin(), left.end());
    return left;
  };

  // No app at the bundle path: a leftover may hold the only copy of the old one, so all stay.
  stale();
  ASSERT_TRUE(install_bundle(pkg, apps / "Vantoro.app").ok());
  EXPECT_EQ(sorted_leftovers(), (std::vector<std::string>{".Other.app.update-Xyz789", ".Vantoro.app.update-AbC123",
                                                          ".Vantoro.app.update-Link01", ".Vantoro.app.update-Prev01",
                                                          ".Vantoro.app.update-toolong"}));

  // With the app in place they go; links and other names are left alone.
  auto r = install_bundle(pkg, apps / "Vantoro.app");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "2.0.0");
  EXPECT_EQ(sorted_leftovers(), unrelated);
  EXPECT_EQ(bundle_version(outside / "Vantoro.app"), "0.7.0");  // the link was not followed
}

// A staging folder that a running install holds (here another process) is never taken away, by a
// clean-up at start or by another install; once its holder is gone it is litter like any other.
TEST(Install, AStagingFolderIsRemovedOnlyOnceNoInstallHoldsIt) {
  ScratchDir scratch;
  const fs::path apps = scratch.path / "apps";
  make_bundle(apps / "Vantoro.app", "1.0.0");
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const std::string helper = VANTORO_BINARY_DIR "/src/update/install_kill_helper";
  const std::string bundle = (apps / "Vantoro.app").string();
  std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>("--hold"),
                             const_cast<char*>(bundle.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string line;
  char c;
  while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(from_child[0]);
  const fs::path held = line;
  ASSERT_EQ(held.parent_path(), apps) << line;
  write_text(held / "package.tar.gz", "half a download");

  // An orphan beside it, from an install killed earlier.
  make_bundle(apps / ".Vantoro.app.update-Old123/Vantoro.app", "0.9.0");
  remove_stale_staging(apps / "Vantoro.app");
  EXPECT_EQ(leftovers(apps), std::vector<std::string>{held.filename()});
  ASSERT_TRUE(install_bundle(make_archive(bundle_entries("2.0.0")), apps / "Vantoro.app").ok());
  EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "2.0.0");
  EXPECT_EQ(read_text(held / "package.tar.gz"), "half a download");

  // The holder ends without cleaning up, as a killed install does.
  ::close(to_child[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(fs::exists(held));
  remove_stale_staging(apps / "Vantoro.app");
  EXPECT_TRUE(leftovers(apps).empty());
}

TEST(Install, InsideLinksAndHardLinksAreKept) {
  ScratchDir scratch;
  const fs::path apps = scratch.path / "apps";
  make_bundle(apps / "Vantoro.app", "1.0.0");
  auto entries = bundle_entries("2.0.0");
  entries.push_back({"Vantoro.app/Contents/MacOS/alias", Entry::kSymlink, "../Info.plist"});
  entries.push_back({"Vantoro.app/Contents/MacOS/hard", Entry::kHardlink, "Vantoro.app/Contents/Info.plist"});
  auto r = install_bundle(make_archive(entries), apps / "Vantoro.app");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_text(apps / "Vantoro.app/Contents/MacOS/alias"), "<plist>2.0.0</plist>\n");
  EXPECT_EQ(read_text(apps / "Vantoro.app/Contents/MacOS/hard"), "<plist>2.0.0</plist>\n");
}

TEST(Install, UnwritableBundleFolderNeedsAdmin) {
  ScratchDir scratch;
  const fs::path apps = scratch.path / "apps";
  make_bundle(apps / "Vantoro.app", "1.0.0");
  fs::permissions(apps, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string pkg = make_archive(bundle_entries("2.0.0"));
  // Root may write anywhere, so the install runs in a child that has given up root.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    auto r = install_bundle(pkg, apps / "Vantoro.app");
    ::_exit(!r.ok() && r.error() == kNeedsAdmin ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::permissions(apps, fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "1.0.0");
}

TEST(Install, KilledAtAnyPointLeavesABundleThatStarts) {
  ScratchDir scratch;
  const fs::path stage = scratch.path / "stage";
  make_bundle(stage / "Vantoro.app", "2.0.0", 24);
  const fs::path pkg = scratch.path / "p.tar.gz";
  pack_with_tar(stage, "Vantoro.app", pkg);
  const std::string helper = VANTORO_BINARY_DIR "/src/update/install_kill_helper";

  for (const char* mode : {"exchange", "fallback"}) {
    SCOPED_TRACE(mode);
    const fs::path apps = scratch.path / mode;
    make_bundle(apps / "Vantoro.app", "1.0.0", 2);
    // A run that is not killed tells how many interruption points there are.
    auto full = run_capture({helper, pkg, (apps / "Vantoro.app").string(), "0", mode});
    ASSERT_EQ(full.exit_code, 0) << full.out;
    const int points = std::stoi(full.out);
    ASSERT_GE(points, 20);

    std::set<std::string> seen;
    for (int n = 1; n <= points; ++n) {
      fs::remove_all(apps);
      make_bundle(apps / "Vantoro.app", "1.0.0", 2);
      auto killed = run_capture({helper, pkg, (apps / "Vantoro.app").string(), std::to_string(n), mode});
      ASSERT_EQ(killed.signal, SIGKILL) << "point " << n;
      std::string version = bundle_version(apps / "Vantoro.app");
      if (version.empty() && std::string(mode) == "fallback") {
        // Without the one-step exchange there is a moment with the old bundle moved aside and the
        // new one not yet in; the old one must then be whole in the temporary folder.
        for (const auto& e : fs::directory_iterator(apps)) {
          if (fs::exists(e.path() / "previous")) version = bundle_version(e.path() / "previous");
        }
        EXPECT_EQ(version, "1.0.0") << "point " << n;
        continue;
      }
      EXPECT_TRUE(version == "1.0.0" || version == "2.0.0") << "point " << n << ": '" << version << "'";
      seen.insert(version);
      // Whatever the kill left behind, the next install goes through.
      auto again = run_capture({helper, pkg, (apps / "Vantoro.app").string(), "0", mode});
      EXPECT_EQ(again.exit_code, 0) << again.out;
      EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "2.0.0");
      EXPECT_EQ(leftovers(apps), std::vector<std::string>{}) << "point " << n;  // litter removed too
    }
    EXPECT_EQ(seen.size(), 2u);  // the points span the switch from old to new
  }
}

}  // namespace
}  // namespace vantoro::update
