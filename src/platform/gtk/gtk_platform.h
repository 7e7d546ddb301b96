// The GTK 3 + WebKitGTK 4.1 implementation of the platform layer.
//
// `make_platform` initialises GTK on the calling thread, which becomes the main thread: the event
// loop, every GTK call, the hooks and the menu handler run there. Everything else in the platform
// interface may be called from any thread (see platform/platform.h). This header is free of GTK
// types so that the shell's entry point can include it.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace vantoro::platform::gtk {

/// Initialises GTK with the process arguments and gives the platform. Without a display the
/// platform still exists: dialogs then report on standard error, and build_app fails.
std::unique_ptr<Platform> make_platform(int argc, char** argv);

}  // namespace vantoro::platform::gtk
