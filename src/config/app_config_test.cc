#include "config/app_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "config/deployment.h"
#include "tests/support/test_env.h"

namespace vantoro::config {
namespace {

std::string read_source(const std::string& relative) {
  return vantoro::testing::read_file(std::string(VANTORO_SOURCE_DIR) + "/" + relative);
}

// The value of a cache variable as the build tree's CMakeCache.txt records it ("NAME:TYPE=value").
std::string cache_value(const std::string& name) {
  std::ifstream in(std::string(VANTORO_BINARY_DIR) + "/CMakeCache.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find('=') + 1);
  }
  ADD_FAILURE() << name << " is not in CMakeCache.txt";
  return "";
}

// The <string> after <key>KEY</key> in the bundle's property list as the build wrote it.
std::string plist_value(const std::string& key) {
  const std::string plist =
      vantoro::testing::read_file(std::string(VANTORO_BINARY_DIR) + "/src/config/Info.plist");
  std::smatch m;
  if (!std::regex_search(plist, m, std::regex("<key>" + key + "</key>\\s*<string>([^<]*)</string>"))) {
    ADD_FAILURE() << key << " is not in Info.plist";
    return "";
  }
  return m[1];
}

std::string without_space_at_the_ends(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The updater section against the deployment settings as the build was configured with them.
TEST(AppConfig, UpdaterSectionIsTheBuildsDeploymentSettings) {
  const AppConfig c = make_app_config();
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  const std::string host = cache_value("VANTORO_UPDATE_HOST");
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(c.updater.endpoints[0], "https://" + host + "/download/{{target}}/{{arch}}/latest.json");
  // The key: the setting, else the key file in the source tree; the record holds the Base64 text.
  std::string key = cache_value("VANTORO_UPDATE_PUBKEY");
  if (key.empty()) key = without_space_at_the_ends(read_source("src/config/update_pubkey.txt"));
  ASSERT_FALSE(key.empty());
  if (key.rfind("untrusted comment:", 0) != 0) EXPECT_EQ(c.updater.pubkey, key);
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.pubkey.substr(0, 24), "dW50cnVzdGVkIGNvbW1lbnQ6");  // "untrusted comment:"
  EXPECT_EQ(c.updater.extra_ca_file, cache_value("VANTORO_UPDATE_CA_FILE"));
  EXPECT_TRUE(c.updater.require_signed_version);
}

// Identity against the bundle's property list, which the desktop and the release read.
TEST(AppConfig, IdentityIsThePropertyListsAndTheVersionIsTheBuildSetting) {
  const AppConfig c = make_app_config();
  EXPECT_TRUE(std::regex_match(c.version, std::regex(R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)([-+].*)?)")));
  EXPECT_EQ(c.version, cache_value("VANTORO_APP_VERSION"));
  EXPECT_EQ(c.version, plist_value("CFBundleShortVersionString"));
  EXPECT_EQ(c.version, plist_value("CFBundleVersion"));
  EXPECT_EQ(c.identifier, plist_value("CFBundleIdentifier"));
  EXPECT_EQ(c.product_name, plist_value("CFBundleDisplayName"));
  EXPECT_EQ(c.product_name, plist_value("CFBundleName"));
}

TEST(AppConfig, PubkeySettingEncodesAKeyFileAndKeepsBase64) {
  const std::string file =
      "untrusted comment: minisign public key 0123456789ABCDEF\n"
      "RWTvzauJZ0RWcOAyGZ1G2q8RAd5O7/4LgkhNbFxEHs8dVGqbEYcRh2Dq\n";
  const std::string encoded = pubkey_setting(file);
  EXPECT_EQ(encoded.size(), 152u);
  EXPECT_EQ(encoded.substr(0, 24), "dW50cnVzdGVkIGNvbW1lbnQ6");  // "untrusted comment:"
  // Without the final line feed the same text is meant.
  EXPECT_EQ(pubkey_setting(file.substr(0, file.size() - 1)), encoded);
  EXPECT_EQ(pubkey_setting(encoded), encoded);
  EXPECT_EQ(pubkey_setting(""), "");
}

TEST(Assets, PagesAreServedExactlyAsWritten) {
  for (const auto& [path, file] : {std::pair{"/index.html", "ui/index.html"},
                                   std::pair{"/update.html", "ui/update.html"}}) {
    const auto asset = find_asset(path);
    ASSERT_TRUE(asset.has_value()) << path;
    EXPECT_EQ(asset->mime, "text/html");
    EXPECT_EQ(asset->bytes, read_source(file)) << path;
  }
}

TEST(Assets, OnlyExactRequestPathsMatch) {
  for (const char* path : {"", "/", "index.html", "/index.html?x=1", "/INDEX.HTML", "/index.htm",
                           "//index.html", "/ui/index.html", "/update.html/"})
    EXPECT_FALSE(find_asset(path).has_value()) << path;
}

TEST(Pages, MarkupTheShellAndTheUpdateFlowRelyOn) {
  const std::string boot = find_asset("/index.html")->bytes;
  const std::string update = find_asset("/update.html")->bytes;
  for (const std::string* page : {&boot, &update}) {
    EXPECT_EQ(page->rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page->find("<html lang=\"zh-CN\">"), std::string::npos);
    EXPECT_NE(page->find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page->find("<title>橙川灵匣</title>"), std::string::npos);
    EXPECT_NE(page->find("<div class=\"name\">橙川灵匣</div>"), std::string::npos);
    EXPECT_NE(page->find("@keyframes spin"), std::string::npos);
    // Nothing is loaded from anywhere: no network, no other asset.
    for (const char* outside : {"src=", "href=", "url(", "@import", "http:", "https:", "//"})
      EXPECT_EQ(page->find(outside), std::string::npos) << outside;
  }
  EXPECT_NE(boot.find("<span class=\"spin\"></span><span id=\"status\">正在启动</span>"), std::string::npos);
  EXPECT_EQ(boot.find("<script"), std::string::npos);
  EXPECT_NE(update.find("<div class=\"ver\" id=\"version\"></div>"), std::string::npos);
  EXPECT_NE(update.find("<span class=\"spin\" id=\"spin\"></span><span id=\"status\">正在下载</span>"),
            std::string::npos);
  EXPECT_NE(update.find("window.vantoroUpdate = function"), std::string::npos);
  EXPECT_NE(update.find("new URLSearchParams(window.location.search).get(\"version\")"), std::string::npos);
}

}  // namespace
}  // namespace vantoro::config
