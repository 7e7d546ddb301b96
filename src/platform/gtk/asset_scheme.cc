// The embedded-page origin: "vantoro://vantoro.localhost/PATH" answered from the asset source,
// inside the process, so the pages work with no network.
#include <libsoup/soup.h>

#include <cstring>
#include <string>

#include "platform/constants.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "url/url.h"

namespace vantoro::platform::gtk {
namespace {

// Answers the request with one in-memory body. g_bytes_new copies the text, so nothing in the
// response points into `body` once this returns.
void finish_with(WebKitURISchemeRequest* request, int status, const char* reason,
                 const std::string& mime, std::string body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The charset goes only into this header; the content type set on the response above is the bare
  // MIME type.
  soup_message_headers_append(headers, "Content-Type", (mime + "; charset=utf-8").c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references. The request and the stream hold theirs for as long as
  // they still need the objects.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  main_thread::guarded("embedded page", [&] {
    // The AssetSource that register_page_scheme allocated; borrowed here, as drop_source is what
    // deletes it.
    const auto& source = *static_cast<AssetSource*>(data);
    const auto& constants = platform_constants();
    std::string host;
    // A null or unparsable URI, or one without a host, leaves `host` empty, which is then compared
    // like any other host.
    if (const char* text = webkit_uri_scheme_request_get_uri(request)) {
      if (auto uri = url::Url::parse(text); uri.ok()) host = uri->host().value_or("");
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<config::Asset> asset;
    // The source is asked only for a path under the page host. Another host gets the same 404 as
    // an unknown page.
    if (host == constants.page_host && path != nullptr) asset = source(path);
    if (!asset) {
      finish_with(request, 404, "Not Found", "text/plain", "not found");
      return;
    }
    // An asset without a MIME type is served as HTML. Its bytes are moved out, which is fine
    // because this asset is not used again.
    finish_with(request, 200, "OK", asset->mime.empty() ? "text/html" : asset->mime,
                std::move(asset->bytes));
  });
}

void drop_source(gpointer data) { delete static_cast<AssetSource*>(data); }

}  // namespace

void register_page_scheme(WebKitWebContext* context, AssetSource assets) {
  const std::string scheme(platform_constants().page_scheme);
  // The heap copy of `assets` must outlive this call, since every later request reads it. WebKit
  // gets drop_source as its destroy notify and calls it when the handler's data is no longer
  // needed.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request,
                                         new AssetSource(std::move(assets)), drop_source);
  // A secure origin of its own: pages served from it are a secure context and are not mixed
  // content when they talk to loopback.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Separate from the secure flag: this one permits CORS requests to the scheme.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vantoro::platform::gtk
