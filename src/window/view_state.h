// The main window's view of the gateway: zoom factor, the organisation's configured origins, the
// application origin in force, whether the window is on the gateway's own mode page, and the page it
// shows.
//
// Owned by `MainWindow` and read and written on its sequence alone (tests and the exit handling read
// it there too): plain fields, no locks.
#pragma once

#include <string>

#include "common/json_text.h"

namespace vantoro::window {

struct ViewState {
  double zoom = 1.0;                   // 0.5 .. 3.0
  Json origins = Json::array();        // replaced whole, never edited
  std::string upstream;                // origin text or empty
  bool local_mode = false;
  /// The last page the window finished loading, apart from the shell's own pages: where the window
  /// goes back to once a restarted gateway is up.
  std::string page;
};

}  // namespace vantoro::window
