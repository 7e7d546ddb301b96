// libcurl is loaded on first use (curl_loader.cc), not when the program starts.
#pragma once

#include <optional>
#include <string>

namespace vantoro::http {

/// Why libcurl could not be loaded; nothing when it is loaded (this loads it when it is not yet).
std::optional<std::string> curl_unavailable();

}  // namespace vantoro::http
