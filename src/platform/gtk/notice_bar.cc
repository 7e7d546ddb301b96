// A one-line message bar for the window's own notes about its page (a failed load, a page that is
// being reloaded). GTK's info bar with its close button; the text is never markup.
#include "platform/gtk/page_chrome.h"

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kLabelKey = "vantoro-notice-label";

void on_response(GtkInfoBar* bar, int, gpointer) { gtk_widget_hide(GTK_WIDGET(bar)); }

}  // namespace

GtkWidget* notice_bar_new() {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  gtk_widget_show(label);
  g_object_set_data(G_OBJECT(bar), kLabelKey, label);
  g_signal_connect(bar, "response", G_CALLBACK(on_response), nullptr);
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

void notice_bar_show(GtkWidget* bar, GtkMessageType type, const std::string& text) {
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), kLabelKey));
  if (label == nullptr) return;
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), type);
  gtk_widget_show(bar);
}

void notice_bar_hide(GtkWidget* bar) { gtk_widget_hide(bar); }

}  // namespace vantoro::platform::gtk
