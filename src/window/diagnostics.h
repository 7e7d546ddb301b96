// Diagnostics of the main window's subsystem: one line on standard error with the "vantoro: "
// prefix. Any thread; each line goes out in one write so that lines from threads do not interleave.
#pragma once

#include <string_view>

namespace vantoro::window {

/// Writes "vantoro: " + text + "\n" to standard error. Never fails towards the caller.
void diag(std::string_view text);

}  // namespace vantoro::window
