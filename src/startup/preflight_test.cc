// The port preflight against real processes listening on loopback ports, with the real lsof, ps
// and kill (and small wrapper scripts where a case needs lsof to misbehave or kill to be counted).
#include "startup/preflight.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "process/child.h"
#include "tests/support/test_env.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_process.h"
#include "tests/support/recording_log.h"

namespace vantoro {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::FakePlatform;
using vantoro::testing::read_file;
using vantoro::testing::ScopedEnv;
using vantoro::testing::TempDir;

// The tools as the shell runs them: the real programs, started by the real launcher.
PreflightTools real_tools() { return PreflightTools{process::system_launcher()}; }

// Listens on 127.0.0.1 (port argv[1], 0 for any), prints "PORT PID", then waits to be killed. With
// a third argument "parent" it instead starts itself as a child listener and prints the child's line.
constexpr const char* kListener = R"PY(
import os, socket, subprocess, sys, time
if len(sys.argv) > 3 and sys.argv[3] == "parent":
    child = subprocess.Popen([sys.executable, "-c", CODE, "0", "gateway-child"],
                             stdout=subprocess.PIPE, text=True)
    print(child.stdout.readline().strip(), flush=True)
else:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(sys.argv[1])))
    s.listen()
    print(s.getsockname()[1], os.getpid(), flush=True)
while True:
    time.sleep(60)
)PY";

std::string listener_code() { return std::string("CODE = ") + "'''" + kListener + "'''\n" + kListener; }

struct Started {
  uint16_t port = 0;
  uint32_t pid = 0;  // the process that listens
};

class PreflightTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint32_t pid : strays_) ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (auto& child : children_) {
      (void)child->kill();
      (void)child->wait();
    }
  }

  // Starts `program -c CODE 0 MARKER [parent]` and waits for its "PORT PID" line.
  Started start(const std::string& program, const std::string& marker, bool parent = false) {
    process::Command command;
    command.program = program;
    command.args = {"-c", listener_code(), "0", marker};
    if (parent) command.args.push_back("parent");
    command.out = process::Stdio::kPipe;
    auto child = process::spawn(command);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    if (!child.ok()) return {};
    auto fd = child.value()->take_stdout();
    children_.push_back(std::move(child).value());
    std::string line;
    char c;
    while (fd && ::read(fd->get(), &c, 1) == 1 && c != '\n') line += c;
    const auto parts = split_unicode_space(line);
    EXPECT_EQ(parts.size(), 2u) << line;
    if (parts.size() != 2) return {};
    Started s{static_cast<uint16_t>(*parse_unsigned(parts[0], 65535)),
              static_cast<uint32_t>(*parse_unsigned(parts[1], UINT32_MAX))};
    if (parent) strays_.push_back(s.pid);  // the grandchild is not ours to wait for
    return s;
  }

  uint32_t child_pid(size_t i) const { return static_cast<uint32_t>(children_.at(i)->pid()); }

  static bool alive(uint32_t pid) {
    // A zombie still answers kill(0); look at its state instead.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

  static std::string comm(uint32_t pid) {
    return trim_unicode(read_file("/proc/" + std::to_string(pid) + "/comm"));
  }

  static fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  std::vector<std::unique_ptr<process::Child>> children_;
  std::vector<uint32_t> strays_;
  FakePlatform platform_;
  // The preflight's log lines go to a recording sink, not to a boot log.
  vantoro::testing::RecordedLog recorded_;
};

TEST_F(PreflightTest, AFreePortNeedsNoDialog) {
  // Take a port and give it back: it is free now.
  Started s = start("python3", "probe");
  ASSERT_NE(s.port, 0);
  (void)children_.back()->kill();
  (void)children_.back()->wait();
  Preflight preflight(platform_, s.port, real_tools());
  EXPECT_EQ(preflight.bind_test().state, BindTest::State::kFree);
  EXPECT_EQ(preflight.run(), Preflight::Outcome::kFree);
  EXPECT_TRUE(platform_.dialogs().empty());
}

