// libarchive is loaded on first use (archive_loader.cc), not when the program starts: only installs
// need it.
#pragma once

#include <optional>
#include <string>

namespace vantoro::update {

/// Why libarchive could not be loaded; nothing when it is loaded (this loads it when it is not yet).
std::optional<std::string> archive_unavailable();

}  // namespace vantoro::update
