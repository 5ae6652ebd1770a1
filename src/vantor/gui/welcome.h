#pragma once
// The welcome (home) screen of the main window: the product's name over a
// drawn backdrop, three cards (open a SET, copy from another SET, go to the
// open SET), a frosted panel with the target keyboard, and the settings gear.
// It reports clicks to the window through the callbacks it is given and
// changes nothing itself.
//
// The artwork comes from splash_art and follows the theme: the Brimlow theme
// gets the brushed-metal look, the others the glass look; without the
// imaging facility the screen draws flat colours. The screen redraws at
// its size once a resize has rested for a moment and after a theme change,
// but only while it is in view: hidden (another page shows, or the window
// is not up yet) it draws nothing and catches up when it comes into view.
//
// One screen per parent path, used on the Tk thread only; it must go before
// its interpreter.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantor/raster.h"
#include "vantor/tk/interp.h"
#include "vantor/tk/photo.h"

namespace vantor::gui::welcome {

struct WelcomeOptions {
  std::function<void()> open_set;     // "Open a SET"
  std::function<void()> open_source;  // "Copy from another SET"
  std::function<void()> show_set;     // the open SET's card
  std::function<void()> settings;     // the gear
  // A line about side A's SET ("" when none is open) and about the target.
  std::function<std::string()> set_summary;
  std::function<std::string()> target_summary;
};

// Where everything goes on a screen of a size: cards in a row, the panel
// under them, the gear at the top right. Sizes below 640 x 420 are laid out
// as 640 x 420 (the canvas shows what fits).
struct Layout {
  int w = 0, h = 0;                 // the drawn size
  std::vector<raster::Box> cards;   // outer boxes (far edges excluded)
  std::vector<int> splits;          // x of each card's side panel
  raster::Box panel;                // the frosted info panel
  raster::Box gear;                 // the gear icon's box
  int margin = 0;
};
Layout layout_for(int w, int h);

class WelcomeScreen {
 public:
  // Builds the screen's frame at `path` (not placed: the caller packs or adds
  // it) with a canvas that fills it.
  WelcomeScreen(tk::Interp& tk, std::string path, WelcomeOptions options);
  ~WelcomeScreen();
  WelcomeScreen(const WelcomeScreen&) = delete;
  WelcomeScreen& operator=(const WelcomeScreen&) = delete;

  const std::string frame;
  std::string canvas() const { return frame + ".c"; }

  // Draws at the canvas's current size, now.
  void render();
  // Draws now when the canvas is in view, else when it comes into view.
  void render_when_seen();
  // True while the artwork waits for the screen to come into view.
  bool stale() const { return stale_; }
  // Re-reads the summaries (no new artwork).
  void refresh_text();
  // "metal", "glass" or "flat": the look of the last render.
  const std::string& look() const { return look_; }
  const Layout& current_layout() const { return layout_; }
  const tk::Photo& photo() const { return photo_; }
  // The card under (x, y) (0 to 2), or none.
  std::optional<int> card_at(int x, int y) const;
  // What a click at (x, y) does.
  void click(int x, int y);
  // The pointer at (x, y): a card under it glows, and the cursor is a hand
  // over cards and the gear. (-1, -1): the pointer left.
  void hover(int x, int y);

 private:
  void compose();
  void place_text();
  // The theme's ground colour and the texts laid out for a canvas of w x h.
  void show_ground(int w, int h);
  bool in_view() const;

  tk::Interp& tk_;
  WelcomeOptions options_;
  tk::Photo photo_;
  Layout layout_;
  std::string look_;
  std::string accent_;
  std::optional<int> hovered_;
  bool stale_ = true;  // nothing drawn yet, or drawn for a theme or size gone
  std::shared_ptr<const raster::Image> backdrop_;
  // Card images for the current size and look: [card][glow].
  std::vector<std::array<std::optional<raster::Image>, 2>> cards_;
  std::vector<tk::Binding> bindings_;
  tk::Timer pending_;
  tk::Timer seen_;  // the draw of a screen that came into view
};

}  // namespace vantor::gui::welcome
