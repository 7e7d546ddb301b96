#include "config/app_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "config/deployment.h"

namespace vantoro::config {
namespace {

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(VANTORO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AppConfig, UpdaterSectionComesFromTheDeploymentSettings) {
  const AppConfig c = make_app_config();
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_EQ(c.updater.endpoints[0],
            std::string("https://") + deployment::kUpdateHost + "/download/{{target}}/{{arch}}/latest.json");
  EXPECT_EQ(c.updater.pubkey, pubkey_setting(deployment::kUpdatePubkey));
  EXPECT_EQ(c.updater.extra_ca_file, deployment::kUpdateCaFile);

  // The plugin section is the same data as the record's typed fields, under the names the updater
  // facility reads.
  const Json& u = c.plugins.at("updater");
  EXPECT_EQ(u.size(), 3u);
  EXPECT_EQ(u.at("endpoints"), Json(c.updater.endpoints));
  EXPECT_EQ(u.at("pubkey"), c.updater.pubkey);
  EXPECT_EQ(u.at("requireSignedVersion"), true);
  EXPECT_FALSE(c.expose_script_interface);
}

TEST(AppConfig, IdentityIsASemanticVersionAndTheConstantsAgree) {
  const AppConfig c = make_app_config();
  EXPECT_TRUE(std::regex_match(c.version, std::regex(R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))")));
  EXPECT_EQ(c.version, kVersion);
  EXPECT_EQ(c.identifier, kIdentifier);
  EXPECT_EQ(c.product_name, kProductName);
  // Every icon the record names is in the source tree.
  for (const auto& icon : c.icons) EXPECT_FALSE(read_source("src/config/" + icon).empty()) << icon;

  // The bundle's property list names the version the executable runs as.
  std::ifstream in(std::string(VANTORO_BINARY_DIR) + "/src/config/Info.plist", std::ios::binary);
  const std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
    EXPECT_NE(plist.find(std::string("<key>") + key + "</key>\n  <string>" + c.version + "</string>"),
              std::string::npos)
        << key;
  }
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
