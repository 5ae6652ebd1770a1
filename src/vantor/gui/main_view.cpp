#include "vantor/gui/main_view.h"

#include "vantor/gui/grid_view.h"
#include "vantor/gui/mini_deck.h"
#include "vantor/gui/themes.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::main_view {
namespace {

class GridSideView : public shell::SideView {
 public:
  // The window fits itself to the view once it is built; later layouts (a SET
  // of another model, another target) ask for a new fit.
  GridSideView(shell::MainWindow& win, const std::string& parent)
      : win_(win), view_(win, parent), fitted_(view_.layout) {}
  std::string side() const override { return view_.side; }
  void render() override {
    view_.render();
    if (view_.layout != fitted_) {
      fitted_ = view_.layout;
      win_.fit_to_content();
    }
  }
  void reset_selection() override { view_.reset_selection(); }
  void set_layout_for_model() override { view_.set_layout_for_model(); }
  void refresh_memory() override { view_.refresh_memory(); }
  void clear_selection() override { view_.clear_selection(); }
  shell::Target selection_target() override {
    auto sel = view_.selection();
    return {view_.side, sel.bank, sel.entries};
  }
  void key_copy() override { view_.key_copy(); }
  void key_paste() override { view_.key_paste(); }
  void key_delete() override { view_.key_delete(); }
  std::string frame() const override { return view_.frame; }
  // A theme the view already shows (the window also hears of a theme through
  // its change event) is not painted twice.
  void restyle(const themes::ThemePtr& theme) override {
    if (theme && theme != view_.theme) view_.restyle(theme);
  }
  std::optional<std::pair<int, int>> largest_size() override { return view_.largest_size(); }

  grid_view::GridView& grid() { return view_; }

 private:
  shell::MainWindow& win_;
  grid_view::GridView view_;
  grid_view::LayoutPtr fitted_;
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

grid_view::GridView* grid_of(shell::SideView* view) {
  auto* v = dynamic_cast<GridSideView*>(view);
  return v ? &v->grid() : nullptr;
}

}  // namespace vantor::gui::main_view
