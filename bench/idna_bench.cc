// Benchmark of domain to ASCII: our UTS #46 tables against ICU's UTS #46 processor, the path the
// URL parser took before (on Debian 12, ICU 72 with Unicode 15.0).
//
// Runs every input of the ToASCII conformance data (WPT's toascii.json and IdnaTestV2.json)
// through both many times and prints the times and their ratio, and for each how many inputs
// give the data's answer (null: an error or an empty result). A program, not a test.
//
// Usage: idna_bench [iterations] [data files...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "icu_uts46.h"
#include "url/idna.h"
#include "url/idna_tables.h"
#include "tests/support/url/conformance_data.h"

#include <unicode/uversion.h>

namespace {

using vantoro::Json;

struct Case {
  std::string input;
  std::optional<std::string> output;
};

bool read_cases(const std::string& path, std::vector<Case>& cases) {
  const auto data = vantoro::url::read_url_test_data(path);
  if (!data.ok()) return false;
  for (const Json& e : *data) {
    if (!e.is_object()) continue;
    const std::string input = e.at("input").get<std::string>();
    if (input.find('%') != std::string::npos) continue;  // URL-level cases
    const Json& out = e.at("output");
    cases.push_back({input, out.is_null() ? std::nullopt
                                          : std::optional<std::string>(out.get<std::string>())});
  }
  return true;
}

template <typename F>
int agreeing(const std::vector<Case>& cases, F to_ascii) {
  int n = 0;
  for (const Case& c : cases) {
    const auto got = to_ascii(c.input);
    if (c.output ? got == c.output : (!got || got->empty())) ++n;
  }
  return n;
}

template <typename F>
double time_ms(const std::vector<Case>& cases, int iterations, F to_ascii, long* sink) {
  for (int i = 0; i < 5; ++i) {
    for (const Case& c : cases) *sink += to_ascii(c.input) ? 1 : 0;
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    for (const Case& c : cases) {
      const auto r = to_ascii(c.input);
      *sink += r ? static_cast<long>(r->size()) : 0;
    }
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty()) {
    const std::string dir = std::string(VANTORO_SOURCE_DIR) + "/src/url/testdata/wpt/";
    files = {dir + "toascii.json", dir + "IdnaTestV2.json"};
  }
  if (iterations <= 0) {
    std::cerr << "usage: idna_bench [iterations] [data files...]\n";
    return 2;
  }
  std::vector<Case> cases;
  for (const std::string& f : files) {
    if (!read_cases(f, cases)) {
      std::cerr << "cannot read " << f << "\n";
      return 1;
    }
  }

  auto ours = [](const std::string& s) { return vantoro::url::uts46_to_ascii(s); };
  auto icu = [](const std::string& s) { return vantoro::bench::icu_uts46_to_ascii(s); };
  long sink = 0;
  const double ours_ms = time_ms(cases, iterations, ours, &sink);
  const double icu_ms = time_ms(cases, iterations, icu, &sink);

  std::printf("%zu inputs x %d iterations (checksum %ld)\n", cases.size(), iterations, sink);
  std::printf("vantoro::url::uts46_to_ascii (Unicode %s): %.1f ms, %d of %zu as the data says\n",
              vantoro::url::tables::kUnicodeVersion, ours_ms, agreeing(cases, ours),
              cases.size());
  std::printf("ICU uidna_nameToASCII_UTF8 (ICU %s): %.1f ms, %d of %zu as the data says\n",
              U_ICU_VERSION, icu_ms, agreeing(cases, icu), cases.size());
  std::printf("ratio vantoro/ICU: %.2f\n", ours_ms / icu_ms);
  return 0;
}
