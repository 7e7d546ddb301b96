// Kills an installing process with SIGKILL at many points of the install (during the download, the
// digest, tar, the switch into place) and checks what a new start finds: either a valid and
// complete runtime, or none, which a new install then provides. Never a valid but broken one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "process/child.h"
#include "runtime/line_reader.h"
#include "runtime/node_installer.h"
#include "tests/support/runtime_fixtures.h"

namespace vantoro::runtime {
namespace {

using namespace vantoro::runtime::testing;

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans of a killed helper (tar, gzip) become our children, so that we can reap them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    data_ = dir_.path() / "Application Support" / "com.corvinade.agent";
    home_ = data_ / "node";

    fs::path top = dir_.path() / "tree" / "node-v24.15.0-linux-x64";
    files_["bin/node"] = "#!/bin/sh\necho node-ok\n";
    for (int i = 0; i < 150; ++i) {
      std::string content;
      uint32_t x = 2463534242u + i;
      for (int k = 0; k < 12000; ++k) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        content += static_cast<char>(x & 0xFF);
      }
      files_["lib/part " + std::to_string(i)] = content;
    }
    for (const auto& [path, content] : files_) write_script(top / path, content);
    fs::path archive = dir_.path() / "node.tar.gz";
    auto made = process::run(process::Command{
        .program = "tar",
        .args = {"-czf", archive.string(), "-C", (dir_.path() / "tree").string(), top.filename().string()}});
    ASSERT_TRUE(made.ok() && made->status.success());
    std::string bytes = read_file(archive);
    auto sum = process::run(process::Command{.program = "sha256sum", .args = {archive.string()}});
    digest_ = sum->out.substr(0, 64);
    server_.respond(bytes, std::to_string(bytes.size()));
    server_.piece = 16 * 1024;
  }

  process::Command helper() const {
    process::Command c{.program = NODE_INSTALL_CRASH_PROBE, .args = {data_.string(), server_.origin(), digest_}};
    c.env = {{"HOME", (dir_.path() / "home").string()}, {"USERPROFILE", std::nullopt}};
    c.out = process::Stdio::kNull;
    c.err = process::Stdio::kPipe;
    c.new_session = true;
    return c;
  }

  // Runs the helper; after its `kill_after`-th stderr line (and `delay_us` more) it is killed with
  // SIGKILL, alone or with its whole process group. Gives the last line it had written.
  std::string run_and_kill(int kill_after, int delay_us, bool whole_group) {
    auto spawned = process::spawn(helper());
    EXPECT_TRUE(spawned.ok());
    auto& child = *spawned.value();
    auto err = child.take_stderr();
    LineReader reader(err->get());
    std::string line, last = "<nothing>";
    int seen = 0;
    while (seen < kill_after && reader.next(&line) == LineStatus::kLine) {
      ++seen;
      last = line;
    }
    if (delay_us > 0) ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(whole_group ? -child.pid() : child.pid(), SIGKILL);
    (void)child.wait();
    // Whatever it had started (tar, gzip) is ours now: let it end (or kill it too) and reap it.
    if (whole_group) ::kill(-child.pid(), SIGKILL);
    int status;
    while (::waitpid(-child.pid(), &status, 0) > 0) {
    }
    // "vantoro: YYYY-MM-DD HH:MM:SS " comes before the message.
    return last.size() > 29 ? last.substr(29) : last;
  }

  // The installation is whole: bin/node runs, every file has its content, the version file reads
  // right and nothing of the install is left beside it.
  void expect_complete() {
    ASSERT_TRUE(installed_node(home_, "24.15.0"));
    auto r = process::run(process::Command{.program = (home_ / "bin" / "node").string()});
    ASSERT_TRUE(r.ok() && r->status.success());
    EXPECT_EQ(r->out, "node-ok\n");
    for (const auto& [path, content] : files_) ASSERT_EQ(read_file(home_ / path), content) << path;
    EXPECT_EQ(read_file(home_ / "version"), "24.15.0");
    EXPECT_FALSE(fs::exists(home_ / "node-v24.15.0-linux-x64.tar.gz"));
  }

  TempDir dir_;
  fs::path data_, home_;
  std::map<std::string, std::string> files_;
  std::string digest_;
  RawServer server_;
};

TEST_F(CrashTest, KilledAnywhereLeavesAValidRuntimeOrNone) {
  // How many lines a whole install writes.
  auto full = process::run(helper());
  ASSERT_TRUE(full.ok() && full->status.success()) << (full.ok() ? full->err : full.error());
  expect_complete();
  int lines = 0;
  for (char c : full->err) lines += c == '\n';
  ASSERT_GE(lines, 8);

  std::map<std::string, int> outcomes;
  int trials = 0;
  for (int after = 1; after <= lines; ++after) {
    for (int delay_us : {0, 400, 3000}) {
      ++trials;
      // Half of the starts replace an older runtime, half install into nothing.
      fs::remove_all(home_);
      if (trials % 2 == 0) {
        write_file(home_ / "version", "20.0.0");
        write_file(home_ / "bin" / "node", "old");
      }
      const std::string at = run_and_kill(after, delay_us, trials % 3 == 0);
      if (installed_node(home_, "24.15.0")) {
        ++outcomes["valid after kill"];
        SCOPED_TRACE("killed after: " + at);
        expect_complete();
      } else {
        ++outcomes["none after kill"];
        auto again = process::run(helper());
        ASSERT_TRUE(again.ok() && again->status.success())
            << "after a kill following \"" << at << "\": " << (again.ok() ? again->err : again.error());
        SCOPED_TRACE("reinstalled after: " + at);
        expect_complete();
        EXPECT_FALSE(fs::exists(data_ / ".node.partial"));
      }
    }
  }
  for (const auto& [what, n] : outcomes) std::printf("%s: %d\n", what.c_str(), n);
  EXPECT_GE(trials, 30);
  // The kills spread over the whole install: some came too late to matter, most did not.
  EXPECT_GT(outcomes["valid after kill"], 0);
  EXPECT_GT(outcomes["none after kill"], 0);
}

}  // namespace
}  // namespace vantoro::runtime
