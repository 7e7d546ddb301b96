// Real child processes: exit statuses, PATH search, environment, working directory, pipes.
#include "process/child.h"
#include "process/own_environment.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_env.h"

namespace vantoro::process {
namespace {

namespace fs = std::filesystem;

// The last fixed argument, "sh", becomes the script's $0, so `extra` starts at $1 and "$@" expands
// to exactly the extra arguments.
Command sh(std::string script, std::vector<std::string> extra = {}) {
  Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script), "sh"};
  c.args.insert(c.args.end(), extra.begin(), extra.end());
  return c;
}

using vantoro::testing::TempDir;

TEST(ChildRun, ExitStatusesAndSignals) {
  struct Case {
    Command command;
    bool exited;
    int code;
    int signal;
  } cases[] = {
      {Command{.program = "true"}, true, 0, 0},
      {Command{.program = "false"}, true, 1, 0},
      {sh("exit 42"), true, 42, 0},
      {sh("kill -TERM $$"), false, 0, SIGTERM},
      {sh("kill -KILL $$"), false, 0, SIGKILL},
  };
  for (auto& c : cases) {
    // run takes its command by value and sets the three streams on that copy, so the case's own
    // command is unchanged for the messages below.
    auto r = run(c.command);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status.exited, c.exited) << c.command.program;
    EXPECT_EQ(r->status.code, c.code);
    EXPECT_EQ(r->status.signal, c.signal);
    // The signalled cases carry code 0 as well, so success has to look at `exited` and not at the
    // code alone.
    EXPECT_EQ(r->status.success(), c.exited && c.code == 0);
  }
}

// The name without a slash is searched for through PATH, the one with a slash is used as it
// stands; both must end in the same text.
TEST(ChildRun, MissingProgramGivesTheSystemsText) {
  for (std::string program : {"vantoro-no-such-program", "/nonexistent/dir/prog"}) {
    auto r = run(Command{.program = program});
    ASSERT_FALSE(r.ok()) << program;
    EXPECT_EQ(r.error(), "No such file or directory");
  }
}

