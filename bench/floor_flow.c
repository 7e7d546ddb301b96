/* The floor of the shell's start-up sequence, for window_start_bench.py: the least a WebKitGTK
 * program does to reach the gateway's page by the shell's own steps. At start it spawns the gateway
 * and opens a boot window showing the boot page (served from an internal scheme, as the shell
 * does); at the ready line it opens a main window whose view shares the boot window's web process
 * and shows the boot page too; once that has loaded, it puts the token cookie in and loads the mode
 * page, and the boot window closes. No checks, no menu, no settings request.
 *
 *     floor_flow NODE GATEWAY_CLI BOOT_PAGE   (the token comes from VANTORO_GATEWAY_TOKEN) */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static char* boot_page;
static gsize boot_page_size;
static GtkWidget* boot_window;
static WebKitWebView* boot_view;
static WebKitWebView* main_view;
static char* page;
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
  webkit_web_view_load_uri(main_view, page);
}

static void hand_over(void) {
  if (handed_over) return;
  handed_over = TRUE;
  SoupCookie* cookie =
      soup_cookie_new("vantoro_token", g_getenv("VANTORO_GATEWAY_TOKEN"), "127.0.0.1", "/", -1);
  soup_cookie_set_http_only(cookie, TRUE);
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(main_view)));
  webkit_cookie_manager_add_cookie(manager, cookie, NULL, cookie_added, NULL);
  soup_cookie_free(cookie);
}

/* The main window's first finished load is the boot page: the hand-over follows it. */
static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) hand_over();
}

static GtkWidget* new_window(void) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 880);
  return window;
}

static void open_main(void) {
  GtkWidget* window = new_window();
  main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", boot_view, NULL));
  g_signal_connect(main_view, "load-changed", G_CALLBACK(load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view));
  webkit_web_view_load_uri(main_view, "vantoro://vantoro.localhost/index.html");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_destroy(boot_window);
  boot_window = NULL;
}

static gboolean on_line(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  char* line = NULL;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, NULL, NULL) != G_IO_STATUS_NORMAL) return FALSE;
  const char* marker = "vantoro-ready ";
  if (page == NULL && strncmp(line, marker, strlen(marker)) == 0) {
    g_printerr("floor: ready line\n");  /* stamped by the bench as it arrives */
    g_strchomp(line);
    page = g_strconcat(line + strlen(marker), "/local/mode", NULL);
    open_main();
  }
  g_free(line);
  return TRUE;  // keep reading, so the gateway never blocks on a full pipe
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
  /* The shell's own GL settings, so both sides render alike. */
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);

  char* child[] = {argv[1], argv[2], NULL};
  int out = -1; /* the gateway stays a child of ours, as the shell's does */
  if (!g_spawn_async_with_pipes(NULL, child, NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, NULL, NULL, &out,
                                NULL, &error)) {
    g_printerr("floor_flow: %s\n", error->message);
    return 1;
  }
  g_printerr("floor: gateway spawned\n");
  GIOChannel* channel = g_io_channel_unix_new(out);
  g_io_add_watch(channel, G_IO_IN | G_IO_HUP, on_line, NULL);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vantoro", serve_page, NULL, NULL);
  boot_window = new_window();
  boot_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(boot_window), GTK_WIDGET(boot_view));
  webkit_web_view_load_uri(boot_view, "vantoro://vantoro.localhost/index.html");
  gtk_widget_show_all(boot_window);
  gtk_main();
  return 0;
}
