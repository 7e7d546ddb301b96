/* The floor of the shell's own stack, for window_start_bench.py: the least a WebKitGTK program does
 * to show the gateway's page. It spawns the gateway and, at the same moment, opens a window whose web
 * view loads about:blank (so its web process starts); at the ready line it puts the token cookie in
 * and loads the mode page. No boot page, no checks, no menu.
 *
 *     floor NODE GATEWAY_CLI      (the token comes from VANTORO_GATEWAY_TOKEN, the port likewise) */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;
static char* page;

static void cookie_added(GObject* manager, GAsyncResult* result, gpointer data) {
  (void)data;
  webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, NULL);
  webkit_web_view_load_uri(view, page);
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
    SoupCookie* cookie =
        soup_cookie_new("vantoro_token", g_getenv("VANTORO_GATEWAY_TOKEN"), "127.0.0.1", "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view)));
    webkit_cookie_manager_add_cookie(manager, cookie, NULL, cookie_added, NULL);
    soup_cookie_free(cookie);
  }
  g_free(line);
  return TRUE;  // keep reading, so the gateway never blocks on a full pipe
}

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: floor NODE GATEWAY_CLI\n");
    return 2;
  }
  /* The shell's own GL settings, so both sides render alike. */
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);

  char* child[] = {argv[1], argv[2], NULL};
  int out = -1;  /* the gateway stays a child of ours, as the shell's does */
  GError* error = NULL;
  if (!g_spawn_async_with_pipes(NULL, child, NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, NULL, NULL, &out,
                                NULL, &error)) {
    g_printerr("floor: %s\n", error->message);
    return 1;
  }
  g_printerr("floor: gateway spawned\n");
  GIOChannel* channel = g_io_channel_unix_new(out);
  g_io_add_watch(channel, G_IO_IN | G_IO_HUP, on_line, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 880);  // the main window's size
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(view, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
