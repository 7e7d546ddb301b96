// A page's alert, confirm, prompt and beforeunload dialogs, shown by the shell instead of WebKit:
// titled with the product's name (never the page's address, which may carry the window's own query
// pairs), with Chinese buttons. Each is an ordinary dialog answered through its "response" signal,
// no nested loop: WebKit's dialog is kept (referenced) until its own answer goes back, and one that
// goes without an answer (its window closed) answers as cancelled.
#include <string>

#include "config/app_config.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/page_chrome.h"

namespace vantoro::platform::gtk {
namespace {

// Characters and lines of a page's message shown at most: a page cannot make a dialog taller than
// the screen, with one endless line or with many short ones.
constexpr glong kMessageShown = 1000;
constexpr int kLinesShown = 30;

struct Pending {
  WebKitScriptDialog* dialog = nullptr;  // referenced until answered
  GtkWidget* entry = nullptr;            // prompt only
  bool answered = false;
};

void answer(Pending* pending, bool confirmed) {
  if (pending->answered) return;
  pending->answered = true;
  WebKitScriptDialog* dialog = pending->dialog;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, confirmed ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text the page's prompt() gives null, as for a cancelled prompt.
      if (confirmed && pending->entry != nullptr) {
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
      }
      break;
    default:
      break;
  }
  webkit_script_dialog_close(dialog);
}

void on_response(GtkDialog* widget, gint response, gpointer data) {
  main_thread::guarded("script dialog", [&] {
    answer(static_cast<Pending*>(data), response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(widget));
  });
}

void on_destroy(GtkWidget*, gpointer data) {
  main_thread::guarded("script dialog", [&] { answer(static_cast<Pending*>(data), false); });
}

void free_pending(gpointer data, GClosure*) {
  auto* pending = static_cast<Pending*>(data);
  webkit_script_dialog_unref(pending->dialog);
  delete pending;
}

std::string shown_message(const char* message) {
  if (message == nullptr) return {};
  if (!g_utf8_validate(message, -1, nullptr)) return {};
  std::string out = message;
  bool cut = false;
  if (g_utf8_strlen(message, -1) > kMessageShown) {
    gchar* head = g_utf8_substring(message, 0, kMessageShown);
    out = head;
    g_free(head);
    cut = true;
  }
  // Every break Pango starts a line at: \n, \r, U+2028 and U+2029.
  int lines = 1;
  for (std::size_t at = 0; at < out.size(); ++at) {
    const bool separator = out.compare(at, 3, "\u2028") == 0 || out.compare(at, 3, "\u2029") == 0;
    if (out[at] != '\n' && out[at] != '\r' && !separator) continue;
    if (++lines > kLinesShown) {
      out.resize(at);
      cut = true;
      break;
    }
  }
  return cut ? out + "…" : out;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  main_thread::guarded("script dialog", [&] {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
    // WebKit's text for beforeunload is its own (English); the page's is never shown there.
    const std::string text = leaving ? "要离开此页面吗？"
                                     : shown_message(webkit_script_dialog_get_message(dialog));
    // Not modal: a grab would starve the shell's other dialogs. The page waits for the answer.
    GtkWidget* widget = gtk_message_dialog_new(
        parent, GTK_DIALOG_DESTROY_WITH_PARENT,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
        "%s", text.c_str());
    const char* product = g_get_application_name();
    gtk_window_set_title(GTK_WINDOW(widget),
                         product != nullptr && *product != '\0' ? product : std::string(config::kProductName).c_str());
    auto* pending = new Pending;
    pending->dialog = webkit_script_dialog_ref(dialog);
    switch (type) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        gtk_dialog_add_button(GTK_DIALOG(widget), "确定", GTK_RESPONSE_OK);
        break;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                                 "您所做的更改可能不会保存。");
        gtk_dialog_add_button(GTK_DIALOG(widget), "留下", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(widget), "离开", GTK_RESPONSE_OK);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        pending->entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
        gtk_entry_set_text(GTK_ENTRY(pending->entry), initial != nullptr ? initial : "");
        gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
        gtk_box_pack_end(GTK_BOX(area), pending->entry, FALSE, FALSE, 0);
        gtk_widget_show(pending->entry);
        [[fallthrough]];
      }
      default:
        gtk_dialog_add_button(GTK_DIALOG(widget), "取消", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(widget), "确定", GTK_RESPONSE_OK);
        break;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    g_signal_connect(widget, "response", G_CALLBACK(on_response), pending);
    g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy), pending, free_pending,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show(widget);
    if (pending->entry != nullptr) gtk_widget_grab_focus(pending->entry);
  });
  return TRUE;  // WebKit shows none of its own
}

}  // namespace

void answer_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace vantoro::platform::gtk
