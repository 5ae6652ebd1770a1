/*
 * Builds the Tk dialogs around SET entries: a window helper that owns a toplevel and everything
 * registered against it, a sample-size report listing each item's sounds with a total, a bank
 * picker of checkbuttons with quick-pick buttons and an optional grouping by category, and a
 * copy-options window of pill switches over a JSON state. Each dialog holds one
 * `detail::DialogWindow` and builds its widgets as children of that window's path, registering
 * callbacks through its `command` and `bind` so that `release` frees them, bindings before
 * commands. The picker and the options window read their switches from Tcl variables while open
 * and from saved values once closed, so a caller can still ask for the result after the window has
 * gone. The options window keeps a normalized snapshot of its starting state: OK hands
 * `result_state` to `on_apply`, and Cancel hands back the snapshot.
 */
#include "vantor/gui/entry_dialogs.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "vantor/i18n.h"
#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/numeric.h"
#include "vantor/operations.h"
#include "vantor/text.h"

namespace vantor::gui::entry_dialogs {
namespace {

using i18n::T;
using tk::Word;
using List = tk::Word::List;

// The named logger that every dialog in this file sends its debug lines and warnings to.
std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.entry_dialogs"); }

// A callback of a widget that returns nothing to Tcl.
template <class F>
std::function<std::string(const tk::Args&)> plain(F fn) {
  // Ignores the Tcl arguments and always returns an empty result, so a plain `void` lambda can
  // serve as a `-command` or a binding.
  return [fn = std::move(fn)](const tk::Args&) -> std::string {
    fn();
    return {};
  };
}

// Places `top` (already built) over the root: centred across, at a third of
// the free height down; with `size` the window also gets that size.
void place_over_root(tk::Interp& tk, const std::string& top, int w, int h, bool with_size) {
  // Idle tasks run first, so that the root's `winfo` geometry reflects any layout still pending
  // rather than what it was before.
  tk.call("update", "idletasks");
  const int64_t rx = tk.call("winfo", "rootx", ".").to_int();
  const int64_t ry = tk.call("winfo", "rooty", ".").to_int();
  const int64_t rw = tk.call("winfo", "width", ".").to_int();
  const int64_t rh = tk.call("winfo", "height", ".").to_int();
  // Example: a root at x=100 and 1000 wide with a 600-wide dialog gives x = 100 + 200 = 300; a
  // root 700 high with a 400-high dialog gives y = ry + 100. A dialog larger than the root gets an
  // offset clamped to 0, which lines it up with the root's top or left edge instead of moving it
  // past that edge.
  const int64_t x = rx + std::max<int64_t>(0, (rw - w) / 2);
  const int64_t y = ry + std::max<int64_t>(0, (rh - h) / 3);
  const std::string pos = fmt::format("+{}+{}", x, y);
  // With `with_size` the geometry is "WxH+X+Y"; without it only "+X+Y" is set, so the window keeps
  // the size it asks for.
  tk.call("wm", "geometry", top, with_size ? fmt::format("{}x{}{}", w, h, pos) : pos);
}


}  // namespace

// ================================================================ DialogWindow

namespace detail {

// The path nests under `parent`, or under the root when `parent` is "." or empty, so the root
// gives ".<name>" and ".top" gives ".top.<name>". `unique_name` keeps several open dialogs from
// colliding.
DialogWindow::DialogWindow(tk::Interp& tk_, const std::string& parent)
    : tk(tk_), path((parent == "." || parent.empty() ? "." : parent + ".") + tk_.unique_name("vtrdlg")) {
  tk.call("toplevel", path);
  // A binding on a toplevel also fires for each of its children, because they carry the toplevel's
  // tag, so only the event whose `%W` is the toplevel itself counts. `open_` makes sure the
  // release runs once, whichever way the window is closed.
  destroyed_ = tk.bind(path, "<Destroy>", {"%W"}, [this](const tk::Args& a) {
    if (!a.empty() && a[0] == path && open_) {
      open_ = false;
      release();
    }
  });
}

// `destroy` can throw a Tcl error when the widget or the interpreter is already gone; it is logged
// only. The `release` that follows still drops whatever is registered; after a normal close its
// containers are already empty.
DialogWindow::~DialogWindow() {
  try {
    destroy();
  } catch (const std::exception& e) {
    logger()->debug("closing a dialog: {}", e.what());
  }
  release();
}

void DialogWindow::destroy() {
  // Does nothing once closed, so a repeated Escape or Cancel, or the destructor after a close,
  // issues no second `destroy`.
  if (!open_) return;
  tk.call("destroy", path);
  // Normally `destroy` sets off the `<Destroy>` binding, which clears `open_` and releases; this
  // branch handles the case where that binding did not run.
  if (open_) {  // no <Destroy> came through
    open_ = false;
    release();
  }
}

void DialogWindow::release() {
  // `before_release` is swapped out for an empty function before it is called, so it runs at most
  // once. It runs while the variables still hold their Tcl values, which is when the bank picker
  // saves its ticks.
  if (before_release) std::exchange(before_release, {})();
  // Bindings first: they refer to the commands and to widgets that are gone.
  std::exchange(bindings_, {}).clear();
  // Commands go after the bindings that call them and before the variables are reset.
  std::exchange(commands_, {}).clear();
  // The variable objects stay (the dialog's fields point at them); only
  // their Tcl side goes.
  for (auto& v : bools_) v->reset();
  for (auto& v : strings_) v->reset();
}

// Registers a Tcl command owned by this window and returns its Tcl name for a `-command` option;
// the command lives until `release`.
std::string DialogWindow::command(std::function<std::string(const tk::Args&)> fn) {
  commands_.push_back(tk.command(std::move(fn)));
  return commands_.back().name();
}

// Same ownership as `command`: the binding stays registered until `release` takes it away.
void DialogWindow::bind(const std::string& tag, const std::string& event, std::vector<std::string> fields,
                        std::function<std::string(const tk::Args&)> fn) {
  bindings_.push_back(tk.bind(tag, event, std::move(fields), std::move(fn)));
}

// Each variable lives in its own `unique_ptr`, so the pointer returned stays valid while the
// vector grows. `release` only resets it, so pointers the dialog keeps stay usable for as long as
// this window object exists.
tk::BoolVar* DialogWindow::bool_var(bool initial) {
  bools_.push_back(std::make_unique<tk::BoolVar>(tk, initial));
  return bools_.back().get();
}

// Same ownership rule as `bool_var`, for text variables such as the style mode.
tk::StringVar* DialogWindow::string_var(const std::string& initial) {
  strings_.push_back(std::make_unique<tk::StringVar>(tk, initial));
  return strings_.back().get();
}

}  // namespace detail

// ================================================================ SampleSizeDialog

namespace {

// The grid weight and minimum pixel width of one column of the sample-size table.
struct Column {
  int weight;
  int minsize;
};
// One entry per column, in the order of `HEADINGS` and of each row's six values: number, track,
// name, position, size and exists. The number column has weight 0, so it never takes extra width;
// the others share extra width in the ratio 1:3:3:2:3.
constexpr std::array<Column, 6> SAMPLE_COLUMNS = {{{0, 24}, {1, 50}, {3, 110}, {3, 110}, {2, 74}, {3, 110}}};

}  // namespace

// Builds the whole report at once from `infos`. Each entry is an item with its sound rows, and the
// view is read-only apart from the Save Report button. The title is `options.title`; without one
// it is the item's name for a single item, or "N items" otherwise.
SampleSizeDialog::SampleSizeDialog(tk::Interp& tk, std::shared_ptr<SetStore> src_, std::vector<ItemInfo> infos_,
                                   SampleSizeOptions options)
    : src(std::move(src_)), dst(std::move(options.dst)), infos(std::move(infos_)), window_(tk, ".") {
  top = window_.path;
  // With no items the kind text comes from "STY", so the head can still be built.
  const std::string cat = infos.empty() ? "STY" : infos.front().cat;
  std::string subject = options.title;
  if (subject.empty()) subject = infos.size() == 1 ? infos.front().item : fmt::format("{} items", infos.size());
  head = fmt::format("{} - {}", subject, sample_info::kind_for(cat));
  tk.call("wm", "title", top, head);
  tk.call(top, "configure", "-bg", WIN);

  const auto [w, h] = SIZE;
  // When placing over the root fails with a Tcl error, the window still gets its size, and the
  // window manager decides where it goes.
  try {
    place_over_root(tk, top, w, h, true);
  } catch (const tk::TclError&) {
    tk.call("wm", "geometry", top, fmt::format("{}x{}", w, h));
  }
  // The user may resize the window, but only between 400x240 and 620x480.
  tk.call("wm", "minsize", top, 400, 240);
  tk.call("wm", "maxsize", top, 620, 480);
  tk.call("wm", "resizable", top, 1, 1);

  // Header: Save Report and the head text.
  const std::string header = top + ".head";
  tk.call("frame", header, "-bg", HEAD);
  tk.call("pack", header, "-side", "top", "-fill", "x");
  save_btn = header + ".save";
  // `on_save` is copied into the lambda. When it is empty, the button does nothing.
  tk.call("button", save_btn, "-text", "☰  Save Report", "-command", window_.command(plain([fn = options.on_save] {
            if (fn) fn();
          })),
          "-relief", "flat", "-bd", 0, "-bg", HEAD, "-fg", "#e57373", "-activebackground", HEAD, "-activeforeground",
          ORANGE, "-cursor", "hand2");
  tk.call("pack", save_btn, "-side", "left", "-padx", 6, "-pady", 4);
  tk.call("label", header + ".title", "-text", head, "-bg", HEAD, "-fg", "#ffffff", "-font",
          List{"TkDefaultFont", 10, "bold"}, "-pady", 5);
  // The title is centred in the space left after the button, with 90 px of padding on its right
  // side only.
  tk.call("pack", header + ".title", "-side", "left", "-expand", 1, "-padx", List{0, 90});

  // The footer goes before the body, so that it stays when the window shrinks.
  const std::string foot = top + ".foot";
  tk.call("frame", foot, "-bg", WIN);
  tk.call("pack", foot, "-side", "bottom", "-fill", "x");

  const std::string body = top + ".body";
  tk.call("frame", body, "-bg", WIN);
  tk.call("pack", body, "-fill", "both", "-expand", 1);
  const std::string cv = body + ".cv";
  const std::string sb = body + ".sb";
  // The canvas and the scrollbar are wired both ways: the canvas reports its view to the scrollbar
  // through `-yscrollcommand`, and the scrollbar moves the canvas through `yview`.
  tk.call("canvas", cv, "-bg", WIN, "-highlightthickness", 0, "-bd", 0, "-yscrollcommand", List{sb, "set"});
  tk.call("ttk::scrollbar", sb, "-orient", "vertical", "-command", List{cv, "yview"});
  tk.call("pack", sb, "-side", "right", "-fill", "y");
  tk.call("pack", cv, "-side", "left", "-fill", "both", "-expand", 1);

  const std::string grid = cv + ".grid";
  tk.call("frame", grid, "-bg", WIN);
  // The table frame becomes a canvas window item anchored at the top-left corner. Its item id is
  // kept so that the canvas `<Configure>` binding can set its width.
  const std::string item = tk.call(cv, "create", "window", 0, 0, "-window", grid, "-anchor", "nw").str();
  // Each time the table changes size, the scroll region is reset to the bounding box of every
  // item, so scrolling reaches the last row.
  window_.bind(grid, "<Configure>", {}, plain([&tk, cv] {
                 tk.call(cv, "configure", "-scrollregion", tk.call(cv, "bbox", "all").obj());
               }));
  // When the canvas is resized, the embedded table is stretched to the canvas's new width `%w`, so
  // the weighted columns follow the window. An event with no arguments changes nothing.
  window_.bind(cv, "<Configure>", {"%w"}, [&tk, cv, item](const tk::Args& a) -> std::string {
    if (!a.empty()) tk.call(cv, "itemconfigure", item, "-width", a[0]);
    return {};
  });

  // Every column gets its weight, its minimum width and a bold heading in row 0.
  for (int c = 0; c < 6; ++c) {
    tk.call("grid", "columnconfigure", grid, c, "-weight", SAMPLE_COLUMNS[c].weight, "-minsize",
            SAMPLE_COLUMNS[c].minsize);
    const std::string lab = fmt::format("{}.h{}", grid, c);
    tk.call("label", lab, "-text", HEADINGS[c], "-bg", HEAD, "-fg", "#ffffff", "-font",
            List{"TkDefaultFont", 9, "bold"}, "-pady", 4);
    tk.call("grid", lab, "-row", 0, "-column", c, "-sticky", "nsew", "-padx", List{0, 1}, "-pady", List{0, 1});
  }

  // Each label is named `.c<row>_<col>`, which stays unique because `r` only grows. The 1-pixel
  // right and bottom padding leaves gaps through which the table frame's background shows between
  // cells.
  auto cell = [&](int r, int c, const std::string& text, std::string_view bg = ROW, std::string_view fg = "#e0e0e0") {
    const std::string lab = fmt::format("{}.c{}_{}", grid, r, c);
    tk.call("label", lab, "-text", text, "-bg", bg, "-fg", fg, "-pady", 2);
    tk.call("grid", lab, "-row", r, "-column", c, "-sticky", "nsew", "-padx", List{0, 1}, "-pady", List{0, 1});
  };

  // `n` counts the sounds across all items and feeds the first column and the footer. `r` is the
  // grid row: it starts under the headings and also moves down for each group heading.
  int n = 0;
  int r = 1;
  // With more than one item, each item gets a full-width heading row "item  (bank slot)" above its
  // sounds. A single item's sounds follow the headings directly.
  const bool grouped = infos.size() > 1;
  for (const auto& info : infos) {
    if (grouped) {
      const std::string lab = fmt::format("{}.g{}", grid, r);
      tk.call("label", lab, "-text", fmt::format("{}  ({} {})", info.item, info.bank, info.slot), "-bg", WIN, "-fg",
              ORANGE, "-anchor", "w", "-padx", 6);
      tk.call("grid", lab, "-row", r, "-column", 0, "-columnspan", 6, "-sticky", "ew");
      ++r;
    }
    for (const auto& sound : info.rows) {
      ++n;
      // `exists` has three states. Unknown shows "—" in the default cell colours; true shows "Yes"
      // and false shows "No", each on its own background with white text.
      const std::string exists = !sound.exists ? "—" : *sound.exists ? "Yes" : "No";
      std::array<std::string, 6> values = {std::to_string(n), sound.track, sound.name, sound.pos,
                                           sample_info::size_text(sound.sample_bytes), exists};
      for (int c = 0; c < 5; ++c) cell(r, c, values[c]);
      if (!sound.exists)
        cell(r, 5, values[5]);
      else
        cell(r, 5, values[5], *sound.exists ? YES : NO, "#ffffff");
      // `rows` keeps the six texts of each sound in table order, the same values the cells show.
      rows.push_back(std::move(values));
      ++r;
    }
  }

  // With no sounds at all, a message is placed over the body at 40% of its height instead of any
  // rows; the headings stay.
  if (n == 0) {
    empty = body + ".empty";
    tk.call("label", empty, "-text", "No User Sounds linked — Factory ROM sounds only.", "-bg", WIN, "-fg",
            "#e0e0e0");
    tk.call("place", empty, "-relx", 0.5, "-rely", 0.4, "-anchor", "center");
  }

  // With no size known at all the total is not known either.
  bool any_known = false;
  // `any_known` becomes true as soon as one sound has a known size. For example, one unknown size
  // and one of 1000 bytes still show the total from `totals(infos).first`, while all unknown pass
  // `nullopt` to `size_text`. With no sounds at all the total is still shown.
  for (const auto& info : infos)
    for (const auto& sound : info.rows) any_known = any_known || sound.sample_bytes.has_value();
  const std::string size = sample_info::size_text(
      any_known || n == 0 ? std::optional<int64_t>(sample_info::totals(infos).first) : std::nullopt);
  // `footer` keeps both lines as plain text, apart from the labels that show them.
  footer = {fmt::format("Sound Count:  {}", n), fmt::format("Total Size:  {}", size)};
  const std::array<std::pair<std::string, std::string>, 2> pairs = {{{"Sound Count:", std::to_string(n)},
                                                                     {"Total Size:", size}}};
  // Each pair becomes a bold caption and a white value label, packed left to right; the 24 px
  // after each value separates the two pairs.
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string cap = fmt::format("{}.k{}", foot, i);
    const std::string val = fmt::format("{}.v{}", foot, i);
    tk.call("label", cap, "-text", pairs[i].first, "-bg", WIN, "-fg", ORANGE, "-font",
            List{"TkDefaultFont", 9, "bold"});
    tk.call("pack", cap, "-side", "left", "-padx", List{8, 4}, "-pady", 5);
    tk.call("label", val, "-text", pairs[i].second, "-bg", WIN, "-fg", "#ffffff");
    tk.call("pack", val, "-side", "left", "-padx", List{0, 24});
  }

