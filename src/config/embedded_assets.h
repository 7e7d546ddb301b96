// The embedded pages as the build stores them: brotli-compressed bytes, generated into a source file
// by vantoro_embed_pages. Only find_asset (assets.cc) reads this table.
#pragma once

#include <cstddef>
#include <span>

namespace vantoro::config::detail {

struct EmbeddedAsset {
  const char* path;               // request path, "/index.html"
  const unsigned char* packed;    // brotli stream
  std::size_t packed_size;
  std::size_t size;               // size after decompression
};

/// Every embedded asset, in the order the build listed them.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace vantoro::config::detail
