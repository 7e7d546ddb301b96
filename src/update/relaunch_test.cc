/*
 * Checks restarting from two sides. Two tests run the relauncher script through the system
 * launcher on a throwaway bundle, whose program leaves a marker file, and judge by that file and
 * the process ids. The others compare plain text or use recording fakes, which let relaunch()
 * return or throw instead of ending the test process.
 */
#include "update/relaunch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "tests/support/fake_platform.h"
#include "tests/support/fake_process.h"
#include "tests/support/update/packages.h"

namespace vantoro::update {
namespace {

using namespace testing;
using vantoro::testing::FakeApp;
using vantoro::testing::FakePlatform;
using vantoro::testing::FakeProcessEnd;

// Matching is case-sensitive and by folder name: `.APP`, `contents`, or `Resources` in place of
// `MacOS` each give no bundle.
TEST(Relaunch, BundleOfExecutable) {
  struct Case {
    const char* exe;
    std::optional<std::string> bundle;
  };
  const Case cases[] = {
      {"/Applications/Vantoro.app/Contents/MacOS/Vantoro", "/Applications/Vantoro.app"},
      {"/opt/a b/My \"Q\".app/Contents/MacOS/x", "/opt/a b/My \"Q\".app"},
      {"/Applications/Vantoro.APP/Contents/MacOS/Vantoro", std::nullopt},
      {"/Applications/Vantoro.app/Contents/Resources/Vantoro", std::nullopt},
      {"/Applications/Vantoro.app/contents/MacOS/Vantoro", std::nullopt},
      {"/Applications/Vantoro/Contents/MacOS/Vantoro", std::nullopt},
      {"/usr/bin/vantoro", std::nullopt},
      {"Vantoro", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = bundle_of_executable(c.exe);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.bundle) << c.exe;
  }
  FakePlatform platform;
  platform.exe_path.reset();
  EXPECT_FALSE(app_bundle_path(platform).has_value());
}

// A bundle whose executable records that it ran, at a path with blanks and quotes.
fs::path marker_bundle(const fs::path& dir, const fs::path& marker) {
  // An unquoted `$2` would split at these blanks in the relauncher's exec. The marker path goes
  // bare into the program below, so the scratch folder's own path must have no blanks.
  const fs::path bundle = dir / "Mein \"Vantoro\" 'app'.app";
  fs::create_directories(bundle / "Contents/MacOS");
  write_text(bundle / "Contents/MacOS/Vantoro", "#!/bin/sh\necho \"started $#\" > " + marker.string() + "\n");
  fs::permissions(bundle / "Contents/MacOS/Vantoro", fs::perms::owner_all);
  return bundle;
}

// The child stays for up to 60 seconds, and its pid counts as existing until the caller has reaped
// it. `_exit` is reached only when exec fails, and keeps the child from running on into test code.
pid_t spawn_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(Relaunch, RelauncherStartsTheBundleOnceTheProcessHasGone) {
  ScratchDir scratch;
  const fs::path marker = scratch.path / "marker";
  const fs::path bundle = marker_bundle(scratch.path, marker);

  // A process that has already ended.
  const pid_t ended = spawn_sleeper();
  ::kill(ended, SIGKILL);
  ::waitpid(ended, nullptr, 0);
  auto relauncher = start_relauncher(ended, bundle, process::system_launcher());
  ASSERT_TRUE(relauncher.ok()) << relauncher.error();
  int status = 0;
  // The script ends in `exec`, so the bundle's program keeps the relauncher's pid: this status is
  // the program's own, and its marker is complete once the wait returns.
  ASSERT_EQ(::waitpid(*relauncher, &status, 0), *relauncher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text(marker), "started 0\n");
  EXPECT_EQ(::getsid(0) == ::getsid(*relauncher), false);
}

TEST(Relaunch, RelauncherWaitsWhileTheProcessLives) {
  ScratchDir scratch;
  const fs::path marker = scratch.path / "marker";
  const fs::path bundle = marker_bundle(scratch.path, marker);
  // Being the test's own child, the sleeper turns into a zombie when killed, and `kill -0` still
  // finds it. Reaping it must come before the wait for the relauncher, which would otherwise hang.
  const pid_t alive = spawn_sleeper();
  auto relauncher = start_relauncher(alive, bundle, process::system_launcher());
  ASSERT_TRUE(relauncher.ok());
  // Its own session, so that the old process's end does not take it along.
  EXPECT_EQ(::getsid(*relauncher), *relauncher);
  // Until the sleeper is reaped it exists (even as a zombie), so nothing may have started.
  ::usleep(300000);
  EXPECT_FALSE(fs::exists(marker));
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  ::waitpid(*relauncher, nullptr, 0);
  EXPECT_EQ(read_text(marker), "started 0\n");
}

TEST(Relaunch, ExitsAfterStartingOrFallsBackToRestart) {
  FakePlatform platform;
  FakeApp app(&platform);
  vantoro::testing::RecordingLauncher launcher;

  relaunch(app, fs::path("/x/Vantoro.app"), launcher);
  auto commands = launcher.commands();
  ASSERT_EQ(commands.size(), 1u);
  // Exactly the relauncher: the shell with the script, this process and the bundle, detached.
  EXPECT_EQ(commands[0].program, "/bin/sh");
  // sh takes the word after the script as `$0`, so the pid becomes `$1`, which the loop polls, and
  // the bundle `$2`.
  EXPECT_EQ(commands[0].args, (std::vector<std::string>{"-c", relauncher_script(), "vantoro-relaunch",
                                                        std::to_string(::getpid()), "/x/Vantoro.app"}));
  EXPECT_TRUE(commands[0].new_session);
  EXPECT_EQ(commands[0].in, process::Stdio::kNull);
  EXPECT_EQ(commands[0].out, process::Stdio::kNull);
  EXPECT_EQ(commands[0].err, process::Stdio::kNull);
  EXPECT_EQ(app.dock_requests(), std::vector<bool>{false});
  EXPECT_EQ(app.exit_codes(), std::vector<int>{0});

  relaunch(app, std::nullopt, launcher);  // found from the executable path
  commands = launcher.commands();
  // The fakes keep their records across calls, so these counts are running totals.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].args.back(), "/opt/Vantoro.app");

  // The restart starts the bundle's executable by its path, not whatever this process runs.
  launcher.fail_next("No such file or directory");
  EXPECT_THROW(relaunch(app, fs::path("/x/Vantoro.app"), launcher), FakeProcessEnd);
  launcher.fail_next("No such file or directory");
  EXPECT_THROW(relaunch(app, std::nullopt, launcher), FakeProcessEnd);
  EXPECT_EQ(app.restart_targets(), (std::vector<fs::path>{"/x/Vantoro.app/Contents/MacOS/Vantoro",
                                                          "/opt/Vantoro.app/Contents/MacOS/Vantoro"}));

  platform.exe_path = "/usr/bin/vantoro";
  EXPECT_THROW(relaunch(app, std::nullopt, launcher), FakeProcessEnd);
  EXPECT_EQ(app.restarts(), 3);
  EXPECT_EQ(app.restart_targets().back(), fs::path());  // no bundle: the plain restart
  // Still the exits of the two successful starts; the three restarts added none.
  EXPECT_EQ(app.exit_codes().size(), 2u);
  // Two successful starts plus two failed ones, which the launcher records as well.
  EXPECT_EQ(launcher.commands().size(), 4u);  // no bundle: nothing started
}

// `kill -0` sends no signal, it only asks whether the pid exists. The text is pinned whole, so a
// change to the script has to be made here too.
TEST(Relaunch, ScriptEndsWithThisPlatformsStep) {
  EXPECT_EQ(relauncher_script(),
            "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; sleep 1; exec \"$2/Contents/MacOS/Vantoro\"");
}

}  // namespace
}  // namespace vantoro::update
