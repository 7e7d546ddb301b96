// Installing a 56 MB runtime archive from a loopback server: wall time and peak memory of a process
// running download_node, against the same work done by `curl`, `shasum` and `tar` in a shell
// pipeline, in the same run. Each side runs in a child process measured with wait4.
//
//   node_install_bench [rounds]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "process/child.h"
#include "runtime/node_installer.h"
#include "tests/support/runtime_fixtures.h"
#include "tests/support/fake_platform.h"
#include "tests/support/real_peers.h"

namespace {

using namespace vantoro;
using namespace vantoro::runtime::testing;

struct Measure {
  double seconds = 0;
  long max_rss_kib = 0;
  bool ok = false;
};

// Runs `command` as a child and measures it (and what it waited for) with wait4.
Measure measure(const process::Command& command) {
  Measure m;
  auto start = std::chrono::steady_clock::now();
  auto spawned = process::spawn(command);
  if (!spawned) {
    std::fprintf(stderr, "cannot start %s: %s\n", command.program.c_str(), spawned.error().c_str());
    return m;
  }
  int status = 0;
  rusage usage{};
  ::wait4(spawned.value()->pid(), &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kib = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

int install_mode(char** argv) {
  testing::FakeApp app;
  app.data_dir = argv[2];
  runtime::NodeRelease release{"24.15.0", "linux-x64", "tar.gz", argv[4], argv[3]};
  auto r = runtime::download_node(app.data_dir / "node", release, nullptr, testing::real_peers());
  if (!r.ok()) std::fprintf(stderr, "%s\n", r.error().c_str());
  return r.ok() ? 0 : 1;
}

// Serves the archive from its own process, so that the measuring process stays small: a child
// started from a large process would count that process's memory as its own peak.
int serve_mode(char** argv) {
  // Ends with the bench, whatever happens to it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  RawServer server;
  server.respond(read_file(argv[2]), std::to_string(fs::file_size(argv[2])));
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--install") == 0) return install_mode(argv);
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve_mode(argv);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  TempDir dir;
  // 56 files of 1 MiB that gzip cannot shrink: an archive of about 56 MB, like the real one.
  fs::path top = dir.path() / "tree" / "node-v24.15.0-linux-x64";
  write_script(top / "bin" / "node", "#!/bin/sh\necho node-ok\n");
  uint64_t x = 88172645463325252ull;
  std::string block(1 << 20, '\0');
  for (int f = 0; f < 56; ++f) {
    for (size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    write_file(top / "lib" / ("blob" + std::to_string(f)), block);
  }
  fs::path archive = dir.path() / "node.tar.gz";
  auto made = process::run(process::Command{
      .program = "tar",
      .args = {"-czf", archive.string(), "-C", (dir.path() / "tree").string(), top.filename().string()}});
  if (!made || !made->status.success()) {
    std::fprintf(stderr, "cannot make the archive\n");
    return 1;
  }
  std::string().swap(block);
  auto sum = process::run(process::Command{.program = "sha256sum", .args = {archive.string()}});
  std::string digest = sum->out.substr(0, 64);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  process::Command serve{.program = self, .args = {"--serve", archive.string()}};
  serve.out = process::Stdio::kPipe;
  auto server = process::spawn(serve);
  if (!server) return 1;
  auto server_out = server.value()->take_stdout();
  char port_text[32] = {0};
  ssize_t n = ::read(server_out->get(), port_text, sizeof port_text - 1);
  if (n <= 0) return 1;
  const std::string origin = "http://127.0.0.1:" + std::to_string(std::atoi(port_text));
  const std::string url = origin + "/dist/v24.15.0/node-v24.15.0-linux-x64.tar.gz";
  std::printf("archive: %ju bytes, %d rounds\n", static_cast<uintmax_t>(fs::file_size(archive)), rounds);

  Measure ours_best, peer_best;
  ours_best.seconds = peer_best.seconds = 1e9;
  for (int round = 0; round < rounds; ++round) {
    fs::path ours_data = dir.path() / ("ours " + std::to_string(round));
    process::Command ours{.program = self, .args = {"--install", ours_data.string(), origin, digest}};
    ours.err = process::Stdio::kNull;
    Measure o = measure(ours);

    fs::path peer_dir = dir.path() / ("peer " + std::to_string(round));
    fs::create_directories(peer_dir / "node");
    process::Command peer{
        .program = "/bin/sh",
        .args = {"-c",
                 "set -e; curl -sf --noproxy '*' -o \"$2/node.tar.gz\" \"$1\"; "
                 "shasum -a 256 \"$2/node.tar.gz\" | grep -q \"^$3 \"; "
                 "tar -xzf \"$2/node.tar.gz\" -C \"$2/node\" --strip-components=1; rm \"$2/node.tar.gz\"",
                 "sh", url, peer_dir.string(), digest}};
    Measure p = measure(peer);
    if (!o.ok || !p.ok) {
      std::fprintf(stderr, "round %d failed: ours %d, peer %d\n", round, o.ok, p.ok);
      return 1;
    }
    std::printf("round %d: ours %.3f s %ld KiB, curl+shasum+tar %.3f s %ld KiB\n", round, o.seconds,
                o.max_rss_kib, p.seconds, p.max_rss_kib);
    ours_best.seconds = std::min(ours_best.seconds, o.seconds);
    peer_best.seconds = std::min(peer_best.seconds, p.seconds);
    ours_best.max_rss_kib = std::max(ours_best.max_rss_kib, o.max_rss_kib);
    peer_best.max_rss_kib = std::max(peer_best.max_rss_kib, p.max_rss_kib);
    fs::remove_all(ours_data);
    fs::remove_all(peer_dir);
  }
  std::printf("time (best of %d): ours %.3f s, curl+shasum+tar %.3f s, ratio %.2f\n", rounds,
              ours_best.seconds, peer_best.seconds, ours_best.seconds / peer_best.seconds);
  std::printf("peak memory: ours %ld KiB, curl+shasum+tar %ld KiB, ratio %.2f\n", ours_best.max_rss_kib,
              peer_best.max_rss_kib, double(ours_best.max_rss_kib) / double(peer_best.max_rss_kib));
  (void)server.value()->kill();
  (void)server.value()->wait();
  return 0;
}
