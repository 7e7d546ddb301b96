// The application menu: one GtkMenuBar per window, all built from the same MenuItem tree, and one
// shared GtkAccelGroup (attached to every window) that carries the shortcuts exactly once.
#include <functional>
#include <set>
#include <utility>

#include "platform/gtk/accelerator.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/menu_items.h"

namespace vantoro::platform::gtk {

// Other applications' windows are not this application's to hide or show on a Linux desktop, so
// those two items are left out; a separator they leave doubled, first or last goes with them.
static bool shown_here(const MenuItem& item) {
  return !(item.kind == MenuItem::Kind::kStandard &&
           (item.standard == StandardItem::kHideOthers || item.standard == StandardItem::kShowAll));
}

std::vector<MenuItem> items_shown_here(const std::vector<MenuItem>& items) {
  std::vector<MenuItem> out;
  for (const auto& item : items) {
    if (!shown_here(item)) continue;
    const bool separator = item.kind == MenuItem::Kind::kSeparator;
    if (separator && (out.empty() || out.back().kind == MenuItem::Kind::kSeparator)) continue;
    out.push_back(item);
  }
  while (!out.empty() && out.back().kind == MenuItem::Kind::kSeparator) out.pop_back();
  return out;
}

namespace {

// What a menu entry or shortcut carries to its callback.
struct Choice {
  GtkApp* app;
  MenuItem item;       // without children
  GtkWindow* target;   // the window whose menu bar holds the entry; null for shortcuts
};

MenuItem leaf_copy(const MenuItem& item) {
  MenuItem copy = item;
  copy.children.clear();
  return copy;
}

// The platform's usual shortcut of a standard item, and whether the menu itself must carry it
// (the edit commands are the web view's own keys: the menu only shows them).
std::pair<std::string, bool> standard_shortcut(StandardItem which) {
  switch (which) {
    case StandardItem::kQuit: return {"Ctrl+Q", true};
    case StandardItem::kCloseWindow: return {"Ctrl+W", true};
    case StandardItem::kMinimize: return {"Ctrl+M", true};
    case StandardItem::kUndo: return {"Ctrl+Z", false};
    case StandardItem::kRedo: return {"Ctrl+Shift+Z", false};
    case StandardItem::kCut: return {"Ctrl+X", false};
    case StandardItem::kCopy: return {"Ctrl+C", false};
    case StandardItem::kPaste: return {"Ctrl+V", false};
    case StandardItem::kSelectAll: return {"Ctrl+A", false};
    default: return {"", false};
  }
}

// The accelerator text of an item and whether the accel group fires it.
std::pair<std::string, bool> shortcut_of(const MenuItem& item) {
  if (!item.accelerator.empty()) return {item.accelerator, true};
  if (item.kind == MenuItem::Kind::kStandard) return standard_shortcut(item.standard);
  return {"", false};
}

Result<void> check_accelerators(const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    if (auto parsed = parse_accelerator(item.accelerator); !parsed.ok()) return fail(parsed.error());
    if (auto nested = check_accelerators(item.children); !nested.ok()) return nested;
  }
  return ok();
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<Choice*>(data);
  main_thread::guarded("menu", [&] { choice->app->menu_chosen(choice->item, choice->target); });
}

gboolean on_accel(GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType, gpointer data) {
  auto* choice = static_cast<Choice*>(data);
  main_thread::guarded("menu shortcut", [&] {
    choice->app->menu_chosen(choice->item,
                             GTK_IS_WINDOW(acceleratable) ? GTK_WINDOW(acceleratable) : nullptr);
  });
  return TRUE;
}

void drop_choice(gpointer data, GClosure*) { delete static_cast<Choice*>(data); }

GtkWidget* build_menu(GtkApp* app, const std::vector<MenuItem>& all_items, GtkWindow* target,
                      GtkWidget* shell) {
  for (const auto& item : items_shown_here(all_items)) {
    GtkWidget* entry = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::kSeparator:
        entry = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::kSubmenu: {
        entry = gtk_menu_item_new_with_label(item.label.c_str());
        GtkWidget* submenu = gtk_menu_new();
        build_menu(app, item.children, target, submenu);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), submenu);
        break;
      }
      case MenuItem::Kind::kCustom:
      case MenuItem::Kind::kStandard: {
        entry = gtk_menu_item_new_with_label(item.label.c_str());
        auto [text, fires] = shortcut_of(item);
        auto combos = parse_accelerator(text);
        if (combos.ok() && !combos->empty()) {
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
          if (GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), combos->front().keyval,
                                      static_cast<GdkModifierType>(combos->front().modifiers));
          }
        }
        g_signal_connect_data(entry, "activate", G_CALLBACK(on_item_activate),
                              new Choice{app, leaf_copy(item), target}, drop_choice,
                              static_cast<GConnectFlags>(0));
        break;
      }
    }
    gtk_widget_set_sensitive(entry, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), entry);
  }
  return shell;
}

}  // namespace

