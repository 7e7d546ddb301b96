// The desktop's dark style, followed live: GNOME's interface setting (GSettings, where its schema
// is installed) and the desktop portal's appearance setting (over the session bus, where a portal
// runs) turn GTK's dark preference on and off. The menu bar and dialogs follow it, and so do the
// shell's own pages, whose style asks WebKit for prefers-color-scheme, which follows GTK's
// preference. GTK_THEME, the user's explicit choice, wins over both: nothing is followed then.
//
// Everything is asynchronous on the main loop: no call waits for the bus.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/gtk/colour_scheme.h"
#include "platform/gtk/gtk_app.h"

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColourScheme = "color-scheme";
constexpr const char* kGnomeInterface = "org.gnome.desktop.interface";
constexpr int kPortalTimeoutMs = 5000;

// Lives as long as the process.
struct Follower {
  DesktopScheme scheme;
  bool configured = false;  // GTK's own preference before the desktop's was applied
  GSettings* gnome = nullptr;
  GDBusConnection* bus = nullptr;
};

Follower& follower() {
  static Follower f;
  return f;
}

void apply() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  const gboolean dark = prefers_dark(follower().scheme, follower().configured) ? TRUE : FALSE;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void read_gnome(GSettings* gnome) {
  gchar* value = g_settings_get_string(gnome, kColourScheme);
  follower().scheme.gnome = value != nullptr ? std::string(value) : std::string();
  g_free(value);
}

void on_gnome_changed(GSettings* gnome, const gchar*, gpointer) {
  read_gnome(gnome);
  apply();
}

// The portal wraps the value in one variant (ReadOne) or two (the older Read).
std::optional<uint32_t> scheme_value(GVariant* value) {
  g_variant_ref(value);
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<uint32_t> out;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    out = g_variant_get_uint32(value);
  }
  if (value != nullptr) g_variant_unref(value);
  return out;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::strcmp(space, kAppearance) == 0 && std::strcmp(key, kColourScheme) == 0) {
    follower().scheme.portal = scheme_value(value);
    apply();
  }
  g_variant_unref(value);
}

void read_portal(const char* method);

void on_portal_read(GObject* source, GAsyncResult* result, gpointer data) {
  const bool read_one = data != nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // A portal older than ReadOne answers to Read only; no portal at all: nothing to follow.
    if (read_one && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      read_portal("Read");
    }
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A change signalled meanwhile is newer than this answer.
  if (!follower().scheme.portal) follower().scheme.portal = scheme_value(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  apply();
}

void read_portal(const char* method) {
  const bool read_one = std::strcmp(method, "ReadOne") == 0;
  // No auto-start: a desktop without a running portal is not made to start one for this.
  g_dbus_connection_call(follower().bus, kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kAppearance, kColourScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, on_portal_read,
                         read_one ? GINT_TO_POINTER(1) : nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_error_free(error);  // no session bus: the portal's setting is not there to follow
    return;
  }
  follower().bus = bus;
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged",
                                     kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_setting_changed, nullptr, nullptr);
  read_portal("ReadOne");
}

}  // namespace

void follow_desktop_style() {
  static bool followed = false;
  if (std::exchange(followed, true)) return;
  const char* theme = std::getenv("GTK_THEME");
  if (theme != nullptr && *theme != '\0') return;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean configured = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &configured, nullptr);
  follower().configured = configured != FALSE;

  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source != nullptr ? g_settings_schema_source_lookup(source, kGnomeInterface, TRUE) : nullptr;
  if (schema != nullptr) {
    if (g_settings_schema_has_key(schema, kColourScheme)) {
      follower().gnome = g_settings_new_full(schema, nullptr, nullptr);
      read_gnome(follower().gnome);
      g_signal_connect(follower().gnome, "changed::color-scheme", G_CALLBACK(on_gnome_changed),
                       nullptr);
    }
    g_settings_schema_unref(schema);
  }
  apply();
  // Only where there is a session bus: GIO would otherwise try to start one through X11.
  if (session_bus_reachable()) g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace vantoro::platform::gtk
