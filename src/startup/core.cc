/*
 * Stores the Core once, testing and filling the slot under one lock.
 */
#include "startup/core.h"

namespace vantoro {

bool Shell::set_core(std::shared_ptr<Core> core) {
  return core_.with([&](std::shared_ptr<Core>& held) {
    if (held) return false;
    held = std::move(core);
    return true;
  });
}

}  // namespace vantoro
