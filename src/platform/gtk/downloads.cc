// Downloads of one web view. WebKit writes the file to a hidden temporary name that this file made
// (so that no other file is ever opened for writing), and only a complete file is moved to its
// final name, with link(2), which never replaces an existing file: the next free name is taken
// instead (platform/download_names.h). A failed or cancelled download leaves nothing behind.
#include "platform/gtk/downloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/download_names.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kStripKey = "vantoro-download-strip";
constexpr guint kRowsShown = 4;

struct Strip {
  GtkWidget* area;  // a vertical box: one row per download
  WebKitWebView* view;
};

// One download and its row. Lives from download-started to finished (which comes last, after
// failed too); it holds its own references on the widgets it changes, so that a window closed
// while a download runs takes nothing away from under it.
struct Entry {
  WebKitDownload* download = nullptr;
  GtkWidget* row = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* dismiss = nullptr;
  std::string name;    // the safe name, before numbering
  std::string folder;  // the download folder
  std::string temp;    // the temporary file; empty until made
  std::string refusal; // why this download was stopped before it began
  bool failed = false;
};

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string size_text(double bytes) {
  char buffer[32];
  if (bytes < 1024.0 * 1024.0) {
    std::snprintf(buffer, sizeof(buffer), "%.0f KB", bytes / 1024.0);
  } else if (bytes < 1024.0 * 1024.0 * 1024.0) {
    std::snprintf(buffer, sizeof(buffer), "%.1f MB", bytes / (1024.0 * 1024.0));
  } else {
    std::snprintf(buffer, sizeof(buffer), "%.2f GB", bytes / (1024.0 * 1024.0 * 1024.0));
  }
  return buffer;
}

// A reason in Chinese for a failed file operation.
std::string reason_of(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足";
    case EACCES:
    case EPERM: return "没有写入权限";
    case EROFS: return "文件夹是只读的";
    case ENOENT:
    case ENOTDIR: return "文件夹不存在";
    case ENAMETOOLONG: return "文件名太长";
    default: return std::string("系统错误 ") + std::to_string(error);
  }
}

void set_text(Entry* e, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(e->label), text.c_str());
  gtk_widget_set_tooltip_text(e->label, text.c_str());
}

void remove_temp(Entry* e) {
  if (!e->temp.empty() && ::unlink(e->temp.c_str()) != 0 && errno != ENOENT) {
    diag("下载的临时文件无法删除：" + e->temp + "：" + std::strerror(errno));
  }
  e->temp.clear();
}

// Where `row`'s folder is: for the open button.
void on_open_folder(GtkButton* button, gpointer) {
  main_thread::guarded("download folder", [&] {
    const char* folder = static_cast<const char*>(g_object_get_data(G_OBJECT(button), "folder"));
    if (folder == nullptr) return;
    GFile* file = g_file_new_for_path(folder);
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GAppLaunchContext* context =
        G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
    hand_down_inherited_environment(context);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, context, &error)) {
      const std::string text = std::string("无法打开文件夹 ") + folder + "：" +
                               (error != nullptr ? error->message : "没有能打开它的程序");
      boot_log(text);
      gtk_widget_set_tooltip_text(GTK_WIDGET(button), text.c_str());
      if (error != nullptr) g_error_free(error);
    } else {
      boot_log(std::string("打开下载文件夹：") + folder);
    }
    g_object_unref(context);
    g_free(uri);
  });
}

void on_dismiss(GtkButton*, gpointer row) { gtk_widget_destroy(GTK_WIDGET(row)); }

void on_cancel(GtkButton*, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  // Before the server's answer the download has no name yet.
  e->refusal = "已取消下载 " + (e->name.empty() ? std::string("文件") : e->name);
  webkit_download_cancel(e->download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  main_thread::guarded("download destination", [&] {
    auto* e = static_cast<Entry*>(data);
    e->name = safe_download_name(suggested != nullptr ? suggested : "");
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    e->folder = download_folder(configured != nullptr ? configured : "", g_get_home_dir(), is_folder);
    set_text(e, "正在下载 " + e->name);
    if (!is_folder(e->folder)) {
      e->refusal = "下载 " + e->name + " 失败：下载文件夹 " + e->folder + " 不存在";
      webkit_download_cancel(download);
      return;
    }
    std::string path = e->folder + "/" + temp_name_template(e->name);
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    const int fd = ::mkstemps(buffer.data(), static_cast<int>(kTempSuffix.size()));
    if (fd < 0) {
      e->refusal = "下载 " + e->name + " 失败：无法写入下载文件夹 " + e->folder + "（" +
                   reason_of(errno) + "）";
      webkit_download_cancel(download);
      return;
    }
    ::close(fd);
    e->temp = buffer.data();
    char* uri = g_filename_to_uri(e->temp.c_str(), nullptr, nullptr);
    // The temporary file is this download's own (made just now, exclusively): WebKit may write it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  });
  return TRUE;
}

void on_received(WebKitDownload* download, guint64, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  const double received = static_cast<double>(webkit_download_get_received_data_length(download));
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  if (length > 0) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(e->progress), received / static_cast<double>(length));
    set_text(e, "正在下载 " + e->name + "：" + size_text(received) + " / " +
                    size_text(static_cast<double>(length)));
  } else {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(e->progress));
    set_text(e, "正在下载 " + e->name + "：已收到 " + size_text(received));
  }
}

