// The whole start, from `run` to the main window and the exit, on the recording fakes of the
// outside peers: the port check's tools, the Node download and its shasum and tar, the gateway
// (a scripted child whose output the test writes), the gateway's requests and the update check.
// One journal holds every call to either peer in the order the shell made them, so the order of
// the start is what is checked: the port is cleared before anything is installed or started, the
// gateway is started with the token its requests then carry, nothing is sent to it before its
// ready line, and the update check waits for the main window.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/panic.h"
#include "gateway_contract.h"
#include "runtime/node_installer.h"
#include "tests/support/startup/fatal_reset.h"
#include "startup/gateway_supervisor.h"
#include "startup/run.h"
#include "tests/support/fake_http.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_process.h"
#include "tests/support/recording_log.h"
#include "tests/support/test_env.h"

namespace vantoro {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::FakeApp;
using vantoro::testing::FakePlatform;
using vantoro::testing::FakeProcessEnd;
using vantoro::testing::RecordingHttp;
using vantoro::testing::RecordingLauncher;
using vantoro::testing::ScopedEnv;
using vantoro::testing::ScriptedChild;
using vantoro::testing::TempDir;

constexpr int kGatewayPid = 5151;
constexpr int kListenerPid = 4000;

// Every call to a peer, and the test's own steps, in one order. Thread-safe.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

std::string line_of(const process::Command& command) {
  std::string line = command.program;
  for (const auto& a : command.args) line += " " + a;
  return line;
}

// The recording HTTP client, with each request in the journal first.
class JournaledHttp final : public http::Client {
 public:
  using http::Client::send;
  JournaledHttp(RecordingHttp& inner, Journal& journal) : inner_(inner), journal_(journal) {}
  Result<http::Response> send(const http::Request& request, const http::Streaming* streaming) override {
    journal_.add(request.method + " " + request.url);
    auto answer = inner_.send(request, streaming);
    if (answered) answered(request.url);
    return answer;
  }
  /// Runs after each answer, on the requesting thread, with the request's URL.
  std::function<void(const std::string&)> answered;

 private:
  RecordingHttp& inner_;
  Journal& journal_;
};

// A listening socket on 127.0.0.1 that the test holds: the port a stray program keeps busy.
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { release(); }
  uint16_t port() const { return port_; }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool released() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_ < 0;
  }

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

std::optional<std::string> env_of(const process::Command& command, const std::string& name) {
  for (const auto& [key, value] : command.env)
    if (key == name) return value;
  return std::nullopt;
}

