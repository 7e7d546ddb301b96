#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>

#include "update/staging.h"
#include "tests/support/update/packages.h"

namespace vantoro::update {
namespace {

using namespace testing;

// Every file and folder under `root`, relative to it, with each file's content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Lexically: fs::relative would follow a link inside to what it names.
    const std::string relative = it->path().lexically_relative(root).string();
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

// The package of an update and the bundle folder of the per-user installer go the same way.
TEST(Install, ReplacesTheBundleByExchangeAndByFallback) {
  for (const bool from_folder : {false, true})
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(std::string(from_folder ? "folder, " : "package, ") + (exchange ? "exchange" : "fallback"));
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
    const auto source_tree = tree(stage / "Vantoro.app");
    auto r = from_folder ? install_folder(stage / "Vantoro.app", apps / "Vantoro.app", options)
                         : install_bundle(pkg, apps / "Vantoro.app", options);
    EXPECT_EQ(tree(stage / "Vantoro.app"), source_tree);  // only read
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
      // Out of the bundle first and only then into a folder that is not there: the walk is
      // refused where it leaves, not taken for a link that merely dangles.
      {"chained out through a missing folder", with({{"Vantoro.app/Contents/b", Entry::kSymlink, "."},
                                                      {"Vantoro.app/Contents/a", Entry::kSymlink, "b/../../gone/x"}}),
       "更新包无效：链接 Vantoro.app/Contents/a 指向应用之外"},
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

// The staging folder must be on the bundle's own file system, or the final exchange could not be
// one step: a bundle reached through a link into another file system (here /dev/shm, a tmpfs of
// its own) is refused before anything is unpacked, and leaves nothing beside it; a link within the
// same file system is fine.
TEST(Staging, OnlyOnTheBundlesOwnFileSystem) {
  ScratchDir scratch;
  char tmpl[] = "/dev/shm/vantoro-staging-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr) << "/dev/shm is needed for a second file system";
  const fs::path elsewhere = tmpl;
  struct stat a {}, b {};
  ASSERT_EQ(::stat(scratch.path.c_str(), &a), 0);
  ASSERT_EQ(::stat(elsewhere.c_str(), &b), 0);
  ASSERT_NE(a.st_dev, b.st_dev) << "/tmp and /dev/shm are one file system here";
  struct Case {
    const char* name;
    fs::path real;
    bool refused;
  };
  for (const auto& c : {Case{"another file system", elsewhere / "Vantoro.app", true},
                        Case{"the same file system", scratch.path / "real" / "Vantoro.app", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path apps = scratch.path / (std::string("apps-") + (c.refused ? "other" : "same"));
    make_bundle(c.real, "1.0.0");
    fs::create_directories(apps);
    fs::create_directory_symlink(c.real, apps / "Vantoro.app");
    {
      auto staging = Staging::create(apps / "Vantoro.app");
      if (c.refused) {
        ASSERT_FALSE(staging.ok());
        EXPECT_EQ(staging.error(), kOtherMount);
      } else {
        ASSERT_TRUE(staging.ok()) << staging.error();
        EXPECT_EQ(staging->path().parent_path(), apps);
      }
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(apps)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Vantoro.app"});
    EXPECT_EQ(bundle_version(c.real), "1.0.0");
  }
  fs::remove_all(elsewhere);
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
  const std::string helper = INSTALL_KILL_PROBE;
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

// A bundle folder is copied under the rules of a package: what may be in one is kept as it is
// (modes, times, links inside, hard links), what may not refuses the copy and leaves nothing.
TEST(InstallFolder, CopiesWhatAPackageMayHoldAndRefusesTheRest) {
  ScratchDir scratch;
  const fs::path apps = scratch.path / "apps", src = scratch.path / "src" / "Vantoro.app";
  make_bundle(apps / "Vantoro.app", "1.0.0");
  make_bundle(src, "2.0.0", 2);
  fs::create_directory_symlink("Resources", src / "Contents/Current");
  fs::create_symlink("../Info.plist", src / "Contents/MacOS/alias");
  fs::create_hard_link(src / "Contents/Resources/file0.txt", src / "Contents/Resources/same.txt");
  fs::create_directories(src / "Contents/Locked/inner");
  write_text(src / "Contents/Locked/inner/note", "n");
  fs::permissions(src / "Contents/Resources/file1.txt", fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(src / "Contents/Locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (src / "Contents/Resources/file0.txt").c_str(), old_time, 0);

  auto r = install_folder(src, apps / "Vantoro.app");
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path b = apps / "Vantoro.app";
  EXPECT_EQ(bundle_version(b), "2.0.0");
  EXPECT_EQ(tree(b), tree(src));
  EXPECT_EQ(fs::read_symlink(b / "Contents/Current"), "Resources");
  EXPECT_EQ(read_text(b / "Contents/MacOS/alias"), "<plist>2.0.0</plist>\n");
  EXPECT_TRUE(fs::equivalent(b / "Contents/Resources/file0.txt", b / "Contents/Resources/same.txt"));
  for (const char* path : {"Contents/MacOS/Vantoro", "Contents/Resources/file1.txt", "Contents/Locked",
                           "Contents/Locked/inner"}) {
    EXPECT_EQ(fs::status(b / path).permissions(), fs::status(src / path).permissions()) << path;
  }
  struct stat st {};
  ::stat((b / "Contents/Resources/file0.txt").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_TRUE(leftovers(apps).empty());
  fs::permissions(src / "Contents/Locked", fs::perms::owner_all);
  fs::permissions(b / "Contents/Locked", fs::perms::owner_all);

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& s) { ::mkfifo((s / "Contents/Resources/pipe").c_str(), 0600); },
       "是设备、管道或套接字"},
      {"link out", [](const fs::path& s) { fs::create_symlink("../../../..", s / "Contents/out"); },
       "链接 " + (src / "Contents/out").string() + " 指向应用之外"},
      {"absolute link", [](const fs::path& s) { fs::create_symlink("/etc", s / "Contents/etc"); }, "指向应用之外"},
      {"chained out through a missing folder", [](const fs::path& s) {
         fs::create_symlink(".", s / "Contents/b");
         fs::create_symlink("b/../../gone/x", s / "Contents/a");
       }, "更新包无效：链接 Vantoro.app/Contents/a 指向应用之外"},
      {"chained links", [](const fs::path& s) {
         fs::create_symlink(".", s / "Contents/b");
         fs::create_symlink("b/../..", s / "Contents/a");
       }, "更新包无效：链接 Vantoro.app/Contents/a 指向应用之外"},
      {"no executable", [](const fs::path& s) { fs::remove(s / "Contents/MacOS/Vantoro"); },
       src.string() + " 不是应用包：缺少可执行文件 Contents/MacOS/Vantoro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(src.parent_path());
    make_bundle(src, "3.0.0", 2);
    c.plant(src);
    const auto installed = tree(b);
    auto refused = install_folder(src, b);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find(c.error_part), std::string::npos) << refused.error();
    EXPECT_EQ(tree(b), installed);
    EXPECT_EQ(bundle_version(b), "2.0.0");
    EXPECT_TRUE(leftovers(apps).empty());
  }
}

// An install asked to stop ends at its next step with the installed bundle untouched and nothing
// left beside it, until the new bundle is in; from then on it goes to its end.
TEST(InstallFolder, ACancelStopsItBeforeThePlaceAndNotAfter) {
  ScratchDir scratch;
  const fs::path apps = scratch.path / "apps", src = scratch.path / "src" / "Vantoro.app";
  make_bundle(src, "2.0.0", 6);
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "fallback");
    std::vector<std::string> steps;
    fs::remove_all(apps);
    make_bundle(apps / "Vantoro.app", "1.0.0");
    InstallOptions counting{exchange};
    counting.checkpoint = [&](std::string_view step) { steps.emplace_back(step); };
    ASSERT_TRUE(install_folder(src, apps / "Vantoro.app", counting).ok());
    const size_t before_place = std::find(steps.begin(), steps.end(), exchange ? "placed" : "moved-aside") - steps.begin();
    ASSERT_GE(before_place, 8u);
    for (size_t n = 1; n <= steps.size(); ++n) {
      fs::remove_all(apps);
      make_bundle(apps / "Vantoro.app", "1.0.0");
      size_t passed = 0;
      InstallOptions options{exchange};
      options.checkpoint = [&](std::string_view) { ++passed; };
      options.cancelled = [&] { return passed >= n; };
      auto r = install_folder(src, apps / "Vantoro.app", options);
      if (n <= before_place) {
        ASSERT_FALSE(r.ok()) << "step " << n;
        EXPECT_EQ(r.error(), kCancelled);
        EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "1.0.0") << "step " << n;
        EXPECT_TRUE(leftovers(apps).empty()) << "step " << n;
      } else {
        EXPECT_TRUE(r.ok()) << "step " << n << ": " << r.error();
        EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "2.0.0") << "step " << n;
      }
    }
  }
}

// The installer program that scripts/install.sh runs: bad command lines and bad folders are
// refused in Chinese, with nothing changed anywhere, and a good one installs.
TEST(InstallTool, RefusesBadFoldersWithoutChangingAnythingAndInstallsAGoodOne) {
  ScratchDir scratch;
  const fs::path root = scratch.path;
  const std::string tool = VANTORO_BINARY_DIR "/src/update/vantoro-install";
  const fs::path src = root / "new/Vantoro.app", apps = root / "apps", dest = apps / "Vantoro.app";
  make_bundle(src, "2.0.0", 2);
  make_bundle(dest, "1.0.0");
  make_bundle(root / "incomplete/Vantoro.app", "2.0.0");
  fs::remove(root / "incomplete/Vantoro.app/Contents/Info.plist");
  fs::create_directories(root / "Documents");
  write_text(root / "Documents/thesis.txt", "years of work");
  fs::create_directories(root / "Notes.app");
  write_text(root / "Notes.app/list.txt", "not a bundle");
  fs::create_directory_symlink(dest, root / "Link.app");
  write_text(root / "file.app", "a file");
  const std::string s = src.string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {{}, 2, "用法：vantoro-install 应用包 安装位置"},
      {{s}, 2, "用法"},
      {{s, dest.string(), "extra"}, 2, "用法"},
      {{"--help", dest.string()}, 2, "用法"},
      {{"", dest.string()}, 2, "用法"},
      {{(root / "missing.app").string(), dest.string()}, 1, "安装失败：没有找到应用包 " + (root / "missing.app").string()},
      {{(root / "file.app").string(), dest.string()}, 1, "安装失败：" + (root / "file.app").string() + " 不是文件夹"},
      {{(root / "incomplete/Vantoro.app").string(), dest.string()}, 1, "不是应用包：缺少 Contents/Info.plist"},
      {{s, (root / "Documents").string()}, 1, "安装失败：安装位置 " + (root / "Documents").string() + " 的名称不以 .app 结尾"},
      {{s, (root / "Notes.app").string()}, 1, (root / "Notes.app").string() + " 已存在，但不是应用包，不会替换它"},
      {{s, (root / "Link.app").string()}, 1, (root / "Link.app").string() + " 已存在，但不是应用包"},
      {{s, (root / "file.app").string()}, 1, "已存在，但不是应用包"},
      {{s, (root / "nowhere/Vantoro.app").string()}, 1, "安装位置所在的文件夹 " + (root / "nowhere").string() + " 不存在"},
      {{s, s + "/"}, 1, s + " 就是安装位置的应用包"},
      {{s, s + "/Contents/Resources/Vantoro.app"}, 1, "在应用包 " + s + " 之内"},
      // A bundle inside the one it would replace would go with it.
      {{(dest / "Contents/Resources/Inner.app").string(), dest.string()}, 1,
       "应用包 " + (dest / "Contents/Resources/Inner.app").string() + " 在安装位置 " + dest.string() + " 之内"},
  };
  make_bundle(dest / "Contents/Resources/Inner.app", "2.0.0");
  const auto before = tree(root);
  ASSERT_EQ(before.count("Documents/thesis.txt"), 1u);
  ASSERT_EQ(before.count("Notes.app/list.txt"), 1u);
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto out = run_capture(argv);
    EXPECT_EQ(out.exit_code, c.status) << out.out;
    EXPECT_NE(out.out.find(c.error_part), std::string::npos) << out.out;
    EXPECT_EQ(tree(root), before);
  }
  fs::remove_all(dest / "Contents/Resources/Inner.app");

