// Semantic versions: MAJOR.MINOR.PATCH with optional pre-release and build parts, their order and
// their normal form. Pure values; thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantoro::update {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers; empty: a release
  std::vector<std::string> build;  // dot-separated build identifiers

  /// The normal form: "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.5".
  std::string to_string() const;

  /// The order: major, minor and patch numerically; a release above its pre-releases; pre-release
  /// identifiers left to right (numeric ones numerically and below alphanumeric ones, those in
  /// ASCII order, a shorter list below a longer one with the same start). Build metadata breaks a
  /// tie last, by the same identifier rules, none below any: "2.0.0" < "2.0.0+1" < "2.0.0+2", so
  /// an update server may publish a build-only release. Only equal versions compare equal.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  /// The same version, build metadata included (the signed version must match exactly).
  friend bool operator==(const Version& a, const Version& b) = default;
};

/// Parses a semantic version exactly (no leading "v", no surrounding space). Numbers have no
/// leading zeros and fit 64 bits; identifiers are non-empty [0-9A-Za-z-] runs, numeric
/// pre-release identifiers without leading zeros.
Result<Version> parse_version(std::string_view text);

/// `text` with any number of leading "v" characters removed.
std::string_view strip_v(std::string_view text);

}  // namespace vantoro::update
