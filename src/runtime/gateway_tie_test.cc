// The gateway never outlives the shell: a process that launched it, as the boot does from a thread
// that ends at once, is killed with SIGKILL, and the gateway gets SIGTERM, so that it can save its
// work before it ends, as at an ordinary stop. Until then the gateway runs on, although the thread
// that launched it is long gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "process/child.h"
#include "runtime/line_reader.h"
#include "tests/support/runtime_fixtures.h"

namespace vantoro::runtime {
namespace {

using namespace vantoro::runtime::testing;

// True while `pid` exists and is not a zombie.
bool alive(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Polls until `pid` has gone, for at most `limit`.
bool gone_within(int pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(GatewayTie, TheGatewayEndsWithAShellKilledWithSigkillAndMaySaveItsWork) {
  TempDir dir;
  const fs::path resources = dir.path() / "Resources";
  const fs::path node = dir.path() / "node home" / "bin" / "node";
  const fs::path saved = dir.path() / "saved";
  // The gateway: a shell script that says it is ready and stays; on SIGTERM it saves, then ends.
  write_file(resources / "gateway" / "main" / "cli.js",
             "trap 'echo saved > \"" + saved.string() + "\"; exit 0' TERM\n"
             "echo 'vantoro-ready http://127.0.0.1:8787'\n"
             "while :; do sleep 0.05; done\n");
  write_script(node, "#!/bin/sh\nexec /bin/sh \"$1\"\n");

  process::Command command{.program = GATEWAY_TIE_PROBE, .args = {resources.string(), node.string()}};
  command.env = {{"HOME", (dir.path() / "home").string()}, {"USERPROFILE", std::nullopt}};
  command.out = process::Stdio::kPipe;
  command.err = process::Stdio::kNull;
  auto helper = process::spawn(command);
  ASSERT_TRUE(helper.ok()) << helper.error();
  auto out = helper.value()->take_stdout();
  LineReader reader(out->get());
  std::string line;
  ASSERT_EQ(reader.next(&line), LineStatus::kLine);
  ASSERT_EQ(line.rfind("gateway ", 0), 0u) << line;
  const int gateway = std::stoi(line.substr(8));

  // The thread that launched it has ended, and the gateway runs on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(alive(gateway));

  ASSERT_TRUE(helper.value()->kill().ok());
  auto status = helper.value()->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGKILL);
  const bool ended = gone_within(gateway, std::chrono::seconds(20));
  EXPECT_TRUE(ended) << "the gateway outlived the killed shell";
  if (!ended) ::kill(gateway, SIGKILL);
  EXPECT_EQ(read_file(saved), "saved\n") << "the gateway was given no chance to save its work";
}

}  // namespace
}  // namespace vantoro::runtime