  // Escape closes the window; the dialog object itself stays alive.
  window_.bind(top, "<Escape>", {}, plain([this] { window_.destroy(); }));
}

// ================================================================ BankPickDialog

namespace {

// The order of the grouped picker's category sections. Categories not listed here follow, in the
// order in which their first bank appears.
constexpr std::array<std::string_view, 4> GROUP_ORDER = {"STY", "PRF", "PAD", "PCG"};

}  // namespace

// Lists `banks` as checkbuttons, either one per line or grouped by category. Quick buttons set
// many ticks at once; Continue passes the ticked banks to `on_ok` after the window closes, and
// Cancel only closes.
BankPickDialog::BankPickDialog(tk::Interp& tk, Banks banks_, std::function<void(Banks)> on_ok_,
                               BankPickOptions options)
    : banks(std::move(banks_)), on_ok(std::move(on_ok_)), window_(tk, ".") {
  top = window_.path;
  // Copies each tick into `closed_ticks_` while the Tcl variables still exist, so `chosen()` can
  // still answer after the close, for example inside `on_ok`, which runs after `destroy`. A null
  // variable is saved as false.
  window_.before_release = [this] {
    closed_ticks_.clear();
    for (auto* v : vars) closed_ticks_.push_back(v && v->get());
  };
  tk.call("wm", "title", top, options.title.empty() ? T("merge_copy_banks_title") : options.title);

  const std::string body = top + ".body";
  // The grouped layout uses tighter padding than the plain list.
  tk.call("ttk::frame", body, "-padding", options.grouped ? 8 : 12);
  tk.call("pack", body, "-fill", "both", "-expand", 1);
  if (options.grouped)
    build_grouped(body, options);
  else
    build_plain(body, options);

  const std::string quick = body + ".quick";
  tk.call("ttk::frame", quick);
  tk.call("pack", quick, "-fill", "x", "-pady", List{8, 0});
  // The Fav and User quick buttons appear only when at least one STYLE bank is in the list,
  // because `pick` compares those keys with `sty_bank_kind`, which it applies only to STY banks.
  const bool any_style = std::any_of(banks.begin(), banks.end(), [](const auto& b) { return b->cat == "STY"; });
  std::vector<std::pair<std::string, std::string>> quick_keys = {{"all", "merge_copy_banks_all"},
                                                                  {"none", "merge_copy_banks_none"}};
  if (any_style) {
    quick_keys.emplace_back("fav", "merge_copy_banks_fav");
    quick_keys.emplace_back("user", "merge_copy_banks_user");
  }
  for (const auto& [which, key] : quick_keys) {
    const std::string btn = quick + "." + which;
    tk.call("ttk::button", btn, "-text", T(key), "-command", window_.command(plain([this, w = which] { pick(w); })));
    // The buttons run All, None, Fav, User; None and User get 4 px on each side, which keeps each
    // button apart from its neighbours.
    if (which == "none" || which == "user")
      tk.call("pack", btn, "-side", "left", "-padx", 4);
    else
      tk.call("pack", btn, "-side", "left");
    // `quick_buttons` records the keys of the buttons shown, in the order they appear.
    quick_buttons.push_back(which);
  }

  const std::string act = body + ".act";
  tk.call("ttk::frame", act);
  tk.call("pack", act, "-fill", "x", "-pady", List{options.grouped ? 6 : 10, 0});
  // Packed from the right: Continue goes to the far right first, then Cancel to its left.
  tk.call("ttk::button", act + ".continue", "-text", T("merge_copy_banks_continue"), "-style", "Accent.TButton",
          "-command", window_.command(plain([this] { ok(); })));
  tk.call("pack", act + ".continue", "-side", "right");
  tk.call("ttk::button", act + ".cancel", "-text", T("merge_copy_banks_cancel"), "-command",
          window_.command(plain([this] { cancel(); })));
  tk.call("pack", act + ".cancel", "-side", "right", "-padx", 4);

  // An empty label that `ok()` fills in when Continue is pressed with nothing ticked.
  msg = body + ".msg";
  tk.call("ttk::label", msg, "-text", "");
  tk.call("pack", msg, "-anchor", "w");

  // Escape is Cancel.
  window_.bind(top, "<Escape>", {}, plain([this] { cancel(); }));
  // Placement comes after every widget is built: idle tasks run so that `reqwidth` and `reqheight`
  // are final, and only the position is set, so the window keeps the size it asks for. Tcl errors
  // here are only logged.
  try {
    if (options.grouped) tk.call("wm", "resizable", top, 1, 1);
    tk.call("update", "idletasks");
    const int w = static_cast<int>(tk.call("winfo", "reqwidth", top).to_int());
    const int h = static_cast<int>(tk.call("winfo", "reqheight", top).to_int());
    place_over_root(tk, top, w, h, false);
  } catch (const tk::TclError& e) {
    logger()->debug("placing the bank pick window: {}", e.what());
  }
}