TEST_F(PreflightTest, ListenersAreNamedByProductOrShortName) {
  const Started ours = start("python3", "Vantoro-gateway");
  const Started other = start("python3", "other-server");
  ASSERT_NE(ours.port, 0);
  ASSERT_NE(other.port, 0);

  Preflight a(platform_, ours.port, real_tools()), b(platform_, other.port, real_tools());
  EXPECT_EQ(a.bind_test().state, BindTest::State::kInUse);
  const auto la = a.find_listeners(), lb = b.find_listeners();
  ASSERT_EQ(la.size(), 1u);
  ASSERT_EQ(lb.size(), 1u);
  EXPECT_EQ(la[0].pid, ours.pid);
  EXPECT_NE(la[0].command.find("Vantoro-gateway"), std::string::npos) << la[0].command;
  EXPECT_EQ(lb[0].pid, other.pid);
  EXPECT_EQ(a.listener_message(la), std::to_string(ours.pid) + " 橙川灵匣");
  EXPECT_EQ(b.listener_message(lb), std::to_string(other.pid) + " " + comm(other.pid));
  EXPECT_EQ(a.listener_message({la[0], lb[0]}),
            std::to_string(ours.pid) + " 橙川灵匣\n" + std::to_string(other.pid) + " " + comm(other.pid));
  EXPECT_EQ(a.command_line(0xfffffff0u), "未知进程");

  // "退出" (or a dismissed dialog) ends the preflight and leaves the listener alone.
  EXPECT_EQ(a.run(), Preflight::Outcome::kQuit);
  const auto dialogs = platform_.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "橙川灵匣");
  EXPECT_EQ(dialogs[0].level, platform::DialogLevel::kWarning);
  EXPECT_EQ(dialogs[0].ok_label, "强制关闭");
  EXPECT_EQ(dialogs[0].cancel_label, "退出");
  EXPECT_EQ(dialogs[0].text, "端口 " + std::to_string(ours.port) + " 已被占用：\n" +
                                 std::to_string(ours.pid) + " 橙川灵匣");
  EXPECT_TRUE(alive(ours.pid));
}

TEST_F(PreflightTest, ForceCloseKillsTheListenerAndTheStartGoesOn) {
  const Started s = start("python3", "other-server");
  ASSERT_NE(s.port, 0);
  platform_.answer_dialog(true);
  Preflight preflight(platform_, s.port, real_tools());
  EXPECT_EQ(preflight.run(), Preflight::Outcome::kFree);
  EXPECT_EQ(platform_.dialogs().size(), 1u);
  // One pass found the port in use; the second found it free and logged nothing.
  EXPECT_EQ(recorded_.log->events(), std::vector<std::string>{"端口 " + std::to_string(s.port) + " 已被占用"});
  auto status = children_.back()->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(PreflightTest, OwnPidIsNeverListedOrKilledAndDuplicatesAreKilledOnce) {
  TempDir tmp;
  const Started s = start("python3", "other-server");
  ASSERT_NE(s.port, 0);
  const std::string self = std::to_string(::getpid()), pid = std::to_string(s.pid);
  const fs::path kills = tmp.path() / "kills";
  PreflightTools tools = real_tools();
  tools.lsof = script(tmp.path(), "lsof", "printf '%s\\n' " + self + " " + pid + " abc 0 +" + pid).string();
  tools.kill = script(tmp.path(), "kill", "echo \"$@\" >> " + kills.string() + "\nexec kill \"$@\"").string();
  Preflight preflight(platform_, s.port, tools);

  const auto listeners = preflight.find_listeners();
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(listeners[0].pid, s.pid);
  EXPECT_EQ(listeners[1].pid, s.pid);
  EXPECT_EQ(preflight.kill_list(listeners), std::vector<uint32_t>{s.pid});

  // Even when asked to, kill_all spares pids below 2 and our own.
  preflight.kill_all({0, 1, static_cast<uint32_t>(::getpid())});
  EXPECT_FALSE(fs::exists(kills));

  platform_.answer_dialog(true);
  EXPECT_EQ(preflight.run(), Preflight::Outcome::kFree);
  ASSERT_EQ(platform_.dialogs().size(), 1u);
  EXPECT_EQ(platform_.dialogs()[0].text,
            "端口 " + std::to_string(s.port) + " 已被占用：\n" + pid + " " + comm(s.pid) + "\n" + pid + " " +
                comm(s.pid));
  EXPECT_EQ(read_file(kills), "-9 " + pid + "\n");
}

TEST_F(PreflightTest, AnEarlierInstanceParentIsKilledALoginShellIsNot) {
  const Started earlier = start("python3", "Vantoro-earlier", /*parent=*/true);
  ASSERT_NE(earlier.port, 0);
  const uint32_t parent_pid = child_pid(0);

  // A listener whose parent is an ordinary shell.
  process::Command shell;
  shell.program = "bash";
  shell.args = {"-c", "python3 -c \"$0\" 0 plain-server & wait", listener_code()};
  shell.out = process::Stdio::kPipe;
  auto sh = process::spawn(shell);
  ASSERT_TRUE(sh.ok());
  auto fd = sh.value()->take_stdout();
  children_.push_back(std::move(sh).value());
  std::string line;
  char c;
  while (::read(fd->get(), &c, 1) == 1 && c != '\n') line += c;
  const auto parts = split_unicode_space(line);
  ASSERT_EQ(parts.size(), 2u) << line;
  const uint16_t plain_port = static_cast<uint16_t>(*parse_unsigned(parts[0]));
  const uint32_t plain_pid = static_cast<uint32_t>(*parse_unsigned(parts[1]));
  strays_.push_back(plain_pid);

  Preflight a(platform_, earlier.port, real_tools()), b(platform_, plain_port, real_tools());
  const auto la = a.find_listeners();
  ASSERT_EQ(la.size(), 1u);
  EXPECT_EQ(la[0].pid, earlier.pid);
  EXPECT_EQ(a.kill_list(la), (std::vector<uint32_t>{std::min(parent_pid, earlier.pid),
                                                    std::max(parent_pid, earlier.pid)}));
  const auto lb = b.find_listeners();
  ASSERT_EQ(lb.size(), 1u);
  EXPECT_EQ(b.kill_list(lb), std::vector<uint32_t>{plain_pid});

  // Force-closing the first takes the earlier instance with it.
  platform_.answer_dialog(true);
  EXPECT_EQ(a.run(), Preflight::Outcome::kFree);
  auto status = children_[0]->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(PreflightTest, WithoutLsofAndPsTheDialogHasThePlainText) {
  const Started s = start("python3", "Vantoro-gateway");
  ASSERT_NE(s.port, 0);
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  Preflight preflight(platform_, s.port, real_tools());
  EXPECT_TRUE(preflight.find_listeners().empty());
  EXPECT_EQ(preflight.command_line(s.pid), "未知进程");
  EXPECT_EQ(preflight.display_name(s.pid, "python3 x"), "未知进程");
  EXPECT_EQ(preflight.display_name(s.pid, "/opt/Vantoro.app/Contents/MacOS/Vantoro"), "橙川灵匣");

  // "强制关闭" with nobody to kill tests again at once; then "退出".
  platform_.answer_dialog(true);
  platform_.answer_dialog(false);
  EXPECT_EQ(preflight.run(), Preflight::Outcome::kQuit);
  const auto dialogs = platform_.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  for (const auto& d : dialogs) EXPECT_EQ(d.text, "端口 " + std::to_string(s.port) + " 已被占用");
  EXPECT_EQ(platform_.waited_dialogs(), 2);  // no event loop yet: each answer is waited for
  EXPECT_TRUE(alive(s.pid));
}

}  // namespace
}  // namespace vantoro

