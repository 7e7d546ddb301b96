#include "platform/webkit/content_rules.h"

#include <algorithm>

#include "common/json_text.h"

namespace vantoro::platform::webkit {

namespace {

bool is_special(char c) {
  return std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos;
}

// The host of "scheme://host[:port]" (IPv6 kept in brackets); "" when the text has another form.
std::string host_of_origin(std::string_view origin) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  std::string_view rest = origin.substr(sep + 3);
  if (rest.empty() || rest.find_first_of("/?#@") != std::string_view::npos) return {};
  if (rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return {};
    return std::string(rest.substr(0, close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

// A rule; `documents_only` limits it to main-frame and sub-frame documents (WebKit's
// "document" resource type covers both), so that images, scripts, fetches and sockets pass.
Json rule(std::string filter, const char* action, bool documents_only = false) {
  Json trigger = Json::object({{"url-filter", std::move(filter)}});
  if (documents_only) trigger["resource-type"] = Json::array({"document"});
  Json r = Json::object();
  r["trigger"] = std::move(trigger);
  r["action"] = Json::object({{"type", action}});
  return r;
}

// Every URL whose host is `host` (a domain also with trailing dots), with or without user
// information, on any scheme and port. One rule a host: the compile time grows with the rules.
void add_host_rules(Json& rules, const std::string& host, const char* action, bool documents_only = false) {
  const std::string literal = url_filter_literal(host) + "\\.*";
  rules.push_back(rule("^[^:/]+://([^/]*@)?" + literal + "[:/]", action, documents_only));
}

// The WebSocket origin that belongs to `origin`: ws for http, wss for https; "" for other schemes.
std::string socket_origin(std::string_view origin) {
  if (origin.substr(0, 7) == "http://") return "ws://" + std::string(origin.substr(7));
  if (origin.substr(0, 8) == "https://") return "wss://" + std::string(origin.substr(8));
  return {};
}

}  // namespace

std::string url_filter_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_special(c)) out += '\\';
    out += c;
  }
  return out;
}

std::string content_rules(std::string_view cookie_origin, const std::vector<std::string>& blocked_hosts,
                          const std::vector<std::string>& document_hosts) {
  Json rules = Json::array();
  const std::string host = host_of_origin(cookie_origin);
  if (!host.empty()) {
    add_host_rules(rules, host, "block-cookies");
    rules.push_back(rule("^" + url_filter_literal(cookie_origin) + "/", "ignore-previous-rules"));
    // The page's WebSockets to the same host and port carry the cookie as its requests do.
    const std::string sockets = socket_origin(cookie_origin);
    if (!sockets.empty()) rules.push_back(rule("^" + url_filter_literal(sockets) + "/", "ignore-previous-rules"));
  }
  for (const std::string& blocked : blocked_hosts) {
    if (!blocked.empty()) add_host_rules(rules, blocked, "block");
  }
  for (const std::string& documents : document_hosts) {
    const bool blocked = std::find(blocked_hosts.begin(), blocked_hosts.end(), documents) != blocked_hosts.end();
    if (!documents.empty() && !blocked) add_host_rules(rules, documents, "block", true);
  }
  if (rules.empty()) return {};
  return json_compact(rules);
}

}  // namespace vantoro::platform::webkit