// "all" ticks every bank. Any other `preselect` ticks a bank only when its `sty_bank_kind` equals
// that value exactly.
bool BankPickDialog::ticked_at_start(const BankFile& bank, const std::string& preselect) const {
  return preselect == "all" || operations::sty_bank_kind(bank.filename, bank.model) == preselect;
}

// Builds a canvas with a scrollbar inside `frame`, embeds a frame called `name` in it, and returns
// that frame's path for the rows. It also stores the canvas in `cv`, which `_wheel` and the
// builders use. The canvas background comes from the TFrame style; when that lookup fails or is
// empty, it falls back to the toplevel's `-bg`.
std::string BankPickDialog::_scroll_list(const std::string& frame, const std::string& name, bool fit_width) {
  auto& tk = window_.tk;
  tk.call("ttk::frame", frame);
  tk.call("pack", frame, "-fill", "both", "-expand", 1);
  std::string bg;
  if (auto r = tk.try_call("ttk::style", "lookup", "TFrame", "-background")) bg = r->str();
  if (bg.empty()) bg = tk.call(top, "cget", "-bg").str();
  cv = frame + ".cv";
  const std::string sb = frame + ".sb";
  tk.call("canvas", cv, "-highlightthickness", 0, "-borderwidth", 0, "-background", bg);
  tk.call("ttk::scrollbar", sb, "-orient", "vertical", "-command", List{cv, "yview"});
  tk.call(cv, "configure", "-yscrollcommand", List{sb, "set"});
  tk.call("pack", sb, "-side", "right", "-fill", "y");
  tk.call("pack", cv, "-side", "left", "-fill", "both", "-expand", 1);
  const std::string inner = cv + "." + name;  // a child of the canvas, which clips it
  tk.call("ttk::frame", inner);
  tk.call(cv, "create", "window", 0, 0, "-window", inner, "-anchor", "nw");
  // Every resize of the inner frame resets the scroll region. With `fit_width`, the canvas also
  // takes the inner frame's requested width, so the plain list is as wide as its longest line.
  window_.bind(inner, "<Configure>", {}, plain([&tk, c = cv, inner, fit_width] {
                 tk.call(c, "configure", "-scrollregion", tk.call(c, "bbox", "all").obj());
                 if (fit_width) tk.call(c, "configure", "-width", tk.call("winfo", "reqwidth", inner).obj());
               }));
  // The wheel scrolls the list wherever the pointer is in the dialog; X11
  // sends the wheel as buttons 4 and 5.
  window_.bind(top, "<MouseWheel>", {"%D"}, [this](const tk::Args& a) -> std::string {
    // A `%D` that does not parse becomes 0, which `wheel_units` turns into one unit down.
    if (!a.empty()) _wheel(static_cast<int>(numeric::parse_int(a[0]).value_or(0)));
    return {};
  });
  // One X11 wheel notch counts as a delta of ±120, the same as one Windows notch.
  window_.bind(top, "<Button-4>", {}, plain([this] { _wheel(120); }));
  window_.bind(top, "<Button-5>", {}, plain([this] { _wheel(-120); }));
  return inner;
}

