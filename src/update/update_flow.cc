#include "update/update_flow.h"

#include "common/json_text.h"
#include "common/log.h"
#include "common/text.h"
#include "http/proxy_in_use.h"
#include "platform/platform.h"
#include "platform/window_labels.h"
#include "update/relaunch.h"
#include "update/staging.h"
#include "update/updater.h"
#include "url/url.h"

namespace vantoro::update {
namespace {

constexpr std::string_view kMainLabel = platform::kMainWindow;
constexpr std::string_view kNoBundle = "当前运行的程序不在应用包（.app）中，无法安装更新";

}  // namespace

void schedule_update_check(std::shared_ptr<const UpdateFlow> flow) {
  platform::App& app = flow->app();
  app.spawn_blocking([flow = std::move(flow)] {
    // What an update killed halfway left beside the bundle (hundreds of megabytes) goes first.
    if (auto bundle = app_bundle_path(flow->app().platform())) remove_stale_staging(*bundle);
    auto result = flow->check_update();
    // An event of the run, not only a developer's diagnostic: the boot log keeps it for the user
    // who asks why no update came.
    if (!result.ok()) boot_log(result.error());
  });
}

Result<std::string> update_page_url(const platform::App& app, std::string_view version) {
  auto url = url::Url::parse(app.asset_url("/update.html"));
  if (!url.ok()) return fail(url.error());
  url->append_query_pair("version", version);
  return url->href();
}

void set_update_status(platform::App& app, std::string_view text, bool done) {
  auto window = app.window(kMainLabel);
  if (!window) return;
  const std::string status =
      std::string("{\"done\":") + (done ? "true" : "false") + ",\"text\":" + json_literal(utf8_lossy(text)) + "}";
  (void)window->eval("window.vantoroUpdate && window.vantoroUpdate(" + status + ")");
}

std::string download_text(uint64_t received, std::optional<uint64_t> total) {
  if (!total || *total == 0) return "正在下载";
  const uint64_t scaled = received > UINT64_MAX / 100 ? UINT64_MAX : received * 100;
  return "正在下载 " + std::to_string(scaled / *total) + "%";
}

Result<void> UpdateFlow::check_update() const {
  platform::App& app = app_;
  auto updater = Updater::build(settings_, peers_.http);
  if (!updater.ok()) return fail(updater.error());
  auto found = updater->check();
  if (!found.ok()) return fail(found.error());
  if (!found->has_value()) return ok();
  const Update& update = **found;

  platform::MessageDialog ask;
  ask.title = "发现新版本 " + update.version_text;
  ask.text = trim_unicode(update.notes.value_or(""));
  ask.ok_label = "更新";
  ask.cancel_label = "稍后";
  ask.level = platform::DialogLevel::kInfo;
  ask.parent = app.window(kMainLabel);
  // This task cannot go on before the answer; other dialogs stay answerable meanwhile.
  if (!app.platform().show_message_and_wait(ask)) return ok();

  const auto bundle = app_bundle_path(app.platform());
  if (auto main = app.window(kMainLabel)) {
    if (auto page = update_page_url(app, update.version_text); page.ok()) (void)main->navigate(*page);
  }

  uint64_t received = 0;  // belongs to the chunk callback alone
  auto on_chunk = [&](uint64_t length, std::optional<uint64_t> total) {
    received += length;
    set_update_status(app, download_text(received, total), false);
  };
  auto on_downloaded = [&] { set_update_status(app, "正在安装", false); };
  auto on_restart = [&] { received = 0; };
  Result<void> installed = bundle ? updater->download_and_install(update, on_chunk, on_downloaded, *bundle, on_restart)
                                  : Result<void>(fail(std::string(kNoBundle)));
  if (installed.ok()) {
    relaunch(app, bundle, peers_.processes);
    return ok();
  }

  // The text may carry a server's reason phrase or a package's entry name; the page and the dialog
  // take UTF-8 only.
  const std::string error = utf8_lossy(installed.error());
  diag(error);
  // libcurl's English detail stays in the log; the page and the dialog say it in Chinese.
  const std::string shown = http::without_transport_detail(error);
  set_update_status(app, "更新失败：" + shown, true);
  platform::MessageDialog failed;
  failed.title = "橙川灵匣";
  failed.text = "更新失败：" + shown;
  failed.level = platform::DialogLevel::kInfo;
  failed.parent = app.window(kMainLabel);
  // Nothing waits for this answer: the task ends and the dialog stays until it is dismissed.
  app.platform().show_message(failed, [](bool) {});
  return ok();
}

}  // namespace vantoro::update
