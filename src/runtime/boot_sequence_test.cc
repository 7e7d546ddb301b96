// The boot sequence with small gateway scripts. The seeded node home's bin/node is a wrapper that
// runs cli.js with /bin/sh, so each test's gateway is a few lines of shell; one test runs the
// machine's real node.
#include "runtime/boot_sequence.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "process/own_environment.h"
#include "runtime/gateway_process.h"
#include "tests/support/runtime_fixtures.h"
#include "tests/support/fake_platform.h"
#include "tests/support/real_peers.h"

namespace vantoro::runtime {
namespace {

using namespace vantoro::runtime::testing;
using std::chrono::milliseconds;

// The base a gateway on the default port names.
const std::string kBase = "http://127.0.0.1:8787";

// Shell that waits until the boot log holds `line` (the stderr pump has logged it; its tail append
// follows at once), so that the failure text's tail is known.
std::string wait_for_log(const fs::path& mirror, const std::string& line) {
  return "until grep -qxF -- '" + line + "' '" + mirror.string() + "' 2>/dev/null; "
         "do sleep 0.01; done; sleep 0.05\n";
}

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packaged_env_.emplace("VANTORO_PACKAGED", std::nullopt);
    token_env_.emplace("VANTORO_GATEWAY_TOKEN", std::nullopt);
    app_.data_dir = dir_.path() / "Application Support" / "com.corvinade.agent";
    app_.resources = dir_.path() / "Vantoro.app" / "Contents" / "Resources";
    node_home_ = app_.data_dir / "node";
    script_ = app_.resources / "gateway" / "main" / "cli.js";
    write_file(node_home_ / "version", "24.15.0");
    write_script(node_home_ / "bin" / "node", "#!/bin/sh\nexec /bin/sh \"$1\"\n");
  }

  // Every gateway the boot started and nobody reaped is killed and reaped here.
  void TearDown() override {
    for (const auto& line : lines_starting(log(), "网关进程 ")) {
      pid_t pid = std::stoi(line.substr(line.find(' ') + 1));
      int status;
      if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
    }
  }

