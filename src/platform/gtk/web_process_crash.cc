// A view whose web process ended (a crash, the memory limit, a kill). The window's hook decides:
// it loads the page again (a notice says so over the page until the next load), or it leaves the
// choice to the user, and the window shows in place of the page that it stopped, with a 重新加载
// button. Without a hook (a window of the shell's own pages) that page shows and its button reloads
// what the view showed.
#include <string>

#include "common/log.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/page_chrome.h"
#include "platform/gtk/web_window.h"

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kStateKey = "vantoro-process-recovery";

struct Recovery {
  WebKitWebView* view = nullptr;  // not referenced: the state goes with the view
  GtkWidget* notice = nullptr;    // referenced
  GtkWidget* stopped = nullptr;   // referenced: what shows in place of the page
  GtkWidget* label = nullptr;
  GtkWidget* button = nullptr;
  // The reload the hook started after an end, while it has not begun loading; and the message
  // the notice shows once it has loaded.
  bool reload_starting = false;
  bool reload_loading = false;
  std::string reloaded_text;
};

void drop(gpointer data) {
  auto* state = static_cast<Recovery*>(data);
  g_object_unref(state->notice);
  g_object_unref(state->stopped);
  delete state;
}

Recovery* state_of(gpointer data) { return static_cast<Recovery*>(data); }

PageProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return PageProcessEnd::kOutOfMemory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return PageProcessEnd::kTerminated;
    default: return PageProcessEnd::kCrashed;
  }
}

std::string why_text(PageProcessEnd why) {
  switch (why) {
    case PageProcessEnd::kOutOfMemory: return "页面占用的内存超出了限制";
    case PageProcessEnd::kTerminated: return "页面进程被终止";
    default: return "页面进程意外结束";
  }
}

void page_back(Recovery* state) {
  if (!gtk_widget_get_visible(state->stopped)) return;
  gtk_widget_hide(state->stopped);
  gtk_widget_show(GTK_WIDGET(state->view));
  gtk_widget_grab_focus(GTK_WIDGET(state->view));
}

void on_reload_clicked(GtkButton*, gpointer data) {
  main_thread::guarded("page reload", [&] {
    Recovery* state = state_of(data);
    page_back(state);
    GtkWebWindow* window = GtkWebWindow::of_widget(state->view);
    if (window != nullptr && window->hooks().reload_requested) {
      window->hooks().reload_requested();
    } else {
      webkit_web_view_reload(state->view);
    }
  });
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  main_thread::guarded("page process hook", [&] {
    Recovery* state = state_of(data);
    const PageProcessEnd why = end_of(reason);
    GtkWebWindow* window = GtkWebWindow::of_widget(view);
    bool reloading = false;
    const bool hooked = window != nullptr && window->hooks().page_process_ended;
    if (hooked) {
      reloading = window->hooks().page_process_ended(why);
    } else {
      diag(why_text(why));
    }
    if (reloading) {
      page_back(state);
      notice_bar_show(state->notice, GTK_MESSAGE_WARNING, why_text(why) + "，正在重新加载……");
      state->reload_starting = true;
      state->reload_loading = false;
      state->reloaded_text = why_text(why) + "，页面已重新加载。";
      return;
    }
    state->reload_starting = state->reload_loading = false;
    notice_bar_hide(state->notice);
    gtk_label_set_text(GTK_LABEL(state->label), stopped_page_text(why, hooked).c_str());
    gtk_widget_hide(GTK_WIDGET(view));
    gtk_widget_show(state->stopped);
    gtk_widget_grab_focus(state->button);
  });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  main_thread::guarded("page process hook", [&] {
    Recovery* state = state_of(data);
    // Any load brings the page area back (a navigation the shell or the gateway chose). The
    // notice stays over the reloaded page until the next load, as the user may not have seen it.
    if (event == WEBKIT_LOAD_STARTED) {
      page_back(state);
      if (state->reload_starting) {
        state->reload_starting = false;
        state->reload_loading = true;
      } else {
        state->reload_loading = false;
        notice_bar_hide(state->notice);
      }
    }
    if (event == WEBKIT_LOAD_FINISHED && state->reload_loading) {
      state->reload_loading = false;
      notice_bar_show(state->notice, GTK_MESSAGE_WARNING, state->reloaded_text);
    }
  });
}

}  // namespace

std::string stopped_page_text(PageProcessEnd why, bool hook_declined) {
  if (hook_declined) return why_text(why) + "。\n它在一分钟内多次结束，没有再自动重新加载。";
  return why_text(why) + "。\n点击“重新加载”再次打开页面。";
}

void recover_ended_pages(WebKitWebView* view, GtkBox* page_area) {
  auto* state = new Recovery;
  state->view = view;
  state->notice = GTK_WIDGET(g_object_ref_sink(notice_bar_new()));
  gtk_box_pack_start(page_area, state->notice, FALSE, FALSE, 0);
  gtk_box_reorder_child(page_area, state->notice, 0);

  GtkWidget* stopped = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_halign(stopped, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(stopped, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(stopped, TRUE);
  state->label = gtk_label_new(nullptr);
  gtk_label_set_justify(GTK_LABEL(state->label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(state->label), TRUE);
  state->button = gtk_button_new_with_label("重新加载");
  gtk_widget_set_halign(state->button, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(stopped), state->label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(stopped), state->button, FALSE, FALSE, 0);
  gtk_widget_show(state->label);
  gtk_widget_show(state->button);
  gtk_widget_set_no_show_all(stopped, TRUE);
  state->stopped = GTK_WIDGET(g_object_ref_sink(stopped));
  gtk_box_pack_start(page_area, stopped, TRUE, TRUE, 0);
  g_signal_connect(state->button, "clicked", G_CALLBACK(on_reload_clicked), state);

  g_object_set_data_full(G_OBJECT(view), kStateKey, state, drop);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
}

}  // namespace vantoro::platform::gtk
