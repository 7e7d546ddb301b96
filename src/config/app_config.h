// The application configuration: identity, build settings, the updater section and the embedded
// pages, fixed at build time and compiled into the executable. Built once, before the window shell
// is assembled; read-only afterwards and safe to read from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/version.h"

namespace vantoro::config {

/// The product's display name, version and bundle identifier. The record below carries the same
/// values; these are for code that runs before the record exists (the single-instance claim). The
/// version is the build setting VANTORO_APP_VERSION, "2.0.0" unless a build says otherwise.
inline constexpr std::string_view kProductName = "橙川灵匣";
inline constexpr std::string_view kVersion = build::kAppVersion;
inline constexpr std::string_view kIdentifier = "com.corvinade.agent";

/// One embedded page as the shell serves it.
struct Asset {
  std::string mime;   // "text/html"
  std::string bytes;  // decompressed content
};

/// Looks up an embedded asset by its request path ("/index.html"); nothing when there is none.
/// Decompression failures count as "none".
std::optional<Asset> find_asset(std::string_view path);

/// The updater's settings section.
struct UpdaterSection {
  std::vector<std::string> endpoints;  // exactly one URL template in this build
  std::string pubkey;                  // 152 Base64 characters of a minisign public key file
  bool require_signed_version = true;
  std::string extra_ca_file;           // optional PEM file trusted beside the system store
};

struct AppConfig {
  std::string product_name;   // "橙川灵匣"
  std::string version;        // "2.0.0"
  std::string identifier;     // "com.corvinade.agent"
  UpdaterSection updater;
};

/// The updater's public key as the record carries it: `configured` unchanged when it is already the
/// Base64 text, or the Base64 encoding of a minisign public key file given as is.
std::string pubkey_setting(std::string_view configured);

/// Builds the record. Pure; called once on the configuration thread.
AppConfig make_app_config();

}  // namespace vantoro::config
