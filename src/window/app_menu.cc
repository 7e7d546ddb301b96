#include "window/app_menu.h"

#include "config/app_config.h"
#include "gateway_contract.h"
#include "window/main_window.h"

namespace vantoro::window {

namespace {

using platform::MenuItem;
using platform::StandardItem;

constexpr double kZoomStep = 0.1;

void toggle_devtools(MainWindow& main) {
  auto window = main.window();
  if (!window) return;
  auto open = window->devtools_open();
  (void)window->set_devtools_open(!(open.ok() && *open));
}

void toggle_fullscreen(MainWindow& main) {
  auto window = main.window();
  if (!window) return;
  auto on = window->fullscreen();
  (void)window->set_fullscreen(!(on.ok() && *on));
}

void reload(MainWindow& main) {
  if (auto window = main.window()) (void)window->eval("location.reload()");
}

}  // namespace

std::vector<MenuItem> menu_bar() {
  // Custom items first, in the order their ids are listed, then the submenus around them.
  MenuItem switch_app = MenuItem::custom("switch-app", "应用管理");
  MenuItem switch_framework = MenuItem::custom("switch-framework", "框架管理");
  MenuItem switch_skills = MenuItem::custom("switch-skills", "技能插件");
  MenuItem local_models = MenuItem::custom("local-models", "本地模型");
  MenuItem devtools = MenuItem::custom("devtools", "开发者工具", "CmdOrCtrl+Alt+I");
  MenuItem reload_item = MenuItem::custom("reload", "重新加载", "CmdOrCtrl+R");
  MenuItem zoom_reset = MenuItem::custom("zoom-reset", "实际大小", "CmdOrCtrl+0");
  MenuItem zoom_in = MenuItem::custom("zoom-in", "放大", "CmdOrCtrl+Plus");
  MenuItem zoom_out = MenuItem::custom("zoom-out", "缩小", "CmdOrCtrl+Minus");
  MenuItem fullscreen = MenuItem::custom("fullscreen", "切换全屏");

  MenuItem run = MenuItem::submenu(
      "运行", {switch_app, switch_framework, switch_skills, local_models, devtools});
  MenuItem view = MenuItem::submenu("查看", {reload_item, MenuItem::separator(), zoom_reset, zoom_in,
                                             zoom_out, MenuItem::separator(), fullscreen});
  MenuItem edit = MenuItem::submenu(
      "编辑", {MenuItem::standard_item(StandardItem::kUndo, "撤销"),
               MenuItem::standard_item(StandardItem::kRedo, "重做"), MenuItem::separator(),
               MenuItem::standard_item(StandardItem::kCut, "剪切"),
               MenuItem::standard_item(StandardItem::kCopy, "复制"),
               MenuItem::standard_item(StandardItem::kPaste, "粘贴"), MenuItem::separator(),
               MenuItem::standard_item(StandardItem::kSelectAll, "全选")});
  MenuItem window = MenuItem::submenu(
      "窗口", {MenuItem::standard_item(StandardItem::kMinimize, "最小化"),
               MenuItem::standard_item(StandardItem::kMaximize, "缩放"), MenuItem::separator(),
               MenuItem::standard_item(StandardItem::kCloseWindow, "关闭窗口")});
  MenuItem file =
      MenuItem::submenu("文件", {MenuItem::standard_item(StandardItem::kCloseWindow, "关闭窗口")});
  const std::string product(config::kProductName);
  MenuItem application = MenuItem::submenu(
      product, {MenuItem::standard_item(StandardItem::kAbout, "关于" + product),
                MenuItem::separator(),
                MenuItem::standard_item(StandardItem::kHide, "隐藏" + product),
                MenuItem::standard_item(StandardItem::kHideOthers, "隐藏其他"),
                MenuItem::standard_item(StandardItem::kShowAll, "显示全部"),
                MenuItem::separator(),
                MenuItem::standard_item(StandardItem::kQuit, "退出" + product)});

  return {application, file, edit, run, view, window};
}

void handle_menu(MainWindow& main, const std::string& id) {
  if (id == "reload") {
    reload(main);
  } else if (id == "zoom-in") {
    main.set_zoom(main.view().zoom + kZoomStep);
  } else if (id == "zoom-out") {
    main.set_zoom(main.view().zoom - kZoomStep);
  } else if (id == "zoom-reset") {
    main.set_zoom(1.0);
  } else if (id == "devtools") {
    toggle_devtools(main);
  } else if (id == "fullscreen") {
    toggle_fullscreen(main);
  } else if (id == "switch-app") {
    main.show_mode();
  } else if (id == "switch-framework") {
    main.show_area(contract::kFrameworkPath);
  } else if (id == "switch-skills") {
    main.show_area(contract::kSkillsPath);
  } else if (id == "local-models") {
    main.show_area(contract::kModelsPath);
  }
}

Result<void> install_menu(const std::shared_ptr<MainWindow>& main) {
  return main->app().set_menu(menu_bar(), [main](const std::string& id) { handle_menu(*main, id); });
}

}  // namespace vantoro::window
