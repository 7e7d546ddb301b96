// The boot sequence: installs or reuses the pinned Node runtime, launches the gateway and waits for
// its ready line. Runs once, on the boot thread, and blocks it.
#pragma once

#include <chrono>

#include "common/result.h"
#include "runtime/booted.h"
#include "runtime/node_installer.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::runtime {

/// The readiness deadline counted from the start of both pumps.
inline constexpr std::chrono::seconds kReadyDeadline{30};

/// Runs the boot sequence, handing the texts the user should see meanwhile to `report`. Gives the
/// Booted record or the one message the user sees.
Result<Booted> prepare(platform::App& app, const Progress& report);

/// What prepare fixes and tests vary: the readiness deadline and the runtime to install.
struct BootOptions {
  std::chrono::steady_clock::duration ready_deadline = kReadyDeadline;
  NodeRelease release = pinned_node();
  Peers peers;
};

/// The boot sequence with other options (prepare uses the defaults).
Result<Booted> prepare(platform::App& app, const Progress& report, const BootOptions& options);

}  // namespace vantoro::runtime
