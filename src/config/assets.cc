// find_asset: the embedded pages, decompressed on request.
#include <brotli/decode.h>

#include "config/app_config.h"
#include "config/embedded_assets.h"

namespace vantoro::config {

std::optional<Asset> find_asset(std::string_view path) {
  for (const auto& asset : detail::embedded_assets()) {
    if (path != asset.path) continue;
    std::string bytes(asset.size, '\0');
    size_t size = bytes.size();
    if (BrotliDecoderDecompress(asset.packed_size, asset.packed, &size,
                                reinterpret_cast<uint8_t*>(bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.size)
      return std::nullopt;
    return Asset{"text/html", std::move(bytes)};
  }
  return std::nullopt;
}

}  // namespace vantoro::config