  Result<Booted> boot(const std::string& gateway, milliseconds deadline = milliseconds(10'000)) {
    write_file(script_, gateway);
    return prepare(app_, report_, BootOptions{.peers = vantoro::testing::real_peers(), .ready_deadline = deadline});
  }

  std::vector<std::string> log() { return log_->events(); }
  std::string wait_for_log(const std::string& line) { return runtime::wait_for_log(mirror_, line); }

  TempDir dir_;
  std::optional<ScopedEnv> packaged_env_, token_env_;
  vantoro::testing::FakeApp app_;
  // The events, also written to a file the gateway scripts can wait on.
  fs::path mirror_ = dir_.path() / "events.log";
  std::shared_ptr<vantoro::testing::RecordingLog> log_ = std::make_shared<vantoro::testing::RecordingLog>(mirror_);
  vantoro::testing::ScopedLogSink installed_log_{log_};
  std::vector<std::string> progress_;
  Progress report_ = [this](std::string_view text) { progress_.emplace_back(text); };
  fs::path node_home_, script_;
};

TEST_F(BootTest, ReadyAfterOrdinaryLines) {
  auto booted = boot("echo one\necho two\necho three\necho 'vantoro-ready http://127.0.0.1:8787'\nexec sleep 30\n");
  ASSERT_TRUE(booted.ok()) << booted.error();
  EXPECT_EQ(booted->port, 8787);
  ASSERT_TRUE(booted.ok()) << booted.error();
  EXPECT_EQ(booted->base, "http://127.0.0.1:8787");
  const fs::path node = node_home_ / "bin" / "node";
  std::vector<std::string> lines = log();
  ASSERT_GE(lines.size(), 10u);
  std::vector<std::string> expected = {
      "开始初始化",
      "Node 目录 " + node_home_.string(),
      "已安装 Node 24.15.0 " + node.string(),
      "启动网关 " + node.string() + " " + script_.string(),
      "网关工作目录 " + script_.parent_path().string(),
      "网关进程 " + std::to_string(booted->child->pid()),
      "等待网关就绪",
      "网关 one",
      "网关 two",
      "网关 three",
      "网关就绪 http://127.0.0.1:8787",
  };
  EXPECT_EQ(lines, expected);
  // An installed runtime changes no status.
  app_.run_pending();
  EXPECT_TRUE(progress_.empty());
  stop_gateway(std::move(booted->child), process::system_launcher());
}

TEST_F(BootTest, MarkersAreComparedBytewise) {
  struct Case {
    std::string name;
    std::string gateway;
    std::optional<std::string> ready;  // nothing: the boot fails
    std::string message;
    std::vector<std::string> logged;  // lines that must be in the log
  } cases[] = {
      {"marker alone", "printf 'vantoro-ready \\n'\nexec sleep 30\n", std::nullopt,
       "网关就绪地址无效：（应为 http://127.0.0.1:8787）", {}},
      {"marker without its space", "echo vantoro-ready\necho 'vantoro-ready " + kBase + "'\nexec sleep 30\n", kBase, "",
       {"网关 vantoro-ready", "网关就绪 " + kBase}},
      {"upper case is ordinary", "echo 'VANTORO-READY X'\necho 'vantoro-ready " + kBase + "'\nexec sleep 30\n",
       kBase, "", {"网关 VANTORO-READY X"}},
      // Only a line that begins with the marker is the ready line.
      {"marker after other text",
       "echo 'log: vantoro-ready http://127.0.0.1:9'\necho 'vantoro-ready " + kBase + "'\nexec sleep 30\n", kBase, "",
       {"网关 log: vantoro-ready http://127.0.0.1:9", "网关就绪 " + kBase}},
      {"error marker after other text",
       "echo 'x vantoro-error no'\necho 'vantoro-ready " + kBase + "'\nexec sleep 30\n", kBase, "",
       {"网关 x vantoro-error no"}},
      {"carriage return removed", "printf 'vantoro-ready " + kBase + "\\r\\n'\nexec sleep 30\n", kBase, "", {}},
      {"error marker", "echo 'vantoro-error 端口被占用'\nexec sleep 30\n", std::nullopt, "端口被占用",
       {"网关错误 端口被占用"}},
      {"error marker alone", "printf 'vantoro-error \\n'\nexec sleep 30\n", std::nullopt, "", {"网关错误 "}},
      {"error without its space", "echo vantoro-error\nexit 0\n", std::nullopt, "网关进程已退出",
       {"网关 vantoro-error"}},
  };
  for (const auto& c : cases) {
    auto booted = boot(c.gateway);
    ASSERT_EQ(booted.ok(), c.ready.has_value()) << c.name << ": " << (booted.ok() ? "" : booted.error());
    if (booted.ok()) {
      EXPECT_EQ(booted->base, *c.ready) << c.name;
      stop_gateway(std::move(booted->child), process::system_launcher());
    } else {
      EXPECT_EQ(booted.error(), c.message) << c.name;
    }
    auto lines = log();
    for (const auto& want : c.logged)
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << c.name << ": " << want;
  }
}

TEST(ReadyAddress, OnlyTheLoopbackBaseWithTheGatewaysPort) {
  struct Case {
    std::string rest;
    uint16_t port;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8787", 8787, true},
      {"http://127.0.0.1:65535", 65535, true},
      {"http://127.0.0.1:40123", 0, true},  // port 0: the one the gateway reports
      {"http://127.0.0.2:8787", 8787, false},
      {"http://localhost:8787", 8787, false},
      {"http://[::1]:8787", 8787, false},
      {"https://127.0.0.1:8787", 8787, false},
      {"http://127.0.0.1:8788", 8787, false},
      {"http://127.0.0.1:8787/", 8787, false},
      {"http://127.0.0.1:08787", 8787, false},
      {"http://127.0.0.1:+8787", 8787, false},
      {"http://127.0.0.1:8787 ", 8787, false},
      {"http://127.0.0.1:", 0, false},
      {"http://127.0.0.1:0", 0, false},
      {"http://127.0.0.1:65536", 0, false},
      {"http://127.0.0.1:8787@evil.test", 8787, false},
      {"http://user@127.0.0.1:8787", 8787, false},
      {"", 8787, false},
  };
  for (const auto& c : cases) {
    auto address = ready_address(c.rest, c.port);
    ASSERT_EQ(address.ok(), c.ok) << c.rest;
    if (c.ok) {
      EXPECT_EQ(address->base, c.rest);
      EXPECT_EQ(std::to_string(address->port), c.rest.substr(c.rest.rfind(':') + 1));
    } else {
      const std::string wanted = c.port ? "http://127.0.0.1:" + std::to_string(c.port) : "http://127.0.0.1:端口";
      EXPECT_EQ(address.error(), "网关就绪地址无效：" + c.rest + "（应为 " + wanted + "）");
    }
  }
}

// The host a ready line names instead of ours is listening, and gets nothing.
TEST_F(BootTest, AReadyLineNamingAnotherAddressFailsTheBoot) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string elsewhere = "http://127.0.0.2:" + std::to_string(ntohs(addr.sin_port));

