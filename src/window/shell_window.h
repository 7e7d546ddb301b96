// What both of the shell's windows open with: the product's name as the title, 1320x880 (the
// platform fits it into the screen's work area), at least 960x640, and the boot page's grey behind
// the page until it paints. The main window takes the boot window's place, so the two match.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "config/app_config.h"
#include "platform/platform.h"

namespace vantoro::window {

inline platform::WindowOptions shell_window_options(std::string_view label, std::string url) {
  platform::WindowOptions options;
  options.label = std::string(label);
  options.url = std::move(url);
  options.title = std::string(config::kProductName);
  options.width = 1320;
  options.height = 880;
  options.min_width = 960;
  options.min_height = 640;
  options.background = platform::Rgba{234, 235, 236, 255};
  return options;
}

}  // namespace vantoro::window
