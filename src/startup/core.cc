#include "startup/core.h"

#include "common/panic.h"

namespace vantoro {

bool Shell::set_core(std::shared_ptr<Core> core) {
  return core_.with([&](std::shared_ptr<Core>& held) {
    if (held) return false;
    held = std::move(core);
    return true;
  });
}

std::shared_ptr<Core> core_of(const Shell& shell) {
  auto core = shell.find_core();
  if (!core) panic("core: state is not registered");
  return core;
}

}  // namespace vantoro
