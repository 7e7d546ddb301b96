// The boot sequence: installs or reuses the pinned Node runtime, then starts the gateway: a fresh
// token, the launch and the wait for its ready line. Runs once, on the boot thread, and blocks it.
// The gateway's start (`start_gateway`) is also what a restart of the gateway goes through.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "peers/peers.h"
#include "runtime/booted.h"
#include "runtime/gateway_process.h"
#include "runtime/node_installer.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::runtime {

/// The readiness deadline counted from the start of both pumps.
inline constexpr std::chrono::seconds kReadyDeadline{30};

/// What the ready line named: the gateway's base URL and its port.
struct ReadyAddress {
  std::string base;
  uint16_t port = 0;
};

/// The base URL the ready line's `rest` must be: exactly "http://127.0.0.1:" and the port in
/// decimal (no sign, no leading zero), the port being `port` or, when `port` is 0, any the gateway
/// chose. Anything else fails with a message naming the address.
Result<ReadyAddress> ready_address(std::string_view rest, uint16_t port);

/// Waits for `gateway`'s ready line until `deadline`: ordinary lines are logged; the error marker,
/// the deadline, the end of the output or of the process itself end the wait with the message
/// followed by the stderr tail. The lines after the ready line stay in `gateway.rx`.
Result<ReadyAddress> wait_ready(LaunchedGateway& gateway, std::chrono::steady_clock::time_point deadline,
                                uint16_t port);

/// What a start of the gateway needs besides the application and the launcher: the runtime's
/// version (its node in the node home), the port the ready line must name (0: whichever the gateway
/// chose), the port to hand the gateway as "VANTORO_GATEWAY_PORT" (a restart keeps the one it had;
/// the first start leaves the shell's environment as it is) and the readiness deadline.
struct GatewayStart {
  std::string version = pinned_node().version;
  uint16_t port = 0;
  std::optional<uint16_t> port_env;
  std::chrono::steady_clock::duration ready_deadline = kReadyDeadline;
  /// Work for the start's own thread while the gateway starts: after the launch, before the wait
  /// for the ready line (the deadline is already running).
  std::function<void()> meanwhile;
};

/// A gateway past its ready line: the launched process, the token it was given and the address
/// its ready line named. The lines after the ready line stay in `gateway.rx`.
struct StartedGateway {
  LaunchedGateway gateway;
  std::string token;
  ReadyAddress address;
};

/// Starts the gateway: a fresh token, the installed node of `start.version`, the launch through
/// `processes` and the wait for the ready line. Blocks for up to the readiness deadline. A gateway
/// that is not ready in time is left to itself (no signal, no wait: it is tied to its own thread,
/// so it ends with the shell at the latest) and its output is no longer read.
Result<StartedGateway> start_gateway(platform::App& app, process::Launcher& processes, const GatewayStart& start);

/// What the boot sequence works with: the peers it downloads and starts processes through (no
/// default: the caller's), the readiness deadline, the runtime to install and the gateway port the
/// shell checked (0: the gateway chooses one).
struct BootOptions {
  Peers peers;
  std::chrono::steady_clock::duration ready_deadline = kReadyDeadline;
  NodeRelease release = pinned_node();
  uint16_t port = 8787;
  /// As GatewayStart::meanwhile, for the first start of the gateway.
  std::function<void()> while_gateway_starts;
};

/// Runs the boot sequence, handing the texts the user should see meanwhile to `report`. Gives the
/// Booted record or the one message the user sees.
Result<Booted> prepare(platform::App& app, const Progress& report, const BootOptions& options);

}  // namespace vantoro::runtime
