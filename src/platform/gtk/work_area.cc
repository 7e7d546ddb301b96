// The work area a new window opens in, and a window's size fitted into it (platform/window_fit.h).
#include "platform/gtk/gtk_app.h"

namespace vantoro::platform::gtk {
namespace {

// Room for the title bar and border the window manager adds around a window's inner size.
constexpr Size kFrame{0, 40};

}  // namespace

Size work_area_for(GtkWindow* window) {
  GdkDisplay* display = window != nullptr ? gtk_widget_get_display(GTK_WIDGET(window))
                                          : gdk_display_get_default();
  if (display == nullptr) return {};
  GdkMonitor* monitor = nullptr;
  GdkWindow* gdk_window = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (gdk_window != nullptr) monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  // Not yet on screen: where the window manager places new windows, the primary monitor (Wayland
  // names none: then the first).
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);  // logical pixels: GDK_SCALE is taken out
  return {area.width, area.height};
}

FittedWindow fit_to_work_area(GtkWindow* window, Size wanted, Size minimum) {
  return fit_window(wanted, minimum, work_area_for(window), kFrame);
}

}  // namespace vantoro::platform::gtk
