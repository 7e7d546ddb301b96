#include "window/url_functions.h"

#include <algorithm>
#include <unordered_set>


#include "gateway_contract.h"
#include "platform/constants.h"
#include "window/view_state.h"

namespace vantoro::window {

namespace {

constexpr std::string_view kCacheBustKey = contract::kCacheBuster;
constexpr uint16_t kDevServerPort = 1420;

}  // namespace

std::string page_on_gateway(std::string_view base, std::string_view target) {
  auto gateway = url::Url::parse(base);
  if (!gateway.ok()) return std::string(base);
  auto page = url::Url::parse(target);
  if (!page.ok()) return std::string(base);
  if (page->scheme() == gateway->scheme() && page->same_host(*gateway) &&
      page->port_or_default() == gateway->port_or_default()) {
    return page->href();
  }
  url::Url mapped = *gateway;
  mapped.copy_path_query_fragment_from(*page);
  return mapped.href();
}

std::string uncached_page_on_gateway(std::string_view base, std::string_view target,
                       std::chrono::system_clock::time_point now) {
  std::string page = page_on_gateway(base, target);
  auto parsed = url::Url::parse(page);
  if (!parsed.ok()) return page;
  const auto since_epoch = now.time_since_epoch();
  long long millis = 0;
  if (since_epoch.count() > 0)
    millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  parsed->append_query_pair(kCacheBustKey, std::to_string(millis));
  return parsed->href();
}

std::optional<std::string> host_of(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed.ok()) return std::nullopt;
  auto host = parsed->host();
  if (!host || host->empty()) return std::nullopt;
  return host;
}

std::string comparable_host(std::string_view host) {
  constexpr std::string_view kMapped = "[::ffff:";
  if (host.starts_with(kMapped) && host.ends_with("]")) {
    // The serialiser writes the IPv4 part as two hexadecimal pieces.
    const std::string_view pieces = host.substr(kMapped.size(), host.size() - kMapped.size() - 1);
    const auto colon = pieces.find(':');
    auto piece = [](std::string_view text, unsigned& value) {
      if (text.empty() || text.size() > 4) return false;
      value = 0;
      for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
      }
      return true;
    };
    unsigned high = 0, low = 0;
    if (colon != std::string_view::npos && piece(pieces.substr(0, colon), high) &&
        piece(pieces.substr(colon + 1), low)) {
      return std::to_string(high >> 8) + "." + std::to_string(high & 0xff) + "." +
             std::to_string(low >> 8) + "." + std::to_string(low & 0xff);
    }
    return std::string(host);
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return std::string(host);
}

bool known_app_host(const ViewState& view, const url::Url& url) {
  const auto raw = url.host();
  if (!raw || raw->empty()) return false;
  const std::string host = comparable_host(*raw);
  if (host.empty() || host == contract::kCommandHost || host == "127.0.0.1" || host == "localhost")
    return false;
  auto same = [&host](const std::optional<std::string>& other) {
    return other && comparable_host(*other) == host;
  };

  if (same(host_of(view.upstream))) return true;

  const Json& origins = view.origins;  // read in place: thousands of origins
  if (!origins.is_array()) return false;
  for (const Json& entry : origins) {
    std::string origin;
    if (entry.is_object()) {
      auto it = entry.find("origin");
      if (it != entry.end() && it->is_string()) origin = it->get<std::string>();
    }
    if (same(host_of(origin))) return true;
  }
  return false;
}

std::vector<std::string> unloadable_hosts(const ViewState& view) {
  std::vector<std::string> hosts{std::string(contract::kCommandHost)};
  // A set, not a search of the list: an organisation may configure thousands of origins.
  std::unordered_set<std::string> seen{hosts.front()};
  auto add = [&hosts, &seen](const std::string& origin) {
    const auto raw = host_of(origin);
    if (!raw) return;
    const std::string host = comparable_host(*raw);
    if (host.empty() || host == "127.0.0.1" || host == "localhost") return;
    for (const std::string& form : {host, *raw}) {
      if (seen.insert(form).second) hosts.push_back(form);
    }
  };
  add(view.upstream);
  const Json& origins = view.origins;  // read in place: thousands of origins
  if (origins.is_array()) {
    for (const Json& entry : origins) {
      if (!entry.is_object()) continue;
      auto it = entry.find("origin");
      if (it != entry.end() && it->is_string()) add(it->get<std::string>());
    }
  }
  return hosts;
}

bool is_boot_page(const url::Url& url) {
  const std::string path = url.pathname();
  constexpr std::string_view kUpdatePage = "/update.html";
  if (path.size() >= kUpdatePage.size() &&
      std::string_view(path).substr(path.size() - kUpdatePage.size()) == kUpdatePage) {
    return false;
  }
  if (url.port() == kDevServerPort) return true;
  const auto& constants = platform::platform_constants();
  const auto host = url.host();
  if (host && (*host == constants.page_host || *host == constants.asset_host)) return true;
  const std::string scheme = url.scheme();
  return scheme == constants.page_scheme || scheme == constants.asset_scheme;
}

bool is_command_url(const url::Url& url) {
  return url.scheme() == "https" && url.host() == contract::kCommandHost && !url.port() &&
         url.pathname() == contract::kCommandPath;
}

bool on_gateway_origin(std::string_view base, std::string_view text) {
  auto gateway = url::Url::parse(base);
  auto page = url::Url::parse(text);
  if (!gateway.ok() || !page.ok() || gateway->has_opaque_origin() || page->has_opaque_origin())
    return false;
  return page->origin() == gateway->origin();
}

}  // namespace vantoro::window
