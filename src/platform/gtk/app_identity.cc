// How the desktop recognises the shell's windows: the program name and window class that the
// launcher entry names (so a task bar groups the windows under the entry), and the application
// icon, which every window and dialog of the process carries.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/constants.h"
#include "platform/gtk/gtk_app.h"

namespace vantoro::platform::gtk {

void name_the_program() {
  // Before gtk_init, which would otherwise name the program after argv[0]; on Wayland this name is
  // the application id, which must be the launcher entry's name.
  g_set_prgname(std::string(platform_constants().window_class).c_str());
}

void set_window_identity(const std::filesystem::path& resource_dir) {
  const auto& constants = platform_constants();
  // After gtk_init, which sets its own program class from the program name.
  gdk_set_program_class(std::string(constants.window_class).c_str());

  // The bundle's own icon files first: they are there even when nothing is installed into the
  // icon theme (a bundle started from where it was unpacked or built).
  GList* icons = nullptr;
  for (std::string_view name : constants.window_icons) {
    if (resource_dir.empty()) break;
    const std::filesystem::path file = resource_dir / name;
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
      icons = g_list_append(icons, pixbuf);
    }
  }
  if (icons != nullptr) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    gtk_window_set_default_icon_name(std::string(constants.icon_name).c_str());
  }
}

}  // namespace vantoro::platform::gtk