// One checkbutton per bank, in the order of `banks`, under a wrapped intro line.
void BankPickDialog::build_plain(const std::string& body, const BankPickOptions& options) {
  auto& tk = window_.tk;
  tk.call("ttk::label", body + ".intro", "-text", T("merge_copy_banks_intro"), "-wraplength", 420, "-justify",
          "left");
  tk.call("pack", body + ".intro", "-anchor", "w", "-pady", List{0, 8});
  // A long list scrolls in a canvas of a few rows (the wheel anywhere in the
  // window scrolls it), so that the window and its buttons fit the screen.
  constexpr size_t MAX_PLAIN_ROWS = 14;
  // Up to 14 banks sit in a plain frame that takes the full height; more go into a scrolling
  // canvas sized to 14 rows.
  const bool scrolls = banks.size() > MAX_PLAIN_ROWS;
  std::string list = body + ".list";
  if (!scrolls) {
    tk.call("ttk::frame", list);
    tk.call("pack", list, "-fill", "both", "-expand", 1);
  } else {
    list = _scroll_list(body + ".scroll", "list", true);
  }
  for (size_t i = 0; i < banks.size(); ++i) {
    const auto& b = *banks[i];
    // `vars[i]` belongs to `banks[i]`; each variable starts ticked according to the preselection.
    auto* var = window_.bool_var(ticked_at_start(b, options.preselect));
    vars.push_back(var);
    // The line shows the category label, the file name and the translated count with `n` set to
    // the number of entries.
    const std::string text =
        fmt::format("{}  ·  {}   ({})", models::cat_label(b.cat), b.filename,
                    T("merge_copy_banks_count", {{"n", static_cast<int64_t>(b.entries.size())}}));
    const std::string chk = fmt::format("{}.b{}", list, i);
    tk.call("ttk::checkbutton", chk, "-text", text, "-variable", var->name());
    tk.call("pack", chk, "-anchor", "w");
  }
  // Idle tasks run first so that the first row's `reqheight` is known. The canvas is then 14 rows
  // high, for example 14 × 24 px = 336 px, and as wide as the list. `list_rows` records the number
  // of banks.
  if (scrolls) {
    list_rows = static_cast<int>(banks.size());
    tk.call("update", "idletasks");
    const int64_t row = tk.call("winfo", "reqheight", fmt::format("{}.b0", list)).to_int();
    tk.call(cv, "configure", "-height", row * static_cast<int64_t>(MAX_PLAIN_ROWS), "-width",
            tk.call("winfo", "reqwidth", list).to_int());
  }
}

// Lays out a bold checkbutton per category with its banks in three columns under it. The two ttk
// styles are configured by name for the whole interpreter, so they change only widgets that use
// those style names.
void BankPickDialog::build_grouped(const std::string& body, const BankPickOptions& options) {
  auto& tk = window_.tk;
  tk.call("ttk::style", "configure", "SmallPick.TCheckbutton", "-font", List{"Segoe UI", 8});
  tk.call("ttk::style", "configure", "GroupPick.TCheckbutton", "-font", List{"Segoe UI", 9, "bold"});
  tk.call("ttk::label", body + ".intro", "-text", T("merge_copy_banks_intro"), "-wraplength", 400, "-justify", "left",
          "-font", List{"Segoe UI", 8});
  tk.call("pack", body + ".intro", "-anchor", "w", "-pady", List{0, 4});
  const std::string inner = _scroll_list(body + ".outer", "inner", false);

  // Categories from `GROUP_ORDER` come first, but only those present in the list; any other
  // category is added once, in first-seen order.
  std::vector<std::string> order;
  for (auto code : GROUP_ORDER)
    if (std::any_of(banks.begin(), banks.end(), [&](const auto& b) { return b->cat == code; }))
      order.emplace_back(code);
  for (const auto& b : banks)
    if (std::find(order.begin(), order.end(), b->cat) == order.end()) order.push_back(b->cat);

  // The walk goes group by group rather than in list order, so `vars` is sized first and filled by
  // bank index. Every bank falls into exactly one group, so no entry stays null.
  vars.assign(banks.size(), nullptr);
  int counter = 0;
  for (size_t g = 0; g < order.size(); ++g) {
    const std::string& cat = order[g];
    std::vector<size_t> members;
    for (size_t i = 0; i < banks.size(); ++i)
      if (banks[i]->cat == cat) members.push_back(i);
    // The group tick starts false; `_sync_groups` at the end sets it from its members.
    auto* gv = window_.bool_var(false);
    group_vars.emplace_back(cat, gv);
    const std::string gchk = fmt::format("{}.g{}", inner, g);
    tk.call("ttk::checkbutton", gchk, "-style", "GroupPick.TCheckbutton", "-text",
            fmt::format("{}  ({})", models::cat_label(cat), members.size()), "-variable", gv->name(), "-command",
            window_.command(plain([this, cat] { _tick_group(cat); })));
    tk.call("grid", gchk, "-row", counter, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady",
            List{counter == 0 ? 0 : 6, 1});
    ++counter;
    // One command per group is shared by that group's bank checkbuttons. Any bank click re-checks
    // every group's tick.
    const std::string sync = window_.command(plain([this] { _sync_groups(); }));
    for (size_t j = 0; j < members.size(); ++j) {
      const size_t i = members[j];
      const auto& b = *banks[i];
      auto* var = window_.bool_var(ticked_at_start(b, options.preselect));
      vars[i] = var;
      const std::string chk = fmt::format("{}.b{}", inner, i);
      tk.call("ttk::checkbutton", chk, "-style", "SmallPick.TCheckbutton", "-text",
              fmt::format("{} ({})", b.filename, b.entries.size()), "-variable", var->name(), "-command", sync);
      // Member j sits at row `counter + j/3`, column `j%3`. For example, 7 members fill rows
      // counter to counter+2 in the columns 0,1,2,0,1,2,0.
      tk.call("grid", chk, "-row", counter + static_cast<int>(j / 3), "-column", static_cast<int>(j % 3), "-sticky",
              "w", "-padx", List{14, 6});
    }
    // `(n + 2) / 3` rounds up: 7 members take 3 rows, 3 take 1 and 0 take none.
    counter += static_cast<int>((members.size() + 2) / 3);
  }
  // `list_rows` counts grid rows, group headings included.
  list_rows = counter;
  _sync_groups();
  // The canvas is 430 px wide and 22 px high per row plus 10, up to 300 px. For example, 5 rows
  // give 120 px; 20 rows would give 450, so the canvas stops at 300 and the rest scrolls.
  tk.call(cv, "configure", "-width", 430, "-height", std::min(22 * counter + 10, 300));
}

// Turns a wheel delta, in steps of 120 per notch, into canvas units; a positive delta scrolls up.
// For example, 120 gives -1 and -240 gives 2. A delta smaller than one notch, such as 60, still
// moves one unit (-1), and 0 gives 1.
int BankPickDialog::wheel_units(int delta) {
  int n = -delta / 120;  // C++ division truncates toward zero
  if (n == 0) n = delta > 0 ? -1 : 1;
  return n;
}

void BankPickDialog::_wheel(int delta) {
  // Does nothing for a short plain list that has no canvas, or once the window is closed.
  // `try_call` keeps a vanished canvas from throwing.
  if (cv.empty() || !is_open()) return;
  window_.tk.try_call(cv, "yview", "scroll", wheel_units(delta), "units");
}

// Sets every bank of the clicked category to the group checkbutton's new value; null variables are
// skipped.
void BankPickDialog::_tick_group(const std::string& cat) {
  for (const auto& [code, gv] : group_vars) {
    if (code != cat) continue;
    const bool v = gv->get();
    for (size_t i = 0; i < banks.size(); ++i)
      if (banks[i]->cat == cat && vars[i]) vars[i]->set(v);
  }
}

// A group is ticked only when all of its banks are. The inner loop stops at the first unticked
// bank.
void BankPickDialog::_sync_groups() {
  for (const auto& [cat, gv] : group_vars) {
    bool all = true;
    for (size_t i = 0; i < banks.size() && all; ++i)
      if (banks[i]->cat == cat && vars[i] && !vars[i]->get()) all = false;
    gv->set(all);
  }
}

// "all" ticks every bank and "none" clears them all. "fav" or "user" ticks only the STY banks of
// that kind and clears every other bank, non-STY ones included. The group ticks are then brought
// in line.
void BankPickDialog::pick(std::string_view which) {
  if (!is_open()) return;
  for (size_t i = 0; i < banks.size(); ++i) {
    bool v = false;
    if (which == "all")
      v = true;
    else if (which != "none")
      v = banks[i]->cat == "STY" && operations::sty_bank_kind(banks[i]->filename, banks[i]->model) == which;
    if (vars[i]) vars[i]->set(v);
  }
  if (!group_vars.empty()) _sync_groups();
}

// Keeps the order of `banks`. While open it reads the variables; once closed it uses the ticks
// saved by `before_release`, and a bank without a saved tick counts as unticked.
Banks BankPickDialog::chosen() const {
  Banks out;
  for (size_t i = 0; i < banks.size(); ++i)
    if (is_open() ? vars[i] && vars[i]->get() : i < closed_ticks_.size() && closed_ticks_[i]) out.push_back(banks[i]);
  return out;
}

// With nothing ticked, the message appears and the window stays open, so the user can tick
// something and press Continue again.
void BankPickDialog::ok() {
  if (!is_open()) return;
  Banks choice = chosen();
  if (choice.empty()) {
    window_.tk.call(msg, "configure", "-text", T("merge_copy_banks_none_sel"));
    return;
  }
  // The window goes first; the callback may drop this dialog.
  auto fn = on_ok;
  window_.destroy();
  if (fn) fn(std::move(choice));
}

