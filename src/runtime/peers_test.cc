// The runtime against recording fakes of its outside peers: what it asks the HTTP client and the
// process launcher for, and in which order. The real-peer behaviour (loopback servers, real tar,
// shasum and gateway processes) is tested in node_installer_test, gateway_process_test and
// boot_sequence_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/gateway_client.h"
#include "runtime/gateway_process.h"
#include "runtime/node_installer.h"
#include "tests/support/fake_http.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_process.h"
#include "tests/support/recording_log.h"
#include "tests/support/test_env.h"

namespace vantoro::runtime {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::RecordingHttp;
using vantoro::testing::RecordingLauncher;
using vantoro::testing::TempDir;

// As long as a SHA-256 digest in hex. A fake shasum has to answer with this value for an install
// to get past the check.
const std::string kDigest(64, 'a');

// The parents are made first because an ofstream creates no directories. The stream is a
// temporary, so the file is closed when the statement ends and the next line can read it.
void write_file_for_test(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

NodeRelease release() { return NodeRelease{"24.15.0", "linux-x64", "tar.gz", kDigest, "https://mirror.test"}; }

// Mimics a line of shasum output: the digest, two spaces, a file name. A non-zero code with text
// in err plays a run that failed.
process::Output shasum_says(const std::string& digest, int code = 0, std::string err = {}) {
  return process::Output{process::ExitStatus{true, code, 0}, digest + "  archive\n", std::move(err)};
}

// Members are initialised in declaration order, so dir_ must stay above the two paths built from
// it. GoogleTest makes a new fixture for each test, so no queued answer or file carries over.
class InstallerPeers : public ::testing::Test {
 protected:
  // Queues only the download. A test queues the shasum answer itself, before calling this.
  Result<void> install() {
    http_.answer_body(200, "archive bytes");
    return download_node(home_, release(), {}, Peers{http_, launcher_});
  }
  TempDir dir_;
  fs::path home_ = dir_.path() / "data" / "node";
  fs::path staging_ = dir_.path() / "data" / ".node.partial";
  RecordingHttp http_;
  RecordingLauncher launcher_;
  vantoro::testing::RecordedLog recorded_;
};

TEST_F(InstallerPeers, OneDownloadThenTheDigestThenTheUnpackingInThatOrder) {
  launcher_.answer_run(shasum_says(kDigest));
  // Stands for an earlier installation. It is read back at the end to show that a failed install
  // left it alone.
  write_file_for_test(home_ / "version", "24.15.0");
  auto installed = install();
  // The fake tar unpacked nothing: no program, so the runtime that was there stays.
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "Node 安装包无效：其中没有可执行的 bin/node");

  const auto requests = http_.requests();
  // An ASSERT, since requests[0] on an empty list would be undefined behaviour.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "https://mirror.test/dist/v24.15.0/node-v24.15.0-linux-x64.tar.gz");
  EXPECT_EQ(r.connect_timeout_ms, 30'000);
  EXPECT_EQ(r.total_timeout_ms, 600'000);
  EXPECT_TRUE(r.use_proxy);  // the user's proxy variables, loopback excepted
  // Statuses of 400 and more are judged by the installer (see node_installer_test).
  EXPECT_FALSE(r.fail_on_http_error);
  EXPECT_TRUE(r.lenient_content_length);

  const std::string archive = (staging_ / "node-v24.15.0-linux-x64.tar.gz").string();
  // The digest is checked before tar sees the archive. Stripping one path component drops the
  // archive's top folder, so bin/node would land directly in the staging folder.
  EXPECT_EQ(launcher_.command_lines(),
            (std::vector<std::string>{"shasum -a 256 " + archive,
                                      "tar -xzf " + archive + " -C " + staging_.string() +
                                          " --strip-components=1"}));
  EXPECT_EQ(vantoro::testing::read_file(home_ / "version"), "24.15.0");
  EXPECT_FALSE(fs::exists(staging_));
}

TEST_F(InstallerPeers, AFailingStepStartsNothingAfterItAndLeavesNoStaging) {
  struct Case {
    const char* name;
    std::optional<process::Output> shasum;  // nothing: shasum cannot be started
    std::string error;
    // Counts attempts, including a start that failed, so a missing shasum still gives 1. A tar run
    // after the failure would make it 2.
    size_t commands;
  };
  // The digest in the first error is the one shasum computed, not the expected one. In the second,
  // the line break that ends the stderr text is gone from the message.
  const std::vector<Case> cases = {
      {"digest differs", shasum_says(std::string(64, 'b')), "Node 安装包校验失败：" + std::string(64, 'b'), 1},
      {"shasum fails", shasum_says("", 1, "shasum: no such file\n"), "校验 Node 失败：shasum: no such file", 1},
      {"shasum missing", std::nullopt, "校验 Node 失败：No such file or directory", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new launcher for each case keeps the command count starting at zero, while http_ is shared
    // and gets one answer per round.
    RecordingLauncher launcher;
    if (c.shasum)
      launcher.answer_run(*c.shasum);
    else
      launcher.fail_next("No such file or directory");
    http_.answer_body(200, "archive bytes");
    auto r = download_node(home_, release(), {}, Peers{http_, launcher});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(launcher.commands().size(), c.commands);
    EXPECT_FALSE(fs::exists(staging_));
    // No earlier installation exists in this test, so a failed install must not create the folder
    // either.
    EXPECT_FALSE(fs::exists(home_));
  }

  // A download that fails starts no process at all.
  RecordingLauncher untouched;
  http_.fail_with("Could not resolve host: mirror.test");
  auto r = download_node(home_, release(), {}, Peers{http_, untouched});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "下载 Node 失败：Could not resolve host: mirror.test\n首次启动需要从已配置的镜像 "
                       "https://mirror.test 下载 Node 运行环境；请确认能访问该镜像后重新打开橙川灵匣");
  EXPECT_TRUE(untouched.commands().empty());
}

TEST(GatewayPeers, TheGatewayIsStartedWithTheTokenAndStoppedWithKill) {
  TempDir dir;
  vantoro::testing::RecordedLog recorded;
  vantoro::testing::FakeApp app;
  app.resources = dir.path() / "Resources";
  const fs::path script = app.resources / "gateway" / "main" / "cli.js";
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "// gateway\n";
  vantoro::testing::ScopedEnv packaged("VANTORO_PACKAGED", std::nullopt);

  RecordingLauncher launcher;
  const std::string token(64, 'e');
  auto launched = launch_gateway(app, token, "/opt/node/bin/node", launcher);
  // The fake child has no pipes: the launch stops right after the start, with the user's text.
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(), "网关没有 stdout");
  const auto commands = launcher.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, "/opt/node/bin/node");
  // The comparison is exact, so a token passed as an argument, where process listings could show
  // it, would fail here. It travels in the environment instead.
  EXPECT_EQ(commands[0].args, std::vector<std::string>{script.string()});
  EXPECT_EQ(commands[0].cwd, script.parent_path());
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(commands[0].env, (Env{{"VANTORO_PACKAGED", "1"}, {"VANTORO_GATEWAY_TOKEN", token}}));
  EXPECT_EQ(commands[0].in, process::Stdio::kNull);
  EXPECT_EQ(commands[0].out, process::Stdio::kPipe);
  EXPECT_EQ(commands[0].err, process::Stdio::kPipe);
  // 4242 is the fake child's pid. The event is there although the launch failed, so the pid is
  // logged before the missing stdout is noticed.
  EXPECT_EQ(recorded.log->events_starting("网关进程 "), std::vector<std::string>{"网关进程 4242"});

  // A child whose end has been seen (reaped: its pid may be somebody else's now) gets no signal.
  RecordingLauncher stopper;
  stop_gateway(std::make_unique<vantoro::testing::EndedChild>(77, process::ExitStatus{true, 0, 0}), stopper);
  EXPECT_TRUE(stopper.command_lines().empty());
  stop_gateway(nullptr, stopper);
  EXPECT_TRUE(stopper.commands().empty());
}

TEST(GatewayClientPeers, RequestsCarryTheTokenTheTimeoutsAndACompactBody) {
  RecordingHttp http;
  GatewayClient gateway("http://127.0.0.1:8787", std::string(64, 'c'), http);
  // Answers are used up in queue order: 200 for the settings, 500 for the post, 404 for the last
  // get.
  http.answer_body(200, R"({"data":{"DefaultOrigin":"https://a.test","Origins":[1]}})");
  http.answer_body(500, "ignored");
  http.answer_body(404, "");

  auto settings = gateway.fetch_settings();
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->default_origin, "https://a.test");
  EXPECT_EQ(settings->origins, Json::parse("[1]"));
  Json body = Json::object();
  // Inserted as z, then a, but expected on the wire as {"a":2,"z":"1"}: keys sorted, no spaces,
  // and the number still a number.
  body["z"] = "1";
  body["a"] = 2;
  // Under this policy a 500 is a result the caller inspects. Under kFailOn4xx5xx below, a 404
  // becomes an error.
  auto posted = gateway.post("/local/mode", body, StatusPolicy::kAnyStatus);
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted->status, 500);
  auto failed = gateway.get("/local/settings", StatusPolicy::kFailOn4xx5xx);
  EXPECT_FALSE(failed.ok());

