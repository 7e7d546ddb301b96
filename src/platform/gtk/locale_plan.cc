#include "platform/gtk/locale_plan.h"

namespace vantoro::platform::gtk {
namespace {

bool c_locale(const std::string& name) {
  return name.empty() || name == "C" || name == "POSIX" || name == "C.UTF-8" || name == "C.utf8";
}

}  // namespace

LocalePlan plan_locale(const SessionLocale& session) {
  LocalePlan plan;
  // Chinese text needs a UTF-8 session: elsewhere the toolkit keeps its own texts.
  if (!session.utf8) return plan;
  plan.languages_first = true;
  if (!c_locale(session.messages)) return plan;
  if (session.chinese_installed) {
    plan.messages = kChineseLocale;
  } else {
    plan.note = std::string("系统未安装 ") + kChineseLocale +
                " 区域设置，对话框和菜单中的系统文字可能显示为英文（安装方法：以管理员身份运行 "
                "scripts/setup.sh，或在 /etc/locale.gen 中启用 zh_CN.UTF-8 后运行 locale-gen）";
  }
  return plan;
}

}  // namespace vantoro::platform::gtk
