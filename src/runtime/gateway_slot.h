// The gateway slot: the running gateway's process once the boot has succeeded. Its base URL and
// token live in `window::MainWindow`, which every request and page goes through. The
// child has its own lock, held only to take it out (once, by the exit handler), to look at it, or to
// put a restarted gateway in place of one that has ended.
#pragma once

#include <memory>
#include <utility>

#include "common/locked.h"
#include "process/child.h"

namespace vantoro::runtime {

struct GatewaySlot {
  explicit GatewaySlot(std::shared_ptr<process::Child> gateway) : child("child", std::move(gateway)) {}

  Locked<std::shared_ptr<process::Child>> child;
};

}  // namespace vantoro::runtime
