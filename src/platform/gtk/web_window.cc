// GtkWebWindow's widgets and life: building the window and its view, the initial load, the menu-bar
// slot, the window's state and its end.
#include <cstdio>

#include "common/json_text.h"
#include "platform/gtk/downloads.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/page_chrome.h"
#include "platform/gtk/permissions.h"
#include "platform/gtk/web_window.h"

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kWindowKey = "vantoro-window";

GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

std::string css_colour(const Rgba& c) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "rgba(%u,%u,%u,%.4f)", c.r, c.g, c.b, c.a / 255.0);
  return buffer;
}

GtkWebWindow* self_of(gpointer data) { return static_cast<GtkWebWindow*>(data); }

// The script guarded so that it runs only in documents of `origin`.
std::string for_origin(const std::string& script, const std::string& origin) {
  if (origin.empty()) return script;
  return "if (location.origin === " + json_literal(origin) + ") {\n" + script + "\n}";
}

std::vector<std::string> with(std::vector<std::string> list, const std::string& one) {
  list.push_back(one);
  return list;
}

}  // namespace

GtkWebWindow* GtkWebWindow::of_widget(gpointer widget) {
  if (widget == nullptr) return nullptr;
  return static_cast<GtkWebWindow*>(g_object_get_data(G_OBJECT(widget), kWindowKey));
}

GtkWebWindow::GtkWebWindow(GtkApp* app, WindowOptions options)
    : app_(app), options_(std::move(options)), label_(options_.label) {}

GtkWebWindow::~GtkWebWindow() = default;

Result<void> GtkWebWindow::build(WebKitWebContext* context, WebKitWebView* related) {
  // Before anything is made, so that the widgets take the desktop's style from the start.
  follow_desktop_style();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(window);
  g_object_set_data(G_OBJECT(window), kWindowKey, this);
  gtk_window_set_title(window_, options_.title.c_str());
  // The asked size where the screen has room for it, else what fits into its work area.
  const FittedWindow fitted = fit_to_work_area(
      window_, {options_.width > 0 ? options_.width : 800, options_.height > 0 ? options_.height : 600},
      {options_.min_width, options_.min_height});
  gtk_window_set_default_size(window_, fitted.size.width, fitted.size.height);
  if (fitted.minimum.width > 0 || fitted.minimum.height > 0) {
    GdkGeometry hints{};
    hints.min_width = fitted.minimum.width;
    hints.min_height = fitted.minimum.height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  menu_slot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu_slot_, FALSE, FALSE, 0);
  // The window's background colour is the web content's (seen while the page paints). The menu
  // bar above it draws on the theme's own background, so that its labels, coloured for that
  // background, stay readable under a dark theme. The window manager draws the title bar.
  GtkWidget* page_area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "box { background-color: " + css_colour(options_.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(page_area), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_box_pack_start(GTK_BOX(box), page_area, TRUE, TRUE, 0);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!options_.init_script.empty()) {
    const std::string source = for_origin(options_.init_script, options_.init_script_origin);
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // No script message handler is ever registered: pages get no channel to native code.
  // A related view shares the running web process (and the context), so the window need not
  // wait for a new process to start; it keeps its own content manager and settings.
  view_ = related != nullptr
              ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", content, nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  const GdkRGBA background = to_gdk(options_.background);
  webkit_web_view_set_background_color(view_, &background);
  gtk_box_pack_start(GTK_BOX(page_area), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  attach_downloads(GTK_BOX(box), view_);
  attach_permissions(view_, window_, options_.cookie_origin, [this] { return frames_.has_foreign_frames(); });
  attach_notifications(view_, window_, with(options_.notification_origins, options_.cookie_origin));

  g_object_set_data(G_OBJECT(view_), kWindowKey, this);
  connect_navigation_signals();
  connect_page_limits();
  show_load_progress(GTK_BOX(box), 1, view_);          // under the menu bar
  answer_script_dialogs(view_);
  recover_ended_pages(view_, GTK_BOX(page_area));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  inspector_ = webkit_web_view_get_inspector(view_);
  g_signal_connect(inspector_, "open-window", G_CALLBACK(on_inspector_open), this);
  g_signal_connect(inspector_, "attach", G_CALLBACK(on_inspector_open), this);
  g_signal_connect(inspector_, "closed", G_CALLBACK(on_inspector_closed), this);

  open_ = true;
  app_->watch_window(window_);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  start_content_rules();
  // The process's first load starts its web process, which takes long: it begins from the loop,
  // ahead of everything else there, once the caller (the setup hook starting the boot) is done.
  initial_url_ = options_.url;
  if (!initial_url_.empty()) {
    auto* self = new std::shared_ptr<GtkWebWindow>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<GtkWebWindow>*>(data))->start_initial_load();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<GtkWebWindow>*>(data); });
  }
  return ok();
}

void GtkWebWindow::start_initial_load() {
  if (!open_ || initial_url_.empty()) return;
  const std::string url = std::move(initial_url_);
  initial_url_.clear();
  // The window's map request goes out first: the window shows while the process starts.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  load(url);
}

void GtkWebWindow::install_menu_bar(GtkWidget* menu_bar) {
  if (menu_slot_ == nullptr) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_slot_));
  for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  if (menu_bar != nullptr) {
    gtk_box_pack_start(GTK_BOX(menu_slot_), menu_bar, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar);
  }
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  main_thread::guarded("window hook", [&] {
    GtkWebWindow* self = self_of(data);
    if (self->options_.hooks.window_event) self->options_.hooks.window_event(WindowEvent::kCloseRequested);
  });
  return FALSE;  // the window closes
}

void GtkWebWindow::on_destroy(GtkWidget* widget, gpointer data) {
  main_thread::guarded("window destroyed", [&] {
    GtkWebWindow* self = self_of(data);
    auto keep = self->shared_from_this();
    self->open_ = false;
    if (self->view_ != nullptr) {
      g_signal_handlers_disconnect_by_data(self->view_, self);
      g_object_set_data(G_OBJECT(self->view_), kWindowKey, nullptr);
    }
    if (self->inspector_ != nullptr) g_signal_handlers_disconnect_by_data(self->inspector_, self);
    g_signal_handlers_disconnect_by_data(widget, self);
    g_object_set_data(G_OBJECT(widget), kWindowKey, nullptr);
    self->view_ = nullptr;
    self->inspector_ = nullptr;
    self->window_ = nullptr;
    self->menu_slot_ = nullptr;
    self->app_->window_destroyed(keep);
  });
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  GtkWebWindow* self = self_of(data);
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return FALSE;
}

gboolean GtkWebWindow::on_inspector_open(WebKitWebInspector*, gpointer data) {
  self_of(data)->devtools_ = true;
  return FALSE;  // WebKit shows the inspector as usual
}

void GtkWebWindow::on_inspector_closed(WebKitWebInspector*, gpointer data) {
  self_of(data)->devtools_ = false;
}

std::shared_ptr<GtkWebWindow> GtkApp::find_by_widget(GtkWindow* widget) {
  if (widget == nullptr) return nullptr;
  GtkWebWindow* raw = GtkWebWindow::of_widget(widget);
  if (raw == nullptr) return nullptr;
  return raw->shared_from_this();
}

}  // namespace vantoro::platform::gtk
