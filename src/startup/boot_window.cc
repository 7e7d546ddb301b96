#include "startup/boot_window.h"

#include <memory>
#include <optional>
#include <string>

#include "common/json_text.h"
#include "platform/platform.h"

namespace vantoro {

namespace {

// The latest status text. A script evaluated before the boot page has loaded finds no page (the
// first statuses of an install come within its first few milliseconds), so the page-load hook
// shows this text again. Main thread only.
struct LatestSetupStatus {
  std::optional<std::string> text;
};

LatestSetupStatus& latest_status(platform::App& app) {
  if (auto state = app.try_state<LatestSetupStatus>()) return *state;
  app.manage(std::make_shared<LatestSetupStatus>());
  return *app.try_state<LatestSetupStatus>();
}

}  // namespace

std::string setup_status_script(std::string_view text) {
  return "var el=document.getElementById('status');if(el)el.textContent=" + json_literal(text) + ";";
}

void set_setup_status(platform::App& app, std::string_view text) {
  (void)app.run_on_main([&app, text = std::string(text)] {
    auto window = app.window("setup");
    if (!window) return;
    latest_status(app).text = text;
    (void)window->eval(setup_status_script(text));
  });
}

void setup_page_loaded(platform::App& app) {
  const auto& text = latest_status(app).text;
  if (!text) return;
  if (auto window = app.window("setup")) (void)window->eval(setup_status_script(*text));
}

void close_setup(platform::App& app) {
  if (auto window = app.window("setup")) (void)window->close();
}

}  // namespace vantoro
