// The language of the toolkit's own texts. Every text of the shell is Chinese, so the stock widgets
// around them (the folder chooser, an entry's menu, the web view's context menu) are asked for
// their Chinese translations too, whatever the session's language. The change is this process's
// and its web processes' alone: the gateway, the browser and a restart get the user's environment
// back (process/own_environment.h).
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gtk/gtk_app.h"
#include "process/own_environment.h"

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kPreferred = "zh_CN";

bool is_plain_c(const char* name) {
  return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

}  // namespace

void prefer_chinese_translations() {
  // What the session asks for; a locale that is not installed leaves the C locale.
  std::setlocale(LC_ALL, "");
  if (is_plain_c(std::setlocale(LC_CTYPE, nullptr)) &&
      is_plain_c(std::setlocale(LC_MESSAGES, nullptr))) {
    // gettext never translates under the plain C locale, and C is ASCII; its UTF-8 twin is not.
    if (std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
      process::set_for_this_process("LC_ALL", "C.UTF-8");
    }
  }
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 ||
                                           std::strcmp(codeset, "utf8") == 0);
  if (utf8) {
    // LANGUAGE outranks the locale for translations only: dates, numbers and sorting stay the
    // session's. The user's own list follows as the fallback.
    const char* languages = std::getenv("LANGUAGE");
    std::string preferred = kPreferred;
    if (languages != nullptr && *languages != '\0') {
      const std::string own(languages);
      if (own == kPreferred || own.rfind(std::string(kPreferred) + ":", 0) == 0) {
        preferred.clear();  // already first
      } else {
        preferred += ":" + own;
      }
    }
    if (!preferred.empty()) process::set_for_this_process("LANGUAGE", preferred);
  }
}

void hand_down_inherited_environment(GAppLaunchContext* context) {
  for (const auto& [name, before] : process::own_changes()) {
    if (before) {
      g_app_launch_context_setenv(context, name.c_str(), before->c_str());
    } else {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
  }
}

}  // namespace vantoro::platform::gtk