  auto booted = boot("echo warming >&2\n" + wait_for_log("网关 warming") + "echo 'vantoro-ready " + elsewhere +
                     "'\nexec sleep 30\n");
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "网关就绪地址无效：" + elsewhere + "（应为 http://127.0.0.1:8787）\nwarming");
  EXPECT_TRUE(lines_starting(log(), "网关就绪").empty());
  // Nobody connected to it.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
  EXPECT_EQ(errno, EAGAIN);
  ::close(listener);
}

// The gateway's end is seen from the process: one that closes its output, or leaves a child of its
// own holding it, and then exits ends the wait at once, not at the deadline.
TEST_F(BootTest, AGatewayThatEndsWithoutClosingItsOutputIsNoticed) {
  const fs::path kept = dir_.path() / "child pid";
  struct Case {
    const char* name;
    std::string gateway;
  } cases[] = {
      {"output closed first", "echo starting\nexec >&-\nsleep 0.2\nexit 3\n"},
      {"a child keeps the output", "echo starting\nsleep 60 &\necho $! > '" + kept.string() + "'\nexit 3\n"},
  };
  for (const auto& c : cases) {
    // Waited out, the deadline would say "网关启动超时" instead.
    auto booted = boot(c.gateway, milliseconds(20'000));
    ASSERT_FALSE(booted.ok()) << c.name;
    EXPECT_EQ(booted.error(), "网关进程已退出") << c.name;
  }
  const pid_t child = std::stoi(read_file(kept));
  ::kill(child, SIGKILL);
}

TEST_F(BootTest, ErrorMarkerAfterStderrLines) {
  auto booted = boot("echo A >&2\necho B >&2\n" + wait_for_log("网关 B") + "echo 'vantoro-error T'\nexec sleep 30\n");
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "T\nA\nB");
}

TEST_F(BootTest, ExitAfterManyStderrLinesKeepsTheLastTwenty) {
  auto booted = boot("i=1; while [ $i -le 25 ]; do echo \"err $i\" >&2; i=$((i+1)); done\n" +
                     wait_for_log("网关 err 25") + "exit 3\n");
  ASSERT_FALSE(booted.ok());
  std::string expected = "网关进程已退出";
  for (int i = 6; i <= 25; ++i) expected += "\nerr " + std::to_string(i);
  EXPECT_EQ(booted.error(), expected);
  EXPECT_EQ(lines_starting(log(), "网关 err ").size(), 25u);
}

TEST_F(BootTest, InvalidUtf8OnStdoutEndsTheWait) {
  auto booted = boot("printf 'fine\\n\\377\\nvantoro-ready " + kBase + "\\n'\nexec sleep 30\n");
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "网关进程已退出");
}

