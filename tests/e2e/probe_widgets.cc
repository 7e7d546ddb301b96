// What GTK itself wrote into the probe's open dialogs: the texts of their labels, buttons and list
// column titles, for the tests that check which language the stock widgets speak.
#include "tests/e2e/probe_widgets.h"

#include <gtk/gtk.h>

namespace vantoro::probe {
namespace {

void collect(GtkWidget* widget, std::vector<std::string>& out);

void collect_child(GtkWidget* child, gpointer data) {
  collect(child, *static_cast<std::vector<std::string>*>(data));
}

void add(const char* text, std::vector<std::string>& out) {
  if (text != nullptr && *text != '\0') out.emplace_back(text);
}

void collect(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(widget)) add(gtk_label_get_text(GTK_LABEL(widget)), out);
  if (GTK_IS_BUTTON(widget)) add(gtk_button_get_label(GTK_BUTTON(widget)), out);
  if (GTK_IS_TREE_VIEW(widget)) {
    GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(widget));
    for (GList* c = columns; c != nullptr; c = c->next) {
      add(gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(c->data)), out);
    }
    g_list_free(columns);
  }
  // forall: the internal children too (a dialog's action area, the chooser's own parts).
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect_child, &out);
}

}  // namespace

std::optional<std::vector<std::string>> folder_chooser_texts() {
  std::optional<std::vector<std::string>> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t != nullptr; t = t->next) {
    GtkWidget* window = GTK_WIDGET(t->data);
    if (!GTK_IS_FILE_CHOOSER(window) || !gtk_widget_get_mapped(window)) continue;
    found.emplace();
    collect(window, *found);
    break;
  }
  g_list_free(toplevels);
  return found;
}

std::optional<std::vector<std::string>> popup_menu_texts() {
  std::optional<std::vector<std::string>> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t != nullptr; t = t->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
    if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
    found.emplace();
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i != nullptr; i = i->next) {
      if (GTK_IS_MENU_ITEM(i->data)) add(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)), *found);
    }
    g_list_free(items);
    break;
  }
  g_list_free(toplevels);
  return found;
}

}  // namespace vantoro::probe
