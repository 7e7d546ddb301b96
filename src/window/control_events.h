// Control lines from the gateway's standard output: refresh, navigate, pick a working folder.
#pragma once

#include <string>

#include "runtime/line_channel.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::window {

/// Thread body: handles control lines until the channel closes.
void watch_events(runtime::LineReceiver rx, platform::App& app);

}  // namespace vantoro::window