TEST(ChildRun, NotExecutableFileFails) {
  TempDir dir("vantoro child XXXXXX");  // a blank in the path on purpose
  fs::path file = dir.path() / "plain";
  std::ofstream(file) << "not a program";
  // Replaces the whole mode, which leaves no execute bit for anyone. Exec then fails with EACCES
  // even when the test runs as root.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // The path has a slash, so no PATH search takes place, and the error must come from spawn itself
  // rather than as an exit status of a started child.
  auto r = spawn(Command{.program = file.string()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Permission denied");
}

TEST(ChildRun, CapturesBothStreamsSeparately) {
  auto r = run(sh("printf 'out\\n'; printf 'err\\n' >&2"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
}

// Covers the poll loop in run, which reads whichever stream has data. One pass takes at most 65536
// bytes from a stream, so the 2,621,440 bytes on each need at least 40 reads.
TEST(ChildRun, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Each stream gets far more than a pipe holds, interleaved, so a reader of one stream alone
  // would block the child forever.
  auto r = run(sh("i=0; while [ $i -lt 40 ]; do head -c 65536 /dev/zero | tr '\\0' a; "
                  "head -c 65536 /dev/zero | tr '\\0' b >&2; i=$((i+1)); done"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out.size(), 40u * 65536);
  EXPECT_EQ(r->err.size(), 40u * 65536);
  // Sizes alone would miss bytes that landed in the wrong string; a single foreign letter shows up
  // here.
  EXPECT_EQ(r->out.find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(r->err.find_first_not_of('b'), std::string::npos);
}

TEST(ChildRun, ArgumentsWithSpacesAndQuotesArriveWhole) {
  std::vector<std::string> args = {"Library/Application Support/x", "a\"b'c", "", "$HOME;rm -rf /"};
  // sh parses only the script. The arguments reach it as separate argv entries, so `$HOME` and `;`
  // stay plain text, and the quoted "$@" keeps the empty one, printed as [].
  auto r = run(sh("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", args));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "[Library/Application Support/x]\n[a\"b'c]\n[]\n[$HOME;rm -rf /]\n");
}

TEST(ChildRun, EnvironmentChangesApplyInOrder) {
  ::setenv("VANTORO_CHILD_TEST_KEEP", "kept", 1);
  ::setenv("VANTORO_CHILD_TEST_DROP", "dropped", 1);
  ::setenv("VANTORO_CHILD_TEST_REPLACE", "old", 1);
  // `${NAME-unset}` gives "unset" only when the variable is absent; an empty value would print as
  // nothing. That tells a removed variable from an emptied one.
  Command c = sh("printf '%s|%s|%s|%s' \"$VANTORO_CHILD_TEST_KEEP\" \"${VANTORO_CHILD_TEST_DROP-unset}\" "
                 "\"$VANTORO_CHILD_TEST_REPLACE\" \"$VANTORO_CHILD_TEST_NEW\"");
  // The repeated name is assigned twice, and the later value wins: the child gets one entry,
  // "second".
  c.env = {{"VANTORO_CHILD_TEST_DROP", std::nullopt},
           {"VANTORO_CHILD_TEST_REPLACE", "new value"},
           {"VANTORO_CHILD_TEST_NEW", "first"},
           {"VANTORO_CHILD_TEST_NEW", "second"}};
  auto r = run(c);
  ::unsetenv("VANTORO_CHILD_TEST_KEEP");
  ::unsetenv("VANTORO_CHILD_TEST_DROP");
  ::unsetenv("VANTORO_CHILD_TEST_REPLACE");
  // Checked after the variables are removed, because a failed ASSERT returns from the test at once
  // and would leave them set for later tests.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "kept|unset|new value|second");
}

TEST(ChildRun, WhatThisProcessSetForItselfStaysWithIt) {
  ::setenv("VANTORO_OWN_TEST_HAD", "the user's", 1);
  ::unsetenv("VANTORO_OWN_TEST_NEW");
  // One variable that existed before and one that did not: the child must get the old value of the
  // first and must not see the second at all.
  set_for_this_process("VANTORO_OWN_TEST_HAD", "ours");
  set_for_this_process("VANTORO_OWN_TEST_NEW", "ours");
  set_for_this_process("VANTORO_OWN_TEST_HAD", "ours again");  // the first original is kept
  EXPECT_STREQ(std::getenv("VANTORO_OWN_TEST_HAD"), "ours again");
  EXPECT_STREQ(std::getenv("VANTORO_OWN_TEST_NEW"), "ours");

  // The same script serves both runs, so the only difference between their outputs is the
  // command's own environment change.
  const std::string script =
      "printf '%s|%s' \"${VANTORO_OWN_TEST_HAD-unset}\" \"${VANTORO_OWN_TEST_NEW-unset}\"";
  auto plain = run(sh(script));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->out, "the user's|unset");
  // A command's own changes still apply on top.
  Command given = sh(script);
  given.env = {{"VANTORO_OWN_TEST_NEW", "the command's"}};
  auto changed = run(given);
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(changed->out, "the user's|the command's");

  auto inherited = inherited_environment();
  EXPECT_EQ(std::count(inherited.begin(), inherited.end(), "VANTORO_OWN_TEST_HAD=the user's"), 1);
  EXPECT_EQ(std::count_if(inherited.begin(), inherited.end(),
                          [](const std::string& e) { return e.rfind("VANTORO_OWN_TEST_NEW=", 0) == 0; }),
            0);
  auto changes = own_changes();
  // Also guards the index below: with fewer than two entries, size() - 2 would wrap around, as the
  // type is unsigned.
  ASSERT_GE(changes.size(), 2u);
  // Looks from the end because earlier code in this process may have recorded changes too. The
  // second change to HAD must add no entry, or NEW would no longer be last. Each pair holds what
  // was there before, nullopt for nothing.
  EXPECT_EQ(changes[changes.size() - 2],
            (std::pair<std::string, std::optional<std::string>>("VANTORO_OWN_TEST_HAD", "the user's")));
  EXPECT_EQ(changes.back(),
            (std::pair<std::string, std::optional<std::string>>("VANTORO_OWN_TEST_NEW", std::nullopt)));
}

TEST(ChildRun, WorkingDirectoryWithSpaces) {
  TempDir dir("vantoro child XXXXXX");  // a blank in the path on purpose
  fs::path sub = dir.path() / "Application Support";
  fs::create_directories(sub);
  Command c{.program = "pwd"};
  c.cwd = sub;
  auto r = run(c);
  ASSERT_TRUE(r.ok()) << r.error();
  // pwd prints the path with symbolic links resolved, so the expected path is resolved too; the
  // temporary directory may lie behind a link.
  EXPECT_EQ(r->out, fs::canonical(sub).string() + "\n");

  // The directory change happens in the child before exec, yet its failure must come back as a
  // failed run and not as an exit status.
  c.cwd = dir.path() / "missing";
  EXPECT_FALSE(run(c).ok());
}

TEST(ChildRun, ProgramPathWithSpaces) {
  TempDir dir("vantoro child XXXXXX");  // a blank in the path on purpose
  fs::path prog = dir.path() / "my tool";
  // The system starts /bin/sh with the script's path as one argument, so `$0` shows whether the
  // path with its blank stayed whole.
  std::ofstream(prog) << "#!/bin/sh\necho \"ran $0 $1\"\n";
  fs::permissions(prog, fs::perms::owner_all);
  Command c{.program = prog.string(), .args = {"one arg"}};
  auto r = run(c);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "ran " + prog.string() + " one arg\n");
}

TEST(ChildRun, StdinIsTheNullDevice) {
  // cat copies stdin until it ends. On the null device that is at once; on an inherited terminal
  // it would wait for input.
  auto r = run(Command{.program = "cat"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->out, "");
}

TEST(ChildSpawn, PipeEndsDoNotLeakIntoOtherChildren) {
  // Compared with a listing made before: the test runner may hand us descriptors of its own.
  auto before = run(sh("ls /proc/self/fd | sort -n | tr '\\n' ' '"));
  ASSERT_TRUE(before.ok()) << before.error();
  // `exec` puts sleep in the shell's place under the same pid, so the kill below ends sleep itself
  // and leaves no orphan.
  Command holder = sh("exec sleep 30");
  holder.out = Stdio::kPipe;
  holder.err = Stdio::kPipe;
  // The handle keeps the read ends open in this process while the second child starts, which is
  // when a descriptor without close-on-exec would slip through.
  auto held = spawn(holder);
  ASSERT_TRUE(held.ok()) << held.error();
  // A second child lists its open descriptors: none of the first child's pipes are among them.
  auto r = run(sh("ls /proc/self/fd | sort -n | tr '\\n' ' '"));
  (void)held.value()->kill();
  (void)held.value()->wait();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, before->out);
}

TEST(ChildSpawn, TryWaitKillAndWait) {
  auto spawned = spawn(sh("exec sleep 30"));
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  auto& child = *spawned.value();
  // Two layers: the outer result tells whether the check worked, the inner optional whether the
  // child has ended. Running is a success with nothing inside.
  auto first = child.try_wait();
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());
  ASSERT_TRUE(child.kill().ok());
  auto status = child.wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGKILL);
  // Once reaped, the status stays and kill no longer signals anything.
  auto again = child.try_wait();
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ((*again)->signal, SIGKILL);
  EXPECT_TRUE(child.kill().ok());
}

TEST(ChildSpawn, PipesAreTakenOnce) {
  Command c = sh("echo hi; echo there >&2");
  c.out = Stdio::kPipe;
  c.err = Stdio::kPipe;
  auto spawned = spawn(c);
  ASSERT_TRUE(spawned.ok());
  auto& child = *spawned.value();
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  // Tests the optional and the descriptor in it, since a UniqueFd may itself be empty.
  ASSERT_TRUE(out && *out);
  ASSERT_TRUE(err && *err);
  EXPECT_FALSE(child.take_stdout());
  EXPECT_FALSE(child.take_stderr());
  char buf[16];
  // "hi" and its newline make 3 bytes, "there" and its newline 6. The reads block until the child
  // has written, so no wait is needed first.
  EXPECT_EQ(::read(out->get(), buf, sizeof buf), 3);
  EXPECT_EQ(::read(err->get(), buf, sizeof buf), 6);
  EXPECT_TRUE(child.wait()->success());

  // A stream that is not piped has an empty descriptor in the handle, so the first take already
  // gives nothing.
  auto plain = spawn(Command{.program = "true"});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain.value()->take_stdout());
  (void)plain.value()->wait();
}

