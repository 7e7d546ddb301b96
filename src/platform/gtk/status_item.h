// The tray item (a StatusNotifierItem on the session bus) that keeps a window-less application in
// reach: an icon with a two-entry menu (show the window, quit) exported as a dbusmenu, registered
// with the desktop's StatusNotifierWatcher. Internal to src/platform/gtk; main thread only.
//
// The item exists only where a tray host is registered with the watcher: without one it would be
// as invisible as no item at all, and `show` says so. When the watcher restarts while the item is
// shown, the item registers again.
//
// Nothing here waits on the bus: the connection, the watcher's host state (followed from the
// start, so `show` answers from what is known) and the item's name and registration are all
// asynchronous, so a hung watcher cannot freeze the window.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace vantoro::platform::gtk {

class StatusNotifier {
 public:
  struct Actions {
    /// The show entry, or the icon activated: the host's activation token ("" when it gave none)
    /// and the event's time stamp (0 when unknown).
    std::function<void(const std::string& token, uint32_t timestamp)> show;
    /// The quit entry.
    std::function<void()> quit;
    /// A shown item could not be registered after all (the watcher refused or never answered):
    /// it has left the bus, and the tray counts as absent from now until a watcher appears again.
    std::function<void()> lost;
  };

  /// `id` names the item (the application identifier); the icon is the themed `icon_name` and,
  /// for hosts that do not look into the icon theme, the bundle's `icon_files`.
  StatusNotifier(std::string id, std::string icon_name,
                 std::vector<std::filesystem::path> icon_files, Actions actions);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  /// Shows `item` (replacing the texts of one already shown). False when the session bus has no
  /// tray host as far as is known, or the item's objects cannot be exported; nothing is left on
  /// the bus then. Its name and registration follow asynchronously (a failure is logged and
  /// takes the item off the bus).
  bool show(const StatusItem& item);
  /// Takes the item off the bus (the host drops it when its name goes).
  void hide();
  bool shown() const { return shown_; }

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_host_state(GObject*, GAsyncResult* result, gpointer self);
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer self);
  static void on_name_requested(GObject*, GAsyncResult* result, gpointer self);
  static void on_registered(GObject*, GAsyncResult* result, gpointer self);
  void read_host_state();
  bool export_objects();
  void request_name();
  void register_with_watcher();
  void unexport();
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_method(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* property, GError** error,
                               gpointer self);
  GVariant* item_property(const std::string& name);
  GVariant* menu_property(const std::string& name);
  GVariant* menu_node(int id, bool with_children);
  void menu_event(int id, const std::string& event, uint32_t timestamp);
  GVariant* icon_pixmaps();

  std::string id_;
  std::string icon_name_;
  std::vector<std::filesystem::path> icon_files_;
  Actions actions_;
  StatusItem item_;
  std::string bus_name_;
  std::string activation_token_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;  // cancelled with the notifier: late answers find nothing
  guint host_signals_ = 0;
  bool host_ = false;     // the watcher says a tray host is registered
  uint32_t generation_ = 0;  // which show an answer belongs to
  GDBusNodeInfo* item_info_ = nullptr;
  GDBusNodeInfo* menu_info_ = nullptr;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  guint watcher_watch_ = 0;
  bool name_owned_ = false;
  bool watcher_lost_ = false;
  bool shown_ = false;
  uint32_t revision_ = 1;
};

/// Whether this session has a bus to connect to without starting one: its address is set, or the
/// standard socket in XDG_RUNTIME_DIR exists.
bool session_bus_reachable();

}  // namespace vantoro::platform::gtk
