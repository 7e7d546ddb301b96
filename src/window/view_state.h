// The main window's view of the gateway: zoom factor, the organisation's configured origins, the
// application origin in force, whether the window is on the gateway's own mode page, and the page it
// shows.
//
// Owned by `MainWindow` and read and written on its sequence, the main thread (tests and the exit
// handling read it there too). Each field still has its own lock, held only to copy or replace the
// value (no code holds two at once), so that a holder that ends abnormally is fatal with the
// field's name; `local_mode` is a lone atomic.
#pragma once

#include <atomic>
#include <string>

#include "common/json_text.h"
#include "common/locked.h"

namespace vantoro::window {

struct ViewState {
  Locked<double> zoom{"zoom", 1.0};                 // 0.5 .. 3.0
  Locked<Json> origins{"origins", Json::array()};   // replaced whole, never edited
  Locked<std::string> upstream{"upstream", std::string()};  // origin text or empty
  std::atomic<bool> local_mode{false};
  /// The last page the window finished loading, apart from the shell's own pages: where the window
  /// goes back to once a restarted gateway is up.
  Locked<std::string> page{"page", std::string()};
};

}  // namespace vantoro::window
