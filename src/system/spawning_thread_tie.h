// Tying a child process to the thread that spawns it: the child gets SIGTERM when that thread ends,
// and so when this process ends, however it ends (a child that ignores it is not killed). One implementation per system (Linux:
// system/linux/spawning_thread_tie_linux.cc); one without such a tie answers false to both, so
// that a tied spawn fails instead of leaving an orphan unnoticed.
#pragma once

#include <sys/types.h>

namespace vantoro::system {

/// Whether this system can make the tie.
bool can_tie_to_spawning_thread();

/// Called in the forked child before exec (async-signal-safe): makes the tie. False when it cannot
/// be made or `parent` (our pid before the fork) has ended already, so that the tie came too late.
bool tie_to_spawning_thread(pid_t parent);

}  // namespace vantoro::system
