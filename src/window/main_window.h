// The main window ("main"): creation, its hooks, the page operations every gateway page goes through,
// and moving the window between application origins.
//
// `MainWindow` is built once the boot has succeeded and holds what every window operation needs: the
// application, the gateway client and the view state. The window itself is made by `open_main` on
// the main thread (again after it was closed). The page operations may be called from any thread:
// window requests go through the platform, which hands them to the main thread. No function here
// holds a view-state lock while it talks to the network or the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/result.h"
#include "platform/window_labels.h"
#include "runtime/gateway_client.h"
#include "url/url.h"
#include "window/view_state.h"

namespace vantoro::platform {
class App;
class Window;
}  // namespace vantoro::platform

namespace vantoro::window {

/// The main window's label.
inline constexpr std::string_view kMainLabel = platform::kMainWindow;

/// The main window's subsystem. Made with std::make_shared (its window hooks hold it).
class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  MainWindow(platform::App& app, runtime::GatewayClient gateway)
      : app_(app), gateway_(std::move(gateway)) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  platform::App& app() const { return app_; }
  const runtime::GatewayClient& gateway() const { return gateway_; }
  ViewState& view() { return view_; }
  const ViewState& view() const { return view_; }

  /// The open main window, or nullptr.
  std::shared_ptr<platform::Window> window() const;

 private:
  platform::App& app_;
  const runtime::GatewayClient gateway_;
  ViewState view_;
};

/// Creates the main window (main thread). Succeeds without doing anything when it exists.
Result<void> open_main(MainWindow& main);

/// Switches the main window to an application origin, or back to the mode page when `origin` is
/// blank. Any thread; may block for one settings request. `issued`, when given, runs once the
/// navigation has been handed to the webview (on the main thread), or at once when there is none.
void navigate_origin(MainWindow& main, const std::string& origin, std::function<void()> issued = {});

/// Stores the token cookie in `window`'s webview and navigates to `page` once the cookie is in (or
/// after reporting on standard error that it could not be stored). Any thread; does not wait.
/// `issued`, when given, runs on the main thread right after the navigation request.
void open_gateway(const std::shared_ptr<platform::Window>& window, const std::string& token,
                  const url::Url& page, std::function<void()> issued = {});

/// Hands `origins` to the page's `window.renderEnterpriseOrigins`, when the page defines it.
void inject_origins(platform::Window& window, const Json& origins);

/// The initialisation script of the main window for the gateway `base`.
std::string init_script(std::string_view base);

}  // namespace vantoro::window
