// Message dialogs and the folder chooser, run modally on the main thread with gtk_dialog_run
// (which works both before the main loop exists and inside it).
#include <string>

#include "platform/gtk/gtk_app.h"

namespace vantoro::platform::gtk {

GtkWindow* parent_window(const std::shared_ptr<Window>& window) {
  auto* gtk_window = dynamic_cast<GtkWebWindow*>(window.get());
  if (gtk_window == nullptr || !gtk_window->is_open()) return nullptr;
  return gtk_window->gtk_window();
}

bool run_message_dialog(const MessageDialog& dialog) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.level == DialogLevel::kWarning) type = GTK_MESSAGE_WARNING;
  if (dialog.level == DialogLevel::kError) type = GTK_MESSAGE_ERROR;
  GtkWindow* parent = parent_window(dialog.parent);
  // The text goes through "%s": it is shown as it is, never read as markup or a format.
  GtkWidget* widget = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  if (!dialog.cancel_label.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  }
  const std::string ok = dialog.ok_label.empty() ? "确定" : dialog.ok_label;
  GtkWidget* ok_button = gtk_dialog_add_button(GTK_DIALOG(widget), ok.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  // Return confirms: the confirming button holds the focus when the dialog appears.
  gtk_widget_grab_focus(ok_button);
  const gint response = gtk_dialog_run(GTK_DIALOG(widget));
  gtk_widget_destroy(widget);
  return response == GTK_RESPONSE_OK;
}

std::optional<FolderChoice> run_folder_dialog(const FolderDialog& dialog) {
  GtkWidget* widget = gtk_file_chooser_dialog_new(
      dialog.title.c_str(), parent_window(dialog.parent), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
  gtk_file_chooser_set_local_only(chooser, FALSE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  // Open in the home folder rather than GTK's "Recent" list, where no folder can be chosen.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  std::optional<FolderChoice> choice;
  if (gtk_dialog_run(GTK_DIALOG(widget)) == GTK_RESPONSE_ACCEPT) {
    FolderChoice picked;
    if (gchar* filename = gtk_file_chooser_get_filename(chooser)) {
      picked.path = std::filesystem::path(filename);
      g_free(filename);
    }
    if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
      if (!picked.path) picked.uri = std::string(uri);
      g_free(uri);
    }
    if (picked.path || picked.uri) choice = std::move(picked);
  }
  gtk_widget_destroy(widget);
  return choice;
}

}  // namespace vantoro::platform::gtk
