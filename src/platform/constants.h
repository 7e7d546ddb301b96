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
  // During a new version's trial: run the bundle "$2" and wait for its end, and the last step on
  // the kept previous bundle "$4".
  std::string_view relaunch_run;       // "\"$2/Contents/MacOS/Vantoro\""
  std::string_view relaunch_previous;  // "exec \"$4/Contents/MacOS/Vantoro\""
  // The embedded pages' origin and the asset origin.
  std::string_view page_scheme;      // "vantoro"
  std::string_view page_host;        // "vantoro.localhost"
  std::string_view asset_scheme;     // "asset"
  std::string_view asset_host;       // "asset.localhost"
  // How the desktop knows the windows: the window class (and program name) that a launcher entry's
  // StartupWMClass names, the themed icon name the installer puts into the icon theme, and the
  // bundle's icon files (relative to the resource directory) the windows carry, smallest first.
  std::string_view window_class;     // "com.corvinade.agent"
  std::string_view icon_name;        // "com.corvinade.agent"
  std::string_view window_icons[3];  // "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"
};

/// The constants of the platform this executable was built for.
const PlatformConstants& platform_constants();

}  // namespace vantoro::platform
