// The updater: asks the update endpoint for the manifest, decides whether the announced version is
// newer than the running one, downloads the chosen package, verifies its minisign signature (and
// the version it was signed for) and installs it over the bundle.
//
// Threading: an Updater is an immutable value; check() and download_and_install() block (network,
// disk) and belong on a worker thread. The download callbacks run on the calling thread, one after
// another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/app_config.h"
#include "http/http_client.h"
#include "minisign/minisign.h"
#include "update/manifest.h"
#include "update/semver.h"

namespace vantoro::update {

inline constexpr std::string_view kNoRelease = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kSignatureNotBase64 =
    "The update signature could not be decoded as Base64. The `signature` value must be the "
    "Base64-encoded content of the .minisig signature file produced when the update package was "
    "built";
inline constexpr std::string_view kSignedVersionMissing =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

/// The pauses between a package download's retries: short at first for a blip, growing, and
/// together over a minute, so that a server restart or a change of network is outlasted.
std::vector<long> download_retry_pauses();

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // URL templates
  std::string pubkey;                  // minisign public key, any form decode_public_key takes
  bool require_signed_version = true;
  std::string extra_ca_file;           // PEM trusted beside the system store; may be empty
  std::string current_version;         // the running version, "2.0.0"
  std::string target, arch, bundle_type;
  long timeout_ms = 15000;             // the manifest request as a whole, connection to last byte
  /// The package request: it fails when nothing arrives for this long (connecting included), or
  /// when less than `min_rate_bytes` arrives in any `min_rate_window_ms`; a download that keeps
  /// above that may take as long as it needs. A dropped or stalled connection, and a server
  /// that cannot be reached after the download began, is tried again after each pause of
  /// `retry_pauses_ms` in turn (one retry per pause), from where it stopped when the server
  /// allows; only when the last one has failed too does the download fail.
  long stall_timeout_ms = 15000;
  uint64_t min_rate_bytes = uint64_t{64} << 10;
  long min_rate_window_ms = 60'000;
  std::vector<long> retry_pauses_ms = download_retry_pauses();
  /// Bounds no real release comes near; a server announcing or sending more is refused.
  uint64_t max_manifest_bytes = uint64_t{1} << 20;
  uint64_t max_package_bytes = uint64_t{512} << 20;
};

/// The failure texts of a manifest or package over its bound.
std::string manifest_too_large_text(uint64_t limit);
std::string package_too_large_text(uint64_t limit);

/// The updater settings of the running shell: the configuration's updater section, its version,
/// and this platform's target, architecture and bundle kind.
UpdaterSettings settings_from_config(const config::AppConfig& config);

/// A newer release found by check().
struct Update {
  Version version;
  std::string version_text;  // normal form, leading "v"s dropped
  std::optional<std::string> notes;
  PlatformEntry entry;
};

/// Called with each received chunk's length and the total from "Content-Length" (or none).
using ChunkCallback = std::function<void(uint64_t chunk_length, std::optional<uint64_t> total)>;
/// Called when a download starts over from its first byte: the chunks reported so far are void.
using RestartCallback = std::function<void()>;
/// Called when the connection failed and retry number `n` (from 1) follows after a pause.
using RetryCallback = std::function<void(int n)>;

/// What a download and install reports beyond its chunks: each retry, and the signature's
/// success before the install begins.
struct InstallEvents {
  RetryCallback on_retry;
  std::function<void()> on_verified;
  /// Where the bundle installed before is kept (install.h, InstallOptions::keep_previous); empty:
  /// it is removed.
  std::filesystem::path keep_previous;
};

/// The disk space an update needs beside the bundle, in bytes, checked before the download and
/// again before the unpacking.
struct SpaceNeed {
  uint64_t package = 0;   // the package file (its announced size; 0 when unknown)
  uint64_t unpacked = 0;  // the new bundle: the archive's own size once it is in, before that
                          // the larger of the installed bundle and twice the package
};
/// Nothing when `available` bytes cover `need`; otherwise the Chinese failure text naming what
/// is needed, what is free and in which folder.
std::optional<std::string> space_shortfall(const SpaceNeed& need, uint64_t available,
                                           const std::filesystem::path& folder);
/// "12.3 MB": a byte count in decimal megabytes with one decimal, rounded down.
std::string megabytes_text(uint64_t bytes);

class Updater {
 public:
  /// Validates the settings: the endpoints (kNoEndpoints, https only) and the running version.
  /// Requests go through `http`.
  static Result<Updater> build(UpdaterSettings settings, http::Client& http);

  /// Nothing when there is no newer release (204, or a version that is not greater).
  Result<std::optional<Update>> check() const;

  /// Downloads the package of `update` to a file in a staging folder beside `bundle`, reporting
  /// every chunk (and a restart, should the download start over) and then the end of the
  /// transfer, verifies the file and installs it at `bundle`. The free space beside the bundle is
  /// checked once the package's size is announced (before any of it is written) and again before
  /// the unpacking, with the archive's own size. The package is never held in
  /// memory, whatever its size.
  Result<void> download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                    const std::function<void()>& on_downloaded,
                                    const std::filesystem::path& bundle,
                                    const RestartCallback& on_restart = {},
                                    const InstallEvents& events = {}) const;

  /// Downloads the package into the open, empty file `fd` (for the steps above and for tests).
  /// `before_body`, when given, sees the announced total (or none) once the headers are in and
  /// may refuse the body with a failure text.
  Result<void> download_to(const Update& update, int fd, const ChunkCallback& on_chunk,
                           const RestartCallback& on_restart = {}, const RetryCallback& on_retry = {},
                           const std::function<std::optional<std::string>(std::optional<uint64_t>)>&
                               before_body = {}) const;

  /// Checks `package` against the entry's signature and, when required, the signed version.
  Result<void> verify(const Update& update, std::string_view package) const;
  /// The same for the package in the open file `fd`, read from its start a block at a time.
  Result<void> verify_file(const Update& update, int fd) const;

  const UpdaterSettings& settings() const { return settings_; }
  /// The user agent of every request: "vantoro-updater/" + the running version.
  std::string user_agent() const;

 private:
  Updater(UpdaterSettings settings, std::vector<std::string> urls, Version current, http::Client& http)
      : settings_(std::move(settings)), urls_(std::move(urls)), current_(std::move(current)), http_(&http) {}

  /// A verifier for the entry's signature, ready for the package's bytes.
  Result<minisign::Verifier> start_verifier(const Update& update) const;
  /// The signed version's check, once the signature holds.
  Result<void> check_signed_version(const Update& update, const minisign::Signature& signature) const;

  UpdaterSettings settings_;
  std::vector<std::string> urls_;  // expanded endpoints
  Version current_;
  http::Client* http_;
};

/// The version named by the trusted comment: the value of its first TAB-separated field that
/// starts with "version:", leading "v"s removed. Nothing when there is no such field.
std::optional<std::string> signed_version(std::string_view trusted_comment);

/// "404 Not Found": the code and the reason phrase (the server's, or the standard one).
std::string status_text(long status, std::string_view reason);

}  // namespace vantoro::update
