#pragma once
// The two-SET merge page of the main window: SET A (the editable target) on
// the left and SET B (the source) on the right, each in a compact grid view,
// under a title strip (target selectors, SET names, the Home button and the
// related-sounds switch) and a header strip of SET buttons per side.
//
// The two panels follow each other's section and bank. Entries go from B to
// A by B's copy-to-target menu items, a double-click on a B tile, a drag of
// B tiles onto an A tile and the copy and paste keys; every copy is the
// shell's `copy_between(view_b, view_a, "Merge SETs")`. The view keeps no
// data of its own beyond the full SET names of its title labels: the SETs,
// the switches and the clipboard belong to the window (`win`).
//
// The page's strips colour themselves in `restyle` (never through the theme
// walk); the window calls it after each theme it applies. The copy and paste
// keys are bound on the root, added to what is bound there, and taken out
// again when the view goes. Tk thread only; the view must go before its
// interpreter.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/gui/batch_tools.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/themes.h"
#include "vantor/gui/tooltip.h"
#include "vantor/layouts.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::combine_view {

using grid_view::GridView;

// The title of every copy from B to A, and the window title while the page
// shows.
inline constexpr std::string_view COPY_TITLE = "Merge SETs";
inline constexpr std::string_view WINDOW_TITLE = "Merge Sets";
inline constexpr std::string_view RELATED_CAPTION = "Automatically Copy Related USER Sounds";
// Colours the strips take whatever the theme.
inline constexpr std::string_view TITLE_FG = "#38E1FF";
inline constexpr std::string_view SOURCE_FG = "#FFB547";
inline constexpr std::string_view DARK_TEXT = "#041018";
inline constexpr std::string_view COPYSET_HOVER = "#0277BD";
inline constexpr std::string_view CLOSE_BG = "#5C2020";
// The most height the page asks for its two panels; what they need beyond it
// scrolls (so that the page fits a 1366x768 screen).
inline constexpr int PANELS_MIN_H = 400;

// One SET button of a header strip: a label that acts on the press of
// button 1.
struct HeaderButton {
  std::string path;
  std::string key;   // "new", "load", "save", "report", "close", "copyset", "options"
  std::string kind;  // its colour kind: "btn", "save", "close", "copyset", "options"
  std::string _bg;   // normal and hover background; empty until the first restyle
  std::string _hov;
};

// The room a title label has for its text, in pixels.
int name_room(int label_width, int reserve);

// The text a label of `room` pixels shows for `full`: the whole text when it
// fits, else its longest leading part that fits together with "…" (trailing
// white space dropped), or "…" alone. `measure` gives a text's width.
std::string fit_text(const std::string& full, int room, const std::function<int(const std::string&)>& measure);

class CombineView {
 public:
  CombineView(batch_tools::BatchTools& win, const std::string& parent);
  ~CombineView();
  CombineView(const CombineView&) = delete;
  CombineView& operator=(const CombineView&) = delete;

  batch_tools::BatchTools& win;
  std::string frame;
  std::string title_bg, strip_a, strip_b, top_kill, kill, home_btn;
  std::vector<layouts::TargetRow> target_rows;
  std::map<std::string, tk::StringVar, std::less<>> target_vars;
  std::map<std::string, std::string, std::less<>> target_combos, target_lbls;
  std::string hdr_a, hdr_b, bf_a, bf_b, title_a, title_b, badge_a, badge_b;
  std::vector<HeaderButton> hdr_btns;  // side A's five, then side B's five
  std::string pill, kill_lbl, source_lbl, options_menu, divider;
  // The scrolling area of the two panels: canvas, its scrollbar, the frame
  // inside it that holds the panels, and the divider between them.
  std::string panels_cv, panels_bar, panels, panels_divider;
  std::unique_ptr<GridView> view_a, view_b;
  // Set by restyle: the palette with "hdr", and the switch's background.
  std::optional<std::map<std::string, std::string, std::less<>>> _c;
  std::optional<std::string> _kill_bg;

  // A header button by side and key, or null.
  const HeaderButton* button(std::string_view side, std::string_view key) const;
  // The full text of a title label (`_full`).
  std::string full_name(const std::string& label) const;

  // ------------------------------------------------ menus, keys, copy
  // Appends the related and overwrite switches and a separator (with
  // `related`), then the report of SET A.
  void add_options(const std::string& m, bool related = true);
  bool _not_style() const;
  void _menu_extra_a(const std::string& m);
  void _menu_extra_b(const std::string& m);
  void _bind_keys();
  // True while the page is the notebook's selected page.
  bool active();
  // Whether the widget of a key event (its path, "" for none) takes typing.
  static bool _typing(tk::Interp& interp, const std::string& widget);
  // The handlers of the copy and paste keys: "break" when they acted, else "".
  std::string key_copy(const std::string& widget = "");
  std::string key_paste(const std::string& widget = "");
  void copy();
  void drop(int slot);
  void report();
  // Brings the titles, the window title, the switch and the selectors up to
  // date and redraws the panel of `side` ("A" or "B"; none: both).
  void refresh(std::optional<std::string_view> side = std::nullopt);

  // ------------------------------------------------ names, selectors, switch
  void _fit_name(const std::string& label);
  void _target_chosen(const std::string& side);
  void _sync_targets();
  void _toggle_related();
  void _paint_kill();

  // ------------------------------------------------ scrolling panels
  // Sizes the panels' area to what the panels ask for (at most PANELS_MIN_H
  // high) and shows its scrollbar while they do not fit.
  void fit_panels();
  // Whether the panels' area scrolls now; how many pixels of the panels it
  // leaves out of view.
  bool panels_scroll() const;
  int panels_hidden();
  bool _over_panels(const std::string& widget) const;
  int _winfo(const char* what, const std::string& widget);
  int _panels_content_h();
  void _scroll_panels(int units);

  // ------------------------------------------------ theme
  void restyle(const themes::ThemePtr& theme);

 private:
  tk::Interp& tk_;
  std::map<std::string, std::string, std::less<>> full_;  // title label -> full name
  std::vector<std::unique_ptr<tooltip::Tooltip>> tips_;
  std::vector<tk::Binding> bindings_;      // on the page's own widgets
  std::vector<tk::Binding> key_bindings_;  // on the root
  tk::Command report_cmd_, home_cmd_;
  std::array<int, 2> panels_size_{0, 0};
  int panels_region_ = 0;
  bool panels_bar_shown_ = false;
};

}  // namespace vantor::gui::combine_view
