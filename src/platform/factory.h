// The one way into the platform backend this build was configured with (VANTORO_PLATFORM): the
// backend's folder defines these. Callers never include a backend's own headers.
//
// `make_platform` runs on the process's first thread, which becomes the main thread: the event loop,
// every toolkit call, the hooks and the menu handler run there. Without a display the platform still
// exists: dialogs then report on standard error, and build_app fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "config/app_config.h"
#include "platform/platform.h"

namespace vantoro::platform {

/// Where the embedded-page origin gets its pages.
using AssetSource = std::function<std::optional<config::Asset>(std::string_view path)>;

/// The platform, with the pages compiled into the executable (config::find_asset).
std::unique_ptr<Platform> make_platform(int argc, char** argv);

/// The platform with the pages taken from `assets` (test programs bring their own pages).
std::unique_ptr<Platform> make_platform_with_assets(int argc, char** argv, AssetSource assets);

}  // namespace vantoro::platform
