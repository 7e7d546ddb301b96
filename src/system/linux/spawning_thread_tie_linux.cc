// Linux: the parent-death signal. The kernel sends it when the thread that forked the child ends
// (not the process), which is why a tied child must be spawned from a thread that lives as long as
// it should.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "system/spawning_thread_tie.h"

namespace vantoro::system {

bool can_tie_to_spawning_thread() { return true; }

bool tie_to_spawning_thread(pid_t parent) {
  // SIGTERM, not SIGKILL: a child whose parent died may still save its work and end as it does at an
  // ordinary stop. One that ignores it lives on; the next start's port check names it and stops it.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return false;
  // The parent may have ended between the fork and the prctl: the signal would then never come.
  return ::getppid() == parent;
}

}  // namespace vantoro::system
