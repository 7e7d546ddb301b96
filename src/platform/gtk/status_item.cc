// The tray item on the session bus: org.kde.StatusNotifierItem at /StatusNotifierItem with its
// menu as com.canonical.dbusmenu at /MenuBar, owned under a name of its own
// ("org.kde.StatusNotifierItem-PID-1") and registered with org.kde.StatusNotifierWatcher.
#include "platform/gtk/status_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "common/log.h"

namespace vantoro::platform::gtk {
namespace {

// Used as the bus name and also as the interface name, in the calls as well as in the signal
// subscription.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The limit for the D-Bus calls below. They are asynchronous, so a silent watcher delays its
// callback by up to two seconds but does not block the main loop.
constexpr int kTimeoutMs = 2000;

// The menu: the root (0) holds the show entry (1) and the quit entry (2).
constexpr int kShowEntry = 1;
// A further entry needs a place in known_entry, in both the child list and the label choice of
// menu_node, and in menu_event.
constexpr int kQuitEntry = 2;

// GDBus checks incoming calls and property reads against this description before it calls
// on_method or on_property, so argument types are not checked again there. A property named here
// needs a branch in item_property.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The argument signatures must agree with the format strings that on_method unpacks and builds
// with, because g_variant_get and g_variant_new rely on matching types.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

StatusNotifier* self_of(gpointer data) { return static_cast<StatusNotifier*>(data); }

// Guards menu_node, which would describe an unknown non-zero id as the quit entry.
bool known_entry(int id) { return id == 0 || id == kShowEntry || id == kQuitEntry; }

// Takes the error over: it is freed here, so the caller must not use or free it afterwards. A null
// error gives an empty text.
std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

// Looks only for signs of a bus and does not connect. A non-empty address is enough; otherwise the
// socket in the runtime folder must exist, for example /run/user/1000/bus.
bool session_bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' &&
         g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

// Construction shows nothing yet. The bus arrives later in on_bus and the host state later still,
// so show() returns false until both are there. The pid makes the bus name unique on the session:
// process 4321 asks for org.kde.StatusNotifierItem-4321-1.
StatusNotifier::StatusNotifier(std::string id, std::string icon_name,
                               std::vector<std::filesystem::path> icon_files, Actions actions)
    : id_(std::move(id)),
      icon_name_(std::move(icon_name)),
      icon_files_(std::move(icon_files)),
      actions_(std::move(actions)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {
  // A description that fails to parse leaves a null here, which show() tests before it exports
  // anything.
  item_info_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  menu_info_ = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  cancellable_ = g_cancellable_new();
  // Without a bus to reach, GIO would try to start one: then there is simply no tray.
  if (session_bus_reachable()) g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_bus, this);
}

// hide() comes first because it still needs the connection. Cancelling then makes the pending
// calls finish with G_IO_ERROR_CANCELLED, by which their callbacks know not to touch this object.
// The watch and the subscription end before the reference to the connection is given up.
StatusNotifier::~StatusNotifier() {
  hide();
  g_cancellable_cancel(cancellable_);
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  if (bus_ != nullptr && host_signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
  if (item_info_ != nullptr) g_dbus_node_info_unref(item_info_);
  if (menu_info_ != nullptr) g_dbus_node_info_unref(menu_info_);
  if (bus_ != nullptr) g_object_unref(bus_);
  g_object_unref(cancellable_);
}

// On success the finish call hands over a reference, which bus_ keeps until the destructor. On
// failure bus_ stays unset and show() goes on returning false.
void StatusNotifier::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // Cancelled means that the destructor has run, so `data` may point to a destroyed object and
    // is not read on this path.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      diag("没有会话总线，无法显示托盘图标：" + error_text(error));
    } else {
      g_error_free(error);
    }
    return;
  }
  StatusNotifier* self = self_of(data);
  self->bus_ = bus;
  // Exiting when the bus goes would end the shell behind the user's back; the item just goes.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // The watcher says when a host comes or goes; its state is read whenever a watcher appears.
  self->host_signals_ = g_dbus_connection_signal_subscribe(
      bus, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_host_signal, self, nullptr);
  // The watch starts after the signal subscription. A host that registers after the state was read
  // is therefore still noticed.
  self->watcher_watch_ = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared, on_watcher_vanished,
      self, nullptr);
}

