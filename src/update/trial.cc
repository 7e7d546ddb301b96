#include "update/trial.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/json_text.h"
#include "common/log.h"
#include "system/files.h"

namespace vantoro::update {
namespace {

namespace fs = std::filesystem;

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// `text` as the file `path`, whole or not at all: a temporary file beside it, synced, renamed.
Result<void> write_whole(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("无法写入 " + path.string() + "：" + std::strerror(errno));
  bool written = true;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  const int err = errno;
  if (::fsync(fd) != 0) written = false;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return fail("无法写入 " + path.string() + "：" + std::strerror(written ? errno : err));
  }
  sync_folder(path.parent_path());
  return ok();
}

std::optional<Json> read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto json = json_parse(text.str(), &error);
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

std::string text_member(const Json& json, const char* name) {
  auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  sync_folder(path.parent_path());
}

// Whether `executable` is the program of `bundle` (Contents/MacOS/NAME inside it).
bool runs_from(const fs::path& executable, const fs::path& bundle) {
  const fs::path inside = executable.lexically_normal().parent_path().parent_path().parent_path();
  return !bundle.empty() && inside == bundle.lexically_normal();
}

Result<void> write_skipped(const fs::path& data_dir, const Skipped& skipped) {
  Json json = {{"versions", skipped.versions}, {"notice", skipped.notice}};
  return write_whole(data_dir / kSkippedFile, json_compact(json) + "\n");
}

// The failed version is back in the kept folder: it is not offered again, the user is told, the
// trial ends and the failed bundle goes.
void finish_rollback(const fs::path& data_dir, const Trial& trial) {
  Skipped skipped = read_skipped(data_dir);
  if (std::find(skipped.versions.begin(), skipped.versions.end(), trial.version) == skipped.versions.end()) {
    skipped.versions.push_back(trial.version);
  }
  skipped.notice = rollback_notice(trial.version, trial.previous_version);
  if (auto written = write_skipped(data_dir, skipped); !written.ok()) boot_log(written.error());
  remove_file(data_dir / kTrialFile);
  std::error_code ec;
  fs::remove_all(trial.kept.parent_path(), ec);
  boot_log(skipped.notice);
}

}  // namespace

fs::path kept_bundle_path(const fs::path& bundle_in) {
  const fs::path bundle = bundle_in.lexically_normal();
  const std::string name = bundle.filename().string();
  return bundle.parent_path() / ("." + name + ".previous") / name;
}

Result<void> write_trial(const fs::path& data_dir, const Trial& trial) {
  Json json = {{"version", trial.version},
               {"previous_version", trial.previous_version},
               {"bundle", trial.bundle.string()},
               {"kept", trial.kept.string()}};
  return write_whole(data_dir / kTrialFile, json_compact(json) + "\n");
}

std::optional<Trial> read_trial(const fs::path& data_dir) {
  auto json = read_json(data_dir / kTrialFile);
  if (!json) return std::nullopt;
  Trial trial;
  trial.version = text_member(*json, "version");
  trial.previous_version = text_member(*json, "previous_version");
  trial.bundle = text_member(*json, "bundle");
  trial.kept = text_member(*json, "kept");
  if (trial.version.empty() || trial.previous_version.empty() || trial.bundle.empty() || trial.kept.empty()) {
    return std::nullopt;
  }
  // The kept folder is removed whole: only the one beside the bundle, never a folder the file names.
  if (!trial.bundle.is_absolute() || trial.kept.lexically_normal() != kept_bundle_path(trial.bundle)) {
    return std::nullopt;
  }
  return trial;
}

Skipped read_skipped(const fs::path& data_dir) {
  Skipped skipped;
  auto json = read_json(data_dir / kSkippedFile);
  if (!json) return skipped;
  if (auto it = json->find("versions"); it != json->end() && it->is_array()) {
    for (const auto& v : *it)
      if (v.is_string()) skipped.versions.push_back(v.get<std::string>());
  }
  skipped.notice = text_member(*json, "notice");
  return skipped;
}

std::optional<std::string> take_notice(const fs::path& data_dir) {
  Skipped skipped = read_skipped(data_dir);
  if (skipped.notice.empty()) return std::nullopt;
  std::string notice = std::exchange(skipped.notice, std::string());
  (void)write_skipped(data_dir, skipped);
  return notice;
}

std::string rollback_notice(std::string_view failed, std::string_view restored) {
  return "新版本 " + std::string(failed) + " 无法启动，已恢复到 " + std::string(restored);
}

std::optional<fs::path> settle_trial_at_start(const fs::path& data_dir, std::string_view running,
                                              const fs::path& executable) {
  auto trial = read_trial(data_dir);
  if (!trial || running == trial->version) return std::nullopt;
  const fs::path bundle = trial->bundle.lexically_normal();
  if (running == trial->previous_version && runs_from(executable, trial->kept)) {
    boot_log("新版本 " + trial->version + " 两次未能打开主窗口，正在恢复 " + trial->previous_version);
    // One step: killed at any moment, the bundle's place holds one of the two whole, and the next
    // start completes from there.
    if (system::exchange_entries(trial->kept.c_str(), bundle.c_str()) != 0) {
      // No exchange on this file system: the failed one aside, the kept one in.
      const fs::path failed = trial->kept.string() + ".failed";
      if (::rename(bundle.c_str(), failed.c_str()) != 0 || ::rename(trial->kept.c_str(), bundle.c_str()) != 0) {
        boot_log("无法恢复 " + trial->previous_version + "：" + std::strerror(errno));
        return std::nullopt;
      }
    }
    sync_folder(bundle.parent_path());
    finish_rollback(data_dir, *trial);
    return bundle / executable.lexically_normal().lexically_relative(trial->kept.lexically_normal());
  }
  if (running == trial->previous_version && runs_from(executable, bundle)) {
    finish_rollback(data_dir, *trial);  // the exchange took place; what came after it did not
    return std::nullopt;
  }
  // Another version altogether (installed by hand meanwhile): the trial no longer applies.
  boot_log("更新试用记录与运行的版本不符，已删除");
  remove_file(data_dir / kTrialFile);
  std::error_code ec;
  fs::remove_all(trial->kept.parent_path(), ec);
  return std::nullopt;
}

bool trial_passed(const fs::path& data_dir, std::string_view running) {
  auto trial = read_trial(data_dir);
  if (!trial || running != trial->version) return false;
  // The trial ends first: a kept bundle without a trial is only clutter, a trial without its
  // kept bundle a rollback that cannot be done.
  remove_file(data_dir / kTrialFile);
  std::error_code ec;
  fs::remove_all(trial->kept.parent_path(), ec);
  boot_log("新版本 " + trial->version + " 已正常启动，已删除保留的 " + trial->previous_version);
  return true;
}

void exec_instead(const fs::path& executable, char** argv) {
  std::vector<char*> args;
  const std::string program = executable.string();
  args.push_back(const_cast<char*>(program.c_str()));
  for (int i = 1; argv != nullptr && argv[0] != nullptr && argv[i] != nullptr; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  boot_log("无法启动 " + program + "：" + std::strerror(errno));
}

}  // namespace vantoro::update
