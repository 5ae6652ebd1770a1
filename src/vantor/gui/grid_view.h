#pragma once
// The grid browser of one SET side, drawn the way a Korg Pa keyboard's SET
// browser shows it: section icons and tabs, a status strip, the bank groups of
// the section as tabs, the bank buttons of the current tab in two columns, the
// page of slot tiles with page buttons, bank counter and model label, and a
// sidebar with whole-SET actions and the details of the selection.
//
// `GridView` owns one outer Tk frame (`frame`, placed by the view's owner) and
// every widget inside it. It never keeps a SET record between calls: it asks
// the shell (`win`, a view_host::ViewHost) for its side's SetStore on every
// access, so a SET that the shell loads, closes or replaces is seen at the
// next look-up. Every change of view state ends in `render`, which rebuilds
// only what changed. Every real change of a SET goes to the shell.
//
// `FlatButton` (every button of the view) and `Tile` (one slot of the page)
// are C++ objects that own their Tk widgets and are registered with the
// interpreter, so that a widget path finds its object. Destroying the object
// destroys its widgets and cancels its timers; Tk events that arrive for an
// object that is gone do nothing.
//
// The memory strip and the slot commands (selection, search, swap, copy,
// paste, rename, delete, context menus) are members of the same class. The
// strip is a memory_strip::MemoryStrip that the view owns (none without a
// strip); the commands hand every change to the shell, each copy or paste as
// one action under its `_guard`. The context menus come from the entry menus
// through `set_menu_builders`.
//
// Everything runs on the Tk thread. A view, its buttons and tiles must be
// destroyed before the interpreter.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vantor/gui/memory_strip.h"
#include "vantor/gui/themes.h"
#include "vantor/gui/tooltip.h"
#include "vantor/gui/view_host.h"
#include "vantor/layouts.h"
#include "vantor/set_store.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::grid_view {

using layouts::BankDef;
using layouts::BankGroup;
using layouts::ModelLayout;
using layouts::SectionLayout;
using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;
using view_host::ViewHost;

// A tab and a bank definition as the view hands them out. Tabs of the model
// layout point into the layout (and keep it alive); the extra tab of banks
// outside the layout is a record of its own. Identity (the pointer) is what
// tells two tabs apart.
using GroupPtr = std::shared_ptr<const BankGroup>;
using BankDefPtr = std::shared_ptr<const BankDef>;
using LayoutPtr = std::shared_ptr<const ModelLayout>;

// Named colours of a flat button ("bg", "fg", "hover_bg", "sel_bg", "sel_fg",
// "disabled_fg", "neon", "neon_dim", "hl", "hl_sel").
using Colours = std::map<std::string, std::string, std::less<>>;

// ---------------------------------------------------------------- constants

inline constexpr int TILE_W = 120;  // width of a slot tile in pixels
inline constexpr int TILE_H = 48;   // height of a slot tile in pixels
// The sign before the name of a bank that could not be read, and its colour.
inline constexpr std::string_view DAMAGED_SIGN = "\u26A0";
inline constexpr std::string_view WARN_FG = "#E0A030";
// A bank list asks for at least this height (or its whole height, when less)
// before it scrolls.
inline constexpr int BANK_LIST_MIN_H = 200;

using CatText = std::array<std::pair<std::string_view, std::string_view>, 4>;

// Caption inside a section icon.
inline constexpr CatText ICON_TEXT = {{{"STY", "STY"}, {"PRF", "PRF"}, {"PAD", "PAD"}, {"PCG", "PCG"}}};
// Accent colour per category; the views use the "STY" entry as their accent.
inline constexpr CatText BRIMLOW_CAT_COLOUR = {
    {{"STY", "#CC2200"}, {"PRF", "#228833"}, {"PAD", "#1155CC"}, {"PCG", "#007788"}}};
// Caption of a section in a compact view.
inline constexpr CatText BRIMLOW_CAT_LABEL = {
    {{"STY", "STYLE"}, {"PRF", "KBD SET"}, {"PAD", "PAD"}, {"PCG", "SOUND"}}};

// The entry of `cat` in one of the tables above; throws std::out_of_range for
// another code.
std::string cat_text(const CatText& table, std::string_view cat);