// Asks for the property without waiting; host_ keeps its old value until on_host_state gets the
// reply. The no-auto-start flag keeps the question from launching a watcher.
void StatusNotifier::read_host_state() {
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs,
                         cancellable_, on_host_state, this);
}

void StatusNotifier::on_host_state(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // Read before the error is freed. After a cancellation the object may be gone, so host_ is
    // written only for other failures.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);  // a watcher that does not answer counts as one without a host
    if (!cancelled) self_of(data)->host_ = false;
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The property comes wrapped in a variant that could hold another type, so the type is tested
  // before the boolean is read. Anything but a boolean counts as no host.
  self_of(data)->host_ = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                         g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void StatusNotifier::on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* signal, GVariant*, gpointer data) {
  const std::string name = signal;
  if (name == "StatusNotifierHostRegistered") self_of(data)->host_ = true;
  // One host leaving does not mean that none is left: with two registered, the other still shows
  // items. So the state is asked for again instead of being set to false.
  if (name == "StatusNotifierHostUnregistered") self_of(data)->read_host_state();
}

// Shows the item, or updates the one shown. True means that the objects are exported, while the
// bus name and the registration are still on their way; if either fails later, the item is hidden
// and actions_.lost is called. False means that there is no tray now, and the caller may try again
// later.
bool StatusNotifier::show(const StatusItem& item) {
  // Compared before item_ is overwritten, so that an unchanged item sends no signals.
  const bool changed = item.title != item_.title || item.show_label != item_.show_label ||
                       item.quit_label != item_.quit_label;
  item_ = item;
  if (shown_) {
    if (changed) {
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                    "NewTitle", nullptr, nullptr);
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                    "NewToolTip", nullptr, nullptr);
      // The revision is raised before it is sent, and GetLayout answers with the same field: from
      // 4, the signal carries 5 and the next layout says 5 too. Parent 0 means that the whole menu
      // is to be read again.
      g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, "com.canonical.dbusmenu",
                                    "LayoutUpdated", g_variant_new("(ui)", ++revision_, 0),
                                    nullptr);
    }
    return true;
  }
  if (item_info_ == nullptr || menu_info_ == nullptr || bus_ == nullptr || !host_) return false;
  if (!export_objects()) {
    // The item object may be registered although the menu failed; this takes it back, so a later
    // show() starts from nothing.
    unexport();
    return false;
  }
  shown_ = true;
  // Requests made from here on carry the new number, which their replies are compared with.
  ++generation_;
  request_name();
  return true;
}

// Does nothing for an item that is not shown, so calling it twice is harmless. Raising the
// generation marks replies still under way as belonging to an earlier show.
void StatusNotifier::hide() {
  if (!shown_) return;
  shown_ = false;
  ++generation_;
  unexport();
}

// Registers both objects before the name is requested, so that a watcher or host that hears of the
// name finds something to read. An id of 0 means not registered, and an object that already has an
// id is left as it is.
bool StatusNotifier::export_objects() {
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  GError* error = nullptr;
  if (item_object_ == 0) {
    item_object_ = g_dbus_connection_register_object(bus_, kItemPath, item_info_->interfaces[0],
                                                     &vtable, this, nullptr, &error);
    if (item_object_ == 0) {
      diag("托盘图标无法注册：" + error_text(error));
      return false;
    }
  }
  if (menu_object_ == 0) {
    menu_object_ = g_dbus_connection_register_object(bus_, kMenuPath, menu_info_->interfaces[0],
                                                     &vtable, this, nullptr, &error);
    if (menu_object_ == 0) {
      diag("托盘菜单无法注册：" + error_text(error));
      return false;
    }
  }
  return true;
}

