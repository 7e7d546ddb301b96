// Notifications of the pages. WebKit shows them through the desktop's notification service
// (org.freedesktop.Notifications on the session bus) and tells the page of a click; this file
// allows them for the window's own origin and brings the window forward on a click.
#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/permissions.h"

namespace vantoro::platform::gtk {
namespace {

// The origins allowed in this process (every window's own), for each web process WebKit starts.
std::set<std::string>& allowed() {
  static auto* origins = new std::set<std::string>;
  return *origins;
}

void put_in_force(WebKitWebContext* context) {
  GList* list = nullptr;
  for (const std::string& origin : allowed()) {
    WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str());
    if (o != nullptr) list = g_list_prepend(list, o);
  }
  webkit_web_context_initialize_notification_permissions(context, list, nullptr);
  g_list_free_full(list, [](gpointer o) { webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(o)); });
}

void on_initialize(WebKitWebContext* context, gpointer) {
  main_thread::guarded("notification permissions", [&] {
    put_in_force(context);
  });
}

void on_clicked(WebKitNotification* notification, gpointer window) {
  main_thread::guarded("notification clicked", [&] {
    const char* title = webkit_notification_get_title(notification);
    boot_log(std::string("通知被点击：") + (title != nullptr ? title : ""));
    gtk_window_present(GTK_WINDOW(window));
  });
}

gboolean on_show(WebKitWebView*, WebKitNotification* notification, gpointer window) {
  main_thread::guarded("notification", [&] {
    g_signal_connect_object(notification, "clicked", G_CALLBACK(on_clicked), window,
                            static_cast<GConnectFlags>(0));
  });
  return FALSE;  // WebKit shows it
}

}  // namespace

void attach_notifications(WebKitWebView* view, GtkWindow* window,
                          const std::vector<std::string>& origins) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  static bool connected = false;
  if (!connected) {
    connected = true;
    g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize), nullptr);
  }
  bool added = false;
  for (const std::string& origin : origins) {
    if (!origin.empty() && allowed().insert(origin).second) added = true;
  }
  // For the web processes that start from now on (a running one keeps the list it started with).
  if (added) put_in_force(context);
  g_signal_connect_object(view, "show-notification", G_CALLBACK(on_show), window,
                          static_cast<GConnectFlags>(0));
}

}  // namespace vantoro::platform::gtk
