#include "update/relaunch.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/constants.h"
#include "platform/platform.h"
#include "process/child.h"

namespace vantoro::update {

std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable) {
  const auto macos = executable.parent_path();
  if (macos.filename() != "MacOS") return std::nullopt;
  const auto contents = macos.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  const auto bundle = contents.parent_path();
  if (bundle.extension() != ".app" || bundle.filename() == ".app") return std::nullopt;
  return bundle;
}

std::filesystem::path bundle_executable(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "MacOS" / "Vantoro";
}

std::optional<std::filesystem::path> app_bundle_path(platform::Platform& platform) {
  const auto exe = platform.executable_path();
  if (!exe) return std::nullopt;
  return bundle_of_executable(*exe);
}

std::string relauncher_script(bool watch_trial) {
  const auto& constants = platform::platform_constants();
  const std::string wait = "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; sleep 1; ";
  if (!watch_trial) return wait + std::string(constants.relaunch_exec);
  // An end with the trial still open (its file naming this version: a later update's trial is
  // not this one's) is a start that failed.
  return wait + "n=0; while :; do " + std::string(constants.relaunch_run) +
         "; grep -qF \"\\\"version\\\":\\\"$5\\\"\" \"$3\" 2>/dev/null || exit 0; n=$((n+1)); "
         "[ \"$n\" -lt 2 ] || break; done; " +
         std::string(constants.relaunch_previous);
}

Result<pid_t> start_relauncher(pid_t pid, const std::filesystem::path& bundle,
                               process::Launcher& launcher, const TrialWatch* watch) {
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", relauncher_script(watch != nullptr), "vantoro-relaunch", std::to_string(pid), bundle.string()};
  if (watch != nullptr) {
    command.args.insert(command.args.end(), {watch->trial_file.string(), watch->kept.string(), watch->version});
  }
  command.in = process::Stdio::kNull;
  command.out = process::Stdio::kNull;
  command.err = process::Stdio::kNull;
  command.new_session = true;  // outlives us, away from our process group
  auto child = launcher.spawn(command);
  if (!child.ok()) return fail(child.error());
  return static_cast<pid_t>((*child)->pid());  // the handle goes; nobody waits for it
}

void relaunch(platform::App& app, std::optional<std::filesystem::path> bundle,
              process::Launcher& launcher, std::optional<TrialWatch> watch) {
  if (!bundle) bundle = app_bundle_path(app.platform());
  if (!bundle) app.restart();
  app.set_dock_visible(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const pid_t self = ::getpid();
  auto started = start_relauncher(self, *bundle, launcher, watch ? &*watch : nullptr);
  // The bundle at this path may be the one just installed; this process still runs the old file.
  if (!started.ok()) app.restart_from(bundle_executable(*bundle));
  app.exit(0);
}

}  // namespace vantoro::update
