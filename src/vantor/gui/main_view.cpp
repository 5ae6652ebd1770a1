#include "vantor/gui/main_view.h"

#include "vantor/gui/grid_view.h"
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
  shell::Target selection_target() override {
    auto sel = view_.selection();
    return {view_.side, sel.bank, sel.entries};
  }
  void key_copy() override { view_.key_copy(); }
  void key_paste() override { view_.key_paste(); }
  void key_delete() override { view_.key_delete(); }
  std::string frame() const override { return view_.frame; }
  grid_view::GridView& grid() { return view_; }

 private:
  grid_view::GridView view_;
  tk::Binding theme_;
};

}  // namespace

std::shared_ptr<shell::SideView> grid_main_view(shell::MainWindow& win, const std::string& parent) {
  return std::make_shared<GridSideView>(win, parent);
}

grid_view::GridView* grid_of(shell::SideView& view) {
  auto* g = dynamic_cast<GridSideView*>(&view);
  return g ? &g->grid() : nullptr;
}

}  // namespace vantor::gui::main_view
