#include "platform/webkit/content_rules.h"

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

Json rule(std::string filter, const char* action) {
  Json r = Json::object();
  r["trigger"] = Json::object({{"url-filter", std::move(filter)}});
  r["action"] = Json::object({{"type", action}});
  return r;
}

// Every URL whose host is `host` (a domain also with trailing dots), with or without user
// information, on any scheme and port.
void add_host_rules(Json& rules, const std::string& host, const char* action) {
  const std::string literal = url_filter_literal(host) + "\\.*";
  rules.push_back(rule("^[^:/]+://" + literal + "[:/]", action));
  rules.push_back(rule("^[^:/]+://[^/]*@" + literal + "[:/]", action));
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

std::string content_rules(std::string_view cookie_origin,
                          const std::vector<std::string>& unloadable_hosts) {
  Json rules = Json::array();
  const std::string host = host_of_origin(cookie_origin);
  if (!host.empty()) {
    add_host_rules(rules, host, "block-cookies");
    rules.push_back(rule("^" + url_filter_literal(cookie_origin) + "/", "ignore-previous-rules"));
  }
  for (const std::string& unloadable : unloadable_hosts) {
    if (!unloadable.empty()) add_host_rules(rules, unloadable, "block");
  }
  if (rules.empty()) return {};
  return json_compact(rules);
}

}  // namespace vantoro::platform::webkit