// An answer for the show it was asked for; a later hide or show makes it stale.
struct Asked {
  // Not owned, and possibly dangling once the call was cancelled; the callbacks therefore test for
  // cancellation before they use it.
  StatusNotifier* self;
  uint32_t generation;
};

// First step after the export: the name, then the registration with the watcher. With the name
// already held, it goes straight to the second step.
void StatusNotifier::request_name() {
  if (name_owned_) {
    register_with_watcher();
    return;
  }
  g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "RequestName",
                         g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, cancellable_,
                         on_name_requested, new Asked{this, generation_});
}

void StatusNotifier::on_name_requested(GObject* source, GAsyncResult* result, gpointer data) {
  // Each call allocates its own Asked and the callback frees it, on the early returns too.
  std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // This must stay ahead of the first use of asked->self, which the destructor may have ended.
  if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  StatusNotifier* self = asked->self;
  guint32 answer = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  const bool owned = answer == 1 /* primary owner */ || answer == 4 /* already owner */;
  // unexport() releases the name only when this flag is set, so it is set before any path that may
  // tear the item down.
  if (owned) self->name_owned_ = true;
  if (asked->generation != self->generation_ || !self->shown_) {
    // Hidden meanwhile: the name goes again.
    if (owned) self->unexport();
    if (error != nullptr) g_error_free(error);
    return;
  }
  if (!owned) {
    diag(reply == nullptr ? "托盘图标无法取得总线名称：" + error_text(error)
                          : "托盘图标的总线名称已被占用：" + self->bus_name_);
    // Hidden before the callback runs, so that `lost` finds the item already gone.
    self->hide();
    if (self->actions_.lost) self->actions_.lost();
    return;
  }
  self->register_with_watcher();
}

// Tells the watcher the bus name; hosts then find the item at its fixed path. It is called once
// the name is owned, and again when a watcher comes back.
void StatusNotifier::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, cancellable_, on_registered,
                         new Asked{this, generation_});
}

// Success needs no further step, since the item is shown already. Only a failure changes the
// state.
void StatusNotifier::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  diag("托盘图标无法登记：" + error_text(error));
  StatusNotifier* self = asked->self;
  // A failure from an earlier show is logged but must not hide the present item or report it as
  // lost.
  if (asked->generation != self->generation_ || !self->shown_) return;
  // A watcher that cannot take the item keeps no tray for it either.
  self->host_ = false;
  self->hide();
  if (self->actions_.lost) self->actions_.lost();
}

// Undoes export_objects and request_name, whichever part of them was done. It does not touch
// shown_ or generation_, which belong to show() and hide().
void StatusNotifier::unexport() {
  if (bus_ == nullptr) return;
  if (name_owned_) {
    name_owned_ = false;
    // Sent without a callback or the cancellable: nobody waits for the answer, and the
    // destructor's cancellation cannot hold the release back.
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr, nullptr);
  }
  if (item_object_ != 0) g_dbus_connection_unregister_object(bus_, item_object_);
  if (menu_object_ != 0) g_dbus_connection_unregister_object(bus_, menu_object_);
  // Zero again, or the next export_objects would take the objects for registered and skip them.
  item_object_ = menu_object_ = 0;
  // Starts writing out what is queued without waiting for it to finish.
  g_dbus_connection_flush(bus_, nullptr, nullptr, nullptr);
}

void StatusNotifier::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*,
                                         gpointer data) {
  // Runs when the watch finds a watcher already there, and again after each return. Only a return
  // after a loss leads to another registration, because the usual one comes from
  // on_name_requested.
  StatusNotifier* self = self_of(data);
  self->read_host_state();
  // A watcher that started again (a restarted panel) knows nothing of the item: tell it again.
  if (self->watcher_lost_ && self->shown_ && self->name_owned_) self->register_with_watcher();
  self->watcher_lost_ = false;
}

