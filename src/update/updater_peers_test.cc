// The updater against a recording HTTP client: the requests it makes and their order across the
// endpoints. Certificates, time-outs and real downloads are tested against the HTTPS server in
// updater_test.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fake_http.h"
#include "update/updater.h"

namespace vantoro::update {
namespace {

using vantoro::testing::RecordingHttp;

UpdaterSettings two_endpoints() {
  UpdaterSettings s;
  s.endpoints = {"https://first.test/{{target}}/{{arch}}/{{current_version}}.json",
                 "https://second.test/latest.json"};
  s.pubkey = "unused by the check";
  s.current_version = "2.0.0";
  s.target = "linux";
  s.arch = "x86_64";
  s.bundle_type = "app";
  s.extra_ca_file = "/etc/vantoro/ca.pem";
  s.timeout_ms = 1234;
  return s;
}

TEST(UpdaterPeers, EachEndpointInTurnWithTheSameHeadersUntilOneAnswers) {
  struct Case {
    const char* name;
    std::function<void(RecordingHttp&)> script;
    size_t requests;
    std::string outcome;  // "none", "update 2.1.0" or the failure text
  };
  const std::string manifest = R"({"version":"2.1.0","url":"https://pkg.test/p.tar.gz","signature":"s"})";
  const std::vector<Case> cases = {
      {"first answers", [&](RecordingHttp& h) { h.answer_body(200, manifest); }, 1, "update 2.1.0"},
      {"first has nothing new", [](RecordingHttp& h) { h.answer_body(204, ""); }, 1, "none"},
      {"first unreachable", [&](RecordingHttp& h) {
         h.fail_with("Could not resolve host: first.test");
         h.answer_body(200, manifest);
       }, 2, "update 2.1.0"},
      {"first answers 404", [](RecordingHttp& h) {
         h.answer_body(404, "");
         h.answer_body(200, R"({"version":"1.0.0","url":"https://pkg.test/p","signature":"s"})");
       }, 2, "none"},
      {"both unreachable", [](RecordingHttp& h) {
         h.fail_with("first down");
         h.fail_with("second down");
       }, 2, "second down"},
      {"both without a release", [](RecordingHttp& h) {
         h.answer_body(500, "");
         h.answer_body(404, "");
       }, 2, std::string(kNoRelease)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHttp http;
    c.script(http);
    auto updater = Updater::build(two_endpoints(), http);
    ASSERT_TRUE(updater.ok()) << updater.error();
    auto found = updater->check();
    std::string outcome = !found.ok() ? found.error()
                          : found->has_value() ? "update " + (*found)->version_text
                                               : "none";
    EXPECT_EQ(outcome, c.outcome);

    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].url, "https://first.test/linux/x86_64/2.0.0.json");
    if (requests.size() > 1) EXPECT_EQ(requests[1].url, "https://second.test/latest.json");
    for (const auto& r : requests) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_TRUE(r.https_only);
      EXPECT_TRUE(r.use_proxy);  // behind a company proxy the update host is reached through it
      EXPECT_EQ(r.user_agent, "vantoro-updater/2.0.0");
      EXPECT_EQ(r.total_timeout_ms, 1234);
      EXPECT_EQ(r.extra_ca_file, "/etc/vantoro/ca.pem");
      EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"}}));
    }
  }
}

// The package download's retry pauses: a blip is taken up at once, an outage of a minute (a
// server restart, a change of network) is outlasted, and a server that is back is noticed soon.
TEST(DownloadRetries, ThePausesStartShortGrowAndOutlastAMinute) {
  const auto pauses = download_retry_pauses();
  ASSERT_FALSE(pauses.empty());
  long sum = 0;
  for (long p : pauses) sum += p;
  struct Rule {
    const char* what;
    bool holds;
  };
  const Rule rules[] = {
      {"the first retry comes within half a second", pauses.front() <= 500},
      {"each pause is at least the one before", std::is_sorted(pauses.begin(), pauses.end())},
      {"no pause is longer than 15 s", *std::max_element(pauses.begin(), pauses.end()) <= 15'000},
      {"together they last at least 60 s", sum >= 60'000},
      {"and not much longer than two minutes", sum <= 120'000},
      {"the settings use them", UpdaterSettings{}.retry_pauses_ms == pauses},
  };
  for (const auto& r : rules) EXPECT_TRUE(r.holds) << r.what;
}

// The free space an update needs beside the bundle: the package and the unpacked bundle.
TEST(DownloadSpace, ShortfallNamesWhatIsNeededAndWhatIsFree) {
  struct Case {
    SpaceNeed need;
    uint64_t available;
    std::optional<std::string> text;
  } cases[] = {
      {{100'000'000, 250'000'000}, 350'000'000, std::nullopt},
      {{100'000'000, 250'000'000}, 349'999'999,
       "磁盘空间不足：安装更新需要约 350.0 MB（更新包 100.0 MB，解压后约 250.0 MB），/apps 所在的磁盘只剩 349.9 MB"},
      {{0, 120'000'000}, 1'000, "磁盘空间不足：安装更新需要约 120.0 MB，/apps 所在的磁盘只剩 0.0 MB"},
      {{0, 0}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(space_shortfall(c.need, c.available, "/apps"), c.text);
  }
}

}  // namespace
}  // namespace vantoro::update
