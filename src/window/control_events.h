// Control lines from the gateway's standard output: refresh, navigate, pick a working folder.
//
// `watch_events` is the body of the control-event reader thread; it takes one line at a time, in
// order, and each line acts on the page the lines before it left. Refresh and navigate lines go
// through the MainWindow's GatewayLink, carried out on the main thread in line order; the reader never runs
// ahead of the main thread: a navigate line returns once its page's navigation is in the webview
// (for a blank one, the mode page after its settings answer), a refresh goes to the page current
// when its turn comes (after that page has loaded), and refresh lines that arrive while a refresh is
// still under way are absorbed by it. With the bounded line channel (which holds control lines
// only), a gateway that floods its stdout with them therefore waits on its own pipe, and the shell's
// memory stays flat; only while the reader waits for a gateway answer (the mode page's settings)
// is the bound lifted to its higher ceiling, so that the gateway is never held up then.
// A folder choice (`pick_directory`) only opens its dialog: the answer is posted when that dialog
// closes, so a dialog never holds up later lines nor another dialog. A few folder dialogs may be
// open at once; later requests wait their turn and open as earlier dialogs close.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "runtime/control_line.h"

namespace vantoro::window {

class MainWindow;

using runtime::ControlLine;
using runtime::classify_control_line;

/// The folder choices of one reader: the dialogs open, the requests waiting for a dialog, and the
/// refusals (requests beyond the waiting room, answered as cancelled) still to be posted.
/// Thread-safe.
class FolderChoices {
 public:
  /// At most this many folder dialogs are open at once.
  static constexpr int kMaxOpen = 3;
  /// At most this many requests, with at most kMaxWaitingBytes of ids, wait for a dialog.
  static constexpr int kMaxWaiting = 256;
  static constexpr size_t kMaxWaitingBytes = 8u << 20;
  /// At most this many refusals, with at most kMaxRefusalBytes of ids, wait to be posted; a request
  /// beyond that goes unanswered, as an answer that cannot be delivered would.
  static constexpr int kMaxRefusals = 256;
  static constexpr size_t kMaxRefusalBytes = 8u << 20;

  enum class Place { kOpen, kWaiting, kRefused, kDropped };
  /// Finds a place for request `id`: a dialog now, a place in the waiting room, a refusal, or none.
  Place arrive(const std::string& id);
  /// A dialog has closed: the next waiting request, which takes over its place, or nothing.
  std::optional<std::string> closed();
  /// A refusal has been posted (or failed).
  void refused(size_t id_bytes);
  int open() const;
  int waiting() const;
  int refusals() const;

 private:
  mutable std::mutex mutex_;
  int open_ = 0;
  std::deque<std::string> waiting_;
  size_t waiting_bytes_ = 0;
  int refusals_ = 0;
  size_t refusal_bytes_ = 0;
};

/// Thread body: handles control lines until the channel closes. Uses `main`'s GatewayLink alone.
void watch_events(Receiver<std::string> rx, std::shared_ptr<MainWindow> main);

/// Any thread (the link alone). Shows the folder chooser (parented to the main window when there is
/// one) and returns at once;
/// when it closes, {"id": id, "path": chosen path or ""} is posted to the gateway from the blocking
/// pool. With kMaxOpen dialogs open the request waits, and its dialog opens when one of them has
/// closed; only with the waiting room full too no dialog opens and the answer is
/// {"id": id, "path": ""} at once. The answer's outcome and any failure are ignored.
void pick_directory(const std::shared_ptr<MainWindow>& main, const std::string& id,
                    std::shared_ptr<FolderChoices> choices);

/// The local path a folder-chooser URI names: a file URI with an empty or "localhost" host gives its
/// percent-decoded path; anything else gives "".
std::string local_path_of_uri(std::string_view uri);

}  // namespace vantoro::window
