/*
 * Turns update settings into a checked updater, asks the endpoints for a manifest, then streams
 * the chosen package to disk, verifies it and passes it to the installer. Building must succeed
 * first, since it yields the expanded URLs and parsed version that a check relies on; the update a
 * check returns is the input of every later step. During a transfer, the HTTP client's callbacks
 * and the code after the send share a few local variables, which carry the real reason for a stop.
 * One file descriptor serves download, verification and installation, so what was verified is the
 * same open file that gets unpacked.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/json_text.h"
#include "common/text.h"
#include "http/http_client.h"
#include "minisign/minisign.h"
#include "platform/constants.h"
#include "update/endpoint.h"
#include "update/install.h"
#include "update/staging.h"

namespace vantoro::update {
namespace {

// The colon is part of the match, so a field such as "versioned:2" does not count.
constexpr std::string_view kVersionField = "version:";
// The downloaded package inside the staging folder.
constexpr const char* kPackageFile = "package.tar.gz";

bool is_2xx(long status) { return status >= 200 && status < 300; }

// The bytes a user may still write on the file system of `folder`; the largest value when unknown.
uint64_t free_bytes(const std::filesystem::path& folder) {
  struct statvfs st {};
  // An unknown amount becomes the largest value, so space_shortfall() finds room and the update
  // goes on instead of being refused for want of a figure.
  if (::statvfs(folder.c_str(), &st) != 0) return UINT64_MAX;
  // f_bavail leaves out blocks reserved for root and is counted in units of f_frsize. The cast
  // comes before the product so that it is computed in 64 bits.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// The bytes the files under `folder` take (links not followed); what the new bundle will take
// too, roughly.
uint64_t folder_bytes(const std::filesystem::path& folder) {
  uint64_t sum = 0;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the walk ends at the
  // first error and the sum so far stands. With no bundle in place the result is 0, and the
  // estimate then rests on the package size alone.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += static_cast<uint64_t>(st.st_size);
  }
  return sum;
}

// The size of the uncompressed tar in a gzip file: its last four bytes (modulo 2^32, which the
// package limit keeps clear of for any archive that compresses at all). Nothing when unreadable.
std::optional<uint64_t> gzip_isize(int fd) {
  struct stat st {};
  // A gzip member has at least a 10-byte header and an 8-byte trailer, so anything under 18 bytes
  // has no size field to read.
  if (::fstat(fd, &st) != 0 || st.st_size < 18) return std::nullopt;
  unsigned char tail[4];
  // pread() takes its own position and leaves the descriptor's offset where it was.
  if (::pread(fd, tail, 4, st.st_size - 4) != 4) return std::nullopt;
  // The field is little-endian: the bytes 00 00 50 00 give 0x00500000, or 5,242,880. Widening each
  // byte first keeps a top byte of 0x80 or more from shifting into the sign bit of an int.
  return uint64_t{tail[0]} | uint64_t{tail[1]} << 8 | uint64_t{tail[2]} << 16 | uint64_t{tail[3]} << 24;
}

}  // namespace

std::vector<long> download_retry_pauses() {
  // The nine pauses add up to 60,750 ms. The length of the list also sets the number of retries in
  // download_to(), so adding an entry adds an attempt.
  return {250, 500, 1000, 2000, 4000, 8000, 15000, 15000, 15000};
}

std::string megabytes_text(uint64_t bytes) {
  // Integer division does the rounding down: 12,399,999 bytes are 123 tenths and read "12.3 MB",
  // while 99,999 bytes read "0.0 MB".
  const uint64_t tenths = bytes / 100'000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::optional<std::string> space_shortfall(const SpaceNeed& need, uint64_t available,
                                           const std::filesystem::path& folder) {
  const uint64_t total = need.package + need.unpacked;
  // Exactly enough space passes. A sum that wraps around comes out smaller than its first term and
  // returns nothing as well.
  if (total < need.package || available >= total) return std::nullopt;
  std::string text = "磁盘空间不足：安装更新需要约 " + megabytes_text(total);
  // A package of 0 means its size is unknown or it is already on disk, so the breakdown is left
  // out and just the total is named.
  if (need.package > 0) {
    text += "（更新包 " + megabytes_text(need.package) + "，解压后约 " + megabytes_text(need.unpacked) + "）";
  }
  return text + "，" + folder.string() + " 所在的磁盘只剩 " + megabytes_text(available);
}

std::string manifest_too_large_text(uint64_t limit) { return "更新清单超过 " + size_text(limit) + " 上限"; }
std::string package_too_large_text(uint64_t limit) { return "更新包超过 " + size_text(limit) + " 上限"; }

UpdaterSettings settings_from_config(const config::AppConfig& config) {
  const auto& constants = platform::platform_constants();
  // The timeouts, rate limits, retry pauses and size bounds are not read from the configuration;
  // they keep the defaults of UpdaterSettings.
  UpdaterSettings s;
  s.endpoints = config.updater.endpoints;
  s.pubkey = config.updater.pubkey;
  s.require_signed_version = config.updater.require_signed_version;
  s.extra_ca_file = config.updater.extra_ca_file;
  s.current_version = config.version;
  s.target = std::string(constants.update_target);
  s.arch = std::string(constants.update_arch);
  s.bundle_type = std::string(constants.bundle_type);
  return s;
}

// The updater keeps a pointer to `http`, so the client must outlive it and any copy of it.
Result<Updater> Updater::build(UpdaterSettings settings, http::Client& http) {
  auto current = parse_version(settings.current_version);
  if (!current.ok()) return fail(current.error());
  const EndpointValues values{settings.target, settings.arch, settings.current_version,
                              settings.bundle_type};
  auto urls = expand_endpoints(settings.endpoints, values);
  if (!urls.ok()) return fail(urls.error());
  // The settings are moved only here, after the version and the endpoints have been worked out
  // from them.
  return Updater(std::move(settings), std::move(*urls), std::move(*current), http);
}

std::string Updater::user_agent() const { return "vantoro-updater/" + settings_.current_version; }

// Endpoints are tried in order until one gives a final answer. A transport error or a status
// outside 2xx moves on to the next; a 204, or a 2xx body that does not parse as a manifest, ends
// the search at once.
Result<std::optional<Update>> Updater::check() const {
  std::optional<Manifest> manifest;
  std::optional<std::string> transport_error;
  for (const auto& url : urls_) {
    http::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    request.user_agent = user_agent();
    request.total_timeout_ms = settings_.timeout_ms;
    request.https_only = true;
    // Through the user's proxy, if any: only the signature vouches for a package anyway.
    request.use_proxy = true;
    request.extra_ca_file = settings_.extra_ca_file;
    request.max_body_bytes = settings_.max_manifest_bytes;
    request.too_large_text = manifest_too_large_text(settings_.max_manifest_bytes);
    auto response = http_->send(request);
    if (!response.ok()) {
      transport_error = response.error();
      continue;
    }
    // 204 is itself a 2xx status, so it has to be caught before the test below, or its empty body
    // would go to the manifest parser.
    if (response->status == 204) return std::optional<Update>();
    if (!is_2xx(response->status)) continue;  // as if there were no release here
    auto parsed = parse_manifest(response->body);
    if (!parsed.ok()) return fail(parsed.error());
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) {
    // A transport error outranks the general text, whatever the order: if the first endpoint times
    // out and the second answers 404, the timeout is reported. With several such errors the last
    // one is kept.
    if (transport_error) return fail(*transport_error);
    return fail(std::string(kNoRelease));
  }
  // Equal and older versions end here, before an entry is chosen, so a manifest lacking this
  // platform is an error only when it announces something newer.
  if (!(manifest->version > current_)) return std::optional<Update>();

  auto entry = choose_entry(*manifest, platform_keys(settings_.target, settings_.arch, settings_.bundle_type));
  if (!entry.ok()) return fail(entry.error());
  Update update;
  // The text must be made before the next line moves the version out of the manifest.
  update.version_text = manifest->version.to_string();
  update.version = std::move(manifest->version);
  update.notes = std::move(manifest->notes);
  update.entry = std::move(*entry);
  return std::optional<Update>(std::move(update));
}

Result<void> Updater::download_to(const Update& update, int fd, const ChunkCallback& on_chunk,
                                  const RestartCallback& on_restart, const RetryCallback& on_retry,
                                  const std::function<std::optional<std::string>(std::optional<uint64_t>)>&
                                      before_body) const {
  http::Request request;
  request.url = update.entry.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.user_agent = user_agent();
  // A package may take longer than any fixed limit on a slow link; what fails it is a transfer
  // that stops moving, or one that moves too slowly ever to finish.
  request.connect_timeout_ms = settings_.stall_timeout_ms;
  request.stall_timeout_ms = settings_.stall_timeout_ms;
  request.min_rate_bytes = settings_.min_rate_bytes;
  request.min_rate_window_ms = settings_.min_rate_window_ms;
  request.resume_attempts = static_cast<int>(settings_.retry_pauses_ms.size());
  request.retry_pauses_ms = settings_.retry_pauses_ms;
  request.extra_ca_file = settings_.extra_ca_file;
  // Over https only, redirects included: the signature protects what is installed, not what a
  // network attacker may feed or learn on the way.
  request.https_only = true;
  request.use_proxy = true;
  // The same reading of "Content-Length" as the runtime download: one that is not a number means
  // no known total, not a failed download.
  request.lenient_content_length = true;
  request.max_body_bytes = settings_.max_package_bytes;
  request.too_large_text = package_too_large_text(settings_.max_package_bytes);

  // A callback can only tell the client to stop by returning false, so it leaves the cause in
  // these variables for the code after send().
  std::optional<long> bad_status;
  std::string reason;
  std::optional<uint64_t> total;
  std::optional<std::string> local_error;
  // The caller's code runs inside the HTTP client's callbacks; nothing may escape from them.
  auto guarded = [&](const auto& call) {
    try {
      call();
      return true;
    } catch (const std::exception& e) {
      local_error = e.what();
    } catch (...) {
      local_error = "download progress callback failed";
    }
    return false;
  };
  http::Streaming streaming;
  streaming.on_headers = [&](const http::Response& head) {
    // Refusing here keeps the body of an error page out of the package file.
    if (!is_2xx(head.status)) {
      bad_status = head.status;
      reason = head.reason;
      return false;
    }
    total = head.content_length();
    if (before_body) {
      if (auto refused = before_body(total)) {
        local_error = std::move(refused);
        return false;
      }
    }
    return true;
  };
  streaming.on_chunk = [&](std::string_view chunk) {
    // write() may take less than it was given. If 10,000 of 16,384 bytes go out, the next round
    // writes the remaining 6,384 from offset 10,000; an interrupted call is simply repeated.
    for (size_t done = 0; done < chunk.size();) {
      const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        local_error = "无法保存更新包：" + std::string(std::strerror(n < 0 ? errno : ENOSPC));
        return false;
      }
      done += static_cast<size_t>(n);
    }
    // Progress is reported only once the whole chunk has been written, and a callback that throws
    // stops the transfer.
    return !on_chunk || guarded([&] { on_chunk(chunk.size(), total); });
  };
  streaming.on_restart = [&] {
    // Both calls are needed: ftruncate() does not move the offset, so without the seek the new
    // first byte would land behind a gap of zeros.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
      local_error = "无法保存更新包：" + std::string(std::strerror(errno));
      return false;
    }
    return !on_restart || guarded(on_restart);
  };
  // This handler has no result to return, so an exception from on_retry is just recorded in
  // local_error and looked at after send().
  if (on_retry) streaming.on_retry = [&](int n) { (void)guarded([&] { on_retry(n); }); };
  auto response = http_->send(request, &streaming);
  // The recorded causes come before the client's own error, which for a stop requested by a
  // callback would hide why it was requested.
  if (bad_status) {
    return fail("Download request failed with status: " + status_text(*bad_status, reason));
  }
  if (local_error) return fail(*local_error);
  if (!response.ok()) return fail(response.error());
  if (!is_2xx(response->status)) {
    return fail("Download request failed with status: " + status_text(response->status, response->reason));
  }
  return ok();
}

Result<minisign::Verifier> Updater::start_verifier(const Update& update) const {
  auto key = minisign::decode_public_key(settings_.pubkey);
  if (!key.ok()) return fail(key.error());
  // The signature is wrapped twice: this Base64 layer yields the text of the .minisig file, which
  // decode_signature() then takes apart. Surrounding whitespace is trimmed first.
  const auto text = minisign::base64_decode(trim_ascii(update.entry.signature));
  if (!text) return fail(std::string(kSignatureNotBase64));
  auto signature = minisign::decode_signature(*text);
  if (!signature.ok()) return fail(signature.error());
  return minisign::Verifier::start(*key, *signature);
}

// Call this only after finish() has succeeded, because until then the trusted comment is unproven
// text. It stops a genuinely signed 1.9.0 package from being installed when the endpoint announces
// it as 2.1.0.
Result<void> Updater::check_signed_version(const Update& update, const minisign::Signature& signature) const {
  if (!settings_.require_signed_version) return ok();
  const auto signed_text = signed_version(signature.trusted_comment);
  if (!signed_text) return fail(std::string(kSignedVersionMissing));
  auto parsed = parse_version(*signed_text);
  // Parsed versions are compared as versions; a signed text that does not parse can still match
  // the announced text exactly.
  const bool same = parsed.ok() ? *parsed == update.version : *signed_text == update.version_text;
  if (!same) {
    return fail("The update was signed for version " + *signed_text +
                " but the update endpoint announced version " + update.version_text +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
  }
  return ok();
}

Result<void> Updater::verify(const Update& update, std::string_view package) const {
  auto verifier = start_verifier(update);
  if (!verifier.ok()) return fail(verifier.error());
  verifier->update(package);
  if (auto verified = verifier->finish(); !verified.ok()) return verified;
  return check_signed_version(update, verifier->signature());
}

Result<void> Updater::verify_file(const Update& update, int fd) const {
  auto verifier = start_verifier(update);
  if (!verifier.ok()) return fail(verifier.error());
  // The download leaves the offset at the end of the file, so without this rewind the verifier
  // would see no bytes.
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail("无法读取更新包：" + std::string(std::strerror(errno)));
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("无法读取更新包：" + std::string(std::strerror(errno)));
    if (n == 0) break;
    verifier->update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  if (auto verified = verifier->finish(); !verified.ok()) return verified;
  return check_signed_version(update, verifier->signature());
}

Result<void> Updater::download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                           const std::function<void()>& on_downloaded,
                                           const std::filesystem::path& bundle,
                                           const RestartCallback& on_restart,
                                           const InstallEvents& events) const {
  // Beside the bundle, on its file system: the package goes to disk as it arrives, and the new
  // bundle is unpacked next to it.
  auto staging = Staging::create(bundle);
  if (!staging.ok()) return fail(staging.error());
  const std::filesystem::path file = staging->path() / kPackageFile;
  // O_EXCL and O_NOFOLLOW make the open fail if the name is already taken, even by a link. Read
  // access is needed because the same descriptor is later verified and unpacked.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("无法保存更新包：" + std::string(std::strerror(errno)));
  // Closes the descriptor on every way out. Being declared after `staging`, it is destroyed first,
  // so the file is closed before the staging object goes.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Told before a byte is written: a full disk would otherwise end the download half-way.
  const std::filesystem::path folder = staging->path().parent_path();
  const uint64_t installed = folder_bytes(bundle);
  auto check_space = [&](std::optional<uint64_t> total) {
    SpaceNeed need;
    need.package = total.value_or(0);
    // With 80 MB installed and a 30 MB package, the unpacked estimate is max(80, 60) = 80 MB and
    // the total 110 MB. With no announced size, only the 80 MB count. The cap keeps the doubling
    // from overflowing.
    need.unpacked = std::max(installed, need.package > UINT64_MAX / 2 ? UINT64_MAX / 2 : need.package * 2);
    return space_shortfall(need, free_bytes(folder), folder);
  };
  if (auto downloaded = download_to(update, fd, on_chunk, on_restart, events.on_retry, check_space);
      !downloaded.ok()) {
    return downloaded;
  }
  if (on_downloaded) on_downloaded();
  if (auto verified = verify_file(update, fd); !verified.ok()) return verified;
  if (events.on_verified) events.on_verified();
  // The package is on disk now; what unpacking needs is the archive's own size.
  if (auto isize = gzip_isize(fd)) {
    if (auto short_of = space_shortfall(SpaceNeed{0, *isize}, free_bytes(folder), folder)) return fail(*short_of);
  }
  InstallOptions options;
  options.keep_previous = events.keep_previous;
  // The offset of `fd` is at the end of the file here, since verify_file() read it through and
  // gzip_isize() did not move it.
  return install_package(fd, *staging, bundle, options);
}

std::optional<std::string> signed_version(std::string_view comment) {
  size_t start = 0;
  // For "timestamp:17\tversion:v2.1.0" the first field ends at 12 and does not match; the second
  // starts at 13 and gives "2.1.0". Since the last field's end is clamped to the size, the
  // following start is one past it and ends the loop, also for an empty comment.
  while (start <= comment.size()) {
    const size_t tab = std::min(comment.find('\t', start), comment.size());
    const std::string_view field = comment.substr(start, tab - start);
    if (field.substr(0, kVersionField.size()) == kVersionField) {
      return std::string(strip_v(field.substr(kVersionField.size())));
    }
    start = tab + 1;
  }
  return std::nullopt;
}

std::string status_text(long status, std::string_view reason) {
  std::string text = std::to_string(status);
  std::string_view phrase = trim_ascii(reason);
  // HTTP/2 and later send no reason phrase, hence the table. A server's own phrase wins, and a
  // code not listed stands alone: 418 without a phrase gives "418".
  if (phrase.empty()) {
    switch (status) {
      case 400: phrase = "Bad Request"; break;
      case 401: phrase = "Unauthorized"; break;
      case 403: phrase = "Forbidden"; break;
      case 404: phrase = "Not Found"; break;
      case 500: phrase = "Internal Server Error"; break;
      case 502: phrase = "Bad Gateway"; break;
      case 503: phrase = "Service Unavailable"; break;
      default: break;
    }
  }
  if (!phrase.empty()) text += " " + std::string(phrase);
  return text;
}

}  // namespace vantoro::update
