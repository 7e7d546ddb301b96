// For tests of the fatal-error path only (the layer check keeps it out of production files): the
// dialog is shown at most once per process, and a test program runs many cases in one.
#pragma once

namespace vantoro {

/// Forgets that a fatal dialog was shown.
void reset_fatal_dialog_flag_for_testing();

}  // namespace vantoro
