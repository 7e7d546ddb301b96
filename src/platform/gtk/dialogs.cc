// Message dialogs and the folder chooser (a GtkFileChooserNative). Each is an ordinary top-level
// dialog answered through its "response" signal: no nested loop and no grab, so several can be open at once and each takes its
// own input. A dialog destroyed without an answer (its parent window went away) answers as
// dismissed.
#include <algorithm>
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

// A text too long for the screen scrolls inside the dialog, which then fits the work area.
void fit_message_dialog(GtkWidget* widget, GtkWindow* parent) {
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(widget, nullptr, &natural);
  const Size wanted{natural.width, natural.height};
  const FittedWindow fitted = fit_to_work_area(parent, wanted, {});
  if (fitted.size.height >= wanted.height) return;
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* label = children != nullptr ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  if (label == nullptr) return;
  GtkRequisition label_natural{};
  gtk_widget_get_preferred_size(label, nullptr, &label_natural);
  const int room = std::max(80, label_natural.height - (wanted.height - fitted.size.height));
  g_object_ref(label);
  gtk_container_remove(GTK_CONTAINER(area), label);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), room);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), room);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), label);
  g_object_unref(label);
  gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
  gtk_box_reorder_child(GTK_BOX(area), scroller, 0);
  gtk_widget_show_all(scroller);
}

// Under a window manager the title is in the title bar, which is only as wide as the dialog, and
// a short message leaves the dialog as narrow as its buttons: the title (the update offer's
// version) is cut off. The message labels get a width that holds the title with room for the
// bar's buttons, at least a comfortable line, and long texts wrap at a readable measure instead
// of widening the dialog.
void give_readable_width(GtkWidget* widget, const std::string& title) {
  constexpr int kMinChars = 40, kMaxChars = 64;
  // A CJK character takes about two of the average characters GTK counts in.
  const glong title_chars = g_utf8_strlen(title.c_str(), -1) * 2 + 16;
  const int width = static_cast<int>(std::clamp<glong>(title_chars, kMinChars, kMaxChars));
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* at = children; at != nullptr; at = at->next) {
    if (!GTK_IS_LABEL(at->data)) continue;
    GtkLabel* label = GTK_LABEL(at->data);
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_width_chars(label, width);
    gtk_label_set_max_width_chars(label, kMaxChars);
  }
  g_list_free(children);
}

}  // namespace

GtkWindow* parent_window(const std::shared_ptr<Window>& window) {
  auto* gtk_window = dynamic_cast<GtkWebWindow*>(window.get());
  if (gtk_window == nullptr || !gtk_window->is_open()) return nullptr;
  return gtk_window->gtk_window();
}

void show_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) {
  follow_desktop_style();
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.level == DialogLevel::kWarning) type = GTK_MESSAGE_WARNING;
  if (dialog.level == DialogLevel::kError) type = GTK_MESSAGE_ERROR;
  GtkWindow* parent = parent_window(dialog.parent);
  // The text goes through "%s": it is shown as it is, never read as markup or a format.
  // Not modal: a modal dialog grabs the input, and the newest grab would starve the older dialogs.
  GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  give_readable_width(widget, dialog.title);
  if (!dialog.cancel_label.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  }
  const std::string ok = dialog.ok_label.empty() ? "确定" : dialog.ok_label;
  GtkWidget* ok_button = gtk_dialog_add_button(GTK_DIALOG(widget), ok.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  fit_message_dialog(widget, parent);
  // Return confirms: the confirming button holds the focus when the dialog appears.
  gtk_widget_grab_focus(ok_button);
  show_answered<bool>(widget, std::move(done),
                      [](GtkWidget*, gint response) { return response == GTK_RESPONSE_OK; });
}

namespace {

// One open folder chooser: the answer still to give and the parent window it watches.
struct FolderPending {
  std::function<void(std::optional<FolderChoice>)> done;
  GtkWidget* parent = nullptr;
  gulong parent_destroyed = 0;

  void answer(std::optional<FolderChoice> choice) {
    auto callback = std::exchange(done, nullptr);
    if (parent != nullptr && parent_destroyed != 0) g_signal_handler_disconnect(parent, parent_destroyed);
    parent = nullptr;
    parent_destroyed = 0;
    deliver(std::move(callback), std::move(choice));
  }
};

std::optional<FolderChoice> chosen_folder(GtkFileChooser* chooser) {
  FolderChoice picked;
  if (gchar* filename = gtk_file_chooser_get_filename(chooser)) {
    picked.path = std::filesystem::path(filename);
    g_free(filename);
  }
  if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
    if (!picked.path) picked.uri = std::string(uri);
    g_free(uri);
  }
  if (!picked.path && !picked.uri) return std::nullopt;
  return picked;
}

void on_folder_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<FolderPending*>(data);
  if (!pending->done) return;  // already answered (its parent went away)
  std::optional<FolderChoice> choice;
  if (response == GTK_RESPONSE_ACCEPT) choice = chosen_folder(GTK_FILE_CHOOSER(native));
  pending->answer(std::move(choice));
  g_object_unref(native);  // the reference the chooser was made with
}

// The parent window is going: the chooser goes with it and answers as dismissed.
void on_folder_parent_destroyed(GtkWidget*, gpointer data) {
  auto* native = static_cast<GtkFileChooserNative*>(data);
  auto* pending = static_cast<FolderPending*>(g_object_get_data(G_OBJECT(native), "pending"));
  if (pending == nullptr || !pending->done) return;
  pending->parent_destroyed = 0;  // this very handler; the parent disconnects it itself
  pending->parent = nullptr;
  // Answered first: a response the destruction may emit then finds nothing left to answer.
  pending->answer(std::nullopt);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
  g_object_unref(native);
}

}  // namespace

void show_folder_dialog(const FolderDialog& dialog,
                        std::function<void(std::optional<FolderChoice>)> done) {
  follow_desktop_style();
  // The desktop's own chooser where GTK uses the portal (GTK_USE_PORTAL, a sandbox), else GTK's
  // own dialog: the same titles and texts either way.
  GtkWindow* parent = parent_window(dialog.parent);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      dialog.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, FALSE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  // Open in the home folder rather than GTK's "Recent" list, where no folder can be chosen.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  auto* pending = new FolderPending{std::move(done)};
  g_object_set_data_full(G_OBJECT(native), "pending", pending,
                         [](gpointer data) { delete static_cast<FolderPending*>(data); });
  g_signal_connect(native, "response", G_CALLBACK(on_folder_response), pending);
  if (parent != nullptr) {
    pending->parent = GTK_WIDGET(parent);
    pending->parent_destroyed = g_signal_connect(parent, "destroy",
                                                 G_CALLBACK(on_folder_parent_destroyed), native);
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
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
