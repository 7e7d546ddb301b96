// The gateway child process: its access token, its launch under the installed node runtime, the
// thread that starts it and waits for its end, the two threads that read its output, and its stop
// at application exit.
//
// The gateway is started by a thread of its own, which then waits for the process to end: the
// process is tied to that thread (it gets SIGTERM when the thread ends, so it never outlives the
// shell, however the shell ends), and its end is seen from the process itself, whatever becomes of
// its output. Each pump runs on a thread of its own for the life of the child's stream. The stderr
// tail is shared between the stderr pump and its readers behind one lock; stop_gateway runs on the
// main thread at exit and blocks it for up to about 2 s.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "process/child.h"
#include "common/channel.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::runtime {

/// The most recent stderr lines of the gateway (at most 20, oldest first), behind one lock.
class StderrTail {
 public:
  static constexpr size_t kLines = 20;

  /// Appends a line, dropping the oldest beyond kLines.
  void push(std::string line);
  /// A copy of the lines, oldest first.
  std::vector<std::string> lines() const;
  /// The lines joined with "\n" (empty when there are none).
  std::string joined() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

/// `message`, then a line feed and the tail's lines when there are any: how a failure of the gateway
/// is reported.
std::string with_stderr_tail(std::string message, const StderrTail& tail);

/// A fresh token: 32 bytes of "/dev/urandom" as 64 lowercase hex digits. Fails with
/// "无法生成网关令牌：{error}".
Result<std::string> new_gateway_token();
/// The same from another source of bytes (tests).
Result<std::string> new_gateway_token(const std::filesystem::path& source);

/// The bounds of the stdout line channel. After the ready line only control lines are queued:
/// far more than a gateway writes between two the shell has acted on. Beyond them the stdout pump
/// stops reading, so the gateway waits on its pipe.
inline constexpr ChannelLimits kStdoutLineLimits{1024, size_t{4} << 20};
/// The bound while the shell waits on a gateway request before the control-event reader runs (the
/// first settings request): a gateway blocked on its output could not answer it.
inline constexpr ChannelLimits kStdoutLiftedLimits{65536, size_t{64} << 20};

/// The end of one gateway process, as the thread that waits for it sees it. Thread-safe.
class GatewayEnd {
 public:
  /// The exit status once the process has ended.
  std::optional<process::ExitStatus> status() const;
  /// `then` runs once, with the status, when the process ends: on the waiting thread, or at once on
  /// this one when it has ended already. A later call replaces a callback that has not run.
  void on_end(std::function<void(const process::ExitStatus&)> then);
  /// The waiting thread: the process has ended.
  void ended(const process::ExitStatus& status);

 private:
  mutable std::mutex mutex_;
  std::optional<process::ExitStatus> status_;
  std::function<void(const process::ExitStatus&)> then_;
};

/// A launched gateway: the handle (holding none of its streams; shared with the thread that waits
/// for the process), the stdout line channel's receiving end, the stderr tail that the stderr pump
/// fills, and the process's end.
struct LaunchedGateway {
  std::shared_ptr<process::Child> child;
  Receiver<std::string> rx;
  std::shared_ptr<StderrTail> tail;
  std::shared_ptr<GatewayEnd> end;
};

/// Starts "{node} {resources}/gateway/main/cli.js" in the script's folder with the token in its
/// environment, null stdin and both output streams on pump threads, from a thread of its own that
/// waits for the process's end; `processes` starts it. `port`, when given, is set as "VANTORO_GATEWAY_PORT" (a restart
/// keeps the port the gateway had). The variables the shell set for itself alone are left out. The
/// message on failure is the one the user sees.
Result<LaunchedGateway> launch_gateway(platform::App& app, const std::string& token,
                                       const std::filesystem::path& node,
                                       process::Launcher& processes,
                                       std::optional<uint16_t> port = std::nullopt);

/// Thread body: sends every stdout line up to the ready line on the channel, and after it only the
/// control lines (waiting while the channel is full; a refresh right behind a queued refresh is
/// merged into it); other lines after the ready line are logged as "网关输出 {line}", at most 20
/// a second, and dropped. Stops at the end of the stream, a read error, a line that is not valid
/// UTF-8, or a receiver that is gone. Closes `fd` and the channel.
void pump_stdout(process::UniqueFd fd, Sender<std::string> tx);

/// Thread body: logs every stderr line as "网关 {line}" and keeps it in the tail; stops at the end
/// of the stream, a read error or a line that is not valid UTF-8. Closes `fd`. Every line reaches
/// the boot log file; its echo on standard error is rate-limited (EchoBudget), with a note of how
/// much was left out.
void pump_stderr(process::UniqueFd fd, std::shared_ptr<StderrTail> tail);

/// Stops the gateway: "kill -TERM pid" (run through `processes`), up to 2 s of polling every 50 ms, then SIGKILL; reaped.
/// A gateway that has ended already gets no signal. Blocks the calling thread.
void stop_gateway(std::shared_ptr<process::Child> child, process::Launcher& processes);

}  // namespace vantoro::runtime
