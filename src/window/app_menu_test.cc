#include "window/app_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/window/window_fixture.h"

namespace vantoro::window::testing {
namespace {

using platform::MenuItem;
using platform::StandardItem;
using ::testing::ElementsAre;

// One line per entry: "label" for submenus, "id|label|accelerator" for custom items,
// "standard N|label" for standard items, "-" for separators.
std::vector<std::string> describe(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::kCustom:
        out.push_back(item.id + "|" + item.label + "|" + item.accelerator);
        break;
      case MenuItem::Kind::kStandard:
        out.push_back("standard " + std::to_string(static_cast<int>(item.standard)) + "|" + item.label);
        break;
      case MenuItem::Kind::kSeparator:
        out.push_back("-");
        break;
      case MenuItem::Kind::kSubmenu:
        out.push_back(item.label);
        break;
    }
    EXPECT_TRUE(item.enabled) << item.label;
  }
  return out;
}

std::string std_item(StandardItem which, const std::string& label) {
  return "standard " + std::to_string(static_cast<int>(which)) + "|" + label;
}

class Menu : public WindowFixture {};

TEST_F(Menu, InstallsSixMenusWithTheirItemsInOrder) {
  ASSERT_TRUE(install_menu(main).ok());
  const auto& bar = app.menu();
  ASSERT_THAT(describe(bar), ElementsAre("橙川灵匣", "文件", "编辑", "运行", "查看", "窗口"));
  EXPECT_THAT(describe(bar[0].children),
              ElementsAre(std_item(StandardItem::kAbout, "关于橙川灵匣"), "-",
                          std_item(StandardItem::kHide, "隐藏橙川灵匣"),
                          std_item(StandardItem::kHideOthers, "隐藏其他"),
                          std_item(StandardItem::kShowAll, "显示全部"), "-",
                          std_item(StandardItem::kQuit, "退出橙川灵匣")));
  EXPECT_THAT(describe(bar[1].children), ElementsAre(std_item(StandardItem::kCloseWindow, "关闭窗口")));
  EXPECT_THAT(describe(bar[2].children),
              ElementsAre(std_item(StandardItem::kUndo, "撤销"), std_item(StandardItem::kRedo, "重做"), "-",
                          std_item(StandardItem::kCut, "剪切"), std_item(StandardItem::kCopy, "复制"),
                          std_item(StandardItem::kPaste, "粘贴"), "-",
                          std_item(StandardItem::kSelectAll, "全选")));
  EXPECT_THAT(describe(bar[3].children),
              ElementsAre("switch-app|应用管理|", "switch-framework|框架管理|", "switch-skills|技能插件|",
                          "local-models|本地模型|", "devtools|开发者工具|CmdOrCtrl+Alt+I"));
  EXPECT_THAT(describe(bar[4].children),
              ElementsAre("reload|重新加载|CmdOrCtrl+R", "-", "zoom-reset|实际大小|CmdOrCtrl+0",
                          "zoom-in|放大|CmdOrCtrl+Plus", "zoom-out|缩小|CmdOrCtrl+Minus", "-",
                          "fullscreen|切换全屏|"));
  EXPECT_THAT(describe(bar[5].children),
              ElementsAre(std_item(StandardItem::kMinimize, "最小化"),
                          std_item(StandardItem::kMaximize, "缩放"), "-",
                          std_item(StandardItem::kCloseWindow, "关闭窗口")));
}

TEST_F(Menu, AFailureToInstallIsTheShellsErrorText) {
  app.menu_error = "menu bar refused";
  auto installed = install_menu(main);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "menu bar refused");
}

TEST_F(Menu, ZoomItemsStepAndStopAtTheEnds) {
  ASSERT_TRUE(install_menu(main).ok());
  auto window = open_with(R"({"data":{}})");
  for (int i = 0; i < 25; ++i) app.choose_menu("zoom-in");
  EXPECT_EQ(view->zoom, 3.0);
  EXPECT_EQ(window->zoom(), 3.0);
  app.choose_menu("zoom-reset");
  EXPECT_EQ(view->zoom, 1.0);
  view->zoom = 0.55;
  app.choose_menu("zoom-out");
  EXPECT_EQ(view->zoom, 0.5);
  app.choose_menu("zoom-out");
  EXPECT_EQ(view->zoom, 0.5);
  // Ten steps up from 1.0 add up in binary floating point; nothing is rounded.
  app.choose_menu("zoom-reset");
  for (int i = 0; i < 10; ++i) app.choose_menu("zoom-in");
  double expected = 1.0;
  for (int i = 0; i < 10; ++i) expected += 0.1;
  EXPECT_EQ(view->zoom, expected);
  EXPECT_NE(view->zoom, 2.0);

  // Without a main window the factor still moves, and a new window takes it over.
  window->destroy();
  app.choose_menu("zoom-reset");
  app.choose_menu("zoom-in");
  auto reopened = open_with(R"({"data":{}})");
  EXPECT_EQ(reopened->zoom(), 1.1);
}

TEST_F(Menu, HandlerTable) {
  ASSERT_TRUE(install_menu(main).ok());
  auto window = open_with(R"({"data":{"DefaultOrigin":"https://app.example.com/"}})");
  hand_over(*window);
  window->clear_log();
  struct Case {
    const char* id;
    std::vector<std::string> log;
  } cases[] = {
      {"reload", {"eval location.reload()"}},
      {"devtools", {"devtools open"}},
      {"devtools", {"devtools close"}},
      {"fullscreen", {"fullscreen on"}},
      {"fullscreen", {"fullscreen off"}},
      {"switch-framework", {"cookie", "navigate " + gateway.base() + "/local/framework"}},
      {"switch-skills", {"cookie", "navigate " + gateway.base() + "/local/skills"}},
      {"local-models", {"cookie", "navigate " + gateway.base() + "/local/models"}},
      {"switch-app", {"cookie", "navigate " + gateway.base() + "/local/mode"}},
      {"Reload", {}},
      {"standard-copy", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    app.choose_menu(c.id);
    app.run_pending();
    auto log = window->log();
    for (auto& line : log)
      if (line.rfind("cookie ", 0) == 0) line = "cookie";
    EXPECT_EQ(log, c.log);
    window->clear_log();
  }
}

TEST_F(Menu, TogglesOpenWhenTheQuestionFailsAndSkipAMissingWindow) {
  ASSERT_TRUE(install_menu(main).ok());
  auto window = open_with(R"({"data":{}})");
  window->fail_queries = true;
  app.choose_menu("devtools");
  app.choose_menu("fullscreen");
  EXPECT_THAT(window->log(), ElementsAre("devtools open", "fullscreen on"));
  window->destroy();
  for (const char* id : {"reload", "devtools", "fullscreen", "switch-framework", "switch-skills",
                         "local-models"})
    app.choose_menu(id);
  // "应用管理" without a window still re-reads the settings.
  const auto before = gateway.seen("GET", "/local/settings").size();
  app.choose_menu("switch-app");
  app.run_pending();
  EXPECT_EQ(gateway.seen("GET", "/local/settings").size(), before + 1);
  EXPECT_EQ(app.all_windows().size(), 1u);
}

}  // namespace
}  // namespace vantoro::window::testing
