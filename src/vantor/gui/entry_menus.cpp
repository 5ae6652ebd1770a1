/*
 * Builds the right-click menus of a grid view: the slot menu, the bank menu and the category tab
 * menu, plus helpers that add items, separators and popups. Each view owns at most one live Tk
 * menu at a time; `_new` destroys the previous menu together with the Tcl commands of its items
 * before creating a fresh one, so item callbacks live exactly as long as the menu that shows them.
 * Builders call `_new` first and then only `_add` and `_separator` on the returned path, which
 * `live_for` checks against the view's current menu. `install` hands the builders to the grid
 * view, and a process-wide registry holds the per-category players and the remember hook used by
 * the Play item.
 */
#include "vantor/gui/entry_menus.h"

#include <algorithm>
#include <map>
#include <regex>
#include <utility>

#include <fmt/format.h>

#include "vantor/gui/themes.h"
#include "vantor/i18n.h"
#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/operations.h"
#include "vantor/text.h"

namespace vantor::gui::entry_menus {
namespace {

using i18n::T;

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.entry_menus"); }

// The view's live menu: its widget and the commands of its items.
struct LiveMenu {
  tk::Interp* interp = nullptr;
  std::string path;
  std::vector<tk::Command> commands;

  LiveMenu() = default;
  LiveMenu(const LiveMenu&) = delete;
  LiveMenu& operator=(const LiveMenu&) = delete;
  ~LiveMenu() { release(); }