// Closes without calling `on_ok`. The ticks at closing are still saved, so `chosen()` can report
// them.
void BankPickDialog::cancel() { window_.destroy(); }

// ================================================================ CopyPrefsDialog

namespace {

// The background of the option pages and the background of the whole options window.
constexpr std::string_view PAGE_BG = "#141414";
constexpr std::string_view WINDOW_BG = "#111111";

// One switch row of the options: its caption, the top-level state key its pill is bound to, and
// `red_on`, which gives the pill a different colour when it is on.
struct OptionRow {
  std::string_view caption;
  std::string_view key;
  bool red_on;
};

// The option switches of the STYLE page: four in the left column, two in the right.
constexpr std::array<OptionRow, 6> STYLE_OPTIONS = {{
    {"Do not Copy Muted Sounds", "do_not_muted", true},
    {"Do Not copy ZERO Volume Sounds", "do_not_zero_volume", false},
    {"Do Not copy a Sound from an Empty Track", "do_not_empty_track", false},
    {"reMAP Missing USER Sound to Factory", "remap_missing_to_factory", false},
    {"reMAP to Factory Sound", "remap_to_factory", false},
    {"Change Volume to ZERO", "change_volume_to_zero", false},
}};

// The PERFORMANCE page's: three left, two right.
constexpr std::array<OptionRow, 5> PERF_OPTIONS = {{
    {"Do not Copy Muted Sounds", "do_not_muted", true},
    {"Do Not copy ZERO Volume Sounds", "do_not_zero_volume", false},
    {"reMAP Missing USER Sound to Factory", "remap_missing_to_factory", false},
    {"reMAP to Factory Sound", "remap_to_factory", false},
    {"Change Volume to ZERO", "change_volume_to_zero", false},
}};

// One row of element switches on the Variation view: its heading and the element keys in display
// order.
struct ElementGroup {
  std::string_view heading;
  std::vector<std::string_view> keys;
};

// Built once on the first call, as a function-local static, and shared by every dialog after that.
const std::vector<ElementGroup>& element_groups() {
  static const std::vector<ElementGroup> groups = {
      {"INTRO 1-3", {"INTRO1", "INTRO2", "COUNTIN"}},
      {"VARIATION 1-4", {"VAR1", "VAR2", "VAR3", "VAR4"}},
      {"FILL 1-4", {"FILL1", "FILL2", "BREAK"}},
      {"END 1-3", {"END1", "END2", "END3"}},
  };
  return groups;
}

// Looks the key up in `copy_prefs::ELEMENT_LABEL` and falls back to the key itself when it has no
// label there.
std::string_view element_label(std::string_view key) {
  for (const auto& [name, label] : copy_prefs::ELEMENT_LABEL)
    if (name == key) return label;
  return key;
}

// "UPPER1" -> "UPPER 1"; "LOWER" stays.
std::string perf_caption(std::string_view key) {
  // Only the last character is checked; an empty key stays empty.
  std::string out(key);
  if (!out.empty() && std::isdigit(static_cast<unsigned char>(out.back()))) out.insert(out.size() - 1, " ");
  return out;
}

// Rows of a pill and its caption; `left` rows put the pill first.
void option_rows(tk::Interp& tk, CopyPrefsDialog& d, const std::string& col, bool left,
                 const std::vector<OptionRow>& rows, const std::string& prefix) {
  // Each row is a frame named `<prefix><i>` holding a pill bound to the top-level key
  // `rows[i].key` and its caption. Left rows hug the west edge with the pill first; right rows hug
  // the east edge and pack from the right, so the pill ends up at the outer edge.
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string row = fmt::format("{}.{}{}", col, prefix, i);
    tk.call("frame", row, "-bg", PAGE_BG);
    tk.call("pack", row, "-anchor", left ? "w" : "e", "-pady", 1);
    const std::string pill = d._pill(row, {std::string(rows[i].key)}, rows[i].red_on);
    tk.call("label", row + ".cap", "-text", rows[i].caption, "-bg", PAGE_BG, "-fg", "#EDEDED", "-font",
            List{"Segoe UI", 8});
    if (left) {
      tk.call("pack", pill, "-side", "left");
      tk.call("pack", row + ".cap", "-side", "left", "-padx", 6);
    } else {
      tk.call("pack", row + ".cap", "-side", "right", "-padx", 6);
      tk.call("pack", pill, "-side", "right");
    }
  }
}

}  // namespace

// Takes its callbacks from the window. The state comes from `copy_prefs_state` when the window
// provides one; otherwise `open` loads the saved state.
CopyPrefsDialog::CopyPrefsDialog(const CopyPrefsWindow& win) {
  _legacy = true;
  parent = ".";
  on_apply = win.apply_copy_prefs;
  live_auto_ = win.copy_prefs_live_auto;
  std::optional<State> given;
  if (win.copy_prefs_state) given = win.copy_prefs_state();
  open(win.root, given);
}

// The same `on_live_auto` is both kept and used as `live_auto_`, the function told about each
// change of the auto switch.
CopyPrefsDialog::CopyPrefsDialog(tk::Interp& tk, CopyPrefsOptions options) {
  parent = options.parent.empty() ? "." : options.parent;
  on_apply = std::move(options.on_apply);
  on_live_auto = std::move(options.on_live_auto);
  live_auto_ = on_live_auto;
  open(tk, options.state);
}

void CopyPrefsDialog::open(tk::Interp& tk, const std::optional<State>& given) {
  // normalize builds a new value, so neither copy shares anything with the caller's map.
  _snapshot = copy_prefs::normalize(given ? *given : copy_prefs::load_state());
  // `_snapshot` is never written after this, so Cancel can restore it. `state` is the working copy
  // that every switch writes into as it changes.
  state = _snapshot;
  window_ = std::make_unique<detail::DialogWindow>(tk, parent);
  top = window_->path;
  const auto [w, h] = SIZE;
  tk.call("wm", "title", top, "Copy Options");
  tk.call(top, "configure", "-bg", WINDOW_BG);
  // Unlike the other dialogs, a Tcl error from placing the window is not caught here and leaves
  // `open`.
  place_over_root(tk, top, w, h, true);
  // The minimum and maximum sizes are both the window's size, and resizing is off, so the layout
  // can rely on fixed dimensions.
  tk.call("wm", "minsize", top, w, h);
  tk.call("wm", "maxsize", top, w, h);
  tk.call("wm", "resizable", top, 0, 0);
  // The window is made transient to the toplevel of `parent`; if either call fails, it stays an
  // ordinary window.
  if (auto owner = tk.try_call("winfo", "toplevel", parent)) tk.try_call("wm", "transient", top, owner->str());
  // Closing from the title bar counts as Cancel, so the snapshot is applied again.
  tk.call("wm", "protocol", top, "WM_DELETE_WINDOW", window_->command(plain([this] { cancel(); })));

  // A state without `auto_related` starts with the auto switch on.
  auto_var = window_->bool_var(copy_prefs::truthy(state.value("auto_related", nlohmann::ordered_json(true))));
  auto_var->on_write([this](bool) {
    const auto listeners = auto_listeners_;  // a listener may add none, but stay safe
    for (const auto& fn : listeners) fn();
  });
  // `_auto_changed` is added before `_build` adds each page's banner repaint, so on every change
  // `state` and the pills are updated first.
  auto_listeners_.push_back([this] { _auto_changed(); });
  _build();
  // Escape is Cancel.
  window_->bind(top, "<Escape>", {}, plain([this] { cancel(); }));
  // The grab keeps the rest of the application from taking input while the window is open.
  // `try_call` is used because a grab can fail, for instance when the window is not yet viewable.
  tk.try_call("grab", "set", top);
}

// Walks the path with `at()`, which throws when any key is missing, so every path a switch uses
// must exist in the normalized state.
bool CopyPrefsDialog::_get(const Path& path) const {
  const nlohmann::ordered_json* node = &state;
  for (const auto& key : path) node = &node->at(key);
  return copy_prefs::truthy(*node);
}

// Every key but the last must already exist (`at()`); the last one is created or overwritten. An
// empty path changes nothing.
void CopyPrefsDialog::_set(const Path& path, bool val) {
  if (path.empty()) return;
  nlohmann::ordered_json* node = &state;
  for (size_t i = 0; i + 1 < path.size(); ++i) node = &node->at(path[i]);
  (*node)[path.back()] = val;
}

