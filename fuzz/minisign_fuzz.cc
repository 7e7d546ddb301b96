// Fuzzes the minisign decoders and the verifier: the input is a public key, a line feed pair
// ("\n\n") and a signature file text, then the data; everything must fail cleanly or verify.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "minisign/minisign.h"

namespace ms = vantoro::minisign;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find("\n\n");
  const std::string_view key_text = text.substr(0, split);
  const std::string_view rest = split == std::string_view::npos ? text : text.substr(split + 2);
  (void)ms::base64_decode(text);
  auto key = ms::decode_public_key(key_text);
  // The signature file is the first four lines of the rest; what follows is the signed data.
  size_t pos = 0;
  int lines = 0;
  while (lines < 4) {
    const size_t nl = rest.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
    ++lines;
  }
  const std::string_view sig_text = lines == 4 ? rest.substr(0, pos) : rest;
  const std::string_view message = lines == 4 ? rest.substr(pos) : std::string_view();
  auto sig = ms::decode_signature(sig_text);
  if (key.ok() && sig.ok()) {
    (void)ms::verify(*key, *sig, message);
    auto v = ms::Verifier::start(*key, *sig);
    if (v.ok()) {
      v->update(message.substr(0, message.size() / 2));
      v->update(message.substr(message.size() / 2));
      (void)v->finish();
    }
  }
  return 0;
}
