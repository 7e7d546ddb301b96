// What no page may do by itself in a shell window: install a service worker (one would outlive the
// page, answer the gateway's own addresses and survive restarts), open the print dialog without
// the user having just done something in the window (one print per click or key press, never from
// a frame of another origin), or come back from the back/forward cache: a restored document would
// skip the navigation policy for the frames it holds.
#include <chrono>
#include <cstring>

#include "common/log.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/web_window.h"

namespace vantoro::platform::gtk {
namespace {

// How long a click or a key press in the view lets a page print: a button's handler may first
// fetch what it prints, as a browser's transient user activation allows.
constexpr auto kPrintAfterInput = std::chrono::seconds(5);

GtkWebWindow* self_of(gpointer data) { return static_cast<GtkWebWindow*>(data); }

// WebKit's print request names no frame: a frame whose top window is of another origin cannot
// print at all, so a click in the page is never spent on a dialog that a foreign frame asked for.
constexpr const char* kForeignFramePrint = R"JS((function () {
  if (window === window.top) return;
  try { void window.top.location.href; return; } catch (e) {}
  Object.defineProperty(window, "print", {value: function () {}, writable: false, configurable: false});
})();)JS";

void keep_foreign_frames_from_printing(WebKitWebView* view) {
  WebKitUserScript* script = webkit_user_script_new(
      kForeignFramePrint, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

void turn_off_service_workers(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "ServiceWorkers") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

void on_registrations_cleared(GObject* manager, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                &error)) {
    diag(std::string("旧的 Service Worker 注册未能删除：") + (error ? error->message : "?"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  // The clearing runs in the network process and may end after the window is up: say when it has.
  boot_log("旧的 Service Worker 注册已删除");
}

// Once per process, when the first view exists (the website data manager cannot clear anything
// before that): the registrations an earlier version, or a page before this rule, left in the
// profile. The feature is off in every view as well, so none comes into play meanwhile.
void forget_service_workers(WebKitWebView* view) {
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebsiteDataManager* manager =
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS, 0,
                                    nullptr, on_registrations_cleared, nullptr);
}

}  // namespace

void GtkWebWindow::connect_page_limits() {
  turn_off_service_workers(webkit_web_view_get_settings(view_));
  forget_service_workers(view_);
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_), FALSE);
  keep_foreign_frames_from_printing(view_);
  // Before the view's own handlers: the input is noted and then goes on as usual.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_user_input), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_user_input), this);
  g_signal_connect(view_, "touch-event", G_CALLBACK(on_user_input), this);
  g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
}

gboolean GtkWebWindow::on_user_input(GtkWidget*, GdkEvent*, gpointer data) {
  self_of(data)->last_user_input_ = std::chrono::steady_clock::now();
  return FALSE;
}

gboolean GtkWebWindow::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  gboolean refused = TRUE;
  main_thread::guarded("print request", [&] {
    GtkWebWindow* self = self_of(data);
    const auto since = std::chrono::steady_clock::now() - self->last_user_input_;
    if (self->last_user_input_.time_since_epoch().count() != 0 && since <= kPrintAfterInput) {
      // One input, one dialog: the next print needs the user again.
      self->last_user_input_ = {};
      refused = FALSE;  // WebKit shows its print dialog
      return;
    }
    diag("网页未经用户操作请求打印，已忽略");
  });
  return refused;
}

}  // namespace vantoro::platform::gtk
