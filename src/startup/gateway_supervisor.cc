#include "startup/gateway_supervisor.h"

#include <utility>

#include "common/channel.h"
#include "common/log.h"
#include "common/panic.h"
#include "common/text.h"
#include "config/app_config.h"
#include "platform/platform.h"
#include "startup/boot_window.h"
#include "startup/fatal.h"
#include "window/control_events.h"
#include "window/main_window.h"

namespace vantoro {
namespace {

// A listener's parent chain is followed this far: a gateway that listens from a child of its own.
constexpr int kMostAncestors = 16;

}  // namespace

std::string describe_end(const process::ExitStatus& status) {
  if (status.exited) return "退出码 " + std::to_string(status.code);
  if (status.signal != 0) return "信号 " + std::to_string(status.signal);
  return "状态未知";
}

void end_with_gateway(platform::App& app, int pid) {
  boot_log("网关进程 " + std::to_string(pid) + " 已自行结束（退出码 0），" + std::string(config::kProductName) + "随之退出");
  (void)app.run_on_main([&app] { app.exit(0); });
}

bool RestartBudget::take(Clock::time_point now, int* count) {
  while (!taken_.empty() && now - taken_.front() >= window_) taken_.pop_front();
  if (static_cast<int>(taken_.size()) >= most_) {
    if (count) *count = static_cast<int>(taken_.size());
    return false;
  }
  taken_.push_back(now);
  if (count) *count = static_cast<int>(taken_.size());
  return true;
}

GatewaySupervisor::GatewaySupervisor(platform::App& app, std::shared_ptr<runtime::GatewaySlot> gateway,
                                     std::shared_ptr<window::MainWindow> main, uint16_t port,
                                     SupervisorOptions options)
    : app_(app), gateway_(std::move(gateway)), main_(std::move(main)), port_(port), options_(std::move(options)) {}

void GatewaySupervisor::watch(std::shared_ptr<process::Child> child, std::shared_ptr<runtime::GatewayEnd> end,
                              std::shared_ptr<runtime::StderrTail> tail) {
  if (!end || !child) return;
  if (!tail) tail = std::make_shared<runtime::StderrTail>();
  // The restart blocks for up to the ready deadline, and a gateway that has ended already is
  // reported on the calling thread (the main thread, in `finish` and `adopt`): it runs on a thread
  // of its own.
  end->on_end([self = shared_from_this(), child, tail](const process::ExitStatus& status) {
    spawn_thread([self, child, tail, status] { self->gateway_ended(child, status, tail); });
  });
}

void GatewaySupervisor::gateway_ended(const std::shared_ptr<process::Child>& child,
                                      const process::ExitStatus& status,
                                      const std::shared_ptr<runtime::StderrTail>& tail) {
  // The exit handler took it (the shell is ending) or it is not the slot's gateway any more.
  const bool current = gateway_->child.with([&](const std::shared_ptr<process::Child>& held) { return held == child; });
  if (!current) return;
  if (chose_to_stop(status)) {
    end_with_gateway(app_, child->pid());
    return;
  }
  boot_log("网关进程 " + std::to_string(child->pid()) + " 已退出（" + describe_end(status) + "）");
  int count = 0;
  bool allowed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    allowed = budget_.take(RestartBudget::Clock::now(), &count);
  }
  if (!allowed) {
    give_up(child, runtime::with_stderr_tail("网关进程已退出", *tail));
    return;
  }
  boot_log("重新启动网关（" + std::to_string(kRestartWindow.count()) + " 秒内第 " + std::to_string(count) + " 次）");
  // Until the new gateway is known to hold the port, no request carries a token to it.
  main_->link().gateway_down();
  auto restarted = restart();
  if (!restarted) {
    give_up(child, restarted.error());
    return;
  }
  adopt(child, std::move(restarted).value());
}

