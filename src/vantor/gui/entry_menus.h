#pragma once
// The context menus of the grid views: the slot menu of a tile, the bank menu
// of a bank button and the tab menu of a section tab (compact views only).
//
// A menu is built afresh on every right-click from the state of that moment
// (the view, its SET, the selection, the shell's clipboard) and shown at
// once; its items call the view's commands, the shell's batch actions and the
// preview players. Each view keeps one live menu: building the next one
// destroys the previous one with its item commands (unposting it first when
// it is still on screen), and the view releases the last one when it goes.
// Entry and bank names reach Tk as words of their own.
//
// Preview players are optional: a player module registers itself for a
// section ("STY", "PAD", "PRF", "PCG") with `register_player`; a section
// without a registered player offers no Play item, and says nothing about it.
// The diagnostics registry of the style player registers its `remember` hook
// the same way.
//
// `install` hands the builders to the grid views (grid_view::set_menu_builders).
// Everything runs on the Tk thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vantor/gui/grid_view.h"
#include "vantor/gui/view_host.h"
#include "vantor/layouts.h"
#include "vantor/set_store.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::entry_menus {

using grid_view::GridView;
using layouts::BankDef;
using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;
using view_host::Clipboard;
using view_host::ViewHost;

// ---------------------------------------------------------------- constants

// Foreground of the destructive items.
inline constexpr std::string_view RED = "#c62828";
// First part of the Play item's label (U+25B6 U+FE0F).
inline constexpr std::string_view PLAY_ICON = "\u25B6\uFE0F";
// The five style slot items of an editable view, in menu order.
inline constexpr std::string_view VTR_STY_LABELS[] = {"Cut", "Swap", "Copy", "Delete", "Rename"};
// The named font of the main items.
inline constexpr std::string_view MENU_BOLD_FONT = "VTRMenuBold";

// ---------------------------------------------------------------- installing

// Makes these builders the grid views' context menus. Repeated calls are
// harmless.
void install();

// ---------------------------------------------------------------- preview players

// What a Play item hands to its player: the interpreter, the parent of the
// preview window (the view's frame), the entry, the view's SET (or null) and
// that SET's model ("" without one).
struct PlayRequest {
  tk::Interp* interp = nullptr;
  std::string parent;
  std::shared_ptr<Entry> entry;
  std::shared_ptr<SetStore> set;
  std::string model;
};

// A preview player as the menus reach it. `can_play` is asked while a menu is
// built (false: no Play item; an exception reaches the menu builder);
// `open_player` runs when the item is chosen.
struct Player {
  std::function<bool(const PlayRequest&)> can_play;
  std::function<void(const PlayRequest&)> open_player;
  explicit operator bool() const { return can_play && open_player; }
};

// Registers the player of a section, replacing an earlier one; an empty
// Player removes it.
void register_player(std::string_view cat, Player player);
// The player registered for a section, or none.
std::optional<Player> player_for(std::string_view cat);

// Records which SET a style entry belongs to (the style player's diagnostics
// registry). Called for styles only, each time a Play item is offered.
using RememberFn = std::function<void(const std::shared_ptr<Entry>& entry, const std::shared_ptr<SetStore>& set)>;
void register_remember(RememberFn fn);

// ---------------------------------------------------------------- the three menus

// The menu of the tile of `slot` (0: no slot); the filled menu's path, not
// yet shown.
std::string slot_menu(GridView& view, int slot);
// The menu of the bank button of `bd`.
std::string bank_menu(GridView& view, const BankDef& bd);
// The menu of a section tab; none for a view that is not compact.
std::optional<std::string> tab_menu(GridView& view, const std::string& cat);

// Shows a built menu at a screen position (tk_popup) and releases its grab
// afterwards, also when posting fails (the error then follows). Under X11,
// where the menu stays posted after tk_popup returns, a posted menu keeps
// Tk's popup grab until it closes, so that a click outside it closes it.
void popup(GridView& view, const std::string& m, int x, int y);

// The texts of a built menu's items: "---" for a separator, the label of
// every other item, with "  [disabled]" after it when the item is disabled.
std::vector<std::string> labels(tk::Interp& interp, const std::string& m);

// The path of the view's live menu, or none.
std::optional<std::string> live_menu(const GridView& view);

// Carries the shell's related-sounds switch into the copy options for this
// run of the program (not stored) and repaints the merge view's switch.
// Failures are ignored.
void _toggle_related(ViewHost& win);

// ---------------------------------------------------------------- shared pieces

// One command item. Options left empty are not set; `disabled` items have no
// command.
struct Item {
  std::string label;
  std::function<void()> command;
  std::string font;
  std::string foreground;
  std::string accelerator;
  bool disabled = false;
};

// A new, empty menu of the view (the previous live menu goes first); sets
// the view's `_menu_bold`.
std::string _new(GridView& view);
// Adds a command item or a separator to the view's live menu `m`.
void _add(GridView& view, const std::string& m, const Item& item);
void _separator(GridView& view, const std::string& m);

// The shell's clipboard (or null), its entry count and its label: the single
// entry's label, else the bank file it was copied from; "" when empty.
std::tuple<const Clipboard*, int, std::string> _clip(GridView& view);
// "entry" for 1, else "entries".
std::string _plural(int n);
// The view's own extra items (its `menu_extra` hook), after everything else.
void _extras(GridView& view, const std::string& m);
// A separator, the red "Delete all entries" item and "Remove from viewer".
void _bank_tail(GridView& view, const std::string& m, const std::shared_ptr<BankFile>& bank, const BankDef* bd,
                bool merge);
// The sample size items of a scope ("sel" or "bank").
void _sample_items(GridView& view, const std::string& m, std::string_view scope = "sel",
                   const BankDef* bd = nullptr);
// The category report item, when the view's SET has entries in its section.
void _report_item(GridView& view, const std::string& m);
// The category caption of the menus: the model tables' caption (the code
// itself without one), in upper case.
std::string _caption(std::string_view cat);
// The label of the bank menu's create item: "Create empty USER 03" for
// user03.sty, "Create empty GM" for GM.PCG.
std::string _create_label(const BankDef& bd);

// The Play item of the entry (and its separator), when the section's player
// can play it.
void _play_items(GridView& view, const std::string& m, const std::shared_ptr<Entry>& entry);

// The style slot menu of an editable or a source view.
std::string _style_menu_g5(GridView& view, const std::string& m, const std::shared_ptr<Entry>& entry, int slot,
                           const std::shared_ptr<BankFile>& bank, const BankDef* bd);
void _vtr_sty_items(GridView& view, const std::string& m, const std::shared_ptr<Entry>& entry, int slot);
// Cut: the selected entries go to the clipboard and leave their slots
// (guard "Cut").
void _sty_cut(GridView& view);
// Swap over two right-clicks: the first marks a slot, the second, on another
// slot of the same bank record, swaps the two.
void _sty_swap(GridView& view, int slot);

}  // namespace vantor::gui::entry_menus