  const auto requests = http.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.connect_timeout_ms, 30'000);
    EXPECT_EQ(r.total_timeout_ms, 60'000);
    // 16 shifted left by 20 is 16,777,216 bytes, the 16 MiB named in the error text.
    EXPECT_EQ(r.max_body_bytes, 16u << 20);
    EXPECT_EQ(r.too_large_text, "网关回答超过 16 MiB 上限");
    // The gateway listens on loopback, which a proxy on another machine could not reach.
    EXPECT_FALSE(r.use_proxy);
    EXPECT_TRUE(r.user_agent.empty());
    ASSERT_FALSE(r.headers.empty());
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"X-Vantoro-Token", std::string(64, 'c')}));
  }
  EXPECT_EQ(requests[0].url, "http://127.0.0.1:8787/local/settings");
  EXPECT_TRUE(requests[0].fail_on_http_error);
  // No body at all, which is different from an empty string.
  EXPECT_FALSE(requests[0].body.has_value());
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].url, "http://127.0.0.1:8787/local/mode");
  EXPECT_EQ(requests[1].body, std::optional<std::string>(R"({"a":2,"z":"1"})"));
  EXPECT_FALSE(requests[1].fail_on_http_error);
  ASSERT_EQ(requests[1].headers.size(), 2u);
  EXPECT_EQ(requests[1].headers[1], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

}  // namespace
}  // namespace vantoro::runtime
