// The update endpoint: expanding the URL template's placeholders and the https-only rule.
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantoro::update {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

/// The values that replace "{{target}}", "{{arch}}", "{{current_version}}" and "{{bundle_type}}".
struct EndpointValues {
  std::string target;
  std::string arch;
  std::string current_version;
  std::string bundle_type;
};

/// Replaces each placeholder, in its plain form and in the percent-encoded form a URL parser gives
/// it ("%7B%7Btarget%7D%7D"), then parses the result. The version has its control characters and
/// "+" percent-encoded. Fails with the URL parser's text, or kInsecureEndpoint when the scheme is
/// not "https".
Result<std::string> expand_endpoint(std::string_view template_url, const EndpointValues& values);

/// Checks the configured endpoint list: kNoEndpoints when empty, else every entry must expand to
/// an https URL. Gives the expanded URLs in order.
Result<std::vector<std::string>> expand_endpoints(const std::vector<std::string>& templates,
                                                  const EndpointValues& values);

}  // namespace vantoro::update
