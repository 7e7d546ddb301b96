// The program's logic from process entry to the event loop: first boot-log lines, the fatal-error
// hook, the single-instance claim, the gateway-port preflight, the configuration, the application
// and its event loop. Main thread.
#pragma once

#include <memory>

#include "peers/peers.h"

namespace vantoro {

namespace platform {
class Platform;
}
class LogSink;

/// Runs the shell. Returns only when the start ends before the event loop: 0 (another instance took
/// over, or the user chose "退出" in the port dialog), 1 (the port cannot be bound), 101 (the
/// configuration could not be built). Otherwise the event loop ends the process. `peers` are the
/// outside peers everything from the port check on goes through (main.cc picks the real ones);
/// `log` becomes the log sink of the whole process before anything is logged.
int run(platform::Platform& platform, Peers peers, std::shared_ptr<LogSink> log, int argc, char** argv);

}  // namespace vantoro
