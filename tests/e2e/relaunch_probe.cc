// A small program for the end-to-end test of a restart after an update (test_update_relaunch.py).
// Started as BUNDLE/Contents/MacOS/Vantoro with the path of an update archive, it runs the GTK
// application, installs the archive over its own bundle with the real installer (the exchange leaves
// this process running a deleted file), then relaunches with a launcher that refuses to start the
// relauncher, so that the application's restart has to find the new executable.
// It prints one line per step on standard output.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/factory.h"
#include "platform/platform.h"
#include "tests/support/fake_process.h"
#include "update/install.h"
#include "update/relaunch.h"

namespace {

using namespace vantoro;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: relaunch_probe ARCHIVE\n");
    return 2;
  }
  const std::string archive_path = argv[1];
  auto platform = platform::make_platform_with_assets(
      argc, argv, [](std::string_view) { return std::optional<config::Asset>(); });
  auto exe = platform->executable_path();
  say("life 1 exe=" + (exe ? exe->string() : std::string("?")));

  config::AppConfig config;
  config.product_name = "重启探针";
  config.identifier = "com.corvinade.probe-relaunch";
  auto app = platform->build_app(config);
  if (!app.ok()) {
    say("build failed " + app.error());
    return 2;
  }
  platform::Platform& shell = *platform;
  platform::RunHooks hooks;
  hooks.on_event = [&shell, archive_path](platform::App& app, platform::RunEvent& event) {
    if (event.kind == platform::RunEventKind::kExit) say("event exit");
    if (event.kind != platform::RunEventKind::kReady) return;
    app.spawn([&shell, &app, archive_path] {
      auto bundle = update::app_bundle_path(shell);
      if (!bundle) {
        say("no bundle");
        app.exit(3);
        return;
      }
      std::ifstream in(archive_path, std::ios::binary);
      const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto installed = update::install_bundle(archive, *bundle);
      if (!installed.ok()) {
        say("install failed " + installed.error());
        app.exit(3);
        return;
      }
      say("installed " + bundle->string());
      static vantoro::testing::RecordingLauncher refusing;
      refusing.fail_next("relauncher refused");
      update::relaunch(app, bundle, refusing);
    });
  };
  (*app)->run(std::move(hooks));
}
