// A probe for the install tests, in two modes.
//   install_kill_probe SOURCE BUNDLE N [fallback]: installs SOURCE (a package file, or a bundle
//     folder as the per-user installer does) and kills itself with SIGKILL at the N-th
//     interruption point. Without being killed it prints the number of points it passed and "ok",
//     or the failure text, and exits 0 or 1.
//   install_kill_probe --hold BUNDLE: makes a staging folder for BUNDLE as an install would,
//     prints its path, and holds it until its standard input closes; then it ends at once, as a
//     killed install would, leaving the folder behind.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/support/minisign_cli.h"
#include "update/install.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold") {
    auto staging = vantoro::update::Staging::create(argv[2]);
    if (!staging.ok()) {
      std::printf("%s\n", staging.error().c_str());
      return 1;
    }
    std::printf("%s\n", staging->path().c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    ::_exit(0);
  }
  if (argc < 4) return 2;
  const long kill_at = std::atol(argv[3]);
  long passed = 0;
  vantoro::update::InstallOptions options;
  options.checkpoint = [&](std::string_view) {
    if (++passed == kill_at) ::kill(::getpid(), SIGKILL);
  };
  options.use_exchange = !(argc > 4 && std::string(argv[4]) == "fallback");
  auto r = std::filesystem::is_directory(argv[1])
               ? vantoro::update::install_folder(argv[1], argv[2], options)
               : vantoro::update::install_bundle(vantoro::minisign::testing::read_text(argv[1]), argv[2], options);
  std::printf("%ld\n%s\n", passed, r.ok() ? "ok" : r.error().c_str());
  return r.ok() ? 0 : 1;
}
