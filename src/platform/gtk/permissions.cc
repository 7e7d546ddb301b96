// Permission requests of the pages: asked in a dialog of the window, answered once per origin and
// kind for the rest of the run, or refused with a boot-log line. Each dialog has its own response
// (no nested loop); requests of one kind that come while its dialog is open wait for its answer.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "config/app_config.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/permissions.h"

namespace vantoro::platform::gtk {
namespace {

struct Guard {
  GtkWindow* window;
  std::string own_origin;
  std::function<bool()> foreign_frames;
};

// A dialog that is open, with every request waiting for its answer.
struct Pending {
  GtkWidget* dialog = nullptr;
  std::string key, origin, what;
  std::vector<WebKitPermissionRequest*> requests;
};

// Answers of this run ("origin|kind" -> allowed) and the open dialogs. Main thread only.
std::map<std::string, bool>& answers() {
  static auto* map = new std::map<std::string, bool>;
  return *map;
}
std::map<std::string, Pending*>& pending() {
  static auto* map = new std::map<std::string, Pending*>;
  return *map;
}

std::string origin_of(const char* uri) {
  if (uri == nullptr) return "";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return "";
  char* text = webkit_security_origin_to_string(origin);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

// What the request asks for, in words for the dialog and the log; empty for a kind this window
// never grants.
std::string what_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "获取你的位置";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "读取剪贴板中其他程序的内容";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return "共享你的屏幕";
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return "使用你的摄像头和麦克风";
    if (video) return "使用你的摄像头";
    return "使用你的麦克风";
  }
  return "";
}

std::string kind_name(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "显示通知";
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "锁定鼠标指针";
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "列出摄像头和麦克风";
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "播放加密媒体";
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "访问其他网站的数据";
  return G_OBJECT_TYPE_NAME(request);
}

void refuse(WebKitPermissionRequest* request, const std::string& origin, const std::string& what,
            const std::string& why) {
  webkit_permission_request_deny(request);
  boot_log("已拒绝 " + (origin.empty() ? std::string("页面") : origin) + " " + what + "的请求（" +
           why + "）");
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  main_thread::guarded("permission answer", [&] {
    auto* p = static_cast<Pending*>(data);
    const bool allowed = response == GTK_RESPONSE_ACCEPT;
    // Only a press on one of the two buttons is an answer to remember; a dialog closed otherwise
    // refuses this time and asks again next time.
    if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
      answers()[p->key] = allowed;
    }
    boot_log(std::string(allowed ? "用户允许 " : "用户拒绝 ") + p->origin + " " + p->what);
    for (WebKitPermissionRequest* request : p->requests) {
      if (allowed) {
        webkit_permission_request_allow(request);
      } else {
        webkit_permission_request_deny(request);
      }
      g_object_unref(request);
    }
    p->requests.clear();
    pending().erase(p->key);
    g_signal_handlers_disconnect_by_data(dialog, p);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    delete p;
  });
}

// The window went with the dialog open: the waiting requests are refused.
void on_dialog_destroyed(GtkWidget* dialog, gpointer data) {
  on_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT, data);
}

void ask(Guard* guard, WebKitPermissionRequest* request, const std::string& origin,
         const std::string& what, const std::string& key) {
  auto found = pending().find(key);
  if (found != pending().end()) {
    found->second->requests.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
    return;
  }
  auto* p = new Pending;
  p->key = key;
  p->origin = origin;
  p->what = what;
  p->requests.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
  GtkWidget* dialog = gtk_message_dialog_new(guard->window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             ("页面请求" + what).c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      (origin + " 的页面请求" + what + "。你的回答在本次运行期间对这个来源有效。").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::kProductName).c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "拒绝", GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "允许", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  p->dialog = dialog;
  pending()[key] = p;
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), p);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), p);
  boot_log("询问用户：" + origin + " " + what);
  gtk_widget_show_all(dialog);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  main_thread::guarded("permission request", [&] {
    auto* guard = static_cast<Guard*>(data);
    const std::string origin = origin_of(webkit_web_view_get_uri(view));
    const bool notification = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
    const std::string what = notification ? kind_name(request) : what_of(request);
    if (what.empty()) {
      refuse(request, origin, kind_name(request), "窗口不提供");
      return;
    }
    if (guard->own_origin.empty() || origin != guard->own_origin) {
      refuse(request, origin, what, "不是网关的页面");
      return;
    }
    if (guard->foreign_frames && guard->foreign_frames()) {
      refuse(request, origin, what, "页面中有其他来源的框架，无法确定是谁在请求");
      return;
    }
    // The gateway's pages may notify without asking the user (a web process that started before
    // the window knew its origin has not had the permission handed in: it asks).
    if (notification) {
      webkit_permission_request_allow(request);
      return;
    }
    const std::string key = origin + "|" + what;
    auto known = answers().find(key);
    if (known != answers().end()) {
      if (known->second) {
        webkit_permission_request_allow(request);
      } else {
        refuse(request, origin, what, "用户在本次运行中已拒绝");
      }
      return;
    }
    ask(guard, request, origin, what, key);
  });
  return TRUE;
}

}  // namespace

void attach_permissions(WebKitWebView* view, GtkWindow* window, const std::string& own_origin,
                        std::function<bool()> foreign_frames) {
  // Voice input and video calls need the media devices at all; each use is asked for above.
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  auto* guard = new Guard{window, own_origin, std::move(foreign_frames)};
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), guard,
                        [](gpointer data, GClosure*) { delete static_cast<Guard*>(data); },
                        static_cast<GConnectFlags>(0));
}

}  // namespace vantoro::platform::gtk
