/*
 * Turns endpoint templates into parsed https URLs. expand_endpoints passes its templates in order
 * to expand_endpoint, which substitutes the values as plain text and only then parses, so the
 * scheme check sees the final URL.
 */
#include "update/endpoint.h"

#include "url/url.h"

namespace vantoro::update {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself contains `from` cannot make
  // the loop run forever. `from` must not be empty.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string encode_version(std::string_view v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes of 0x80 and above do not turn negative and count as control
  // characters.
  for (unsigned char c : v) {
    // "+" is often read as a space in a query: 0x2B becomes "%2B". A "%" passes through unchanged.
    if (c < 0x20 || c == 0x7f || c == '+') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> expand_endpoint(std::string_view template_url, const EndpointValues& values) {
  std::string text(template_url);
  const std::pair<std::string_view, std::string> pairs[] = {
      {"current_version", encode_version(values.current_version)},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  };
  for (const auto& [name, value] : pairs) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(text, "%7b%7b" + std::string(name) + "%7d%7d", value);
  }
  auto parsed = url::Url::parse(text);
  if (!parsed.ok()) return fail(parsed.error());
  if (parsed->scheme() != "https") return fail(std::string(kInsecureEndpoint));
  return parsed->href();
}

Result<std::vector<std::string>> expand_endpoints(const std::vector<std::string>& templates,
                                                  const EndpointValues& values) {
  if (templates.empty()) return fail(std::string(kNoEndpoints));
  std::vector<std::string> out;
  for (const auto& t : templates) {
    auto url = expand_endpoint(t, values);
    // One bad entry fails the whole list, even when earlier ones expanded.
    if (!url.ok()) return fail(url.error());
    out.push_back(std::move(*url));
  }
  return out;
}

}  // namespace vantoro::update