// The mark that tells the theme walk to leave a widget's colours alone.
inline constexpr const char* KEEP_MARK = themes::KEEP_COLOURS_MARK;
// The mark on the containers of buttons: "1" in a compact view, "0" in a full
// one; a flat button made inside reads it from its master.
inline constexpr const char* VIEW_COMPACT_MARK = "_g14_view_compact";

// ---------------------------------------------------------------- helpers

// Marks widget `path` as coloured by the view itself and returns the path.
const std::string& _keep(tk::Interp& interp, const std::string& path);

// The page numbers shown under the grid: the window of eight (1-8, 9-16, ...)
// holding `page`, cut at `pages`. Page and page count are clamped (a page
// count below 1 counts as 1).
std::vector<int> page_window8(int page, int pages);

// themes::mix, but a malformed colour (not "#" and six hex digits) or a NaN
// fraction gives `a` unchanged.
std::string mix_safe(std::string_view a, std::string_view b, double f);

// ---------------------------------------------------------------- FlatButton

// A label option for FlatButton: name ("-font") and value as text.
struct Opt {
  std::string name;
  std::string value;
  Opt(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Opt(std::string n, const char* v) : name(std::move(n)), value(v) {}
  Opt(std::string n, int v) : name(std::move(n)), value(std::to_string(v)) {}
};
using Opts = std::vector<Opt>;

struct FlatButtonOptions {
  std::string text;
  std::function<void()> command;
  std::string role = "button";
  Opts options;  // further label options
};

// The view's clickable flat button: a Tk label that paints itself from its
// colour set, with a normal, hover, selected and disabled look, an optional
// neon ring and a white ring for 140 ms after a press.
class FlatButton {
 public:
  // Creates the label in `master`. Does not paint: until `style` or
  // `set_state` gives it colours it keeps Tk's defaults.
  FlatButton(tk::Interp& interp, const std::string& master, FlatButtonOptions options = {});
  ~FlatButton();
  FlatButton(const FlatButton&) = delete;
  FlatButton& operator=(const FlatButton&) = delete;

  const std::string& path() const { return path_; }
  tk::Interp& interp() const { return *interp_; }

  std::function<void()> command;  // run by a click
  std::string role;
  bool selected = false;
  bool disabled = false;  // clicks and the press flash are ignored
  Colours colours;
  std::optional<int> _ht_reserved;  // ring thickness; set by the first paint with colours
  bool _g14_dedupe = false;         // paints change only the options that differ
  bool _no_flash = false;           // the press flash is left out

  // Merges `keys` into `colours` and paints without hover.
  void style(const Colours& keys);
  struct StateChange {
    std::optional<bool> selected;
    std::optional<bool> disabled;
  };
  // Replaces the given states (a given `disabled` also sets the cursor) and
  // paints without hover.
  void set_state(const StateChange& change = {});
  // Paints the look of the current state; `extra` options go in the same
  // configure.
  void _paint(bool hover = false, Opts extra = {});
  void _click();
  void _press_flash();

  // Sets label options; options that already hold the value are left out
  // (the button remembers what it set).
  void configure(const Opts& options);
  // An option's value: what the button set last, else Tk's.
  std::string cget(const std::string& option);

  // Binds a further event of the label to `fn`, which gets the pointer's
  // screen position and returns the binding's result ("break" stops later
  // bindings). The handler lives as long as the button.
  void bind(const std::string& event, std::function<std::string(int x_root, int y_root)> fn);

  // The button whose label is `path`, or null.
  static FlatButton* from_path(tk::Interp& interp, std::string_view path);
  // Destroys the labels of all `buttons` in one Tk call and empties the list.
  static void destroy_all(std::vector<std::unique_ptr<FlatButton>>& buttons);

  // Pending repaints of press flashes (for the tests).
  size_t pending_flashes() const;

 private:
  friend struct Dispatch;
  void set_options(const Opts& options, bool dedupe);
  // The label holds `value` for `option` (as the button set it last).
  bool holds(std::string_view option, std::string_view value) const;

