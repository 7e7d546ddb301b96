// The shell's factory: pages from the compiled-in asset table, for every backend (each defines
// make_platform_with_assets). Compiled into the executable only, so that test programs, which
// bring their own pages, do not need the table.
#include "platform/factory.h"

namespace vantoro::platform {

std::unique_ptr<Platform> make_platform(int argc, char** argv) {
  return make_platform_with_assets(argc, argv, [](std::string_view path) { return config::find_asset(path); });
}

}  // namespace vantoro::platform
