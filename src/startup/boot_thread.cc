#include "startup/boot_thread.h"

#include <memory>
#include <utility>

#include "common/panic.h"
#include "platform/platform.h"
#include "runtime/boot_sequence.h"
#include "startup/boot_log.h"
#include "startup/boot_window.h"
#include "startup/core.h"
#include "startup/fatal.h"
#include "startup/result_channel.h"
#include "update/update_flow.h"
#include "window/app_menu.h"
#include "window/control_events.h"
#include "window/main_window.h"

namespace vantoro {

void boot_thread_body(platform::App& app) {
  auto booted = runtime::prepare(app);
  if (!booted.ok()) {
    fail_boot(app, booted.error());
    return;
  }

  auto [sender, receiver] = make_outcome_channel();
  // Tasks must be copyable; the boot result and the sender travel in shared holders. When the task
  // is discarded unrun, both go with it: the receiver then sees the channel closed.
  auto held = std::make_shared<runtime::Booted>(std::move(booted).value());
  auto out = std::make_shared<OutcomeSender>(std::move(sender));
  const bool posted = app.run_on_main([&app, held, out] { out->send(finish(app, std::move(*held))); });
  if (!posted) {
    boot_log("主线程已退出，无法打开主窗口");
    return;
  }
  held.reset();
  out.reset();
  auto outcome = receiver.recv();
  if (outcome && !outcome->ok()) fail_boot(app, outcome->error());
}

Result<void> finish(platform::App& app, runtime::Booted booted) {
  boot_log("打开主窗口 " + booted.ready);
  app.manage(std::make_shared<Core>(booted.ready, booted.token, std::move(booted.child)));

  if (auto menu = window::install_menu(app); !menu.ok()) return menu;
  if (auto main = window::open_main(app); !main.ok()) return main;
  close_setup(app);
  boot_log("启动窗口已关闭");

  auto rx = std::make_shared<runtime::LineReceiver>(std::move(booted.rx));
  spawn_thread([rx, &app] { window::watch_events(std::move(*rx), app); });
  update::schedule_update_check(app);
  return ok();
}

void fail_boot(platform::App& app, std::string text) {
  (void)app.run_on_main([&app, text = std::move(text)] {
    close_setup(app);
    report_fatal(app.platform(), text, [&app] { app.exit(1); });
  });
}

}  // namespace vantoro
