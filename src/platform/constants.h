// The table of values that differ between desktop platforms. This build has the Linux column; a
// macOS build adds constants_macos.cc and CMake picks one.
#pragma once

#include <string_view>

namespace vantoro::platform {

struct PlatformConstants {
  // The pinned Node runtime. Its origin and digest are deployment settings (config/deployment.h).
  std::string_view node_version;     // "24.15.0"
  std::string_view node_platform;    // "linux-x64"
  std::string_view node_extension;   // "tar.gz"
  // The updater's placeholders.
  std::string_view update_target;    // "{{target}}": "linux"
  std::string_view update_arch;      // "{{arch}}": "x86_64"
  std::string_view bundle_type;      // "{{bundle_type}}": "app"
  // The relauncher's last step; "$2" is the bundle path.
  std::string_view relaunch_exec;    // "exec \"$2/Contents/MacOS/Vantoro\""
  // The embedded pages' origin and the asset origin.
  std::string_view page_scheme;      // "vantoro"
  std::string_view page_host;        // "vantoro.localhost"
  std::string_view asset_scheme;     // "asset"
  std::string_view asset_host;       // "asset.localhost"
};

/// The constants of the platform this executable was built for.
const PlatformConstants& platform_constants();

}  // namespace vantoro::platform
