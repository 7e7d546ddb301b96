/*
 * Runs items_shown_here over small hand-built menus and compares what is left with an expected
 * list. labels flattens each result to strings, so a case checks the order, the labels and the
 * place of separators, but not an item's id or which standard item it is. The one test walks a
 * table, and a failure prints the name of its case.
 */
#include "platform/gtk/menu_items.h"

#include <gtest/gtest.h>

#include <string>

namespace vantoro::platform::gtk {
namespace {

// "-" for a separator, the label otherwise.
std::vector<std::string> labels(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    out.push_back(item.kind == MenuItem::Kind::kSeparator ? "-" : item.label);
  }
  return out;
}

TEST(MenuItemsShownHere, LeaveOutHideOthersAndShowAllAndTheSeparatorsTheyStrand) {
  using S = StandardItem;
  auto std_item = [](S which, const char* label) { return MenuItem::standard_item(which, label); };
  const MenuItem sep = MenuItem::separator();
  struct Case {
    const char* name;
    std::vector<MenuItem> items;
    std::vector<std::string> shown;
  };
  // In the second case, dropping the two items leaves two separators side by side, which must
  // become one. In the last, a custom item survives although its label equals a dropped one's.
  const std::vector<Case> cases = {
      {"the application menu",
       {std_item(S::kAbout, "关于橙川灵匣"), sep, std_item(S::kHide, "隐藏橙川灵匣"),
        std_item(S::kHideOthers, "隐藏其他"), std_item(S::kShowAll, "显示全部"), sep,
        std_item(S::kQuit, "退出橙川灵匣")},
       {"关于橙川灵匣", "-", "隐藏橙川灵匣", "-", "退出橙川灵匣"}},
      {"a group of nothing but the two",
       {std_item(S::kAbout, "关于"), sep, std_item(S::kHideOthers, "隐藏其他"),
        std_item(S::kShowAll, "显示全部"), sep, std_item(S::kQuit, "退出")},
       {"关于", "-", "退出"}},
      {"first and last",
       {std_item(S::kShowAll, "显示全部"), sep, MenuItem::custom("reload", "重新加载"), sep,
        std_item(S::kHideOthers, "隐藏其他")},
       {"重新加载"}},
      {"custom items of the same label stay",
       {MenuItem::custom("show-all", "显示全部")},
       {"显示全部"}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(items_shown_here(c.items)), c.shown) << c.name;
}

}  // namespace
}  // namespace vantoro::platform::gtk
