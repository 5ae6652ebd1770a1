/*
 * Builds and drives a Tk view of one SET's banks: section icons and tabs, bank-group tabs, two
 * scrolling bank columns, a grid of slot tiles, a page bar, a sidebar and an optional memory
 * strip. A per-interpreter Dispatch registry maps widget paths to their FlatButton and Tile
 * objects and sends shared Tcl bindings to them, so each widget's events reach its C++ object.
 * GridView keeps the navigation state (cat, group_idx, bank_file, page, selected_slots); every
 * navigation or edit changes that state and then calls render. Render rebuilds the bank widgets
 * only when a structure key changes, and otherwise only moves button states and tile colours.
 * Memos on tabs, bank look-ups, label options, tile looks and icon looks skip Tcl calls whose
 * result the widgets already show. Slot commands such as swap, copy, paste and cut run inside the
 * host's _guard and finish with a host refresh or status message.
 */
#include "vantor/gui/grid_view.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "vantor/i18n.h"
#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/numeric.h"
#include "vantor/operations.h"
#include "vantor/slot_select.h"
#include "vantor/text.h"

namespace vantor::gui::grid_view {

using i18n::T;

namespace {

// The logger is fetched on the first call and kept in a function-local static, so later calls
// return the same shared pointer without another look-up by name.
std::shared_ptr<spdlog::logger> logger() {
  static auto l = log::get("vantor.gui.grid_view");
  return l;
}

// Tk children of the root need no extra dot: a parent "." and name "x" give ".x", while ".a" and
// "x" give ".a.x".
std::string child_path(const std::string& parent, const std::string& name) {
  return parent == "." ? "." + name : parent + "." + name;
}

// The Tk master of a path: ".a.b" -> ".a", ".a" -> ".", "." -> "".
std::string parent_path(std::string_view path) {
  // An empty result ends the upward walks in tile_at, _inside and restyle, which stop at the root.
  // A path with no dot at all maps to ".", the same as a direct child of the root.
  if (path.empty() || path == ".") return {};
  const auto dot = path.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return ".";
  return std::string(path.substr(0, dot));
}

// Two weak pointers count as the same SET when neither orders before the other by owner, that is
// when they share one control block. The test needs no lock and still gives an answer after the
// SET has expired.
bool same_owner(const std::weak_ptr<SetStore>& a, const std::weak_ptr<SetStore>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Parse failure gives nullopt, and callers then use value_or(0), so a malformed %X or %Y from Tk
// becomes 0. A parsed value goes through numeric::clamp_int before it is returned as an int.
std::optional<int> to_int(const std::string& s) {
  auto v = numeric::parse_int(s);
  if (!v) return std::nullopt;
  return numeric::clamp_int(*v);
}

// Linear search; selections are plain vectors of slot numbers kept in the order select_slot leaves
// them.
bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Marked (changed) tiles use this colour for their tint, border and dot. The theme's extra
// "changed" entry wins, and a fixed literal is used when the theme has none.
std::string changed_colour() {
  auto c = themes::lookup(themes::VTR_EXTRA, "changed");
  return c ? std::string(*c) : std::string("#F5A623");
}

// Tk accepts short and long spellings of these options, and the shown_ record must use one key per
// option. With this map, configure({{"-bg", x}}) and holds("-background", x) refer to the same
// entry. The result refers to either the argument or a static map value, so the argument must
// outlive it.
const std::string& canon_option(const std::string& name) {
  static const std::map<std::string, std::string, std::less<>> aliases = {
      {"-bg", "-background"}, {"-fg", "-foreground"}, {"-bd", "-borderwidth"}};
  auto it = aliases.find(name);
  return it == aliases.end() ? name : it->second;
}

// A pair of pixel distances as one Tk word.
tk::Word pair(int a, int b) { return tk::Word::List{tk::Word(a), tk::Word(b)}; }

}  // namespace

// ================================================================ registry

// What the module keeps per interpreter: the objects behind widget paths and
// the shared event handlers of flat buttons and tiles.
struct Dispatch {
  // Raw, non-owning pointers. Each FlatButton adds itself in its constructor and removes itself in
  // its destructor, and only when the entry still points at it.
  std::unordered_map<std::string, FlatButton*> buttons;
  // Used by Tile::from_path, so only the frame path of a tile resolves here; its labels resolve
  // through tile_parts.
  std::unordered_map<std::string, Tile*> tiles;       // by frame path
  // All four widget paths of a tile map to the same Tile, so a click on the name label reaches the
  // tile just as a click on its frame does.
  std::unordered_map<std::string, Tile*> tile_parts;  // frame and its labels
  // One Tcl command serves every flat button. Its first argument picks the kind of event and its
  // second is the %W path.
  tk::Command flat_cmd;
  // The class bindings on the VTRTile tag, kept for as long as the Dispatch lives.
  std::vector<tk::Binding> tile_bindings;
  // When set, tile_at asks this function for the widget under the pointer instead of running
  // `winfo containing`.
  ScreenLookup screen_lookup;  // null: winfo containing
  std::string windowing;
  // of() does its one-time setup only while this is false.
  bool ready = false;