void StatusNotifier::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  StatusNotifier* self = self_of(data);
  // shown_, the objects and the name stay as they are, which is what lets on_watcher_appeared
  // register the item again. With host_ false, an item not yet shown cannot be shown meanwhile.
  self->watcher_lost_ = true;
  self->host_ = false;
}

// Serves both objects and tells them apart by the interface name. Every path answers the
// invocation exactly once, and answering gives up the reference to it, so it must not be answered
// again later in a branch.
void StatusNotifier::on_method(GDBusConnection*, const gchar*, const gchar*,
                               const gchar* interface, const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
  StatusNotifier* self = self_of(data);
  const std::string name = method;
  if (std::string(interface) == "org.kde.StatusNotifierItem") {
    // Every item method has an empty answer, so it is sent before the action runs and the host
    // does not wait for the window. ContextMenu, SecondaryActivate and Scroll end here with no
    // effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "ProvideXdgActivationToken") {
      const gchar* token = nullptr;
      g_variant_get(parameters, "(&s)", &token);
      // Kept for the activation that follows, which arrives as a separate call: Activate here, or
      // a click on the show entry in menu_event.
      self->activation_token_ = token != nullptr ? token : "";
    } else if (name == "Activate" && self->actions_.show) {
      // Moved out and cleared before the action, so one token serves one activation. Activate
      // carries no timestamp, hence the 0.
      std::string token = std::move(self->activation_token_);
      self->activation_token_.clear();
      self->actions_.show(token, 0);
    }
    return;
  }
  // The menu.
  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    if (!known_entry(parent)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                 "no such entry");
      return;
    }
    // Depth 0 asks for the entry alone. Any other value, such as 1 or -1 for no limit, gives the
    // same result, because the menu has a single level below the root.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", self->revision_,
                                  self->menu_node(parent, depth != 0)));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Unknown ids are left out of the answer and do not fail the whole call.
      if (!known_entry(id)) continue;
      GVariant* node = self->menu_node(id, false);
      GVariant* props = g_variant_get_child_value(node, 1);
      g_variant_builder_add(&out, "(i@a{sv})", id, props);
      g_variant_unref(props);
      // menu_node returns a floating reference that nothing has taken here; sinking and then
      // dropping it frees the node.
      g_variant_unref(g_variant_ref_sink(node));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    GVariant* value = nullptr;
    if (known_entry(id)) {
      // Sunk at once, as this branch owns the node while it looks inside. The value found has a
      // reference of its own and outlives the node.
      GVariant* node = g_variant_ref_sink(self->menu_node(id, false));
      GVariant* props = g_variant_get_child_value(node, 1);
      value = g_variant_lookup_value(props, property, nullptr);
      g_variant_unref(props);
      g_variant_unref(node);
    }
    if (value == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                 "no such property");
      return;
    }
    // The reply takes its own reference to the value, so the one from the lookup still has to be
    // dropped.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    guint32 timestamp = 0;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, &timestamp);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->menu_event(id, event, timestamp);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Clicks are gathered first and run after the reply, so an action such as quitting does not
    // hold back the answer. The event names are copied into strings for that.
    std::vector<std::pair<int, std::pair<std::string, uint32_t>>> chosen;
    gint32 id = 0;
    const gchar* event = nullptr;
    guint32 timestamp = 0;
    GVariant* ignored = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &ignored, &timestamp)) {
      // The iterator returns a new reference to the data variant on each round, and nothing here
      // uses it.
      g_variant_unref(ignored);
      if (!known_entry(id)) {
        g_variant_builder_add(&errors, "i", id);
        continue;
      }
      chosen.push_back({id, {event, timestamp}});
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& [entry, what] : chosen) self->menu_event(entry, what.first, what.second);
  } else if (name == "AboutToShow") {
    // The menu is not built on demand: label changes are announced by show(), so no update is
    // needed before it opens.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)",
        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

// Hosts also report events such as hovering or opening; only a click acts. The root's id 0 matches
// neither entry and is ignored.
void StatusNotifier::menu_event(int id, const std::string& event, uint32_t timestamp) {
  if (event != "clicked") return;
  if (id == kShowEntry && actions_.show) {
    std::string token = std::move(activation_token_);
    activation_token_.clear();
    actions_.show(token, timestamp);
  } else if (id == kQuitEntry && actions_.quit) {
    actions_.quit();
  }
}

// Builds one entry as id, properties and children. The result is floating, so the caller must pass
// it to something that takes it or sink it itself. For id 0 with children it is (0,
// {children-display: submenu}, [entry 1, entry 2]).
GVariant* StatusNotifier::menu_node(int id, bool with_children) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    if (with_children) {
      for (int child : {kShowEntry, kQuitEntry}) {
        // The "v" format wraps the child and takes its floating reference, so there is nothing to
        // release.
        g_variant_builder_add(&children, "v", menu_node(child, false));
      }
    }
  } else {
    const std::string& label = id == kShowEntry ? item_.show_label : item_.quit_label;
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  // Ends both builders and releases what they hold. This is why `children` is passed even when it
  // is empty.
  return g_variant_new("(ia{sv}av)", id, &props, &children);
}

