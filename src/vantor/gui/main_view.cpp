#include "vantor/gui/main_view.h"

#include "vantor/gui/grid_view.h"
#include "vantor/gui/mini_deck.h"
#include "vantor/gui/themes.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::main_view {
namespace {

class GridSideView : public shell::SideView {
 public:
  GridSideView(shell::MainWindow& win, const std::string& parent) : view_(win, parent) {
    // The window applies themes to the whole root; the view repaints its own
    // colours when it hears of the change.
    theme_ = win.root.bind(
        ".", std::string(themes::THEME_CHANGED_EVENT), {}, [this, &win] { view_.restyle(themes::current_theme(win.root)); },
        true);
  }
  std::string side() const override { return view_.side; }
  void render() override { view_.render(); }
  void reset_selection() override { view_.reset_selection(); }
  void set_layout_for_model() override { view_.set_layout_for_model(); }
  void refresh_memory() override { view_.refresh_memory(); }
  void clear_selection() override { view_.clear_selection(); }
  void key_copy() override { view_.key_copy(); }
  void key_paste() override { view_.key_paste(); }
  void key_delete() override { view_.key_delete(); }
  std::string frame() const override { return view_.frame; }

 private:
  grid_view::GridView view_;
  tk::Binding theme_;
};

// The slot menu until the entry menus take over the builders: a Play item on
// a playable style slot opens the style player. One live menu at a time; the
// previous one (long unposted by the next right-click) goes first.
struct SlotMenu {
  std::string path;
  tk::Command play;
};

std::optional<std::string> style_slot_menu(grid_view::GridView& view, int slot) {
  tk::Interp& ip = view.interp();
  SlotMenu& m = ip.slot<SlotMenu>();
  if (!m.path.empty()) ip.try_call("destroy", m.path);
  m.path.clear();
  m.play.reset();
  std::shared_ptr<set_store::Entry> entry = view.entry_for(slot);
  if (view.cat != "STY" || !entry || !mini_deck::enabled() || !mini_deck::can_play(*entry)) return std::nullopt;
  m.path = ip.unique_name(".vtrslotmenu");
  ip.call("menu", m.path, "-tearoff", 0);
  std::string frame = view.frame;
  m.play = ip.command([&ip, frame, entry] { mini_deck::open_player(ip, frame, entry); });
  ip.call(m.path, "add", "command", "-label", " Play", "-command", m.play.name());
  return m.path;
}

}  // namespace

std::shared_ptr<shell::SideView> grid_main_view(shell::MainWindow& win, const std::string& parent) {
  static bool menus = false;
  if (!menus) {
    menus = true;
    grid_view::set_menu_builders({
        .slot_menu = style_slot_menu,
        .popup = [](grid_view::GridView& v, const std::string& menu, int x, int y) {
          v.interp().call("tk_popup", menu, x, y);
        },
    });
  }
  return std::make_shared<GridSideView>(win, parent);
}

}  // namespace vantor::gui::main_view