  static Dispatch& of(tk::Interp& interp);
  void flat_event(const tk::Args& a);
  std::string flat_ext(const tk::Args& a);
};

namespace {
// One set of builders for the whole process, not one per interpreter. set_menu_builders replaces
// all of them at once, and each menu method returns early when a builder it needs is empty.
MenuBuilders& menu_builders() {
  static MenuBuilders b;
  return b;
}
}  // namespace

void set_menu_builders(MenuBuilders builders) { menu_builders() = std::move(builders); }

// The first call for an interpreter fills its slot with the windowing system name, the shared
// flat-button command and the tile class bindings. Later calls return the slot unchanged. ready is
// set before that work begins, so a nested call made during the setup returns the slot as it
// stands.
Dispatch& Dispatch::of(tk::Interp& interp) {
  Dispatch& d = interp.slot<Dispatch>();
  if (d.ready) return d;
  d.ready = true;
  d.windowing = interp.call("tk", "windowingsystem").str();
  // The lambdas capture this raw pointer, so the Dispatch must stay at one address in the
  // interpreter's slot for as long as the command and bindings exist.
  Dispatch* self = &d;
  // "ext" calls come from FlatButton::bind and pass the handler's result, such as a break, back to
  // Tk. Every other word goes to flat_event, which returns an empty result.
  d.flat_cmd = interp.command([self](const tk::Args& a) -> std::string {
    if (!a.empty() && a[0] == "ext") return self->flat_ext(a);
    self->flat_event(a);
    return {};
  });
  // Tile events: one class tag shared by the four widgets of every tile.
  auto tile_of = [self](const tk::Args& a) -> Tile* {
    // Resolves %W through tile_parts. A widget that is no longer registered gives null, and the
    // event is then ignored.
    if (a.empty()) return nullptr;
    auto it = self->tile_parts.find(a[0]);
    return it == self->tile_parts.end() ? nullptr : it->second;
  };
  // A missing or unparsable %X or %Y becomes 0.
  auto xy = [](const tk::Args& a) {
    int x = a.size() > 1 ? to_int(a[1]).value_or(0) : 0;
    int y = a.size() > 2 ? to_int(a[2]).value_or(0) : 0;
    return std::pair{x, y};
  };
  // The fields are substituted in this order: a[0] is the widget path, a[1] and a[2] are the root
  // coordinates of the pointer.
  const std::vector<std::string> fields{"%W", "%X", "%Y"};
  // Each binding is stored in tile_bindings. The handler's string goes back to Tk, so a break from
  // _menu stops the later tags of the widget.
  auto add = [&](const char* event, std::function<std::string(Tile&, int, int)> fn) {
    // VTRTile comes before the class tag in every tile's bindtags (see the Tile constructor), so
    // these bindings run before the default Frame or Label ones.
    d.tile_bindings.push_back(interp.bind("VTRTile", event, fields, [tile_of, xy, fn](const tk::Args& a) -> std::string {
      Tile* t = tile_of(a);
      if (!t) return {};
      auto [x, y] = xy(a);
      return fn(*t, x, y);
    }));
  };
  // On aqua, Control-click opens the menu as a right click does, and Command-click toggles a slot.
  // On other systems Control-click toggles.
  const bool aqua = d.windowing == "aqua";
  add("<B1-Motion>", [](Tile& t, int x, int y) {
    t._drag_motion(x, y);
    return std::string();
  });
  add("<ButtonRelease-1>", [](Tile& t, int x, int y) {
    t._drag_end(x, y);
    return std::string();
  });
  // A plain click selects only this slot. The two flags map to select_slot's toggle (Control or
  // Command) and extend (Shift).
  add("<Button-1>", [](Tile& t, int, int) {
    t._click();
    return std::string();
  });
  if (aqua) {
    add("<Control-Button-1>", [](Tile& t, int x, int y) { return t._menu(x, y); });
    add("<Command-Button-1>", [](Tile& t, int, int) {
      t._click(true, false);
      return std::string();
    });
  } else {
    add("<Control-Button-1>", [](Tile& t, int, int) {
      t._click(true, false);
      return std::string();
    });
  }
  add("<Shift-Button-1>", [](Tile& t, int, int) {
    t._click(false, true);
    return std::string();
  });
  // Tk delivers <Button-1> for the first press of a double click, so the slot is usually selected
  // before _double runs; _double checks this itself as well.
  add("<Double-Button-1>", [](Tile& t, int, int) {
    t._double();
    return std::string();
  });
  // Both button numbers open the menu, so it opens whichever number the platform gives the right
  // button.
  add("<Button-3>", [](Tile& t, int x, int y) { return t._menu(x, y); });
  add("<Button-2>", [](Tile& t, int x, int y) { return t._menu(x, y); });
  return d;
}

// a[0] is the event kind and a[1] the %W path. A path that is not registered, such as a button
// already destroyed, is ignored, and so is any unknown kind.
void Dispatch::flat_event(const tk::Args& a) {
  if (a.size() < 2) return;
  auto it = buttons.find(a[1]);
  if (it == buttons.end()) return;
  FlatButton* b = it->second;
  if (a[0] == "click")
    b->_click();
  else if (a[0] == "enter")
    b->_paint(true);
  else if (a[0] == "leave")
    b->_paint(false);
}

// Arguments are "ext", path, handler index, %X and %Y, as formatted by FlatButton::bind. A path
// that is not registered, or an index that is not a number or is out of range, returns an empty
// result and runs nothing.
std::string Dispatch::flat_ext(const tk::Args& a) {
  if (a.size() < 5) return {};
  auto it = buttons.find(a[1]);
  if (it == buttons.end()) return {};
  const auto idx = to_int(a[2]);
  if (!idx || *idx < 0 || static_cast<size_t>(*idx) >= it->second->handlers_.size()) return {};
  auto fn = it->second->handlers_[static_cast<size_t>(*idx)];  // the handler may destroy the button
  // Coordinates that fail to parse reach the handler as 0.
  return fn(to_int(a[3]).value_or(0), to_int(a[4]).value_or(0));
}

// ================================================================ helpers

std::string cat_text(const CatText& table, std::string_view cat) {
  // Linear search over the table's pairs. A category with no entry throws out_of_range rather than
  // falling back to a default text.
  for (const auto& [k, v] : table)
    if (k == cat) return std::string(v);
  throw std::out_of_range(fmt::format("no entry for category '{}'", cat));
}

// Sets KEEP_MARK on the path and returns the same reference, so the call can wrap a path inline,
// as _build's keep lambda does.
const std::string& _keep(tk::Interp& interp, const std::string& path) {
  interp.marks().set(path, KEEP_MARK, "1");
  return path;
}

// Shows the block of eight pages that holds the current page. For page 11 of 20, floor_div(10, 8)
// is 1, so start is 9 and end is 16, giving 9..16. Page 3 of 5 gives 1..5. A page count below 1 is
// treated as 1, and the page is clamped into 1..pages, so page 0 behaves as page 1.
std::vector<int> page_window8(int page, int pages) {
  if (pages < 1) pages = 1;
  page = std::max(std::min(page, pages), 1);
  // floor_div keeps the block start right for the clamped page: page 8 gives 1 and page 9 gives 9.
  const int start = static_cast<int>(numeric::floor_div(page - 1, 8)) * 8 + 1;
  const int end = std::min(start + 7, pages);
  std::vector<int> out;
  for (int p = start; p <= end; ++p) out.push_back(p);
  return out;
}

// A NaN factor, or an invalid_argument from themes::mix (for instance a colour it cannot parse),
// yields the first colour unchanged instead of an exception.
std::string mix_safe(std::string_view a, std::string_view b, double f) {
  if (std::isnan(f)) return std::string(a);
  try {
    return themes::mix(a, b, f);
  } catch (const std::invalid_argument&) {
    return std::string(a);
  }
}

// Maps a string key to a palette field. An unknown key throws out_of_range. The returned reference
// lives as long as this palette.
const std::string& ViewPalette::operator[](std::string_view key) const {
  if (key == "bg") return bg;
  if (key == "card") return card;
  if (key == "raised") return raised;
  if (key == "fg") return fg;
  if (key == "muted") return muted;
  if (key == "border") return border;
  if (key == "heading") return heading;
  if (key == "field") return field;
  throw std::out_of_range(fmt::format("no view colour '{}'", key));
}

// ================================================================ FlatButton

FlatButton::FlatButton(tk::Interp& interp, const std::string& master, FlatButtonOptions options)
    : command(std::move(options.command)), role(std::move(options.role)), interp_(&interp) {
  // Created only for its side effect: the first flat button of an interpreter sets up the shared
  // command it binds to below.
  Dispatch& d = Dispatch::of(interp);
  // The path is a fresh child of master, so two buttons never share a path within one interpreter.
  path_ = child_path(master, interp.unique_name("fb"));
  std::vector<tk::Word> words{"label", path_, "-text", options.text, "-cursor", "hand2"};
  for (const auto& o : options.options) {
    words.emplace_back(o.name);
    words.emplace_back(o.value);
  }
  // The label is created with the caller's options in one Tcl call.
  interp.call_words(words);
  shown_["-text"] = options.text;
  shown_["-cursor"] = "hand2";
  // shown_ records the same values under their canonical names, so set_options can compare later
  // values with what the label already holds.
  for (const auto& o : options.options) shown_[canon_option(o.name)] = o.value;
  _keep(interp, path_);
  const auto mark = interp.marks().get(master, VIEW_COMPACT_MARK);
  // Dedupe is on only when master carries the compact mark and it reads "0". GridView sets that
  // mark on its bank columns, page bar and group row. A button under a master without the mark
  // sends every option on each set_options with dedupe taken from this flag.
  _g14_dedupe = mark && *mark == "0";
  // Registered under its path, so flat_event and flat_ext can find it from %W.
  d.buttons[path_] = this;
  const std::string& cmd = d.flat_cmd.name();
  // The bindings carry %W, not this object, so an event that arrives after the button is gone
  // finds no registry entry and does nothing.
  interp.call("bind", path_, "<Button-1>", cmd + " click %W");
  interp.call("bind", path_, "<Enter>", cmd + " enter %W");
  interp.call("bind", path_, "<Leave>", cmd + " leave %W");
}

FlatButton::~FlatButton() {
  // Cleared first, so the flash timers, whose callbacks repaint this object, are dropped before
  // the rest of the object goes.
  flashes_.clear();
  if (auto* d = interp_->find_slot<Dispatch>()) {
    auto it = d->buttons.find(path_);
    if (it != d->buttons.end() && it->second == this) d->buttons.erase(it);
  }
  // destroy_all sets widget_gone_ after it has destroyed the widget itself, so the destructor does
  // not destroy the same path twice.
  if (!widget_gone_) interp_->try_call("destroy", path_);
}

// Returns null when the interpreter has no Dispatch yet or when the path is not a registered flat
// button.
FlatButton* FlatButton::from_path(tk::Interp& interp, std::string_view path) {
  auto* d = interp.find_slot<Dispatch>();
  if (!d) return nullptr;
  auto it = d->buttons.find(std::string(path));
  return it == d->buttons.end() ? nullptr : it->second;
}

// One destroy command takes every widget that is still present, instead of one call per button.
// All buttons must belong to the interpreter of the first one. A Tcl error, for instance from a
// widget already gone with its parent, is only logged at debug level.
void FlatButton::destroy_all(std::vector<std::unique_ptr<FlatButton>>& buttons) {
  if (buttons.empty()) return;
  tk::Interp& ip = buttons.front()->interp();
  std::vector<tk::Word> words{"destroy"};
  for (auto& b : buttons)
    if (!b->widget_gone_) words.emplace_back(b->path_);
  if (words.size() > 1) {
    try {
      ip.call_words(words);
    } catch (const tk::TclError& e) {
      logger()->debug("destroy: {}", e.what());
    }
  }
  // Marked gone before the vector is cleared, so each destructor skips its own destroy call while
  // still removing its registry entry.
  for (auto& b : buttons) b->widget_gone_ = true;
  buttons.clear();
}

// Counts timers that have not fired. Fired ones stay in flashes_ until the next _press_flash
// prunes them.
size_t FlatButton::pending_flashes() const {
  return static_cast<size_t>(std::count_if(flashes_.begin(), flashes_.end(), [](const tk::Timer& t) { return t.pending(); }));
}

// Compares with the last value set through this object. Keys must be canonical names, and a value
// changed on the label directly through Tcl is not seen here.
bool FlatButton::holds(std::string_view option, std::string_view value) const {
  auto it = shown_.find(option);
  return it != shown_.end() && it->second == value;
}

// With dedupe on, options whose canonical name already holds the value are dropped. For example,
// with shown_ holding "-background" as c, configure({{"-bg", c}, {"-text", "A"}}) sends only
// -text. All remaining options go in one configure call.
void FlatButton::set_options(const Opts& options, bool dedupe) {
  std::vector<const Opt*> changed;
  for (const auto& o : options)
    if (!dedupe || !holds(canon_option(o.name), o.value)) changed.push_back(&o);
  // Nothing changed: no Tcl call at all.
  if (changed.empty()) return;
  std::vector<tk::Word> words{path_, "configure"};
  for (const Opt* o : changed) {
    words.emplace_back(canon_option(o->name));
    words.emplace_back(o->value);
  }
  interp_->call_words(words);
  // shown_ is updated only after the call returned, so a configure that throws leaves the old
  // record in place.
  for (const Opt* o : changed) shown_[canon_option(o->name)] = o->value;
}

// configure always dedupes, whatever _g14_dedupe says.
void FlatButton::configure(const Opts& options) { set_options(options, true); }

// Answers from shown_ when this object set the option, and asks Tk only for options it never set.
// The short and long spellings of an option share one entry.
std::string FlatButton::cget(const std::string& option) {
  auto it = shown_.find(canon_option(option));
  if (it != shown_.end()) return it->second;
  return interp_->call(path_, "cget", option).str();
}

// Each handler is appended, and its index is written into the Tcl script, so the handler list only
// ever grows. The handler's returned string is passed back to Tk through flat_ext, which lets
// _bind_menu's handlers return a break.
void FlatButton::bind(const std::string& event, std::function<std::string(int, int)> fn) {
  Dispatch& d = Dispatch::of(*interp_);
  handlers_.push_back(std::move(fn));
  interp_->call("bind", path_, event, fmt::format("{} ext %W {} %X %Y", d.flat_cmd.name(), handlers_.size() - 1));
}

// Merges the given keys into colours, keeping keys not named, and repaints without hover.
void FlatButton::style(const Colours& keys) {
  for (const auto& [k, v] : keys) colours[k] = v;
  _paint(false);
}

// Fields of the change that are empty leave the matching state as it is. The cursor option is
// queued only when the disabled state is given and the label's cursor differs from the one wanted.
void FlatButton::set_state(const StateChange& change) {
  if (change.selected) selected = *change.selected;
  Opts cursor;
  if (change.disabled) {
    disabled = *change.disabled;
    const char* want = disabled ? "arrow" : "hand2";
    if (auto it = shown_.find("-cursor"); it == shown_.end() || it->second != want) cursor.emplace_back("-cursor", want);
  }
  // Without colours, _paint does nothing, so the cursor change is sent on its own.
  if (colours.empty()) {
    set_options(cursor, true);
    return;
  }
  _paint(false, std::move(cursor));  // one configure for the cursor and the colours
}

// Picks the colours by state, with disabled taking precedence over selected, and selected over
// hover and plain. Each state falls back to a more general key: a selected button without "sel_bg"
// uses "bg". Disabled buttons without "bg" or "disabled_fg" get fixed literal fallbacks.
void FlatButton::_paint(bool hover, Opts opts) {
  if (colours.empty()) return;
  auto get = [this](const char* key) -> const std::string* {
    auto it = colours.find(key);
    return it == colours.end() ? nullptr : &it->second;
  };
  // Static, so bg and fg may point at them after the function returns from a look-up.
  static const std::string default_bg = "#333333", default_disabled_fg = "#777777";
  const std::string *bg = nullptr, *fg = nullptr;
  if (disabled) {
    bg = get("bg");
    if (!bg) bg = &default_bg;
    fg = get("disabled_fg");
    if (!fg) fg = &default_disabled_fg;
  } else if (selected) {
    bg = get("sel_bg");
    if (!bg) bg = get("bg");
    fg = get("sel_fg");
    if (!fg) fg = get("fg");
  } else {
    bg = hover ? get("hover_bg") : nullptr;
    if (!bg) bg = get("bg");
    fg = get("fg");
  }
  // A neon key holding an empty string counts as no neon.
  const std::string* neon = get("neon");
  const bool is_neon = neon && !neon->empty();
  // The ring width is fixed at the first paint that finds it unset: 3 with neon, else 0. Later
  // style changes keep it, and a direct assignment, such as the compact bank buttons' 2, replaces
  // it.
  if (!_ht_reserved) _ht_reserved = is_neon ? 3 : 0;
  const std::string ht = std::to_string(*_ht_reserved);
  const std::string* ring = nullptr;
  // Neon buttons: a disabled ring takes the face colour and so does not show, selected or hovered
  // ones show full neon, and others show "neon_dim" or, without it, neon.
  if (is_neon) {
    if (disabled)
      ring = bg;
    else if (selected || hover)
      ring = neon;
    else if (!(ring = get("neon_dim")))
      ring = neon;
  } else if (get("hl_sel") || get("hl")) {
    // Buttons with "hl" or "hl_sel" keys get a ring by selection, falling back to the face colour
    // when the needed key is absent. Buttons with neither key always get a ring in the face
    // colour.
    ring = selected ? get("hl_sel") : get("hl");
    if (!ring) ring = bg;
  } else {
    ring = bg;
  }
  // A look that the label shows already costs no Tcl call (the common case
  // of a render that moves nothing).
  if (_g14_dedupe && opts.empty() && (!bg || holds("-background", *bg)) && (!fg || holds("-foreground", *fg)) &&
      holds("-highlightthickness", ht) &&
      (!ring || (holds("-highlightbackground", *ring) && holds("-highlightcolor", *ring))))
    return;
  // On this path set_options still filters option by option when dedupe is on, so a paint that
  // changes only the ring sends only the ring options.
  if (bg) opts.emplace_back("-background", *bg);
  if (fg) opts.emplace_back("-foreground", *fg);
  opts.emplace_back("-highlightthickness", ht);
  if (ring) {
    opts.emplace_back("-highlightbackground", *ring);
    opts.emplace_back("-highlightcolor", *ring);
  }
  // A Tcl error is only logged, so a paint on a label that Tk already destroyed does not throw out
  // of an event handler or timer.
  try {
    set_options(opts, _g14_dedupe);
  } catch (const tk::TclError& e) {
    logger()->debug("paint: {}", e.what());
  }
}

// Disabled buttons and buttons without a command ignore clicks and do not flash.
void FlatButton::_click() {
  if (disabled || !command) return;
  auto cmd = command;  // the command may destroy this button
  // The flash runs update_idletasks, which can run other handlers. A weak pointer to life_ is
  // therefore checked after it, and the command is skipped once it has expired.
  std::weak_ptr<int> life = life_;
  _press_flash();
  if (life.expired()) return;
  cmd();
}

// Only enabled buttons with a non-empty neon colour flash, and _no_flash turns it off per button.
// The ring goes to the white literal at the reserved width (3 when none or zero is reserved), is
// drawn at once, and the normal look returns after 140 ms.
void FlatButton::_press_flash() {
  if (disabled || colours.empty() || _no_flash) return;
  auto neon = colours.find("neon");
  if (neon == colours.end() || neon->second.empty()) return;
  std::weak_ptr<int> life = life_;
  try {
    // A button whose reserved ring width is 0 still flashes at width 3, so the flash shows.
    const int ht = (_ht_reserved && *_ht_reserved != 0) ? *_ht_reserved : 3;
    set_options({{"-highlightthickness", ht}, {"-highlightbackground", "#FFFFFF"}, {"-highlightcolor", "#FFFFFF"}},
                false);
    // Draws the white ring before the command runs, since a command that takes long would
    // otherwise hide the flash.
    interp_->update_idletasks();
    if (life.expired()) return;
    // Fired timers are pruned here, so flashes_ holds at most the pending ones plus the new one.
    std::erase_if(flashes_, [](const tk::Timer& t) { return !t.pending(); });
    // The callback captures this; the destructor clears flashes_ first, dropping these timers with
    // the object.
    flashes_.push_back(interp_->after(140, [this] { _paint(false); }));
  } catch (const tk::TclError& e) {
    if (!life.expired()) logger()->debug("press flash: {}", e.what());
  }
}

// ================================================================ Tile

Tile::Tile(GridView& v, const std::string& master) : view(v), interp_(v.interp()) {
  // Created only for its side effect: the first tile of an interpreter installs the VTRTile class
  // bindings.
  tk::Interp& ip = interp_;
  Dispatch& d = Dispatch::of(ip);
  path = child_path(master, ip.unique_name("tile"));
  // The frame has a fixed TILE_W by TILE_H size with a 2 px highlight ring, which render colours
  // as the tile border.
  ip.call("frame", path, "-width", TILE_W, "-height", TILE_H, "-highlightthickness", 2, "-bd", 0);
  _keep(ip, path);
  // Propagation is off for both managers, so the placed labels never resize the frame and every
  // tile keeps the same size.
  ip.call("grid", "propagate", path, 0);
  ip.call("pack", "propagate", path, 0);
  name = path + ".name";
  num = path + ".num";
  mark = path + ".mark";
  // The name label starts with the empty-slot text and is placed a little lower in compact mode
  // and a little higher otherwise.
  ip.call("label", name, "-text", "- - -", "-font", view.f_tile, "-anchor", "center");
  _keep(ip, name);
  // Compact tiles put the number in the top right corner; others put it in the bottom right.
  ip.call("place", name, "-relx", 0.5, "-rely", view.compact ? 0.55 : 0.45, "-anchor", "center");
  ip.call("label", num, "-text", "", "-font", view.compact ? view.f_num : view.f_small);
  _keep(ip, num);
  if (view.compact)
    ip.call("place", num, "-relx", 1.0, "-rely", 0.0, "-x", -8, "-y", 4, "-anchor", "ne");
  else
    ip.call("place", num, "-relx", 1.0, "-rely", 1.0, "-x", -4, "-y", -2, "-anchor", "se");
  // The mark dot is created now but shows only when set_mark places it.
  ip.call("label", mark, "-text", "\u25CF", "-font", view.f_small);
  _keep(ip, mark);
  d.tiles[path] = this;
  // The toplevel is looked up once and put in each bindtags list, so bindings on the toplevel
  // still reach clicks on tiles.
  const std::string top = ip.call("winfo", "toplevel", path).str();
  // Each of the four widgets is registered in tile_parts. VTRTile is placed between the widget's
  // own tag and its class tag, so a break returned by a tile handler stops the class bindings.
  for (const auto& [w, cls] : {std::pair{path, "Frame"}, {name, "Label"}, {num, "Label"}, {mark, "Label"}}) {
    d.tile_parts[w] = this;
    ip.call("bindtags", w, tk::Word::List{tk::Word(w), "VTRTile", cls, top, "all"});
  }
}

// Registry entries are erased only where they still point at this tile.
Tile::~Tile() {
  if (auto* d = interp_.find_slot<Dispatch>()) {
    for (const auto& w : {path, name, num, mark}) {
      auto it = d->tile_parts.find(w);
      if (it != d->tile_parts.end() && it->second == this) d->tile_parts.erase(it);
    }
    auto it = d->tiles.find(path);
    if (it != d->tiles.end() && it->second == this) d->tiles.erase(it);
  }
  // Destroying the frame also destroys its three labels, which are its children.
  interp_.try_call("destroy", path);
}

// Only frame paths resolve here; a label path gives null.
Tile* Tile::from_path(tk::Interp& interp, std::string_view p) {
  auto* d = interp.find_slot<Dispatch>();
  if (!d) return nullptr;
  auto it = d->tiles.find(std::string(p));
  return it == d->tiles.end() ? nullptr : it->second;
}

// Records that the tile is gridded, so show() knows its state without asking Tk.
void Tile::grid_at(int row, int col, int pady) {
  interp_.call("grid", path, "-row", row, "-column", col, "-padx", 5, "-pady", pady, "-sticky", "nsew");
  gridded_ = true;
}

// Skips when the tile is already in the wanted state, except that on with always set grids it
// again; compact renders pass always.
void Tile::show(bool on, bool always) {
  if (on == gridded_ && !(on && always)) return;
  // Without options, grid restores the options that `grid remove` kept, so the tile returns to the
  // row and column grid_at gave it.
  if (on)
    interp_.call("grid", path);
  else
    interp_.call("grid", "remove", path);
  gridded_ = on;
}

// The state triple is compared with the last one applied. An off state always has empty colours,
// so two off calls with different colours count as equal and send nothing.
void Tile::set_mark(bool on, const std::string& colour, const std::string& bg) {
  std::array<std::string, 3> state{on ? "1" : "0", on ? colour : "", on ? bg : ""};
  if (mark_state_ == state) return;
  if (on) {
    interp_.call(mark, "configure", "-foreground", colour, "-background", bg);
    interp_.call("place", mark, "-relx", 1.0, "-rely", 0.0, "-x", -4, "-y", 2, "-anchor", "ne");
  } else if (mark_state_) {
    // Forgets the dot only when a state was recorded before; a tile whose first call is off was
    // never placed.
    interp_.call("place", "forget", mark);
  }
  mark_state_ = state;
}

// Focus first: take_focus moves the keyboard focus to the view unless a text field holds it, so
// the view's keyboard shortcuts follow a tile click.
void Tile::_click(bool toggle, bool extend) {
  view.take_focus();
  view.select_slot(slot, {.toggle = toggle, .extend = extend});
}

// Empty tiles (slot 0) and slots without an entry never start a drag.
void Tile::_drag_motion(int x_root, int y_root) {
  if (slot == 0) return;
  auto entry = view.entry_for(slot);
  if (!entry) return;
  // The first motion of a drag builds the ghost; later motions only move it.
  if (!_drag) {
    // Dragging a tile outside the selection selects it alone first, so the drag carries that one
    // slot.
    if (!contains(view.selected_slots, slot)) view.select_slot(slot);
    const size_t n = view.selected_slots.size();
    // The ghost is a toplevel named under the tile's own path, so it is destroyed with the tile.
    const std::string ghost = child_path(path, interp_.unique_name("ghost"));
    interp_.call("toplevel", ghost);
    interp_.call("wm", "overrideredirect", ghost, 1);
    // try_call, since the -alpha attribute may be refused on some windowing systems; the ghost
    // then shows opaque.
    interp_.try_call("wm", "attributes", ghost, "-alpha", 0.85);
    std::string text = entry->label();
    // With three slots selected, the label reads the entry name followed by "(+2)".
    if (n > 1) text += fmt::format("  (+{})", n - 1);
    const std::string heading = view.pal ? view.pal->heading : std::string("#ffffff");
    interp_.call("label", ghost + ".l", "-text", text, "-font", view.f_tile, "-padx", 10, "-pady", 6, "-background",
                 "#14B8A6", "-foreground", heading);
    interp_.call("pack", ghost + ".l");
    _drag = ghost;
  }
  // The ghost sits 12 px right of and 8 px below the pointer.
  interp_.call("wm", "geometry", *_drag, fmt::format("+{}+{}", x_root + 12, y_root + 8));
}

// Replaces the pointer look-up used by tile_at for this interpreter.
void set_screen_lookup(tk::Interp& interp, ScreenLookup lookup) {
  Dispatch::of(interp).screen_lookup = std::move(lookup);
}

// Walks up from the widget under the pointer until a tile frame is found, so a point over a tile's
// name label, such as path ".v.tileN.name", resolves to ".v.tileN". No tile on the way up to the
// root gives null.
Tile* tile_at(tk::Interp& interp, int x_root, int y_root) {
  const Dispatch& d = Dispatch::of(interp);
  // -displayof "." asks on the display of the root window. An empty result (no widget of this
  // application there) skips the loop.
  std::string w = d.screen_lookup ? d.screen_lookup(x_root, y_root)
                                  : interp.call("winfo", "containing", "-displayof", ".", x_root, y_root).str();
  while (!w.empty()) {
    if (Tile* t = Tile::from_path(interp, w)) return t;
    w = parent_path(w);
  }
  return nullptr;
}

void Tile::_drag_end(int x_root, int y_root) {
  // _drag is cleared before anything else, so a second release, or a release without motion, does
  // nothing.
  auto ghost = std::exchange(_drag, std::nullopt);
  if (!ghost) return;
  // The ghost is destroyed before the look-up, so the pointer finds the widget beneath it rather
  // than the ghost, whose path lies under the dragged tile.
  interp_.try_call("destroy", *ghost);
  if (Tile* target = tile_at(interp_, x_root, y_root)) _drop_on(*target);
}

// A drop on an empty tile (slot 0) does nothing.
void Tile::_drop_on(Tile& target) {
  if (target.slot == 0) return;
  const int from = slot, to = target.slot;
  // Within one view: a SET view swaps the two slots unless the drop is back on the same slot; a
  // source view ignores drops on itself.
  if (&target.view == &view) {
    if (!view.source_mode && to != from) view.swap_slots(from, to);
    return;
  }
  // Across views, only a drag from a source view runs the target view's on_drop, with the target
  // slot. The callback is copied first, so it survives if the call replaces on_drop.
  if (view.source_mode && target.view.on_drop) {
    auto drop = target.view.on_drop;
    drop(to);
  }
}

// Selects the slot unless it is already part of the selection, so a double click inside a
// multi-selection keeps it.
void Tile::_double() {
  if (!contains(view.selected_slots, slot)) view.select_slot(slot);
  if (!view.source_mode) {
    view.rename_selected();
    return;
  }
  // A source view calls on_double only when the slot holds an entry, with the callback copied
  // before the call.
  if (!view.on_double || !view.entry_for(slot)) return;
  auto fn = view.on_double;
  fn();
}

// Always returns a break, so the class bindings never see this click. Empty tiles open no menu.
std::string Tile::_menu(int x_root, int y_root) {
  if (slot == 0) return std::string(tk::kBreak);
  if (!contains(view.selected_slots, slot)) view.select_slot(slot);
  view.context_menu(x_root, y_root, slot);
  return std::string(tk::kBreak);
}

// ================================================================ GridView: state

struct GridView::StructKey {
  // Everything the bank widgets are built from. Two equal keys let render keep the buttons and
  // change only their states; any difference rebuilds them.
  themes::ThemePtr theme;
  LayoutPtr layout;
  std::string cat;
  // Compared by owner through same_owner, so another SET object counts as a change even at the
  // same address.
  std::weak_ptr<SetStore> set;
  // Each tab's label with whether it can be chosen, so a tab that gains or loses data rebuilds the
  // tab row.
  std::vector<std::pair<std::string, bool>> tabs;
  GroupPtr group;
  // Each bank's file, button text and entry count. A count change alters the text colour between
  // empty and non-empty, and an error change alters the text.
  std::vector<std::tuple<std::string, std::string, size_t>> banks;

