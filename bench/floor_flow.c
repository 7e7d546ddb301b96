/* The floor of the shell's start-up sequence, for window_start_bench.py: the least a WebKitGTK
 * program does to reach the gateway's page by the shell's own steps. At start it spawns the gateway
 * and opens a boot window showing the boot page (served from an internal scheme, as the shell
 * does); at the ready line it opens a main window whose view shares the boot window's web process
 * and shows the boot page too; once that has loaded, it puts the token cookie in and loads the mode
 * page, and the boot window closes. No checks, no menu, no settings request.
 *
 *     floor_flow NODE GATEWAY_CLI BOOT_PAGE   (the token comes from VANTORO_GATEWAY_TOKEN) */
#include "floor_gateway.h"

static const char kBootPage[] = "vantoro://vantoro.localhost/index.html";

static char* boot_page;
static gsize boot_page_size;
static GtkWidget* boot_window;
static WebKitWebView* boot_view;
static WebKitWebView* main_view;
static gboolean handed_over;

static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* body = g_memory_input_stream_new_from_data(boot_page, (gssize)boot_page_size, NULL);
  webkit_uri_scheme_request_finish(request, body, (gint64)boot_page_size, "text/html");
  g_object_unref(body);
}

static void cookie_added(GObject* manager, GAsyncResult* result, gpointer data) {
  (void)data;
  webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, NULL);
  webkit_web_view_load_uri(main_view, floor_mode_page);
}

/* The main window's first finished load is the boot page: the hand-over follows it, once. */
static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || handed_over) return;
  handed_over = TRUE;
  floor_add_token_cookie(view, cookie_added);
}

static GtkWidget* new_window(void) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 880);
  return window;
}

static void open_main(const char* mode_page) {
  (void)mode_page;
  GtkWidget* window = new_window();
  main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", boot_view, NULL));
  g_signal_connect(main_view, "load-changed", G_CALLBACK(load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view));
  webkit_web_view_load_uri(main_view, kBootPage);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_destroy(boot_window);
  boot_window = NULL;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    g_printerr("usage: floor_flow NODE GATEWAY_CLI BOOT_PAGE\n");
    return 2;
  }
  GError* error = NULL;
  if (!g_file_get_contents(argv[3], &boot_page, &boot_page_size, &error)) {
    g_printerr("floor_flow: %s\n", error->message);
    return 1;
  }
  floor_init(&argc, &argv);
  if (!floor_spawn_gateway(argv[1], argv[2], open_main)) return 1;

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vantoro", serve_page, NULL, NULL);
  boot_window = new_window();
  boot_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(boot_window), GTK_WIDGET(boot_view));
  webkit_web_view_load_uri(boot_view, kBootPage);
  gtk_widget_show_all(boot_window);
  gtk_main();
  return 0;
}