  tk::Interp* interp_;
  std::string path_;
  std::map<std::string, std::string, std::less<>> shown_;  // options as last set
  std::vector<tk::Timer> flashes_;
  std::vector<std::function<std::string(int, int)>> handlers_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  bool widget_gone_ = false;
};

// ---------------------------------------------------------------- Tile

class GridView;

// The look a page render last gave a tile: background, border, name text,
// name colour, number text.
using TileKey = std::array<std::string, 5>;

// One slot of the page: a fixed-size frame with the entry's name, the slot
// number and a mark dot. It turns the mouse on a slot into its view's
// actions (select, swap, drop, rename, double-click, context menu) and never
// edits a record itself.
class Tile {
 public:
  Tile(GridView& view, const std::string& master);
  ~Tile();
  Tile(const Tile&) = delete;
  Tile& operator=(const Tile&) = delete;

  GridView& view;
  int slot = 0;      // the slot shown; 0: no slot on this page (hidden)
  std::string path;  // the tile frame
  std::string name;  // label: entry name
  std::string num;   // label: slot number
  std::string mark;  // label: the mark dot "●"
  std::optional<std::string> _drag;  // the ghost window while dragging
  std::optional<TileKey> _g14_key;

  void set_mark(bool on, const std::string& colour, const std::string& bg);

  void _click(bool toggle = false, bool extend = false);
  void _drag_motion(int x_root, int y_root);
  // Ends a drag: takes the ghost away and drops on the tile at the release
  // point (tile_at), if any.
  void _drag_end(int x_root, int y_root);
  // The drop rules: onto another slot of the same view (not in source mode)
  // the two slots swap; from a source-mode view onto a tile of another view
  // that view's on_drop gets the target slot. Anything else does nothing.
  void _drop_on(Tile& target);
  void _double();
  std::string _menu(int x_root, int y_root);

  // Grids the tile at a cell of the tiles frame.
  void grid_at(int row, int col, int pady);
  // Grids the tile again with its remembered options, or takes it off the
  // grid; calls Tk only when the state changes, unless `always`.
  void show(bool on, bool always = false);
  bool shown() const { return gridded_; }

  // The tile whose frame is `path`, or null.
  static Tile* from_path(tk::Interp& interp, std::string_view path);

 private:
  tk::Interp& interp_;
  bool gridded_ = false;
  std::optional<std::array<std::string, 3>> mark_state_;  // on, colour, bg as last applied
};

// ---------------------------------------------------------------- drops

// Gives the path of the widget at a screen position, or "" for none.
using ScreenLookup = std::function<std::string(int x_root, int y_root)>;
// Sets how the interpreter's tiles find the widget under a drop point; null
// puts back Tk's own `winfo containing`, which asks the X server for the
// topmost window there (a window of another program included).
void set_screen_lookup(tk::Interp& interp, ScreenLookup lookup);
// The tile at a screen position: the tile whose frame is the widget there or
// holds it; null for none.
Tile* tile_at(tk::Interp& interp, int x_root, int y_root);

// ---------------------------------------------------------------- menus

// The context menus of the view come from the entry menus, which need the
// view; they register their builders here when the application starts. Each
// builder returns the path of a new Tk menu, or none for no menu; `popup`
// shows a menu at a screen position. Without builders a context click shows
// nothing.
struct MenuBuilders {
  std::function<std::optional<std::string>(GridView&, int slot)> slot_menu;
  std::function<std::optional<std::string>(GridView&, const BankDef&)> bank_menu;
  std::function<std::optional<std::string>(GridView&, const std::string& cat)> tab_menu;
  std::function<void(GridView&, const std::string& menu, int x, int y)> popup;
};
void set_menu_builders(MenuBuilders builders);

// ---------------------------------------------------------------- GridView

// Keyword arguments of the GridView constructor.
struct GridViewOptions {
  std::string side = "A";
  bool source_mode = false;
  bool compact = false;
  std::optional<bool> show_memory;  // none: the opposite of source_mode
  std::function<void()> on_copy;    // none: the shell's copy_dialog_transfer
  std::function<void(int slot)> on_drop;
  std::function<void()> on_double;
  std::function<void(const std::string& menu)> menu_extra;
  bool external_actions = false;
};

// The eight colours of the theme that the view paints from.
struct ViewPalette {
  std::string bg, card, raised, fg, muted, border, heading, field;
  // The colour of a key; throws std::out_of_range for another key.
  const std::string& operator[](std::string_view key) const;
  bool operator==(const ViewPalette&) const = default;
};

// The three values of `selection`.
struct Selection {
  std::shared_ptr<BankFile> bank;
  std::vector<std::shared_ptr<Entry>> entries;
  std::vector<int> slots;
};

// The mark of the two-step style Swap: the bank record it was set in (by
// identity: a bank of a reloaded SET never matches), the marked slot and the
// entry's label when it was marked.
struct SwapMark {
  std::weak_ptr<BankFile> bank;
  int slot = 0;
  std::string label;
};

// Keyword arguments of GridView::select_slot.
struct SelectOptions {
  bool toggle = false;  // add or remove the slot (Ctrl-click)
  bool extend = false;  // a range from the first selected slot (Shift-click)
};

class GridView {
 public:
  GridView(ViewHost& win, const std::string& parent, GridViewOptions options = {});
  ~GridView();
  GridView(const GridView&) = delete;
  GridView& operator=(const GridView&) = delete;