  // group is compared by pointer, which works because groups() and _other_tab hand out the same
  // pointers while their inputs stay the same.
  bool operator==(const StructKey& o) const {
    return theme == o.theme && layout == o.layout && cat == o.cat && same_owner(set, o.set) && tabs == o.tabs &&
           group == o.group && banks == o.banks;
  }
};

// The tabs of each section as last worked out, with what they were worked
// out from: the layout, the SET (by identity), a fingerprint of its banks
// and the label of the extra tab. A page step or bank switch finds them
// here; a change of SET, model, banks or language works them out again.
struct GridView::GroupsMemo {
  // One cached answer of groups() for one category, with the inputs it was worked out from.
  struct Item {
    LayoutPtr layout;
    std::weak_ptr<SetStore> set;
    uint64_t banks = 0;
    std::string other_label;
    std::vector<GroupPtr> groups;
  };
  // One item per category, replaced whenever groups() works that category out again.
  std::map<std::string, Item, std::less<>> by_cat;
};

// Only the last "other" tab is kept, across all categories, so moving to another category that has
// extra banks makes a new one.
struct GridView::ExtraTab {
  std::string cat;
  LayoutPtr layout;
  std::weak_ptr<SetStore> set;
  std::vector<BankDef> defs;
  GroupPtr tab;
};

// All members the constructor fills come from the options; show_memory defaults to on for SET
// views and off for source views.
GridView::GridView(ViewHost& w, const std::string& parent, GridViewOptions o)
    : win(w),
      side(o.side),
      source_mode(o.source_mode),
      compact(o.compact),
      show_memory(o.show_memory.value_or(!o.source_mode)),
      on_copy(std::move(o.on_copy)),
      on_drop(std::move(o.on_drop)),
      on_double(std::move(o.on_double)),
      menu_extra(std::move(o.menu_extra)),
      external_actions(o.external_actions),
      interp_(&w.root_interp()) {
  // A view built without a copy callback sends copies to the host's transfer dialog.
  if (!on_copy) on_copy = [this] { win.copy_dialog_transfer(); };
  tk::Interp& root = *interp_;
  // Named fonts from themes::app_font, shared by every widget of the view; render picks among them
  // by mode and count.
  f_tile = themes::app_font(root, "VTRTileFont", 11);
  f_small = themes::app_font(root, "VTRSmallFont", 8);
  f_page = themes::app_font(root, "VTRPageFont", 8, "bold");
  f_btn = themes::app_font(root, "VTRButtonFont", 10);
  f_tab = themes::app_font(root, "VTRTabFont", 11, "bold");
  f_btn_b = themes::app_font(root, "VTRButtonBold9", 9, "bold");
  f_num = themes::app_font(root, "VTRTileNum", 9, "bold");
  f_icon_s = themes::app_font(root, "VTRIconSmall", 7, "bold");
  f_icon = themes::app_font(root, "VTRIconFont", 15, "bold");
  f_icon_big = themes::app_font(root, "VTRIconBig", 20, "bold");
  // The layout depends on the SET's model when a SET is present, else on the host's target model.
  layout = layouts::layout_for_model(model());
  frame = child_path(parent, root.unique_name("vtrgrid"));
  root.call("frame", frame);
  _keep(root, frame);
  // If building or styling throws, the frame and all its children are destroyed before the
  // exception goes on, so no half-built widgets stay under the parent.
  try {
    _build();
    restyle(themes::current_theme(root));
  } catch (...) {
    root.try_call("destroy", frame);
    throw;
  }
}

GridView::~GridView() {
  // The host no longer points at this view as active once it is destroyed.
  if (win.active_grid_view() == this) win.set_active(win.active_side(), nullptr);
  // One call takes every widget of the view; the objects below then find
  // their widgets gone.
  interp_->try_call("destroy", frame);
  // These buttons' widgets went with the frame, so the single destroy in destroy_all fails and is
  // only logged. The call still marks the buttons gone and empties the lists, which unregisters
  // them.
  for (auto* list : {&group_buttons, &bank_buttons, &tool_buttons, &page_buttons}) FlatButton::destroy_all(*list);
}

// The view holds no SET of its own: each call asks the host for the session SET of this side, and
// it may be null.
std::shared_ptr<SetStore> GridView::s() const { return win.session_set(side); }

// A SET whose model is empty also falls back to the host's target model.
std::string GridView::model() const {
  auto set = s();
  if (set && !set->model.empty()) return set->model;
  return win.target_model_id();
}

// The layout of the current category.
const SectionLayout& GridView::section() const { return layout->section(cat); }

// Reuses the cached tab when category, layout, SET owner, extra bank list and translated label all
// match, so the tab keeps its pointer across renders.
GroupPtr GridView::_other_tab(std::vector<BankDef> extra, const std::shared_ptr<SetStore>& set) {
  const std::string label = T("vtr_other");
  std::weak_ptr<SetStore> weak = set;
  if (extra_tab_ && extra_tab_->cat == cat && extra_tab_->layout == layout && same_owner(extra_tab_->set, weak) &&
      extra_tab_->defs == extra && extra_tab_->tab->label == label)
    return extra_tab_->tab;
  // Splits the extra banks into left and right columns with layouts::split.
  auto [left, right] = layouts::split(extra);
  auto tab = std::make_shared<const BankGroup>(BankGroup{
      .label = label, .left = std::move(left), .right = std::move(right), .note = "banks outside the standard layout"});
  // The cache keeps a copy of the extra definitions as they were before the split, for the
  // comparison above.
  extra_tab_ = std::make_unique<ExtraTab>(ExtraTab{cat, layout, weak, std::move(extra), tab});
  return tab;
}

namespace {

// What the tabs of a section depend on in a SET's banks: which banks there
// are, their names, categories and models, and which of them hold entries
// or come from disk.
uint64_t banks_fingerprint(const std::shared_ptr<SetStore>& set) {
  // A null SET gives 0.
  if (!set) return 0;
  // Every value below is folded in with xor and then a multiplication by the fixed constant, so
  // the result depends on the order of the banks as well as on their contents.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  const std::hash<std::string> hs;
  // The count goes first, so removing a trailing bank changes the value even when the rest match.
  mix(set->banks.size());
  for (const auto& b : set->banks) {
    // The bank's address is included, so a bank replaced by another object with the same names
    // still changes the value.
    mix(reinterpret_cast<uintptr_t>(b.get()));
    mix(hs(b->filename));
    mix(hs(b->cat));
    mix(hs(b->model));
    // Bit 1 is set when the bank has no entries and bit 2 when it has no file path. Entry counts
    // beyond empty or not are not part of the value, so adding an entry to a non-empty bank leaves
    // it unchanged.
    mix((b->entries.empty() ? 1u : 0u) | (b->filepath.empty() ? 2u : 0u));
  }
  return h;
}

}  // namespace

// Cached per category, keyed on layout, SET owner, bank fingerprint and the translated "other"
// label. A page step or bank switch hits the cache; a new SET, layout, bank set or language misses
// it.
std::vector<GroupPtr> GridView::groups() {
  auto set = s();
  std::weak_ptr<SetStore> weak = set;
  // Within a render the fingerprint pinned by render() is used, so many look-ups cost one pass
  // over the banks.
  const uint64_t fp = pinned_banks_ ? *pinned_banks_ : banks_fingerprint(set);
  std::string other = T("vtr_other");
  if (!_g14_gc) _g14_gc = std::make_unique<GroupsMemo>();
  if (auto it = _g14_gc->by_cat.find(cat); it != _g14_gc->by_cat.end()) {
    const auto& item = it->second;
    if (item.layout == layout && same_owner(item.set, weak) && item.banks == fp &&
        item.other_label == other)
      return item.groups;
  }
  std::vector<GroupPtr> out;
  const SectionLayout& sec = layout->section(cat);
  out.reserve(sec.groups.size() + 1);
  // Each group pointer shares ownership with the layout while pointing at the group inside it, so
  // a tab stays valid while the layout lives.
  for (const auto& g : sec.groups) out.emplace_back(layout, &g);
  // Banks of this category in the SET that the layout does not list; when there are any they form
  // one extra tab at the end.
  auto extra = layouts::extra_banks(set, *layout, cat);
  if (!extra.empty()) out.push_back(_other_tab(std::move(extra), set));
  // Stored under the current category, replacing any earlier item.
  _g14_gc->by_cat[cat] = GroupsMemo::Item{layout, weak, fp, std::move(other), out};
  return out;
}

namespace {

// Whether a bank tab can be chosen: it is enabled and, when it needs data,
// one of its banks (as `find` gives them) holds an entry.
template <class Find>
bool tab_active(const BankGroup& tab, Find&& find) {
  // A disabled tab can never be chosen.
  if (!tab.enabled) return false;
  // An enabled tab that needs no data can always be chosen, even without a SET.
  if (!tab.needs_data) return true;
  // The left column is searched before the right, and the first bank with entries ends the search.
  for (const auto* col : {&tab.left, &tab.right})
    for (const auto& def : *col)
      if (auto b = find(def); b && !b->entries.empty()) return true;
  return false;
}

}  // namespace

// Without a SET every look-up gives null, so only enabled tabs that need no data count as active.
bool GridView::group_active(const BankGroup& tab) const {
  const auto set = s();
  return tab_active(tab, [&](const BankDef& def) {
    return set ? layouts::find_bank(set, def, cat) : std::shared_ptr<BankFile>();
  });
}

// Picks the first match of a fixed order. The PAD section prefers an enabled tab labelled USER.
// Next comes the first active tab that lists banks, then the first enabled tab, and failing all of
// these 0.
int GridView::_default_group_index(const std::vector<GroupPtr>& tabs) const {
  if (cat == "PAD")
    for (size_t i = 0; i < tabs.size(); ++i)
      if (tabs[i]->label == "USER" && tabs[i]->enabled) return static_cast<int>(i);
  for (size_t i = 0; i < tabs.size(); ++i)
    if (group_active(*tabs[i]) && (!tabs[i]->left.empty() || !tabs[i]->right.empty())) return static_cast<int>(i);
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i]->enabled) return static_cast<int>(i);
  return 0;
}

// Runs only for a category with no chosen group yet (see group()). The first pass looks for file
// names starting FAV, the second for USER followed by a digit. The first bank that holds entries
// sets both the group and the bank.
void GridView::_auto_pick(const std::vector<GroupPtr>& tabs) {
  auto set = s();
  if (!set) return;
  // Names are compared upper-cased, so "fav2" matches as "FAV2".
  auto fav = [](const std::string& up) { return up.starts_with("FAV"); };
  // "USER1" matches; "USER" and "USERA" do not.
  auto user = [](const std::string& up) {
    return up.size() > 4 && up.starts_with("USER") && up[4] >= '0' && up[4] <= '9';
  };
  // Patterns form the outer loop, so a FAV bank in a later tab wins over a USER bank in an earlier
  // one.
  for (const auto& pattern : {std::function<bool(const std::string&)>(fav), std::function<bool(const std::string&)>(user)})
    for (size_t i = 0; i < tabs.size(); ++i) {
      if (!group_active(*tabs[i])) continue;
      for (const auto* col : {&tabs[i]->left, &tabs[i]->right})
        for (const auto& def : *col) {
          // A def is tested by its layout file name, but the bank may be found under an alias.
          if (!pattern(text::ascii_upper(def.file))) continue;
          auto b = layouts::find_bank(set, def, cat);
          if (b && !b->entries.empty()) {
            group_idx[cat] = static_cast<int>(i);
            bank_file[cat] = def.file;
            return;
          }
        }
    }
}

// Returns the current tab without writing back to group_idx; a stored index that does not fit is
// corrected for this call only.
GroupPtr GridView::group() {
  auto tabs = groups();
  if (tabs.empty()) return nullptr;
  // An auto-pick that finds nothing leaves group_idx without the category, so the default index
  // below applies.
  if (!group_idx.contains(cat)) _auto_pick(tabs);
  const int n = static_cast<int>(tabs.size());
  std::optional<int> i;
  if (auto it = group_idx.find(cat); it != group_idx.end()) {
    i = it->second;
    // With 5 tabs, -1 gives 4 and -7 gives 0.
    if (*i < 0) *i = std::max(*i + n, 0);  // counted from the end, as a negative position is
  }
  // A stored tab that needs data but has none falls back to the default. An index at or beyond the
  // count skips this check and is clamped below instead.
  if (!i || (*i < n && tabs[static_cast<size_t>(*i)]->needs_data && !group_active(*tabs[static_cast<size_t>(*i)])))
    i = _default_group_index(tabs);
  // An index of 9 with 5 tabs gives the last tab, 4.
  return tabs[static_cast<size_t>(std::min(*i, n - 1))];
}

// The remembered file is used only when the current tab lists it; otherwise the tab's first bank,
// left before right, is shown. A tab with no banks gives null.
BankDefPtr GridView::bank_def() {
  auto g = group();
  if (!g) return nullptr;
  auto remembered = bank_file.find(cat);
  if (remembered != bank_file.end())
    for (const auto* col : {&g->left, &g->right})
      for (const auto& def : *col)
        if (def.file == remembered->second) return BankDefPtr(g, &def);
  // The result shares ownership with the tab, so it stays valid if the tabs are worked out again.
  if (!g->left.empty()) return BankDefPtr(g, &g->left.front());
  if (!g->right.empty()) return BankDefPtr(g, &g->right.front());
  return nullptr;
}

// The temporary BankDefPtr keeps the definition alive for the look-up.
std::shared_ptr<BankFile> GridView::bank(bool create) {
  auto bd = bank_def();
  return bank_for(bd.get(), create);
}

// Without a definition or a SET there is no bank, even when create is set.
std::shared_ptr<BankFile> GridView::bank_for(const BankDef* def, bool create) {
  auto set = s();
  if (!def || !set) return nullptr;
  auto found = layouts::find_bank(set, def, cat);
  if (found || !create) return found;
  // operations::hidden_check is called with the file name before anything is created.
  operations::hidden_check(*set, def->file);
  std::string fmt_tag = models::group_format(set->model);
  // A "tree" model format is stored as an empty tag on the new bank.
  if (fmt_tag == "tree") fmt_tag.clear();
  auto b = std::make_shared<BankFile>(BankFile{.filename = def->file, .cat = cat, .model = set->model, .fmt = fmt_tag});
  // Appending changes the bank fingerprint, so the tab and index memos work the category out again
  // on the next look-up.
  set->banks.push_back(b);
  logger()->info("Created bank {} in SET {}", def->file, set->name);
  return b;
}

// Pages are remembered per category and bank file, starting at 1.
int GridView::cur_page() {
  auto bd = bank_def();
  if (!bd) return 1;
  auto it = page.find({cat, bd->file});
  const int p = it == page.end() ? 1 : it->second;
  // Capped at the bank's page count but not raised: show_page keeps stored pages at 1 or above.
  return std::min(p, bd->pages());
}

// Null when no bank is shown or the slot is empty.
std::shared_ptr<Entry> GridView::entry_for(int slot) {
  auto b = bank();
  return b ? b->entry_at(slot) : nullptr;
}

// Every bank of every tab of the current category, left column before right, each sharing
// ownership with its tab.
std::vector<BankDefPtr> GridView::all_bank_defs() {
  std::vector<BankDefPtr> out;
  for (const auto& g : groups())
    for (const auto* col : {&g->left, &g->right})
      for (const auto& def : *col) out.emplace_back(g, &def);
  return out;
}

// Without a SET the layout label is used.
std::string GridView::bank_text(const BankDef& def) const {
  auto set = s();
  if (!set) return def.label;
  return _bank_text(def, layouts::find_bank(set, def, cat).get(), *set);
}

// Display names are looked up by the found bank's actual file name first, then by the layout file
// name, both upper-cased; empty names are skipped. A bank found through an alias can so carry its
// own name.
std::string GridView::_bank_text(const BankDef& def, const BankFile* found, const SetStore& set) const {
  const std::string key = text::ascii_upper(found ? found->filename : def.file);
  if (auto it = set.display_names.find(key); it != set.display_names.end() && !it->second.empty()) return it->second;
  if (auto it = set.display_names.find(text::ascii_upper(def.file)); it != set.display_names.end() && !it->second.empty())
    return it->second;
  return def.label;
}

// Entries are collected only for selected slots that hold one, so entries can be fewer than slots;
// an empty selection or no bank gives none.
Selection GridView::selection() {
  Selection out;
  out.bank = bank();
  out.slots = selected_slots;
  if (out.bank)
    for (int slot : selected_slots)
      if (auto e = out.bank->entry_at(slot)) out.entries.push_back(std::move(e));
  return out;
}

// Forgets the chosen tab, bank and page of every category, so the next look-ups fall back to
// auto-pick and defaults.
void GridView::reset_selection() {
  group_idx.clear();
  bank_file.clear();
  page.clear();
  selected_slots = {};
}

// Linear search; tabs holds one entry per code in SECTION_ORDER.
FlatButton* GridView::tab_button(std::string_view c) const {
  for (const auto& [k, b] : tabs)
    if (k == c) return b.get();
  return nullptr;
}

std::string GridView::icon_canvas(std::string_view c) const {
  for (const auto& [k, cv] : icons)
    if (k == c) return cv;
  return {};
}

FlatButton* GridView::side_button(std::string_view key) const {
  for (const auto& [k, b] : side_buttons)
    if (k == key) return b.get();
  return nullptr;
}

// ================================================================ GridView: widget tree

