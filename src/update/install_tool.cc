// vantoro-install SOURCE.app BUNDLE.app: puts a copy of the bundle folder SOURCE at BUNDLE with the
// swap of the self-update (update/install.h), so that BUNDLE holds the old bundle or the new one,
// whole, however the run ends. scripts/install.sh runs the one in the bundle it installs; the
// shell itself never does, and nothing reaches it from a page. A refusal or failure prints one
// line "安装失败：..." on standard error and exits 1 (2 for a wrong command line); nothing is
// changed then. SIGTERM, SIGINT or SIGHUP before the new bundle is in place ends the run with the
// installed bundle untouched and the staging folder removed; after that the run goes to its end.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/install.h"

namespace {

volatile sig_atomic_t stop_asked = 0;

void ask_to_stop(int) { stop_asked = 1; }

// The exchange's fixed texts belong to the updater's page; a person at a terminal reads these.
std::string in_words(const std::string& error, const std::filesystem::path& bundle) {
  using namespace vantoro::update;
  const std::string folder = bundle.parent_path().string();
  if (error == kNoTempDir) return "无法在 " + folder + " 中创建临时文件夹";
  if (error == kOtherMount) return "临时文件夹与 " + bundle.string() + " 不在同一个文件系统上";
  if (error == kMoveFailed) return "无法把新的应用包放到 " + bundle.string();
  if (error.starts_with(kRestoreFailed)) {
    return "无法放入新的应用包，也无法放回原来的应用包，它留在 " + error.substr(kRestoreFailed.size()) +
           "，请把它移回 " + bundle.string();
  }
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || *argv[1] == '\0' || *argv[2] == '\0' || *argv[1] == '-' || *argv[2] == '-') {
    std::fprintf(stderr, "用法：vantoro-install 应用包 安装位置（例如 ~/.local/share/vantoro/Vantoro.app）\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = ask_to_stop;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);

  const std::filesystem::path bundle = argv[2];
  vantoro::update::InstallOptions options;
  options.cancelled = [] { return stop_asked != 0; };
#ifdef VANTORO_INSTALL_TOOL_PAUSED
  // The tests' build only (vantoro-install-paused): at the first entry of the copy it writes the
  // file that VANTORO_TEST_PAUSE_MARKER names and waits, at most 30 s, to be asked to stop, so
  // that a test can stop an install in the middle of its copy.
  options.checkpoint = [paused = false](std::string_view step) mutable {
    if (paused || step != "entry") return;
    paused = true;
    if (const char* marker = std::getenv("VANTORO_TEST_PAUSE_MARKER")) std::fclose(std::fopen(marker, "w"));
    for (int i = 0; i < 3000 && stop_asked == 0; ++i) ::usleep(10000);
  };
#endif
  auto installed = vantoro::update::install_folder(argv[1], bundle, options);
  if (!installed.ok()) {
    std::fprintf(stderr, "安装失败：%s\n", in_words(installed.error(), bundle).c_str());
    return 1;
  }
  return 0;
}
