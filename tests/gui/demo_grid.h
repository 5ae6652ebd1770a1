#pragma once
// A main window with the grid view on the demo SETs: the SETs made in a
// folder of the test's own, one opened on side A with the window sized so its
// tiles show, and the slot menu a right-click on a tile posts. For test
// programs built with VANTOR_MAKE_DEMO_SET.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/shell_fixture.h"
#include "pump.h"
#include "vantor/gui/entry_menus.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/main_view.h"

namespace vantor::gui::shell {

class DemoGridFixture : public ShellFixture {
 protected:
  // Writes the demo SETs into `dir`; gives the maker's exit status.
  static int make_demo_set(const std::filesystem::path& dir) {
    const std::string cmd = fmt::format("'{}' '{}' > /dev/null", VANTOR_MAKE_DEMO_SET, dir.string());
    return std::system(cmd.c_str());
  }

  // Opens `set` on side A of a new window with the grid view and sizes the
  // window so the tiles show; false when the SET does not open. The window is
  // `*win` either way.
  bool open_in_grid(const std::filesystem::path& set) {
    auto& w = open_window({.main_view = main_view::grid_main_view});
    const bool opened = w.open_set(SIDE_A, set.string());
    interp->call("wm", "geometry", ".", "1200x800+0+0");
    interp->update();
    return opened;
  }

  // The tiles of the view (widgets that carry the tile tag), in creation order.
  void tiles(const std::string& w, std::vector<std::string>& out) { test_support::tiles(*interp, w, out); }

  // Right-clicks `tile` and gives the slot menu of `grid` that is up after it
  // (none when none is).
  std::optional<std::string> right_click(grid_view::GridView& grid, const std::string& tile) {
    interp->call("event", "generate", tile, "<Button-3>", "-x", 5, "-y", 5);
    interp->update();
    return entry_menus::live_menu(grid);
  }
};

}  // namespace vantor::gui::shell
