// The boot sequence: installs or reuses the pinned Node runtime, launches the gateway and waits for
// its ready line. Runs once, on the boot thread, and blocks it.
#pragma once

#include <chrono>

#include "common/result.h"
#include "runtime/booted.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::runtime {

/// The readiness deadline counted from the start of both pumps.
inline constexpr std::chrono::seconds kReadyDeadline{30};

/// Runs the boot sequence. Gives the Booted record or the one message the user sees.
Result<Booted> prepare(platform::App& app);

}  // namespace vantoro::runtime
