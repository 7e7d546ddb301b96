/* The floor of the shell's own stack, for window_start_bench.py: the least a WebKitGTK program does
 * to show the gateway's page. It spawns the gateway and, at the same moment, opens a window whose web
 * view loads about:blank (so its web process starts); at the ready line it puts the token cookie in
 * and loads the mode page. No boot page, no checks, no menu.
 *
 *     floor NODE GATEWAY_CLI      (the token comes from VANTORO_GATEWAY_TOKEN, the port likewise) */
#include "floor_gateway.h"

static WebKitWebView* view;

static void cookie_added(GObject* manager, GAsyncResult* result, gpointer data) {
  (void)data;
  webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, NULL);
  webkit_web_view_load_uri(view, floor_mode_page);
}

static void on_ready(const char* mode_page) {
  (void)mode_page;
  floor_add_token_cookie(view, cookie_added);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: floor NODE GATEWAY_CLI\n");
    return 2;
  }
  floor_init(&argc, &argv);
  if (!floor_spawn_gateway(argv[1], argv[2], on_ready)) return 1;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 880); /* the main window's size */
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(view, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
