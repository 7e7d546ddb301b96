// The application menu: the gateway's four areas, developer tools, reload, zoom and full screen,
// beside the platform's application, edit and window commands, all labelled in Chinese.
//
// Built once on the main thread; the handler is called there, one menu choice at a time, and hands
// each choice to the MainWindow it was installed for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace vantoro::window {

class MainWindow;

/// Builds and installs the application menu with its handler, which acts on `main` (main thread).
Result<void> install_menu(const std::shared_ptr<MainWindow>& main);

/// The menu bar: six submenus, left to right.
std::vector<platform::MenuItem> menu_bar();

/// Carries out the custom item `id`; ids it does not know (the standard items') do nothing.
void handle_menu(MainWindow& main, const std::string& id);

}  // namespace vantoro::window