namespace vantoro {
namespace {

process::Output says(std::string out) { return process::Output{process::ExitStatus{true, 0, 0}, std::move(out), {}}; }

// The tools' command lines in order, against a recording launcher: who is asked what, and what is
// killed, when a listener started by an earlier instance holds the port.
TEST(PreflightPeers, ListsNamesAndKillsThroughTheLauncherInOrder) {
  vantoro::testing::FakePlatform platform;
  vantoro::testing::RecordingLauncher launcher;
  PreflightTools tools{launcher};
  launcher.answer_run(says("300\n"));                                  // lsof
  launcher.answer_run(says("python3 -m http.server\n"));  // ps args= 300
  launcher.answer_run(says("python3\n"));                 // ps ucomm= 300
  Preflight preflight(platform, 18789, tools, 1000);
  const auto listeners = preflight.find_listeners();
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(preflight.dialog_text(listeners), "端口 18789 已被占用：\n300 python3");

  launcher.answer_run(says("200\n"));                                        // ps ppid= 300
  launcher.answer_run(says("/opt/Vantoro.app/Contents/MacOS/Vantoro\n"));    // ps args= 200
  const auto pids = preflight.kill_list(listeners);
  EXPECT_EQ(pids, (std::vector<uint32_t>{200, 300}));
  preflight.kill_all(pids);

  EXPECT_EQ(launcher.command_lines(), (std::vector<std::string>{
                                          "lsof -nP -iTCP:18789 -sTCP:LISTEN -t",
                                          "ps -p 300 -o args=",
                                          "ps -p 300 -o ucomm=",
                                          "ps -p 300 -o ppid=",
                                          "ps -p 200 -o args=",
                                          "kill -9 200",
                                          "kill -9 300",
                                      }));
}

}  // namespace
}  // namespace vantoro
