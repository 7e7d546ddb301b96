// Load progress and load failures of a view. A load that is still under way after about a third
// of a second shows a thin bar under the menu bar, fed by WebKit's estimate, until it ends; a
// failed load says why in a notice above the page, in Chinese, and the page shown before stays
// (WebKit's own error page, in English, is never shown). Loads that the rules, the navigation
// policy or the shell stopped, and downloads, are not failures: they are told apart before this
// handler runs (web_window_navigation.cc) and left alone here too.
#include <libsoup/soup.h>

#include <string>

#include "common/log.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/page_chrome.h"

namespace vantoro::platform::gtk {
namespace {

constexpr guint kShowAfterMs = 330;
constexpr const char* kStateKey = "vantoro-load-progress";
constexpr const char* kBarCss =
    "progressbar trough, progressbar progress { min-height: 3px; border: none; border-radius: 0; }";

struct LoadProgress {
  GtkWidget* bar = nullptr;     // GtkProgressBar, referenced
  GtkWidget* notice = nullptr;  // notice bar, referenced
  guint timer = 0;
  bool loading = false;
};

void drop(gpointer data) {
  auto* state = static_cast<LoadProgress*>(data);
  if (state->timer != 0) g_source_remove(state->timer);
  g_object_unref(state->bar);
  g_object_unref(state->notice);
  delete state;
}

LoadProgress* state_of(gpointer data) { return static_cast<LoadProgress*>(data); }

void set_fraction(LoadProgress* state, WebKitWebView* view) {
  // WebKit starts its estimate at 0.1; a sliver shows from the first moment either way.
  const double estimate = webkit_web_view_get_estimated_load_progress(view);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(state->bar), estimate < 0.05 ? 0.05 : estimate);
}

void stop(LoadProgress* state) {
  state->loading = false;
  if (state->timer != 0) {
    g_source_remove(state->timer);
    state->timer = 0;
  }
  gtk_widget_hide(state->bar);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  main_thread::guarded("load progress", [&] {
    LoadProgress* state = state_of(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        state->loading = true;
        if (state->timer == 0 && !gtk_widget_get_visible(state->bar)) {
          state->timer = g_timeout_add(kShowAfterMs, [](gpointer d) -> gboolean {
            LoadProgress* s = state_of(d);
            s->timer = 0;
            if (s->loading) gtk_widget_show(s->bar);
            return G_SOURCE_REMOVE;
          }, state);
        }
        set_fraction(state, view);
        break;
      case WEBKIT_LOAD_COMMITTED:
        // A new page is shown: an earlier failure is no longer about it.
        notice_bar_hide(state->notice);
        break;
      case WEBKIT_LOAD_FINISHED:
        stop(state);
        break;
      default:
        break;
    }
  });
}

void on_progress(GObject* object, GParamSpec*, gpointer data) {
  LoadProgress* state = state_of(data);
  if (state->loading) set_fraction(state, WEBKIT_WEB_VIEW(object));
}

bool not_a_failure(const GError* error) {
  return error == nullptr || error->domain == WEBKIT_POLICY_ERROR ||
         error->domain == WEBKIT_DOWNLOAD_ERROR ||
         g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  gboolean handled = FALSE;
  main_thread::guarded("load failure", [&] {
    LoadProgress* state = state_of(data);
    stop(state);
    if (not_a_failure(error)) return;
    const std::string text = "页面加载失败：" + load_failure_text(error);
    notice_bar_show(state->notice, GTK_MESSAGE_ERROR, text);
    // The library's own words and codes, for whoever reads the log.
    diag(text + "（" + g_quark_to_string(error->domain) + " " + std::to_string(error->code) + "：" +
         (error->message != nullptr ? error->message : "") + "）");
    handled = TRUE;  // no error page of WebKit's: the page shown before stays
  });
  return handled;
}

}  // namespace

std::string load_failure_text(const GError* error) {
  if (error == nullptr) return "原因不明";
  if (error->domain == G_RESOLVER_ERROR) return "找不到服务器（域名无法解析）";
  if (error->domain == G_TLS_ERROR) return "无法建立安全连接";
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return "服务器拒绝了连接";
      case G_IO_ERROR_TIMED_OUT: return "连接超时";
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_NOT_FOUND: return "无法访问服务器所在的网络";
      case G_IO_ERROR_BROKEN_PIPE:
      case G_IO_ERROR_NOT_CONNECTED: return "连接意外中断";
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED: return "代理服务器无法使用";
      case G_IO_ERROR_NOT_FOUND: return "文件不存在";
      case G_IO_ERROR_PERMISSION_DENIED: return "没有访问权限";
      default: break;
    }
  }
  if (error->domain == SOUP_SESSION_ERROR) {
    switch (error->code) {
      case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS: return "重定向次数过多";
      case SOUP_SESSION_ERROR_MESSAGE_ALREADY_IN_QUEUE: break;
      default: return "服务器的回答无法读取";
    }
  }
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_TRANSPORT: return "无法连接到服务器";
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return "不支持这种网址";
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return "文件不存在";
      default: break;
    }
  }
  return "网络错误";
}

void show_load_progress(GtkBox* box, int position, WebKitWebView* view) {
  auto* state = new LoadProgress;
  state->bar = GTK_WIDGET(g_object_ref_sink(gtk_progress_bar_new()));
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kBarCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(state->bar), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_set_no_show_all(state->bar, TRUE);
  state->notice = GTK_WIDGET(g_object_ref_sink(notice_bar_new()));
  gtk_box_pack_start(box, state->bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(box, state->bar, position);
  gtk_box_pack_start(box, state->notice, FALSE, FALSE, 0);
  gtk_box_reorder_child(box, state->notice, position + 1);
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, drop);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(on_progress), state);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
}

}  // namespace vantoro::platform::gtk
