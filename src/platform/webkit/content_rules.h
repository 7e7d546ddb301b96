// The webview's content rule list (the JSON that WebKit compiles into a content filter): cookies of
// one host confined to one exact origin (and its WebSocket twin), hosts that are never loaded from,
// and hosts whose documents are never loaded.
//
// WebKit's url-filter is a regular expression on the whole URL without alternation or look-ahead,
// so the confinement is two steps: strip cookies from every URL of the host, then a later rule on
// the one origin undoes that ("ignore-previous-rules").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantoro::platform::webkit {

/// `text` with the regular-expression characters escaped, for a url-filter.
std::string url_filter_literal(std::string_view text);

/// The rule list for `cookie_origin` ("scheme://host[:port]", or empty for none: its cookies go to
/// that origin and to its WebSocket twin, ws:// for http and wss:// for https, nowhere else),
/// `blocked_hosts` (nothing at all is loaded from them) and `document_hosts` (no page or frame
/// document is loaded from them; their images, scripts, fetches and sockets load); "" when there
/// is nothing to filter. An origin that is not of that form confines nothing.
std::string content_rules(std::string_view cookie_origin, const std::vector<std::string>& blocked_hosts,
                          const std::vector<std::string>& document_hosts = {});

}  // namespace vantoro::platform::webkit