  tk::Interp& interp() const { return *interp_; }

  // ------------------------------------------------ construction state
  ViewHost& win;
  const std::string side;
  const bool source_mode;
  const bool compact;
  const bool show_memory;
  std::function<void()> on_copy;
  std::function<void(int)> on_drop;
  std::function<void()> on_double;
  std::function<void(const std::string&)> menu_extra;
  const bool external_actions;

  std::string f_tile, f_small, f_page, f_btn, f_tab, f_btn_b, f_num, f_icon_s, f_icon, f_icon_big;

  std::string cat = "STY";
  std::function<void(const std::string& cat)> on_section;
  std::function<void(const std::string& cat, const std::string& group_label, const std::string& bank_file)> on_bank;
  std::map<std::string, int> group_idx;
  std::map<std::string, std::string> bank_file;
  std::map<std::pair<std::string, std::string>, int> page;
  std::vector<int> selected_slots;
  std::optional<int> tier_mb;
  LayoutPtr layout;
  std::string frame;

  // Held for the entry menus; the view itself never reads them: the bold
  // menu font, the pending mark of the two-step style Swap, and the live
  // context menu (its widget and item commands, released before the next
  // menu is built and with the view).
  std::string _menu_bold;
  std::optional<SwapMark> _swap_from;
  std::shared_ptr<void> _menu_live;

  // ------------------------------------------------ theme
  themes::ThemePtr theme;
  std::optional<ViewPalette> pal;  // none until the first restyle

  // ------------------------------------------------ look-ups
  // The side's SET in the shell's session, or null.
  std::shared_ptr<SetStore> s() const;
  // The SET's model when it names one, else the shell's target model.
  std::string model() const;
  const SectionLayout& section() const;
  std::vector<GroupPtr> groups();
  bool group_active(const BankGroup& tab) const;
  GroupPtr group();
  BankDefPtr bank_def();
  // The SET's bank behind the current (or a given) bank definition; with
  // `create` a missing bank is made empty in memory and appended to the SET
  // (operations::OperationError when the bank may not be created).
  std::shared_ptr<BankFile> bank(bool create = false);
  std::shared_ptr<BankFile> bank_for(const BankDef* def, bool create = false);
  int cur_page();
  std::shared_ptr<Entry> entry_for(int slot);
  std::vector<BankDefPtr> all_bank_defs();
  std::string bank_text(const BankDef& def) const;
  Selection selection();
  void reset_selection();
  int _default_group_index(const std::vector<GroupPtr>& tabs) const;
  void _auto_pick(const std::vector<GroupPtr>& tabs);

