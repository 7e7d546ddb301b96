// The gateway's output pumps, line reading, token and stop, with real pipes and real processes.
#include "runtime/gateway_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "gateway_contract.h"
#include "runtime/line_reader.h"
#include "tests/support/runtime_fixtures.h"

namespace vantoro::runtime {
namespace {

using namespace vantoro::runtime::testing;

struct PipeEnds {
  process::UniqueFd read, write;
};

PipeEnds make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {process::UniqueFd(fds[0]), process::UniqueFd(fds[1])};
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    ASSERT_GT(n, 0);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Everything a LineReader yields for `input`, written from another thread in pieces of `piece`
// bytes so that lines straddle the reader's buffer.
std::vector<std::string> read_lines(const std::string& input, size_t piece = 3) {
  PipeEnds p = make_pipe();
  std::thread writer([&, fd = std::move(p.write)]() mutable {
    for (size_t at = 0; at < input.size(); at += piece)
      write_all(fd.get(), std::string_view(input).substr(at, piece));
  });
  std::vector<std::string> lines;
  LineReader reader(p.read.get());
  std::string line;
  while (reader.next(&line) == LineStatus::kLine) lines.push_back(line);
  writer.join();
  return lines;
}

TEST(LineReader, SplitsLikeTheGatewayProtocolSays) {
  using L = std::vector<std::string>;
  struct Case {
    std::string input;
    L lines;
  } cases[] = {
      {"a\nb\n", L{"a", "b"}},
      {"a\r\nb\r\n", L{"a", "b"}},
      {"last without feed", L{"last without feed"}},
      {"x\r", L{"x\r"}},  // only a carriage return before a line feed goes
      {"a\rb\n", L{"a\rb"}},
      {"\n\n", L{"", ""}},
      {"\r\n", L{""}},
      {"", L{}},
      {"a\r\r\n", L{"a\r"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_lines(c.input), c.lines) << c.input;
    EXPECT_EQ(read_lines(c.input, 8192 * 2), c.lines) << c.input;
  }
}

TEST(LineReader, LongLines) {
  std::string mib(1 << 20, 'm');
  EXPECT_EQ(read_lines(mib + "\nnext\n", 100'000), (std::vector<std::string>{mib, "next"}));
  // Beyond the cap a line is dropped whole and reading goes on with the next one.
  std::string huge(LineReader::kMaxLine + 10, 'h');
  EXPECT_EQ(read_lines("before\n" + huge + "\nafter\n", 1 << 20),
            (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(read_lines("before\n" + huge, 1 << 20), (std::vector<std::string>{"before"}));
}

// The channel holds a bounded number of lines and bytes: a sender with the channel full waits
// for the receiver, and every line arrives, in order.
TEST(LineChannel, AFullChannelMakesTheSenderWaitAndLosesNothing) {
  struct Case {
    const char* name;
    ChannelLimits limits;
    size_t line_size;
    size_t most_queued;  // lines a sender can have handed over before the receiver takes one
  } cases[] = {
      {"by lines", {4, 1 << 20}, 10, 4},
      {"by bytes", {1000, 100}, 30, 4},             // 4 lines reach 100 bytes
      {"one line beyond the byte bound", {1000, 100}, 500, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_channel<std::string>(c.limits);
    std::atomic<int> sent{0};
    std::thread sender([&, tx = std::move(tx)]() mutable {
      for (int i = 0; i < 50; ++i) {
        std::string line = std::to_string(i);
        line.resize(c.line_size, '.');
        if (!tx.send(std::move(line))) return;
        ++sent;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(sent.load(), static_cast<int>(c.most_queued));
    for (int i = 0; i < 50; ++i) {
      std::string line;
      ASSERT_EQ(rx.recv_for(std::chrono::seconds(10), &line), RecvStatus::kValue);
      EXPECT_EQ(line.substr(0, line.find('.')), std::to_string(i));
    }
    sender.join();
    EXPECT_EQ(sent.load(), 50);
  }
}

TEST(LineChannel, AWaitingSenderIsReleasedWhenTheReceiverGoes) {
  auto [tx, rx] = make_channel<std::string>({2, 1 << 20});
  std::atomic<bool> refused{false};
  std::thread sender([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < 10; ++i)
      if (!tx.send("line")) {
        refused = true;
        return;
      }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  rx.close();
  sender.join();  // would hang if the sender were left waiting
  EXPECT_TRUE(refused.load());
}

// A gateway that writes faster than the reader reads: the pump stops reading, so the writer
// blocks on the pipe; once the reader reads on, every line arrives.
TEST(LineChannel, BackPressureReachesTheWriterThroughThePipe) {
  PipeEnds p = make_pipe();
  ::fcntl(p.write.get(), F_SETFL, O_NONBLOCK);
  auto [tx, rx] = make_channel<std::string>({16, 1 << 20});
  std::thread pump(pump_stdout, std::move(p.read), std::move(tx));
  // Fill until the pipe refuses: the pump has stopped taking lines.
  const std::string line = std::string(100, 'x') + "\n";
  size_t written = 0;
  for (int stuck = 0; stuck < 50;) {
    const ssize_t n = ::write(p.write.get(), line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) {
      ++written;
      stuck = 0;
    } else {
      ASSERT_TRUE(n < 0 && errno == EAGAIN) << n;
      ++stuck;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_LT(written, 100'000u) << "the pipe never filled: the pump is not waiting";
  }
  p.write = process::UniqueFd();
  size_t received = 0;
  std::string got;
  while (rx.recv_for(std::chrono::seconds(10), &got) == RecvStatus::kValue) {
    EXPECT_EQ(got, line.substr(0, 100));
    ++received;
  }
  pump.join();
  EXPECT_EQ(received, written);
}

class PumpTest : public ::testing::Test {
 protected:
  std::vector<std::string> logged() const { return recorded_.log->events(); }
  vantoro::testing::RecordedLog recorded_;
};

TEST_F(PumpTest, StdoutLinesReachTheChannelAndStopAtInvalidUtf8) {
  PipeEnds p = make_pipe();
  auto [tx, rx] = make_channel<std::string>();
  std::thread pump(pump_stdout, std::move(p.read), std::move(tx));
  write_all(p.write.get(), "one\r\n\xE6\xA9\x99\xE5\xB7\x9D\ntwo\n\xC0\xAF bad\nnever\n");
  std::vector<std::string> got;
  while (auto line = rx.recv()) got.push_back(*line);  // ends: the pump closed the channel
  pump.join();
  EXPECT_EQ(got, (std::vector<std::string>{"one", "橙川", "two"}));
  // Nothing of stdout goes to the boot log.
  EXPECT_TRUE(logged().empty());
}

// Refresh lines that nobody has taken yet merge into the one queued: a gateway writing 100,000 of
// them while the reader is busy is never held on its pipe by them. So do 20,000 copies of the same
// navigate line. Different lines stay in their order and are never merged, and a refresh behind
// one of them is a refresh of its own.
TEST_F(PumpTest, UnreadRefreshLinesMergeSoAFloodNeverHoldsTheGatewayOnItsPipe) {
  auto old = ::signal(SIGPIPE, SIG_IGN);
  PipeEnds p = make_pipe();
  auto [tx, rx] = make_channel<std::string>(kStdoutLineLimits);
  std::thread pump(pump_stdout, std::move(p.read), std::move(tx));
  const std::string refresh = std::string(contract::kRefreshKeyword) + "\n";
  std::string flood = std::string(contract::kReadyMarker) + "http://127.0.0.1:9\n";
  for (int i = 0; i < 100'000; ++i) flood += refresh;
  flood += "vantoro-navigate https://app.example.com\n" + refresh + refresh;
  for (int i = 0; i < 20'000; ++i) flood += "vantoro-navigate \n";
  std::atomic<bool> written{false};
  std::thread writer([&, fd = p.write.get()] {
    std::string_view rest = flood;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) return;  // the pipe broke: the test has given up on the pump
      rest.remove_prefix(static_cast<size_t>(n));
    }
    written = true;
  });
  // Nobody reads the channel meanwhile: only the merge lets the pump keep taking the pipe.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!written && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool all_written = written;
  if (!all_written) rx.close();  // lets the pump end, and with it the writer's pipe
  writer.join();
  p.write = process::UniqueFd();
  // Written is not yet read: the pump takes the rest of the pipe to its end before anything is
  // taken from the channel, or a refresh taken early would leave room for the next one.
  pump.join();
  std::vector<std::string> got;
  std::string line;
  while (all_written && rx.recv_for(std::chrono::seconds(10), &line) == RecvStatus::kValue) got.push_back(line);
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(all_written) << "the gateway was held on its pipe by unread refresh lines";
  const std::string r(contract::kRefreshKeyword);
  EXPECT_EQ(got, (std::vector<std::string>{std::string(contract::kReadyMarker) + "http://127.0.0.1:9", r,
                                           "vantoro-navigate https://app.example.com", r, "vantoro-navigate "}));
}

TEST_F(PumpTest, StdoutPumpEndsWhenTheReceiverIsGoneAndThePipeBreaks) {
  auto old = ::signal(SIGPIPE, SIG_IGN);
  PipeEnds p = make_pipe();
  auto [tx, rx] = make_channel<std::string>();
  std::thread pump(pump_stdout, std::move(p.read), std::move(tx));
  rx.close();
  write_all(p.write.get(), "discarded\n");
  pump.join();
  errno = 0;
  EXPECT_EQ(::write(p.write.get(), "x\n", 2), -1);
  EXPECT_EQ(errno, EPIPE);
  ::signal(SIGPIPE, old);
}

TEST_F(PumpTest, StderrKeepsTheLastTwentyAndLogsAll) {
  PipeEnds p = make_pipe();
  auto tail = std::make_shared<StderrTail>();
  std::thread pump(pump_stderr, std::move(p.read), tail);
  std::string input;
  for (int i = 1; i <= 30; ++i) input += "line " + std::to_string(i) + "\n";
  input += "\xFF stops here\nnot logged\n";
  write_all(p.write.get(), input);
  p.write = process::UniqueFd();
  pump.join();

  std::vector<std::string> expected_tail, expected_log;
  for (int i = 1; i <= 30; ++i) {
    expected_log.push_back("网关 line " + std::to_string(i));
    if (i > 10) expected_tail.push_back("line " + std::to_string(i));
  }
  EXPECT_EQ(tail->lines(), expected_tail);
  EXPECT_EQ(logged(), expected_log);
  std::string joined = tail->joined();
  EXPECT_EQ(joined.rfind("line 11\nline 12\n", 0), 0u);
  EXPECT_EQ(joined.substr(joined.size() - 8), "\nline 30");
}

TEST(StderrTail, JoinsWithoutTrailingBreak) {
  StderrTail tail;
  EXPECT_EQ(tail.joined(), "");
  tail.push("A");
  tail.push("");
  tail.push("B");
  EXPECT_EQ(tail.joined(), "A\n\nB");
}

TEST(GatewayToken, SixtyFourLowercaseHexAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto token = new_gateway_token();
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(GatewayToken, BytesInOrderAndFailures) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i * 8);
  write_file(dir.path() / "bytes", bytes);
  auto token = new_gateway_token(dir.path() / "bytes");
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token->substr(0, 8), "00081018");
  EXPECT_EQ(token->substr(56), "e0e8f0f8");  // bytes 29 to 32; nothing past the 32nd
  EXPECT_EQ(token->size(), 64u);

  auto missing = new_gateway_token(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "无法生成网关令牌：No such file or directory");

  write_file(dir.path() / "short", "abc");
  auto short_read = new_gateway_token(dir.path() / "short");
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error().rfind("无法生成网关令牌：", 0), 0u);
}

// The real child, with a record of what stop_gateway asked of it.
class RecordingChild : public process::Child {
 public:
  explicit RecordingChild(std::unique_ptr<process::Child> real) : real_(std::move(real)) {}
  int pid() const override { return real_->pid(); }
  std::optional<process::UniqueFd> take_stdout() override { return real_->take_stdout(); }
  std::optional<process::UniqueFd> take_stderr() override { return real_->take_stderr(); }
  Result<std::optional<process::ExitStatus>> try_wait() override {
    auto r = real_->try_wait();
    if (r.ok() && r->has_value()) *final_ = **r;
    return r;
  }
  Result<process::ExitStatus> wait() override {
    auto r = real_->wait();
    if (r.ok()) *final_ = *r;
    return r;
  }
  Result<void> kill() override {
    ++*kills_;
    return real_->kill();
  }

  std::shared_ptr<int> kills_ = std::make_shared<int>(0);
  std::shared_ptr<process::ExitStatus> final_ = std::make_shared<process::ExitStatus>();

 private:
  std::unique_ptr<process::Child> real_;
};

TEST(StopGateway, TermThenKillOnlyWhenIgnored) {
  struct Case {
    std::string name;
    std::string setup;  // runs before the line the test waits for
    int kills;
    int signal;  // 0: exited with code 0
  } cases[] = {
      {"ends on TERM", "", 0, SIGTERM},
      {"ignores TERM", "trap '' TERM; ", 1, SIGKILL},
      {"already gone", "", 0, 0},
  };
  for (const auto& c : cases) {
    const std::string rest = c.signal == 0 ? "exit 0" : "exec sleep 30";
    process::Command cmd{.program = "sh", .args = {"-c", c.setup + "echo started; " + rest}};
    cmd.out = process::Stdio::kPipe;
    auto spawned = process::spawn(cmd);
    ASSERT_TRUE(spawned.ok());
    auto out = spawned.value()->take_stdout();
    char buf[16];
    ASSERT_GT(::read(out->get(), buf, sizeof buf), 0);  // the trap is set by now
    if (c.signal == 0) {
      // Let it end first (reading to the end of its output).
      while (::read(out->get(), buf, sizeof buf) > 0) {
      }
    }
    auto recording = std::make_unique<RecordingChild>(std::move(spawned.value()));
    auto kills = recording->kills_;
    auto final = recording->final_;
    stop_gateway(std::move(recording), process::system_launcher());
    EXPECT_EQ(*kills, c.kills) << c.name;
    if (c.signal) {
      EXPECT_FALSE(final->exited) << c.name;
      EXPECT_EQ(final->signal, c.signal) << c.name;
    } else {
      EXPECT_TRUE(final->success()) << c.name;
    }
  }
}

}  // namespace
}  // namespace vantoro::runtime
