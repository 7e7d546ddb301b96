// The gateway after the boot, supervised: when its process ends while the shell runs (a crash, a
// kill), the supervisor starts it again with a new token on the same port. A gateway that ends by
// itself with status 0 chose to stop: it is not restarted, and the shell ends with it (status 0,
// as on 退出), saying so in the boot log. Meanwhile the main
// window shows the boot page and the shell sends no request; once the new gateway is up, and the
// port is its alone, the window goes back to the page it showed. At most kMaxRestarts restarts
// within kRestartWindow; one more end, or a restart that fails, ends the shell as a failed boot
// does: the fatal dialog with the gateway's last stderr lines, then exit status 1.
//
// The restart runs on the thread that waited for the ended gateway; the hand-over to the new one
// runs on the main thread. A gateway the exit handler has taken is never restarted.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"
#include "process/child.h"
#include "runtime/boot_sequence.h"
#include "runtime/gateway_process.h"
#include "runtime/gateway_slot.h"
#include "startup/preflight.h"

namespace vantoro {

namespace platform {
class App;
}
namespace window {
class MainWindow;
}

/// How a gateway's end reads in the boot log: "退出码 N" or "信号 N".
std::string describe_end(const process::ExitStatus& status);

/// Whether the gateway ended by its own choice (status 0), which ends the shell instead of a restart.
inline bool chose_to_stop(const process::ExitStatus& status) { return status.exited && status.code == 0; }

/// The gateway `pid` has chosen to stop: the boot-log line, then the end of the shell with status 0
/// (posted to the main thread). Any thread.
void end_with_gateway(platform::App& app, int pid);

/// The restart rule: a restart is allowed while fewer than `most` happened within the last
/// `window`. Not thread-safe on its own.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  RestartBudget(int most, Clock::duration window) : most_(most), window_(window) {}
  /// Takes one restart at `now`; false (nothing taken) when the budget is spent. `count` then
  /// holds how many restarts the window holds, this one included.
  bool take(Clock::time_point now, int* count = nullptr);

 private:
  int most_;
  Clock::duration window_;
  std::deque<Clock::time_point> taken_;
};

/// What the supervisor needs besides the running shell.
struct SupervisorOptions {
  /// lsof and ps for the port's listeners; the launcher (the shell's) starts the gateway too.
  PreflightTools tools;
  std::chrono::steady_clock::duration ready_deadline = runtime::kReadyDeadline;
};

class GatewaySupervisor : public std::enable_shared_from_this<GatewaySupervisor> {
 public:
  static constexpr int kMaxRestarts = 3;
  static constexpr std::chrono::seconds kRestartWindow{60};

  /// `port` is the gateway's port (the one of the main window's base).
  GatewaySupervisor(platform::App& app, std::shared_ptr<runtime::GatewaySlot> gateway,
                    std::shared_ptr<window::MainWindow> main, uint16_t port, SupervisorOptions options);

  /// Watches `child`, the gateway the slot holds: `end` is its process's end, `tail` its stderr
  /// tail. Made with std::make_shared.
  void watch(std::shared_ptr<process::Child> child, std::shared_ptr<runtime::GatewayEnd> end,
             std::shared_ptr<runtime::StderrTail> tail);

 private:
  struct Restarted {
    runtime::LaunchedGateway gateway;
    std::string token;
  };

  void gateway_ended(const std::shared_ptr<process::Child>& child, const process::ExitStatus& status,
                     const std::shared_ptr<runtime::StderrTail>& tail);
  Result<Restarted> restart();
  void adopt(const std::shared_ptr<process::Child>& ended, Restarted restarted);
  void give_up(const std::shared_ptr<process::Child>& ended, std::string text);
  Result<bool> listened_on_by(uint32_t pid) const;

  platform::App& app_;
  const std::shared_ptr<runtime::GatewaySlot> gateway_;
  const std::shared_ptr<window::MainWindow> main_;
  const uint16_t port_;
  const SupervisorOptions options_;
  std::mutex mutex_;
  RestartBudget budget_{kMaxRestarts, kRestartWindow};
};

}  // namespace vantoro