GVariant* StatusNotifier::on_property(GDBusConnection*, const gchar*, const gchar*,
                                      const gchar* interface, const gchar* property, GError**,
                                      gpointer data) {
  StatusNotifier* self = self_of(data);
  if (std::string(interface) == "org.kde.StatusNotifierItem") return self->item_property(property);
  return self->menu_property(property);
}

// Covers each property that kItemXml declares, with fixed or empty values for those the item does
// not use. Title and tooltip are read from item_ at the time of the call, so a host that follows
// NewTitle gets the new text.
GVariant* StatusNotifier::item_property(const std::string& name) {
  // An empty array has no element to take its type from, so the type is given explicitly.
  auto no_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(id_.c_str());
  if (name == "Title") return g_variant_new_string(item_.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(icon_name_.c_str());
  if (name == "IconPixmap") return icon_pixmaps();
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item_.title.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// These four values are constant; what changes in the menu goes through the layout and its
// revision instead.
GVariant* StatusNotifier::menu_property(const std::string& name) {
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Reads the files anew on every call and keeps no copy. A file that cannot be loaded is skipped,
// so the result may hold fewer icons than icon_files_, or none.
GVariant* StatusNotifier::icon_pixmaps() {
  // Each icon as width, height and ARGB32 pixels in network byte order.
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& file : icon_files_) {
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (loaded == nullptr) continue;
    // Makes a copy with four bytes per pixel: an image without alpha becomes opaque, and one with
    // alpha keeps it. The loop below relies on this.
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (pixbuf == nullptr) continue;
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::string argb;
    // Four bytes per pixel without row padding: a 22 by 22 icon takes 1936 bytes.
    argb.reserve(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      // Rows are found through the stride, which can be larger than width times 4 when the rows
      // are padded.
      const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
      for (int x = 0; x < width; ++x) {
        const guchar* p = row + x * 4;  // R, G, B, A
        // Alpha moves from last to first: the bytes 10 20 30 FF become FF 10 20 30. Pushing single
        // bytes gives the same order on any processor.
        argb.push_back(static_cast<char>(p[3]));
        argb.push_back(static_cast<char>(p[0]));
        argb.push_back(static_cast<char>(p[1]));
        argb.push_back(static_cast<char>(p[2]));
      }
    }
    g_object_unref(pixbuf);
    // Copies the pixels, so `argb` may go at the end of this round.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&out, "(ii@ay)", width, height, bytes);
  }
  // The builder was given its full type, so the result is a valid empty array even when no icon
  // was loaded.
  return g_variant_builder_end(&out);
}

}  // namespace vantoro::platform::gtk