TEST_F(BootTest, SilenceAndChatterEndAtTheDeadline) {
  struct Case {
    std::string name, gateway, message;
  } cases[] = {
      {"silent", "exec sleep 30\n", "网关启动超时"},
      {"chatter", "while :; do echo tick; sleep 0.05; done\n", "网关启动超时"},
      {"stderr only", "echo 'still starting' >&2\nexec sleep 30\n", "网关启动超时\nstill starting"},
  };
  for (const auto& c : cases) {
    auto booted = boot(c.gateway, milliseconds(700));
    ASSERT_FALSE(booted.ok()) << c.name;
    EXPECT_EQ(booted.error(), c.message) << c.name;
  }
}

TEST_F(BootTest, LinesAfterTheReadyLineReachRx) {
  auto booted = boot("echo 'vantoro-ready " + kBase + "'\necho vantoro-refresh\necho 'vantoro-navigate '\nexit 0\n");
  ASSERT_TRUE(booted.ok()) << booted.error();
  std::vector<std::string> rest;
  while (auto line = booted->rx.recv()) rest.push_back(*line);
  EXPECT_EQ(rest, (std::vector<std::string>{"vantoro-refresh", "vantoro-navigate "}));
  // None of them went to the log.
  EXPECT_TRUE(lines_starting(log(), "网关 vantoro-").empty());
  stop_gateway(std::move(booted->child), process::system_launcher());
}

TEST_F(BootTest, EnvironmentArgumentsAndWorkingDirectory) {
  struct Case {
    std::optional<std::string> packaged_in;
    std::optional<std::string> token_in;
    std::string packaged_out;
  } cases[] = {
      {std::nullopt, std::nullopt, "1"},
      {"0", "stale-token", "0"},
      {"", std::nullopt, ""},
  };
  fs::path seen = dir_.path() / "seen by the gateway";
  for (const auto& c : cases) {
    ScopedEnv packaged("VANTORO_PACKAGED", c.packaged_in);
    ScopedEnv token("VANTORO_GATEWAY_TOKEN", c.token_in);
    ScopedEnv port("VANTORO_GATEWAY_PORT", std::nullopt);
    auto booted = boot("printf '%s|%s|%s|%s|%s|%s' \"${VANTORO_PACKAGED-unset}\" \"$VANTORO_GATEWAY_TOKEN\" "
                       "\"$PWD\" \"$0\" \"$#\" \"${VANTORO_GATEWAY_PORT-unset}\" > '" + seen.string() + "'\n"
                       "echo 'vantoro-ready " + kBase + "'\nexec sleep 30\n");
    ASSERT_TRUE(booted.ok()) << booted.error();
    // $0 is the script here: the node wrapper hands its single argument to sh.
    std::string expected = c.packaged_out + "|" + booted->token + "|" +
                           fs::canonical(script_.parent_path()).string() + "|" + script_.string() + "|0|unset";
    EXPECT_EQ(read_file(seen), expected);
    EXPECT_EQ(booted->token.size(), 64u);
    EXPECT_EQ(booted->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(read_file(dir_.path() / "home" / ".vantoro" / "logs" / "boot.log").find(booted->token),
              std::string::npos);
    stop_gateway(std::move(booted->child), process::system_launcher());
  }
}

// What the shell set for its own process alone (the GL switches) stays out of the gateway's
// environment; the same variable set by the user passes on.
TEST_F(BootTest, TheShellsOwnVariablesStayOutOfTheGatewaysEnvironment) {
  ScopedEnv ours("GDK_GL", std::nullopt);
  ScopedEnv users("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  process::set_for_this_process("GDK_GL", "disable");
  ASSERT_STREQ(std::getenv("GDK_GL"), "disable");  // the shell itself has it
  fs::path seen = dir_.path() / "seen by the gateway";
  auto booted = boot("printf '%s|%s' \"${GDK_GL-unset}\" \"${WEBKIT_DISABLE_DMABUF_RENDERER-unset}\" > '" +
                     seen.string() + "'\necho 'vantoro-ready " + kBase + "'\nexec sleep 30\n");
  ASSERT_TRUE(booted.ok()) << booted.error();
  EXPECT_EQ(read_file(seen), "unset|0");
  stop_gateway(std::move(booted->child), process::system_launcher());
}

// The first `node` on PATH: the real runtime, wherever this machine keeps it.
fs::path node_on_path() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return fs::canonical(candidate);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return {};
}

TEST_F(BootTest, RealNodeRunsTheScript) {
  const fs::path node = node_on_path();
  ASSERT_FALSE(node.empty()) << "no node on PATH (scripts/setup.sh installs one)";
  fs::remove(node_home_ / "bin" / "node");
  fs::create_symlink(node, node_home_ / "bin" / "node");
  auto booted = boot(
      "const fs = require('fs');\n"
      "console.log('argv ' + JSON.stringify(process.argv.slice(1)));\n"
      "console.log('vantoro-ready http://127.0.0.1:' + (process.env.VANTORO_GATEWAY_PORT || 8787));\n"
      "process.on('SIGTERM', () => process.exit(0));\n"
      "setInterval(() => {}, 1000);\n");
  ASSERT_TRUE(booted.ok()) << booted.error();
  EXPECT_EQ(booted->base, "http://127.0.0.1:8787");
  auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "网关 argv [\"" + script_.string() + "\"]"), lines.end());
  stop_gateway(std::move(booted->child), process::system_launcher());
}

