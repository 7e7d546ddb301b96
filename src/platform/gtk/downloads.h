// Downloads from the pages of a web view (downloads.cc): into the user's download folder under a
// free name, written under a temporary name until complete, shown in a strip at the foot of the
// window with their progress, where they went and a button that opens the folder. Internal to
// src/platform/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vantoro::platform::gtk {

/// Main thread: the downloads that `view` starts are handled here and shown at the end of `box`
/// (the window's column of widgets). Nothing to undo: the handlers go with the widgets.
void attach_downloads(GtkBox* box, WebKitWebView* view);

}  // namespace vantoro::platform::gtk