// The row of a download that has ended: no progress, and its button closes it.
void row_ended(Entry* e) {
  gtk_widget_hide(e->progress);
  g_signal_handlers_disconnect_by_data(e->dismiss, e);
  gtk_button_set_label(GTK_BUTTON(e->dismiss), "关闭");
  g_signal_connect(e->dismiss, "clicked", G_CALLBACK(on_dismiss), e->row);
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  main_thread::guarded("download failed", [&] {
    auto* e = static_cast<Entry*>(data);
    if (e->failed) return;
    e->failed = true;
    row_ended(e);
    remove_temp(e);
    std::string text = e->refusal;
    if (text.empty()) {
      const std::string name = e->name.empty() ? std::string("文件") : e->name;
      if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK)) {
        text = "下载 " + name + " 失败：连接中断，文件没有保存";
      } else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
        text = "下载 " + name + " 失败：无法写入下载文件夹 " + e->folder + "（磁盘已满或没有写入权限）";
      } else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        text = "已取消下载 " + name;
      } else {
        text = "下载 " + name + " 失败" + (error != nullptr ? std::string("：") + error->message : "");
      }
    }
    set_text(e, text);
    boot_log(text);
  });
}

// Moves the complete temporary file to the first free name; the name used, or "" and errno.
std::string place(Entry* e, int& error) {
  error = 0;
  return place_under_free_name(e->name, [&](const std::string& candidate) {
    const std::string target = e->folder + "/" + candidate;
    if (::link(e->temp.c_str(), target.c_str()) == 0) {
      ::unlink(e->temp.c_str());
      return Placing::kPlaced;
    }
    if (errno == EEXIST) return Placing::kTaken;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
      error = errno;
      return Placing::kFailed;
    }
    // A file system without hard links: look, then rename (the name could be taken in between).
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return Placing::kTaken;
    if (::rename(e->temp.c_str(), target.c_str()) == 0) return Placing::kPlaced;
    error = errno;
    return Placing::kFailed;
  });
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  main_thread::guarded("download finished", [&] {
    if (e->failed) return;
    row_ended(e);
    int error = 0;
    const std::string final_name = place(e, error);
    if (final_name.empty()) {
      remove_temp(e);
      const std::string text = "下载 " + e->name + " 失败：无法保存到 " + e->folder + "（" +
                               (error != 0 ? reason_of(error) : std::string("同名文件太多")) + "）";
      set_text(e, text);
      boot_log(text);
      return;
    }
    e->temp.clear();
    set_text(e, "已下载 " + final_name + "，保存在 " + e->folder);
    boot_log("下载完成：" + e->folder + "/" + final_name);
    g_object_set_data_full(G_OBJECT(e->open), "folder", g_strdup(e->folder.c_str()), g_free);
    gtk_widget_show(e->open);
  });
  for (GtkWidget* w : {e->row, e->label, e->progress, e->open, e->dismiss}) g_object_unref(w);
  g_signal_handlers_disconnect_by_data(e->download, e);
  g_object_unref(e->download);
  delete e;
}

GtkWidget* new_row(Entry* e) {
  e->row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(e->row), 4);
  e->label = gtk_label_new("正在准备下载");
  gtk_label_set_ellipsize(GTK_LABEL(e->label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(e->label), 0.0f);
  e->progress = gtk_progress_bar_new();
  gtk_widget_set_valign(e->progress, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(e->progress, 160, -1);
  e->open = gtk_button_new_with_label("打开文件夹");
  e->dismiss = gtk_button_new_with_label("取消");
  gtk_box_pack_start(GTK_BOX(e->row), e->label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(e->row), e->progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(e->row), e->open, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(e->row), e->dismiss, FALSE, FALSE, 0);
  g_signal_connect(e->open, "clicked", G_CALLBACK(on_open_folder), nullptr);
  g_signal_connect(e->dismiss, "clicked", G_CALLBACK(on_cancel), e);
  for (GtkWidget* w : {e->row, e->label, e->progress, e->open, e->dismiss}) g_object_ref(w);
  return e->row;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer area) {
  main_thread::guarded("download started", [&] {
    auto* strip = static_cast<Strip*>(g_object_get_data(G_OBJECT(area), kStripKey));
    if (strip == nullptr || webkit_download_get_web_view(download) != strip->view) return;
    // The strip shows the latest few; an older row goes (its download, if running, goes on).
    GList* rows = gtk_container_get_children(GTK_CONTAINER(strip->area));
    const guint shown = g_list_length(rows);
    guint drop = shown >= kRowsShown ? shown - kRowsShown + 1 : 0;
    for (GList* r = rows; r != nullptr && drop > 0; r = r->next, --drop) {
      gtk_widget_destroy(GTK_WIDGET(r->data));
    }
    g_list_free(rows);
    auto* e = new Entry;
    e->download = WEBKIT_DOWNLOAD(g_object_ref(download));
    gtk_box_pack_start(GTK_BOX(strip->area), new_row(e), FALSE, FALSE, 0);
    gtk_widget_show_all(e->row);
    gtk_widget_hide(e->open);
    gtk_widget_show(strip->area);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), e);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received), e);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), e);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), e);
  });
}

}  // namespace

void attach_downloads(GtkBox* box, WebKitWebView* view) {
  GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_no_show_all(area, TRUE);  // shown with the first download
  g_object_set_data_full(G_OBJECT(area), kStripKey, new Strip{area, view},
                         [](gpointer strip) { delete static_cast<Strip*>(strip); });
  gtk_box_pack_end(box, area, FALSE, FALSE, 0);
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started",
                          G_CALLBACK(on_download_started), area, static_cast<GConnectFlags>(0));
}

}  // namespace vantoro::platform::gtk
