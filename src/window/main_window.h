// The main window ("main"): creation, its hooks, the page operations every gateway page goes through,
// and moving the window between application origins.
//
// `open_main` runs on the main thread. The page operations may be called from any thread: window
// requests go through the platform, which hands them to the main thread. No function here holds a
// Core lock while it talks to the network or the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/result.h"
#include "url/url.h"

namespace vantoro::platform {
class App;
class Window;
}  // namespace vantoro::platform

namespace vantoro::window {

/// The main window's label.
inline constexpr std::string_view kMainLabel = "main";

/// Creates the main window (main thread). Succeeds without doing anything when it exists.
Result<void> open_main(platform::App& app);

/// Switches the main window to an application origin, or back to the mode page when `origin` is
/// blank. Any thread; may block for one settings request. `issued`, when given, runs once the
/// navigation has been handed to the webview (on the main thread), or at once when there is none.
void navigate_origin(platform::App& app, const std::string& origin,
                     std::function<void()> issued = {});

/// The open main window, or nullptr.
std::shared_ptr<platform::Window> main_window(platform::App& app);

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
