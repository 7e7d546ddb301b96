// The language of the toolkit's own texts. Every text of the shell is Chinese, so the stock widgets
// around them (the folder chooser, an entry's menu, the web view's context menu) are asked for
// their Chinese translations too, whatever the session's language (locale_plan.h). The change is
// this process's and its web processes' alone: the gateway, the browser and a restart get the
// user's environment back (process/own_environment.h).
#include <langinfo.h>
#include <locale.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/log.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/locale_plan.h"
#include "process/own_environment.h"

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kPreferred = "zh_CN";

bool is_plain_c(const char* name) {
  return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

std::optional<std::string>& pending_note() {
  static std::optional<std::string> note;
  return note;
}

bool can_load(const char* name) {
  locale_t loaded = newlocale(LC_MESSAGES_MASK, name, static_cast<locale_t>(nullptr));
  if (loaded == static_cast<locale_t>(nullptr)) return false;
  freelocale(loaded);
  return true;
}

// LC_ALL outranks every category variable: the web processes see the messages category only once
// LC_ALL is out of the way, with each other category spelled out as it stands.
void set_messages_for_this_process(const char* messages) {
  const char* all = std::getenv("LC_ALL");
  if (all != nullptr && *all != '\0') {
    static constexpr std::pair<int, const char*> kCategories[] = {
        {LC_CTYPE, "LC_CTYPE"},       {LC_NUMERIC, "LC_NUMERIC"},
        {LC_TIME, "LC_TIME"},         {LC_COLLATE, "LC_COLLATE"},
        {LC_MONETARY, "LC_MONETARY"}, {LC_PAPER, "LC_PAPER"},
        {LC_NAME, "LC_NAME"},         {LC_ADDRESS, "LC_ADDRESS"},
        {LC_TELEPHONE, "LC_TELEPHONE"}, {LC_MEASUREMENT, "LC_MEASUREMENT"},
        {LC_IDENTIFICATION, "LC_IDENTIFICATION"}};
    for (const auto& [category, name] : kCategories) {
      if (const char* now = std::setlocale(category, nullptr)) process::set_for_this_process(name, now);
    }
    process::set_for_this_process("LC_ALL", "");  // an empty LC_ALL counts as unset
  }
  process::set_for_this_process("LC_MESSAGES", messages);
  std::setlocale(LC_MESSAGES, messages);
}

}  // namespace

void prefer_chinese_translations() {
  // What the session asks for; a locale that is not installed leaves the C locale.
  std::setlocale(LC_ALL, "");
  if (is_plain_c(std::setlocale(LC_CTYPE, nullptr)) &&
      is_plain_c(std::setlocale(LC_MESSAGES, nullptr))) {
    // C is ASCII; its UTF-8 twin is not.
    if (std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
      process::set_for_this_process("LC_ALL", "C.UTF-8");
    }
  }
  const char* codeset = nl_langinfo(CODESET);
  SessionLocale session;
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  session.messages = messages != nullptr ? messages : "";
  session.utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 ||
                                        std::strcmp(codeset, "utf8") == 0);
  session.chinese_installed = can_load(kChineseLocale);
  const LocalePlan plan = plan_locale(session);
  if (plan.messages) set_messages_for_this_process(plan.messages->c_str());
  pending_note() = plan.note;
  if (plan.languages_first) {
    // LANGUAGE outranks the messages locale for translations only. The user's own list follows
    // as the fallback.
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

void log_locale_note() {
  if (pending_note()) boot_log(*pending_note());
  pending_note().reset();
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
