#include "runtime/gateway_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/panic.h"
#include "common/text.h"
#include "gateway_contract.h"
#include "platform/platform.h"
#include "runtime/control_line.h"
#include "runtime/echo_budget.h"
#include "runtime/line_reader.h"

namespace vantoro::runtime {

namespace fs = std::filesystem;

void StderrTail::push(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
  while (lines_.size() > kLines) lines_.pop_front();
}

std::vector<std::string> StderrTail::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::string StderrTail::joined() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i];
  }
  return out;
}

std::string with_stderr_tail(std::string message, const StderrTail& tail) {
  std::string lines = tail.joined();
  if (!lines.empty()) message += "\n" + lines;
  return message;
}

Result<std::string> new_gateway_token() { return new_gateway_token("/dev/urandom"); }

Result<std::string> new_gateway_token(const fs::path& source) {
  auto failure = [](int err) { return fail("无法生成网关令牌：" + std::system_category().message(err)); };
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;  // a short source is a read failure too
      ::close(fd);
      return failure(err);
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

std::optional<process::ExitStatus> GatewayEnd::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void GatewayEnd::on_end(std::function<void(const process::ExitStatus&)> then) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!status_) {
    then_ = std::move(then);
    return;
  }
  const process::ExitStatus status = *status_;
  lock.unlock();
  if (then) then(status);
}

void GatewayEnd::ended(const process::ExitStatus& status) {
  std::function<void(const process::ExitStatus&)> then;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_) return;
    status_ = status;
    then = std::move(then_);
  }
  if (then) then(status);
}

Result<LaunchedGateway> launch_gateway(platform::App& app, const std::string& token, const fs::path& node,
                                       process::Launcher& processes, std::optional<uint16_t> port) {
  auto resources = app.resource_dir();
  if (!resources) return fail(resources.error());
  const fs::path script = resources.value() / "gateway" / "main" / "cli.js";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return fail("找不到网关脚本：" + script.string());
  boot_log("启动网关 " + node.string() + " " + script.string());

  process::Command command;
  command.program = node.string();
  command.args = {script.string()};
  const fs::path folder = script.parent_path();
  if (fs::is_directory(folder, ec)) {
    command.cwd = folder;
    boot_log("网关工作目录 " + folder.string());
  }
  // An inherited VANTORO_PACKAGED passes unchanged; the token always replaces an inherited one.
  const std::string packaged(contract::kPackagedEnv);
  if (std::getenv(packaged.c_str()) == nullptr) command.env.emplace_back(packaged, "1");
  command.env.emplace_back(std::string(contract::kTokenEnv), token);
  if (port) command.env.emplace_back(std::string(contract::kPortEnv), std::to_string(*port));
  command.in = process::Stdio::kNull;
  command.out = process::Stdio::kPipe;
  command.err = process::Stdio::kPipe;
  command.end_with_spawning_thread = true;

  // The gateway's own thread starts it and then waits for its end: the process is tied to the
  // thread that spawned it, so that thread must live exactly as long as the process does.
  auto end = std::make_shared<GatewayEnd>();
  auto started = std::make_shared<std::promise<Result<std::shared_ptr<process::Child>>>>();
  auto spawned_future = started->get_future();
  spawn_thread([&processes, command = std::move(command), started, end] {
    auto spawned = processes.spawn(command);
    if (!spawned) {
      started->set_value(fail(spawned.error()));
      return;
    }
    std::shared_ptr<process::Child> child = std::move(spawned.value());
    started->set_value(child);
    auto status = child->wait();
    end->ended(status.ok() ? status.value() : process::ExitStatus{});
  });
  auto spawned = spawned_future.get();
  if (!spawned) return fail("启动网关失败：" + spawned.error());
  std::shared_ptr<process::Child> child = std::move(spawned.value());
  boot_log("网关进程 " + std::to_string(child->pid()));

  auto out = child->take_stdout();
  if (!out) return fail("网关没有 stdout");
  auto err = child->take_stderr();
  if (!err) return fail("网关没有 stderr");

  auto tail = std::make_shared<StderrTail>();
  spawn_thread([fd = std::make_shared<process::UniqueFd>(std::move(*err)), tail]() mutable {
    pump_stderr(std::move(*fd), tail);
  });
  auto [tx, rx] = make_channel<std::string>(kStdoutLineLimits);
  spawn_thread([fd = std::make_shared<process::UniqueFd>(std::move(*out)),
                sender = std::make_shared<Sender<std::string>>(std::move(tx))]() mutable {
    pump_stdout(std::move(*fd), std::move(*sender));
  });
  return LaunchedGateway{std::move(child), std::move(rx), std::move(tail), std::move(end)};
}