bool is_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class StartupOnFakes : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_fatal_dialog_flag_for_testing();
    saved_hook_ = exchange_panic_hook(nullptr);
    exchange_panic_hook(saved_hook_);
    ASSERT_NE(held_.port(), 0);
    ASSERT_NE(held_.port(), contract::kDefaultPort);  // the boot must be told the checked port

    data_ = dir_.path() / "data";
    resources_ = dir_.path() / "Vantoro.app" / "Contents" / "Resources";
    script_ = resources_ / "gateway" / "main" / "cli.js";
    fs::create_directories(script_.parent_path());
    std::ofstream(script_) << "// the scripted child stands in for it\n";
    platform_.on_build = [this](FakeApp& app) {
      app.data_dir = data_;
      app.resources = resources_;
    };
    platform_.answer_dialog(true);  // "强制关闭" for the port's holder

    launcher_.run_with([this](const process::Command& c) { return answer_run(c); });
    launcher_.spawn_with([this](const process::Command& c) { return answer_spawn(c); });
  }

  void TearDown() override {
    for (auto& writer : writers_) writer.join();
    exchange_panic_hook(saved_hook_);
    exchange_log_sink(nullptr);
  }

  std::string port_text() const { return std::to_string(held_.port()); }
  std::string base() const { return "http://127.0.0.1:" + port_text(); }

  // Each gateway the shell started: the scripted child and the command it was started with.
  struct Gateway {
    std::shared_ptr<ScriptedChild> child;
    process::Command command;
  };
  std::vector<Gateway> gateways() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gateways_;
  }

  // lsof sees the held port's listener until its kill frees the port, then the running gateway;
  // ps names them; shasum agrees with the pin.
  std::optional<process::Output> answer_run(const process::Command& command) {
    const std::string line = line_of(command);
    journal_.add("run " + line);
    auto says = [](std::string out) { return process::Output{process::ExitStatus{true, 0, 0}, std::move(out), {}}; };
    const std::string listener = std::to_string(kListenerPid);
    if (line == "lsof -nP -iTCP:" + port_text() + " -sTCP:LISTEN -t") {
      if (!held_.released()) return says(listener + "\n");
      const auto all = gateways();
      if (!all.empty() && !all.back().child->status()) return says(std::to_string(all.back().child->pid()) + "\n");
      return says("");
    }
    if (line == "ps -p " + listener + " -o args=") return says("python3 -m http.server\n");
    if (line == "ps -p " + listener + " -o ucomm=") return says("python3\n");
    if (line == "ps -p " + listener + " -o ppid=") return says("1\n");
    if (line == "kill -9 " + listener) {
      held_.release();
      return says("");
    }
    if (command.program == "shasum") return says(runtime::pinned_node().sha256 + "  " + command.args.back() + "\n");
    for (const auto& gateway : gateways())
      if (line == "ps -p " + std::to_string(gateway.child->pid()) + " -o args=") return says(line_of(gateway.command));
    return std::nullopt;
  }

  // tar unpacks a runtime with its program into the folder after -C. node is a gateway: after a
  // little chatter it writes its ready line (and then the lines of `after_ready_` for it) from a
  // thread of the test's; it ends on SIGTERM.
  std::shared_ptr<process::Child> answer_spawn(const process::Command& command) {
    journal_.add("spawn " + line_of(command));
    for (const auto& gateway : gateways()) {
      if (line_of(command) == "kill -TERM " + std::to_string(gateway.child->pid())) {
        gateway.child->end(process::ExitStatus{false, 0, SIGTERM});
        return nullptr;
      }
    }
    if (command.program == "tar") {
      const fs::path into = command.args.at(3);
      fs::create_directories(into / "bin");
      std::ofstream(into / "bin" / "node") << "#!/bin/sh\n";
      fs::permissions(into / "bin" / "node", fs::perms::owner_all, fs::perm_options::add);
      return nullptr;
    }
    if (command.program != (data_ / "node" / "bin" / "node").string()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t index = gateways_.size();
    auto child = std::make_shared<ScriptedChild>(kGatewayPid + static_cast<int>(index));
    gateways_.push_back(Gateway{child, command});
    std::vector<std::string> after = index < after_ready_.size() ? after_ready_[index] : std::vector<std::string>{};
    std::optional<process::ExitStatus> dies = index < die_after_ready_.size() ? die_after_ready_[index] : std::nullopt;
    writers_.emplace_back([this, child, after, dies] {
      child->say("gateway starting");
      child->complain("warming up");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      journal_.add("ready line");
      child->say(std::string(contract::kReadyMarker) + base());
      if (dies) child->end(*dies);
      for (const auto& line : after) child->say(line);
    });
    return child;
  }

  // Runs the shell until `until` holds. The first HTTP answers in turn: the archive, then the
  // settings (no default origin: the mode page); the update check finds none.
  int start(std::function<bool(FakeApp&)> until) {
    http_.answer_body(200, "node archive bytes");
    http_.answer_body(200, kSettings);
    platform_.event_loop_until = std::move(until);
    std::vector<std::string> args = {"Vantoro"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    try {
      return run(platform_, Peers{journaled_http_, launcher_}, log_, static_cast<int>(argv.size()), argv.data());
    } catch (const FakeProcessEnd& end) {
      ended_ = end.why;
      return -1;
    }
  }

  // The main window open and the boot window gone: the start is over. The update check was posted
  // with the boot window's closing, so it has run by the time the loop looks again.
  static bool started(FakeApp& app) { return app.window("main") != nullptr && app.window("setup") == nullptr; }

  static constexpr const char* kSettings = R"({"data":{"Origins":[]}})";

  HeldPort held_;
  ScopedEnv port_env_{"VANTORO_GATEWAY_PORT", std::to_string(held_.port())};
  ScopedEnv packaged_env_{"VANTORO_PACKAGED", std::nullopt};
  TempDir dir_;
  fs::path data_, resources_, script_;
  FakePlatform platform_;
  Journal journal_;
  RecordingHttp http_;
  JournaledHttp journaled_http_{http_, journal_};
  RecordingLauncher launcher_;
  std::vector<std::vector<std::string>> after_ready_;
  std::vector<std::optional<process::ExitStatus>> die_after_ready_;  // per gateway: ends right after its ready line
  mutable std::mutex mutex_;
  std::vector<Gateway> gateways_;
  std::vector<std::thread> writers_;
  std::string ended_;
  PanicHook saved_hook_;
  std::shared_ptr<vantoro::testing::RecordingLog> log_ = std::make_shared<vantoro::testing::RecordingLog>();
};

TEST_F(StartupOnFakes, FromTheFirstStartToTheExitInTheOrderThatKeepsTheTokenSafe) {
  EXPECT_EQ(start(started), -1);
  EXPECT_EQ(ended_, "exit 0");

  // Every peer call in order: the port's holder named and killed, then the pinned runtime
  // downloaded, checked and unpacked, then the gateway started; only after its ready line its
  // settings request, and only then the update check. At the exit the gateway is stopped.
  const auto release = runtime::pinned_node();
  const fs::path staging = data_ / ".node.partial";
  const std::string listener = std::to_string(kListenerPid);
  const std::vector<std::string> start_order = {
      "run lsof -nP -iTCP:" + port_text() + " -sTCP:LISTEN -t",
      "run ps -p " + listener + " -o args=",
      "run ps -p " + listener + " -o ucomm=",
      "run ps -p " + listener + " -o ppid=",
      "run kill -9 " + listener,
      "GET " + release.url(),
      "run shasum -a 256 " + (staging / release.archive_name()).string(),
      "spawn tar -xzf " + (staging / release.archive_name()).string() + " -C " + staging.string() +
          " --strip-components=1",
      "spawn " + (data_ / "node" / "bin" / "node").string() + " " + script_.string(),
      "ready line",
      "GET " + base() + std::string(contract::kSettingsPath),
  };
  const auto journal = journal_.entries();
  ASSERT_GT(journal.size(), start_order.size());
  EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + start_order.size()), start_order);
  // Then the update check's requests (none in a build without update endpoints).
  for (size_t i = start_order.size(); i + 1 < journal.size(); ++i) {
    EXPECT_TRUE(journal[i].starts_with("GET https://")) << journal[i];
    EXPECT_FALSE(journal[i].starts_with("GET " + base())) << journal[i];
  }
  EXPECT_EQ(journal.back(), "spawn kill -TERM " + std::to_string(kGatewayPid));
  const auto started = gateways();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].child->status()->signal, SIGTERM);

  // The gateway's start: a fresh token in its environment, the packaged flag, its own folder, no
  // port variable on a first start (only a restart pins the port), tied to its thread.
  const auto token = env_of(started[0].command, std::string(contract::kTokenEnv));
  ASSERT_TRUE(token.has_value());
  EXPECT_TRUE(is_hex64(*token)) << *token;
  EXPECT_EQ(env_of(started[0].command, std::string(contract::kPackagedEnv)), std::optional<std::string>("1"));
  EXPECT_FALSE(env_of(started[0].command, std::string(contract::kPortEnv)).has_value());
  EXPECT_EQ(started[0].command.cwd, script_.parent_path());
  EXPECT_EQ(started[0].command.in, process::Stdio::kNull);
  EXPECT_EQ(started[0].command.out, process::Stdio::kPipe);
  EXPECT_EQ(started[0].command.err, process::Stdio::kPipe);
  EXPECT_TRUE(started[0].command.end_with_spawning_thread);

  // The gateway's requests carry that token, and only they do: the download and the update check
  // go elsewhere without it.
  const auto requests = http_.requests();
  ASSERT_GE(requests.size(), 2u);
  for (const auto& request : requests) {
    std::optional<std::string> header;
    for (const auto& [name, value] : request.headers)
      if (name == contract::kTokenHeader) header = value;
    if (request.url.starts_with(base() + "/")) {
      EXPECT_EQ(header, token) << request.url;
    } else {
      EXPECT_FALSE(header.has_value()) << request.url;
    }
  }

  // What the user saw: one dialog naming the port's holder, the boot window until the main window
  // was open, and the boot log's account in order.
  const auto dialogs = platform_.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "端口 " + port_text() + " 已被占用：\n" + listener + " python3");
  const std::vector<std::string> milestones = {
      "检查端口 " + port_text(), "端口 " + port_text() + " 已被占用", "端口 " + port_text() + " 可用",
      "网关 gateway starting", "网关就绪 " + base(), "打开主窗口 " + base(), "启动窗口已关闭",
  };
  const auto events = log_->events();
  size_t at = 0;
  for (const auto& event : events)
    if (at < milestones.size() && event == milestones[at]) ++at;
  EXPECT_EQ(at, milestones.size()) << "missing or out of order: " << milestones[std::min(at, milestones.size() - 1)];
}

