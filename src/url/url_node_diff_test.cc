// Differential test: every input of the conformance data in testdata/ (WPT's urltestdata, toascii
// and IdnaTestV2, and our own cases) through Url::parse and through the pinned Node's URL
// (scripts/node-cache.sh). A disagreement fails unless testdata/node_differences.json lists it
// with its reason; an entry there that no longer disagrees fails too. Node missing fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "tests/support/test_env.h"
#include "url/url.h"
#include "tests/support/url/conformance_data.h"

namespace vantoro::url {
namespace {

const std::string kData = std::string(VANTORO_SOURCE_DIR) + "/src/url/testdata/";

using Case = std::pair<std::string, Json>;  // input, base (a string or null)

// The cases of a urltestdata-format file: its inputs with their bases.
void add_url_cases(const std::string& path, std::vector<Case>& cases) {
  const auto data = read_url_test_data(path);
  ASSERT_TRUE(data.ok()) << data.error();
  for (const Json& e : *data) {
    if (e.is_object()) cases.emplace_back(e.at("input").get<std::string>(), e.value("base", Json()));
  }
}

// The cases of a toascii-format file: each input as the host of "https://INPUT/x", as WPT runs it.
void add_host_cases(const std::string& path, std::vector<Case>& cases) {
  const auto data = read_url_test_data(path);
  ASSERT_TRUE(data.ok()) << data.error();
  for (const Json& e : *data) {
    if (e.is_object()) cases.emplace_back("https://" + e.at("input").get<std::string>() + "/x", Json());
  }
}

// Our reading: the href, or null for a failure (of the input or of its base).
Json ours(const Case& c) {
  std::optional<Url> base;
  if (c.second.is_string()) {
    auto parsed = Url::parse(c.second.get<std::string>());
    if (!parsed.ok()) return Json();
    base = std::move(*parsed);
  }
  auto url = Url::parse(c.first, base ? &*base : nullptr);
  return url.ok() ? Json(url->href()) : Json();
}

std::string show(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(UrlNodeDiff, EveryConformanceInputAsThePinnedNodeReadsIt) {
  std::vector<Case> cases;
  add_url_cases(kData + "wpt/urltestdata.json", cases);
  add_url_cases(kData + "vantoro_urltestdata.json", cases);
  add_host_cases(kData + "wpt/toascii.json", cases);
  add_host_cases(kData + "wpt/IdnaTestV2.json", cases);
  ASSERT_GT(cases.size(), 3000u);

  const auto node = testing::run_capture(
      {"bash", std::string(VANTORO_SOURCE_DIR) + "/scripts/node-cache.sh", "node"});
  ASSERT_EQ(node.exit_code, 0) << "no Node to compare with (scripts/setup.sh fetches the pinned one)";
  std::string node_path = node.out;
  while (!node_path.empty() && (node_path.back() == '\n' || node_path.back() == '\r')) node_path.pop_back();

  const auto scratch = std::filesystem::temp_directory_path() /
                       ("vantoro-url-node-diff-" + std::to_string(::getpid()) + ".json");
  {
    Json list = Json::array();
    for (const Case& c : cases) list.push_back(Json::array({c.first, c.second}));
    std::ofstream(scratch, std::ios::binary) << show(list);
  }
  const auto run = testing::run_capture(
      {node_path, std::string(VANTORO_SOURCE_DIR) + "/src/url/url_node_dump.mjs", scratch.string()});
  std::filesystem::remove(scratch);
  ASSERT_EQ(run.exit_code, 0) << "the Node script failed";
  std::string error;
  const auto theirs = json_parse(run.out, &error);
  ASSERT_TRUE(theirs && theirs->is_array() && theirs->size() == cases.size()) << error;

  // The listed differences, by input and base.
  std::map<std::pair<std::string, std::string>, Json> listed;
  const auto differences = read_url_test_data(kData + "node_differences.json");
  ASSERT_TRUE(differences.ok()) << differences.error();
  for (const Json& e : *differences) {
    if (!e.is_object()) continue;
    ASSERT_TRUE(e.contains("reason") && e.at("reason").get<std::string>().find('"') != std::string::npos)
        << "a listed difference needs a reason that quotes the Standard: " << show(e);
    listed[{e.at("input").get<std::string>(), show(e.value("base", Json()))}] = e;
  }

  int agreed = 0, explained = 0;
  std::map<std::pair<std::string, std::string>, bool> used;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json mine = ours(cases[i]);
    const Json& node_href = (*theirs)[i];
    if (mine == node_href) {
      ++agreed;
      continue;
    }
    const auto key = std::make_pair(cases[i].first, show(cases[i].second));
    const auto it = listed.find(key);
    if (it != listed.end() && it->second.value("ours", Json()) == mine &&
        it->second.value("node", Json()) == node_href) {
      ++explained;
      used[key] = true;
      continue;
    }
    ADD_FAILURE() << "input " << show(Json(cases[i].first)) << " base " << show(cases[i].second)
                  << ": ours " << show(mine) << ", Node " << show(node_href);
  }
  for (const auto& [key, entry] : listed) {
    if (!used.count(key)) ADD_FAILURE() << "listed difference no longer seen: " << show(entry);
  }
  std::cout << cases.size() << " inputs: " << agreed << " agree with Node, " << explained
            << " listed differences\n";
}

}  // namespace
}  // namespace vantoro::url