// Builds one clickable ON/Off label over a fresh variable. An empty path mirrors `auto_var` at
// creation and is stored nowhere. Several pills may share a path; they are kept in step through
// `_vars_by_path`.
std::string CopyPrefsDialog::_pill(const std::string& parent_w, const Path& path, bool red_on,
                                   std::function<void()> on_change) {
  auto& tk = window_->tk;
  auto* var = window_->bool_var(path.empty() ? auto_var->get() : _get(path));
  if (!path.empty()) {
    // `_vals` keeps the last variable made for each path, which `result_state` reads;
    // `_vars_by_path` keeps all of them, for syncing.
    _vals[path] = var;
    _vars_by_path[path].push_back(var);
  }
  const std::string lab = parent_w + "." + tk.unique_name("pill");
  tk.call("label", lab, "-text", "", "-font", List{"Segoe UI", 8, "bold"}, "-padx", 8, "-pady", 1, "-width", 4,
          "-cursor", "hand2", "-highlightthickness", 1, "-highlightbackground", "#555555");
  // While auto is off the click does nothing and stops there. Otherwise it flips the variable, and
  // the variable's write trace repaints the pill.
  window_->bind(lab, "<Button-1>", {}, [this, var](const tk::Args&) -> std::string {
    if (!auto_var->get()) return std::string(tk::kBreak);
    var->set(!var->get());
    return {};
  });
  // A pill shows ON only while both auto and its own value are on. The repaint writes the value
  // into `state`, then copies it to every other variable on the same path. `_syncing` stops the
  // copies' own repaints from copying again in a loop, and it is cleared before any error is
  // rethrown.
  auto repaint = [this, var, path, red_on, on_change, lab] {
    auto& t = window_->tk;
    const bool v = var->get();
    const bool live = auto_var->get();
    const bool on = live && v;
    const std::string_view bg = on ? (red_on ? "#C62828" : "#0E7C86") : "#2E2E2E";
    const std::string_view fg = on ? "#FFFFFF" : "#9A9A9A";
    // If Tcl rejects `-state` or `-disabledforeground`, the pill falls back to setting only its
    // text and colours.
    try {
      t.call(lab, "configure", "-text", on ? "ON" : "Off", "-bg", bg, "-fg", fg, "-disabledforeground", fg,
             "-state", live ? "normal" : "disabled", "-cursor", live ? "hand2" : "arrow");
    } catch (const tk::TclError&) {
      t.call(lab, "configure", "-text", on ? "ON" : "Off", "-bg", bg, "-fg", fg);
    }
    if (!path.empty()) {
      _set(path, v);
      if (!_syncing) {
        _syncing = true;
        try {
          for (auto* other : _vars_by_path[path])
            if (other != var && other->get() != v) other->set(v);
        } catch (...) {
          _syncing = false;
          throw;
        }
        _syncing = false;
      }
    }
    if (on_change) on_change();
  };
  var->on_write([repaint](bool) { repaint(); });
  // Recorded so that `_refresh_master` can repaint every pill when the auto switch flips.
  _pill_entries.push_back(PillEntry{.path = path, .var = var, .labs = {lab}, .red_on = red_on, .repaint = repaint});
  _pills[path].push_back(lab);
  repaint();
  return lab;
}

// Repaints every pill and every element when the auto switch changes. Both lists are copied first,
// and a repaint that throws is logged and skipped, so the others still update.
void CopyPrefsDialog::_refresh_master() {
  const auto pills = _pill_entries;
  for (const auto& p : pills) {
    try {
      p.repaint();
    } catch (const std::exception& e) {
      logger()->debug("repainting a pill: {}", e.what());
    }
  }
  const auto entries = _var_entries;
  for (const auto& e : entries) {
    try {
      e.repaint();
    } catch (const std::exception& ex) {
      logger()->debug("repainting an element: {}", ex.what());
    }
  }
}

// Stores the new auto value in `state`, repaints everything that depends on it, and reports it to
// `live_auto_` at once, without waiting for OK.
void CopyPrefsDialog::_auto_changed() {
  const bool v = auto_var->get();
  state["auto_related"] = v;
  _refresh_master();
  if (live_auto_) live_auto_(v);
}

// Builds a tab bar, then OK and the note at the bottom, then one page per tab, all stacked in the
// same grid cell of the body; `show_tab` raises the page to show.
void CopyPrefsDialog::_build() {
  auto& tk = window_->tk;
  const std::string bar = top + ".tabs";
  tk.call("frame", bar, "-bg", WINDOW_BG);
  tk.call("pack", bar, "-fill", "x", "-padx", 8, "-pady", List{8, 0});
  // Each tab label shows its page when clicked. `tab_btns` keeps the key, the label and the accent
  // colour for `show_tab` to colour.
  for (const auto& tab : TABS) {
    const std::string lab = bar + "." + text::lower(tab.key);
    tk.call("label", lab, "-text", tab.caption, "-font", List{"Segoe UI", 9, "bold"}, "-padx", 14, "-pady", 5,
            "-cursor", "hand2", "-highlightthickness", 1, "-highlightbackground", "#444444");
    tk.call("pack", lab, "-side", "left", "-padx", List{0, 3});
    window_->bind(lab, "<Button-1>", {}, plain([this, key = std::string(tab.key)] { show_tab(key); }));
    tab_btns.emplace_back(std::string(tab.key), std::pair{lab, std::string(tab.accent)});
  }

  // The note and OK are packed at the bottom first, so that no page can push
  // them out of the fixed-size window.
  const std::string okb = top + ".ok";
  tk.call("label", okb, "-text", "OK", "-bg", "#2B2B2B", "-fg", "#FFFFFF", "-font", List{"Segoe UI", 10, "bold"},
          "-padx", 34, "-pady", 7, "-cursor", "hand2", "-highlightthickness", 1, "-highlightbackground", "#555555");
  tk.call("pack", okb, "-side", "bottom", "-pady", List{2, 10});
  window_->bind(okb, "<Button-1>", {}, plain([this] { ok(); }));
  ok_btn = okb;
  not_wired_note = std::string(NOT_WIRED_NOTE);
  tk.call("label", top + ".note", "-text", not_wired_note, "-bg", WINDOW_BG, "-fg", "#FFB547", "-font",
          List{"Segoe UI", 7}, "-wraplength", 600, "-justify", "left");
  tk.call("pack", top + ".note", "-side", "bottom", "-fill", "x", "-padx", 10);

  const std::string body = top + ".body";
  tk.call("frame", body, "-bg", WINDOW_BG);
  tk.call("pack", body, "-fill", "both", "-expand", 1, "-padx", 8, "-pady", 6);
  // One grid cell with weight 1: every page overlaps the others and fills the body, and `raise`
  // decides which is seen.
  tk.call("grid", "rowconfigure", body, 0, "-weight", 1);
  tk.call("grid", "columnconfigure", body, 0, "-weight", 1);
  for (const auto& tab : TABS) {
    const std::string page = body + "." + text::lower(tab.key);
    tk.call("frame", page, "-bg", PAGE_BG, "-highlightthickness", 1, "-highlightbackground", tab.accent);
    tk.call("grid", page, "-row", 0, "-column", 0, "-sticky", "nsew");
    pages[std::string(tab.key)] = page;
    // Each page gets its accent stripe, its auto banner and its content frame, which is recorded
    // in `inner`.
    _auto_banner(page, tab.accent, tab.caption);
  }
  // `pages.at` throws unless "STY", "PRF" and "PCG" are among the tab keys.
  _build_style(pages.at("STY"));
  _build_perf(pages.at("PRF"));
  _build_sound(pages.at("PCG"));
  show_tab("STY");
}

// Builds the page's accent stripe, its title and its own auto pill. Each page has one, and all of
// them are repainted through `auto_listeners_`, so they always agree.
void CopyPrefsDialog::_auto_banner(const std::string& fr, std::string_view accent, std::string_view) {
  auto& tk = window_->tk;
  tk.call("frame", fr + ".stripe", "-bg", accent, "-width", 4);
  tk.call("pack", fr + ".stripe", "-side", "left", "-fill", "y");
  const std::string content = fr + ".content";
  tk.call("frame", content, "-bg", PAGE_BG);
  tk.call("pack", content, "-side", "left", "-fill", "both", "-expand", 1);
  tk.call("label", content + ".title", "-text", "AUTO SOUND COPY", "-bg", accent, "-fg", "#041018", "-font",
          List{"Segoe UI", 8, "bold"}, "-anchor", "w", "-padx", 6);
  tk.call("pack", content + ".title", "-fill", "x");
  const std::string row = content + ".autorow";
  tk.call("frame", row, "-bg", PAGE_BG);
  tk.call("pack", row, "-fill", "x", "-padx", 8, "-pady", 6);
  const std::string pill = row + ".pill";
  tk.call("label", pill, "-text", "", "-font", List{"Segoe UI", 8, "bold"}, "-padx", 8, "-pady", 1, "-width", 4,
          "-cursor", "hand2", "-highlightthickness", 1, "-highlightbackground", "#555555");
  tk.call("pack", pill, "-side", "left");
  tk.call("label", row + ".cap", "-text", "Automatically Copy Related USER Sounds", "-bg", PAGE_BG, "-fg", "#EDEDED",
          "-font", List{"Segoe UI", 9});
  tk.call("pack", row + ".cap", "-side", "left", "-padx", 8);
  // Clicking flips `auto_var`; its write trace then runs every listener, this banner's repaint
  // among them.
  window_->bind(pill, "<Button-1>", {}, plain([this] { auto_var->set(!auto_var->get()); }));
  auto repaint = [this, pill] {
    const bool on = auto_var->get();
    window_->tk.call(pill, "configure", "-text", on ? "ON" : "Off", "-bg", on ? "#0E7C86" : "#3A3A3A", "-fg",
                     "#FFFFFF");
  };
  auto_listeners_.push_back(repaint);
  repaint();
  auto_pills.push_back(pill);
  // Maps the page to its content frame, where the page builders look it up with `at`.
  inner[fr] = content;
}

