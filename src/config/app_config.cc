// make_app_config: the constant record of identity, build settings and the updater section.
#include "config/app_config.h"

#include <string>

#include "config/deployment.h"

namespace vantoro::config {
namespace {

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string pubkey_setting(std::string_view configured) {
  // The key file itself (two lines, "untrusted comment: ..." first) is accepted too and encoded
  // here, so that a deployment can drop the minisign .pub file in unchanged.
  if (configured.starts_with("untrusted comment:")) {
    std::string text(configured);
    if (!text.ends_with('\n')) text += '\n';
    return base64(text);
  }
  return std::string(configured);
}

AppConfig make_app_config() {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.updater.endpoints = {std::string("https://") + deployment::kUpdateHost +
                         "/download/{{target}}/{{arch}}/latest.json"};
  c.updater.pubkey = pubkey_setting(deployment::kUpdatePubkey);
  c.updater.require_signed_version = true;
  c.updater.extra_ca_file = deployment::kUpdateCaFile;
  return c;
}

}  // namespace vantoro::config
