#include "runtime/node_installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "config/app_config.h"
#include "config/deployment.h"
#include "http/http_client.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "process/child.h"
#include "common/log.h"

namespace vantoro::runtime {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallingText = "正在安装运行环境";
constexpr size_t kChunkSize = 65536;
constexpr std::string_view kPublicOrigin = "https://nodejs.org";

// A download that got no answer from the server: what the user can do about it.
std::string reach_hint(const std::string& origin) {
  if (origin == kPublicOrigin)
    return "首次启动需要联网，从 " + origin + " 下载 Node 运行环境；请检查网络连接后重新打开" +
           std::string(config::kProductName);
  return "首次启动需要从已配置的镜像 " + origin + " 下载 Node 运行环境；请确认能访问该镜像后重新打开" +
         std::string(config::kProductName);
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Clean-up deletion: its own errors are ignored.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Writes `data` to `path` (created or truncated) and closes it, reporting the first OS error.
Result<void> write_whole_file(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::system_category().message(errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(std::system_category().message(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::system_category().message(errno));
  return ok();
}

// The body download: the whole archive in one buffer, read in chunks of at most 64 KiB.
Result<std::string> fetch_archive(http::Client& http, const std::string& url, const std::string& origin,
                                  uint64_t max_bytes, const Progress& report) {
  http::Request request;
  request.url = url;
  request.connect_timeout_ms = 30'000;
  request.total_timeout_ms = 600'000;
  request.max_redirects = 5;
  // Behind a company proxy the distribution server is reached through it; a loopback mirror
  // never is. The digest, not the way, vouches for the archive.
  request.use_proxy = true;
  // An https origin never hands the download on to plain http, though the digest would still hold.
  request.https_only = url.starts_with("https://");
  // A status of 400 or more is judged here, so that a server that answered is told apart from a
  // network that could not reach it.
  request.fail_on_http_error = false;
  long refused_status = 0;
  bool answered = false;  // the server sent a response
  // A "Content-Length" that is not a number leaves us without a size; it must not end the download.
  request.lenient_content_length = true;
  request.max_body_bytes = max_bytes;
  request.too_large_text = "Node 安装包超过 " + size_text(max_bytes) + " 上限";
  // A dropped connection on a slow link goes on where it stopped rather than from scratch.
  request.resume_attempts = 3;

  std::string buffer;
  std::optional<ProgressSteps> progress;
  http::Streaming streaming;
  streaming.chunk_size = kChunkSize;
  streaming.on_headers = [&](const http::Response& response) {
    answered = true;
    if (response.status >= 400) {
      refused_status = response.status;
      return false;
    }
    const std::optional<uint64_t> size = response.content_length();
    boot_log("Node 安装包大小 " + (size ? std::to_string(*size) : std::string("未知")));
    progress.emplace(size);
    // One allocation for an honest size instead of repeated doubling; the client has already
    // refused a size over the cap.
    if (size) buffer.reserve(static_cast<size_t>(std::min<uint64_t>(*size, max_bytes)));
    return true;
  };
  streaming.on_restart = [&] {
    // The server sent the archive whole again: what came before is void.
    buffer.clear();
    progress.reset();
    return true;
  };
  streaming.on_chunk = [&](std::string_view chunk) {
    buffer.append(chunk);
    if (!progress) return true;
    if (auto percent = progress->next(buffer.size())) {
      std::string text = std::string(kInstallingText) + " " + std::to_string(*percent) + "%";
      if (report) report(text);
      boot_log(text);
    }
    return true;
  };
  auto response = http.send(request, &streaming);
  if (refused_status != 0)
    return fail("下载 Node 失败：服务器回答 HTTP " + std::to_string(refused_status) + "（" + url + "）");
  if (!response && (answered || response.error() == request.too_large_text))
    return fail("下载 Node 失败：" + response.error());
  if (!response) return fail("下载 Node 失败：" + response.error() + "\n" + reach_hint(origin));
  if (response->status >= 400)
    return fail("下载 Node 失败：服务器回答 HTTP " + std::to_string(response->status) + "（" + url + "）");
  return buffer;
}

}  // namespace

std::string NodeRelease::distribution_name() const { return "node-v" + version + "-" + platform; }

std::string NodeRelease::archive_name() const { return distribution_name() + "." + extension; }

std::string NodeRelease::url() const { return origin + "/dist/v" + version + "/" + archive_name(); }

NodeRelease pinned_node() {
  const auto& c = platform::platform_constants();
  return NodeRelease{std::string(c.node_version), std::string(c.node_platform),
                     std::string(c.node_extension), config::deployment::kNodeSha256,
                     config::deployment::kNodeOrigin};
}

std::optional<uint64_t> ProgressSteps::next(uint64_t received) {
  if (!size_ || *size_ == 0) return std::nullopt;
  uint64_t scaled;
  if (__builtin_mul_overflow(received, uint64_t{100}, &scaled)) scaled = UINT64_MAX;
  uint64_t percent = scaled / *size_;
  uint64_t step;
  if (__builtin_add_overflow(last_, uint64_t{5}, &step)) step = UINT64_MAX;
  // 100 is shown once even when an oversized body keeps it at 100 for several chunks.
  bool full = percent == 100 && !shown_full_;
  if (percent >= step || full) {
    last_ = percent;
    if (percent == 100) shown_full_ = true;
    return percent;
  }
  return std::nullopt;
}

Result<fs::path> node_home(platform::App& app) {
  auto data = app.app_data_dir();
  if (!data) return fail(data.error());
  return data.value() / "node";
}

std::optional<fs::path> installed_node(const fs::path& home, std::string_view version) {
  std::ifstream in(home / "version", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string content = text.str();
  if (!is_valid_utf8(content) || trim_unicode(content) != version) return std::nullopt;
  fs::path node = home / "bin" / "node";
  std::error_code ec;
  if (!fs::is_regular_file(node, ec)) return std::nullopt;
  return node;
}

std::optional<fs::path> installed_node(const fs::path& home) {
  return installed_node(home, platform::platform_constants().node_version);
}

Result<void> download_node(const fs::path& home, const NodeRelease& release, const Progress& report,
                           const Peers& peers) {
  const std::string url = release.url();
  if (report) report(kInstallingText);
  boot_log("下载 Node " + url);

  auto archive_bytes = fetch_archive(peers.http, url, release.origin, release.max_archive_bytes, report);
  if (!archive_bytes) return fail(archive_bytes.error());
  std::string buffer = std::move(archive_bytes.value());

  if (!home.has_parent_path() || home.parent_path() == home) return fail("找不到 Node 安装目录");
  const fs::path parent = home.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ec.message());

  const fs::path staging = parent / ".node.partial";
  if (fs::symlink_status(staging, ec).type() != fs::file_type::not_found) {
    fs::remove_all(staging, ec);
    if (ec) return fail(ec.message());
  }
  fs::create_directories(staging, ec);
  if (ec) return fail(ec.message());

  const fs::path archive = staging / release.archive_name();
  if (auto written = write_whole_file(archive, buffer); !written) {
    remove_quietly(staging);
    return fail("保存 Node 失败：" + written.error());
  }
  const size_t received = buffer.size();
  // Nothing of the archive stays in memory past this point.
  std::string().swap(buffer);
  boot_log("已保存 Node 安装包 " + std::to_string(received) + " 字节 " + archive.string());

  auto digest = file_sha256(archive, peers.processes);
  if (!digest) {
    remove_quietly(staging);
    return fail(digest.error());
  }
  if (digest->size() != 64 || !ascii_iequals(*digest, release.sha256)) {
    remove_quietly(staging);
    return fail("Node 安装包校验失败：" + *digest);
  }
  boot_log("Node 安装包校验通过 " + *digest);

  boot_log("解压 Node -xzf " + archive.string());
  process::Command tar;
  tar.program = "tar";
  tar.args = {"-xzf", archive.string(), "-C", staging.string(), "--strip-components=1"};
  tar.in = process::Stdio::kNull;
  auto spawned = peers.processes.spawn(tar);
  if (!spawned) return fail("解压 Node 失败：" + spawned.error());
  auto status = spawned.value()->wait();
  fs::remove(archive, ec);
  if (!status || !status->success()) {
    remove_quietly(staging);
    return fail("解压 Node 失败");
  }

  const fs::path node = staging / "bin" / "node";
  if (fs::exists(node, ec)) {
    fs::permissions(node,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
  // The unpacked tree must hold the program before it may replace the runtime that works now.
  if (!fs::is_regular_file(node, ec) || ::access(node.c_str(), X_OK) != 0) {
    remove_quietly(staging);
    return fail("Node 安装包无效：其中没有可执行的 bin/node");
  }

  // Written last: until it exists the staging directory never passes the installation test.
  if (auto written = write_whole_file(staging / "version", release.version); !written)
    return fail("安装 Node 失败：" + written.error());

  if (fs::symlink_status(home, ec).type() != fs::file_type::not_found) {
    fs::remove_all(home, ec);
    if (ec) return fail(ec.message());
  }
  fs::rename(staging, home, ec);
  if (ec) return fail("安装 Node 失败：" + ec.message());
  boot_log("Node 已安装到 " + home.string());
  return ok();
}

Result<std::string> file_sha256(const fs::path& file, process::Launcher& processes) {
  process::Command shasum;
  shasum.program = "shasum";
  shasum.args = {"-a", "256", file.string()};
  auto output = processes.run(shasum);
  if (!output) return fail("校验 Node 失败：" + output.error());
  if (!output->status.success())
    return fail("校验 Node 失败：" + trim_unicode(utf8_lossy(output->err)));

  const std::string text = utf8_lossy(output->out);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string trimmed = trim_unicode(line);
    auto words = split_unicode_space(trimmed);
    if (!words.empty() && is_hex64(words.front())) return ascii_lowercase(words.front());
    const std::string joined = parse_sha256(trimmed);
    if (is_hex64(joined)) return ascii_lowercase(joined);
  }
  return fail("校验 Node 失败");
}

std::string parse_sha256(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') out += c;
  return out;
}

}  // namespace vantoro::runtime
