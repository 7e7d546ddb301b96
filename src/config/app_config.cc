// make_app_config: the constant record of identity, build settings and the updater section.
#include "config/app_config.h"

#include <string>

#include "config/deployment.h"
#include "minisign/minisign.h"

namespace vantoro::config {

std::string pubkey_setting(std::string_view configured) {
  // The key file itself (two lines, "untrusted comment: ..." first) is accepted too and encoded
  // here, so that a deployment can drop the minisign .pub file in unchanged.
  if (configured.starts_with("untrusted comment:")) {
    std::string text(configured);
    if (!text.ends_with('\n')) text += '\n';
    return minisign::base64_encode(text);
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