TEST(ChildSpawn, IgnoredSignalsAreNotInherited) {
  // The shell ignores SIGPIPE; its children must not.
  auto before = run(sh("grep SigIgn /proc/self/status"));
  ASSERT_TRUE(before.ok()) << before.error();
  // An ignored signal stays ignored across exec, unlike one with a handler, so without the reset
  // in spawn the child would start with SIGPIPE ignored.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  auto r = run(sh("yes | head -n 1 >/dev/null; grep SigIgn /proc/self/status"));
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, before->out);
}

TEST(ChildSpawn, NewSession) {
  Command c{.program = "sh", .args = {"-c", "ps -o sid= -p $$; echo $$"}};
  c.new_session = true;
  // run replaces only the three streams of the command, so `new_session` still holds.
  auto r = run(c);
  ASSERT_TRUE(r.ok()) << r.error();
  std::istringstream lines(r->out);
  std::string sid, pid;
  lines >> sid >> pid;
  // A session's id is the pid of the process that created it, so the two are equal only when the
  // shell leads its session. Extraction with >> skips the padding ps may print.
  EXPECT_EQ(sid, pid);
}

// A child tied to its spawning thread is started with fork and exec: it must start exactly as one
// started with posix_spawn does.
TEST(ChildSpawn, ATiedChildStartsAsAnUntiedOneDoes) {
  TempDir dir;
  const fs::path folder = dir.path() / "a folder with spaces";
  fs::create_directories(folder);
  const fs::path plain_file = dir.path() / "not executable";
  std::ofstream(plain_file) << "#!/bin/sh\necho no\n";
  ::setenv("VANTORO_TIED_TEST_DROP", "dropped", 1);
  Command in_folder = sh("pwd; printf '%s|%s' \"${VANTORO_TIED_TEST_DROP-unset}\" \"$VANTORO_TIED_TEST_NEW\"");
  in_folder.cwd = folder;
  in_folder.env = {{"VANTORO_TIED_TEST_DROP", std::nullopt}, {"VANTORO_TIED_TEST_NEW", "new value"}};
  // "named" follows the script and so becomes `$0`, the first line printed.
  Command session{.program = "sh", .args = {"-c", "echo \"$0\"; ps -o sid= -p $$; echo $$; grep SigIgn /proc/self/status",
                                           "named"}};
  session.new_session = true;
  // `session` has to stay at index 6: the loop recognizes it by its address in this vector to
  // choose the looser comparison.
  const std::vector<Command> cases = {
      Command{.program = "true"},
      sh("exit 42"),
      sh("kill -TERM $$"),
      sh("echo out; echo err >&2; cat"),  // stdin is the null device: cat ends at once
      sh("printf '%s|' \"$@\"", {"two words", "it's \"quoted\""}),
      in_folder,
      session,
      Command{.program = "vantoro-no-such-program"},
      Command{.program = "/nonexistent/dir/prog"},
      Command{.program = plain_file.string()},
  };
  // Ignored during all the runs, so that both ways of starting a child have something to reset.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  for (const auto& untied : cases) {
    SCOPED_TRACE(untied.program + (untied.args.size() > 1 ? " " + untied.args[1] : ""));
    Command tied = untied;
    // Needs a system that offers the tie; elsewhere the tied spawn fails and the first case stops
    // the test.
    tied.end_with_spawning_thread = true;
    auto want = run(untied);
    // The tie cannot fire during this call, as the thread that spawns is also the one that waits
    // in run.
    auto got = run(tied);
    ASSERT_EQ(got.ok(), want.ok()) << (got.ok() ? "" : got.error());
    if (!want.ok()) {
      // The errors travel differently: posix_spawn returns its error, while the forked child
      // writes errno into the report pipe or the PATH search fails before the fork. The text must
      // be the same.
      EXPECT_EQ(got.error(), want.error());
      continue;
    }
    EXPECT_EQ(got->status.exited, want->status.exited);
    EXPECT_EQ(got->status.code, want->status.code);
    EXPECT_EQ(got->status.signal, want->status.signal);
    EXPECT_EQ(got->err, want->err);
    if (&untied == &cases[6]) {
      // Session and pid differ from run to run; in each the child leads its own session.
      std::istringstream lines(got->out);
      std::string name, sid, pid;
      lines >> name >> sid >> pid;
      EXPECT_EQ(name, "named");
      EXPECT_EQ(sid, pid);
      // SIGPIPE, which we ignore, is not ignored in the child.
      const auto ignored = std::stoull(got->out.substr(got->out.find("SigIgn:") + 7), nullptr, 16);
      // Signal n is bit n - 1 of the mask: SIGPIPE, 13 on Linux, is 0x1000. The 7 above is the
      // length of "SigIgn:", and stoull skips the blank after it.
      EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
    } else {
      EXPECT_EQ(got->out, want->out);
    }
  }
  ::signal(SIGPIPE, old);
  ::unsetenv("VANTORO_TIED_TEST_DROP");
}