  // ------------------------------------------------ widgets
  std::string main, sidebar, body, strip, strip_lbl, strip_set, groups_fr, search, grid_area, left_col, right_col,
      tiles_fr, counter, pages_fr, model_lbl, details;
  std::vector<std::pair<std::string, std::string>> icons;  // category code, canvas
  std::vector<std::pair<std::string, std::unique_ptr<FlatButton>>> tabs;
  tk::StringVar search_var;
  std::unique_ptr<FlatButton> search_btn;
  std::vector<std::unique_ptr<Tile>> tiles;
  int _tile_rows = 0;
  int _page_cols = 0;
  std::vector<std::unique_ptr<FlatButton>> group_buttons, bank_buttons, tool_buttons, page_buttons;
  std::vector<std::string> bank_spacers;  // spacer frames of the tall bank columns
  // The tips of the bank buttons of damaged banks (why the bank could not be read).
  std::vector<std::unique_ptr<tooltip::Tooltip>> bank_tips;
  // The canvases that the two bank columns (left_col, right_col) scroll in,
  // and their scrollbars (packed only while the list does not fit).
  std::array<std::string, 2> bank_canvas, bank_bar;
  // Whether bank column `i` (0 left, 1 right) is taller than its canvas.
  bool bank_list_scrolls(int i);
  // Scrolls the bank list so that the button of the bank on show is whole in
  // view (nothing when it is, or when its list fits).
  void see_bank();
  std::vector<std::pair<std::string, std::unique_ptr<FlatButton>>> side_buttons;
  FlatButton* report_btn = nullptr;
  FlatButton* dk_btn = nullptr;
  FlatButton* wav_btn = nullptr;
  std::optional<std::string> mem;  // the memory strip's frame; none without one
  // The memory strip (its widgets, figures and tier choice); null without one.
  memory_strip::MemoryStrip* memory() const { return memory_.get(); }

  // The tab button of a category, or null.
  FlatButton* tab_button(std::string_view cat) const;
  // The icon canvas of a category, or "".
  std::string icon_canvas(std::string_view cat) const;
  // The side button of a key, or null.
  FlatButton* side_button(std::string_view key) const;

  // ------------------------------------------------ drawing
  void _build_sidebar();
  void _sync_sidebar_visibility();
  void restyle(const themes::ThemePtr& theme);
  std::vector<std::string> _all_plain();
  static bool _inside(std::string_view w, std::string_view parent);
  std::vector<std::string> _descend(const std::string& w);

  void set_layout_for_model();
  void render();
  // The largest size (width, height) that `frame` asks for over every tab of
  // every enabled section that the view can show now. Renders each of them
  // in turn, then puts the section, tabs, banks, pages and selection back and
  // renders again: the view ends as it was.
  std::pair<int, int> largest_size();
  void _draw_icon(const std::string& cv, const std::string& cat, bool active, bool enabled);
  void update_details();

  // Number of section icon drawings since construction (for the tests).
  int icon_draws() const { return icon_draws_; }

  // ------------------------------------------------ navigation
  void show_section(const std::string& cat);
  void follow_section(const std::string& cat);
  void show_group(int idx);
  void show_bank(const std::string& file);
  void _notify_bank();
  void follow_bank(const std::string& cat, const std::string& group_label, const std::string& bank_file);
  void show_page(int page);
  void page_step(int delta);
  // "goto" (a C++ keyword)
  void goto_(const std::string& cat, const std::string& bank_file, int slot);

  // ------------------------------------------------ memory strip and slot commands
  void _build_memory();
  void refresh_memory();
  void select_slot(int slot, const SelectOptions& options = {});
  void clear_selection();
  void _search_focus();
  void do_search();
  view_host::Target _target(bool need_entries = true);
  // The slot commands. Copies and pastes run under the shell's `_guard`
  // ("Swap", "Copy", "Paste"); rename, delete and where used go to the
  // shell's own commands with a callback that gives the current target.
  void swap_slots(int a, int b);
  void copy_selected();
  // Pastes the clipboard from `slot` on (else from the first selected slot)
  // into the bank on show; `overwrite` none takes the shell's switch.
  void paste_here(std::optional<bool> overwrite = std::nullopt, std::optional<int> slot = std::nullopt);
  // Pastes the clipboard into the bank of `bd` (null: the bank on show), each
  // entry into its own slot.
  void paste_into_bank(const BankDef* bd = nullptr);
  // Puts every entry of the bank of `bd` (null: the bank on show) on the
  // clipboard.
  void copy_bank(const BankDef* bd = nullptr);
  void rename_selected();
  void delete_selected();
  // Puts the selected entries on the clipboard and removes them from their
  // slots, under the guard "Cut".
  void cut_selected();
  void where_used_selected();
  // The entry points of the keyboard shortcuts (Ctrl+C, Ctrl+V, Delete,
  // Ctrl+X, F2); the editing ones do nothing on a source view.
  void key_copy();
  void key_paste();
  void key_delete();
  void key_cut();
  void key_rename();
  // Gives the keyboard to the view (a click on a tile), away from a text
  // field or list box that had it, so the shortcuts act on the grid.
  void take_focus();
  void context_menu(int x, int y, std::optional<int> slot = std::nullopt);
  void _bind_menu(FlatButton& w, std::function<void(int x, int y)> fn);
  void bank_menu_at(const BankDef& bd, int x, int y);
  void tab_menu_at(const std::string& cat, int x, int y);
  void tab_double(const std::string& cat);