Result<bool> GatewaySupervisor::listened_on_by(uint32_t pid) const {
  Preflight preflight(app_.platform(), port_, options_.tools);
  auto found = preflight.listeners_or_missing_tool();
  if (!found) return fail(found.error());
  const auto& listeners = *found;
  if (listeners.empty()) return false;
  for (const auto& listener : listeners) {
    uint32_t at = listener.pid;
    int hops = 0;
    while (at != pid) {
      if (++hops > kMostAncestors || at < 2) return false;
      process::Command ps;
      ps.program = options_.tools.ps;
      ps.args = {"-p", std::to_string(at), "-o", "ppid="};
      auto out = options_.tools.launcher.run(std::move(ps));
      if (!out.ok() || !out->status.success()) return false;
      auto parent = parse_unsigned(trim_unicode(utf8_lossy(out->out)), UINT32_MAX);
      if (!parent) return false;
      at = static_cast<uint32_t>(*parent);
    }
  }
  return true;
}

Result<GatewaySupervisor::Restarted> GatewaySupervisor::restart() {
  const std::string port = std::to_string(port_);
  // The port must be free before a gateway is started on it, and the gateway's alone afterwards:
  // whoever took it meanwhile gets no token.
  Preflight preflight(app_.platform(), port_, options_.tools);
  const BindTest bound = preflight.bind_test();
  if (bound.state == BindTest::State::kInUse) return fail("网关端口 " + port + " 已被其他程序占用，无法重新启动网关");
  if (bound.state == BindTest::State::kError) return fail("端口 " + port + " 无法监听：" + bound.error);

  auto started = runtime::start_gateway(app_, options_.tools.launcher,
                                        runtime::GatewayStart{.port = port_, .port_env = port_,
                                                              .ready_deadline = options_.ready_deadline});
  if (!started) return fail(started.error());
  runtime::LaunchedGateway& launched = started->gateway;
  const auto ours = listened_on_by(static_cast<uint32_t>(launched.child->pid()));
  if (!ours) {
    runtime::stop_gateway(launched.child, options_.tools.launcher);
    return fail(ours.error() + "，没有把令牌交给新网关");
  }
  if (started->address.base != main_->link().base() || !*ours) {
    runtime::stop_gateway(launched.child, options_.tools.launcher);
    return fail("网关端口 " + port + " 另有程序在监听，没有把令牌交给它");
  }
  return Restarted{std::move(launched), std::move(started->token)};
}

void GatewaySupervisor::adopt(const std::shared_ptr<process::Child>& ended, Restarted restarted) {
  auto held = std::make_shared<Restarted>(std::move(restarted));
  auto child = held->gateway.child;
  const bool posted = app_.run_on_main([self = shared_from_this(), ended, held] {
    const bool replaced = self->gateway_->child.with([&](std::shared_ptr<process::Child>& slot) {
      if (slot != ended) return false;
      slot = held->gateway.child;
      return true;
    });
    if (!replaced) {
      // The exit handler has taken the gateway: the shell is ending.
      (void)held->gateway.child->kill();
      return;
    }
    // The token first: the new gateway's control lines and its end may follow at once.
    boot_log("网关已重新启动 " + self->main_->base());
    self->main_->gateway_up(std::move(held->token));
    self->watch(held->gateway.child, held->gateway.end, held->gateway.tail);
    auto rx = std::make_shared<Receiver<std::string>>(std::move(held->gateway.rx));
    spawn_thread([rx, main = self->main_] { window::watch_events(std::move(*rx), main); });
  });
  // The event loop has ended: the process is ending, and the new gateway with it.
  if (!posted) (void)child->kill();
}

void GatewaySupervisor::give_up(const std::shared_ptr<process::Child>& ended, std::string text) {
  (void)app_.run_on_main([&app = app_, gateway = gateway_, ended, text = std::move(text)] {
    // The ended handle goes, so that nothing signals its (possibly reused) process id later; when
    // the exit handler has taken it, the shell is ending anyway.
    const bool current = gateway->child.with([&](std::shared_ptr<process::Child>& slot) {
      if (slot != ended) return false;
      slot.reset();
      return true;
    });
    if (!current) return;
    close_setup(app);
    report_fatal(app.platform(), text, [&app] { app.exit(1); });
  });
}

}  // namespace vantoro