// Polls `child` until it has ended, for at most `limit`; kills it when it has not.
std::optional<ExitStatus> ended_within(Child& child, std::chrono::seconds limit) {
  // The steady clock does not jump when the system time is set, so the limit holds.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto status = child.try_wait();
    // A failed check and a timeout both give nullopt; only an end seen in time gives a status.
    if (!status.ok()) return std::nullopt;
    if (status->has_value()) return **status;
    if (std::chrono::steady_clock::now() > until) {
      (void)child.kill();
      (void)child.wait();
      // The child has been killed and reaped by now, but its SIGKILL status is withheld, so a
      // caller cannot take the forced end for the one it waits for.
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(ChildSpawn, ATiedChildEndsWithTheThreadThatSpawnedIt) {
  // Declared outside the thread, so the handle outlives the thread that the process is tied to.
  std::unique_ptr<Child> child;
  std::thread spawner([&] {
    Command c{.program = "sleep", .args = {"600"}};
    c.end_with_spawning_thread = true;
    auto spawned = spawn(c);
    // A failed spawn leaves `child` null, which the main thread reports after the join.
    if (spawned.ok()) child = std::move(spawned).value();
  });
  // The join makes sure the spawning thread has ended while this process runs on, so what is
  // tested is the thread's end and not the process's.
  spawner.join();
  ASSERT_NE(child, nullptr);
  // sleep would run for 600 seconds, so an end within 20 can only come from outside it.
  auto status = ended_within(*child, std::chrono::seconds(20));
  ASSERT_TRUE(status) << "the child outlived the thread that spawned it";
  // SIGTERM, which a child can act on (save its work) before it ends.
  EXPECT_EQ(status->signal, SIGTERM);
}

// One thread blocks in wait while another checks and kills: the process is reaped once, and the
// handle never signals it after that.
TEST(ChildSpawn, OneThreadWaitsWhileAnotherChecksAndKills) {
  // Covers both ways of starting a child, posix_spawn and fork with exec; the handle behaves the
  // same after either.
  for (bool tied : {false, true}) {
    Command c{.program = "sleep", .args = {"600"}};
    c.end_with_spawning_thread = tied;
    auto spawned = spawn(c);
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    std::shared_ptr<Child> child = std::move(spawned).value();
    // Holds a failure until the waiter overwrites it, so a wait that never stored its result could
    // not pass for a success.
    Result<ExitStatus> waited = fail("not yet");
    std::thread waiter([&] { waited = child->wait(); });
    // Returns although the waiter may be blocked: wait holds the lock only while it checks, not
    // while it sleeps in waitid.
    auto running = child->try_wait();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->kill().ok());
    // The check and the wait race for the reap; both see the same end.
    auto seen = ended_within(*child, std::chrono::seconds(20));
    // `waited` is written by the other thread without a lock; the join makes it ready to read
    // here.
    waiter.join();
    ASSERT_TRUE(waited.ok()) << waited.error();
    ASSERT_TRUE(seen);
    // Whichever thread reaps stores the status in the handle, and the other one gets that stored
    // copy.
    EXPECT_EQ(waited->signal, SIGKILL);
    EXPECT_EQ(seen->signal, SIGKILL);
    EXPECT_TRUE(child->kill().ok());  // reaped: nothing is signalled
  }
}

}  // namespace
}  // namespace vantoro::process
