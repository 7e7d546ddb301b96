#include "startup/boot_thread.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "common/channel.h"
#include "common/log.h"
#include "common/panic.h"
#include "platform/platform.h"
#include "runtime/boot_sequence.h"
#include "runtime/gateway_client.h"
#include "runtime/session.h"
#include "startup/boot_window.h"
#include "startup/core.h"
#include "startup/fatal.h"
#include "update/update_flow.h"
#include "window/app_menu.h"
#include "window/control_events.h"
#include "window/main_window.h"

namespace vantoro {

namespace {

constexpr auto kExitGrace = std::chrono::seconds(2);
constexpr auto kExitPoll = std::chrono::milliseconds(50);

}  // namespace

void gateway_output_ended(platform::App& app, std::shared_ptr<runtime::Session> session,
                          std::shared_ptr<runtime::StderrTail> tail) {
  enum class Gateway { kTaken, kRunning, kEnded };
  auto look = [&session] {
    return session->child.with([](std::unique_ptr<process::Child>& child) {
      if (!child) return Gateway::kTaken;
      auto status = child->try_wait();
      return status.ok() && !*status ? Gateway::kRunning : Gateway::kEnded;
    });
  };
  // The output closes a moment before the process can be reaped; a gateway that only closed its
  // output goes on running and is left alone.
  const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
  Gateway state = look();
  while (state == Gateway::kRunning && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kExitPoll);
    state = look();
  }
  if (state != Gateway::kEnded) return;
  std::string text = "网关进程已退出";
  if (tail) text = runtime::with_stderr_tail(std::move(text), *tail);
  (void)app.run_on_main([&app, session, text = std::move(text)] {
    // When the exit handler has taken the gateway, the shell is ending anyway. Otherwise the ended
    // handle goes, so that nothing signals its (possibly reused) process id later.
    const bool taken = session->child.with([](std::unique_ptr<process::Child>& child) {
      if (!child) return true;
      child.reset();
      return false;
    });
    if (taken) return;
    close_setup(app);
    report_fatal(app.platform(), text, [&app] { app.exit(1); });
  });
}

void boot_thread_body(platform::App& app, std::shared_ptr<Shell> shell) {
  auto booted = runtime::prepare(
      app, [&app, &shell](std::string_view text) { set_setup_status(app, shell->setup_status(), text); });
  if (!booted.ok()) {
    fail_boot(app, booted.error());
    return;
  }

  auto [sender, receiver] = make_channel<Result<void>>();
  // Tasks must be copyable; the boot result and the sender travel in shared holders. When a task
  // is discarded unrun, the sender goes with it: the receiver then sees the channel closed.
  auto held = std::make_shared<runtime::Booted>(std::move(booted).value());
  auto out = std::make_shared<Sender<Result<void>>>(std::move(sender));
  const bool posted = app.run_on_main([&app, shell, held, out] {
    finish(app, *shell, std::move(*held), [out](Result<void> outcome) {
      out->send(std::move(outcome));
      out->close();
    });
  });
  if (!posted) {
    boot_log("主线程已退出，无法打开主窗口");
    return;
  }
  held.reset();
  out.reset();
  auto outcome = receiver.recv();
  if (outcome && !outcome->ok()) fail_boot(app, outcome->error());
}

void finish(platform::App& app, Shell& shell, runtime::Booted booted,
            std::function<void(Result<void>)> done) {
  boot_log("打开主窗口 " + booted.ready);
  auto session = std::make_shared<runtime::Session>(std::move(booted.child));
  auto main = std::make_shared<window::MainWindow>(
      app, runtime::GatewayClient(std::move(booted.ready), std::move(booted.token)));
  // Kept before anything can fail: the exit that a failure causes stops the gateway through it.
  shell.set_core(std::make_shared<Core>(session, main));

  if (auto menu = window::install_menu(main); !menu.ok()) return done(menu);
  auto rx = std::make_shared<Receiver<std::string>>(std::move(booted.rx));
  // The settings request of the main window waits on the gateway: its control lines must not be
  // able to hold it up meanwhile, so the line channel takes more of them until the reader runs.
  auto lifted = std::make_shared<std::shared_ptr<void>>(rx->lift_bound(runtime::kStdoutLiftedLimits));
  const Shell* shell_ptr = &shell;
  window::open_main(main, [&app, shell_ptr, main, session, rx, lifted, tail = std::move(booted.tail),
                           done = std::move(done)](Result<void> opened) mutable {
    if (!opened.ok()) return done(std::move(opened));
    close_setup(app);
    boot_log("启动窗口已关闭");
    lifted->reset();
    spawn_thread([&app, rx, main, session, tail] {
      window::watch_events(std::move(*rx), main);
      gateway_output_ended(app, session, tail);
    });
    update::schedule_update_check(
        std::make_shared<update::UpdateFlow>(app, update::settings_from_config(shell_ptr->config())));
    done(ok());
  });
}

void fail_boot(platform::App& app, std::string text) {
  (void)app.run_on_main([&app, text = std::move(text)] {
    close_setup(app);
    report_fatal(app.platform(), text, [&app] { app.exit(1); });
  });
}

}  // namespace vantoro
