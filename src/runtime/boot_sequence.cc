#include "runtime/boot_sequence.h"

#include <string_view>

#include "gateway_contract.h"
#include "platform/platform.h"
#include "runtime/gateway_process.h"
#include "common/log.h"

namespace vantoro::runtime {

namespace fs = std::filesystem;

namespace {

using contract::kErrorMarker;
using contract::kReadyMarker;

std::string missing_node(const fs::path& home) { return "找不到 Node：" + (home / "bin" / "node").string(); }

}  // namespace

Result<Booted> prepare(platform::App& app, const Progress& report) {
  return prepare(app, report, BootOptions{});
}

Result<Booted> prepare(platform::App& app, const Progress& report, const BootOptions& options) {
  const std::string& version = options.release.version;
  boot_log("开始初始化");
  auto home = node_home(app);
  if (!home) return fail(home.error());
  boot_log("Node 目录 " + home->string());

  if (auto node = installed_node(*home, version)) {
    boot_log("已安装 Node " + version + " " + node->string());
  } else {
    boot_log("未安装 Node " + version + "，开始安装");
    if (auto installed = download_node(*home, options.release, report, options.peers); !installed)
      return fail(installed.error());
    if (report) report("正在启动");
    boot_log("运行环境安装完成，继续启动");
    if (!installed_node(*home, version)) return fail(missing_node(*home));
  }

  auto token = new_gateway_token();
  if (!token) return fail(token.error());

  auto launch_home = node_home(app);
  if (!launch_home) return fail(launch_home.error());
  auto node = installed_node(*launch_home, version);
  if (!node) return fail(missing_node(*launch_home));

  auto launched = launch_gateway(app, *token, *node, *options.peers.processes);
  if (!launched) return fail(launched.error());
  LaunchedGateway gateway = std::move(launched.value());

  boot_log("等待网关就绪");
  const auto deadline = std::chrono::steady_clock::now() + options.ready_deadline;
  std::string failure;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      failure = "网关启动超时";
      break;
    }
    std::string line;
    RecvStatus got = gateway.rx.recv_for(deadline - now, &line);
    if (got == RecvStatus::kTimeout) {
      failure = "网关启动超时";
      break;
    }
    if (got == RecvStatus::kClosed) {
      failure = "网关进程已退出";
      break;
    }
    std::string_view view(line);
    if (view.starts_with(kReadyMarker)) {
      std::string rest(view.substr(kReadyMarker.size()));
      boot_log("网关就绪 " + rest);
      return Booted{std::move(gateway.rx), std::move(*token), std::move(rest),
                    std::move(gateway.child), std::move(gateway.tail)};
    }
    if (view.starts_with(kErrorMarker)) {
      std::string rest(view.substr(kErrorMarker.size()));
      boot_log("网关错误 " + rest);
      failure = std::move(rest);
      break;
    }
    boot_log("网关 " + line);
  }
  // The gateway keeps running without an owner: no signal, no wait.
  std::string message = with_stderr_tail(std::move(failure), *gateway.tail);
  gateway.rx.close();
  gateway.tail.reset();
  gateway.child.reset();
  return fail(std::move(message));
}

}  // namespace vantoro::runtime
