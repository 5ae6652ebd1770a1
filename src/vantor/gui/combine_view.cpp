/*
 * Builds and runs the merge page: SET A's compact grid on the left as the target and SET B's
 * source grid on the right, each under a header strip with a target selector, a fitted SET name, a
 * badge and buttons that call into the window. Copies always go from B's selection into A through
 * `win.copy_between`, whether started by a click, a double click, a drop or the copy key. The two
 * panels sit in one canvas that `fit_panels` sizes, scrolls and gives a scrollbar only when they
 * are taller than it. Keys and the mouse wheel are bound on the root window and act only while
 * this page is the notebook's selected tab. Colours come from `restyle`: until it first runs, the
 * hover handlers and `_paint_kill` do nothing.
 */
#include "vantor/gui/combine_view.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "vantor/i18n.h"
#include "vantor/log.h"
#include "vantor/text.h"

namespace vantor::gui::combine_view {
namespace {

using List = tk::Word::List;
using i18n::T;

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.combine_view"); }

constexpr std::string_view ELLIPSIS = "…";

// The header buttons of each side: key, caption, kind.
struct ButtonDef {
  // `kind` picks a button's look in `restyle` and makes "copyset" and "options" buttons smaller.
  std::string_view key, caption, kind;
};
// Side A's buttons are made first, so they take the first BUTTONS_A.size() places in `hdr_btns`;
// `button()` relies on that order.
constexpr std::array<ButtonDef, 5> BUTTONS_A = {{{"new", "NEW SET", "btn"},
                                                 {"load", "OPEN SET", "btn"},
                                                 {"save", "SAVE SET", "save"},
                                                 {"report", "REPORT", "btn"},
                                                 {"close", "CLOSE SET", "close"}}};
constexpr std::array<ButtonDef, 5> BUTTONS_B = {{{"load", "OPEN SET", "btn"},
                                                 {"copyset", "COPY SET", "copyset"},
                                                 {"options", "COPY OPTIONS", "options"},
                                                 {"report", "REPORT", "btn"},
                                                 {"close", "CLOSE SET", "close"}}};

// Drops trailing blanks so the ellipsis is not put after a space: "Foo Bar" cut to "Foo " becomes
// "Foo…".
std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Whether `widget` is `ancestor` or lies inside it.
bool within(const std::string& widget, const std::string& ancestor) {
  // Matching `ancestor + "."` as a prefix means ".m.panels2" is not taken to be inside
  // ".m.panels".
  return widget == ancestor || widget.rfind(ancestor + ".", 0) == 0;
}

// A Tk font description: family, size and an optional "bold".
List font(int size, bool bold) {
  List f{"Segoe UI", size};
  if (bold) f.emplace_back("bold");
  return f;
}

}  // namespace

// Never less than 20 pixels: a label 100 wide with a reserve of 90 gets 20, not 10.
int name_room(int label_width, int reserve) { return std::max(20, label_width - reserve); }

// Gives `full` unchanged when it fits. Otherwise the result is the longest prefix that fits with
// "…" after it, so it can still be wider than `room` when even "…" alone does not fit (lo stays
// 0).
std::string fit_text(const std::string& full, int room, const std::function<int(const std::string&)>& measure) {
  if (measure(full) <= room) return full;
  const std::string dots(ELLIPSIS);
  // The longest prefix whose text with "…" fits: widths grow with the
  // prefix, so a binary search over its length finds it.
  size_t lo = 0, hi = text::length(full);
  while (lo < hi) {
    // `mid` rounds up, so `lo = mid` always moves and the loop ends: with lo 2 and hi 3, mid is 3.
    const size_t mid = lo + (hi - lo + 1) / 2;
    if (measure(text::prefix(full, mid) + dots) <= room)
      lo = mid;
    else
      hi = mid - 1;
  }
  const std::string cut = rstrip(text::prefix(full, lo));
  return cut + dots;
}

// Columns 0 and 2 share the uniform group "mergeside", so both sides always get the same width;
// column 1 holds the divider and row 2, the panels, takes the spare height.
CombineView::CombineView(batch_tools::BatchTools& w, const std::string& parent)
    : win(w), tk_(w.root_interp()) {
  auto& tk = tk_;
  // Under the root the name starts ".merge" rather than "..merge".
  frame = tk.unique_name((parent == "." ? std::string() : parent) + ".merge");
  tk.call("ttk::frame", frame, "-padding", List{4, 4});
  tk.call("grid", "columnconfigure", frame, 0, "-weight", 1, "-uniform", "mergeside");
  tk.call("grid", "columnconfigure", frame, 1, "-weight", 0);
  tk.call("grid", "columnconfigure", frame, 2, "-weight", 1, "-uniform", "mergeside");
  tk.call("grid", "rowconfigure", frame, 2, "-weight", 1);

  title_bg = frame + ".title_bg";
  tk.call("frame", title_bg);
  // The header rows reach over the panels' scrollbar (column 3), so that a
  // page that scrolls keeps the room for side B's name.
  tk.call("grid", title_bg, "-row", 0, "-column", 0, "-columnspan", 4, "-sticky", "nsew");
  strip_a = frame + ".strip_a";
  strip_b = frame + ".strip_b";
  tk.call("frame", strip_a);
  tk.call("grid", strip_a, "-row", 0, "-column", 0, "-sticky", "ew");
  tk.call("frame", strip_b);
  tk.call("grid", strip_b, "-row", 0, "-column", 2, "-columnspan", 2, "-sticky", "ew");
  // `top_kill` holds the related-sounds pill and its caption; `kill` names the same frame and gets
  // its background in `restyle`.
  top_kill = frame + ".top_kill";
  tk.call("frame", top_kill);
  kill = top_kill;

  // Rows whose model is "PA5X" are left out of both target selectors.
  for (const auto& row : layouts::target_rows())
    if (row.model != "PA5X") target_rows.push_back(row);
  std::vector<std::string> labels;
  for (const auto& row : target_rows) labels.push_back(row.label);
  // Side B packs from the right, so its combo sits at the right edge with the label to its left,
  // mirroring side A.
  for (const std::string side : {"A", "B"}) {
    const std::string strip = side == "A" ? strip_a : strip_b;
    // The variable is kept in `target_vars` by side; `_target_chosen` reads it and `_sync_targets`
    // writes it.
    tk::StringVar var(tk, std::string());
    const std::string lbl = strip + ".target_lbl";
    const std::string combo = strip + ".target";
    tk.call("label", lbl, "-text", "Select Target:", "-padx", 4);
    tk.call("ttk::combobox", combo, "-textvariable", var.name(), "-values", tk::Word(labels), "-state", "readonly",
            "-width", 16);
    if (side == "A") {
      tk.call("pack", lbl, "-side", "left", "-padx", List{8, 0});
      tk.call("pack", combo, "-side", "left", "-pady", 3);
    } else {
      tk.call("pack", combo, "-side", "right", "-padx", List{0, 8}, "-pady", 3);
      tk.call("pack", lbl, "-side", "right");
    }
    bindings_.push_back(tk.bind(combo, "<<ComboboxSelected>>", {}, [this, side] { _target_chosen(side); }));
    target_vars.emplace(side, std::move(var));
    target_combos.emplace(side, combo);
    target_lbls.emplace(side, lbl);
  }
  // The header row keeps at least 64 pixels for the home button and the switch that are placed
  // over `title_bg`.
  tk.call("grid", "rowconfigure", frame, 0, "-minsize", 64);
  // The switch's bottom-left corner goes to the middle of `title_bg`'s bottom edge, 3 pixels up,
  // so it grows to the right of the centre; `_fit_name` reserves its width for side B's name.
  tk.call("place", top_kill, "-in", title_bg, "-relx", 0.5, "-rely", 1.0, "-y", -3, "-anchor", "sw");
  tk.call("raise", top_kill);

  home_btn = frame + ".home";
  // The report command is handed to every options menu through `add_options`.
  report_cmd_ = tk.command([this] { report(); });
  tk::Command home_cmd = tk.command([this] { win.go_home(); });
  // Centred at the top of `title_bg`; `_fit_name` keeps side A's name clear of half of its width.
  tk.call("ttk::button", home_btn, "-text", T("home_btn"), "-command", home_cmd.name(), "-style", "Accent.TButton");
  tk.call("place", home_btn, "-in", title_bg, "-relx", 0.5, "-rely", 0.0, "-y", 3, "-anchor", "n");
  tk.call("raise", home_btn);
  // The button's command lives as long as the view, through a binding-free
  // holder: kept beside the report command.
  home_cmd_ = std::move(home_cmd);

  hdr_a = frame + ".hdr_a";
  hdr_b = frame + ".hdr_b";
  for (const auto& h : {hdr_a, hdr_b}) tk.call("frame", h, "-height", 38);
  tk.call("grid", hdr_a, "-row", 1, "-column", 0, "-sticky", "ew");
  // Like `strip_b`, side B's header spans the scrollbar column as well.
  tk.call("grid", hdr_b, "-row", 1, "-column", 2, "-columnspan", 2, "-sticky", "ew");
  for (const std::string side : {"A", "B"}) {
    const std::string hdr = side == "A" ? hdr_a : hdr_b;
    const std::string strip = side == "A" ? strip_a : strip_b;
    tk.call("grid", "columnconfigure", hdr, 1, "-weight", 1);
    const std::string title = strip + ".title";
    // A width of 1 keeps the label's requested size from growing with the name; packing gives it
    // its width, and `_fit_name` shortens the text to that width.
    tk.call("label", title, "-text", "", "-anchor", side == "A" ? "w" : "e", "-width", 1);
    if (side == "A")
      tk.call("pack", title, "-side", "left", "-fill", "x", "-expand", 1, "-padx", List{12, 0});
    else
      tk.call("pack", title, "-side", "right", "-fill", "x", "-expand", 1, "-padx", List{0, 12});
    // `full_` keeps each title's whole name; the tooltip shows it while the label may show a
    // shortened one.
    full_[title] = "";
    bindings_.push_back(tk.bind(title, "<Configure>", {}, [this, title] { _fit_name(title); }));
    tips_.push_back(std::make_unique<tooltip::Tooltip>(tk, title, [this, title] { return full_name(title); }));
    const std::string badge = hdr + ".badge";
    tk.call("label", badge, "-text", "SET " + side);
    tk.call("grid", badge, "-row", 0, "-column", 2, "-sticky", "e", "-padx", 4, "-pady", 4);
    const std::string bf = hdr + ".buttons";
    tk.call("frame", bf);
    tk.call("grid", bf, "-row", 0, "-column", 1, "-sticky", "e", "-padx", List{0, 8});
    if (side == "A") {
      title_a = title, badge_a = badge, bf_a = bf;
    } else {
      title_b = title, badge_b = badge, bf_b = bf;
    }
    for (const auto& def : side == "A" ? BUTTONS_A : BUTTONS_B) {
      const bool small = def.kind == "copyset" || def.kind == "options";
      const std::string path = bf + "." + std::string(def.key);
      tk.call("label", path, "-text", def.caption, "-padx", small ? 7 : 10, "-pady", small ? 2 : 3, "-cursor",
              "hand2");
      tk.call("pack", path, "-side", "left", "-padx", 2);
      const std::string key(def.key);
      // `void(...)` drops the results of `ask_open` and `save_set`, so every branch returns void.
      bindings_.push_back(tk.bind(path, "<Button-1>", {}, [this, side, key] {
        if (key == "new") return win.new_set_merge_a();
        if (key == "load") return void(win.ask_open(side));
        if (key == "save") return void(win.save_set(side));
        if (key == "report") return win.report_side(side);
        if (key == "close") return win.close_set(side);
        if (key == "copyset") return win.copy_entire_set();
        if (key == "options") return win.copy_prefs();
      }));
      // The handlers capture the button's future index, not a reference, because `hdr_btns` may
      // reallocate while buttons are still being added.
      const size_t index = hdr_btns.size();
      // Before the first restyle a button has no colours to show.
      bindings_.push_back(tk.bind(path, "<Enter>", {}, [this, index] {
        const auto& b = hdr_btns[index];
        if (!b._hov.empty()) tk_.try_call(b.path, "configure", "-background", b._hov);
      }));
      bindings_.push_back(tk.bind(path, "<Leave>", {}, [this, index] {
        const auto& b = hdr_btns[index];
        if (!b._bg.empty()) tk_.try_call(b.path, "configure", "-background", b._bg);
      }));
      hdr_btns.push_back({.path = path, .key = key, .kind = std::string(def.kind)});
    }
    // With propagation off, the header keeps its height of 38 whatever its contents ask for.
    tk.call("grid", "propagate", hdr, 0);
  }

  pill = top_kill + ".pill";
  tk.call("label", pill, "-text", "ON", "-padx", 10, "-pady", 1, "-width", 4, "-cursor", "hand2");
  tk.call("pack", pill, "-side", "left");
  kill_lbl = top_kill + ".caption";
  tk.call("label", kill_lbl, "-text", RELATED_CAPTION, "-anchor", "w", "-cursor", "hand2");
  tk.call("pack", kill_lbl, "-side", "left", "-padx", List{8, 0});
  source_lbl = hdr_b + ".source";
  tk.call("label", source_lbl, "-text", "", "-anchor", "e");
  // Clicking either the pill or its caption flips the switch.
  for (const auto& w2 : {pill, kill_lbl})
    bindings_.push_back(tk.bind(w2, "<Button-1>", {}, [this] { _toggle_related(); }));

  options_menu = frame + ".options";
  tk.call("menu", options_menu, "-tearoff", 0);
  add_options(options_menu);

  divider = frame + ".divider";
  tk.call("frame", divider, "-width", 1, "-borderwidth", 0, "-highlightthickness", 0);
  tk.call("grid", divider, "-row", 1, "-column", 1, "-sticky", "ns", "-padx", 6);

  // The two panels share one area that scrolls up and down: the page asks
  // for at most PANELS_MIN_H of their height, so that it fits a small
  // screen; a taller window shows them whole.
  panels_cv = frame + ".panels";
  // The canvas scrolls in steps of 8 pixels, so one wheel notch (3 units) moves the panels 24
  // pixels.
  panels_bar = frame + ".panels_bar";
  tk.call("canvas", panels_cv, "-highlightthickness", 0, "-borderwidth", 0, "-height", PANELS_MIN_H,
          "-yscrollincrement", 8);
  tk.call("scrollbar", panels_bar, "-orient", "vertical", "-command", List{panels_cv, "yview"});
  tk.call(panels_cv, "configure", "-yscrollcommand", List{panels_bar, "set"});
  // The canvas spans columns 0 to 2; `fit_panels` puts the scrollbar in column 3 only while the
  // panels need it.
  tk.call("grid", panels_cv, "-row", 2, "-column", 0, "-columnspan", 3, "-sticky", "nsew");
  tk.call("grid", "columnconfigure", frame, 3, "-weight", 0);
  panels = panels_cv + ".inner";
  tk.call("frame", panels, "-borderwidth", 0, "-highlightthickness", 0);
  // The tag "panels" lets `fit_panels` set the inner frame's width.
  tk.call(panels_cv, "create", "window", 0, 0, "-anchor", "nw", "-window", panels, "-tags", "panels");
  // The same columns as the page's, so that each panel stands under its header.
  tk.call("grid", "columnconfigure", panels, 0, "-weight", 1, "-uniform", "mergeside");
  tk.call("grid", "columnconfigure", panels, 1, "-weight", 0);
  tk.call("grid", "columnconfigure", panels, 2, "-weight", 1, "-uniform", "mergeside");
  tk.call("grid", "rowconfigure", panels, 0, "-weight", 1);
  panels_divider = panels + ".divider";
  tk.call("frame", panels_divider, "-width", 1, "-borderwidth", 0, "-highlightthickness", 0);
  tk.call("grid", panels_divider, "-row", 0, "-column", 1, "-sticky", "ns", "-padx", 6);
  // Any size change of the canvas or of the panels' contents refits the scroll area.
  for (const auto& w2 : {panels_cv, panels})
    bindings_.push_back(tk.bind(w2, "<Configure>", {}, [this] { fit_panels(); }));

  // Side A is the target: a drop on one of its slots copies B's selection there.
  view_a = std::make_unique<GridView>(
      win, panels,
      grid_view::GridViewOptions{.side = "A",
                                 .compact = true,
                                 .on_drop = [this](int slot) { drop(slot); },
                                 .menu_extra = [this](const std::string& m) { _menu_extra_a(m); }});
  tk.call("grid", view_a->frame, "-row", 0, "-column", 0, "-sticky", "nsew");
  // Side B is the source: its copy command and a double click copy its selection into A.
  view_b = std::make_unique<GridView>(
      win, panels,
      grid_view::GridViewOptions{.side = "B",
                                 .source_mode = true,
                                 .compact = true,
                                 .show_memory = true,
                                 .on_copy = [this] { copy(); },
                                 .on_double = [this] { copy(); },
                                 .menu_extra = [this](const std::string& m) { _menu_extra_b(m); }});
  tk.call("grid", view_b->frame, "-row", 0, "-column", 2, "-sticky", "nsew");
  tk.call("raise", top_kill);
  tk.call("raise", home_btn);

  // Choosing a section or a bank in either panel makes the other panel follow it, so both sides
  // show the same place.
  GridView* a = view_a.get();
  GridView* b = view_b.get();
  a->on_section = [b](const std::string& cat) { b->follow_section(cat); };
  b->on_section = [a](const std::string& cat) { a->follow_section(cat); };
  a->on_bank = [b](const std::string& cat, const std::string& label, const std::string& file) {
    b->follow_bank(cat, label, file);
  };
  b->on_bank = [a](const std::string& cat, const std::string& label, const std::string& file) {
    a->follow_bank(cat, label, file);
  };

  _bind_keys();
  // The wheel over the panels scrolls them, except over a bank list that
  // scrolls itself (X11 sends buttons 4 and 5).
  for (const char* event : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) {
    const std::string ev = event;
    key_bindings_.push_back(tk_.bind(
        ".", ev, {"%W", "%D"},
        [this, ev](const tk::Args& a) {
          const std::string w = a.empty() ? std::string() : a[0];
          int delta = ev == "<Button-4>" ? 120 : (ev == "<Button-5>" ? -120 : 0);
          if (ev == "<MouseWheel>" && a.size() > 1) delta = std::atoi(a[1].c_str());
          if (delta != 0 && active() && _over_panels(w)) _scroll_panels(delta > 0 ? -3 : 3);
          // The result is empty, not kBreak, so the wheel event still reaches other bindings, such
          // as a bank list that scrolls itself.
          return std::string();
        },
        true));
  }
  // The names, targets and views are drawn first, so that `fit_panels` measures filled panels.
  refresh();
  fit_panels();
}

// The bindings go first so that no callback reaches a view that is half torn down; the frame is
// destroyed only while the interpreter lives.
CombineView::~CombineView() {
  key_bindings_.clear();
  bindings_.clear();
  tips_.clear();
  // The panels go first (they own widgets inside the page), then the page.
  view_a.reset();
  view_b.reset();
  if (tk_.alive()) tk_.try_call("destroy", frame);
}

// Side A's buttons are the indexes [0, 5) and side B's are the rest: `button("B", "close")` scans
// indexes 5 to 9. Gives null for an unknown key.
const HeaderButton* CombineView::button(std::string_view side, std::string_view key) const {
  const size_t from = side == "A" ? 0 : BUTTONS_A.size();
  const size_t to = side == "A" ? BUTTONS_A.size() : hdr_btns.size();
  for (size_t i = from; i < to && i < hdr_btns.size(); ++i)
    if (hdr_btns[i].key == key) return &hdr_btns[i];
  return nullptr;
}

std::string CombineView::full_name(const std::string& label) const {
  auto it = full_.find(label);
  return it == full_.end() ? std::string() : it->second;
}

// ------------------------------------------------------------ scrolling panels

void CombineView::fit_panels() {
  // The canvas can be laid out while the panels are still being made.
  if (!view_a || !view_b || !tk_.alive() || !tk_.call("winfo", "exists", panels_cv).to_bool()) return;
  // The canvas asks for the content's height capped at PANELS_MIN_H; when the window is taller,
  // the grid row stretches it further.
  const int content_h = _panels_content_h();
  const int want_h = std::min(content_h, PANELS_MIN_H);
  if (_winfo("reqheight", panels_cv) != want_h) tk_.call(panels_cv, "configure", "-height", want_h);
  const int cw = std::max(_winfo("width", panels_cv), 1), ch = std::max(_winfo("height", panels_cv), 1);
  // The panels fill the canvas's width, and its height when they need less.
  const std::array<int, 2> size{cw, ch};
  // The sizes are cached so that the `<Configure>` events caused by these changes do not set them
  // again each time.
  if (panels_size_ != size) {
    tk_.call(panels_cv, "itemconfigure", "panels", "-width", cw);
    tk_.call("grid", "rowconfigure", panels, 0, "-minsize", ch);
    panels_size_ = size;
  }
  // The scroll region is at least the canvas's height: content 500 high in a canvas 300 high gives
  // a region of 0 0 cw 500.
  const int h = std::max(ch, content_h);
  if (panels_region_ != h) {
    tk_.call(panels_cv, "configure", "-scrollregion", List{0, 0, cw, h});
    panels_region_ = h;
  }
  // The panels scroll only when they are more than 1 pixel taller than a canvas that is laid out
  // and mapped. Hiding the bar also moves the view back to the top, so no part is left scrolled
  // away with no bar to reach it.
  const bool scrolls = content_h > ch + 1 && ch > 1 && _winfo("ismapped", panels_cv) != 0;
  if (scrolls && !panels_bar_shown_) {
    tk_.call("grid", panels_bar, "-row", 2, "-column", 3, "-sticky", "ns", "-padx", List{2, 0});
  } else if (!scrolls && panels_bar_shown_) {
    tk_.call("grid", "forget", panels_bar);
    tk_.call(panels_cv, "yview", "moveto", 0);
  }
  panels_bar_shown_ = scrolls;
  // The width asked for leaves room for the scrollbar while it is hidden, so
  // that the page asks for the same width whether it scrolls or not.
  const int want_w = _winfo("reqwidth", panels) + (scrolls ? 0 : _winfo("reqwidth", panels_bar) + 2);
  if (_winfo("reqwidth", panels_cv) != want_w) tk_.call(panels_cv, "configure", "-width", want_w);
}

bool CombineView::panels_scroll() const { return panels_bar_shown_; }

// Pixels of content out of view; before the canvas is mapped its requested height counts as shown.
// Content 800 high in 500 shown gives 300.
int CombineView::panels_hidden() {
  if (!view_a || !view_b || !tk_.alive()) return 0;
  const int shown = _winfo("ismapped", panels_cv) ? _winfo("height", panels_cv) : _winfo("reqheight", panels_cv);
  return std::max(0, _panels_content_h() - shown);
}

int CombineView::_winfo(const char* what, const std::string& widget) {
  return static_cast<int>(tk_.call("winfo", what, widget).to_int());
}

// What the panels ask for, without the stretch they get from the canvas.
int CombineView::_panels_content_h() {
  return std::max(_winfo("reqheight", view_a->frame), _winfo("reqheight", view_b->frame));
}

// True for widgets inside the panels, except a bank canvas whose own list scrolls, which keeps the
// wheel for itself; empty canvas names are skipped.
bool CombineView::_over_panels(const std::string& widget) const {
  if (!within(widget, panels)) return false;
  for (auto* v : {view_a.get(), view_b.get()})
    for (int i = 0; i < 2; ++i)
      if (!v->bank_canvas[i].empty() && within(widget, v->bank_canvas[i]) && v->bank_list_scrolls(i)) return false;
  return true;
}

void CombineView::_scroll_panels(int units) {
  // Without a scrollbar everything is on show, so the wheel does nothing.
  if (panels_bar_shown_) tk_.call(panels_cv, "yview", "scroll", units, "units");
}

// ------------------------------------------------------------ menus, keys, copy

void CombineView::add_options(const std::string& m, bool related) {
  // With `related`, the menu gets checkbuttons bound to the window's related switch and, when the
  // window has one, the overwrite switch; the report item for side A is always added.
  if (related) {
    tk_.call(m, "add", "checkbutton", "-label", T("merge_related"), "-variable", win.related_switch().name());
    if (auto* ow = win.overwrite_switch())
      tk_.call(m, "add", "checkbutton", "-label", T("merge_overwrite"), "-variable", ow->name());
    tk_.call(m, "add", "separator");
  }
  tk_.call(m, "add", "command", "-label", T("merge_report_a"), "-command", report_cmd_.name());
}

// True when A's panel is missing or does not show "STY"; the context menus then offer the related
// and overwrite items.
bool CombineView::_not_style() const { return !view_a || view_a->cat != "STY"; }

void CombineView::_menu_extra_a(const std::string& m) {
  tk_.call(m, "add", "separator");
  add_options(m, _not_style());
}

// Side B's menu gets the same items, also judged by A's category.
void CombineView::_menu_extra_b(const std::string& m) { _menu_extra_a(m); }

void CombineView::_bind_keys() {
  // On macOS both Command and Control work, elsewhere only Control; the upper-case letters catch
  // Shift and Caps Lock.
  const bool aqua = tk_.call("tk", "windowingsystem").str() == "aqua";
  std::vector<std::string> mods;
  if (aqua) mods.emplace_back("Command");
  mods.emplace_back("Control");
  for (const auto& mod : mods)
    for (const char* letter : {"c", "C", "v", "V"}) {
      const bool copying = letter[0] == 'c' || letter[0] == 'C';
      key_bindings_.push_back(tk_.bind(
          ".", "<" + mod + "-" + letter + ">", {"%W"},
          [this, copying](const tk::Args& a) {
            const std::string w = a.empty() ? std::string() : a[0];
            return copying ? key_copy(w) : key_paste(w);
          },
          true));
    }
}

// Without a pages notebook the page never counts as active, so its keys and wheel do nothing.
bool CombineView::active() {
  const std::string nb = win.pages_notebook();
  if (nb.empty()) return false;
  const auto selected = tk_.try_call(nb, "select");
  return selected && selected->str() == frame;
}

// Entry-like widgets keep their own copy and paste; a class that cannot be read counts as not
// typing.
bool CombineView::_typing(tk::Interp& interp, const std::string& widget) {
  if (widget.empty()) return false;
  const auto cls = interp.try_call("winfo", "class", widget);
  if (!cls) return false;
  const std::string c = cls->str();
  return c == "Entry" || c == "TEntry" || c == "TCombobox" || c == "TSpinbox";
}

// Copies from the window's active grid when it is one of the two panels; otherwise from B when B
// has a selection, else from A. kBreak stops the key there; an empty result lets it go on.
std::string CombineView::key_copy(const std::string& widget) {
  if (!active() || _typing(tk_, widget)) return "";
  GridView* panel = win.active_grid_view();
  if (panel != view_a.get() && panel != view_b.get())
    panel = view_b->selection().entries.empty() ? view_a.get() : view_b.get();
  panel->key_copy();
  return std::string(tk::kBreak);
}

// Pasting always goes into side A, the target.
std::string CombineView::key_paste(const std::string& widget) {
  if (!active() || _typing(tk_, widget)) return "";
  view_a->key_paste();
  return std::string(tk::kBreak);
}

void CombineView::copy() { win.copy_between(*view_b, *view_a, COPY_TITLE); }

// The dropped slot becomes A's only selected slot, then B's selection is copied to it.
void CombineView::drop(int slot) {
  view_a->selected_slots = {slot};
  copy();
}

void CombineView::report() { win.report_section("A", view_a->cat); }

// A's name shows once its SET has a root or was made new by the user, B's only with a root. A
// `side` renders just that panel; none renders both.
void CombineView::refresh(std::optional<std::string_view> side) {
  const auto a = win.session_set("A");
  const auto b = win.session_set("B");
  full_[title_a] = a && (!a->root.empty() || a->_user_new) ? a->name : std::string();
  full_[title_b] = b && !b->root.empty() ? b->name : std::string();
  _fit_name(title_a);
  _fit_name(title_b);
  // The window's title changes only while this page is the one on show.
  if (active()) tk_.try_call("wm", "title", ".", WINDOW_TITLE);
  _paint_kill();
  _sync_targets();
  if (!side || *side == "A") view_a->render();
  if (!side || *side == "B") view_b->render();
}

// ------------------------------------------------------------ names, selectors, switch

void CombineView::_fit_name(const std::string& label) {
  // A width of 1 or less means the label is not laid out yet: the whole name is shown until the
  // next `<Configure>` refits it. A Tcl error is logged and the text is left as it was.
  const std::string full = full_name(label);
  try {
    const std::string font = tk_.call(label, "cget", "-font").str();
    const int width = static_cast<int>(tk_.call("winfo", "width", label).to_int());
    if (width <= 1) {
      tk_.call(label, "configure", "-text", full);
      return;
    }
    // The home button is centred, so A's name gives up half its width; the switch starts at the
    // centre, so B's gives up all of it, each plus 10. A button 80 wide in a label 400 wide leaves
    // A 350.
    const int reserve = label == title_a
                            ? static_cast<int>(tk_.call("winfo", "reqwidth", home_btn).to_int()) / 2 + 10
                            : static_cast<int>(tk_.call("winfo", "reqwidth", top_kill).to_int()) + 10;
    const int room = name_room(width, reserve);
    const std::string shown = fit_text(full, room, [&](const std::string& s) {
      return static_cast<int>(tk_.call("font", "measure", font, s).to_int());
    });
    tk_.call(label, "configure", "-text", shown);
  } catch (const tk::TclError& e) {
    logger()->debug("title not fitted: {}", e.what());
  }
}

// A label with no matching row sets the combo back to the SET's target; otherwise B's choice goes
// to `change_target_b` and A's to `change_target`.
void CombineView::_target_chosen(const std::string& side) {
  const std::string label = target_vars.find(side)->second.get();
  std::string model;
  for (const auto& row : target_rows)
    if (row.label == label) {
      model = row.model;
      break;
    }
  if (model.empty()) return _sync_targets();
  if (side == "B")
    win.change_target_b(model);
  else
    win.change_target(model);
  _sync_targets();
}

void CombineView::_sync_targets() {
  for (const std::string side : {"A", "B"}) {
    const auto s = win.session_set(side);
    // Side A falls back to the window's target model when its SET has none; side B then shows
    // nothing.
    std::string model = s && !s->model.empty() ? s->model : (side == "A" ? win.target_model_id() : std::string());
    auto& var = target_vars.find(side)->second;
    if (model.empty()) {
      var.set("");
      continue;
    }
    // The first row whose model has the same target label is shown, so models that share a label
    // show the same row; with no such row the combo is blank.
    const std::string wanted = layouts::target_label_for(model);
    std::string shown;
    for (const auto& row : target_rows)
      if (!row.model.empty() && layouts::target_label_for(row.model) == wanted) {
        shown = row.label;
        break;
      }
    var.set(shown);
  }
}

// The switch is carried into the copy options without storing them; when that throws, the error is
// only logged and the switch stays flipped.
void CombineView::_toggle_related() {
  auto& related = win.related_switch();
  const bool on = !related.get();
  related.set(on);
  try {
    auto st = win.copy_prefs_state();
    st["auto_related"] = on;
    win.apply_copy_prefs(st, false);
  } catch (const std::exception& e) {
    logger()->debug("related switch not carried into the copy options: {}", e.what());
  }
  _paint_kill();
}

// Does nothing until `restyle` has stored the colours in `_c`.
void CombineView::_paint_kill() {
  if (!_c) return;
  const bool on = win.related_switch().get();
  const auto& c = *_c;
  const std::string colour = c.at(on ? "success" : "error");
  const std::string bg = _kill_bg ? *_kill_bg : c.at("hdr");
  tk_.call(pill, "configure", "-text", on ? "ON" : "Off", "-background", colour, "-foreground",
           on ? std::string(DARK_TEXT) : std::string("#FFFFFF"));
  tk_.call(kill_lbl, "configure", "-background", bg, "-foreground", colour);
}

// ------------------------------------------------------------ theme

void CombineView::restyle(const themes::ThemePtr& theme) {
  // Besides the named keys, a theme needs "bg", "card", "raised", "fg", "success", "heading",
  // "accent", "error", "border" and "muted": `c.at` throws on a missing one.
  if (!theme) return;
  std::map<std::string, std::string, std::less<>> c;
  for (const auto& [k, v] : theme->colours) c[k] = v;
  // The "Brimlow" theme takes the header, strip and button colours from its own table; other
  // themes mix them from their colours.
  const bool product = theme->name == "Brimlow";
  const auto brim = [](std::string_view key) { return std::string(*themes::lookup(themes::BRIMLOW_C, key)); };
  const std::string hdr = product ? brim("toolbar") : themes::mix(c.at("bg"), c.at("card"), 0.5);
  const std::string strip = product ? brim("toolbar") : c.at("card");
  const std::string btn = product ? brim("btn_bg") : c.at("raised");
  const std::string btn_hov = product ? brim("btn_hov") : themes::mix(c.at("raised"), c.at("fg"), 0.1);
  const std::string copy_bg = product ? brim("copy_bg") : themes::mix(c.at("raised"), c.at("success"), 0.4);
  const std::string btn_text = product ? brim("btn_text") : c.at("heading");

  struct KindLook {
    std::string bg, hov, fg;
    int size;
  };
  // Every kind used in BUTTONS_A and BUTTONS_B has an entry here; `kinds.at` would throw on any
  // other.
  const std::map<std::string, KindLook, std::less<>> kinds = {
      {"btn", {btn, btn_hov, btn_text, 8}},
      {"save", {copy_bg, c.at("success"), btn_text, 8}},
      {"options", {copy_bg, c.at("success"), btn_text, 7}},
      {"copyset", {c.at("accent"), std::string(COPYSET_HOVER), std::string(DARK_TEXT), 7}},
      {"close", {std::string(CLOSE_BG), c.at("error"), btn_text, 8}},
  };
  // Stored under "hdr" so that `_paint_kill` can fall back to it for the caption's background.
  c["hdr"] = hdr;
  _c = c;
  for (auto& b : hdr_btns) {
    const auto& look = kinds.at(b.kind);
    // Setting `_bg` and `_hov` turns on the buttons' Enter and Leave hover handlers.
    b._bg = look.bg;
    b._hov = look.hov;
    tk_.call(b.path, "configure", "-background", b._bg, "-foreground", look.fg, "-font", font(look.size, true));
  }
  for (const auto& w : {hdr_a, hdr_b, bf_a, bf_b}) tk_.call(w, "configure", "-background", hdr);
  for (const auto& w : {title_a, title_b})
    tk_.call(w, "configure", "-background", strip, "-foreground", TITLE_FG, "-font", font(11, true));
  for (const auto& w : {badge_a, badge_b})
    tk_.call(w, "configure", "-background", hdr, "-foreground", c.at("fg"), "-font", font(13, true));
  tk_.call(pill, "configure", "-font", font(8, true));
  tk_.call(kill_lbl, "configure", "-font", font(8, false));
  tk_.call(source_lbl, "configure", "-background", hdr, "-foreground", SOURCE_FG, "-font", font(9, true));
  // The switch's background is recorded before `_paint_kill` repaints the caption with it.
  _kill_bg = strip;
  tk_.call(kill, "configure", "-background", strip);
  _paint_kill();
  for (const auto& w : {title_bg, strip_a, strip_b}) tk_.call(w, "configure", "-background", strip);
  for (const std::string side : {"A", "B"})
    tk_.call(target_lbls.find(side)->second, "configure", "-background", strip, "-foreground", c.at("muted"),
             "-font", font(8, false));
  tk_.call(divider, "configure", "-background", c.at("border"));
  tk_.call(panels_divider, "configure", "-background", c.at("border"));
  for (const auto& w : {panels_cv, panels}) tk_.call(w, "configure", "-background", c.at("bg"));
  view_a->restyle(theme);
  view_b->restyle(theme);
}

}  // namespace vantor::gui::combine_view
