// Control lines from the gateway's standard output: refresh, navigate, pick a working folder.
//
// `watch_events` is the body of the control-event reader thread; it acts on one line at a time, in
// order. Each folder choice runs on a thread of its own (`pick_directory`), so a dialog never holds
// up later lines. The reader never runs ahead of the main thread: a navigate line waits until its
// navigation is in the webview, and refresh lines that arrive while a refresh is still waiting on
// the main thread are absorbed by it. With the bounded line channel, a gateway that floods its
// stdout therefore waits on its own pipe, and the shell's memory stays flat.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/channel.h"


namespace vantoro::window {

class MainWindow;

/// What a control line asks for.
struct ControlLine {
  enum class Kind { kIgnored, kRefresh, kNavigate, kPickDir };
  Kind kind = Kind::kIgnored;
  /// kNavigate: the text after "vantoro-navigate " as it came; kPickDir: the trimmed request id.
  std::string argument;
};

/// Classifies one line, matched byte for byte and case-sensitively. A pick-dir line with a blank
/// id is ignored.
ControlLine classify_control_line(std::string_view line);

/// Thread body: handles control lines until the channel closes.
void watch_events(Receiver<std::string> rx, std::shared_ptr<MainWindow> main);

/// Shows the folder chooser (parented to the main window when there is one), then posts
/// {"id": id, "path": chosen path or ""} to the gateway. Blocks while the dialog is open; the
/// answer and any failure are ignored.
void pick_directory(MainWindow& main, const std::string& id);

/// The local path a folder-chooser URI names: a file URI with an empty or "localhost" host gives its
/// percent-decoded path; anything else gives "".
std::string local_path_of_uri(std::string_view uri);

}  // namespace vantoro::window
