// Tests only: a fake application and the main window's subsystem whose gateway is a real loopback
// stand-in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/http_client.h"
#include "window/main_window.h"
#include "tests/support/fake_platform.h"
#include "tests/support/window/gateway_stub.h"

namespace vantoro::window::testing {

inline const std::string kToken(64, 'c');

class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture()
      : main(std::make_shared<MainWindow>(app, runtime::GatewayClient(gateway.base(), kToken, http::curl_client()))),
        view(&main->view()) {}

  /// Serves `settings` as the settings answer and opens the main window.
  std::shared_ptr<vantoro::testing::FakeWindow> open_with(const std::string& settings) {
    gateway.answer_json("GET /local/settings", settings);
    auto opened = open_main_for_test();
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    return app.fake_window("main");
  }

  /// open_main as the shell runs it, with the fake's queues run until it is done.
  Result<void> open_main_for_test();

  /// Fires the finished load of the boot page, which hands the window over to the start page.
  void hand_over(vantoro::testing::FakeWindow& window) {
    window.options().hooks.page_load(platform::PageLoad::kFinished, window.options().url);
  }

  /// The main window opened on `settings` (by default: one application), handed over and
  /// showing `shown` (a page of the gateway), its log cleared; null (a failure already) when it
  /// did not open.
  std::shared_ptr<vantoro::testing::FakeWindow> showing(
      const std::string& shown,
      const std::string& settings = R"({"data":{"DefaultOrigin":"https://app.example.com/"}})") {
    auto window = open_with(settings);
    if (!window) {
      ADD_FAILURE() << "the main window did not open";
      return nullptr;
    }
    hand_over(*window);
    window->options().hooks.page_load(platform::PageLoad::kFinished, shown);
    window->clear_log();
    return window;
  }

  GatewayStub gateway;
  vantoro::testing::FakePlatform platform;
  vantoro::testing::FakeApp app{&platform};
  std::shared_ptr<MainWindow> main;
  ViewState* view;
};

}  // namespace vantoro::window::testing
