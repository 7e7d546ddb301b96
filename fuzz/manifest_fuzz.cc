// Fuzzes the update manifest reader, the platform choice, versions and dates with arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.h"
#include "update/rfc3339.h"
#include "update/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = vantoro::update::parse_manifest(text);
  if (manifest.ok()) {
    (void)vantoro::update::choose_entry(*manifest, vantoro::update::platform_keys("linux", "x86_64", "app"));
    // The normal form must read back as the same version.
    auto again = vantoro::update::parse_version(manifest->version.to_string());
    if (!again.ok() || !(*again == manifest->version)) __builtin_trap();
  }
  auto version = vantoro::update::parse_version(text);
  if (version.ok() && version->to_string() != text) __builtin_trap();
  (void)vantoro::update::check_rfc3339(text);
  return 0;
}
