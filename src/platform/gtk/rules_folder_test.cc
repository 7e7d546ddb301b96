// The content rules' fallback folders: a start removes those that ended processes left behind and
// nothing else, and an exit removes the process's own.
#include "platform/gtk/rules_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vantoro::platform::gtk {
namespace {

namespace fs = std::filesystem;

TEST(RulesFolder, ThePidInItsName) {
  struct Case {
    const char* name;
    long pid;
  } cases[] = {
      {"vantoro-content-rules-1234-Ab9xYz", 1234}, {"vantoro-content-rules-1-x", 1},
      {"vantoro-content-rules-Ab9xYz", 0},         {"vantoro-content-rules--x", 0},
      {"vantoro-content-rules-12a-x", 0},          {"vantoro-content-rules-1234-", 0},
      {"vantoro-content-rules-1234567890-x", 0},   {"other-1234-x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_folder_pid(c.name), c.pid) << c.name;
}

// A pid that belonged to a process that has ended: a child that exited and was reaped.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(RulesFolder, AStartRemovesOnlyWhatEndedProcessesOfThisUserLeft) {
  char templ[] = "/tmp/rules-folder-test-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const fs::path tmp = templ;
  const std::string prefix = "vantoro-content-rules-";
  const fs::path ended = tmp / (prefix + std::to_string(ended_pid()) + "-aaaaaa");
  const fs::path running = tmp / (prefix + std::to_string(::getppid()) + "-bbbbbb");
  const fs::path mine = tmp / (prefix + std::to_string(::getpid()) + "-cccccc");
  const fs::path unrelated = tmp / "vantoro-content-rules-dddddd";
  const fs::path target = tmp / "kept-target";
  for (const auto& folder : {ended, running, mine, unrelated, target}) fs::create_directories(folder / "sub");
  std::ofstream(ended / "sub" / "filter") << "compiled";
  std::ofstream(target / "sub" / "file") << "kept";
  // A link named like a stale folder is never followed or removed.
  const fs::path link = tmp / (prefix + std::to_string(ended_pid()) + "-eeeeee");
  fs::create_directory_symlink(target, link);

  remove_stale_rules_folders(tmp);
  EXPECT_FALSE(fs::exists(ended));
  for (const auto& kept : {running, mine, unrelated}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target / "sub" / "file"));
  fs::remove_all(tmp);
}

TEST(RulesFolder, TheProcesssOwnFolderGoesAtItsEnd) {
  auto folder = private_rules_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(rules_folder_pid(fs::path(*folder).filename().string()), ::getpid());
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
  std::ofstream(fs::path(*folder) / "filter") << "compiled";
  EXPECT_EQ(private_rules_folder().value(), *folder);  // one folder a process
  remove_private_rules_folder();
  EXPECT_FALSE(fs::exists(*folder));
}

}  // namespace
}  // namespace vantoro::platform::gtk
