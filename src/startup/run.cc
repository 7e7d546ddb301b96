#include "startup/run.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/panic.h"
#include "config/app_config.h"
#include "platform/platform.h"
#include "system/paths.h"
#include "common/log.h"
#include "startup/config_thread.h"
#include "startup/fatal.h"
#include "startup/gateway_port.h"
#include "startup/preflight.h"
#include "startup/shell_hooks.h"
#include "update/trial.h"

namespace vantoro {

int run(platform::Platform& platform, Peers peers, std::shared_ptr<LogSink> log, int argc, char** argv) {
  exchange_log_sink(std::move(log));
  boot_log("进程启动");
  // Which version ran is what an update's story starts from.
  boot_log("版本 " + std::string(config::kVersion));
  // A new version that could not start gives way to the previous one here, before anything else.
  if (auto data = system::app_data_dir_for(std::string(config::kIdentifier)); data.ok()) {
    if (auto exe = platform.executable_path()) {
      if (auto instead = update::settle_trial_at_start(*data, config::kVersion, *exe)) {
        update::exec_instead(*instead, argv);
      }
    }
  }
  if (auto exe = platform.executable_path()) boot_log("程序 " + exe->string());
  std::error_code ec;
  if (auto cwd = std::filesystem::current_path(ec); !ec) boot_log("工作目录 " + cwd.string());
  install_fatal_hook(platform);

  // Claimed before the port check: a second start would otherwise find our own gateway on the port
  // and offer to kill it instead of handing over to us.
  const std::vector<std::string> args(argv, argv + argc);
  if (!platform.claim_single_instance(std::string(config::kIdentifier), args)) {
    boot_log("已交给正在运行的实例");
    return 0;
  }

  const uint16_t port = gateway_port();
  const std::string port_text = std::to_string(port);
  boot_log("检查端口 " + port_text);
  switch (Preflight(platform, port, PreflightTools{peers.processes}).run()) {
    case Preflight::Outcome::kQuit: return 0;
    case Preflight::Outcome::kFatal: return 1;
    case Preflight::Outcome::kFree: break;
  }
  boot_log("端口 " + port_text + " 可用");

  const auto config = make_config_on_large_stack();
  if (!config) {
    diag("创建应用配置失败");
    return 101;
  }
  auto app = platform.build_app(*config);
  if (!app.ok()) panic("启动" + std::string(config::kProductName) + "失败：" + app.error());
  app.value()->run(shell_run_hooks(*config, port, peers));
  return 0;  // not reached: the event loop ends the process
}

}  // namespace vantoro