// A bold heading with a unique name, packed across the given frame.
void CopyPrefsDialog::_section(const std::string& parent_w, std::string_view text, std::string_view) {
  auto& tk = window_->tk;
  const std::string lab = parent_w + "." + tk.unique_name("section");
  tk.call("label", lab, "-text", text, "-bg", PAGE_BG, "-fg", "#FFFFFF", "-font", List{"Segoe UI", 9, "bold"},
          "-anchor", "w");
  tk.call("pack", lab, "-fill", "x", "-padx", 10, "-pady", List{8, 4});
}

// Builds the STYLE page: a Style/Variation mode bar over two frames stacked in one grid cell. The
// Style frame holds the track pills, the STS and PAD boxes and the options; the Variation frame
// holds the element switches and their legend.
void CopyPrefsDialog::_build_style(const std::string& fr) {
  auto& tk = window_->tk;
  const std::string in = inner.at(fr);
  _section(in, "Copy STYLE Tracks User Sounds");

  const std::string bar = in + ".modebar";
  tk.call("frame", bar, "-bg", PAGE_BG);
  tk.call("pack", bar, "-fill", "x", "-padx", 10);
  style_mode = window_->string_var("Style");
  for (const std::string name : {"Style", "Variation"}) {
    const std::string lab = bar + "." + text::lower(name);
    tk.call("label", lab, "-text", name, "-font", List{"Segoe UI", 9, "bold"}, "-padx", 16, "-pady", 3, "-cursor",
            "hand2", "-highlightthickness", 1, "-highlightbackground", "#555555");
    // Packed from the right, so Style ends up at the far right with Variation to its left.
    tk.call("pack", lab, "-side", "right", "-padx", 2);
    window_->bind(lab, "<Button-1>", {}, plain([this, name] { _show_style_mode(name); }));
    _mode_btns[name] = lab;
  }

  const std::string host = in + ".host";
  tk.call("frame", host, "-bg", PAGE_BG);
  tk.call("pack", host, "-fill", "both", "-expand", 1);
  tk.call("grid", "rowconfigure", host, 0, "-weight", 1);
  tk.call("grid", "columnconfigure", host, 0, "-weight", 1);
  _style_frame = host + ".style";
  _var_frame = host + ".var";
  // Both frames share the same cell; `_show_style_mode` raises one of them over the other.
  for (const auto& f : {_style_frame, _var_frame}) {
    tk.call("frame", f, "-bg", PAGE_BG);
    tk.call("grid", f, "-row", 0, "-column", 0, "-sticky", "nsew");
  }

  // Tracks.
  const std::string tracks = _style_frame + ".tracks";
  tk.call("frame", tracks, "-bg", PAGE_BG);
  tk.call("pack", tracks, "-fill", "x", "-padx", 6, "-pady", 4);
  // One cell per style track, all in one grid row: a caption above a pill bound to
  // `style_tracks/<track>`.
  for (size_t i = 0; i < copy_prefs::STYLE_TRACKS.size(); ++i) {
    const std::string t(copy_prefs::STYLE_TRACKS[i]);
    const std::string cell = fmt::format("{}.c{}", tracks, i);
    tk.call("frame", cell, "-bg", PAGE_BG);
    tk.call("grid", cell, "-row", 0, "-column", static_cast<int>(i), "-padx", 3);
    tk.call("label", cell + ".cap", "-text", t, "-bg", "#222222", "-fg", "#EDEDED", "-font",
            List{"Segoe UI", 8, "bold"}, "-padx", 6, "-pady", 8, "-highlightthickness", 1, "-highlightbackground",
            "#444444");
    tk.call("pack", cell + ".cap");
    tk.call("pack", _pill(cell, {"style_tracks", t}), "-pady", 3);
  }

  // STS and PAD boxes.
  const std::string stspad = _style_frame + ".stspad";
  tk.call("frame", stspad, "-bg", PAGE_BG);
  tk.call("pack", stspad, "-fill", "x", "-padx", 6, "-pady", List{6, 0});
  // Each box has a title, a state key and a prefix for its cell names. The four cells bind pills
  // to `<key>/<PREFIX>1` through `<PREFIX>4`, for example `sts/STS1` through `pad_sounds/PAD4`.
  const std::array<std::array<std::string_view, 3>, 2> boxes = {{{"Copy STS User Sounds", "sts", "STS"},
                                                                  {"Copy PAD User Sounds", "pad_sounds", "PAD"}}};
  for (size_t k = 0; k < boxes.size(); ++k) {
    const std::string box = fmt::format("{}.b{}", stspad, k);
    tk.call("frame", box, "-bg", PAGE_BG);
    tk.call("grid", box, "-row", 0, "-column", static_cast<int>(k), "-padx", 6, "-sticky", "w");
    tk.call("label", box + ".title", "-text", boxes[k][0], "-bg", PAGE_BG, "-fg", "#FFFFFF", "-font",
            List{"Segoe UI", 8, "bold"});
    tk.call("pack", box + ".title", "-anchor", "w");
    tk.call("frame", box + ".cells", "-bg", PAGE_BG);
    tk.call("pack", box + ".cells");
    for (int j = 1; j <= 4; ++j) {
      const std::string name = fmt::format("{}{}", boxes[k][2], j);
      const std::string cell = fmt::format("{}.cells.c{}", box, j);
      tk.call("frame", cell, "-bg", PAGE_BG);
      tk.call("pack", cell, "-side", "left", "-padx", 2);
      tk.call("label", cell + ".cap", "-text", name, "-bg", PAGE_BG, "-fg", "#CCCCCC", "-font",
              List{"Segoe UI", 7, "bold"});
      tk.call("pack", cell + ".cap");
      tk.call("pack", _pill(cell, {std::string(boxes[k][1]), name}));
    }
  }

  // Options in two columns.
  const std::string opts = _style_frame + ".opts";
  tk.call("frame", opts, "-bg", PAGE_BG);
  tk.call("pack", opts, "-fill", "x", "-padx", 10, "-pady", 8);
  const std::string left = opts + ".left";
  const std::string right = opts + ".right";
  for (const auto& col : {left, right}) tk.call("frame", col, "-bg", PAGE_BG);
  tk.call("pack", left, "-side", "left", "-anchor", "n");
  tk.call("pack", right, "-side", "right", "-anchor", "n");
  // The first four options go in the left column with the pill first; the last two go right.
  option_rows(tk, *this, left, true, {STYLE_OPTIONS.begin(), STYLE_OPTIONS.begin() + 4}, "l");
  option_rows(tk, *this, right, false, {STYLE_OPTIONS.begin() + 4, STYLE_OPTIONS.end()}, "r");

  // Variation view: the element groups.
  int g = 0;
  for (const auto& group : element_groups()) {
    const std::string headline = fmt::format("{}.h{}", _var_frame, g);
    const std::string row = fmt::format("{}.r{}", _var_frame, g);
    ++g;
    tk.call("label", headline, "-text", group.heading, "-bg", PAGE_BG, "-fg", "#FFFFFF", "-font",
            List{"Segoe UI", 8, "bold"});
    tk.call("pack", headline, "-anchor", "w", "-padx", 10, "-pady", List{6, 2});
    tk.call("frame", row, "-bg", PAGE_BG);
    tk.call("pack", row, "-anchor", "w", "-padx", 10);
    for (auto key_view : group.keys) {
      const std::string key(key_view);
      const std::string cell = row + "." + text::lower(key);
      tk.call("frame", cell, "-bg", PAGE_BG, "-highlightthickness", 1, "-highlightbackground", "#444444");
      tk.call("pack", cell, "-side", "left", "-padx", 2);
      const std::string bar_w = cell + ".bar";
      const std::string btn = cell + ".btn";
      tk.call("label", bar_w, "-text", "", "-height", 1, "-font", List{"Segoe UI", 2});
      tk.call("pack", bar_w, "-fill", "x");
      tk.call("label", btn, "-text", element_label(key), "-bg", "#222222", "-fg", "#EDEDED", "-font",
              List{"Segoe UI", 8}, "-padx", 10, "-pady", 4, "-cursor", "hand2");
      tk.call("pack", btn);
      // An element is not a pill: it is a thin bar coloured by its value plus a button label,
      // bound to `style_elements/<KEY>`. Each key appears once across the groups, so no other
      // variable shares its path.
      const Path path = {"style_elements", key};
      auto* var = window_->bool_var(_get(path));
      _vals[path] = var;
      _vars_by_path[path].push_back(var);
      // Writes the value into `state` on each repaint. The bar takes one colour while auto is off,
      // and one each for on and off otherwise; the button's text dims while auto is off.
      auto repaint = [this, var, path, bar_w, btn] {
        auto& t = window_->tk;
        const bool v = var->get();
        _set(path, v);
        const bool live = auto_var->get();
        t.call(bar_w, "configure", "-bg", !live ? "#4A4A4A" : v ? "#43A047" : "#C62828");
        const std::string_view fg = live ? "#EDEDED" : "#8A8A8A";
        try {
          t.call(btn, "configure", "-fg", fg, "-disabledforeground", fg, "-state", live ? "normal" : "disabled");
        } catch (const tk::TclError&) {
          t.call(btn, "configure", "-fg", fg);
        }
      };
      var->on_write([repaint](bool) { repaint(); });
      _var_entries.push_back(VarEntry{.key = key, .var = var, .bar = bar_w, .btn = btn, .repaint = repaint});
      repaint();
      // One toggle serves both the bar and the button; while auto is off it stops the click
      // without changing anything.
      auto toggle = [this, var](const tk::Args&) -> std::string {
        if (!auto_var->get()) return std::string(tk::kBreak);
        var->set(!var->get());
        return {};
      };
      window_->bind(btn, "<Button-1>", {}, toggle);
      window_->bind(bar_w, "<Button-1>", {}, toggle);
    }
  }
  tk.call("label", _var_frame + ".leg1", "-text", "—  Copy Sounds from Variation", "-bg", PAGE_BG, "-fg", "#43A047",
          "-font", List{"Segoe UI", 8});
  tk.call("pack", _var_frame + ".leg1", "-anchor", "w", "-padx", 10, "-pady", List{8, 0});
  tk.call("label", _var_frame + ".leg2", "-text", "—  DO NOT Copy Sounds from Variation", "-bg", PAGE_BG, "-fg",
          "#E53935", "-font", List{"Segoe UI", 8});
  tk.call("pack", _var_frame + ".leg2", "-anchor", "w", "-padx", 10);

  // The STYLE page always opens in Style mode.
  _show_style_mode("Style");
}

