// The main window's answer to a page whose process ended: the boot log says why, the page shown is
// loaded again through the gateway (token cookie first, the navigation policy deciding) while the
// budget allows, and otherwise the window waits for the user's 重新加载.
#include "window/page_recovery.h"

#include "common/log.h"
#include "gateway_contract.h"
#include "platform/platform.h"
#include "window/main_window.h"
#include "window/url_functions.h"

namespace vantoro::window {

bool ReloadBudget::take(Clock::time_point now) {
  while (!taken_.empty() && now - taken_.front() >= span_) taken_.pop_front();
  if (taken_.size() >= most_) return false;
  taken_.push_back(now);
  return true;
}

std::string process_end_text(platform::PageProcessEnd why) {
  switch (why) {
    case platform::PageProcessEnd::kCrashed: return "崩溃";
    case platform::PageProcessEnd::kOutOfMemory: return "内存超出限制";
    case platform::PageProcessEnd::kTerminated: return "被终止";
  }
  return "原因不明";
}

bool MainWindow::page_process_ended(platform::PageProcessEnd why) {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  if (!reloads_.take(ReloadBudget::Clock::now())) {
    boot_log("页面进程已结束（" + process_end_text(why) + "），一分钟内已自动重新加载三次，等待用户重新加载");
    return false;
  }
  boot_log("页面进程已结束（" + process_end_text(why) + "），重新加载页面");
  reload_shown_page();
  return true;
}

void MainWindow::reload_shown_page() {
  VANTORO_ON_MAIN_SEQUENCE(app_);
  auto window = this->window();
  if (!window) return;
  // A reload is a page choice: answers to earlier choices no longer move the window.
  const uint64_t choice = choose();
  // The update page is the shell's own: it needs no gateway, and an update under way reports there.
  if (!shell_page_.empty()) {
    (void)window->navigate(shell_page_);
    return;
  }
  // While the gateway restarts its port may be anybody's: the boot page until gateway_up.
  if (client().token().empty()) {
    (void)window->navigate(app_.asset_url("/index.html"));
    return;
  }
  std::string page = view_.page;
  if (page.empty()) page = base_ + std::string(contract::kModePath);
  auto parsed = url::Url::parse(page);
  if (!parsed.ok()) return;
  if (on_gateway_origin(base_, page)) {
    open_page(*parsed, choice);
  } else {
    (void)window->navigate(parsed->href());
  }
}

}  // namespace vantoro::window
