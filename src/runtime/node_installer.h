// The pinned Node runtime: where it lives, whether it is installed, and its installation from the
// official archive (download, SHA-256 check with `shasum`, unpacking with `tar` into a staging
// directory, one rename into place).
//
// Everything here runs on the boot thread and blocks it; nothing keeps state between calls. The
// install reports progress through the callback it is given and the boot log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "peers/peers.h"

namespace vantoro::platform {
class App;
}

namespace vantoro::runtime {

/// One runtime build: what to download, from where, and the digest it must have.
struct NodeRelease {
  std::string version;    // "24.15.0"
  std::string platform;   // "linux-x64"
  std::string extension;  // "tar.gz"
  std::string sha256;     // 64 hex digits of the archive
  std::string origin;     // "https://nodejs.org"; the path "/dist/v{version}/{name}.{ext}" follows
  /// The largest archive taken: the real one is about 57 MB, so a server announcing or sending
  /// more is refused ("Node 安装包超过 256 MiB 上限") before it fills the memory.
  uint64_t max_archive_bytes = uint64_t{256} << 20;

  /// "node-v{version}-{platform}".
  std::string distribution_name() const;
  /// "{distribution name}.{extension}".
  std::string archive_name() const;
  /// "{origin}/dist/v{version}/{archive name}".
  std::string url() const;
};

/// The build this shell pins: version and platform from the platform table, origin and digest
/// from the deployment settings.
NodeRelease pinned_node();

/// "{application data directory}/node"; the path resolver's error text on failure.
Result<std::filesystem::path> node_home(platform::App& app);

/// "{home}/bin/node" when the installation in `home` is valid: its "version" file, trimmed, reads
/// `version`, and "bin/node" is a regular file (links followed). Never fails.
std::optional<std::filesystem::path> installed_node(const std::filesystem::path& home,
                                                    std::string_view version);
/// The same for the pinned version.
std::optional<std::filesystem::path> installed_node(const std::filesystem::path& home);

/// Receives the progress texts the user sees ("正在安装运行环境 45%"); may be empty.
using Progress = std::function<void(std::string_view text)>;

/// Installs `release` into `home`, downloading through `peers.http` and running shasum and tar
/// through `peers.processes`, reporting progress through `report`. Gives the user-visible message
/// on failure; an earlier installation stays untouched unless the new one is complete and about to
/// replace it.
Result<void> download_node(const std::filesystem::path& home, const NodeRelease& release,
                           const Progress& report, const Peers& peers);

/// The SHA-256 of a file as 64 lowercase hex digits, computed by `shasum -a 256`.
Result<std::string> file_sha256(const std::filesystem::path& file, process::Launcher& processes);

/// `line` with every ASCII white-space character except vertical tab removed.
std::string parse_sha256(std::string_view line);

/// The download progress rule: given the bytes received so far, the percentage to show now, if
/// any. Percentages are shown in steps of at least 5, and 100 always; nothing without a size or with
/// a size of 0.
class ProgressSteps {
 public:
  explicit ProgressSteps(std::optional<uint64_t> size) : size_(size) {}
  std::optional<uint64_t> next(uint64_t received);

 private:
  std::optional<uint64_t> size_;
  uint64_t last_ = 0;
  bool shown_full_ = false;
};

}  // namespace vantoro::runtime
