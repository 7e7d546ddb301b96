// The web views' proxies: the plan of proxy_plan.h, read from the session and applied to the web
// context's network session.
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

#include "gateway_contract.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/proxy_plan.h"

namespace vantoro::platform::gtk {
namespace {

// GNOME's settings decide in a GNOME session, as they do for GLib's own resolver there.
bool gnome_session() {
  // The variable is a colon-separated list, so each name is compared whole: "ubuntu:GNOME" splits
  // into "ubuntu" and "GNOME" and matches, while "GNOME-Flashback" alone does not. Unset counts as
  // another desktop.
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  gchar** names = g_strsplit(desktops, ":", -1);
  bool found = false;
  for (gchar** n = names; *n != nullptr; ++n) found = found || std::strcmp(*n, "GNOME") == 0;
  g_strfreev(names);
  return found;
}

// Leaves host and port as the caller had them when there is no child. The child object and the
// string are both owned here, so each is released after its value is copied out.
void read_entry(GSettings* settings, const char* child, std::string& host, int& port) {
  GSettings* entry = g_settings_get_child(settings, child);
  if (entry == nullptr) return;
  gchar* h = g_settings_get_string(entry, "host");
  host = h != nullptr ? h : "";
  g_free(h);
  port = g_settings_get_int(entry, "port");
  g_object_unref(entry);
}

// Nullopt means that no settings were read, which differs from a DesktopProxy whose fields are
// empty.
std::optional<DesktopProxy> desktop_proxy() {
  if (!gnome_session()) return std::nullopt;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  // g_settings_new aborts the process when its schema is not installed, so the schema is looked up
  // first; TRUE searches the parent sources too. Only its presence matters, hence the immediate
  // unref.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  if (schema == nullptr) return std::nullopt;
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  DesktopProxy desktop;
  gchar* mode = g_settings_get_string(settings, "mode");
  desktop.mode = mode != nullptr ? mode : "";
  g_free(mode);
  gchar** ignored = g_settings_get_strv(settings, "ignore-hosts");
  for (gchar** i = ignored; i != nullptr && *i != nullptr; ++i) desktop.ignore_hosts.emplace_back(*i);
  g_strfreev(ignored);
  read_entry(settings, "http", desktop.http_host, desktop.http_port);
  read_entry(settings, "https", desktop.https_host, desktop.https_port);
  read_entry(settings, "socks", desktop.socks_host, desktop.socks_port);
  g_object_unref(settings);
  return desktop;
}

}  // namespace

void apply_proxy_plan(WebKitWebContext* context) {
  const ProxyPlan plan = plan_proxies(
      [](const char* name) -> std::optional<std::string> {
        // A variable that is set but empty reaches the plan as an empty string, not as nullopt.
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      },
      desktop_proxy(), contract::kCommandHost);
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  switch (plan.mode) {
    case ProxyPlan::Mode::kSystem:
      // The data manager is left untouched, so WebKit's default, the system's proxy settings,
      // stays in effect.
      return;
    case ProxyPlan::Mode::kNone:
      webkit_website_data_manager_set_network_proxy_settings(
          manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
      return;
    case ProxyPlan::Mode::kCustom: {
      // These pointers borrow from the plan's strings, which outlive the calls below. WebKit reads
      // the array up to a null, so the terminator is needed even with no hosts.
      std::vector<const char*> ignored;
      for (const auto& host : plan.ignore_hosts) ignored.push_back(host.c_str());
      ignored.push_back(nullptr);
      WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
          plan.default_proxy.empty() ? nullptr : plan.default_proxy.c_str(), ignored.data());
      for (const auto& [scheme, uri] : plan.by_scheme) {
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), uri.c_str());
      }
      webkit_website_data_manager_set_network_proxy_settings(
          manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
      // Setting the proxies does not take ownership of the settings, so they are freed here.
      webkit_network_proxy_settings_free(settings);
      return;
    }
  }
}

}  // namespace vantoro::platform::gtk