  // Destroys the widget (unposted first when it is still on screen, so that
  // Tk never holds a posted menu that is gone) and then its commands.
  void release() {
    if (interp && !path.empty()) {
      const auto mapped = interp->try_call("winfo", "ismapped", path);
      if (mapped && mapped->str() == "1") interp->try_call(path, "unpost");
      interp->try_call("destroy", path);
    }
    path.clear();
    commands.clear();
  }
};

// The view keeps its live menu type-erased; only `_new` stores a value there, and always a
// `LiveMenu`, which makes this cast hold.
LiveMenu* live_of(const GridView& view) { return static_cast<LiveMenu*>(view._menu_live.get()); }

// Throws when `m` is not the view's current menu, for instance after a newer `_new` has replaced
// it, so items are never added to a menu whose commands have been released.
LiveMenu& live_for(GridView& view, const std::string& m) {
  LiveMenu* live = live_of(view);
  if (!live || live->path != m) throw std::logic_error(fmt::format("'{}' is not the live menu of its view", m));
  return *live;
}

// `std::less<>` lets `player_for` and `register_player` look up a `string_view` category without
// building a `std::string` first.
struct Registry {
  std::map<std::string, Player, std::less<>> players;
  RememberFn remember;
};

// One registry per process, created on first use.
Registry& registry() {
  static Registry r;
  return r;
}

// Wraps the text in double quotes without escaping quotes inside it.
std::string dq(std::string_view s) { return fmt::format("\"{}\"", s); }

// The bank definition as the item callbacks keep it.
std::optional<BankDef> keep(const BankDef* bd) { return bd ? std::optional<BankDef>(*bd) : std::nullopt; }
// Gives a pointer into the optional held by the caller, here the lambda's own captured copy; it
// stays valid only while that copy lives, and is null when no definition was kept.
const BankDef* ptr(const std::optional<BankDef>& bd) { return bd ? &*bd : nullptr; }

// A missing bank counts as zero entries, so callers can disable or hide bank items without a
// separate null check.
int count_entries(const std::shared_ptr<BankFile>& bank) { return bank ? static_cast<int>(bank->entries.size()) : 0; }

bool contains(const std::vector<std::shared_ptr<Entry>>& list, const std::shared_ptr<Entry>& e) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

}  // namespace

// ================================================================ installing

void install() {
  // Every builder is forwarded unchanged; the grid view calls these when it opens a menu or pops
  // one up.
  grid_view::set_menu_builders({
      .slot_menu = [](GridView& v, int slot) -> std::optional<std::string> { return slot_menu(v, slot); },
      .bank_menu = [](GridView& v, const BankDef& bd) -> std::optional<std::string> { return bank_menu(v, bd); },
      .tab_menu = [](GridView& v, const std::string& cat) { return tab_menu(v, cat); },
      .popup = [](GridView& v, const std::string& m, int x, int y) { popup(v, m, x, y); },
  });
}

// ================================================================ players

void register_player(std::string_view cat, Player player) {
  // An empty `Player` unregisters the category; a non-empty one replaces any player already stored
  // under it.
  auto& players = registry().players;
  if (player)
    players.insert_or_assign(std::string(cat), std::move(player));
  else if (auto it = players.find(cat); it != players.end())
    players.erase(it);
}

// Returns a copy of the stored player, so callers keep working even if the registry entry is
// replaced later.
std::optional<Player> player_for(std::string_view cat) {
  auto& players = registry().players;
  auto it = players.find(cat);
  if (it == players.end()) return std::nullopt;
  return it->second;
}

void register_remember(RememberFn fn) { registry().remember = std::move(fn); }

// ================================================================ frame

std::string _new(GridView& view) {
  // The `LiveMenu` is created once per view and then reused; its interpreter is the view's own.
  tk::Interp& ip = view.interp();
  if (!view._menu_live) {
    auto live = std::make_shared<LiveMenu>();
    live->interp = &ip;
    view._menu_live = live;
  }
  LiveMenu& live = *live_of(view);
  // Unposts and destroys the previous menu and drops its item commands before the new menu takes
  // its place.
  live.release();
  // `unique_name` is given a base under the view's frame, so every menu is a child of the frame
  // and comes with a name of its own.
  const std::string path = ip.unique_name(view.frame + ".ctxmenu");
  ip.call("menu", path, "-tearoff", 0);
  live.path = path;
  // The bold menu font is fetched again on every new menu, using the root interpreter's fonts.
  view._menu_bold = themes::app_font(view.win.root_interp(), std::string(MENU_BOLD_FONT), 10, "bold");
  return path;
}

void _add(GridView& view, const std::string& m, const Item& item) {
  LiveMenu& live = live_for(view, m);
  // Optional fields are appended only when set, so empty strings leave Tk's defaults in place.
  std::vector<tk::Word> words{m, "add", "command", "-label", item.label};
  if (!item.font.empty()) words.insert(words.end(), {"-font", item.font});
  if (!item.foreground.empty()) words.insert(words.end(), {"-foreground", item.foreground});
  if (!item.accelerator.empty()) words.insert(words.end(), {"-accelerator", item.accelerator});
  // A disabled item never registers its command, even when one is given; enabled items with no
  // command become inert entries.
  if (item.disabled) {
    words.insert(words.end(), {"-state", "disabled"});
  } else if (item.command) {
    // The command is owned by the live menu, so `release` deletes it together with the widget.
    live.commands.push_back(view.interp().command(item.command));
    words.insert(words.end(), {"-command", live.commands.back().name()});
  }
  view.interp().call_words(words);
}

void _separator(GridView& view, const std::string& m) {
  live_for(view, m);
  view.interp().call(m, "add", "separator");
}

// `x` and `y` are passed straight to `tk_popup`, which takes screen coordinates. If `tk_popup`
// fails, the grab on the menu is released before the error is passed on, so a failed post does not
// leave input captured.
void popup(GridView& view, const std::string& m, int x, int y) {
  tk::Interp& ip = view.interp();
  try {
    ip.call("tk_popup", m, x, y);
  } catch (...) {
    ip.try_call("grab", "release", m);
    throw;
  }
  // Under X11 tk_popup returns with the menu still posted and holding Tk's
  // popup grab: that grab is what makes a click outside the menu close it,
  // and Tk releases it itself when the menu goes. Elsewhere tk_popup has
  // finished with the menu when it returns.
  if (ip.call("tk", "windowingsystem").str() != "x11") ip.try_call("grab", "release", m);
}

// Reads a menu back as text: separators become "---" and disabled entries get a "  [disabled]"
// suffix. Entry types not listed here, such as a tearoff, produce no line.
std::vector<std::string> labels(tk::Interp& ip, const std::string& m) {
  std::vector<std::string> out;
  const tk::Result end = ip.call(m, "index", "end");
  // `index end` answers "none" for a menu without entries, giving an empty list.
  if (end.str() == "none" || end.str().empty()) return out;
  // The last index plus one is the entry count; for example an `end` of 4 means five entries, 0 to
  // 4.
  const int64_t n = end.to_int() + 1;
  for (int64_t i = 0; i < n; ++i) {
    const std::string type = ip.call(m, "type", i).str();
    if (type == "separator") {
      out.emplace_back("---");
    } else if (type == "command" || type == "checkbutton" || type == "radiobutton" || type == "cascade") {
      std::string label = ip.call(m, "entrycget", i, "-label").str();
      if (ip.call(m, "entrycget", i, "-state").str() == "disabled") label += "  [disabled]";
      out.push_back(std::move(label));
    }
  }
  return out;
}

// Empty when the view has never opened a menu or its menu has been released.
std::optional<std::string> live_menu(const GridView& view) {
  const LiveMenu* live = live_of(view);
  if (!live || live->path.empty()) return std::nullopt;
  return live->path;
}

void _toggle_related(ViewHost& win) { win._related_ticked(); }

// ================================================================ shared items

std::tuple<const Clipboard*, int, std::string> _clip(GridView& view) {
  // An empty clipboard gives a null pointer, a count of 0 and an empty label; callers test the
  // count rather than the pointer.
  const Clipboard& clip = view.win.session_clipboard();
  if (clip.entries.empty()) return {nullptr, 0, ""};
  const int n = static_cast<int>(clip.entries.size());
  // With one entry the label is that entry's own label; with several it is the bank file name the
  // clipboard was copied from.
  std::string label = n == 1 ? clip.entries.front()->label() : clip.bank_filename;
  return {&clip, n, std::move(label)};
}

// Only exactly 1 takes the singular; 0 and 2 both give "entries".
std::string _plural(int n) { return n == 1 ? "entry" : "entries"; }

void _extras(GridView& view, const std::string& m) {
  if (view.menu_extra) view.menu_extra(m);
}

// The bank tail: Delete all entries and Remove from viewer. `merge` only picks the label wording:
// the count alone, or the count with "entry"/"entries".
void _bank_tail(GridView& view, const std::string& m, const std::shared_ptr<BankFile>& bank, const BankDef* bd,
                bool merge) {
  const int n = count_entries(bank);
  _separator(view, m);
  const std::string label = merge ? fmt::format("Delete all entries  ({})", n)
                                  : fmt::format("Delete all entries  ({} {})", n, _plural(n));
  // The bank definition is copied into each callback, so the items stay valid after the caller's
  // `bd` is gone; a null `bd` leaves both commands doing nothing.
  const auto def = keep(bd);
  _add(view, m,
       {.label = label,
        .command = [&view, def] {
          if (def) view.win.delete_all(view, *def);
        },
        .foreground = std::string(RED),
        .disabled = n == 0});
  _add(view, m,
       {.label = "Remove from viewer",
        .command = [&view, def] {
          if (def) view.win.remove_bank(view, *def);
        },
        .disabled = !bank});
}

void _sample_items(GridView& view, const std::string& m, std::string_view scope, const BankDef* bd) {
  // Only the scope "bank" selects the whole-bank labels; any other scope, such as "sel", gets the
  // plain wording, and the scope string is passed through to the host unchanged.
  const bool whole = scope == "bank";
  const auto def = keep(bd);
  const std::string sc(scope);
  _add(view, m,
       {.label = fmt::format("Check Sample Size{}\u2026", whole ? " (entire bank)" : ""),
        .command = [&view, sc, def] { view.win.sample_size(view, sc, ptr(def)); },
        .font = view._menu_bold});
  _add(view, m,
       {.label = whole ? "Save Sample Size report.txt (bank)\u2026" : "Save Sample Size report.txt\u2026",
        .command = [&view, sc, def] { view.win.save_sample_report(view, sc, ptr(def)); }});
}

std::string _caption(std::string_view cat) { return text::upper(models::cat_label(cat)); }

// Adds the report item only when the view has a SET and at least one bank of its category holds
// entries.
void _report_item(GridView& view, const std::string& m) {
  auto set = view.s();
  if (!set) return;
  const auto banks = set->banks_for_cat(view.cat);
  if (std::none_of(banks.begin(), banks.end(), [](const auto& b) { return !b->entries.empty(); })) return;
  _add(view, m, {.label = fmt::format("Generate {} report.txt\u2026", _caption(view.cat)), .command = [&view] {
                   view.win.report_section(view.side, view.cat);
                 }});
}

// The label comes from the bank file name: upper-cased, extension dropped, and letters followed by
// digits split by a space. For example "abc12.x" gives the stem "ABC12" and the label "Create
// empty ABC 12", while "AB1C" does not match and gives "Create empty AB1C".
std::string _create_label(const BankDef& bd) {
  std::string stem = text::ascii_upper(bd.file);
  if (const auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  static const std::regex letters_digits("^([A-Z]+?)(\\d+)$");
  std::smatch m;
  if (std::regex_match(stem, m, letters_digits)) return fmt::format("Create empty {} {}", m[1].str(), m[2].str());
  return "Create empty " + stem;
}

// ================================================================ Play items

void _play_items(GridView& view, const std::string& m, const std::shared_ptr<Entry>& entry) {
  // Adds the Play item and its separator only when all hold: an entry, one of the four categories,
  // a registered player and `can_play` accepting the request; otherwise nothing is added.
  if (!entry) return;
  const std::string& cat = view.cat;
  if (cat != "STY" && cat != "PAD" && cat != "PRF" && cat != "PCG") return;
  auto player = player_for(cat);
  if (!player) return;
  // The request is filled now and captured by value in the command, so playing uses the entry and
  // SET of the moment the menu was built.
  PlayRequest req{.interp = &view.interp(), .parent = view.frame, .entry = entry, .set = view.s()};
  if (req.set) req.model = req.set->model;
  if (!player->can_play(req)) return;
  // For styles the remember hook runs while the menu is being built, not when Play is clicked; a
  // failure is only logged at debug level and the menu is still built.
  if (cat == "STY" && registry().remember) {
    try {
      registry().remember(entry, req.set);
    } catch (const std::exception& e) {
      logger()->debug("remember failed: {}", e.what());
    }
  }
  _add(view, m,
       {.label = fmt::format("{} Play", PLAY_ICON),
        .command = [open = player->open_player, req] { open(req); },
        .font = view._menu_bold});
  _separator(view, m);
}

// ================================================================ style slot items

std::string _style_menu_g5(GridView& view, const std::string& m, const std::shared_ptr<Entry>& entry, int slot,
                           const std::shared_ptr<BankFile>& bank, const BankDef* bd) {
  // The style slot menu, used for any single style entry in either mode. In source mode it offers
  // Copy and Copy into selected slot; otherwise the edit items of `_vtr_sty_items`.
  const std::string bold = view._menu_bold;
  const int total = count_entries(bank);
  _play_items(view, m, entry);
  if (view.source_mode) {
    _add(view, m,
         {.label = "Copy  " + dq(entry->label()),
          .command = [&view] { view.copy_selected(); },
          .font = bold,
          .accelerator = "Ctrl+C"});
    _add(view, m, {.label = "Copy into selected slot \u2192", .command = view.on_copy});
  } else {
    _vtr_sty_items(view, m, entry, slot);
  }
  // Copy entire bank appears for any non-empty bank here, even when the bank has only the one
  // entry.
  if (total > 0) {
    const auto def = keep(bd);
    _add(view, m, {.label = fmt::format("Copy entire bank  ({} entries)", total), .command = [&view, def] {
                     view.copy_bank(ptr(def));
                   }});
  }
  _separator(view, m);
  _sample_items(view, m, "sel");
  _separator(view, m);
  // This report item always names SET A, whatever side the view is on.
  _add(view, m, {.label = "Generate Report (SET A, current tab)\u2026", .command = [&view] {
                   view.win.report_section("A", view.cat);
                 }});
  return m;
}

void _vtr_sty_items(GridView& view, const std::string& m, const std::shared_ptr<Entry>&, int slot) {
  const auto bank = view.bank();
  _add(view, m, {.label = "Cut", .command = [&view] { _sty_cut(view); }, .accelerator = "Ctrl+X"});
  const auto& mark = view._swap_from;
  // A swap is pending only when the mark lies in this same bank, still alive, and on a different
  // slot; only then does the label name the marked entry.
  const bool pending = mark && bank && mark->bank.lock() == bank && mark->slot != slot;
  _add(view, m, {.label = pending ? fmt::format("Swap  (with {})", dq(mark->label)) : std::string("Swap"),
                 .command = [&view, slot] { _sty_swap(view, slot); }});
  _separator(view, m);
  _add(view, m, {.label = "Copy", .command = [&view] { view.copy_selected(); }, .accelerator = "Ctrl+C"});
  _separator(view, m);
  _add(view, m, {.label = "Delete", .command = [&view] { view.delete_selected(); }, .accelerator = "Del"});
  _separator(view, m);
  _add(view, m, {.label = "Rename", .command = [&view] { view.rename_selected(); }, .accelerator = "F2"});
}

void _sty_cut(GridView& view) { view.cut_selected(); }

// Swap works in two clicks. The first valid click marks the slot; a second click on another slot
// of the same bank swaps the two. For example marking slot 3 and then choosing Swap on slot 7
// calls `swap_slots(3, 7)`.
void _sty_swap(GridView& view, int slot) {
  const auto bank = view.bank();
  const auto& mark = view._swap_from;
  // Any state short of a pending swap starts a new mark, replacing one from another bank or on
  // this same slot; an empty slot leaves the old mark as it was.
  if (!mark || !bank || mark->bank.lock() != bank || mark->slot == slot) {
    const auto entry = bank ? bank->entry_at(slot) : nullptr;
    if (!entry) return;
    view._swap_from = grid_view::SwapMark{.bank = bank, .slot = slot, .label = entry->label()};
    // A failing status line must not undo the mark, so its error is only logged.
    try {
      view.win.status_set(fmt::format("Swap: {} marked - right-click another slot \u2192 Swap", dq(entry->label())));
    } catch (const std::exception& e) {
      logger()->debug("swap mark not shown: {}", e.what());
    }
    return;
  }
  const int from = mark->slot;
  // The mark is cleared before swapping, so a swap that throws does not leave a stale mark behind.
  view._swap_from.reset();
  view.swap_slots(from, slot);
}

// ================================================================ slot menu

namespace {

// Branch B: a read-only source view.
void source_items(GridView& view, const std::string& m, const std::shared_ptr<Entry>& entry, bool multi,
                  const grid_view::Selection& sel, int total, const grid_view::BankDefPtr& bd) {
  // Source views only copy out: single entry, several selected, or an empty slot with the
  // whole-bank copy as the only action.
  const std::string bold = view._menu_bold;
  auto copy_bank = [&view, bd] { view.copy_bank(bd.get()); };
  _play_items(view, m, entry);
  if (multi) {
    _add(view, m, {.label = fmt::format("Copy {} selected entries", sel.entries.size()),
                   .command = [&view] { view.copy_selected(); },
                   .font = bold});
    _add(view, m, {.label = T("vtr_copy_to_target"), .command = view.on_copy});
    _separator(view, m);
    _add(view, m, {.label = "Clear selection  (Esc)", .command = [&view] { view.clear_selection(); }});
  } else if (entry) {
    _add(view, m, {.label = "Copy  " + dq(entry->label()), .command = [&view] { view.copy_selected(); }, .font = bold});
    _add(view, m, {.label = T("vtr_copy_to_target"), .command = view.on_copy});
    // With a single entry the whole-bank copy needs more than one entry in the bank, while the
    // empty-slot branch below offers it for any non-empty bank.
    if (total > 1) _add(view, m, {.label = fmt::format("Copy entire bank  ({} entries)", total), .command = copy_bank});
  } else {
    _add(view, m, {.label = "Nothing to paste  (SET B is the source)", .disabled = true});
    if (total > 0) _add(view, m, {.label = fmt::format("Copy entire bank  ({} entries)", total), .command = copy_bank});
  }
  // Sample items appear only in the compact form, with the selection scope over an entry and the
  // bank scope over an empty slot of a non-empty bank.
  if (view.compact && (entry || total > 0)) {
    _separator(view, m);
    if (entry)
      _sample_items(view, m, "sel");
    else
      _sample_items(view, m, "bank", bd.get());
  }
  _extras(view, m);
}

// Branch C: a multi-selection of an editable view.
void multi_items(GridView& view, const std::string& m, size_t k) {
  _add(view, m, {.label = fmt::format("Copy {} selected entries", k),
                 .command = [&view] { view.copy_selected(); },
                 .font = view._menu_bold});
  _add(view, m, {.label = fmt::format("Delete {} selected entries", k),
                 .command = [&view] { view.delete_selected(); },
                 .foreground = std::string(RED)});
  _separator(view, m);
  _add(view, m, {.label = "Clear selection  (Esc)", .command = [&view] { view.clear_selection(); }});
  _separator(view, m);
  _sample_items(view, m, "sel");
  _extras(view, m);
}

// Branch D: an occupied slot of an editable view.
void occupied_items(GridView& view, const std::string& m, const std::shared_ptr<Entry>& entry, int slot, int total,
                    const grid_view::BankDefPtr& bd, int n, const std::string& clip_label) {
  // The compact and full forms differ in labels, item order and paste wording; both end with
  // Delete entry, and PCG views also get Where used.
  const std::string bold = view._menu_bold;
  auto copy_bank = [&view, bd] { view.copy_bank(bd.get()); };
  auto paste_over = [&view, slot] { view.paste_here(true, slot); };
  _play_items(view, m, entry);
  if (view.compact) {
    _add(view, m, {.label = "Copy  " + dq(entry->label()), .command = [&view] { view.copy_selected(); }, .font = bold});
    if (total > 1) _add(view, m, {.label = fmt::format("Copy entire bank  ({} entries)", total), .command = copy_bank});
    _separator(view, m);
    // A single clipboard entry pastes at this slot with `true` as first argument; several go into
    // the bank through `paste_into_bank`; an empty clipboard gives a disabled notice.
    if (n == 1)
      _add(view, m, {.label = fmt::format("Paste  {}  here  (slot {})", dq(clip_label), slot),
                     .command = paste_over,
                     .font = bold});
    else if (n > 1)
      _add(view, m, {.label = fmt::format("Paste  {} entries  into bank", n), .command = [&view, bd] {
                       view.paste_into_bank(bd.get());
                     }});
    else
      _add(view, m, {.label = "Nothing to paste  (copy from opposite side first)", .disabled = true});
    _separator(view, m);
    _add(view, m, {.label = "Rename  (double-click)", .command = [&view] { view.rename_selected(); }});
    _add(view, m, {.label = "Delete entry",
                   .command = [&view] { view.delete_selected(); },
                   .foreground = std::string(RED)});
  } else {
    _add(view, m, {.label = "Copy " + dq(entry->label()), .command = [&view] { view.copy_selected(); }, .font = bold});
    _add(view, m, {.label = "Rename  (double-click)", .command = [&view] { view.rename_selected(); }});
    if (total > 1) _add(view, m, {.label = fmt::format("Copy entire file ({} entries)", total), .command = copy_bank});
    _separator(view, m);
    if (n == 1) {
      _add(view, m, {.label = fmt::format("Paste here (slot {})", slot), .command = paste_over, .font = bold});
      _add(view, m, {.label = fmt::format("Paste {} at slot {}", dq(clip_label), slot), .command = paste_over});
    } else if (n > 1) {
      // In the full form several clipboard entries paste from this slot with no first argument,
      // and an empty clipboard adds no paste item at all.
      _add(view, m, {.label = fmt::format("Paste {} entries here", n), .command = [&view, slot] {
                       view.paste_here(std::nullopt, slot);
                     }});
    }
    _separator(view, m);
    _add(view, m, {.label = "Edit name", .command = [&view] { view.rename_selected(); }});
    _add(view, m, {.label = "Delete entry",
                   .command = [&view] { view.delete_selected(); },
                   .foreground = std::string(RED)});
  }
  if (view.cat == "PCG") _add(view, m, {.label = "Where used", .command = [&view] { view.where_used_selected(); }});
  _separator(view, m);
  _sample_items(view, m, "sel");
}

// Branch E: an empty slot of an editable view.
void empty_items(GridView& view, const std::string& m, int slot, int total, const grid_view::BankDefPtr& bd, int n,
                 const std::string& clip_label) {
  const std::string bold = view._menu_bold;
  // Every paste item of an empty slot uses the same call; only the labels change with the
  // clipboard count and the form.
  auto paste = [&view, slot] { view.paste_here(std::nullopt, slot); };
  if (view.compact) {
    if (n == 1)
      _add(view, m, {.label = fmt::format("Paste  {}  at slot {}", dq(clip_label), slot), .command = paste, .font = bold});
    else if (n > 1)
      _add(view, m, {.label = fmt::format("Paste  {} entries  from slot {}", n, slot), .command = paste, .font = bold});
    else
      _add(view, m, {.label = "Nothing to paste  (copy from opposite side first)", .disabled = true});
  } else {
    if (n == 1)
      _add(view, m, {.label = T("paste_at_slot"), .command = paste, .font = bold});
    else if (n > 1)
      _add(view, m,
           {.label = fmt::format("Paste {} entries starting at slot {}", n, slot), .command = paste, .font = bold});
    else
      _add(view, m, {.label = "Nothing to paste  (copy something first)", .disabled = true});
  }
  if (total > 0)
    _add(view, m, {.label = view.compact ? fmt::format("Copy entire bank  ({} entries)", total)
                                         : fmt::format("Copy entire file ({} entries)", total),
                   .command = [&view, bd] { view.copy_bank(bd.get()); }});
}

}  // namespace

std::string slot_menu(GridView& view, int slot) {
  const std::string m = _new(view);
  const auto bank = view.bank();
  const auto bd = view.bank_def();
  // Slot 0 never has an entry, so it builds the empty-slot menu.
  const auto entry = (bank && slot != 0) ? bank->entry_at(slot) : nullptr;
  const grid_view::Selection sel = view.selection();
  const bool compact = view.compact;
  const auto [clip, n, clip_label] = _clip(view);
  const int total = count_entries(bank);
  // The multi-selection menu needs at least two selected entries and the clicked entry among them;
  // right-clicking outside the selection gives the single-entry menu.
  const bool multi = sel.entries.size() >= 2 && entry && contains(sel.entries, entry);

  // Branches are tried in order: a single style entry first, in any mode, then source mode, then a
  // multi-selection, then an occupied or empty slot. The first three return without the shared
  // tail.
  if (view.cat == "STY" && entry && !multi) return _style_menu_g5(view, m, entry, slot, bank, bd.get());
  if (view.source_mode) {
    source_items(view, m, entry, multi, sel, total, bd);
    return m;
  }
  if (multi) {
    multi_items(view, m, sel.entries.size());
    return m;
  }
  if (entry)
    occupied_items(view, m, entry, slot, total, bd, n, clip_label);
  else
    empty_items(view, m, slot, total, bd, n, clip_label);
  // Tail.
  if (bank) _bank_tail(view, m, bank, bd.get(), compact);
  if (compact) {
    _separator(view, m);
    _report_item(view, m);
  }
  _extras(view, m);
  return m;
}

// ================================================================ bank menu

std::string bank_menu(GridView& view, const BankDef& bd_in) {
  const std::string m = _new(view);
  // Lambdas capture this local copy by value, so the items do not depend on the caller's
  // definition staying alive.
  const BankDef bd = bd_in;  // the callbacks keep their own copy
  const auto s = view.s();
  const auto bank = view.bank_for(&bd);
  const bool compact = view.compact;
  const auto [clip, n, clip_label] = _clip(view);
  const int total = count_entries(bank);
  const std::string bold = view._menu_bold;

  auto copy = [&view, bd] { view.copy_bank(&bd); };
  auto paste = [&view, bd] { view.paste_into_bank(&bd); };
  auto edit = [&view, bd] { view.win.edit_display_name(view, bd); };
  auto remove = [&view, bd] { view.win.remove_bank(view, bd); };
  auto create = [&view, bd] { view.win.create_empty_bank(view, bd); };

  // A bank removed from the viewer gets one disabled notice and nothing else, even in source mode.
  if (s && s->hidden_banks.contains(models::norm_bank_filename(bd.file))) {
    _add(view, m, {.label = "(Removed from viewer \u2014 reload the SET to edit it)", .disabled = true});
    return m;
  }
  if (view.source_mode) {
    if (total > 0)
      _add(view, m, {.label = fmt::format("Copy entire bank  ({} entries)", total), .command = copy, .font = bold});
    else
      _add(view, m, {.label = "(Empty bank)", .disabled = true});
    _separator(view, m);
    _add(view, m, {.label = "Edit display name", .command = edit});
    _add(view, m, {.label = "Remove from viewer", .command = remove, .disabled = !bank});
    if (compact && total > 0) {
      _separator(view, m);
      _sample_items(view, m, "bank", &bd);
    }
    _extras(view, m);
    return m;
  }
  // A non-empty editable bank gets copy, paste, rename, the bank tail and the sample items; the
  // non-compact paste label reads the file name from the clipboard, which is non-null whenever `n`
  // is above 0.
  if (total > 0) {
    if (compact) {
      _add(view, m, {.label = fmt::format("Copy entire bank  ({} entries)", total), .command = copy, .font = bold});
      _separator(view, m);
      if (n > 0)
        _add(view, m, {.label = fmt::format("Paste  {} {}  into bank", n, _plural(n)), .command = paste});
      else
        _add(view, m, {.label = "Nothing to paste  (copy from opposite side first)", .disabled = true});
    } else {
      _add(view, m, {.label = fmt::format("Copy File  ({} entries)", total), .command = copy, .font = bold});
      if (n > 0)
        _add(view, m, {.label = fmt::format("Paste File Here  ({} entries from {})", n, clip->bank_filename),
                       .command = paste});
      else
        _add(view, m, {.label = "Paste File Here  (clipboard empty)", .disabled = true});
    }
    _separator(view, m);
    _add(view, m, {.label = "Edit display name", .command = edit});
    _bank_tail(view, m, bank, &bd, compact);
    _separator(view, m);
    _sample_items(view, m, "bank", &bd);
    _extras(view, m);
    return m;
  }
  // An empty or missing bank: paste when the clipboard holds something, and create when there is
  // no bank or only a virtual bank that is not dirty.
  if (n > 0)
    _add(view, m, {.label = compact ? fmt::format("Paste into bank  ({} {})", n, _plural(n))
                                    : fmt::format("Paste File Here  ({} entries)", n),
                   .command = paste,
                   .font = bold});
  if (!bank || (bank->is_virtual() && !bank->dirty)) _add(view, m, {.label = _create_label(bd), .command = create});
  if (bank) {
    _add(view, m, {.label = "Edit display name", .command = edit});
    _add(view, m, {.label = "Remove from viewer", .command = remove});
  }
  _extras(view, m);
  return m;
}

// ================================================================ tab menu

std::optional<std::string> tab_menu(GridView& view, const std::string& cat) {
  // Only compact views have a tab menu; the full form gives no menu at all.
  if (!view.compact) return std::nullopt;
  const std::string m = _new(view);
  const auto s = view.s();
  const std::string caption = _caption(cat);
  // The category counts as present when the SET has any source banks for it, whatever their
  // entries; that same test enables the copy-all item and the report item.
  const bool has_cat = s && !operations::source_banks(*s, cat).empty();
  ViewHost& win = view.win;

  if (view.source_mode) {
    _add(view, m, {.label = T("merge_copy_cat_all", {{"cat", caption}}),
                   .command = [&win, cat] { win.copy_category(cat); },
                   .font = view._menu_bold,
                   .disabled = !has_cat});
    // Styles also offer copying just the favourite or just the user banks, each disabled when its
    // subset has no source banks.
    if (cat == "STY") {
      const bool fav = s && !operations::source_banks(*s, "STY", "fav").empty();
      const bool user = s && !operations::source_banks(*s, "STY", "user").empty();
      _add(view, m, {.label = T("merge_copy_sty_fav"),
                     .command = [&win] { win.copy_category("STY", "fav"); },
                     .disabled = !fav});
      _add(view, m, {.label = T("merge_copy_sty_user"),
                     .command = [&win] { win.copy_category("STY", "user"); },
                     .disabled = !user});
    }
    _separator(view, m);
  }
  if (has_cat)
    _add(view, m, {.label = fmt::format("Generate {} report.txt\u2026", caption), .command = [&view, cat] {
                     view.win.report_section(view.side, cat);
                   }});
  else
    _add(view, m, {.label = view.source_mode ? "(Nothing in SET B yet)" : "(Copy into SET A first)", .disabled = true});
  if (view.source_mode) {
    _separator(view, m);
    _add(view, m, {.label = "Copy Options\u2026", .command = [&win] { win.copy_prefs(); }});
  }
  return m;
}

}  // namespace vantor::gui::entry_menus
