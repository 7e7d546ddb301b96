// What a web window shows around its page, as a browser tab does. Each piece ties its state to the
// view it serves and is connected by one call from GtkWebWindow::build. Main thread.
//   load_progress.cc      a thin progress bar under the menu bar for a slow load; why a load failed
//   script_dialogs.cc     alert, confirm, prompt and beforeunload in the product's name
//   web_process_crash.cc  a page whose web process ended: reloaded, or a 重新加载 button
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/platform.h"

namespace vantoro::platform::gtk {

class GtkWebWindow;

/// Packs the progress bar and the failure notice into `box` at `position` (under the menu bar).
void show_load_progress(GtkBox* box, int position, WebKitWebView* view);
/// Why a load failed, in Chinese, from the error WebKit reports.
std::string load_failure_text(const GError* error);

/// Answers the view's script dialogs with the shell's own, each on its own.
void answer_script_dialogs(WebKitWebView* view);

/// Watches the view's web process; `page_area` is the box that holds the view.
void recover_ended_pages(WebKitWebView* view, GtkBox* page_area);
/// What shows in place of a page whose process ended, in Chinese: `hook_declined` when the window's
/// hook chose not to reload it (it had ended too often), false for a window without a hook, where
/// nothing was tried.
std::string stopped_page_text(PageProcessEnd why, bool hook_declined);

/// A one-line message bar (GtkInfoBar) with a close button, hidden until shown (notice_bar.cc).
GtkWidget* notice_bar_new();
void notice_bar_show(GtkWidget* bar, GtkMessageType type, const std::string& text);
void notice_bar_hide(GtkWidget* bar);

}  // namespace vantoro::platform::gtk
