#include "runtime/boot_sequence.h"

#include <algorithm>
#include <optional>

#include "common/log.h"
#include "gateway_contract.h"
#include "platform/platform.h"
#include "runtime/gateway_process.h"

namespace vantoro::runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLoopbackBase = "http://127.0.0.1:";
// How often the wait looks at the process itself: a gateway that ended while a child of its own
// still holds its output ends no stream. What it wrote before it ended is read within the drain.
constexpr auto kEndCheck = std::chrono::milliseconds(100);
constexpr auto kDrainAfterEnd = std::chrono::milliseconds(300);

std::string missing_node(const fs::path& home) { return "找不到 Node：" + (home / "bin" / "node").string(); }

}  // namespace

Result<ReadyAddress> ready_address(std::string_view rest, uint16_t port) {
  const std::string wanted = std::string(kLoopbackBase) + (port != 0 ? std::to_string(port) : "端口");
  auto refuse = [&] { return fail("网关就绪地址无效：" + std::string(rest) + "（应为 " + wanted + "）"); };
  if (!rest.starts_with(kLoopbackBase)) return refuse();
  const std::string_view digits = rest.substr(kLoopbackBase.size());
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return refuse();
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refuse();
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535 || (port != 0 && value != port)) return refuse();
  return ReadyAddress{std::string(rest), static_cast<uint16_t>(value)};
}

Result<ReadyAddress> wait_ready(LaunchedGateway& gateway, std::chrono::steady_clock::time_point deadline,
                                uint16_t port) {
  const std::string_view ready_marker = contract::kReadyMarker;
  const std::string_view error_marker = contract::kErrorMarker;
  std::string failure;
  std::optional<std::chrono::steady_clock::time_point> drained;  // set once the process has ended
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (!drained && gateway.end && gateway.end->status()) drained = now + kDrainAfterEnd;
    if (drained && now >= *drained) {
      failure = "网关进程已退出";
      break;
    }
    if (now >= deadline) {
      failure = "网关启动超时";
      break;
    }
    auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, kEndCheck);
    if (drained) wait = std::min<std::chrono::steady_clock::duration>(wait, *drained - now);
    std::string line;
    RecvStatus got = gateway.rx.recv_for(wait, &line);
    if (got == RecvStatus::kTimeout) continue;
    if (got == RecvStatus::kClosed) {
      failure = "网关进程已退出";
      break;
    }
    std::string_view view(line);
    if (view.starts_with(ready_marker)) {
      std::string_view rest = view.substr(ready_marker.size());
      auto address = ready_address(rest, port);
      if (!address) {
        failure = address.error();
        break;
      }
      boot_log("网关就绪 " + std::string(rest));
      return address;
    }
    if (view.starts_with(error_marker)) {
      std::string rest(view.substr(error_marker.size()));
      boot_log("网关错误 " + rest);
      failure = std::move(rest);
      break;
    }
    boot_log("网关 " + line);
  }
  return fail(with_stderr_tail(std::move(failure), *gateway.tail));
}

Result<StartedGateway> start_gateway(platform::App& app, process::Launcher& processes, const GatewayStart& start) {
  auto token = new_gateway_token();
  if (!token) return fail(token.error());
  auto home = node_home(app);
  if (!home) return fail(home.error());
  auto node = installed_node(*home, start.version);
  if (!node) return fail(missing_node(*home));

  auto launched = launch_gateway(app, *token, *node, processes, start.port_env);
  if (!launched) return fail(launched.error());
  LaunchedGateway gateway = std::move(launched.value());

  boot_log("等待网关就绪");
  const auto deadline = std::chrono::steady_clock::now() + start.ready_deadline;
  if (start.meanwhile) start.meanwhile();
  auto ready = wait_ready(gateway, deadline, start.port);
  if (!ready) {
    gateway.rx.close();
    return fail(ready.error());
  }
  return StartedGateway{std::move(gateway), std::move(*token), std::move(*ready)};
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

  auto started = start_gateway(app, options.peers.processes,
                               GatewayStart{.version = version, .port = options.port, .port_env = std::nullopt,
                                            .ready_deadline = options.ready_deadline,
                                            .meanwhile = options.while_gateway_starts});
  if (!started) return fail(started.error());
  StartedGateway& gateway = *started;
  return Booted{std::move(gateway.gateway.rx), std::move(gateway.token), std::move(gateway.address.base),
                std::move(gateway.gateway.child), std::move(gateway.gateway.tail), std::move(gateway.gateway.end),
                gateway.address.port};
}

}  // namespace vantoro::runtime
