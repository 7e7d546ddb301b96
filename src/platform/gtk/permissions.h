// What the pages of a web view may use beyond the page itself (permissions.cc, notifications.cc).
// Internal to src/platform/gtk.
//
// `own_origin` is the window's own origin (the gateway's), empty for a window without one. Only a
// document of that origin, in a page with no frame of another origin, gets anything: notifications
// at once (they reach the desktop's notification service, and a click on one brings the window
// forward); the camera, the microphone, the screen, the position and the clipboard's text from
// other programs after the user agreed in a dialog, once per origin and kind while the shell runs.
// Every refusal has a boot-log line.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace vantoro::platform::gtk {

/// Main thread. `foreign_frames` answers whether the document now shown has let a document of
/// another origin into one of its frames (WebKit does not say which frame asks).
void attach_permissions(WebKitWebView* view, GtkWindow* window, const std::string& own_origin,
                        std::function<bool()> foreign_frames);

/// Main thread: pages of `origins` may notify without asking, in every web process of the view's
/// context that starts from now on (WebKit hands a web process the list when it starts); a click
/// on one of `view`'s notifications brings `window` forward.
void attach_notifications(WebKitWebView* view, GtkWindow* window,
                          const std::vector<std::string>& origins);

}  // namespace vantoro::platform::gtk