  auto done = run_capture({tool, s, dest.string()});
  EXPECT_EQ(done.exit_code, 0) << done.out;
  EXPECT_EQ(bundle_version(dest), "2.0.0");
  EXPECT_EQ(bundle_version(src), "2.0.0");
  EXPECT_TRUE(leftovers(apps).empty());
}

TEST(Install, AnUnwritableBundleFolderIsNamedAsTheCause) {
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
    ::_exit(!r.ok() && r.error().starts_with(std::string(kUnwritable) + apps.string() + "（") ? 0 : 1);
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
  const std::string helper = INSTALL_KILL_PROBE;

  // An update's package, and a bundle folder as the per-user installer gives it.
  for (const fs::path& source : {pkg, stage / "Vantoro.app"})
  for (const std::string mode : {"exchange", "fallback"}) {
    SCOPED_TRACE(source.string() + ", " + mode);
    const fs::path apps = scratch.path / mode;
    fs::remove_all(apps);
    make_bundle(apps / "Vantoro.app", "1.0.0", 2);
    // A run that is not killed tells how many interruption points there are.
    auto full = run_capture({helper, source, (apps / "Vantoro.app").string(), "0", mode});
    ASSERT_EQ(full.exit_code, 0) << full.out;
    const int points = std::stoi(full.out);
    ASSERT_GE(points, 20);

    std::set<std::string> seen;
    for (int n = 1; n <= points; ++n) {
      fs::remove_all(apps);
      make_bundle(apps / "Vantoro.app", "1.0.0", 2);
      auto killed = run_capture({helper, source, (apps / "Vantoro.app").string(), std::to_string(n), mode});
      ASSERT_EQ(killed.signal, SIGKILL) << "point " << n;
      std::string version = bundle_version(apps / "Vantoro.app");
      if (version.empty() && mode == "fallback") {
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
      auto again = run_capture({helper, source, (apps / "Vantoro.app").string(), "0", mode});
      EXPECT_EQ(again.exit_code, 0) << again.out;
      EXPECT_EQ(bundle_version(apps / "Vantoro.app"), "2.0.0");
      EXPECT_EQ(leftovers(apps), std::vector<std::string>{}) << "point " << n;  // litter removed too
    }
    EXPECT_EQ(seen.size(), 2u);  // the points span the switch from old to new
  }
}

}  // namespace
}  // namespace vantoro::update
