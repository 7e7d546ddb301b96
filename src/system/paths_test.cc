/*
 * Runs the path functions against real state: environment variables set for the process, a folder
 * tree with a link built under /tmp, and the test binary itself.
 */
#include "system/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace vantoro::system {
namespace {

TEST(Paths, AppDataDirFollowsXdgDataHome) {
  const std::string home = "/home/probe";
  struct Case {
    const char* xdg;  // nullptr: unset
    std::string expected;
  };
  // One absolute value is used as given; unset, empty and relative values must all give the same
  // folder under HOME.
  const Case cases[] = {
      {"/data/xdg", "/data/xdg/com.corvinade.agent"},
      {nullptr, home + "/.local/share/com.corvinade.agent"},
      {"", home + "/.local/share/com.corvinade.agent"},
      {"relative/dir", home + "/.local/share/com.corvinade.agent"},
  };
  const char* old_home = getenv("HOME");
  const char* old_xdg = getenv("XDG_DATA_HOME");
  // Copied before the first setenv, which may invalidate what getenv returned; the old pointers
  // afterwards only tell set from unset.
  std::string saved_home = old_home ? old_home : "", saved_xdg = old_xdg ? old_xdg : "";
  setenv("HOME", home.c_str(), 1);
  for (const auto& c : cases) {
    if (c.xdg) {
      setenv("XDG_DATA_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    auto dir = app_data_dir_for("com.corvinade.agent");
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
  old_xdg ? setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

TEST(Paths, ResourceDirResolvesLinksToTheBundle) {
  char pattern[] = "/tmp/vantoro-paths-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  const auto bundle = root / "Vantoro.app" / "Contents";
  std::filesystem::create_directories(bundle / "MacOS");
  std::filesystem::create_directories(bundle / "Resources");
  std::ofstream(bundle / "MacOS" / "Vantoro") << "x";
  std::filesystem::create_directories(root / "bin");
  // Without resolving this link, the answer would be Resources beside bin, directly under root,
  // and not the bundle's folder.
  std::filesystem::create_symlink(bundle / "MacOS" / "Vantoro", root / "bin" / "vantoro");

  EXPECT_EQ(resource_dir_for(root / "bin" / "vantoro"), bundle / "Resources");
  EXPECT_EQ(resource_dir_for(bundle / "MacOS" / "Vantoro"), bundle / "Resources");
  std::filesystem::remove_all(root);
}

TEST(Paths, CurrentExecutableIsThisTest) {
  auto exe = current_executable();
  ASSERT_TRUE(exe.has_value());
  // Ties the test to the name of its binary: building it into a differently named executable makes
  // this fail.
  EXPECT_EQ(exe->filename(), "system_test");
}

}  // namespace
}  // namespace vantoro::system
