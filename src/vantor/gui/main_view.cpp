#include "vantor/gui/main_view.h"

#include "vantor/gui/entry_menus.h"
#include "vantor/gui/g5_mini_deck.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/mini_deck.h"
#include "vantor/gui/pad_mini_deck.h"
#include "vantor/gui/prf_mini_deck.h"
#include "vantor/gui/sound_mini_deck.h"
#include "vantor/gui/themes.h"
#include "vantor/mini_deck_probe.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::main_view {
namespace {

class GridSideView : public shell::GridPanel {
 public:
  // The window fits itself to the view once it is built; later layouts (a SET
  // of another model, another target) ask for a new fit.
  GridSideView(shell::MainWindow& win, const std::string& parent)
      : GridPanel(view_), win_(win), view_(win, parent), fitted_(view_.layout) {}
  void render() override {
    view_.render();
    if (view_.layout != fitted_) {
      fitted_ = view_.layout;
      win_.fit_to_content();
    }
  }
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

// The style player behind the Play item of the style slots' context menus.
void register_style_player() {
  entry_menus::register_player(
      "STY", {.can_play = [](const entry_menus::PlayRequest& r) {
                return mini_deck::enabled() && r.entry && mini_deck::can_play(*r.entry);
              },
              .open_player = [](const entry_menus::PlayRequest& r) {
                mini_deck::open_player(*r.interp, r.parent, r.entry, 0);
              }});
  // The menus record each offered style's SET, for the player's USER sound
  // names and its probe files.
  entry_menus::register_remember(mini_deck_probe::remember);
}

// The keyboard and sound windows behind the Play items of performance and
// sound slots; a Pa5X SET's entries go to the G5 windows.
void register_keyboard_players() {
  using entry_menus::PlayRequest;
  auto kst = [](const PlayRequest& r) { return r.set && r.set->is_kst(); };
  entry_menus::register_player(
      "PRF", {.can_play = [kst](const PlayRequest& r) {
                if (!r.entry) return false;
                return kst(r) ? g5_mini_deck::can_play_prf(r.entry, r.set.get())
                              : prf_mini_deck::can_play(*r.entry, r.model);
              },
              .open_player = [kst](const PlayRequest& r) {
                if (kst(r))
                  g5_mini_deck::open_prf(*r.interp, r.parent, r.entry, r.set);
                else
                  prf_mini_deck::open_player(*r.interp, r.parent, r.entry, r.model, r.set);
              }});
  entry_menus::register_player(
      "PCG", {.can_play = [kst](const PlayRequest& r) {
                if (!r.entry) return false;
                return kst(r) ? g5_mini_deck::can_play_pcg(r.entry, r.set.get())
                              : sound_mini_deck::can_play(*r.entry, r.set.get());
              },
              .open_player = [kst](const PlayRequest& r) {
                if (kst(r))
                  g5_mini_deck::open_pcg(*r.interp, r.parent, r.entry, r.set);
                else
                  sound_mini_deck::open_player(*r.interp, r.parent, r.entry, r.set);
              }});
}

// The pad player behind the Play item of the pad slots' context menus: G1 to
// G4 pads and Pa5X pad trees.
void register_pad_player() {
  entry_menus::register_player(
      "PAD", {.can_play = [](const entry_menus::PlayRequest& r) {
                return r.entry && (pad_mini_deck::can_play(*r.entry) || pad_mini_deck::can_play_pa5x(*r.entry));
              },
              .open_player = [](const entry_menus::PlayRequest& r) {
                pad_mini_deck::open_player(*r.interp, r.parent, r.entry, r.model, r.set);
              }});
}

}  // namespace

std::shared_ptr<shell::SideView> grid_main_view(shell::MainWindow& win, const std::string& parent) {
  register_style_player();
  register_keyboard_players();
  register_pad_player();
  return std::make_shared<GridSideView>(win, parent);
}

grid_view::GridView* grid_of(shell::SideView* view) {
  auto* v = dynamic_cast<GridSideView*>(view);
  return v ? &v->grid() : nullptr;
}

grid_view::GridView* grid_of(shell::SideView& view) {
  auto* g = dynamic_cast<GridSideView*>(&view);
  return g ? &g->grid() : nullptr;
}

}  // namespace vantor::gui::main_view
