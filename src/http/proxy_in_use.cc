#include "http/proxy_in_use.h"

#include <vector>

#include "common/text.h"

namespace vantoro::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct UrlParts {
  std::string scheme, host;
};

UrlParts parts_of(std::string_view url) {
  UrlParts parts;
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return parts;
  parts.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    parts.host = lower(rest.substr(0, rest.find(']') + 1));
  } else {
    parts.host = lower(rest.substr(0, rest.find(':')));
  }
  return parts;
}

bool loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

bool excluded(const std::string& host, const char* no_proxy) {
  if (no_proxy == nullptr) return false;
  std::string_view list(no_proxy);
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string entry = lower(trim_ascii(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// The proxy's address without "user:password@".
std::string shown(std::string_view proxy) {
  std::string_view scheme;
  std::string_view rest = proxy;
  if (const auto colon = proxy.find("://"); colon != std::string_view::npos) {
    scheme = proxy.substr(0, colon + 3);
    rest = proxy.substr(colon + 3);
  }
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  std::string out = std::string(scheme) + std::string(rest);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::optional<std::string> proxy_in_use(std::string_view url, const EnvLookup& env) {
  const UrlParts parts = parts_of(url);
  if (parts.host.empty() || loopback(parts.host)) return std::nullopt;
  const char* no_proxy = env("no_proxy");
  if (no_proxy == nullptr || *no_proxy == '\0') no_proxy = env("NO_PROXY");
  if (excluded(parts.host, no_proxy)) return std::nullopt;
  // libcurl reads http_proxy in lower case only (HTTP_PROXY can be set by a CGI request).
  std::vector<const char*> names;
  if (parts.scheme == "https") names = {"https_proxy", "HTTPS_PROXY"};
  if (parts.scheme == "http") names = {"http_proxy"};
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  for (const char* name : names) {
    const char* value = env(name);
    if (value != nullptr && *value != '\0') return shown(value);
  }
  return std::nullopt;
}

std::string without_transport_detail(std::string_view text) {
  static constexpr std::string_view kOpen = "（curl ";
  static constexpr std::string_view kClose = "）";
  std::string out;
  while (!text.empty()) {
    const auto open = text.find(kOpen);
    if (open == std::string_view::npos) break;
    out += text.substr(0, open);
    // To the bracket that closes this one: libcurl's text may hold brackets of its own.
    size_t at = open + kOpen.size();
    int depth = 1;
    while (at < text.size() && depth > 0) {
      if (text.compare(at, kClose.size(), kClose) == 0) {
        --depth;
        at += kClose.size();
      } else if (text.compare(at, 3, "（") == 0) {
        ++depth;
        at += 3;
      } else {
        ++at;
      }
    }
    text = text.substr(at);
  }
  out += text;
  return out;
}

}  // namespace vantoro::http