void GridView::_build() {
  tk::Interp& ip = interp();
  auto keep = [&](const std::string& p) -> const std::string& { return _keep(ip, p); };
  // The toplevel is read once, after the outer frame exists.
  toplevel_ = ip.call("winfo", "toplevel", frame).str();

  // 1. Outer frame: the main column and the sidebar.
  main = frame + ".main";
  ip.call("frame", main);
  keep(main);
  // Compact mode leaves no gap for the sidebar, which it never shows.
  ip.call("grid", main, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", compact ? pair(0, 0) : pair(0, 6));
  sidebar = frame + ".side";
  ip.call("frame", sidebar, "-width", 170);
  keep(sidebar);
  // The sidebar is gridded now; _sync_sidebar_visibility later removes or restores it and sets
  // column 1's width.
  if (!compact) ip.call("grid", sidebar, "-row", 0, "-column", 1, "-sticky", "nsew", "-padx", pair(0, 0));
  // Column 1 takes no extra width; its minimum width is raised to 170 only while the sidebar
  // shows.
  ip.call("grid", "columnconfigure", frame, 1, "-weight", 0, "-minsize", 0);
  ip.call("grid", "columnconfigure", frame, 0, "-weight", 1);
  ip.call("grid", "rowconfigure", frame, 0, "-weight", 1);

  // 2. Section icons.
  const std::string icon_row = main + ".icons";
  ip.call("frame", icon_row);
  keep(icon_row);
  // Compact mode builds the icons but never packs their row.
  if (!compact) ip.call("pack", icon_row, "-fill", "x", "-pady", pair(4, 2));
  icons.clear();
  int i = 0;
  for (auto code : layouts::SECTION_ORDER) {
    const std::string c(code);
    const std::string cv = icon_row + ".c" + text::ascii_lower(c);
    // The canvases ask for a fixed size; _draw_icon reads that requested size to centre its
    // drawing.
    ip.call("canvas", cv, "-width", 96, "-height", 52, "-highlightthickness", 0, "-bd", 0, "-cursor", "hand2");
    keep(cv);
    ip.call("grid", cv, "-row", 0, "-column", i, "-sticky", "ew");
    ip.call("grid", "columnconfigure", icon_row, i, "-weight", 1);
    // Bindings are kept in bindings_, tying their lifetime to the view.
    bindings_.push_back(ip.bind(cv, "<Button-1>", {}, [this, c] { show_section(c); }));
    icons.emplace_back(c, cv);
    ++i;
  }

  // 3. Section tabs.
  const std::string tab_row = main + ".tabs";
  ip.call("frame", tab_row);
  keep(tab_row);
  ip.call("pack", tab_row, "-fill", "x");
  tabs.clear();
  // Reset, so the first render styles every tab.
  tabs_styled_.reset();
  i = 0;
  for (auto code : layouts::SECTION_ORDER) {
    const std::string c(code);
    auto b = std::make_unique<FlatButton>(
        ip, tab_row, FlatButtonOptions{.command = [this, c] { show_section(c); }, .options = {{"-font", f_tab}, {"-pady", 6}}});
    b->_g14_dedupe = !compact;  // a render repaints every tab: send only what changed
    ip.call("grid", b->path(), "-row", 0, "-column", i, "-sticky", "ew", "-padx", 1);
    ip.call("grid", "columnconfigure", tab_row, i, "-weight", 1, "-uniform", "tab");
    // _bind_menu adds the right-click bindings, plus Control-click on aqua.
    _bind_menu(*b, [this, c](int x, int y) { tab_menu_at(c, x, y); });
    // The handler returns an empty string, so other tags still see the double click.
    b->bind("<Double-Button-1>", [this, c](int, int) {
      tab_double(c);
      return std::string();
    });
    tabs.emplace_back(c, std::move(b));
    ++i;
  }

  // 4. Body.
  body = main + ".body";
  // The body has a 1 px highlight ring; restyle colours it with the theme's border colour.
  ip.call("frame", body, "-highlightthickness", 1);
  keep(body);
  ip.call("pack", body, "-fill", "both", "-expand", 1, "-pady", pair(0, 4));

  // 5. Status strip.
  strip = body + ".strip";
  ip.call("frame", strip, "-height", 20);
  keep(strip);
  // Compact mode builds the strip but does not pack it.
  if (!compact) ip.call("pack", strip, "-fill", "x");
  strip_lbl = strip + ".lbl";
  ip.call("label", strip_lbl, "-font", f_btn, "-anchor", "w");
  keep(strip_lbl);
  ip.call("pack", strip_lbl, "-side", "left", "-padx", 4);
  strip_set = strip + ".set";
  ip.call("label", strip_set, "-font", f_btn, "-anchor", "e");
  keep(strip_set);
  ip.call("pack", strip_set, "-side", "right", "-padx", 6);

  // 6. Group row.
  const std::string group_row = body + ".grow";
  ip.call("frame", group_row);
  keep(group_row);
  ip.call("pack", group_row, "-fill", "x", "-pady", pair(4, 2));
  groups_fr = group_row + ".groups";
  ip.call("frame", groups_fr);
  keep(groups_fr);
  ip.call("pack", groups_fr, "-side", "left", "-padx", 4);

  // 7. Search box.
  const std::string sbox = (compact ? body : group_row) + ".sbox";
  ip.call("frame", sbox);
  keep(sbox);
  // Compact mode puts the search box on its own row below the group row; otherwise it sits at the
  // right of the group row.
  if (compact)
    ip.call("pack", sbox, "-fill", "x", "-padx", 6, "-pady", pair(0, 4), "-after", group_row);
  else
    ip.call("pack", sbox, "-side", "right", "-padx", 6);

  // 8. Search entry.
  search_var = tk::StringVar(ip, "");
  search = sbox + ".entry";
  ip.call("entry", search, "-textvariable", search_var.name(), "-width", 16, "-relief", "flat", "-highlightthickness",
          1);
  keep(search);
  if (compact)
    ip.call("pack", search, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 3);
  else
    ip.call("pack", search, "-side", "left", "-ipady", 3);
  // The placeholder text is real entry content: _search_focus clears it on focus, and do_search
  // passes it to slot_select::query so it is not taken as a query.
  ip.call(search, "insert", 0, T("vtr_search"));
  // Return runs the same search as the button.
  bindings_.push_back(ip.bind(search, "<FocusIn>", {}, [this] { _search_focus(); }));
  bindings_.push_back(ip.bind(search, "<Return>", {}, [this] { do_search(); }));

  // 9. Search button.
  search_btn = std::make_unique<FlatButton>(
      ip, sbox,
      FlatButtonOptions{.text = "\u2315", .command = [this] { do_search(); }, .options = {{"-font", f_icon}, {"-padx", 4}}});
  ip.call("pack", search_btn->path(), "-side", "left");

  // 10. Grid area.
  grid_area = body + ".grid";
  ip.call("frame", grid_area);
  keep(grid_area);
  ip.call("pack", grid_area, "-fill", "both", "-expand", 1, "-padx", 2, "-pady", pair(0, 4));
  // Columns 0 and 2 share a uniform group, so both bank columns get the same width, at least 92
  // px, while the tiles column takes six times their weight.
  ip.call("grid", "columnconfigure", grid_area, 0, "-weight", 1, "-minsize", 92, "-uniform", "bankcol");
  ip.call("grid", "columnconfigure", grid_area, 1, "-weight", 6);
  ip.call("grid", "columnconfigure", grid_area, 2, "-weight", 1, "-minsize", 92, "-uniform", "bankcol");
  ip.call("grid", "rowconfigure", grid_area, 0, "-weight", 1);

  // 11. Bank columns, each a list that scrolls when its banks do not fit,
  // and the tiles frame.
  for (int i = 0; i < 2; ++i) {
    const std::string wrap = grid_area + (i == 0 ? ".lwrap" : ".rwrap");
    ip.call("frame", wrap);
    keep(wrap);
    ip.call("grid", wrap, "-row", 0, "-column", i == 0 ? 0 : 2, "-sticky", "nsew", "-padx",
            i == 0 ? pair(2, 0) : pair(0, 2));
    const std::string cv = wrap + ".cv", bar = wrap + ".bar";
    // A height of 1 is only a start; _fit_bank_column sets the real size once the list is laid
    // out.
    ip.call("canvas", cv, "-highlightthickness", 0, "-borderwidth", 0, "-width", 92, "-height", 1,
            "-yscrollincrement", 8);
    keep(cv);
    // The scrollbar drives the canvas's yview and the canvas reports back through -yscrollcommand,
    // so the two stay in step.
    ip.call("scrollbar", bar, "-orient", "vertical", "-width", 10, "-command", tk::Word::List{cv, "yview"});
    keep(bar);
    ip.call(cv, "configure", "-yscrollcommand", tk::Word::List{bar, "set"});
    std::string& col = i == 0 ? left_col : right_col;
    col = cv + (i == 0 ? ".left" : ".right");
    ip.call("frame", col);
    keep(col);
    // The bank list lives in the canvas as a window item tagged "list", which lets the canvas
    // scroll it and lets _fit_bank_column resize it by tag.
    ip.call(cv, "create", "window", 0, 0, "-anchor", "nw", "-window", col, "-tags", "list");
    ip.call("pack", cv, "-side", "left", "-fill", "both", "-expand", 1);
    bank_canvas[i] = cv;
    bank_bar[i] = bar;
    // A size change of either the canvas or the list refits the column.
    for (const auto& w : {cv, col})
      bindings_.push_back(ip.bind(w, "<Configure>", {}, [this, i] { _fit_bank_column(i); }));
    // The wheel over the list or any of its buttons (they carry the canvas's tag).
    _add_scroll_tag(col, i);
    // A positive %D (wheel up) scrolls back 3 units and any other value forward 3. The canvas's
    // -yscrollincrement of 8 makes a unit 8 px.
    bindings_.push_back(ip.bind(cv, "<MouseWheel>", {"%D"}, [this, i](const tk::Args& a) {
      const int delta = a.empty() ? 0 : to_int(a[0]).value_or(0);
      _scroll_banks(i, delta > 0 ? -3 : 3);
      return std::string();
    }));
    // Buttons 4 and 5 are the wheel events of X11.
    bindings_.push_back(ip.bind(cv, "<Button-4>", {}, [this, i] { _scroll_banks(i, -3); }));
    bindings_.push_back(ip.bind(cv, "<Button-5>", {}, [this, i] { _scroll_banks(i, 3); }));
  }
  tiles_fr = grid_area + ".tiles";
  ip.call("frame", tiles_fr);
  keep(tiles_fr);
  ip.call("grid", tiles_fr, "-row", 0, "-column", 1, "-sticky", "nsew", "-padx", 6, "-pady", 4);

  // 12. Tiles.
  tiles.clear();
  // The tile count is fixed at PA5X_SLOTS_PER_PAGE and the tiles are reused for every page. A
  // section with fewer slots per page hides the extra tiles.
  for (int t = 0; t < layouts::PA5X_SLOTS_PER_PAGE; ++t) tiles.push_back(std::make_unique<Tile>(*this, tiles_fr));
  // Two tile columns of equal width.
  for (int col = 0; col < 2; ++col)
    ip.call("grid", "columnconfigure", tiles_fr, col, "-weight", 1, "-uniform", "tc");
  // 0 matches no row count, so the first render lays out the tile rows.
  _tile_rows = 0;

  // 13. Page bar.
  counter = grid_area + ".counter";
  ip.call("label", counter, "-font", f_btn, "-justify", "center");
  keep(counter);
  // Row 1 holds the counter, the page bar and the model label, under the bank columns and tiles.
  ip.call("grid", counter, "-row", 1, "-column", 0, "-sticky", "ew", "-padx", 2, "-pady", pair(2, 0));
  pages_fr = grid_area + ".pages";
  ip.call("frame", pages_fr);
  keep(pages_fr);
  ip.call("grid", pages_fr, "-row", 1, "-column", 1, "-sticky", "ew", "-padx", 11, "-pady", pair(2, 0));
  model_lbl = grid_area + ".model";
  ip.call("label", model_lbl, "-font", f_btn);
  keep(model_lbl);
  ip.call("grid", model_lbl, "-row", 1, "-column", 2, "-sticky", "ew", "-padx", 2, "-pady", pair(2, 0));

  // 14. The compact mark that flat buttons read from their containers.
  for (const auto* c : {&left_col, &right_col, &pages_fr, &groups_fr})
    ip.marks().set(*c, VIEW_COMPACT_MARK, compact ? "1" : "0");

  // 15, 16.
  group_buttons.clear();
  // The button lists are emptied before the sidebar and memory strip are built.
  bank_buttons.clear();
  tool_buttons.clear();
  page_buttons.clear();
  // The sidebar and memory strip are built last, after the compact marks are set.
  _build_sidebar();
  _build_memory();
}

// The sidebar holds different buttons by mode. A source view gets only a load button, and a view
// with external actions gets none. Other views get load, save, report, DK report and WAV export.
// Each mode ends with the details label.
void GridView::_build_sidebar() {
  tk::Interp& ip = interp();
  side_buttons.clear();
  // Reset, so render's sidebar step skips these buttons in modes that do not make them.
  report_btn = dk_btn = wav_btn = nullptr;
  // Marked stale, so the next update_details works out whether the sidebar shows.
  sidebar_stale_ = true;
  // Each button is packed on creation with a fixed width of 17 characters; the key lets
  // side_button find it.
  auto add = [&](const std::string& key, const std::string& text, std::function<void()> cmd,
                 std::pair<int, int> pady = {0, 8}, int height = 3) {
    auto b = std::make_unique<FlatButton>(
        ip, sidebar,
        FlatButtonOptions{.text = text,
                          .command = std::move(cmd),
                          .options = {{"-font", f_btn}, {"-height", height}, {"-width", 17}, {"-justify", "center"}}});
    ip.call("pack", b->path(), "-fill", "x", "-padx", 6, "-pady", pair(pady.first, pady.second));
    FlatButton* raw = b.get();
    side_buttons.emplace_back(key, std::move(b));
    return raw;
  };
  auto details_label = [&] {
    details = sidebar + ".details";
    ip.call("label", details, "-font", f_small, "-justify", "left", "-anchor", "nw", "-wraplength", 160, "-text", "");
    _keep(ip, details);
    ip.call("pack", details, "-fill", "both", "-expand", 1, "-padx", 6, "-pady", 4);
    // Matches the empty text just set, so update_details sends the details only when they change.
    details_text_ = "";
  };
  if (source_mode) {
    add("load", T("vtr_load_source"), [this] { win.ask_open(side); }, {4, 8});
    details_label();
    return;
  }
  if (!external_actions) {
    add("load", T("vtr_load_set"), [this] { win.ask_open(side); }, {4, 8});
    add("save", T("vtr_save"), [this] { win.save_set(side); });
    // The report button starts without text; each render sets it to the report label and the
    // section title.
    report_btn = add("report", "", [this] { win.report_section(side, cat); });
    dk_btn = add("dk", T("vtr_dk_report"), [this] { win.dk_report(side); }, {0, 8}, 2);
    wav_btn = add("wav", T("vtr_export_wav"), [this] { win.export_wavs(side); }, {0, 8}, 2);
    // The DK and WAV buttons were packed by add; render forgets them in sections that do not use
    // them.
    dk_packed_ = wav_packed_ = true;
  }
  details_label();
}

// Does nothing before the sidebar exists.
void GridView::_sync_sidebar_visibility() {
  if (sidebar.empty()) return;
  tk::Interp& ip = interp();
  try {
    // A widget counts as shown while any geometry manager holds it.
    auto managed = [&](const std::string& p) { return !ip.call("winfo", "manager", p).str().empty(); };
    // The padding and column width change only when the wanted width differs from the last one
    // set.
    auto set_wide = [&](bool wide) {
      if (sidebar_wide_ == wide) return;
      if (!compact) {
        try {
          ip.call("grid", "configure", main, "-padx", wide ? pair(0, 6) : pair(0, 0));
        } catch (const tk::TclError&) {
        }
      }
      ip.call("grid", "columnconfigure", frame, 1, "-weight", 0, "-minsize", wide ? 170 : 0);
      sidebar_wide_ = wide;
    };
    // Compact views never show the sidebar.
    if (compact) {
      if (managed(sidebar)) ip.call("grid", "remove", sidebar);
      set_wide(false);
      sidebar_stale_ = false;
      return;
    }
    // Any side button still packed keeps the sidebar; render forgets the DK and WAV buttons per
    // section, so this can change between sections.
    bool tools = false;
    for (const auto& [key, b] : side_buttons) {
      try {
        if (managed(b->path())) {
          tools = true;
          break;
        }
      } catch (const tk::TclError&) {
      }
    }
    std::string text;
    if (!details.empty()) {
      try {
        // The remembered text is used when known, so no cget is needed.
        text = text::trim(details_text_ ? *details_text_ : ip.call(details, "cget", "-text").str());
      } catch (const tk::TclError&) {
        text.clear();
      }
    }
    // Views with external actions show no details, so their sidebar shows only for tools.
    if (external_actions) text.clear();
    // Source views always show the sidebar, for their load button.
    const bool wanted = source_mode || tools || !text.empty();
    if (wanted) {
      if (!managed(sidebar)) ip.call("grid", sidebar, "-row", 0, "-column", 1, "-sticky", "nsew", "-padx", pair(0, 0));
    } else if (managed(sidebar)) {
      ip.call("grid", "remove", sidebar);
    }
    set_wide(wanted);
    // A Tcl error anywhere above leaves sidebar_stale_ set, so the next update_details tries
    // again.
    sidebar_stale_ = false;
  } catch (const tk::TclError&) {
  }
}

// ================================================================ GridView: restyle

std::vector<std::string> GridView::_descend(const std::string& w) {
  // Depth first, each parent before its children, with one `winfo children` call per widget.
  std::vector<std::string> out;
  for (const auto& child : interp().call("winfo", "children", w).to_list()) {
    out.push_back(child);
    auto below = _descend(child);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// Strict ancestry: a path is not inside itself, so ".a.b" is inside ".a" while ".a" is not.
bool GridView::_inside(std::string_view w, std::string_view parent) {
  for (std::string p = parent_path(w); !p.empty(); p = parent_path(p))
    if (p == parent) return true;
  return false;
}

// Frames outside the body, tiles and memory strip, plus the icon canvases: the widgets that take
// the plain background colour. The body's contents take the card colour in restyle.
std::vector<std::string> GridView::_all_plain() {
  tk::Interp& ip = interp();
  std::vector<std::string> out;
  for (const auto& w : _descend(frame)) {
    const std::string cls = ip.call("winfo", "class", w).str();
    if (cls == "Frame") {
      // Tile frames and the body are skipped here because render and restyle colour them.
      if (Tile::from_path(ip, w) || w == body || _inside(w, body) || (mem && _inside(w, *mem))) continue;
      out.push_back(w);
    } else if (cls == "Canvas") {
      // Only the icon canvases are painted; the bank canvases get the card colour later.
      for (const auto& [c, cv] : icons)
        if (cv == w) {
          out.push_back(w);
          break;
        }
    }
  }
  return out;
}

void GridView::restyle(const themes::ThemePtr& th) {
  tk::Interp& ip = interp();
  theme = th;
  const auto& t = *th;
  const std::string bg = t.colour("bg"), card = t.colour("card"), raised = t.colour("raised");
  // The palette is kept, so render and the tile drag can read colours without the theme.
  pal = ViewPalette{.bg = bg,
                    .card = card,
                    .raised = raised,
                    .fg = t.colour("fg"),
                    .muted = t.colour("muted"),
                    .border = t.colour("border"),
                    .heading = t.colour("heading"),
                    .field = t.colour("field")};
  // These three must exist, so a failure throws; the plain frames below use try_call.
  for (const auto* w : {&frame, &main, &sidebar}) ip.call(*w, "configure", "-background", bg);
  for (const auto& w : _all_plain()) ip.try_call(w, "configure", "-background", bg);
  ip.call(body, "configure", "-background", card, "-highlightbackground", t.colour("border"));
  // Flat buttons, tile frames and anything inside a tile are skipped: render colours them through
  // their own state and keys.
  for (const auto& w : _descend(body)) {
    const std::string cls = ip.call("winfo", "class", w).str();
    if (cls != "Frame" && cls != "Label") continue;
    if (FlatButton::from_path(ip, w) || Tile::from_path(ip, w)) continue;
    bool in_tile = false;
    // Walks up from the widget to find an enclosing tile.
    for (std::string p = parent_path(w); !p.empty() && !in_tile; p = parent_path(p)) in_tile = Tile::from_path(ip, p);
    if (in_tile) continue;
    ip.call(w, "configure", "-background", card);
  }
  for (int i = 0; i < 2; ++i) {
    if (bank_canvas[i].empty()) continue;
    ip.call(bank_canvas[i], "configure", "-background", card);
    // Each scrollbar is flattened and coloured to the theme.
    ip.call(bank_bar[i], "configure", "-background", raised, "-activebackground", themes::mix(raised, t.colour("fg"), 0.15),
            "-troughcolor", card, "-highlightthickness", 0, "-borderwidth", 0, "-relief", "flat");
  }
  if (strip_bg_) strip_bg_.reset();  // the strip was just painted card
  ip.call(search, "configure", "-background", t.colour("field"), "-foreground", t.colour("muted"),
          "-insertbackground", t.colour("fg"), "-highlightbackground", t.colour("border"), "-highlightcolor",
          t.colour("accent"));
  // The search button gets no neon key, so it never flashes.
  search_btn->style({{"bg", card}, {"fg", t.colour("muted")}, {"hover_bg", raised}});
  // Dark themes darken the background through mix_safe for the sidebar buttons' face; light themes
  // use the raised colour.
  const std::string plain = t.dark ? mix_safe(bg, "#000000", 0.25) : raised;
  for (auto& [key, b] : side_buttons) {
    std::optional<std::string> extra;
    if (key == "load")
      if (auto e = themes::lookup(themes::VTR_EXTRA, "load")) extra = std::string(*e);
    std::string face = plain;
    // The load button can take an extra colour from the theme's extra table, used as is on dark
    // themes and mixed with the white literal on light ones.
    if (extra && !extra->empty()) face = t.dark ? *extra : themes::mix(*extra, "#ffffff", 0.75);
    b->style({{"bg", face},
              {"fg", t.colour("fg")},
              {"hover_bg", themes::mix(face, t.colour("fg"), 0.12)},
              {"disabled_fg", t.colour("muted")}});
  }
  // The details label sits on the plain background, not the card.
  ip.call(details, "configure", "-background", bg, "-foreground", t.colour("muted"));
  if (mem) ip.call(*mem, "configure", "-highlightbackground", t.colour("border"), "-highlightcolor", t.colour("border"));
  // Render applies the new palette to tabs, tiles and bank buttons.
  render();
}

// ================================================================ GridView: render pass

// The key that the layout catalogue files a generic layout under.
std::string GridView::_key_model() const {
  // An empty normalised model uses the "PA" key.
  std::string key = models::norm_model(model());
  return key.empty() ? std::string("PA") : key;
}

void GridView::set_layout_for_model() {
  // A generic layout is made afresh on every look-up; one that was made for
  // the same key is kept, so that the view keeps its place.
  const bool same_generic = layout && layout->generic && layout->key == _key_model();
  // A new layout is fetched unless the current generic layout already serves this key.
  if (!same_generic) {
    LayoutPtr next = layouts::layout_for_model(model());
    // Only a different layout object resets the remembered tabs, banks, pages and memory tier.
    if (next != layout) {
      layout = std::move(next);
      group_idx.clear();
      bank_file.clear();
      page.clear();
      tier_mb.reset();
      // If the current section is disabled in the new layout, the first enabled one in
      // SECTION_ORDER is chosen, and "STY" when none is enabled.
      if (!section().enabled) {
        cat = "STY";
        for (auto code : layouts::SECTION_ORDER)
          if (layout->section(code).enabled) {
            cat = std::string(code);
            break;
          }
      }
    }
  }
  // The selection is cleared even when the layout stays.
  selected_slots = {};
}

// Measures the largest requested size of the view by rendering every active tab of every enabled
// section and reading the frame's requested size after each one. The view's state is restored and
// rendered again afterwards, also when an error is thrown.
std::pair<int, int> GridView::largest_size() {
  tk::Interp& ip = interp();
  // Copies of every piece of navigation state the loop changes.
  const auto saved_cat = cat;
  const auto saved_groups = group_idx;
  const auto saved_banks = bank_file;
  const auto saved_pages = page;
  const auto saved_selection = selected_slots;
  const auto restore = [&] {
    cat = saved_cat;
    group_idx = saved_groups;
    bank_file = saved_banks;
    page = saved_pages;
    selected_slots = saved_selection;
    render();
  };
  int w = 0, h = 0;
  try {
    // No selection, so every measured render draws plain tiles.
    selected_slots = {};
    for (auto code : layouts::SECTION_ORDER) {
      // Disabled sections are not measured.
      if (!layout->section(code).enabled) continue;
      cat = std::string(code);
      const auto tabs = groups();
      for (size_t i = 0; i < tabs.size(); ++i) {
        if (!group_active(*tabs[i])) continue;
        // Setting the index chooses the tab; the bank in it follows bank_def's rules.
        group_idx[cat] = static_cast<int>(i);
        render();
        // Runs the idle layout, so the requested size reflects this render.
        ip.call("update", "idletasks");
        w = std::max(w, static_cast<int>(ip.call("winfo", "reqwidth", frame).to_int()));
        h = std::max(h, static_cast<int>(ip.call("winfo", "reqheight", frame).to_int()));
      }
    }
  } catch (...) {
    // The state is put back before the exception goes on.
    restore();
    throw;
  }
  // The final render draws the restored state; the sizes found are then returned.
  restore();
  return {w, h};
}

void GridView::render() {
  // A render looks up the tabs many times over one state of the SET: the
  // fingerprint of its banks is taken once.
  if (pinned_banks_) {
    // A render reached while another is running keeps the outer pin.
    _render_impl();
    return;
  }
  // The pin is cleared after the pass, also when the pass throws, so look-ups outside a render
  // compute the fingerprint afresh.
  pinned_banks_ = banks_fingerprint(s());
  try {
    _render_impl();
  } catch (...) {
    pinned_banks_.reset();
    throw;
  }
  pinned_banks_.reset();
}

namespace {

// The SET's banks of one category by normalised file name, the first bank of
// a name winning: the answers of SetStore::find_bank for many look-ups at the
// cost of one pass over the banks.
struct BankIndex {
  std::unordered_map<std::string, std::shared_ptr<BankFile>> by_name;

  // A null SET gives an empty index.
  BankIndex(const std::shared_ptr<SetStore>& set, const std::string& cat) {
    if (!set) return;
    // try_emplace keeps the first bank of each normalised name.
    for (const auto& b : set->banks)
      if (b->cat == cat) by_name.try_emplace(models::norm_bank_filename(b->filename), b);
  }
  // What layouts::find_bank gives: the bank of the file, else of an alias.
  std::shared_ptr<BankFile> find(const BankDef& def) const {
    // An empty index answers null at once.
    if (by_name.empty()) return nullptr;
    if (auto it = by_name.find(models::norm_bank_filename(def.file)); it != by_name.end()) return it->second;
    // Aliases are tried in order after the file itself.
    for (const auto& alias : def.aliases)
      if (auto it = by_name.find(models::norm_bank_filename(alias)); it != by_name.end()) return it->second;
    return nullptr;
  }
};

}  // namespace

// The bank index of one category of a SET, with the fingerprint of the
// banks it was made from: a render over the same banks reuses it. (The index
// holds its banks, so none of them can be replaced by another at the same
// address while it is kept.)
struct GridView::IndexMemo {
  // Compared by owner, like the other memos.
  std::weak_ptr<SetStore> set;
  std::string cat;
  uint64_t banks = 0;
  // The index holds shared pointers to the banks it lists.
  BankIndex index;
};

// Builds the key that render compares to decide between moving states and rebuilding; it also
// refreshes the bank index when its inputs changed.
std::optional<GridView::StructKey> GridView::_structure_key(const std::vector<GroupPtr>& gs, const GroupPtr& g,
                                                           const std::shared_ptr<SetStore>& set) {
  // The key starts with theme, layout, category, SET and current tab; tabs and banks are added
  // below.
  StructKey key{.theme = theme, .layout = layout, .cat = cat, .set = set, .group = g};
  // Without a SET there is no index, every bank has 0 entries, and the layout label is its text.
  if (!set) {
    bank_index_.reset();
    for (const auto& t : gs) key.tabs.emplace_back(t->label, group_active(*t));
    if (g)
      for (const auto* col : {&g->left, &g->right})
        for (const auto& def : *col) key.banks.emplace_back(def.file, def.label, 0);
    return key;
  }
  // Within a render the pinned fingerprint is used.
  const uint64_t fp = pinned_banks_ ? *pinned_banks_ : banks_fingerprint(set);
  // The index is rebuilt when the SET, category or fingerprint differs.
  if (!bank_index_ || !same_owner(bank_index_->set, std::weak_ptr<SetStore>(set)) || bank_index_->cat != cat ||
      bank_index_->banks != fp)
    bank_index_ = std::make_unique<IndexMemo>(IndexMemo{set, cat, fp, BankIndex(set, cat)});
  const BankIndex& index = bank_index_->index;
  // What group_active gives, from the index.
  for (const auto& t : gs)
    key.tabs.emplace_back(t->label, tab_active(*t, [&](const BankDef& def) { return index.find(def); }));
  if (g) {
    for (const auto* col : {&g->left, &g->right})
      for (const auto& def : *col) {
        auto b = index.find(def);
        std::string text = _bank_text(def, b.get(), *set);
        if (b && b->error) text += "\n" + *b->error;  // a damaged bank is drawn marked
        // A def without a bank records 0 entries, the same as an empty bank.
        key.banks.emplace_back(def.file, std::move(text), b ? b->entries.size() : 0);
      }
  }
  return key;
}

// Joins the options with the unit separator, so ("a", "bc") and ("ab", "c") give different keys.
// Outside compact mode an unchanged set sends nothing; compact mode always sends. The record is
// kept per widget path.
void GridView::_label(const std::string& w, std::vector<std::string> options) {
  std::string key;
  for (const auto& o : options) {
    key += o;
    key += '\x1f';
  }
  // Creates an empty record on first use, so the first call always sends.
  auto& shown = label_shown_[w];
  if (!compact && shown == key) return;
  std::vector<tk::Word> words{w, "configure"};
  words.insert(words.end(), options.begin(), options.end());
  interp().call_words(words);
  shown = std::move(key);
}

// Inserts the canvas path as the second bind tag, after the widget's own, so the canvas's wheel
// bindings also fire over the buttons and spacers. A widget that already carries the tag is left
// as it is.
void GridView::_add_scroll_tag(const std::string& widget, int i) {
  tk::Interp& ip = interp();
  auto tags = ip.call("bindtags", widget).to_list();
  if (std::find(tags.begin(), tags.end(), bank_canvas[i]) != tags.end()) return;
  // With an empty tag list the tag goes first.
  tags.insert(tags.begin() + std::min<size_t>(1, tags.size()), bank_canvas[i]);
  ip.call("bindtags", widget, tk::Word(tags));
}

// Sizes a bank column's canvas to its list and decides whether the column scrolls.
void GridView::_fit_bank_column(int i) {
  tk::Interp& ip = interp();
  const std::string& cv = bank_canvas[i];
  const std::string& col = i == 0 ? left_col : right_col;
  // The canvas can be gone when an idle fit runs after the view was destroyed.
  if (cv.empty() || !ip.call("winfo", "exists", cv).to_bool()) return;
  const auto num = [&](const char* what, const std::string& w) {
    return static_cast<int>(ip.call("winfo", what, w).to_int());
  };
  // Requested sizes of the list frame.
  const int list_w = num("reqwidth", col), list_h = num("reqheight", col);
  // The list asks for its own width, and for its height only up to what the
  // tiles ask for: a long list scrolls instead of stretching the window.
  const int want_h = std::min(list_h, std::max(num("reqheight", tiles_fr), BANK_LIST_MIN_H));
  // Only a size that differs is sent, so a refit with nothing new makes no configure call.
  if (num("reqwidth", cv) != list_w) ip.call(cv, "configure", "-width", list_w);
  if (num("reqheight", cv) != want_h) ip.call(cv, "configure", "-height", want_h);
  // Actual sizes, at least 1 px, since the canvas may not be shown yet.
  const int cw = std::max(num("width", cv), 1), ch = std::max(num("height", cv), 1);
  // The list item is never shorter than the canvas.
  const int h = std::max(ch, list_h);
  // The same size again would only have the canvas redraw and call its
  // scrollbar.
  const std::array<int, 2> size{cw, h};
  if (bank_list_size_[i] != size) {
    ip.call(cv, "itemconfigure", "list", "-width", cw, "-height", h);
    ip.call(cv, "configure", "-scrollregion", tk::Word::List{0, 0, cw, h});
    bank_list_size_[i] = size;
  }
  // Scrolls only when the list is taller than the canvas by more than 1 px, the canvas has a real
  // height and it is mapped.
  const bool scrolls = list_h > ch + 1 && ch > 1 && num("ismapped", cv) != 0;
  // The scrollbar is packed before the canvas, on the right, so it takes its strip before the
  // canvas fills the rest.
  if (scrolls && !bank_bar_packed_[i]) {
    ip.call("pack", bank_bar[i], "-side", "right", "-fill", "y", "-before", cv);
  } else if (!scrolls && bank_bar_packed_[i]) {
    ip.call("pack", "forget", bank_bar[i]);
    // With the bar hidden, the view goes back to the top, so no bank stays out of reach.
    ip.call(cv, "yview", "moveto", 0);
  }
  bank_bar_packed_[i] = scrolls;
}

// A column scrolls while its scrollbar is packed.
bool GridView::bank_list_scrolls(int i) { return !bank_bar[i].empty() && bank_bar_packed_[i]; }

// Does nothing on a column that does not scroll, so the wheel cannot move a list that fits.
void GridView::_scroll_banks(int i, int units) {
  if (!bank_list_scrolls(i)) return;
  interp().call(bank_canvas[i], "yview", "scroll", units, "units");
}

// Scrolls the column that holds the button of the bank on show, only when the button lies outside
// the visible part. It keeps a 4 px margin.
void GridView::see_bank() {
  tk::Interp& ip = interp();
  // Nothing to do when neither column scrolls.
  if (!bank_list_scrolls(0) && !bank_list_scrolls(1)) return;
  const auto bd = bank_def();
  if (!bd) return;
  // _g14_bank_defs holds the bank buttons of the last full rebuild, in the order they were made.
  for (const auto& [b, def] : _g14_bank_defs) {
    if (def.file != bd->file) continue;
    const std::string path = b->path();
    const std::string parent = parent_path(path);
    // The button's parent tells its column; a button elsewhere gives -1 and ends the search.
    const int i = parent == left_col ? 0 : (parent == right_col ? 1 : -1);
    if (i < 0 || !bank_list_scrolls(i)) return;
    const auto num = [&](const char* what, const std::string& w) {
      return static_cast<double>(ip.call("winfo", what, w).to_int());
    };
    // The list frame's height is the total the yview fractions refer to.
    const double total = std::max(num("height", parent), 1.0);
    const double view = num("height", bank_canvas[i]);
    // Uses whichever of height and requested height is larger, since the button may not be laid
    // out yet.
    const double y = num("y", path), h = std::max(num("height", path), num("reqheight", path));
    const auto frac = ip.call(bank_canvas[i], "yview").to_list();
    if (frac.size() != 2) return;
    // Example: total 400 and yview "0.25 0.5" give top 100 and bottom 200. A button at y 220 of
    // height 30 in a 100 px view moves to (220 + 30 + 4 - 100) / 400, which is 0.385.
    const double top = std::stod(frac[0]) * total, bottom = std::stod(frac[1]) * total;
    constexpr double MARGIN = 4;
    if (y < top)
      ip.call(bank_canvas[i], "yview", "moveto", std::max(0.0, y - MARGIN) / total);
    else if (y + h > bottom)
      ip.call(bank_canvas[i], "yview", "moveto", std::max(0.0, y + h + MARGIN - view) / total);
    return;
  }
}

// Drops the tooltips, group buttons, bank buttons, tool buttons and spacers of the last full
// rebuild.
void GridView::_destroy_bank_widgets() {
  // Tooltips go first, as they refer to bank button paths.
  bank_tips.clear();
  std::vector<std::unique_ptr<FlatButton>> all;
  // All buttons are gathered into one list, so destroy_all destroys them in a single call.
  for (auto* list : {&group_buttons, &bank_buttons, &tool_buttons})
    for (auto& b : *list) all.push_back(std::move(b));
  group_buttons.clear();
  bank_buttons.clear();
  tool_buttons.clear();
  // The spacers are plain frames destroyed in one call.
  if (!bank_spacers.empty()) {
    std::vector<tk::Word> words{"destroy"};
    for (const auto& sp : bank_spacers) words.emplace_back(sp);
    interp().call_words(words);
    bank_spacers.clear();
  }
  // Page buttons are not in these lists; _render_after_banks manages them.
  FlatButton::destroy_all(all);
}

void GridView::_render_impl() {
  // Nothing is drawn before restyle has set a palette, which the constructor does right after
  // _build.
  if (!pal) return;
  tk::Interp& ip = interp();
  // Layout check: a model that the layout does not serve gets its own.
  if (!layout->models.empty()) {
    // A layout that lists models and does not list this one is replaced for the view's model.
    const std::string want = _key_model();
    if (std::find(layout->models.begin(), layout->models.end(), want) == layout->models.end())
      set_layout_for_model();
  }
  const themes::ThemePtr th = theme;
  const ViewPalette P = *pal;
  // The local pointer keeps the layout, and so sec, alive for the whole pass.
  const LayoutPtr lay = layout;
  const SectionLayout& sec = lay->section(cat);
  // The colours of the current section, used for tints, stripes and active text.
  const themes::SectionPalette sp = themes::section_palette(*th, cat);
  const std::string A = sp.active_text;

  // Section icons, redrawn when their look changed.
  for (const auto& [c, cv] : icons) {
    // Each icon's look depends on theme, whether it is the current section and whether it is
    // enabled.
    const bool active = c == cat;
    const bool enabled = lay->section(c).enabled;
    // An icon is redrawn only when that triple changed.
    auto key = std::make_tuple(th, active, enabled);
    auto it = icon_keys_.find(c);
    if (it == icon_keys_.end() || it->second != key) {
      _draw_icon(cv, c, active, enabled);
      icon_keys_[c] = key;
    }
  }

  // Section tabs; their colours follow the theme alone.
  const ButtonStyleKey tabs_key{th, P, {}};
  // The tab text is set on every render; configure dedupes it, so an unchanged text costs nothing.
  for (auto& [c, b] : tabs) {
    const SectionLayout& sc = lay->section(c);
    // Compact tabs show the short category text, other tabs the section title.
    b->configure({{"-text", compact ? cat_text(BRIMLOW_CAT_LABEL, c) : sc.title}});
    // With the same theme and palette, only selection and enabled state move.
    if (tabs_styled_ == tabs_key) {
      b->set_state({.selected = c == cat, .disabled = !sc.enabled});
      continue;
    }
    const themes::SectionPalette spc = themes::section_palette(*th, c);
    b->style({{"bg", P.raised},
              {"fg", P.heading},
              {"hover_bg", themes::mix(P.raised, spc.stripe, 0.25)},
              {"sel_bg", spc.tint},
              {"sel_fg", spc.active_text},
              {"disabled_fg", P.muted},
              {"neon", themes::mix(spc.stripe, "#FFFFFF", 0.45)},
              {"neon_dim", themes::mix(P.raised, spc.stripe, 0.45)}});
    b->set_state({.selected = c == cat, .disabled = !sc.enabled});
  }
  // Recorded after the loop, so the next render skips restyling.
  tabs_styled_ = tabs_key;

  // Status strip.
  if (compact || strip_bg_ != sp.strip_bg) {
    // Compact views always send the strip colour; others only when it changed.
    ip.call(strip, "configure", "-background", sp.strip_bg);
    strip_bg_ = sp.strip_bg;
  }
  auto set = s();
  // A SET without a root path is shown as the translated "new set" text in upper case.
  const std::string N = (!set || set->root.empty()) ? text::upper(T("vtr_new_set")) : set->name;
  _label(strip_lbl, {"-text", sec.select_label(), "-background", sp.strip_bg, "-foreground", P.heading});
  if (compact) {
    _label(strip_set, {"-text", N, "-background", sp.strip_bg, "-foreground", A});
  } else {
    // The font of the SET name is set once per view, outside compact mode.
    if (!_g14_strip_font) {
      ip.call(strip_set, "configure", "-font", tk::Word::List{"Segoe UI", 11, "bold"});
      _g14_strip_font = true;
    }
    _label(strip_set, {"-text", N, "-background", sp.strip_bg, "-foreground", "#38E1FF"});
  }

  // The tabs, current tab and bank are worked out before the key.
  auto gs = groups();
  auto g = group();
  auto bd = bank_def();

  std::optional<StructKey> key;
  // Compact views build no key, so every compact render rebuilds the bank widgets.
  if (!compact) {
    try {
      // An error while building the key only drops to a full rebuild.
      key = _structure_key(gs, g, set);
    } catch (const std::exception& e) {
      logger()->debug("structure key: {}", e.what());
      key.reset();
    }
  }

  // Fast path: the same buttons, only their states move.
  if (key && _g14_struct && *key == *_g14_struct) {
    // Group buttons exist only for tabs with labels, in tab order, so skipping unlabelled tabs
    // keeps the button index in step with the tab.
    size_t i = 0;
    for (const auto& t : gs) {
      if (t->label.empty()) continue;
      if (i >= group_buttons.size()) break;
      group_buttons[i++]->set_state({.selected = t == g, .disabled = !group_active(*t)});
    }
    // Each bank button is selected by file name against the bank on show.
    for (auto& [b, def] : _g14_bank_defs) b->set_state({.selected = bd && def.file == bd->file});
    // Tiles, page bar, model label and sidebar are drawn on both paths.
    _render_after_banks(P, sec, sp, A, set);
    return;
  }

  // Full rebuild.
  _g14_struct = key ? std::make_unique<StructKey>(std::move(*key)) : nullptr;
  // The key is stored before the rebuild; without a key the stored one is cleared, so the next
  // render also rebuilds.
  _g14_bank_defs.clear();
  // All bank-related widgets of the last rebuild go before the new ones are made.
  _destroy_bank_widgets();
  // The new buttons need a fit once they are laid out.
  bank_refit_ = true;
  gs = groups();
  g = group();
  _make_group_tabs(P, sp, A, sec, gs, g);
  bd = bank_def();
  // Bank columns are built only when a tab exists.
  if (g) _make_bank_columns(P, sp, A, sec, g, bd, set);
  // Tool buttons are packed into the right column after the bank buttons, at its bottom.
  _make_tool_buttons(P, sec);
  _render_after_banks(P, sec, sp, A, set);
}

void GridView::_make_group_tabs(const ViewPalette& P, const themes::SectionPalette& sp, const std::string& A,
                                const SectionLayout& sec, const std::vector<GroupPtr>& gs, const GroupPtr& g) {
  // The row shows when the section asks for group tabs or when an "other" tab was added beyond the
  // section's own groups.
  if (!sec.show_group_tabs && gs.size() <= sec.groups.size()) return;
  tk::Interp& ip = interp();
  // The same category colour serves every section, as the compact selected colour.
  const std::string S = cat_text(BRIMLOW_CAT_COLOUR, "STY");
  for (size_t i = 0; i < gs.size(); ++i) {
    const GroupPtr& t = gs[i];
    // Tabs without labels get no button.
    if (t->label.empty()) continue;
    // The captured index is the tab's position in gs, the same numbering group_idx uses.
    const int idx = static_cast<int>(i);
    // Compact buttons are narrow and short; the others have a fixed width and tall padding.
    Opts opts = compact ? Opts{{"-font", f_btn_b}, {"-width", 0}, {"-padx", 8}, {"-pady", 2}}
                        : Opts{{"-font", f_btn}, {"-width", 10}, {"-padx", 1}, {"-pady", 10}};
    auto b = std::make_unique<FlatButton>(
        ip, groups_fr, FlatButtonOptions{.text = t->label, .command = [this, idx] { show_group(idx); }, .options = opts});
    ip.call("pack", b->path(), "-side", "left", "-padx", pair(0, 6));
    if (compact) {
      b->style({{"bg", P.card},
                {"fg", P.muted},
                {"hover_bg", P.raised},
                {"sel_bg", S},
                {"sel_fg", "#FFFFFF"},
                {"disabled_fg", P.muted}});
    } else {
      // Group tabs outside compact mode have neon rings but no press flash.
      b->_no_flash = true;
      b->style({{"bg", P.raised},
                {"fg", P.fg},
                {"hover_bg", themes::mix(P.raised, P.fg, 0.1)},
                {"sel_bg", sp.tint},
                {"sel_fg", A},
                {"disabled_fg", P.muted},
                {"neon", themes::mix(sp.stripe, "#FFFFFF", 0.45)},
                {"neon_dim", themes::mix(P.raised, sp.stripe, 0.45)}});
    }
    // A tab without data shows disabled, and clicking it still reaches show_group, which explains
    // why it cannot open.
    b->set_state({.selected = t == g, .disabled = !group_active(*t)});
    group_buttons.push_back(std::move(b));
  }
}

void GridView::_make_bank_columns(const ViewPalette& P, const themes::SectionPalette& sp, const std::string& A,
                                  const SectionLayout& sec, const GroupPtr& g, const BankDefPtr& bd,
                                  const std::shared_ptr<SetStore>& set) {
  tk::Interp& ip = interp();
  const std::string S = cat_text(BRIMLOW_CAT_COLOUR, "STY");
  // Headers show only when the section asks for them and the tab mixes banks of several sections.
  const bool hdr = sec.section_headers && g->mixed_sections();
  const int tools_n = static_cast<int>(sec.tools.size());
  // The rows are the longer column, counting the right column's tools and a header row. For
  // example, 6 left banks, and 3 right banks with 2 tools, give 6 rows.
  const int rows = std::max({static_cast<int>(g->left.size()),
                             static_cast<int>(g->right.size()) + tools_n + (hdr ? 1 : 0), 1});
  // Button height in text lines: 3 up to 5 rows, 2 up to 7, else 1. Six rows give 2.
  const int h = rows <= 5 ? 3 : (rows <= 7 ? 2 : 1);
  // From 8 rows on, buttons use the small font and stretch to share the column's height.
  const bool tall = rows >= 8;
  for (const auto& [col, list] : {std::pair{&left_col, &g->left}, std::pair{&right_col, &g->right}}) {
    // The header state is reset for each column, so each column starts with a header.
    std::optional<std::string> last;
    for (const BankDef& b : *list) {
      // A header is made whenever a bank's section differs from the one before it.
      if (hdr && last != b.section) {
        auto head = std::make_unique<FlatButton>(
            ip, *col,
            FlatButtonOptions{.text = b.section, .options = {{"-font", f_small}, {"-anchor", "w"}, {"-padx", 4}}});
        ip.call("pack", head->path(), "-fill", "x");
        head->style({{"bg", P.card}, {"fg", P.muted}});
        // Disabled, with an arrow cursor, so a header looks and acts like a label.
        head->set_state({.disabled = true});
        head->configure({{"-cursor", "arrow"}});
        _add_scroll_tag(head->path(), col == &left_col ? 0 : 1);
        bank_buttons.push_back(std::move(head));
      }
      last = b.section;
      // A bank not in the SET counts as 0 entries.
      auto found = layouts::find_bank(set, b, cat);
      const size_t n = found ? found->entries.size() : 0;
      const std::string file = b.file;
      // A bank that could not be read carries a sign, and its reason as a tip.
      const bool damaged = found && found->error;
      // Damaged banks are marked with DAMAGED_SIGN before their text.
      auto btn = std::make_unique<FlatButton>(
          ip, *col,
          FlatButtonOptions{.text = damaged ? std::string(DAMAGED_SIGN) + " " + bank_text(b) : bank_text(b),
                            .command = [this, file] { show_bank(file); },
                            .options = {{"-font", tall ? f_small : f_btn},
                                        {"-width", 8},
                                        {"-height", tall ? 1 : h},
                                        {"-wraplength", 88}}});
      // The def is copied into the handler, so the menu works on it after the tab is rebuilt.
      _bind_menu(*btn, [this, b](int x, int y) { bank_menu_at(b, x, y); });
      // Tall columns stretch their buttons; others keep their height.
      if (tall)
        ip.call("pack", btn->path(), "-fill", "both", "-expand", 1, "-pady", pair(0, 2));
      else
        ip.call("pack", btn->path(), "-fill", "x", "-pady", pair(0, 4));
      // The tooltip text is built once, with the file name and the error.
      if (damaged)
        bank_tips.push_back(std::make_unique<tooltip::Tooltip>(
            ip, btn->path(), [reason = fmt::format("{} could not be read: {}", found->filename, *found->error)] {
              return reason;
            }));
      // Empty banks keep the normal text colour and banks with entries take the heading colour;
      // damaged ones use WARN_FG.
      btn->style({{"bg", P.raised},
                  {"fg", damaged ? std::string(WARN_FG) : (n == 0 ? P.fg : P.heading)},
                  {"hover_bg", themes::mix(P.raised, sp.stripe, 0.2)},
                  {"sel_bg", sp.tint},
                  {"sel_fg", A}});
      const bool sel = bd && b.file == bd->file;
      if (compact) {
        // Compact bank buttons get a 2 px ring, in the category colour when selected and in the
        // card colour otherwise, set before set_state paints.
        btn->_ht_reserved = 2;
        btn->colours["hl_sel"] = S;
        btn->colours["hl"] = P.card;
      }
      btn->set_state({.selected = sel});
      if (compact) {
        btn->configure({{"-font", tall ? f_small : f_btn_b}});
        const std::string bar = btn->path() + ".bar";
        // A 2 px bar under the text, in the category colour on the selected bank.
        ip.call("frame", bar, "-height", 2, "-background", sel ? S : std::string("#2CE7B7"));
        ip.call("place", bar, "-relx", 0.15, "-rely", 1.0, "-y", tall ? -4 : -7, "-relwidth", 0.7);
      }
      // The button carries the canvas tag, so the wheel scrolls the list over it.
      _add_scroll_tag(btn->path(), col == &left_col ? 0 : 1);
      // Recorded for the fast path and see_bank.
      _g14_bank_defs.emplace_back(btn.get(), b);
      bank_buttons.push_back(std::move(btn));
    }
    if (tall) {
      // Tall columns are padded with spacers, so both columns get the same number of stretched
      // rows. With 9 rows, 5 right banks and 2 tools, the right column gets 2 spacers.
      const int k = rows - static_cast<int>(list->size()) - (col == &right_col ? tools_n : 0);
      for (int i = 0; i < k; ++i) {
        // Spacer paths are new children of the column, kept for _destroy_bank_widgets.
        const std::string spacer = child_path(*col, ip.unique_name("sp"));
        ip.call("frame", spacer, "-background", P.card, "-height", 1);
        ip.call("pack", spacer, "-fill", "both", "-expand", 1, "-pady", pair(0, 2));
        _add_scroll_tag(spacer, col == &left_col ? 0 : 1);
        bank_spacers.push_back(spacer);
      }
    }
  }
}

// Makes one button per tool of the section, at the bottom of the right column.
void GridView::_make_tool_buttons(const ViewPalette& P, const SectionLayout& sec) {
  tk::Interp& ip = interp();
  // The remap colour of the theme's extra table, else a fixed literal.
  const std::string R(themes::lookup(themes::VTR_EXTRA, "remap").value_or("#005544"));
  const bool dark = theme->dark;
  for (const auto& t : sec.tools) {
    std::string text = t;
    // Each " MODE" becomes a line break before MODE: "DRUM MODE" shows as "DRUM" over "MODE". Both
    // strings have 5 characters, so the search goes on 5 past the replacement.
    for (size_t at = text.find(" MODE"); at != std::string::npos; at = text.find(" MODE", at + 5))
      text.replace(at, 5, "\nMODE");
    // The tool's own name, not the broken text, is passed to the host.
    auto b = std::make_unique<FlatButton>(
        ip, right_col,
        FlatButtonOptions{.text = text,
                          .command = [this, t] { win.tool_action(t); },
                          .options = {{"-font", f_btn}, {"-width", 8}, {"-height", 3}}});
    // Each tool is put first in the pack order, so it takes the bottom of the column before
    // anything packed earlier. The last tool of sec.tools ends lowest.
    const auto slaves = ip.call("pack", "slaves", right_col).to_list();
    if (slaves.empty())
      ip.call("pack", b->path(), "-side", "bottom", "-fill", "x", "-pady", pair(4, 0));
    else
      ip.call("pack", b->path(), "-side", "bottom", "-fill", "x", "-pady", pair(4, 0), "-before", slaves.front());
    // Dark themes use the remap colour as is; light themes mix it with the white literal.
    b->style({{"bg", dark ? R : themes::mix(R, "#ffffff", 0.7)},
              {"fg", dark ? P.heading : P.fg},
              {"hover_bg", themes::mix(R, "#ffffff", 0.2)}});
    tool_buttons.push_back(std::move(b));
  }
}

// The part of render that both the fast path and a full rebuild run: tile layout, tiles, counter,
// page bar, model label, sidebar tools, details and memory.
void GridView::_render_after_banks(const ViewPalette& c, const SectionLayout& sec, const themes::SectionPalette& sp,
                                   const std::string& active, const std::shared_ptr<SetStore>& set) {
  tk::Interp& ip = interp();
  auto bk = bank();
  auto bd = bank_def();
  // May exceed the page count only before the clamp below.
  int pg = cur_page();
  // Slots per page of the section; the tile grid has two columns.
  const int per_page = sec.slots_per_page;

  // 1. Tile rows and positions, when the page size changed.
  const int rows = std::max(per_page / 2, 1);
  // The tile rows change only with the page size: 16 slots per page give 8 rows.
  if (rows != _tile_rows) {
    // Rows past the new count lose their weight and uniform group, so they take no space.
    for (int r = 0; r < std::max(_tile_rows, rows); ++r)
      ip.call("grid", "rowconfigure", tiles_fr, r, "-weight", r < rows ? 1 : 0, "-uniform", r < rows ? "tr" : "");
    // Every tile is gridded again at its position for this page size, hidden or not.
    for (size_t i = 0; i < tiles.size(); ++i) {
      const auto pos = layouts::tile_position(static_cast<int64_t>(i), per_page);
      // Up to 4 rows get 4 px of padding, more rows 2 px.
      tiles[i]->grid_at(static_cast<int>(pos.row), static_cast<int>(pos.col), rows <= 4 ? 4 : 2);
    }
    _tile_rows = rows;
    // The bank lists take their height from the tiles, so a new row count refits them.
    bank_refit_ = true;  // the lists' height follows the tiles'
  }

  // Once the new buttons are laid out: the lists' scrolling, and the bank on
  // show scrolled into view. A change of bank alone only scrolls (a pending
  // fit does that too).
  const std::string on_show = bd ? bd->file : std::string();
  // bank_fit_ holds the pending idle call; a pending fit also scrolls, so a bank change then needs
  // no second call.
  if (bank_refit_) {
    bank_fit_ = ip.after_idle([this] {
      _fit_bank_column(0);
      _fit_bank_column(1);
      see_bank();
    });
    bank_refit_ = false;
  } else if (on_show != bank_seen_ && !bank_fit_.pending()) {
    // The bank on show changed without a refit: only the scroll runs.
    bank_fit_ = ip.after_idle([this] { see_bank(); });
  }
  // Recorded whether or not a call was scheduled.
  bank_seen_ = on_show;

  // 2, 3. The slots of the page on the tiles.
  std::vector<int64_t> slots;
  // The slot numbers for this page of the bank.
  if (bd) slots = layouts::page_slots(pg, bd->slots, per_page);
  // Looked up once per render.
  const std::string changed = changed_colour();
  const std::string S = cat_text(BRIMLOW_CAT_COLOUR, "STY");
  for (size_t i = 0; i < tiles.size(); ++i) {
    Tile& tile = *tiles[i];
    // Tiles past the page's slots are hidden and get slot 0, which makes clicks, drags and menus
    // on them do nothing.
    if (i >= slots.size()) {
      tile.slot = 0;
      tile.show(false);
      continue;
    }
    const int slot = static_cast<int>(slots[i]);
    // The tile's slot decides what its events act on.
    tile.slot = slot;
    auto entry = bk ? bk->entry_at(slot) : nullptr;
    // Selection and marks are read per slot.
    const bool selected = contains(selected_slots, slot);
    // A SET can mark slots of a bank as changed (see swap_slots).
    const bool marked = set && set->is_marked(bk, slot);
    const std::string name_text = entry ? entry->label() : std::string("- - -");
    // Empty slots use a mix of card and raised.
    std::string bg = entry ? c.raised : themes::mix(c.card, c.raised, 0.55);
    // Marked slots are tinted 16 % towards the changed colour.
    if (marked) bg = themes::mix(bg, changed, 0.16);
    std::string border, name_fg, num_text;
    if (compact) {
      // Compact views use the field colour for unmarked tiles.
      if (!marked) bg = c.field;
      border = selected ? S : (marked ? changed : c.border);
      name_fg = entry ? c.fg : c.muted;
      // Compact numbers have two digits: slot 7 shows "07".
      num_text = fmt::format("{:02d}", slot);
    } else {
      border = selected ? sp.stripe : (marked ? changed : c.border);
      // Outside compact mode, selected names take the active text colour.
      name_fg = selected ? active : (entry ? c.heading : c.muted);
      num_text = std::to_string(slot);
    }
    TileKey key{bg, border, name_text, name_fg, num_text};
    // A tile whose look did not change sends nothing, except in compact mode.
    if (compact || tile._g14_key != key) {
      ip.call(tile.path, "configure", "-background", bg, "-highlightbackground", border, "-highlightcolor", border);
      ip.call(tile.name, "configure", "-text", name_text, "-background", bg, "-foreground", name_fg);
      ip.call(tile.num, "configure", "-text", num_text, "-background", bg, "-foreground", compact ? c.fg : c.muted);
      tile._g14_key = key;
    }
    // The dot sits on the tile background.
    tile.set_mark(marked, changed, bg);
    // Compact renders re-grid every tile.
    tile.show(true, /*always=*/compact);
  }

  // 4-8. Counter and page strip.
  if (!bd || compact) FlatButton::destroy_all(page_buttons);
  // Without a bank, the counter shows "not available" and no page bar.
  if (!bd) {
    _label(counter, {"-text", T("vtr_not_available"), "-background", c.card, "-foreground", c.muted});
  } else {
    // Entries counted in the bank on show.
    const int64_t used = bk ? static_cast<int64_t>(bk->entries.size()) : 0;
    _label(counter, {"-text", layouts::counter_text(bd->counter_name(), used, bd->slots), "-background", c.card,
                     "-foreground", c.muted});
    // The pages of the bank, from its slot count.
    const int pages = bd->pages();
    // Keeps the page inside the page count, and at least 1.
    pg = std::max(std::min(pg, pages), 1);
    // One page-bar button: its text, command, whether it is the current page and whether it is an
    // arrow.
    struct Record {
      std::string text;
      std::function<void()> command;
      bool current = false;
      bool arrow = false;
    };
    std::vector<Record> records;
    // The records are: back arrow, one to eight pages, forward arrow, so there are 3 to 10
    // buttons.
    records.push_back({"\u25C0", [this] { page_step(-1); }, false, true});
    for (int p : page_window8(pg, pages))
      records.push_back({fmt::format("P{}", p), [this, p] { show_page(p); }, p == pg, false});
    records.push_back({"\u25B6", [this] { page_step(1); }, false, true});
    const int n = static_cast<int>(records.size());
    // A change in the number of buttons destroys them all; the same number reuses them with new
    // text and commands.
    if (static_cast<int>(page_buttons.size()) != n) FlatButton::destroy_all(page_buttons);
    const bool reuse = !page_buttons.empty();
    // Column weights are set when the count changes, and always in compact mode.
    if (compact || _page_cols != n) {
      for (int k = 0; k < std::max(_page_cols, n); ++k)
        ip.call("grid", "columnconfigure", pages_fr, k, "-weight", k < n ? 1 : 0, "-uniform", k < n ? "pg" : "",
                "-minsize", 0);
    }
    _page_cols = n;
    // The font shrinks with the number of buttons: 10 buttons use the button font.
    const std::string& font = n <= 8 ? f_tab : (n <= 12 ? f_btn : f_page);
    // Buttons kept from the last render keep their colours while theme and
    // section stay.
    const ButtonStyleKey pages_key{theme, c, cat};
    // New buttons, or a new theme, palette or section, need their colours.
    const bool recolour = !reuse || pages_styled_ != pages_key;
    for (int i = 0; i < n; ++i) {
      Record& r = records[static_cast<size_t>(i)];
      FlatButton* b = nullptr;
      std::unique_ptr<FlatButton> made;
      if (reuse) {
        b = page_buttons[static_cast<size_t>(i)].get();
        b->configure({{"-text", r.text}, {"-font", font}});
        // The command is replaced, so a kept button acts for its new page.
        b->command = r.command;
      } else {
        made = std::make_unique<FlatButton>(
            ip, pages_fr,
            FlatButtonOptions{.text = r.text,
                              .command = r.command,
                              .options = {{"-font", font}, {"-width", 1}, {"-padx", 0}, {"-pady", 8}}});
        ip.call("grid", made->path(), "-row", 0, "-column", i, "-sticky", "ew", "-padx", 1);
        b = made.get();
      }
      // Arrows get their own colours and enable only where the step is possible.
      if (r.arrow) {
        if (recolour)
          b->style({{"bg", c.raised},
                    {"fg", c.fg},
                    {"hover_bg", themes::mix(c.raised, c.fg, 0.1)},
                    {"disabled_fg", c.muted}});
        const bool back = i == 0;
        // The back arrow is disabled on page 1 and the forward arrow on the last page.
        b->set_state({.disabled = back ? pg <= 1 : pg >= pages});
      } else {
        if (recolour)
          b->style({{"bg", c.card},
                    {"fg", c.fg},
                    {"hover_bg", c.raised},
                    {"sel_bg", sp.tint},
                    {"sel_fg", active}});
        b->set_state({.selected = r.current});
      }
      // New buttons are kept after their first paint.
      if (made) page_buttons.push_back(std::move(made));
    }
    // Recorded, so kept buttons skip restyling next time.
    pages_styled_ = pages_key;
  }

  // 9. Model label.
  _label(model_lbl, {"-text", layouts::display_model(models::norm_model(model())), "-background", c.card,
                     "-foreground", c.muted});

  // 10. Sidebar tools of the section.
  if (!source_mode && report_btn) {
    // The report button names the current section.
    report_btn->configure({{"-text", T("vtr_generate_report") + "\n" + sec.title}});
    // Sidebar tools: the DK report shows only where the section lists it, the WAV export only in
    // PCG, each packed after the report button.
    if (dk_btn) {
      const bool want = std::find(sec.sidebar_tools.begin(), sec.sidebar_tools.end(), "User DK Report") !=
                        sec.sidebar_tools.end();
      if (want && !dk_packed_)
        ip.call("pack", dk_btn->path(), "-fill", "x", "-padx", 6, "-pady", pair(4, 8), "-after", report_btn->path());
      else if (!want && dk_packed_)
        ip.call("pack", "forget", dk_btn->path());
      // A show or hide changes what the sidebar holds, so it is marked stale.
      if (want != dk_packed_) sidebar_stale_ = true;
      dk_packed_ = want;
    }
    if (wav_btn) {
      // The WAV export is packed after the DK report when that shows, else after the report.
      const bool want = cat == "PCG";
      if (want && !wav_packed_) {
        const std::string& after = (dk_btn && dk_packed_) ? dk_btn->path() : report_btn->path();
        ip.call("pack", wav_btn->path(), "-fill", "x", "-padx", 6, "-pady", pair(4, 8), "-after", after);
      } else if (!want && wav_packed_) {
        ip.call("pack", "forget", wav_btn->path());
      }
      if (want != wav_packed_) sidebar_stale_ = true;
      wav_packed_ = want;
    }
  }

  // 11. The details, then the sidebar's visibility that follows from them.
  update_details();
  // The memory strip refreshes last.
  refresh_memory();
}

// Draws a section icon: a stripe in the section colour, a small top line and a large category
// text. The current section gets a wider band with a background block behind it.
void GridView::_draw_icon(const std::string& cv, const std::string& c_cat, bool active, bool enabled) {
  tk::Interp& ip = interp();
  // Counts redraws of icons.
  ++icon_draws_;
  const ViewPalette& c = *pal;
  const themes::SectionPalette sp = themes::section_palette(*theme, c_cat);
  // The whole canvas is cleared and drawn again.
  ip.call(cv, "delete", "all");
  ip.call(cv, "configure", "-background", c.bg);
  // Requested sizes, so the drawing does not wait for layout.
  const int w = static_cast<int>(ip.call("winfo", "reqwidth", cv).to_int());
  const int h = static_cast<int>(ip.call("winfo", "reqheight", cv).to_int());
  const int cx = w / 2;
  // The current section's band is 66 px wide, others 46.
  const int bw = active ? 66 : 46;
  const int half = bw / 2;
  // Disabled sections draw their text in the muted colour and their stripe in the border colour.
  const std::string fg = enabled ? c.heading : c.muted;
  // The block sits behind the text of the current section.
  if (active)
    ip.call(cv, "create", "rectangle", cx - half, 6, cx + half, h - 2, "-fill", themes::mix(c.bg, c.raised, 0.8),
            "-outline", "");
  // The current section's stripe is higher and thicker.
  const int y0 = active ? 4 : 10, y1 = active ? 10 : 14;
  ip.call(cv, "create", "rectangle", cx - half, y0, cx + half, y1, "-fill", enabled ? sp.stripe : c.border, "-outline",
          "");
  ip.call(cv, "create", "text", cx, active ? 18 : 20, "-text", "KORG", "-font", f_icon_s, "-fill", fg);
  // The category text comes from ICON_TEXT, and a missing entry throws.
  ip.call(cv, "create", "text", cx, active ? 36 : 34, "-text", cat_text(ICON_TEXT, c_cat), "-font",
          active ? f_icon_big : f_icon, "-fill", fg);
}

namespace {

// The folder name of a SET path ("/x/GIG.SET/" gives "GIG.SET").
std::string folder_name(const std::string& path) {
  // Trailing separators are removed, but at least one character stays, so "/" stays "/". Both
  // slash kinds count as separators.
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const auto cut = p.find_last_of("/\\");
  std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
  // An empty name gives the input back unchanged.
  return name.empty() ? path : name;
}

// Empty paths never match.
bool same_folder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  // The paths are compared as text, with no access to the disk: links and case differences do not
  // make two paths match.
  const auto na = std::filesystem::path(a).lexically_normal().string();
  const auto nb = std::filesystem::path(b).lexically_normal().string();
  auto strip = [](std::string s) {
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
  };
  // A trailing separator does not matter: "a/b/" matches "a/b".
  return strip(na) == strip(nb);
}

}  // namespace

// Writes the details for the selection, syncs the sidebar when needed and puts a single selected
// entry in the host's status line.
void GridView::update_details() {
  tk::Interp& ip = interp();
  Selection sel = selection();
  auto bd = bank_def();
  std::string text;
  // Nothing is selected or no bank is shown: the details are empty.
  if (!sel.slots.empty() && bd) {
    // Two or more slots give one translated summary with the count and bank.
    if (sel.slots.size() >= 2) {
      text = T("vtr_details_multi", {{"n", static_cast<int64_t>(sel.slots.size())}, {"bank", bd->label}});
    } else {
      std::vector<std::string> lines;
      // One slot gives lines: bank and slot, file name, entry name or empty-slot text, then size,
      // source, re-pointing and unsaved state when they apply.
      const int slot = sel.slots.front();
      lines.push_back(fmt::format("{} \u00B7 slot {}", bd->label, slot));
      // The bank's actual file name is shown when it exists, else the layout file name.
      lines.push_back((sel.bank ? sel.bank->filename : bd->file) + (bd->factory ? "  (factory bank)" : ""));
      if (sel.entries.empty()) {
        lines.push_back(T("vtr_empty_slot"));
      } else {
        const auto& e = *sel.entries.front();
        lines.push_back(e.label());
        // The size shows only for entries that have this data.
        if (e.korf) lines.push_back(numeric::thousands(e.korf->chunk_size()) + " bytes");
        auto set = s();
        // An entry from another SET names that SET's folder; its own SET, matched by folder or
        // name, adds nothing.
        if (!e.source_set.empty() && set) {
          const bool own = same_folder(e.source_set, set->root) || e.source_set == set->name;
          if (!own) lines.push_back("from " + folder_name(e.source_set));
        }
        if (e.repointed) lines.push_back("sound refs re-pointed");
      }
      // A changed bank adds the unsaved note.
      if (sel.bank && sel.bank->dirty) lines.push_back("(unsaved)");
      // Lines joined with newlines.
      for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    }
  }
  // Only changed text is sent, and it marks the sidebar stale, since empty details can hide the
  // sidebar.
  if (!details.empty() && details_text_ != text) {
    ip.call(details, "configure", "-text", text);
    details_text_ = text;
    sidebar_stale_ = true;
  }
  // The sidebar shows while it holds tools or details: unchanged ones leave
  // it as it is.
  if (sidebar_stale_) _sync_sidebar_visibility();
  // Only the A side of a SET view writes the status line, for one selected slot with an entry.
  if (side == "A" && !source_mode && sel.slots.size() == 1 && !sel.entries.empty() && bd)
    win.status_set(fmt::format("{} slot {}: {}", bd->label, sel.slots.front(), sel.entries.front()->label()));
}

// ================================================================ GridView: navigation

void GridView::show_section(const std::string& c) {
  // Opens a section from a user action, and notifies the host of the section and bank.
  const SectionLayout& sec = layout->section(c);
  // A section the model lacks shows a warning and nothing changes.
  if (!sec.enabled) {
    win.status_set(T("vtr_section_unavailable", {{"section", sec.title}, {"model", models::norm_model(model())}}),
                   "warn");
    return;
  }
  // The selection is cleared in the new section.
  cat = c;
  selected_slots = {};
  render();
  if (on_section) {
    // The callback is copied before the call, so it survives if the call replaces on_section.
    auto fn = on_section;
    fn(cat);
  }
  // The bank of the new section is reported as well.
  _notify_bank();
}

// Follows another view's section without telling the host, so views that follow each other do not
// call back and forth.
void GridView::follow_section(const std::string& c) {
  // The same section, or a disabled one, changes nothing.
  if (c == cat) return;
  if (!layout->section(c).enabled) return;
  cat = c;
  selected_slots = {};
  render();
}

// Chooses a tab from its button.
void GridView::show_group(int idx) {
  auto gs = groups();
  // An inactive tab shows its note, or "not available", and nothing changes. An index out of range
  // is not refused here; group() clamps it.
  if (idx >= 0 && idx < static_cast<int>(gs.size()) && !group_active(*gs[static_cast<size_t>(idx)])) {
    const auto& t = *gs[static_cast<size_t>(idx)];
    win.status_set(t.label + ": " + (t.note.empty() ? T("vtr_not_available") : t.note), "warn");
    return;
  }
  // The index is stored for this category, and the first bank of the tab, left before right,
  // becomes the bank on show.
  group_idx[cat] = idx;
  if (auto g = group()) {
    if (!g->left.empty())
      bank_file[cat] = g->left.front().file;
    else if (!g->right.empty())
      bank_file[cat] = g->right.front().file;
  }
  // Selection is cleared on each tab change.
  selected_slots = {};
  render();
  _notify_bank();
}

// Chooses a bank by file name.
void GridView::show_bank(const std::string& file) {
  // Whether a tab lists the file.
  auto has = [&](const BankGroup& t) {
    for (const auto* col : {&t.left, &t.right})
      for (const auto& def : *col)
        if (def.file == file) return true;
    return false;
  };
  // The tab changes only when the current tab lacks the file; the first tab listing it wins.
  if (auto g = group(); g && !has(*g)) {
    auto gs = groups();
    for (size_t i = 0; i < gs.size(); ++i)
      if (has(*gs[i])) {
        group_idx[cat] = static_cast<int>(i);
        break;
      }
  }
  // The file is stored even when no tab lists it; bank_def then falls back to the first bank of
  // the tab.
  bank_file[cat] = file;
  selected_slots = {};
  render();
  _notify_bank();
}

// Reports the section, tab label and file on show, or an empty file, to on_bank.
void GridView::_notify_bank() {
  auto g = group();
  auto bd = bank_def();
  // Without a callback or a tab nothing is reported.
  if (!on_bank || !g) return;
  // Copied before the call.
  auto fn = on_bank;
  fn(cat, g->label, bd ? bd->file : std::string());
}

// Follows another view's bank within the same section, silently.
void GridView::follow_bank(const std::string& c, const std::string& group_label, const std::string& file) {
  if (c != cat) return;
  auto gs = groups();
  // The first active tab with a matching bank wins; def.matches decides what matches.
  bool placed = false;
  for (size_t i = 0; i < gs.size() && !placed; ++i) {
    const BankDef* hit = nullptr;
    for (const auto* col : {&gs[i]->left, &gs[i]->right}) {
      for (const auto& def : *col)
        if (!file.empty() && def.matches(file)) {
          hit = &def;
          break;
        }
      if (hit) break;
    }
    // A matching bank in an inactive tab is passed over.
    if (hit && group_active(*gs[i])) {
      group_idx[cat] = static_cast<int>(i);
      bank_file[cat] = hit->file;
      placed = true;
    }
  }
  // Without a matching bank, the tab with the same label is used, if active, with its first bank.
  if (!placed) {
    size_t i = 0;
    for (; i < gs.size(); ++i)
      if (gs[i]->label == group_label && group_active(*gs[i])) break;
    // Nothing found: the state stays as it is and nothing is drawn.
    if (i == gs.size()) return;
    group_idx[cat] = static_cast<int>(i);
    if (!gs[i]->left.empty())
      bank_file[cat] = gs[i]->left.front().file;
    else if (!gs[i]->right.empty())
      bank_file[cat] = gs[i]->right.front().file;
  }
  selected_slots = {};
  render();
}

// Shows page p of the bank on show.
void GridView::show_page(int p) {
  // Clamped to 1..pages: 0 gives 1, and 9 of 5 gives 5. Without a bank, only the selection is
  // cleared.
  if (auto bd = bank_def()) page[{cat, bd->file}] = std::max(1, std::min(p, bd->pages()));
  selected_slots = {};
  render();
}

// Moves the page by delta, within 1..pages.
void GridView::page_step(int delta) {
  auto bd = bank_def();
  if (!bd) return;
  const int now = cur_page();
  const int next = std::max(1, std::min(now + delta, bd->pages()));
  // At either end the step changes nothing and does not render.
  if (next != now) show_page(next);
}

// Shows a slot in a bank of a section.
void GridView::goto_(const std::string& c, const std::string& file, int slot) {
  const SectionLayout& sec = layout->section(c);
  // The section is switched first, so groups() works out the tabs of the new one.
  const std::string before = cat;
  cat = c;
  auto gs = groups();
  // The first def that matches the file in any tab wins, active or not.
  for (size_t i = 0; i < gs.size(); ++i)
    for (const auto* col : {&gs[i]->left, &gs[i]->right})
      for (const auto& def : *col)
        if (def.matches(file)) {
          group_idx[cat] = static_cast<int>(i);
          bank_file[cat] = def.file;
          // The page that holds the slot, for this section's page size.
          page[{cat, def.file}] = static_cast<int>(layouts::page_of_slot(slot, sec.slots_per_page));
          selected_slots = {slot};
          render();
          return;
        }
  // No match: the old section comes back and nothing is drawn.
  cat = before;
}

// ================================================================ GridView: memory strip and slot commands

// What the memory strip asks of its view and, through it, of the shell.
struct GridView::StripLink : memory_strip::StripHost {
  // Adapter from the memory strip to the view and its host; the view owns it next to the strip.
  explicit StripLink(GridView& v) : view(v) {}
  GridView& view;

  std::string side() const override { return view.side; }
  std::shared_ptr<SetStore> set() const override { return view.s(); }
  std::string view_model() const override { return view.model(); }
  // Reports whether restyle has set a palette yet.
  bool restyled() const override { return view.pal.has_value(); }
  std::string target_model() const override { return view.win.target_model_id(); }
  std::string target_os() const override { return view.win.target_os_version(); }
  // The tier stored for this side, through the host.
  std::optional<int> stored_tier() const override { return view.win.mem_tier_of(view.side); }
  void set_mem_tier(int mb, const std::string& os_hint) override { view.win.set_mem_tier(view.side, mb, os_hint); }
  void status(const std::string& text, const std::string& kind) override { view.win.status_set(text, kind); }
};

// Views without memory keep mem empty, and refresh_memory then does nothing.
void GridView::_build_memory() {
  if (!show_memory) {
    mem.reset();
    return;
  }
  strip_link_ = std::make_unique<StripLink>(*this);
  memory_ = std::make_unique<memory_strip::MemoryStrip>(interp(), *strip_link_, frame, compact);
  // The strip's container, which _all_plain skips.
  mem = memory_->mem;
}

void GridView::refresh_memory() {
  // Runs only after restyle and with a strip.
  if (!mem || !pal || !memory_) return;
  memory_->refresh_memory();
  // The view keeps a copy of the strip's tier.
  tier_mb = memory_->tier_mb;
}

// Slot 0 is an empty tile and is ignored.
void GridView::select_slot(int slot, const SelectOptions& o) {
  if (slot == 0) return;
  // slot_select::clicked works out the new selection from the click's toggle and extend flags.
  selected_slots = slot_select::clicked(selected_slots, slot, o.toggle, o.extend);
  // A click makes this view the host's active one.
  win.set_active(side, this);
  render();
  const size_t n = selection().entries.size();
  // Two or more selected entries get a hint in the status line, when the host has one.
  if (n > 1 && win.has_status())
    win.status_set(fmt::format("{} entries selected  \u00B7  Ctrl+C to copy all  \u00B7  Ctrl+click or Shift+click to extend", n));
}

// An empty selection changes nothing and writes no status.
void GridView::clear_selection() {
  if (selected_slots.empty()) return;
  selected_slots = {};
  render();
  win.status_set("Selection cleared");
}

void GridView::_search_focus() {
  // Only the placeholder text is cleared; typed text stays.
  if (search_var.get() == T("vtr_search")) {
    search_var.set("");
    // The placeholder is muted (see restyle); typed text uses the normal colour.
    if (pal) interp().call(search, "configure", "-foreground", pal->fg);
  }
}

// Searches the banks of every tab of the current section for entries whose label matches, and
// shows one match per call.
void GridView::do_search() {
  // slot_select::query gets the placeholder text too, so the placeholder is not taken as a query.
  const auto q = slot_select::query(search_var.get(), T("vtr_search"));
  if (!q) return;
  auto set = s();
  if (!set) return;
  std::vector<slot_select::Hit> hits;
  // Hits are gathered bank by bank, in tab order, each bank's entries in sorted order.
  for (const auto& g : groups())
    for (const auto* col : {&g->left, &g->right})
      for (const auto& def : *col) {
        auto b = layouts::find_bank(set, def, cat);
        if (!b) continue;
        for (const auto& e : b->sorted_entries())
          if (slot_select::matches(e->label(), *q)) hits.push_back({def.file, e->slot, e->label()});
      }
  if (hits.empty()) {
    win.status_set(T("vtr_search_none", {{"q", *q}}), "warn");
    return;
  }
  // The bank and first selected slot are where the search stands; slot 0 means no selection.
  std::optional<std::string> cur_file;
  if (auto it = bank_file.find(cat); it != bank_file.end()) cur_file = it->second;
  // slot_select::next_hit picks the hit after the current place, so repeated searches step through
  // them.
  const size_t pick = slot_select::next_hit(hits, cur_file, selected_slots.empty() ? 0 : selected_slots.front());
  const slot_select::Hit hit = hits[pick];
  // goto_ switches the tab, bank and page and selects the slot.
  goto_(cat, hit.bank_file, hit.slot);
  win.status_set(T("vtr_search_hit", {{"name", hit.label},
                                      {"i", static_cast<int64_t>(pick + 1)},
                                      {"n", static_cast<int64_t>(hits.size())}}));
}

// The side, bank and selected entries an operation acts on.
view_host::Target GridView::_target(bool need_entries) {
  Selection sel = selection();
  // When entries are not needed and no bank exists, one is created in the SET.
  if (!sel.bank && !need_entries) sel.bank = bank(true);
  // When entries are needed and none are selected, the operation is refused with an
  // OperationError.
  if (need_entries && sel.entries.empty()) throw operations::OperationError(T("vtr_select_item"));
  return {side, sel.bank, sel.entries};
}

// Swaps two slots of the bank on show, or moves an entry into an empty slot.
void GridView::swap_slots(int a, int b) {
  win._guard("Swap", [this, a, b] {
    auto bk = bank();
    if (!bk) return;
    auto ea = bk->entry_at(a);
    // An empty source slot does nothing.
    if (!ea) return;
    auto eb = bk->entry_at(b);
    auto set = s();
    // operations::swap does the move.
    operations::swap(*bk, a, b, *set);
    // Both slots are marked as changed, so their tiles show the mark.
    set->mark(*bk, {a, b});
    // The selection follows the dragged entry to its new slot.
    selected_slots = {b};
    win._refresh(side);
    if (eb)
      win.status_set(fmt::format("Swapped \"{}\" \u2194 \"{}\"", ea->label(), eb->label()), "ok");
    else
      win.status_set(fmt::format("Moved \"{}\" to slot {}", ea->label(), b), "ok");
  });
}

// Copies the selected entries to the host's session clipboard and shows the host's result text.
void GridView::copy_selected() {
  win._guard("Copy", [this] {
    const view_host::Target t = _target();
    win.status_set(win.session_copy(t.side, t.bank, t.entries), "ok");
  });
}

// Pastes into the bank on show.
void GridView::paste_here(std::optional<bool> overwrite, std::optional<int> slot) {
  win._guard("Paste", [this, overwrite, slot] {
    std::optional<int> target;
    // The target slot is the given one when it is not 0, else the first selected slot.
    if (slot && *slot != 0)
      target = *slot;
    else if (!selected_slots.empty())
      target = selected_slots.front();
    // Checked before anything is created.
    if (!target) throw operations::OperationError(T("vtr_select_target"));
    // A side without a SET gets one from the host.
    if (!win.session_set(side)) win.ensure_set(side);
    auto bk = bank(true);
    if (!bk) throw operations::OperationError(T("vtr_select_target"));
    // Without an explicit flag the host's overwrite setting applies.
    const bool ow = overwrite.has_value() ? *overwrite : win.overwrite_on();
    const auto result = win._paste_with_progress(
        side, bk, {.target_slot = target, .overwrite = ow, .related = win.related_for(bk->cat)});
    win._show_paste(result, side);
  });
}

// Pastes into a bank without a target slot.
void GridView::paste_into_bank(const BankDef* bd) {
  win._guard("Paste", [this, bd] {
    if (!win.session_set(side)) win.ensure_set(side);
    // With no bank given, the bank on show is used; the local pointer keeps its definition alive
    // during the call.
    const BankDefPtr shown = bd ? nullptr : bank_def();
    auto bk = bank_for(bd ? bd : shown.get(), true);
    if (!bk) throw operations::OperationError(T("vtr_select_target"));
    const auto result = win._paste_with_progress(
        side, bk, {.target_slot = std::nullopt, .overwrite = win.overwrite_on(), .related = win.related_for(bk->cat)});
    win._show_paste(result, side);
  });
}

// Copies every entry of a bank, in sorted order.
void GridView::copy_bank(const BankDef* bd) {
  win._guard("Copy", [this, bd] {
    const BankDefPtr shown = bd ? nullptr : bank_def();
    auto bk = bank_for(bd ? bd : shown.get());
    // A missing or empty bank is refused.
    if (!bk || bk->entries.empty()) throw operations::OperationError("The bank is empty.");
    win.session_copy(side, bk, bk->sorted_entries());
    win.status_set(fmt::format("Copied bank {}: {} entries (SET {})", bk->filename, bk->entries.size(), side), "ok");
  });
}

// The host calls the target function when it needs the target.
void GridView::rename_selected() {
  win.rename([this] { return _target(); });
}

void GridView::delete_selected() {
  win.delete_entries([this] { return _target(); });
}

// Copies the selection and then deletes it from the bank.
void GridView::cut_selected() {
  win._guard("Cut", [this] {
    const view_host::Target t = _target();
    // The entries are copied before they are deleted, so a paste can bring them back.
    win.session_copy(t.side, t.bank, t.entries);
    auto set = win.session_require(t.side);
    if (!t.bank) throw operations::OperationError(T("vtr_select_item"));
    const std::string first = t.entries.front()->label();
    // Related data is kept, so a later paste can still use it.
    operations::delete_entries(*set, *t.bank, t.entries, {.remove_unused_related = false});
    win._refresh(t.side);
    win.status_set(fmt::format("Cut \"{}\" - paste with Ctrl+V (not on disk until saved)", first), "ok");
  });
}

void GridView::where_used_selected() {
  win.where_used([this] { return _target(); });
}

// Ctrl+C copies the selected entries, or the whole bank when no entry is selected and the bank has
// entries.
void GridView::key_copy() {
  if (!selection().entries.empty()) {
    copy_selected();
    return;
  }
  auto bk = bank();
  if (bk && !bk->entries.empty()) copy_bank();
}

// Source views never paste, delete, cut or rename.
void GridView::key_paste() {
  if (source_mode) return;
  // With a selection, pastes at the first selected slot; without, into the bank.
  if (!selected_slots.empty())
    paste_here();
  else
    paste_into_bank();
}

// Only a selection that holds entries is deleted.
void GridView::key_delete() {
  if (source_mode) return;
  if (!selection().entries.empty()) delete_selected();
}

void GridView::key_cut() {
  if (source_mode) return;
  if (!selection().entries.empty()) cut_selected();
}

void GridView::key_rename() {
  if (source_mode) return;
  if (!selection().entries.empty()) rename_selected();
}

void GridView::take_focus() {
  auto& ip = interp();
  // The focused widget, if any; an empty result means no widget has focus.
  const auto now = ip.try_call("focus");
  // Only a text field or list box gives the keyboard up; a grid widget that
  // has it keeps it.
  if (now && !now->str().empty()) {
    const auto cls = ip.try_call("winfo", "class", now->str());
    static const std::set<std::string, std::less<>> TYPING = {"Entry", "TEntry", "Text", "TCombobox", "Combobox",
                                                              "Spinbox", "TSpinbox", "Listbox"};
    // A class that cannot be read also leaves the focus where it is.
    if (!cls || !TYPING.contains(cls->str())) return;
  }
  // The view frame takes the focus when nothing has it or a text field had it.
  ip.try_call("focus", frame);
}

// Opens the slot menu at root coordinates x and y.
void GridView::context_menu(int x, int y, std::optional<int> slot) {
  // The slot is the given one when not 0, else the first selected slot, else 0.
  int sl = (slot && *slot != 0) ? *slot : (selected_slots.empty() ? 0 : selected_slots.front());
  const MenuBuilders& m = menu_builders();
  // Without a slot menu builder or a popup builder no menu opens.
  if (!m.slot_menu || !m.popup) return;
  // A builder may return no menu; then nothing opens.
  if (auto menu = m.slot_menu(*this, sl)) m.popup(*this, *menu, x, y);
}

// Binds the right-click variants of a flat button to fn.
void GridView::_bind_menu(FlatButton& w, std::function<void(int, int)> fn) {
  auto handler = [fn](int x, int y) {
    fn(x, y);
    // The break stops Tk's later tags from seeing the click.
    return std::string(tk::kBreak);
  };
  w.bind("<Button-3>", handler);
  w.bind("<Button-2>", handler);
  // On aqua, Control-click is a right click too.
  if (Dispatch::of(interp()).windowing == "aqua") w.bind("<Control-Button-1>", handler);
}

// Opens the menu of a bank button, when both builders are set.
void GridView::bank_menu_at(const BankDef& bd, int x, int y) {
  const MenuBuilders& m = menu_builders();
  if (!m.bank_menu || !m.popup) return;
  if (auto menu = m.bank_menu(*this, bd)) m.popup(*this, *menu, x, y);
}

// Opens the menu of a section tab, when both builders are set.
void GridView::tab_menu_at(const std::string& c, int x, int y) {
  const MenuBuilders& m = menu_builders();
  if (!m.tab_menu || !m.popup) return;
  if (auto menu = m.tab_menu(*this, c)) m.popup(*this, *menu, x, y);
}

// A double click on a tab copies the category only in compact source views whose host offers it.
void GridView::tab_double(const std::string& c) {
  if (source_mode && compact && win.offers_copy_category()) win.copy_category(c);
}

}  // namespace vantor::gui::grid_view
