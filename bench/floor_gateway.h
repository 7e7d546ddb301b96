/* What both start-up floors share: the shell's GL settings before GTK starts, the gateway spawned
 * as a child whose ready line hands over the mode page's address, and the token cookie. */
#ifndef VANTORO_BENCH_FLOOR_GATEWAY_H
#define VANTORO_BENCH_FLOOR_GATEWAY_H

#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

typedef void (*FloorReady)(const char* mode_page);

static FloorReady floor_ready;
static char* floor_mode_page;

/* The shell's own GL settings, so every side renders alike; then GTK. */
static void floor_init(int* argc, char*** argv) {
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(argc, argv);
}

static gboolean floor_on_line(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  char* line = NULL;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, NULL, NULL) != G_IO_STATUS_NORMAL) return FALSE;
  const char* marker = "vantoro-ready ";
  if (floor_mode_page == NULL && strncmp(line, marker, strlen(marker)) == 0) {
    g_printerr("floor: ready line\n"); /* stamped by the bench as it arrives */
    g_strchomp(line);
    floor_mode_page = g_strconcat(line + strlen(marker), "/local/mode", NULL);
    floor_ready(floor_mode_page);
  }
  g_free(line);
  return TRUE; /* keep reading, so the gateway never blocks on a full pipe */
}

/* Spawns NODE GATEWAY_CLI; `ready` runs once, at the ready line. The gateway stays a child of
 * ours, as the shell's does. FALSE, with the reason on standard error, when it cannot start. */
static gboolean floor_spawn_gateway(const char* node, const char* cli, FloorReady ready) {
  char* child[] = {(char*)node, (char*)cli, NULL};
  int out = -1;
  GError* error = NULL;
  if (!g_spawn_async_with_pipes(NULL, child, NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, NULL, NULL,
                                &out, NULL, &error)) {
    g_printerr("floor: %s\n", error->message);
    g_error_free(error);
    return FALSE;
  }
  g_printerr("floor: gateway spawned\n");
  floor_ready = ready;
  GIOChannel* channel = g_io_channel_unix_new(out);
  g_io_add_watch(channel, G_IO_IN | G_IO_HUP, floor_on_line, NULL);
  return TRUE;
}

/* Puts the token cookie (from VANTORO_GATEWAY_TOKEN) into the view's store, as the shell does
 * before the gateway's first page; `done` runs once it is in. */
static void floor_add_token_cookie(WebKitWebView* view, GAsyncReadyCallback done) {
  SoupCookie* cookie =
      soup_cookie_new("vantoro_token", g_getenv("VANTORO_GATEWAY_TOKEN"), "127.0.0.1", "/", -1);
  soup_cookie_set_http_only(cookie, TRUE);
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view)));
  webkit_cookie_manager_add_cookie(manager, cookie, NULL, done, NULL);
  soup_cookie_free(cookie);
}

#endif
