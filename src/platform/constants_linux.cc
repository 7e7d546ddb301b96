#include "platform/constants.h"

namespace vantoro::platform {

const PlatformConstants& platform_constants() {
  static constexpr PlatformConstants kLinux{
      .node_version = "24.15.0",
      .node_platform = "linux-x64",
      .node_extension = "tar.gz",
      .update_target = "linux",
      .update_arch = "x86_64",
      .bundle_type = "app",
      .relaunch_exec = "exec \"$2/Contents/MacOS/Vantoro\"",
      .page_scheme = "vantoro",
      .page_host = "vantoro.localhost",
      .asset_scheme = "asset",
      .asset_host = "asset.localhost",
  };
  return kLinux;
}

}  // namespace vantoro::platform
