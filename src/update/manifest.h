// The update manifest: the JSON document the update endpoint serves, read by its rules (members
// that occur twice in an object the shell reads are errors, "version" or "name", leading "v"s,
// RFC 3339 "pub_date", platform entries or the top-level "url"/"signature" form, null optional
// members as absent), and the choice of this platform's entry.
// Pure; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/semver.h"

namespace vantoro::update {

/// Where one platform's package lies and its signature (Base64 of the signature file text).
struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Version version;                     // leading "v"s removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date; // validated RFC 3339 text
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;        // top-level form only
  std::optional<std::string> signature;  // top-level form only
};

/// Parses the response body. Failure texts: the JSON reader's for malformed JSON, a duplicate
/// member in the manifest, "platforms" or a platform entry (one inside an ignored member is let
/// through), a missing or mistyped member, a version that is not semantic, and
/// "invalid value for `pub_date`: " + the date parser's message. "notes", "pub_date", "platforms"
/// and the top-level "url" and "signature" count as absent when null.
Result<Manifest> parse_manifest(std::string_view body);

/// The platform keys to try, in order: "{target}-{arch}-{bundle_type}", "{target}-{arch}".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type);

/// The entry for this platform: the first of `keys` found in "platforms", or without
/// "platforms" the top-level "url" and "signature". Failure: the updater's texts for a missing
/// url, signature or platform.
Result<PlatformEntry> choose_entry(const Manifest& manifest, const std::vector<std::string>& keys);

}  // namespace vantoro::update