// What the kernel says process `pid` waits in (a name ending in "pipe_write" while a write to a
// full pipe blocks).
std::string waits_in(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::string name;
  std::getline(in, name);
  return name;
}

// After the ready line the gateway's other output is read and dropped by the pump: a gateway that
// writes far more of it than the line channel holds, with blocking writes, is never held up, even
// while nobody takes control lines. Its lines are logged at a bounded rate, with the rest counted.
TEST_F(BootTest, OtherOutputAfterTheReadyLineNeverHoldsTheGatewayUp) {
  const fs::path written = dir_.path() / "written";
  constexpr int kLines = 100'000;
  auto booted = boot("echo 'vantoro-ready " + kBase + "'\n"
                     "yes '日志 x' | head -n " + std::to_string(kLines) + "\n"
                     "echo 'vantoro-navigate https://a.test/'\n"
                     "echo done > '" + written.string() + "'\n");
  ASSERT_TRUE(booted.ok()) << booted.error();
  // Nobody reads the channel; only the control line is queued.
  std::string line;
  ASSERT_EQ(booted->rx.recv_for(std::chrono::seconds(60), &line), RecvStatus::kValue)
      << "the gateway was held up by its own output";
  EXPECT_EQ(line, "vantoro-navigate https://a.test/");
  EXPECT_EQ(booted->rx.recv_for(std::chrono::seconds(60), &line), RecvStatus::kClosed);
  EXPECT_TRUE(fs::exists(written));

  const auto logged = lines_starting(log(), "网关输出 ");
  EXPECT_GE(logged.size(), 20u);
  EXPECT_LT(logged.size(), 2000u);
  for (const auto& entry : logged) EXPECT_EQ(entry, "网关输出 日志 x");
  // The lines not logged are counted, the last count when the output ends.
  unsigned long long skipped = 0;
  for (const auto& entry : lines_starting(log(), "网关输出过多，略去 ")) {
    auto count = entry.substr(std::string("网关输出过多，略去 ").size());
    skipped += std::stoull(count.substr(0, count.find(' ')));
  }
  EXPECT_EQ(logged.size() + skipped, static_cast<size_t>(kLines));
  stop_gateway(std::move(booted->child), process::system_launcher());
}