// Records the mode in `style_mode`, raises its frame and highlights its button. Any mode other
// than "Style" raises the Variation frame.
void CopyPrefsDialog::_show_style_mode(const std::string& mode) {
  auto& tk = window_->tk;
  if (style_mode) style_mode->set(mode);
  tk.call("raise", mode == "Style" ? _style_frame : _var_frame);
  for (const auto& [name, lab] : _mode_btns)
    tk.call(lab, "configure", "-bg", name == mode ? "#E07B24" : "#2B2B2B", "-fg",
            name == mode ? "#FFFFFF" : "#CCCCCC");
}

// One row per performance track, with a pill bound to `perf_tracks/<key>` and a spaced caption,
// then the options: three on the left and two on the right.
void CopyPrefsDialog::_build_perf(const std::string& fr) {
  auto& tk = window_->tk;
  const std::string in = inner.at(fr);
  _section(in, "Copy PERFORMANCE User Sounds");
  for (size_t i = 0; i < copy_prefs::PERF_TRACKS.size(); ++i) {
    const std::string key(copy_prefs::PERF_TRACKS[i]);
    const std::string row = fmt::format("{}.t{}", in, i);
    tk.call("frame", row, "-bg", PAGE_BG);
    tk.call("pack", row, "-anchor", "w", "-padx", 12, "-pady", 2);
    tk.call("pack", _pill(row, {"perf_tracks", key}), "-side", "left");
    tk.call("label", row + ".cap", "-text", perf_caption(key), "-bg", PAGE_BG, "-fg", "#EDEDED", "-font",
            List{"Segoe UI", 9});
    tk.call("pack", row + ".cap", "-side", "left", "-padx", 8);
  }
  const std::string opts = in + ".opts";
  tk.call("frame", opts, "-bg", PAGE_BG);
  tk.call("pack", opts, "-fill", "x", "-padx", 10, "-pady", 10);
  for (const auto& col : {opts + ".left", opts + ".right"}) tk.call("frame", col, "-bg", PAGE_BG);
  tk.call("pack", opts + ".left", "-side", "left", "-anchor", "n");
  tk.call("pack", opts + ".right", "-side", "right", "-anchor", "n");
  option_rows(tk, *this, opts + ".left", true, {PERF_OPTIONS.begin(), PERF_OPTIONS.begin() + 3}, "l");
  option_rows(tk, *this, opts + ".right", false, {PERF_OPTIONS.begin() + 3, PERF_OPTIONS.end()}, "r");
}

// A single pill, bound to the top-level key `duplicate_remap`.
void CopyPrefsDialog::_build_sound(const std::string& fr) {
  auto& tk = window_->tk;
  const std::string in = inner.at(fr);
  _section(in, "Check for Duplicates");
  const std::string row = in + ".dup";
  tk.call("frame", row, "-bg", PAGE_BG);
  tk.call("pack", row, "-anchor", "w", "-padx", 12, "-pady", 4);
  tk.call("pack", _pill(row, {"duplicate_remap"}), "-side", "left");
  tk.call("label", row + ".cap", "-text", "reMap to an existing Sound if a Duplicate is found", "-bg", PAGE_BG, "-fg",
          "#EDEDED", "-font", List{"Segoe UI", 9});
  tk.call("pack", row + ".cap", "-side", "left", "-padx", 8);
}

// A key with no page raises nothing, but `current_tab` still takes it, and every tab is then drawn
// as unselected.
void CopyPrefsDialog::show_tab(const std::string& key) {
  auto& tk = window_->tk;
  current_tab = key;
  if (auto it = pages.find(key); it != pages.end()) tk.call("raise", it->second);
  for (const auto& [k, btn] : tab_btns) {
    const auto& [lab, accent] = btn;
    if (k == key)
      tk.call(lab, "configure", "-bg", accent, "-fg", "#041018", "-highlightbackground", accent,
              "-highlightthickness", 1);
    else
      tk.call(lab, "configure", "-bg", "#2B2B2B", "-fg", "#EDEDED", "-highlightbackground", "#444444",
              "-highlightthickness", 1);
  }
}

State CopyPrefsDialog::result_state() const {
  // Once the window is closed the switches are gone; `state` holds what they showed.
  if (!is_open()) return copy_prefs::normalize(state);
  // Starts from `state`, then overwrites `auto_related` and every switch path from its variable.
  // `operator[]` creates any missing level, so this cannot throw on a missing key.
  State st = state;
  st["auto_related"] = auto_var->get();
  for (const auto& [path, var] : _vals) {
    nlohmann::ordered_json* node = &st;
    for (size_t i = 0; i + 1 < path.size(); ++i) node = &(*node)[path[i]];
    (*node)[path.back()] = var->get();
  }
  return copy_prefs::normalize(st);
}

void CopyPrefsDialog::ok() {
  // Does nothing once closed. `state` takes the result before `on_apply` runs.
  if (!is_open()) return;
  State st = result_state();
  state = st;
  if (on_apply) on_apply(st);  // an error here leaves the window open
  // The window closes only after `on_apply` has returned without throwing.
  window_->destroy();
}

// Hands back the normalized state from opening, its `auto_related` value included, which may
// already have been changed live through `live_auto_`. Errors from either step are only logged, so
// Cancel always goes on to close.
void CopyPrefsDialog::cancel() {
  if (!is_open()) return;
  if (on_apply) {
    try {
      on_apply(copy_prefs::normalize(_snapshot));
    } catch (const std::exception& e) {
      logger()->warn("putting the copy options back: {}", e.what());
    }
  }
  try {
    window_->destroy();
  } catch (const std::exception& e) {
    logger()->debug("closing the copy options: {}", e.what());
  }
}

}  // namespace vantor::gui::entry_dialogs
