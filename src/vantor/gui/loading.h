#pragma once
// The loading overlay: a small box that a view shows over its own area while
// a SET loads, with one line of text (what loads, how far, which stage) and a
// determinate progress bar from 0 to 100. The box sits centred across the
// view, a little above the middle; it grows with its text but never gets
// wider than the view allows, because the text is shortened with an
// ellipsis in the middle to fit.
//
// The box and its label keep their own colours (the theme walk leaves them
// alone); the bar follows the ttk theme in force. Everything runs on the Tk
// thread.

#include <string>
#include <string_view>

#include "vantor/tk/interp.h"

namespace vantor::gui::loading {

inline constexpr const char* BG = "#122847";    // box and label background
inline constexpr const char* FG = "#D9EDFF";    // label text
inline constexpr const char* EDGE = "#1FC5FF";  // the box's one-pixel ring

// The bar's length when the view is wide enough, in pixels.
inline constexpr int DEFAULT_BAR_PX = 380;

// `text`, or a copy shortened in the middle ("abc…ij") so that it fits
// `max_px` pixels in the font of the label `label`. A `max_px` of 40 or less
// measures nothing and gives `text`; so does any failure while measuring
// (the label gone, say). Counts and cuts code points. When not even one
// character fits beside the ellipsis, gives "…". Leaves the label alone.
std::string fit_text(tk::Interp& tk, const std::string& label, const std::string& text, int max_px);

// Sets the label's text (fitted to the parent's width less 72 pixels when
// the parent is wider than 100 pixels) and the bar's length (the same room,
// between 120 and `bar_px`; unchanged in a parent of 100 pixels or less, or
// one not laid out yet), and places `box` centred across `parent` at 45 %
// of its height.
void place_fitted(tk::Interp& tk, const std::string& box, const std::string& label, const std::string& bar,
                  const std::string& parent, const std::string& text, int bar_px = DEFAULT_BAR_PX);

// One overlay over one view. It owns its box, which it destroys when it goes
// (or goes with the parent first); it must go before its interpreter.
class LoadingOverlay {
 public:
  // Builds the box in `parent` (a widget path); shows nothing yet.
  LoadingOverlay(tk::Interp& tk, std::string parent);
  ~LoadingOverlay();
  LoadingOverlay(const LoadingOverlay&) = delete;
  LoadingOverlay& operator=(const LoadingOverlay&) = delete;

  // Shows "<title>  <p>%  -  <stage>" and the bar at p, where p is `pct`
  // cut toward zero and held to 0..100, and lifts the box above its
  // siblings. Throws std::invalid_argument, changing nothing, for a `pct`
  // that is no finite number. Does not process display events itself.
  void show(std::string_view title, double pct, std::string_view stage);
  // Takes the box out of view (it can be shown again).
  void hide();

  tk::Interp& tk;
  const std::string parent;
  const std::string box;
  const std::string label;
  const std::string bar;
  std::string text;  // the last line composed by show, before any shortening
  bool visible = false;
};

}  // namespace vantor::gui::loading
