// The web views' languages (web_languages.h) from the session's variables as they were when the
// shell started: the shell's own LANGUAGE and LC_ALL (session_locale.cc) are for its stock widgets.
#include <cstdlib>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/web_languages.h"
#include "process/own_environment.h"

namespace vantoro::platform::gtk {

void apply_web_languages(WebKitWebContext* context) {
  const auto changed = process::own_changes();
  const std::vector<std::string> tags = web_languages([&changed](const char* name) -> std::optional<std::string> {
    for (const auto& [changed_name, before] : changed) {
      if (changed_name == name) return before;
    }
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
  std::vector<const gchar*> list;
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace vantoro::platform::gtk
