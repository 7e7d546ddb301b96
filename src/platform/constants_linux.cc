/*
 * Supplies the Linux values behind platform_constants, as one table that is built at compile time
 * and shared by all callers.
 */
#include "platform/constants.h"

namespace vantoro::platform {

const PlatformConstants& platform_constants() {
  // Static storage keeps the returned reference valid after the call. The designated initialisers
  // must follow the declaration order in the header, and a field left out would silently become an
  // empty view.
  static constexpr PlatformConstants kLinux{
      .node_version = "24.15.0",
      .node_platform = "linux-x64",
      .node_extension = "tar.gz",
      .update_target = "linux",
      .update_arch = "x86_64",
      .bundle_type = "app",
      .relaunch_exec = "exec \"$2/Contents/MacOS/Vantoro\"",
      .relaunch_run = "\"$2/Contents/MacOS/Vantoro\"",
      .relaunch_previous = "exec \"$4/Contents/MacOS/Vantoro\"",
      .page_scheme = "vantoro",
      .page_host = "vantoro.localhost",
      .asset_scheme = "asset",
      .asset_host = "asset.localhost",
      .window_class = "com.corvinade.agent",
      .icon_name = "com.corvinade.agent",
      .window_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"},
  };
  return kLinux;
}

}  // namespace vantoro::platform
