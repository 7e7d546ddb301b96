// Runs one install of a given archive, for the crash test: data directory, origin and digest on
// the command line. Exits 0 when installed, 1 with the message on standard error otherwise.
#include <cstdio>

#include "runtime/node_installer.h"
#include "tests/support/fake_platform.h"
#include "tests/support/real_peers.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATA_DIR ORIGIN SHA256\n", argv[0]);
    return 2;
  }
  vantoro::testing::FakeApp app;
  app.data_dir = argv[1];
  vantoro::runtime::NodeRelease release{"24.15.0", "linux-x64", "tar.gz", argv[3], argv[2]};
  auto r = vantoro::runtime::download_node(app.data_dir / "node", release, nullptr,
                                          vantoro::testing::real_peers());
  if (!r.ok()) {
    std::fprintf(stderr, "install failed: %s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