// A gateway that ends while the shell runs is started again on the same port with a new token,
// which reaches it only once its ready line is in and lsof shows the port is its alone; from then
// on the shell's requests carry the new token.
TEST_F(StartupOnFakes, AnEndedGatewayComesBackWithANewTokenOnlyOnceThePortIsItsAlone) {
  // The second gateway, once ready, asks for the mode page: a settings request of the shell's.
  after_ready_ = {{}, {std::string(contract::kNavigateKeyword) + " "}};
  int stage = 0;
  const std::string settings = "GET " + base() + std::string(contract::kSettingsPath);
  auto until = [&](FakeApp& app) {
    const auto journal = journal_.entries();
    switch (stage) {
      case 0:
        if (!started(app)) return false;
        // Answered only now: the update check has had its turn.
        http_.answer_body(200, kSettings);
        journal_.add("gateway ends");
        gateways().at(0).child->end(process::ExitStatus{true, 1, 0});
        stage = 1;
        return false;
      case 1:
        if (std::count(journal.begin(), journal.end(), settings) < 2) return false;
        stage = 2;  // one more turn of the loop for the answer
        return false;
      default:
        return true;
    }
  };
  EXPECT_EQ(start(until), -1);
  EXPECT_EQ(ended_, "exit 0");

  const auto all = gateways();
  ASSERT_EQ(all.size(), 2u);
  const auto first = env_of(all[0].command, std::string(contract::kTokenEnv));
  const auto second = env_of(all[1].command, std::string(contract::kTokenEnv));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(is_hex64(*second)) << *second;
  EXPECT_NE(*first, *second);
  // The restart keeps the port, the gateway's own folder and the tie to its thread.
  EXPECT_EQ(env_of(all[1].command, std::string(contract::kPortEnv)), std::optional<std::string>(port_text()));
  EXPECT_EQ(all[1].command.cwd, script_.parent_path());
  EXPECT_TRUE(all[1].command.end_with_spawning_thread);

  // From the end on: the new gateway started, its ready line, the port's listeners asked for and
  // found to be the new gateway alone, and only then a request (with the new token). The ended
  // gateway gets no signal; the new one is stopped at the exit.
  const std::string second_pid = std::to_string(all[1].child->pid());
  const auto journal = journal_.entries();
  const auto ended = std::find(journal.begin(), journal.end(), "gateway ends");
  ASSERT_NE(ended, journal.end());
  EXPECT_EQ(std::vector<std::string>(ended + 1, journal.end()),
            (std::vector<std::string>{
                "spawn " + line_of(all[1].command),
                "ready line",
                "run lsof -nP -iTCP:" + port_text() + " -sTCP:LISTEN -t",
                "run ps -p " + second_pid + " -o args=",
                settings,
                "spawn kill -TERM " + second_pid,
            }));
  EXPECT_EQ(all[0].child->status()->code, 1);
  EXPECT_EQ(all[1].child->status()->signal, SIGTERM);

  std::vector<std::optional<std::string>> tokens;
  for (const auto& request : http_.requests()) {
    if (!request.url.starts_with(base() + "/")) continue;
    std::optional<std::string> header;
    for (const auto& [name, value] : request.headers)
      if (name == contract::kTokenHeader) header = value;
    tokens.push_back(header);
  }
  EXPECT_EQ(tokens, (std::vector<std::optional<std::string>>{first, second}));

  const std::vector<std::string> milestones = {
      "网关进程 " + std::to_string(all[0].child->pid()) + " 已退出（退出码 1）",
      "重新启动网关（60 秒内第 1 次）",
      "网关就绪 " + base(),
      "网关已重新启动 " + base(),
  };
  const auto events = log_->events();
  size_t at = 0;
  for (const auto& event : events)
    if (at < milestones.size() && event == milestones[at]) ++at;
  EXPECT_EQ(at, milestones.size()) << "missing or out of order: " << milestones[std::min(at, milestones.size() - 1)];
  EXPECT_EQ(platform_.dialogs().size(), 1u);  // the port's holder only: no failure
}