Result<void> GtkApp::set_menu(std::vector<MenuItem> menu_bar,
                              std::function<void(const std::string& id)> handler) {
  if (!main_thread::is_current()) {
    auto done = main_thread::call([this, menu_bar = std::move(menu_bar),
                                   handler = std::move(handler)]() mutable {
      return set_menu(std::move(menu_bar), std::move(handler));
    });
    if (!done) return fail("事件循环已结束");
    return std::move(*done);
  }
  if (auto checked = check_accelerators(menu_bar); !checked.ok()) return checked;
  menu_ = std::move(menu_bar);
  menu_handler_ = std::move(handler);
  menu_set_ = true;
  connect_accelerators();
  for (const auto& window : open_windows()) {
    if (GtkWindow* w = window->gtk_window()) window->install_menu_bar(build_menu_bar(w));
  }
  return ok();
}

void GtkApp::connect_accelerators() {
  for (GClosure* closure : accel_closures_) gtk_accel_group_disconnect(accel_group_, closure);
  accel_closures_.clear();
  std::set<std::pair<unsigned, unsigned>> taken;  // the first item with a combination keeps it
  std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
      if (!item.enabled) continue;  // a disabled submenu takes its items' shortcuts with it
      if (item.kind == MenuItem::Kind::kSubmenu) {
        walk(item.children);
        continue;
      }
      if (item.kind == MenuItem::Kind::kSeparator) continue;
      auto [text, fires] = shortcut_of(item);
      if (!fires) continue;
      auto combos = parse_accelerator(text);
      if (!combos.ok()) continue;
      for (const KeyCombo& combo : *combos) {
        if (!taken.insert({combo.keyval, combo.modifiers}).second) continue;
        GClosure* closure = g_cclosure_new(G_CALLBACK(on_accel),
                                           new Choice{this, leaf_copy(item), nullptr}, drop_choice);
        gtk_accel_group_connect(accel_group_, combo.keyval,
                                static_cast<GdkModifierType>(combo.modifiers), GTK_ACCEL_VISIBLE,
                                closure);
        accel_closures_.push_back(closure);
      }
    }
  };
  walk(menu_);
}

GtkWidget* GtkApp::build_menu_bar(GtkWindow* target) {
  if (!menu_set_) return nullptr;
  return build_menu(this, menu_, target, gtk_menu_bar_new());
}

void GtkApp::menu_chosen(const MenuItem& item, GtkWindow* target) {
  if (item.kind == MenuItem::Kind::kCustom) {
    if (menu_handler_) menu_handler_(item.id);
    return;
  }
  if (item.kind != MenuItem::Kind::kStandard) return;
  if (target == nullptr) {
    for (const auto& window : open_windows()) {
      GtkWindow* w = window->gtk_window();
      if (w != nullptr && gtk_window_is_active(w)) target = w;
    }
  }
  auto edit = [&](const char* command) {
    if (auto window = find_by_widget(target); window && window->web_view() != nullptr) {
      webkit_web_view_execute_editing_command(window->web_view(), command);
    }
  };
  switch (item.standard) {
    case StandardItem::kAbout:
      show_about(target);
      break;
    case StandardItem::kHide:
      hide_windows();
      break;
    case StandardItem::kHideOthers:
    case StandardItem::kShowAll:
      // Never in the menu here (see shown_here).
      break;
    case StandardItem::kQuit:
      exit(0);
      break;
    case StandardItem::kCloseWindow:
      if (target != nullptr) close_like_the_user(target);
      break;
    case StandardItem::kUndo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::kRedo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::kCut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::kCopy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::kPaste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::kSelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case StandardItem::kMinimize:
      if (target != nullptr) gtk_window_iconify(target);
      break;
    case StandardItem::kMaximize:
      if (target != nullptr) {
        if (gtk_window_is_maximized(target)) {
          gtk_window_unmaximize(target);
        } else {
          gtk_window_maximize(target);
        }
      }
      break;
  }
}

void GtkApp::show_about(GtkWindow* parent) {
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), config_.product_name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), config_.version.c_str());
  gtk_window_set_title(GTK_WINDOW(about), ("关于" + config_.product_name).c_str());
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  // Not gtk_widget_show_all: the dialog keeps its credits and licence buttons hidden while it has
  // nothing to put on those pages, and showing every child would bring them up, empty.
  gtk_widget_show(about);
  gtk_window_present(GTK_WINDOW(about));
}

}  // namespace vantoro::platform::gtk
