// Launches the gateway as the boot does, from a thread that ends right afterwards, for the test of
// the gateway's tie to the shell: resources and node program on the command line. Prints "gateway
// PID" once the launching thread has ended, then waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "runtime/gateway_process.h"
#include "tests/support/fake_platform.h"
#include "tests/support/real_peers.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RESOURCES NODE\n", argv[0]);
    return 2;
  }
  vantoro::testing::FakeApp app;
  app.resources = argv[1];
  int pid = 0;
  std::thread launcher([&] {
    auto launched = vantoro::runtime::launch_gateway(app, std::string(64, 'a'), argv[2],
                                                     vantoro::process::system_launcher());
    if (!launched.ok()) {
      std::fprintf(stderr, "launch failed: %s\n", launched.error().c_str());
      return;
    }
    pid = launched->child->pid();
  });
  launcher.join();
  if (pid == 0) return 1;
  std::printf("gateway %d\n", pid);
  std::fflush(stdout);
  for (;;) ::pause();
}
