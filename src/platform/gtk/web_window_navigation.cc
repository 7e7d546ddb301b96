// GtkWebWindow's navigation and load signals. WebKitGTK's policy decision does not say which frame
// a navigation is for; the FrameClassifier (platform/frame_classifier.h) works it out from the
// main frame's later load events, and this file only translates WebKit's signals for it.
#include <libsoup/soup.h>

#include "platform/gtk/main_thread.h"
#include "platform/gtk/web_window.h"

namespace vantoro::platform::gtk {
namespace {

GtkWebWindow* self_of(gpointer data) { return static_cast<GtkWebWindow*>(data); }

}  // namespace

void GtkWebWindow::connect_navigation_signals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  gboolean handled = FALSE;
  main_thread::guarded("navigation hook", [&] {
    GtkWebWindow* self = self_of(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // A link that wants a new window: the hook hears of it; no second webview is ever made.
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
      if (self->options_.hooks.new_window) self->options_.hooks.new_window(url);
      return;
    }
    if (!self->options_.hooks.navigation) return;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    Navigation navigation;
    navigation.url = url;
    navigation.redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    const char* method = webkit_uri_request_get_http_method(request);
    navigation.method = method != nullptr ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
      const char* referrer = soup_message_headers_get_one(headers, "Referer");
      if (referrer != nullptr) navigation.referrer = referrer;
    }
    if (self->frames_.decide(std::move(navigation), self->options_.hooks.navigation)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    handled = TRUE;
  });
  return handled;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  main_thread::guarded("new-window hook", [&] {
    GtkWebWindow* self = self_of(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->options_.hooks.new_window) self->options_.hooks.new_window(uri != nullptr ? uri : "");
  });
  return nullptr;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  main_thread::guarded("page-load hook", [&] {
    GtkWebWindow* self = self_of(data);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string url = uri != nullptr ? uri : "";
    if (event == WEBKIT_LOAD_STARTED) self->load_committed_ = false;
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->load_committed_ = true;
      self->frames_.committed(url);
    }
    // The last page's link tooltip would stay over the new page until the pointer moves; the
    // view turns tooltips on again for the next link it is over.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
      gtk_widget_set_has_tooltip(GTK_WIDGET(view), FALSE);
      gtk_widget_trigger_tooltip_query(GTK_WIDGET(view));  // takes down the one on screen
    }
    if (!self->options_.hooks.page_load) return;
    if (event == WEBKIT_LOAD_STARTED) self->options_.hooks.page_load(PageLoad::kStarted, url);
    // WebKit ends a failed load with "finished" too, naming the page that stays.
    if (event == WEBKIT_LOAD_FINISHED) {
      self->options_.hooks.page_load(self->load_committed_ ? PageLoad::kFinished : PageLoad::kFailed, url);
    }
  });
}

void GtkWebWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                            WebKitURIRequest* request, gpointer data) {
  if (resource != webkit_web_view_get_main_resource(view)) return;
  main_thread::guarded("navigation hook", [&] {
    GtkWebWindow* self = self_of(data);
    // The main frame's own request, and each redirect of it (the handler goes with the view).
    g_signal_connect_object(resource, "sent-request", G_CALLBACK(on_main_request_sent), view,
                            static_cast<GConnectFlags>(0));
    const char* uri = webkit_uri_request_get_uri(request);
    if (!self->frames_.main_frame_request(uri != nullptr ? uri : "", self->options_.hooks.navigation)) {
      webkit_web_view_stop_loading(view);
    }
  });
}

void GtkWebWindow::on_main_request_sent(WebKitWebResource*, WebKitURIRequest* request,
                                        WebKitURIResponse* redirected, gpointer view) {
  if (redirected == nullptr) return;
  main_thread::guarded("navigation hook", [&] {
    GtkWebWindow* self = of_widget(view);
    if (self == nullptr || !self->open_) return;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!self->frames_.main_frame_request(uri != nullptr ? uri : "", self->options_.hooks.navigation)) {
      webkit_web_view_stop_loading(self->view_);
    }
  });
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer data) {
  gboolean handled = FALSE;
  main_thread::guarded("navigation hook", [&] {
    GtkWebWindow* self = self_of(data);
    const std::string url = uri != nullptr ? uri : "";
    // A main-frame load that the content rules stopped before it was requested (an unloadable
    // host, or a redirect there): now it is known to be the main frame's. WebKit names the URL
    // that redirected, not the one the rules stopped.
    const bool blocked = error != nullptr && error->domain == WEBKIT_POLICY_ERROR;
    if (self->options_.hooks.navigation) {
      self->frames_.main_frame_failed(url, blocked, self->options_.hooks.navigation);
    }
    // A load stopped by the rules or by this window: the page stays as it was, without WebKit's
    // error page.
    if (error != nullptr &&
        (error->domain == WEBKIT_POLICY_ERROR ||
         g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))) {
      handled = TRUE;
    }
  });
  return handled;
}

void GtkWebWindow::on_title(GObject* object, GParamSpec*, gpointer data) {
  main_thread::guarded("title hook", [&] {
    GtkWebWindow* self = self_of(data);
    if (!self->options_.hooks.title_changed) return;
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
    self->options_.hooks.title_changed(title != nullptr ? title : "");
  });
}

}  // namespace vantoro::platform::gtk