// How the shell takes a gateway's end, by when and how it ends: a gateway that chose to stop
// (status 0) ends the shell with status 0 and a boot-log line, at any time; a crash (another status,
// a signal) is a supervised restart once the main window is open, and a failed boot, with the
// gateway's own end and its last stderr lines in the dialog, when it comes before the main window
// could read the settings. Never a silent exit.
TEST_F(StartupOnFakes, EachWayAGatewayEndsIsTakenForWhatItIs) {
  enum class When { kAfterTheStart, kRightAfterItsReadyLine, kAsItsSettingsAnswerComes };
  enum class Outcome { kEndsWithIt, kRestarted, kFailedBoot };
  struct Case {
    const char* name;
    When when;
    process::ExitStatus status;
    Outcome outcome;
  } cases[] = {
      {"exit 0 after the start", When::kAfterTheStart, {true, 0, 0}, Outcome::kEndsWithIt},
      {"exit 3 after the start", When::kAfterTheStart, {true, 3, 0}, Outcome::kRestarted},
      {"SIGKILL after the start", When::kAfterTheStart, {false, 0, SIGKILL}, Outcome::kRestarted},
      {"exit 3 at 0 ms after ready", When::kRightAfterItsReadyLine, {true, 3, 0}, Outcome::kFailedBoot},
      {"SIGSEGV at 0 ms after ready", When::kRightAfterItsReadyLine, {false, 0, SIGSEGV}, Outcome::kFailedBoot},
      {"exit 0 at 0 ms after ready", When::kRightAfterItsReadyLine, {true, 0, 0}, Outcome::kEndsWithIt},
      {"exit 3 as its settings answer comes", When::kAsItsSettingsAnswerComes, {true, 3, 0}, Outcome::kRestarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A shell of its own for each case.
    reset_fatal_dialog_flag_for_testing();
    held_.release();
    ended_.clear();
    log_ = std::make_shared<vantoro::testing::RecordingLog>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gateways_.clear();
    }
    platform_.answer_dialog(true);  // the fatal dialog, when there is one
    std::error_code ignored;
    fs::remove_all(data_, ignored);
    die_after_ready_.clear();
    const std::string settings = base() + std::string(contract::kSettingsPath);
    if (c.when == When::kRightAfterItsReadyLine) {
      die_after_ready_ = {c.status};
      http_.answer_body(200, "node archive bytes");
      http_.fail_with("Failed to connect to 127.0.0.1 port " + port_text() + ": Connection refused");
    }
    bool ended_once = false;
    journaled_http_.answered = [&](const std::string& url) {
      if (c.when == When::kAsItsSettingsAnswerComes && url == settings && !ended_once) {
        ended_once = true;
        gateways().at(0).child->end(c.status);
      }
    };
    const bool restarts = c.outcome == Outcome::kRestarted;
    auto until = [&](FakeApp& app) {
      if (c.when == When::kAfterTheStart && !ended_once && started(app)) {
        ended_once = true;
        gateways().at(0).child->end(c.status);
      }
      if (!restarts) return false;  // the shell ends by itself
      const auto events = log_->events();
      return std::find(events.begin(), events.end(), "网关已重新启动 " + base()) != events.end();
    };
    if (c.when == When::kRightAfterItsReadyLine) {
      platform_.event_loop_until = until;
      std::vector<std::string> args = {"Vantoro"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      try {
        run(platform_, Peers{journaled_http_, launcher_}, log_, 1, argv.data());
      } catch (const FakeProcessEnd& end) {
        ended_ = end.why;
      }
    } else {
      start(until);
    }
    journaled_http_.answered = nullptr;
    for (auto& writer : writers_) writer.join();
    writers_.clear();

    const auto all = gateways();
    const auto events = log_->events();
    auto logged = [&](const std::string& line) { return std::find(events.begin(), events.end(), line) != events.end(); };
    const std::string first = all.empty() ? "" : std::to_string(all[0].child->pid());
    switch (c.outcome) {
      case Outcome::kEndsWithIt:
        EXPECT_EQ(ended_, "exit 0");
        EXPECT_EQ(all.size(), 1u);
        EXPECT_TRUE(logged("网关进程 " + first + " 已自行结束（退出码 0），橙川灵匣随之退出"));
        break;
      case Outcome::kRestarted:
        EXPECT_EQ(ended_, "exit 0");  // the test's own quit, once the restart is done
        EXPECT_EQ(all.size(), 2u);
        EXPECT_TRUE(logged("网关进程 " + first + " 已退出（" + describe_end(c.status) + "）"));
        EXPECT_TRUE(logged("网关已重新启动 " + base()));
        break;
      case Outcome::kFailedBoot: {
        EXPECT_EQ(ended_, "exit 1");
        EXPECT_EQ(all.size(), 1u);
        const auto dialogs = platform_.dialogs();
        ASSERT_FALSE(dialogs.empty());
        // The gateway's end, then the request's own failure, then its last stderr lines.
        EXPECT_TRUE(dialogs.back().text.starts_with("网关进程已退出（" + describe_end(c.status) + "）："))
            << dialogs.back().text;
        EXPECT_NE(dialogs.back().text.find("\nwarming up"), std::string::npos) << dialogs.back().text;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace vantoro
