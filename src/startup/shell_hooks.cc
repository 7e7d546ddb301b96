#include "startup/shell_hooks.h"

#include <string>
#include <utility>

#include "common/panic.h"
#include "config/app_config.h"
#include "platform/window_labels.h"
#include "runtime/gateway_process.h"
#include "common/log.h"
#include "startup/boot_thread.h"
#include "startup/boot_window.h"
#include "startup/core.h"
#include "startup/fatal.h"
#include "window/main_window.h"
#include "window/shell_window.h"

namespace vantoro {

platform::WindowOptions boot_window_options(platform::App& app, std::shared_ptr<Shell> shell) {
  platform::WindowOptions options =
      window::shell_window_options(platform::kSetupWindow, app.asset_url("/index.html"));
  // The main window runs in this window's web process, which learns when it starts which origins
  // may notify: the gateway's, where it is going to listen.
  options.notification_origins = {"http://127.0.0.1:" + std::to_string(shell->gateway_port())};
  options.hooks.page_load = [&app, shell = std::move(shell)](platform::PageLoad load,
                                                             const std::string&) {
    if (load == platform::PageLoad::kFinished) setup_page_loaded(app, shell->setup_status());
  };
  return options;
}

platform::StatusItem shell_status_item() {
  return platform::StatusItem{std::string(config::kProductName), "显示窗口", "退出"};
}

Result<void> setup_hook(platform::App& app, std::shared_ptr<Shell> shell) {
  app.set_status_item(shell_status_item());
  // The boot thread starts first, so the gateway boots while the boot window is being built. Its
  // window work is posted to this thread and runs only after this hook, so the window exists by then.
  spawn_thread([&app, shell] { boot_thread_body(app, shell); });
  boot_log("打开启动窗口");
  if (!app.window(platform::kSetupWindow)) {
    auto window = app.create_window(boot_window_options(app, shell));
    if (!window.ok()) {
      // The start ends when this hook fails: the dialog must be answered first.
      report_fatal_and_wait(app.platform(), window.error());
      return fail(window.error());
    }
  }
  return ok();
}

void on_second_instance(platform::App& app) {
  auto window = app.window(platform::kMainWindow);
  if (!window) window = app.window(platform::kSetupWindow);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void on_run_event(platform::App& app, const Shell& shell, platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEventKind::kExitRequested: {
      if (event.exit_request == nullptr || event.exit_request->code) return;
      // A failure is being reported (the boot window closes before its dialog): the report's own
      // exit, with status 1, ends the shell; the last window's closing must not end it with 0.
      if (fatal_reported()) {
        event.exit_request->prevent();
        return;
      }
      // Without Core the boot is still running: closing the boot window must not end it.
      const auto core = find_core(shell);
      if (core && core->main->view().local_mode) return;
      // An application was chosen: the shell stays while the user can reach it without a window
      // (a Dock, a tray); where nothing would show it, it ends as the desktop's applications do.
      if (core && !app.show_status_item()) return;
      event.exit_request->prevent();
      return;
    }
    case platform::RunEventKind::kExit: {
      const auto core = find_core(shell);
      if (!core) return;
      // The lock stays held while the gateway stops, so nobody sees a half-stopped child.
      core->gateway->child.with([&shell](std::shared_ptr<process::Child>& child) {
        if (child) runtime::stop_gateway(std::exchange(child, nullptr), shell.peers().processes);
      });
      return;
    }
    case platform::RunEventKind::kReopen: {
      if (auto main = app.window(platform::kMainWindow)) {
        (void)main->show();
        (void)main->set_focus();
        return;
      }
      const auto core = find_core(shell);
      if (!core) return;
      window::open_main(core->main, [](Result<void> opened) {
        if (!opened.ok()) diag(opened.error());
      });
      return;
    }
    case platform::RunEventKind::kReady:
      return;
  }
}

platform::RunHooks shell_run_hooks(const config::AppConfig& config, uint16_t port, Peers peers) {
  auto shell = std::make_shared<Shell>(peers, config, port);
  platform::RunHooks hooks;
  hooks.setup = [shell](platform::App& app) { return setup_hook(app, shell); };
  hooks.on_event = [shell](platform::App& app, platform::RunEvent& event) {
    on_run_event(app, *shell, event);
  };
  hooks.second_instance = [](platform::App& app, const std::vector<std::string>&, const std::string&) {
    on_second_instance(app);
  };
  return hooks;
}

}  // namespace vantoro
