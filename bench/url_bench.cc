// Benchmark of Url::parse against the URL parser built into the machine's `node`.
//
// Parses every input of the conformance data (with its base, parsed anew each time, as
// `new URL(input, base)` does) many times, then has node time the same loop on the same inputs in
// the same run, and prints both times and their ratio. A program, not a test.
//
// Usage: url_bench [iterations] [data file]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "url/url.h"
#include "tests/support/url/conformance_data.h"

extern char** environ;

namespace {

using vantoro::Json;
using vantoro::url::Url;

struct Case {
  std::string input;
  std::optional<std::string> base;
};

// Node's side: the same loop over the same cases, timed with its monotonic clock after a warm-up.
constexpr const char* kNodeScript = R"JS(
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));
const iterations = Number(process.argv[2]);
function once() {
  let ok = 0;
  for (const [input, base] of cases) {
    try {
      const u = base === null ? new URL(input) : new URL(input, base);
      ok += u.href.length > 0 ? 1 : 0;
    } catch (e) {}
  }
  return ok;
}
for (let i = 0; i < 20; i++) once();
const start = process.hrtime.bigint();
let ok = 0;
for (let i = 0; i < iterations; i++) ok += once();
const ns = process.hrtime.bigint() - start;
console.log(String(ns) + ' ' + ok);
)JS";

// Runs node with separate arguments and gives its standard output, or nothing on failure.
std::optional<std::string> run_node(const std::string& cases_file, int iterations) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string iter = std::to_string(iterations);
  std::vector<char*> argv = {const_cast<char*>("node"), const_cast<char*>("-e"),
                             const_cast<char*>(kNodeScript), const_cast<char*>(cases_file.c_str()),
                             const_cast<char*>(iter.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

int parse_all(const std::vector<Case>& cases) {
  int ok = 0;
  for (const Case& c : cases) {
    if (c.base) {
      auto base = Url::parse(*c.base);
      if (!base.ok()) continue;
      auto url = Url::parse(c.input, &base.value());
      if (url.ok()) ok += url->href().empty() ? 0 : 1;
    } else {
      auto url = Url::parse(c.input);
      if (url.ok()) ok += url->href().empty() ? 0 : 1;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string path = argc > 2 ? argv[2]
                                    : std::string(VANTORO_SOURCE_DIR) +
                                          "/src/url/testdata/wpt/urltestdata.json";
  if (iterations <= 0) {
    std::cerr << "usage: url_bench [iterations] [data file]\n";
    return 2;
  }
  auto data = vantoro::url::read_url_test_data(path);
  if (!data.ok()) {
    std::cerr << data.error() << "\n";
    return 1;
  }
  std::vector<Case> cases;
  Json node_cases = Json::array();
  for (const Json& e : *data) {
    if (!e.is_object() || !e.contains("input")) continue;
    Case c{e["input"].get<std::string>(), std::nullopt};
    if (e.contains("base") && e["base"].is_string()) c.base = e["base"].get<std::string>();
    node_cases.push_back(Json::array({c.input, c.base ? Json(*c.base) : Json()}));
    cases.push_back(std::move(c));
  }

  for (int i = 0; i < 20; ++i) parse_all(cases);  // warm-up, as on node's side
  const auto start = std::chrono::steady_clock::now();
  long ok = 0;
  for (int i = 0; i < iterations; ++i) ok += parse_all(cases);
  const double ours_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  const auto tmp = std::filesystem::temp_directory_path() /
                   ("vantoro-url-bench-" + std::to_string(getpid()) + ".json");
  {
    std::ofstream out(tmp, std::ios::binary);
    out << vantoro::json_compact(node_cases);
  }
  const auto node_out = run_node(tmp.string(), iterations);
  std::filesystem::remove(tmp);

  std::printf("%zu inputs x %d iterations\n", cases.size(), iterations);
  std::printf("vantoro::url::Url::parse: %.1f ms (%ld parsed)\n", ours_ms, ok);
  if (!node_out) {
    std::printf("node: not available, no ratio\n");
    return 1;
  }
  long long node_ns = 0;
  long node_ok = 0;
  if (std::sscanf(node_out->c_str(), "%lld %ld", &node_ns, &node_ok) != 2) {
    std::printf("node: unreadable output: %s\n", node_out->c_str());
    return 1;
  }
  const double node_ms = static_cast<double>(node_ns) / 1e6;
  std::printf("node new URL(): %.1f ms (%ld parsed)\n", node_ms, node_ok);
  std::printf("ratio vantoro/node: %.2f\n", ours_ms / node_ms);
  return 0;
}
