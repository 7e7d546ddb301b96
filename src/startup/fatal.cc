/*
 * Reports fatal failures through one process-wide flag: each message is logged, but only the
 * report that sets the flag opens a dialog. The panic hook uses the waiting variant, so the
 * failing thread stays put until the user has answered, and then passes the panic on.
 */
#include "startup/fatal.h"

#include <atomic>
#include <string>

#include "common/panic.h"
#include "config/app_config.h"
#include "platform/platform.h"
#include "common/log.h"
#include "http/proxy_in_use.h"

namespace vantoro {
namespace {

std::atomic<bool> fatal_dialog_shown{false};

platform::MessageDialog fatal_dialog(std::string_view message) {
  platform::MessageDialog dialog;
  dialog.title = std::string(config::kProductName);
  // The boot log has the whole text; the dialog leaves libcurl's English detail out.
  dialog.text = http::without_transport_detail(message);
  dialog.level = platform::DialogLevel::kError;
  return dialog;
}

}  // namespace

void report_fatal(platform::Platform& platform, std::string_view message, std::function<void()> then) {
  boot_log(message);
  // The exchange tests and sets in one step: when two threads fail together, one reads false and
  // shows the dialog, the other reads true and goes straight on.
  if (fatal_dialog_shown.exchange(true)) {
    if (then) then();
    return;
  }
  platform.show_message(fatal_dialog(message), [then = std::move(then)](bool) {
    if (then) then();
  });
}

void report_fatal_and_wait(platform::Platform& platform, std::string_view message) {
  boot_log(message);
  if (fatal_dialog_shown.exchange(true)) return;
  (void)platform.show_message_and_wait(fatal_dialog(message));
}

bool fatal_reported() { return fatal_dialog_shown.load(); }

void install_fatal_hook(platform::Platform& platform) {
  PanicHook previous = exchange_panic_hook(nullptr);
  // `platform` is captured by reference and must outlive the installed hook.
  exchange_panic_hook([&platform, previous](const PanicInfo& info) {
    report_fatal_and_wait(platform, "程序异常：" + info.location + ": " + info.message);
    if (previous) previous(info);
  });
}

// Declared for tests in tests/support/startup/fatal_reset.h.
void reset_fatal_dialog_flag_for_testing() { fatal_dialog_shown = false; }

}  // namespace vantoro
