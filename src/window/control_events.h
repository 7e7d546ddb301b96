// Control lines from the gateway's standard output: refresh, navigate, pick a working folder.
//
// `watch_events` is the body of the control-event reader thread; it acts on one line at a time, in
// order. A folder choice (`pick_directory`) only opens its dialog: the answer is posted when that
// dialog closes, so a dialog never holds up later lines nor another dialog. A few folder choices
// may be open at once; a request beyond them is answered at once as cancelled. The reader never
// runs ahead of the main thread: a navigate line waits until its navigation is in the webview, and
// refresh lines that arrive while a refresh is still under way (not yet run by the page) are
// absorbed by it.
// With the bounded line channel, a gateway that floods its stdout therefore waits on its own pipe,
// and the shell's memory stays flat.
#pragma once

#include <memory>
#include <mutex>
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

/// The folder choices in progress for one reader: how many dialogs are open, and how many
/// refusals (requests beyond the open limit, answered as cancelled) are waiting to be posted.
/// Thread-safe.
class FolderChoices {
 public:
  /// At most this many folder dialogs are open at once.
  static constexpr int kMaxOpen = 3;
  /// At most this many refusals, with at most kMaxRefusalBytes of ids, wait to be posted; a request
  /// beyond that goes unanswered, as an answer that cannot be delivered would.
  static constexpr int kMaxRefusals = 256;
  static constexpr size_t kMaxRefusalBytes = 8u << 20;

  /// Takes a place for a dialog; false when kMaxOpen are open.
  bool try_open();
  /// A dialog has closed.
  void closed();
  /// Takes a place for a refusal of a request with an id of `id_bytes`; false when full.
  bool try_refuse(size_t id_bytes);
  /// A refusal has been posted (or failed).
  void refused(size_t id_bytes);
  int open() const;
  int refusals() const;

 private:
  mutable std::mutex mutex_;
  int open_ = 0;
  int refusals_ = 0;
  size_t refusal_bytes_ = 0;
};

/// Thread body: handles control lines until the channel closes.
void watch_events(Receiver<std::string> rx, std::shared_ptr<MainWindow> main);

/// Shows the folder chooser (parented to the main window when there is one) and returns at once;
/// when it closes, {"id": id, "path": chosen path or ""} is posted to the gateway from the blocking
/// pool. With `choices` at their limit no dialog opens and the answer is {"id": id, "path": ""}
/// at once. The answer's outcome and any failure are ignored.
void pick_directory(const std::shared_ptr<MainWindow>& main, const std::string& id,
                    std::shared_ptr<FolderChoices> choices);

/// The local path a folder-chooser URI names: a file URI with an empty or "localhost" host gives its
/// percent-decoded path; anything else gives "".
std::string local_path_of_uri(std::string_view uri);

}  // namespace vantoro::window