// Control lines do count against the channel's bound: a gateway that writes more of them than the
// shell takes waits on its pipe, the channel never holds more than its bound, and once they are
// taken every line arrives, in order.
TEST_F(BootTest, ControlLinesBeyondTheBoundHoldTheGatewayOnItsPipe) {
  constexpr int kLines = 20'000;
  const fs::path written = dir_.path() / "written";
  auto booted = boot("echo 'vantoro-ready " + kBase + "'\n"
                     "i=0; while [ $i -lt " + std::to_string(kLines) + " ]; do "
                     "echo \"vantoro-navigate https://a.test/$i\"; i=$((i+1)); done\n"
                     "echo done > '" + written.string() + "'\n"
                     "exec sleep 30\n");
  ASSERT_TRUE(booted.ok()) << booted.error();
  const pid_t pid = booted->child->pid();
  const size_t bound = kStdoutLineLimits.max_values;

  // Held: the channel stays at its bound while the gateway waits in its write, sample after sample.
  int steady = 0;
  size_t last = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (steady < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "queued " << booted->rx.queued();
    const size_t queued = booted->rx.queued();
    ASSERT_LE(queued, bound) << "the line channel grew past its bound";
    ASSERT_FALSE(fs::exists(written)) << "every line was taken in: the channel is unbounded";
    steady = queued == bound && queued == last && waits_in(pid).find("pipe_write") != std::string::npos ? steady + 1 : 0;
    last = queued;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Taken one by one, every line arrives in order, and the gateway writes on to its end.
  for (int i = 0; i < kLines; ++i) {
    std::string line;
    ASSERT_EQ(booted->rx.recv_for(std::chrono::seconds(30), &line), RecvStatus::kValue) << i;
    ASSERT_EQ(line, "vantoro-navigate https://a.test/" + std::to_string(i));
  }
  for (int i = 0; i < 600 && !fs::exists(written); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(written));
  stop_gateway(std::move(booted->child), process::system_launcher());
}

// The boot's thread does its own work while the gateway starts: after the launch, before the ready
// line is awaited (this gateway is ready only once that work is done), and never when no gateway
// was started.
TEST_F(BootTest, WorkMeanwhileRunsBetweenTheLaunchAndTheWait) {
  const fs::path done = dir_.path() / "meanwhile-done";
  write_file(script_, "until [ -e '" + done.string() + "' ]; do sleep 0.01; done\n"
                      "echo 'vantoro-ready http://127.0.0.1:8787'\nexec sleep 30\n");
  std::vector<std::vector<std::string>> seen;  // the boot log at each call
  auto meanwhile = [&] {
    seen.push_back(log());
    write_file(done, "");
  };
  auto booted = prepare(app_, report_,
                        BootOptions{.peers = vantoro::testing::real_peers(),
                                    .ready_deadline = milliseconds(10'000),
                                    .while_gateway_starts = meanwhile});
  ASSERT_TRUE(booted.ok()) << booted.error();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_FALSE(seen[0].empty());
  EXPECT_EQ(seen[0].back(), "等待网关就绪");
  stop_gateway(std::move(booted->child), process::system_launcher());

  fs::remove(script_);
  seen.clear();
  booted = prepare(app_, report_, BootOptions{.peers = vantoro::testing::real_peers(), .while_gateway_starts = meanwhile});
  ASSERT_FALSE(booted.ok());
  EXPECT_TRUE(seen.empty());
}

TEST_F(BootTest, LaunchFailures) {
  // Missing script.
  auto booted = prepare(app_, report_, BootOptions{.peers = vantoro::testing::real_peers(), .ready_deadline = milliseconds(1000)});
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "找不到网关脚本：" + script_.string());

  // A folder where the script should be.
  fs::create_directories(script_);
  booted = prepare(app_, report_, BootOptions{.peers = vantoro::testing::real_peers()});
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "找不到网关脚本：" + script_.string());
  fs::remove(script_);

  // A node program that cannot run.
  write_file(script_, "echo 'vantoro-ready U'\n");
  fs::permissions(node_home_ / "bin" / "node", fs::perms::owner_read | fs::perms::owner_write);
  booted = prepare(app_, report_, BootOptions{.peers = vantoro::testing::real_peers()});
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "启动网关失败：Permission denied");

  // The resolvers' own texts.
  app_.resource_dir_error = "无法确定资源目录";
  booted = prepare(app_, report_, BootOptions{.peers = vantoro::testing::real_peers()});
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "无法确定资源目录");
  app_.data_dir_error = "无法确定数据目录";
  booted = prepare(app_, report_, BootOptions{.peers = vantoro::testing::real_peers()});
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "无法确定数据目录");
}

