// Benchmark: verifying a 100 MB update package with our minisign verifier (reading the file in
// 1 MiB pieces, prehashed signature) against `minisign -V` on the same file and signature in the
// same run. Prints the best of several rounds for each and their ratio. Not a test.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "minisign/minisign.h"
#include "tests/support/minisign_cli.h"

namespace fs = std::filesystem;
namespace ms = vantoro::minisign;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
  const int rounds = 5;
  char tmpl[] = "/tmp/vantoro-verify-bench-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path file = dir / "package.tar.gz";
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (size_t i = 0; i < megabytes; ++i) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
  }
  auto keys = ms::testing::KeyPair::make(dir, "bench");
  const std::string sig_text = keys.sign(file, "version:2.0.1", false, dir / "package.minisig");
  const auto key = ms::decode_public_key(ms::base64_encode(keys.public_text()));
  if (!key.ok() || sig_text.empty()) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }

  auto ours = [&] {
    auto sig = ms::decode_signature(sig_text);
    auto verifier = ms::Verifier::start(*key, *sig);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
      verifier->update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
    }
    return verifier->finish().ok();
  };
  auto theirs = [&] {
    return ms::testing::run_command({"minisign", "-V", "-q", "-p", keys.public_file.string(), "-m",
                                     file.string(), "-x", (dir / "package.minisig").string()}) == 0;
  };
  auto best_of = [&](auto&& fn) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      if (!fn()) {
        std::fprintf(stderr, "verification failed\n");
        std::exit(1);
      }
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
  };
  ours();  // warm the page cache for both
  const double ms_ours = best_of(ours);
  const double ms_theirs = best_of(theirs);
  std::printf("verify %zu MB package (prehashed), best of %d:\n", megabytes, rounds);
  std::printf("  vantoro minisign verifier: %8.1f ms\n", ms_ours);
  std::printf("  minisign -V:               %8.1f ms\n", ms_theirs);
  std::printf("  ratio vantoro / minisign:  %8.2f\n", ms_ours / ms_theirs);
  fs::remove_all(dir);
  return 0;
}
