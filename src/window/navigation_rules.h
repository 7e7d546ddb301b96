// What the main window does with a navigation of its webview, and where a navigate request leads:
// pure rules over the navigation's facts, the gateway's base and the view state, so that they are
// tested without a window. `MainWindow` carries the verdicts out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace vantoro::platform {
struct Navigation;
}

namespace vantoro::window {

struct ViewState;

struct NavigationVerdict {
  enum class Kind {
    kLoad,            // the webview loads it
    kCancel,          // cancelled, nothing said
    kMisread,         // cancelled: the parser reads another scheme, host or port than written
    kRefusedCommand,  // cancelled: a command URL that is not the gateway page's own mode request
    kApplyMode,       // cancelled: the gateway page's mode request, carried out by the window
    kThroughGateway,  // cancelled: a known application host's page, loaded through the gateway
  };
  Kind kind = Kind::kCancel;
  /// kRefusedCommand: why; kApplyMode: the command URL's query, still encoded; kThroughGateway:
  /// the page on the gateway (with the cache-busting pair).
  std::string detail;
};

/// The verdict on `navigation` in the main window showing the gateway at `base` with `view`:
/// - a URL the parser cannot read, or reads as another scheme, host or port than the web engine
///   would, loads nothing;
/// - the command host: only the command URL, asked by the gateway's own page (a plain GET of the
///   main frame, no redirect, started by that page; without a Referer only while no frame of
///   another origin was let in), is a mode request, and only once its frame is known;
/// - the shell's own pages (page and asset schemes and hosts): while one of them is shown any load
///   of one of them, else only the shell's own main-frame loads;
/// - a frame never loads a known application host, and a main-frame navigation there is reloaded
///   through the gateway;
/// - anything else loads when its scheme is allowed.
NavigationVerdict judge_navigation(std::string_view base, const ViewState& view,
                                   const platform::Navigation& navigation);

/// True for the shell's own pages (the boot page, the update page: the embedded-page and asset
/// schemes and hosts), which only the shell opens and which are never a page of the gateway's.
bool is_shell_page(const url::Url& url);

/// Where a navigate request leads, worked out from its text alone (any thread: a control line's
/// text may be long, and the main thread need not parse it).
struct Destination {
  bool mode_page = true;          // the text was blank
  std::string upstream;           // the application's origin, or empty
  std::optional<url::Url> page;   // the application's page on the gateway, when it parses
};
Destination destination(std::string_view base, const std::string& origin);

}  // namespace vantoro::window
