// Message dialogs and the folder chooser. Each is an ordinary top-level dialog answered through its
// "response" signal: no nested loop and no grab, so several can be open at once and each takes its
// own input. A dialog destroyed without an answer (its parent window went away) answers as
// dismissed.
#include <string>
#include <utility>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"

namespace vantoro::platform::gtk {
namespace {

// What one open dialog waits to hand over. Freed with the dialog's "destroy" handler.
template <class Answer>
struct Pending {
  std::function<void(Answer)> done;
  std::function<Answer(GtkWidget*, gint)> read;  // the answer for a response id

  // Takes the callback out, so that it runs at most once.
  std::function<void(Answer)> take() { return std::exchange(done, nullptr); }
};

template <class Answer>
void deliver(std::function<void(Answer)> done, Answer value) {
  if (!done) return;
  main_thread::guarded("dialog answer", [&] { done(std::move(value)); });
}

template <class Answer>
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending<Answer>*>(data);
  // Read before the widget goes (the folder chooser's choice lives in it); destroying it frees
  // `pending`, so the callback is taken out first.
  Answer value = pending->read(GTK_WIDGET(dialog), response);
  auto done = pending->take();
  gtk_widget_destroy(GTK_WIDGET(dialog));
  deliver(std::move(done), std::move(value));
}

template <class Answer>
void on_destroy(GtkWidget*, gpointer data) {
  deliver(static_cast<Pending<Answer>*>(data)->take(), Answer{});
}

template <class Answer>
void free_pending(gpointer data, GClosure*) {
  delete static_cast<Pending<Answer>*>(data);
}

// Connects the answer and shows the dialog. Main thread.
template <class Answer>
void show_answered(GtkWidget* widget, std::function<void(Answer)> done,
                   std::function<Answer(GtkWidget*, gint)> read) {
  auto* pending = new Pending<Answer>{std::move(done), std::move(read)};
  g_signal_connect(widget, "response", G_CALLBACK(on_response<Answer>), pending);
  g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy<Answer>), pending,
                        free_pending<Answer>, static_cast<GConnectFlags>(0));
  gtk_widget_show(widget);
}

}  // namespace

GtkWindow* parent_window(const std::shared_ptr<Window>& window) {
  auto* gtk_window = dynamic_cast<GtkWebWindow*>(window.get());
  if (gtk_window == nullptr || !gtk_window->is_open()) return nullptr;
  return gtk_window->gtk_window();
}

void show_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.level == DialogLevel::kWarning) type = GTK_MESSAGE_WARNING;
  if (dialog.level == DialogLevel::kError) type = GTK_MESSAGE_ERROR;
  GtkWindow* parent = parent_window(dialog.parent);
  // The text goes through "%s": it is shown as it is, never read as markup or a format.
  // Not modal: a modal dialog grabs the input, and the newest grab would starve the older dialogs.
  GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  if (!dialog.cancel_label.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  }
  const std::string ok = dialog.ok_label.empty() ? "确定" : dialog.ok_label;
  GtkWidget* ok_button = gtk_dialog_add_button(GTK_DIALOG(widget), ok.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  // Return confirms: the confirming button holds the focus when the dialog appears.
  gtk_widget_grab_focus(ok_button);
  show_answered<bool>(widget, std::move(done),
                      [](GtkWidget*, gint response) { return response == GTK_RESPONSE_OK; });
}

void show_folder_dialog(const FolderDialog& dialog,
                        std::function<void(std::optional<FolderChoice>)> done) {
  GtkWidget* widget = gtk_file_chooser_dialog_new(
      dialog.title.c_str(), parent_window(dialog.parent), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
  gtk_file_chooser_set_local_only(chooser, FALSE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
  // Open in the home folder rather than GTK's "Recent" list, where no folder can be chosen.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  show_answered<std::optional<FolderChoice>>(
      widget, std::move(done), [](GtkWidget* w, gint response) -> std::optional<FolderChoice> {
        if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
        GtkFileChooser* picked_from = GTK_FILE_CHOOSER(w);
        FolderChoice picked;
        if (gchar* filename = gtk_file_chooser_get_filename(picked_from)) {
          picked.path = std::filesystem::path(filename);
          g_free(filename);
        }
        if (gchar* uri = gtk_file_chooser_get_uri(picked_from)) {
          if (!picked.path) picked.uri = std::string(uri);
          g_free(uri);
        }
        if (!picked.path && !picked.uri) return std::nullopt;
        return picked;
      });
}

bool wait_for_message_dialog(const MessageDialog& dialog) {
  // A loop of its own, on the default context, that ends with this one dialog.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto answer = std::make_shared<std::optional<bool>>();
  show_message_dialog(dialog, [answer, loop](bool confirmed) {
    *answer = confirmed;
    g_main_loop_quit(loop);
  });
  if (!answer->has_value()) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return answer->value_or(false);
}

}  // namespace vantoro::platform::gtk
