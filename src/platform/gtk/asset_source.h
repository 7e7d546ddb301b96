// Where the embedded-page origin gets its pages. The shell uses config::find_asset; test programs
// pass pages of their own (this keeps them independent of the compiled-in pages).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "config/app_config.h"
#include "platform/platform.h"

namespace vantoro::platform::gtk {

using AssetSource = std::function<std::optional<config::Asset>(std::string_view path)>;

/// As make_platform, with the pages taken from `assets`.
std::unique_ptr<Platform> make_platform_with_assets(int argc, char** argv, AssetSource assets);

}  // namespace vantoro::platform::gtk
