/*
 * Builds menu entries by setting the fields a kind uses and leaving the rest at MenuItem's
 * defaults. Strings and children come by value and are moved in.
 */
#include "platform/platform.h"

namespace vantoro::platform {

MenuItem MenuItem::custom(std::string id, std::string label, std::string accelerator) {
  MenuItem item;
  item.kind = Kind::kCustom;
  item.id = std::move(id);
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem MenuItem::standard_item(StandardItem which, std::string label) {
  MenuItem item;
  item.kind = Kind::kStandard;
  item.standard = which;
  item.label = std::move(label);
  return item;
}

// The default `kind` is already kSeparator; a different default would change what this returns.
MenuItem MenuItem::separator() { return MenuItem{}; }

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> children) {
  MenuItem item;
  item.kind = Kind::kSubmenu;
  item.label = std::move(label);
  item.children = std::move(children);
  return item;
}

}  // namespace vantoro::platform
