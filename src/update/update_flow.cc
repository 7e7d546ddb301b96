#include "update/update_flow.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/json_text.h"
#include "common/log.h"
#include "common/text.h"
#include "config/app_config.h"
#include "http/proxy_in_use.h"
#include "platform/platform.h"
#include "platform/window_labels.h"
#include "update/relaunch.h"
#include "update/staging.h"
#include "update/trial.h"
#include "update/updater.h"
#include "url/url.h"

namespace vantoro::update {
namespace {

constexpr std::string_view kNoBundle = "当前运行的程序不在应用包（.app）中，无法安装更新";

}  // namespace

void schedule_update_check(std::shared_ptr<const UpdateFlow> flow) {
  platform::App& app = flow->app();
  app.spawn_blocking([flow = std::move(flow)] {
    platform::App& app = flow->app();
    // The main window is open: a new version on trial has passed it; a rollback's notice is told.
    if (auto data = app.app_data_dir(); data.ok()) {
      trial_passed(*data, flow->settings().current_version);
      if (auto notice = take_notice(*data)) {
        boot_log("告知用户：" + *notice);
        platform::MessageDialog told;
        told.title = std::string(config::kProductName);
        told.text = *notice;
        told.level = platform::DialogLevel::kWarning;
        told.parent = app.window(platform::kMainWindow);
        app.platform().show_message(told, [](bool) {});
      }
    }
    // What an update killed halfway left beside the bundle (hundreds of megabytes) goes first.
    if (auto bundle = app_bundle_path(app.platform())) remove_stale_staging(*bundle);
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
  auto window = app.window(platform::kMainWindow);
  if (!window) return;
  const std::string status =
      std::string("{\"done\":") + (done ? "true" : "false") + ",\"text\":" + json_literal(utf8_lossy(text)) + "}";
  (void)window->eval("window.vantoroUpdate && window.vantoroUpdate(" + status + ")");
}

std::string download_text(uint64_t received, std::optional<uint64_t> total) {
  // Without a size to count towards, how much has come in shows that the download moves.
  if (!total || *total == 0) return "正在下载 " + megabytes_text(received);
  const uint64_t scaled = received > UINT64_MAX / 100 ? UINT64_MAX : received * 100;
  return "正在下载 " + std::to_string(scaled / *total) + "%";
}

std::string retry_text(int n) { return "网络中断，正在重试（第 " + std::to_string(n) + " 次）"; }

Result<void> UpdateFlow::check_update() const {
  platform::App& app = app_;
  auto updater = Updater::build(settings_, peers_.http);
  if (!updater.ok()) return fail(updater.error());
  auto found = updater->check();
  if (!found.ok()) return fail(found.error());
  if (!found->has_value()) return ok();
  const Update& update = **found;
  const auto data = app.app_data_dir();
  if (data.ok()) {
    const auto skipped = read_skipped(*data).versions;
    if (std::find(skipped.begin(), skipped.end(), update.version_text) != skipped.end()) {
      boot_log("版本 " + update.version_text + " 曾无法启动，不再提供");
      return ok();
    }
  }

  platform::MessageDialog ask;
  ask.title = "发现新版本 " + update.version_text;
  ask.text = trim_unicode(update.notes.value_or(""));
  ask.ok_label = "更新";
  ask.cancel_label = "稍后";
  ask.level = platform::DialogLevel::kInfo;
  ask.parent = app.window(platform::kMainWindow);
  boot_log("发现新版本 " + update.version_text + "（当前 " + settings_.current_version + "），询问是否更新");
  // This task cannot go on before the answer; other dialogs stay answerable meanwhile.
  if (!app.platform().show_message_and_wait(ask)) {
    boot_log("用户选择稍后更新 " + update.version_text);
    return ok();
  }
  boot_log("用户选择更新到 " + update.version_text);

  const auto bundle = app_bundle_path(app.platform());
  if (show_page_) {
    if (auto page = update_page_url(app, update.version_text); page.ok()) show_page_(std::move(page).value());
  }

  uint64_t received = 0;  // belongs to the chunk callback alone
  auto on_chunk = [&](uint64_t length, std::optional<uint64_t> total) {
    if (received == 0) {
      boot_log("开始下载更新包 " + update.entry.url + "（" + (total ? std::to_string(*total) + " 字节" : "大小未知") + "）");
    }
    received += length;
    set_update_status(app, download_text(received, total), false);
  };
  auto on_downloaded = [&] {
    boot_log("更新包下载完成：" + std::to_string(received) + " 字节");
    set_update_status(app, "正在安装", false);
  };
  auto on_restart = [&] {
    boot_log("更新包从头重新下载（已收到 " + std::to_string(received) + " 字节）");
    received = 0;
  };
  InstallEvents events;
  events.on_retry = [&](int n) {
    boot_log("下载更新包时网络中断（已收到 " + std::to_string(received) + " 字节），第 " + std::to_string(n) + " 次重试");
    set_update_status(app, retry_text(n), false);
  };
  events.on_verified = [&] { boot_log("更新包签名验证通过（版本 " + update.version_text + "），正在安装"); };
  // The bundle installed now stays until the new version has shown its main window.
  if (bundle && data.ok()) events.keep_previous = kept_bundle_path(*bundle);
  Result<void> installed = bundle ? updater->download_and_install(update, on_chunk, on_downloaded, *bundle, on_restart, events)
                                  : Result<void>(fail(std::string(kNoBundle)));
  if (installed.ok()) {
    boot_log("已安装 " + update.version_text + " 到 " + bundle->string() + "，正在重新启动");
    std::optional<TrialWatch> watch;
    std::error_code ec;
    if (!events.keep_previous.empty() && std::filesystem::is_directory(events.keep_previous, ec)) {
      const Trial trial{update.version_text, settings_.current_version, *bundle, events.keep_previous};
      if (auto written = write_trial(*data, trial); written.ok()) {
        watch = TrialWatch{*data / kTrialFile, events.keep_previous, update.version_text};
        boot_log("保留 " + settings_.current_version + " 于 " + events.keep_previous.string() + "，直到 " +
                 update.version_text + " 打开主窗口");
      } else {
        boot_log(written.error());
        std::filesystem::remove_all(events.keep_previous.parent_path(), ec);
      }
    }
    relaunch(app, bundle, peers_.processes, watch);
    return ok();
  }

  // The text may carry a server's reason phrase or a package's entry name; the page and the dialog
  // take UTF-8 only.
  const std::string error = utf8_lossy(installed.error());
  boot_log("更新到 " + update.version_text + " 失败：" + error);
  // libcurl's English detail stays in the log; the page and the dialog say it in Chinese.
  const std::string shown = http::without_transport_detail(error);
  set_update_status(app, "更新失败：" + shown, true);
  platform::MessageDialog failed;
  failed.title = std::string(config::kProductName);
  failed.text = "更新失败：" + shown;
  failed.level = platform::DialogLevel::kInfo;
  failed.parent = app.window(platform::kMainWindow);
  // Nothing waits for this answer: the task ends and the dialog stays until it is dismissed.
  app.platform().show_message(failed, [](bool) {});
  return ok();
}

}  // namespace vantoro::update
