// The gateway child process: token, launch, output pumps and stop.
#pragma once

#include <memory>

#include "process/child.h"

namespace vantoro::runtime {

/// Stops the gateway: "kill -TERM pid", up to 2 s of polling every 50 ms, then SIGKILL; reaped.
/// Blocks the calling thread.
void stop_core(std::unique_ptr<process::Child> child);

}  // namespace vantoro::runtime
