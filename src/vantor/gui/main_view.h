#pragma once
// Side A's grid view in the main window: the glue between the shell, which
// knows its views as SideView objects, and the grid browser.

#include <memory>
#include <string>

#include "vantor/gui/shell.h"

namespace vantor::gui::grid_view {
class GridView;
}

namespace vantor::gui::main_view {

// Builds side A's GridView inside `parent`. The window restyles it after each
// theme it applies, and it has the window fit its size again whenever its
// model layout changes. Pass it as WindowOptions::main_view.
std::shared_ptr<shell::SideView> grid_main_view(shell::MainWindow& win, const std::string& parent);

// The grid view behind a view that grid_main_view made, or null for another.
grid_view::GridView* grid_of(shell::SideView* view);

// The grid view behind a main view made by grid_main_view; null for another view.
grid_view::GridView* grid_of(shell::SideView& view);

}  // namespace vantor::gui::main_view