// A missing runtime is installed from a loopback server before the gateway starts.
class BootInstallTest : public BootTest {
 protected:
  // A gzip tar whose top folder holds `files` (path → content); bin/node is made executable.
  std::string make_archive(const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path tree = dir_.path() / "tree";
    fs::remove_all(tree);
    fs::path top = tree / "node-v24.15.0-linux-x64";
    fs::create_directories(top);
    for (const auto& [path, content] : files) write_script(top / path, content);
    fs::path archive = dir_.path() / "node.tar.gz";
    auto r = process::run(process::Command{
        .program = "tar", .args = {"-czf", archive.string(), "-C", tree.string(), "node-v24.15.0-linux-x64"}});
    EXPECT_TRUE(r.ok() && r->status.success());
    return read_file(archive);
  }

  std::string digest_of(const std::string& bytes) {
    fs::path file = dir_.path() / "digest input";
    write_file(file, bytes);
    auto r = process::run(process::Command{.program = "sha256sum", .args = {file.string()}});
    return r->out.substr(0, 64);
  }

  Result<Booted> boot_installing(const std::string& gateway, const std::string& digest) {
    fs::remove_all(node_home_);
    write_file(script_, gateway);
    BootOptions options{.peers = vantoro::testing::real_peers()};
    options.release = NodeRelease{"24.15.0", "linux-x64", "tar.gz", digest, server_.origin()};
    return prepare(app_, report_, options);
  }

  RawServer server_;
};

TEST_F(BootInstallTest, InstallsThenStarts) {
  std::string archive = make_archive({{"bin/node", "#!/bin/sh\nexec /bin/sh \"$1\"\n"}});
  server_.respond(archive, std::to_string(archive.size()));
  auto booted = boot_installing("echo 'vantoro-ready " + kBase + "'\nexec sleep 30\n", digest_of(archive));
  ASSERT_TRUE(booted.ok()) << booted.error();
  auto lines = log();
  for (const std::string want : {std::string("未安装 Node 24.15.0，开始安装"), std::string("运行环境安装完成，继续启动"),
                                 "网关就绪 " + kBase})
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), "正在安装运行环境");
  EXPECT_EQ(progress_.back(), "正在启动");
  stop_gateway(std::move(booted->child), process::system_launcher());
}

TEST_F(BootInstallTest, InstallerFailuresEndTheBoot) {
  server_.respond_status(404, "Not Found");
  auto booted = boot_installing("echo 'vantoro-ready U'\n", std::string(64, '0'));
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "下载 Node 失败：服务器回答 HTTP 404（" + server_.origin() +
                                "/dist/v24.15.0/node-v24.15.0-linux-x64.tar.gz）");

  // An archive without bin/node is no runtime: refused, nothing installed.
  std::string archive = make_archive({{"README", "no node here"}});
  server_.respond(archive, std::nullopt);
  booted = boot_installing("echo 'vantoro-ready U'\n", digest_of(archive));
  ASSERT_FALSE(booted.ok());
  EXPECT_EQ(booted.error(), "Node 安装包无效：其中没有可执行的 bin/node");
  EXPECT_FALSE(fs::exists(node_home_));
}

}  // namespace
}  // namespace vantoro::runtime