 private:
  struct StructKey;
  struct GroupsMemo;
  struct ExtraTab;
  struct IndexMemo;

  void _build();
  void _render_impl();
  void _render_after_banks(const ViewPalette& c, const SectionLayout& sec, const themes::SectionPalette& sp,
                           const std::string& active, const std::shared_ptr<SetStore>& s);
  void _make_group_tabs(const ViewPalette& P, const themes::SectionPalette& sp, const std::string& A,
                        const SectionLayout& sec, const std::vector<GroupPtr>& groups, const GroupPtr& g);
  void _make_bank_columns(const ViewPalette& P, const themes::SectionPalette& sp, const std::string& A,
                          const SectionLayout& sec, const GroupPtr& g, const BankDefPtr& bd,
                          const std::shared_ptr<SetStore>& s);
  void _make_tool_buttons(const ViewPalette& P, const SectionLayout& sec);
  std::optional<StructKey> _structure_key(const std::vector<GroupPtr>& groups, const GroupPtr& g,
                                          const std::shared_ptr<SetStore>& s);
  GroupPtr _other_tab(std::vector<BankDef> extra, const std::shared_ptr<SetStore>& s);
  std::string _key_model() const;
  std::string _bank_text(const BankDef& def, const BankFile* found, const SetStore& set) const;
  void _destroy_bank_widgets();
  // The bank lists' scrolling: the canvas's tag on `widget` (so the wheel
  // over it scrolls list `i`), the canvas's size and scrollbar after a
  // change, and a scroll by `units`.
  void _add_scroll_tag(const std::string& widget, int i);
  void _fit_bank_column(int i);
  void _scroll_banks(int i, int units);
  // Configures label `w` with `options` (name, value, ...), unless the view
  // gave it the same ones last (a compact view always sends them).
  void _label(const std::string& w, std::vector<std::string> options);

  tk::Interp* interp_;
  struct StripLink;
  std::unique_ptr<StripLink> strip_link_;  // what the memory strip asks of the view; outlives memory_
  std::unique_ptr<memory_strip::MemoryStrip> memory_;
  std::unique_ptr<StructKey> _g14_struct;
  std::vector<std::pair<FlatButton*, BankDef>> _g14_bank_defs;
  bool _g14_strip_font = false;
  std::unique_ptr<GroupsMemo> _g14_gc;
  std::unique_ptr<IndexMemo> bank_index_;
  std::optional<uint64_t> pinned_banks_;  // the banks' fingerprint while a render runs
  std::unique_ptr<ExtraTab> extra_tab_;
  std::map<std::string, std::tuple<themes::ThemePtr, bool, bool>> icon_keys_;
  std::vector<tk::Binding> bindings_;
  tk::Timer bank_fit_;
  bool bank_refit_ = true;                            // the bank lists changed since their last fit
  std::string bank_seen_;                             // the bank on show at the last render
  std::array<std::optional<std::array<int, 2>>, 2> bank_list_size_;  // the lists' window size as last set
  std::array<bool, 2> bank_bar_packed_{};             // the lists' scrollbars are packed
  std::string toplevel_;
  std::optional<std::string> strip_bg_;
  // What a set of buttons was last given its colours from: theme, palette
  // and section.
  using ButtonStyleKey = std::tuple<themes::ThemePtr, ViewPalette, std::string>;
  std::optional<ButtonStyleKey> tabs_styled_, pages_styled_;
  std::map<std::string, std::string> label_shown_;  // labels' options as _label last set them
  std::optional<std::string> details_text_;
  std::optional<bool> sidebar_wide_;  // minsize 170 and the 6-pixel gap are in force
  bool sidebar_stale_ = true;         // the details or tools changed since the sidebar was placed
  bool dk_packed_ = false;
  bool wav_packed_ = false;
  int icon_draws_ = 0;
};

}  // namespace vantor::gui::grid_view
