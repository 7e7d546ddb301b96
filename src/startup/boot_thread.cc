#include "startup/boot_thread.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "common/channel.h"
#include "common/log.h"
#include "common/panic.h"
#include "http/http_client.h"
#include "platform/platform.h"
#include "runtime/boot_sequence.h"
#include "runtime/gateway_client.h"
#include "runtime/gateway_slot.h"
#include "startup/boot_window.h"
#include "startup/core.h"
#include "startup/fatal.h"
#include "startup/gateway_supervisor.h"
#include "update/update_flow.h"
#include "window/app_menu.h"
#include "window/control_events.h"
#include "window/main_window.h"

namespace vantoro {
namespace {

// How long a failed main window waits to learn whether the gateway has ended.
constexpr std::chrono::seconds kEndNoticed{1};

}  // namespace

void boot_thread_body(platform::App& app, std::shared_ptr<Shell> shell) {
  // The HTTP client gets ready for the settings request below while the gateway starts (libcurl
  // takes tens of milliseconds to load), not after the ready line.
  runtime::BootOptions options{.peers = shell->peers(),
                               .port = shell->gateway_port(),
                               .while_gateway_starts = [http = &shell->peers().http] { http->prepare(); }};
  auto booted = runtime::prepare(
      app, [&app, &shell](std::string_view text) { set_setup_status(app, shell->setup_status(), text); },
      options);
  if (!booted.ok()) {
    fail_boot(app, booted.error());
    return;
  }

  // The gateway's end and stderr stay in reach here: a gateway that dies before the main window
  // shows its page fails the boot as itself, not as the request it could not answer.
  const auto end = booted->end;
  const auto tail = booted->tail;
  const int pid = booted->child ? booted->child->pid() : 0;
  // The main window's settings request is sent from here, the moment the gateway is ready: the main
  // thread may still be busy with the boot window, and the window then finds the answer waiting.
  // Until it is in, the gateway's control lines must not be able to hold it up (a gateway blocked on
  // its output could not answer), so the line channel takes more of them.
  const runtime::GatewayClient client(booted->base, booted->token, shell->peers().http);
  auto lifted = booted->rx.lift_bound(runtime::kStdoutLiftedLimits);
  auto settings = std::make_shared<std::promise<Result<runtime::Snapshot>>>();
  window::SettingsAnswer answer = settings->get_future().share();
  auto [sender, receiver] = make_channel<Result<void>>();
  // Tasks must be copyable; the boot result and the sender travel in shared holders. When a task
  // is discarded unrun, the sender goes with it: the receiver then sees the channel closed.
  auto held = std::make_shared<runtime::Booted>(std::move(booted).value());
  auto out = std::make_shared<Sender<Result<void>>>(std::move(sender));
  const bool posted = app.run_on_main([&app, shell, held, out, answer] {
    finish(
        app, *shell, std::move(*held),
        [out](Result<void> outcome) {
          out->send(std::move(outcome));
          out->close();
        },
        answer);
  });
  if (!posted) {
    boot_log("主线程已退出，无法打开主窗口");
    return;
  }
  held.reset();
  out.reset();
  settings->set_value(client.fetch_settings());
  lifted.reset();
  auto outcome = receiver.recv();
  if (!outcome || outcome->ok()) return;
  // A request that found no gateway: its end is seen by the thread that waits for it a moment later.
  std::optional<process::ExitStatus> status;
  const auto until = std::chrono::steady_clock::now() + kEndNoticed;
  while (end && !(status = end->status()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!status) return fail_boot(app, outcome->error());
  if (chose_to_stop(*status)) return end_with_gateway(app, pid);
  static const runtime::StderrTail kNoTail;
  fail_boot(app, runtime::with_stderr_tail("网关进程已退出（" + describe_end(*status) + "）：" + outcome->error(),
                                           tail ? *tail : kNoTail));
}

void finish(platform::App& app, Shell& shell, runtime::Booted booted,
            std::function<void(Result<void>)> done, std::optional<window::SettingsAnswer> settings) {
  boot_log("打开主窗口 " + booted.base);
  auto slot = std::make_shared<runtime::GatewaySlot>(std::move(booted.child));
  auto main = std::make_shared<window::MainWindow>(
      app, runtime::GatewayClient(std::move(booted.base), std::move(booted.token), shell.peers().http));
  // Kept before anything can fail: the exit that a failure causes stops the gateway through it.
  shell.set_core(std::make_shared<Core>(slot, main));
  // A window that cannot keep the gateway's pages apart shows none: the start fails as a boot does.
  main->set_unusable_handler([&app](const std::string& message) { fail_boot(app, message); });

  if (auto menu = window::install_menu(main); !menu.ok()) return done(menu);
  if (settings) main->settings_sent(std::move(*settings));
  auto rx = std::make_shared<Receiver<std::string>>(std::move(booted.rx));
  // The settings request of the main window waits on the gateway: its control lines must not be
  // able to hold it up meanwhile, so the line channel takes more of them until the reader runs.
  auto lifted = std::make_shared<std::shared_ptr<void>>(rx->lift_bound(runtime::kStdoutLiftedLimits));
  const Shell* shell_ptr = &shell;
  window::open_main(main, [&app, shell_ptr, main, slot, rx, lifted, tail = std::move(booted.tail),
                           end = std::move(booted.end), port = booted.port,
                           done = std::move(done)](Result<void> opened) mutable {
    if (!opened.ok()) return done(std::move(opened));
    close_setup(app);
    boot_log("启动窗口已关闭");
    lifted->reset();
    spawn_thread([rx, main] { window::watch_events(std::move(*rx), main); });
    // From here on the gateway's end is a restart, not the end of the shell.
    auto supervisor = std::make_shared<GatewaySupervisor>(
        app, slot, main, port, SupervisorOptions{.tools = {shell_ptr->peers().processes}});
    supervisor->watch(slot->child.get(), std::move(end), std::move(tail));
    // The update page is one more page choice of the main window's.
    update::ShowUpdatePage show_page = [main](std::string page) {
      (void)main->link().post([page = std::move(page)](window::MainWindow& shown) { shown.show_update_page(page); });
    };
    update::schedule_update_check(std::make_shared<update::UpdateFlow>(
        app, update::settings_from_config(shell_ptr->config()), shell_ptr->peers(), std::move(show_page)));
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