namespace {

// The gateway's other stdout lines after its ready line: logged, at most kBurst in each kSpan, the
// rest counted and reported once the next span begins. Long lines are cut for the log.
class OtherOutput {
 public:
  static constexpr int kBurst = 20;
  static constexpr auto kSpan = std::chrono::seconds(1);
  static constexpr size_t kMostLogged = 2000;

  void log(std::string_view line) {
    const auto now = std::chrono::steady_clock::now();
    if (now - span_start_ >= kSpan) {
      report_skipped();
      span_start_ = now;
      logged_ = 0;
      skipped_ = 0;
    }
    if (logged_ >= kBurst) {
      ++skipped_;
      return;
    }
    ++logged_;
    if (line.size() <= kMostLogged) {
      boot_log("网关输出 " + std::string(line));
      return;
    }
    size_t cut = kMostLogged;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    boot_log("网关输出 " + std::string(line.substr(0, cut)) + "…");
  }

  /// Logs the count of the lines not logged since the last report, if any.
  void report_skipped() {
    if (skipped_ > 0) boot_log("网关输出过多，略去 " + std::to_string(skipped_) + " 行");
    skipped_ = 0;
  }

 private:
  std::chrono::steady_clock::time_point span_start_{};
  int logged_ = 0;
  unsigned long long skipped_ = 0;
};

}  // namespace

void pump_stdout(process::UniqueFd fd, Sender<std::string> tx) {
  LineReader reader(fd.get());
  OtherOutput other;
  bool ready = false;
  std::string line;
  while (reader.next(&line) == LineStatus::kLine) {
    if (!is_valid_utf8(line)) break;
    if (!ready) {
      // Up to the ready line every line goes to the boot sequence, which reads them all.
      ready = std::string_view(line).starts_with(contract::kReadyMarker);
      if (!tx.send(std::move(line))) break;
    } else {
      // Only control lines are queued, so only they count against the channel's bound: the
      // gateway's own chatter never makes the pump stop reading.
      bool kept = true;
      switch (control_kind(line)) {
        case ControlLine::Kind::kIgnored:
          other.log(line);
          kept = tx.receiver_open();
          break;
        case ControlLine::Kind::kRefresh:
        case ControlLine::Kind::kNavigate:
          // The same line again while the last one is still unread ends on the same page: one
          // is enough, so a flood of them never waits on a page load apiece.
          kept = tx.send_coalesced(std::move(line));
          break;
        default:
          kept = tx.send(std::move(line));
          break;
      }
      if (!kept) break;
    }
    line = std::string();
  }
  other.report_skipped();  // logged before the reader can see the channel closed
  fd = process::UniqueFd();
  tx.close();
}

void pump_stderr(process::UniqueFd fd, std::shared_ptr<StderrTail> tail) {
  LineReader reader(fd.get());
  EchoBudget echo;
  std::string line;
  while (reader.next(&line) == LineStatus::kLine) {
    if (!is_valid_utf8(line)) break;
    const auto now = EchoBudget::Clock::now();
    if (auto skipped = echo.report(now)) diag(skipped_echo_text(*skipped));
    const std::string message = "网关 " + line;
    if (echo.admit(message.size(), now)) {
      boot_log(message);
    } else {
      boot_log_unechoed(message);
    }
    tail->push(std::move(line));
    line = std::string();
  }
  if (auto skipped = echo.report(EchoBudget::Clock::now(), true)) diag(skipped_echo_text(*skipped));
}

void stop_gateway(std::shared_ptr<process::Child> child, process::Launcher& processes) {
  if (!child) return;
  // A gateway whose end has been seen is reaped already: its pid may be somebody else's now.
  if (auto ended = child->try_wait(); ended.ok() && ended->has_value()) return;
  process::Command kill;
  kill.program = "kill";
  kill.args = {"-TERM", std::to_string(child->pid())};
  kill.out = process::Stdio::kNull;
  kill.err = process::Stdio::kNull;
  if (auto started = processes.spawn(kill)) (void)started.value()->wait();

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto status = child->try_wait();
    if (!status) break;
    if (status->has_value()) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (elapsed.count() > 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (void)child->kill();
  (void)child->wait();
}

}  // namespace vantoro::runtime
