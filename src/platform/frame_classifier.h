// FrameClassifier: which frame a webview navigation is for, for a webview that does not say when it
// asks for the decision (WebKitGTK's policy decision names no frame).
//
// Every navigation is first put to the navigation hook as a sub-frame's would be; the hook's answer
// for a sub-frame has no side effects, so asking early is safe. When the main frame's load then
// begins with that URL (its first request, a redirect of it, or the content rules stopping it), the
// same navigation is put to the hook again, as the main frame's, and a "no" stops that load.
//
// The classifier also tells the hook whether a document of another origin was let into a frame of
// the current document (`Navigation::foreign_frames`): a navigation whose frame is not known counts
// as a sub-frame's until the main frame's load claims it.
//
// A navigation to an unloadable host goes on even when the hook refuses it as a sub-frame: the
// content rules stop its request before it leaves, and only then is it known which frame it was
// for. Without rules in force for that host (none yet, or the host is new in a list whose rules
// still compile while the older ones hold) it is refused at once, whatever the hook says, so
// nothing is ever requested from such a host.
//
// No toolkit type: the backend feeds it the webview's events. Main thread only (one per webview).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vantoro::platform {

class FrameClassifier {
 public:
  using Hook = std::function<bool(const Navigation&)>;

  /// `kept`: how many navigations allowed as a sub-frame's are remembered for the main frame's
  /// second question (the oldest goes first).
  explicit FrameClassifier(std::size_t kept = 32) : kept_(kept) {}

  /// The window itself loads `url` in the main frame (its initial page, Window::navigate): the
  /// navigation with exactly this URL is the shell's own, and of the main frame.
  void own_load(std::string url) { own_load_ = std::move(url); }

  /// The hosts never loaded from (serialised as in a URL: lower case, IPv6 in brackets), from now
  /// on. Rules already in force keep stopping the hosts of the list they were made for.
  void set_unloadable_hosts(std::vector<std::string> hosts) { unloadable_hosts_ = std::move(hosts); }
  /// True: the rules for the list set last are now in force in the webview; false: none are.
  void set_rules_active(bool active) {
    rules_active_ = active;
    ruled_hosts_ = active ? unloadable_hosts_ : std::vector<std::string>{};
  }
  bool rules_active() const { return rules_active_; }
  /// True when `url`'s host is one of the unloadable hosts.
  bool unloadable(std::string_view url) const { return listed(unloadable_hosts_, url); }
  /// True when the rules in force stop documents of `url`'s host.
  bool ruled(std::string_view url) const { return rules_active_ && listed(ruled_hosts_, url); }

  /// The main frame committed a document at `url`: the document of every later navigation.
  void committed(std::string url);
  const std::string& document_url() const { return document_url_; }
  /// True when a document of another origin was let into a frame of the current document.
  bool has_foreign_frames() const { return foreign_ > 0; }

  /// A navigation action of the webview, frame unknown. Fills in `document_url`, `by_shell`,
  /// `frame_known` and `foreign_frames`, asks `hook` and answers whether the webview lets the
  /// navigation go on.
  bool decide(Navigation navigation, const Hook& hook);

  /// The main frame's own request for `url` has begun (first request or redirect): a navigation
  /// decided before its frame was known is asked again, as the main frame's. False: stop the load.
  bool main_frame_request(std::string_view url, const Hook& hook);

  /// A load of the main frame failed at `url`; `blocked` when the webview says a rule or policy
  /// stopped it. When the content rules stopped it at an unloadable host, the hook now hears that
  /// navigation as the main frame's; its answer changes nothing. A redirect the rules stopped is
  /// reported at the URL that redirected: it is the newest redirect to an unloadable host decided
  /// while that URL was the main frame's request.
  void main_frame_failed(std::string_view url, bool blocked, const Hook& hook);

 private:
  std::size_t kept_;
  static bool listed(const std::vector<std::string>& hosts, std::string_view url);
  /// True when the webview must not even start a document request for `url`.
  bool refused_at_once(std::string_view url) const { return unloadable(url) && !ruled(url); }

  std::vector<std::string> unloadable_hosts_;
  std::vector<std::string> ruled_hosts_;  // the list the rules in force were made for
  bool rules_active_ = false;
  struct Unclassified {
    Navigation navigation;
    bool foreign;              // counted in foreign_
    std::string main_request;  // the main frame's request when it was decided
  };
  /// True when `url` would load a document of another origin than the main frame's document.
  bool foreign_to_document(std::string_view url) const;

  // Navigations allowed before their frame was known, oldest first.
  std::deque<Unclassified> unclassified_;
  // Navigations of another origin let into the current document that are not known to be the
  // main frame's (an entry that falls out of unclassified_ stays counted).
  std::size_t foreign_ = 0;
  std::string own_load_;      // the window's own latest load, until its navigation decision
  std::string main_request_;  // the URL the main frame's load requested last
  std::string document_url_;  // the document the main frame shows
};

}  // namespace vantoro::platform
