/*
 * Each status takes two paths: it is remembered first, then written by a script posted to the main
 * thread, so a page that loads too late still gets the newest text.
 */
#include "startup/boot_window.h"

#include <string>

#include "common/json_text.h"
#include "platform/platform.h"
#include "platform/window_labels.h"

namespace vantoro {

std::string setup_status_script(std::string_view text) {
  return "var el=document.getElementById('status');if(el)el.textContent=" + json_literal(text) + ";";
}

void set_setup_status(platform::App& app, SetupStatus& status, std::string_view text) {
  status.remember(std::string(text));
  // Built before posting because `text` is only a view, which may have expired when the task runs.
  std::string script = setup_status_script(text);
  (void)app.run_on_main([&app, script = std::move(script)] {
    if (auto window = app.window(platform::kSetupWindow)) (void)window->eval(script);
  });
}

void setup_page_loaded(platform::App& app, const SetupStatus& status) {
  const auto text = status.latest();
  if (!text) return;
  if (auto window = app.window(platform::kSetupWindow)) (void)window->eval(setup_status_script(*text));
}

void close_setup(platform::App& app) {
  if (auto window = app.window(platform::kSetupWindow)) (void)window->close();
}

}  // namespace vantoro
