// Systems without a parent-death signal (macOS among them; see src/platform/BACKENDS.md for the way
// a Cocoa build ties the gateway to the shell): no tie, so a tied spawn fails rather than leave an
// orphan behind unnoticed.
#include "process/spawning_thread_tie.h"

namespace vantoro::process {

bool can_tie_to_spawning_thread() { return false; }

bool tie_to_spawning_thread(pid_t) { return false; }

}  // namespace vantoro::process
