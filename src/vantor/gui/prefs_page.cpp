/*
 * Builds the settings page inside a Tk frame: a header with a Home label, a bar of three label
 * "tabs", and a host frame that holds one page frame per tab, of which show packs exactly one. The
 * constructor builds all three pages first and then gives every widget it made the keep-colours
 * mark, so theme changes skip the page. Clicking a Language row runs select_language, which stores
 * the code, switches translations, repaints the rows, re-labels every text registered through _t
 * and queues a single host rebuild. Themes rows ask the host to apply a theme, and refresh_themes
 * repaints them. The Menu tab copies the menu bar's cascades into columns of rows that invoke the
 * same entries.
 */
#include "vantor/gui/prefs_page.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "vantor/gui/themes.h"
#include "vantor/log.h"
#include "vantor/numeric.h"
#include "vantor/settings.h"

namespace vantor::gui::prefs_page {
namespace {

using tk::Word;
using i18n::T;

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.prefs_page"); }

// Fixed colours of the frame.
constexpr const char* HOME_BG = "#102946";
constexpr const char* TAB_BG = "#0A1830";
constexpr const char* TAB_SEL_BG = "#17355D";
// Fixed colours of the Language rows.
constexpr const char* ROW_SEL_BG = "#2a2a2a";
constexpr const char* ROW_HOVER_BG = "#333333";
constexpr const char* NO_PACK_FG = "#555555";
// Fixed colours of the Themes and Menu rows.
constexpr const char* ROW_BG = "#102946";
constexpr const char* ON_ACC_FG = "#041018";

// Shared by the constructor and select_language, so the Language caption keeps its icon when it is
// re-labelled.
constexpr std::string_view LANGUAGE_PREFIX = "🌐  ";

// How one tab looks: page_bg is the page frame's background, and selected_fg and accent apply only
// while the tab is shown.
struct TabLook {
  std::string_view key;
  std::string_view prefix;
  const char* page_bg;
  const char* selected_fg;
  const char* accent;
};
// The order here is the tab-bar order, and show walks these entries to restyle each button. The
// key strings must match the ones the constructor stores in pages and tab_btns.
constexpr TabLook TAB_LOOKS[] = {
    {"language", LANGUAGE_PREFIX, PANEL, ORANGE, "#1FC5FF"},
    {"themes", "🎨  ", APP_BG, APP_ACC, "#C084FC"},
    {"menu", "☰  ", APP_BG, APP_ACC, "#2CE7B7"},
};

// Without a weight the font list has two words (family and size), so Tk keeps its default weight.
Word::List font(int size, const char* weight = nullptr) {
  if (!weight) return {"Segoe UI", size};
  return {"Segoe UI", size, weight};
}

// An index past the end of the event arguments gives nullopt without calling parse_int. The wheel
// and resize handlers then fall back to their defaults.
std::optional<int64_t> field(const tk::Args& a, size_t i) {
  return i < a.size() ? numeric::parse_int(a[i]) : std::nullopt;
}

// Linear search that returns the first pair whose key matches. The pointer points into the vector,
// so it becomes invalid if that vector grows.
template <class V>
const V* find(const std::vector<std::pair<std::string, V>>& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

PrefsHost::~PrefsHost() = default;

// Traces: num 4 gives -1 and num 5 gives 1. Otherwise, delta 240 gives -2, 250 gives -2 because of
// truncation, and -120 gives 1. A delta below one notch gives one unit against its sign: 60 gives
// -1, -30 gives 1, and a missing or zero delta gives 1.
int wheel_step(std::optional<int64_t> num, std::optional<int64_t> delta) {
  if (num == 4) return -1;
  if (num == 5) return 1;
  const int64_t d = delta.value_or(0);
  if (d >= 120 || d <= -120) return static_cast<int>(-d / 120);  // C++ division truncates toward zero
  return d > 0 ? -1 : 1;
}

PrefsPage::PrefsPage(PrefsHost& w, const std::string& parent)
    : win(w), root(w.root_interp()), frame((parent == "." ? std::string() : parent) + ".prefs") {
  root.call("frame", frame, "-bg", APP_BG);
  // This marks only the frame. The widgets made below are marked in one pass at the end of the
  // constructor.
  root.marks().set(frame, themes::KEEP_COLOURS_MARK);

  const std::string header = child(frame, "header");
  root.call("frame", header, "-bg", APP_PANEL);
  root.call("pack", header, "-fill", "x");
  const std::string title = child(header, "title");
  root.call("label", title, "-text", "⚙  Settings", "-bg", APP_PANEL, "-fg", APP_TEXT, "-font", font(12, "bold"));
  root.call("pack", title, "-side", "left", "-padx", 12, "-pady", 6);
  const std::string home = child(header, "home");
  root.call("label", home, "-text", "Home", "-bg", HOME_BG, "-fg", APP_TEXT, "-padx", 12, "-pady", 3, "-cursor",
            "hand2", "-font", font(9, "bold"));
  root.call("pack", home, "-side", "right", "-padx", 8);
  on(home, "<Button-1>", [this] { win.go_home(); });

  const std::string accent = child(frame, "accent");
  root.call("frame", accent, "-bg", APP_ACC, "-height", 3);
  root.call("pack", accent, "-fill", "x");
  tab_bar = child(frame, "tabs");
  root.call("frame", tab_bar, "-bg", TAB_BG);
  root.call("pack", tab_bar, "-fill", "x");
  host = child(frame, "host");
  root.call("frame", host, "-bg", APP_BG);
  root.call("pack", host, "-fill", "both", "-expand", 1);

  // Each tab gets a button in the bar and an unpacked page frame in host. Nothing is visible until
  // show packs one of them.
  for (const auto& look : TAB_LOOKS) {
    const std::string key(look.key);
    // Only the Language caption is translated. It is not registered through _t, so select_language
    // re-labels it separately.
    const std::string caption =
        std::string(look.prefix) + (key == "language" ? T("splash_tab_language") : key == "themes" ? "Themes" : "Menu");
    const std::string btn = child(tab_bar, key);
    // A 1-pixel highlight in the bar colour blends into the bar, so the selected tab's 3-pixel
    // accent ring appears without shifting its neighbours' layout.
    root.call("label", btn, "-text", caption, "-padx", 16, "-pady", 7, "-cursor", "hand2", "-font", font(10, "bold"),
              "-bg", TAB_BG, "-fg", APP_TEXT2, "-highlightthickness", 1, "-highlightbackground", TAB_BG,
              "-highlightcolor", TAB_BG);
    root.call("pack", btn, "-side", "left");
    // The key is captured by value, because the loop variable's string dies with each iteration.
    on(btn, "<Button-1>", [this, key] { show(key); });
    tab_btns.emplace_back(key, btn);
    const std::string pg = child(host, key);
    root.call("frame", pg, "-bg", look.page_bg);
    pages.emplace_back(key, pg);
  }

  _build_language(page("language"));
  _build_themes(page("themes"));
  _build_menu(page("menu"));

  // Runs after every page is built, because the widgets made since the frame was marked do not
  // carry the mark yet.
  for (const auto& w : _all(root, frame)) root.marks().set(w, themes::KEEP_COLOURS_MARK);
  current.reset();
  show("language");
}

// The pending rebuild is cancelled first because its callback uses this. The frame is destroyed
// only while the interpreter still exists, and the bindings are dropped afterwards.
PrefsPage::~PrefsPage() {
  rebuild_.cancel();
  if (root.alive()) root.try_call("destroy", frame);
  bindings_.clear();
}

// The path is not checked for uniqueness, so the same parent and name always give the same path.
std::string PrefsPage::child(const std::string& parent, std::string_view name) {
  return fmt::format("{}.{}", parent, name);
}

// Every binding is held in bindings_ for the page's lifetime, and the destructor clears them.
void PrefsPage::on(const std::string& widget, const std::string& event, std::function<void()> fn) {
  bindings_.push_back(root.bind(widget, event, {}, std::move(fn)));
}

// An unknown key throws std::out_of_range, naming the key.
std::string PrefsPage::page(std::string_view key) const {
  const auto* p = find(pages, key);
  if (!p) throw std::out_of_range(fmt::format("the settings page has no tab '{}'", key));
  return *p;
}

std::string PrefsPage::tab_button(std::string_view key) const {
  const auto* b = find(tab_btns, key);
  if (!b) throw std::out_of_range(fmt::format("the settings page has no tab '{}'", key));
  return *b;
}

void PrefsPage::show(std::string_view key) {
  // All pages are unpacked before page(key) can throw. An unknown key therefore leaves no page
  // shown and the buttons unchanged.
  for (const auto& [k, pg] : pages) root.call("pack", "forget", pg);
  root.call("pack", page(key), "-fill", "both", "-expand", 1, "-padx", 12, "-pady", 10);
  for (const auto& look : TAB_LOOKS) {
    const bool selected = look.key == key;
    // The chosen tab gets the selected background, its own foreground and a 3-pixel ring in its
    // accent. All other tabs go back to the plain bar look.
    root.call(tab_button(look.key), "configure", "-bg", selected ? TAB_SEL_BG : TAB_BG, "-fg",
              selected ? look.selected_fg : APP_TEXT2, "-highlightthickness", selected ? 3 : 1,
              "-highlightbackground", selected ? look.accent : TAB_BG, "-highlightcolor",
              selected ? look.accent : TAB_BG);
  }
  // Set only after the page and every button were updated, so a throw leaves the previous value.
  current = std::string(key);
}

void PrefsPage::_t(const std::string& widget, std::string_view key, const i18n::Fields& fields) {
  // The record is added before the text is set, and repeated calls for one widget add more
  // records. select_language re-applies them all, in order.
  _tl.push_back({widget, std::string(key), fields});
  root.call(widget, "configure", "-text", T(key, fields));
}

// Pre-order walk: the widget comes first, then each child's whole subtree in the order winfo
// children reports.
std::vector<std::string> PrefsPage::_all(tk::Interp& root, const std::string& widget) {
  std::vector<std::string> out{widget};
  for (const auto& c : root.call("winfo", "children", widget).to_list()) {
    auto below = _all(root, c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// ------------------------------------------------------------------ Language

void PrefsPage::_build_language(const std::string& p1) {
  const std::string title = child(p1, "title");
  root.call("label", title, "-bg", PANEL, "-fg", WHITE, "-font", font(15, "bold"));
  // The two-element pady gives 10 pixels above the title and 2 below.
  root.call("pack", title, "-pady", Word::List{10, 2});
  _t(title, "splash_select_lang");
  const std::string subtitle = child(p1, "subtitle");
  root.call("label", subtitle, "-bg", PANEL, "-fg", GREY, "-font", font(11));
  root.call("pack", subtitle);
  _t(subtitle, "splash_lang_applied");
  const std::string sep = child(p1, "sep");
  root.call("frame", sep, "-height", 1, "-bg", BORDER);
  root.call("pack", sep, "-fill", "x", "-pady", 8);
  sel_lbl = child(p1, "selected");
  root.call("label", sel_lbl, "-text", "", "-bg", PANEL, "-fg", GOLD, "-font", font(12, "bold"));
  root.call("pack", sel_lbl, "-pady", Word::List{0, 6});

  // The list scrolls because the rows live in a frame embedded as a canvas window item at the
  // top-left corner.
  lang_canvas = child(p1, "list");
  root.call("canvas", lang_canvas, "-bg", PANEL, "-highlightthickness", 0);
  root.call("pack", lang_canvas, "-fill", "both", "-expand", 1);
  const std::string inner = child(lang_canvas, "inner");
  root.call("frame", inner, "-bg", PANEL);
  const std::string wid =
      root.call(lang_canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw").str();
  // Whenever the inner frame changes size, the scrollregion is reset to the bounding box of all
  // items. Scrolling then covers every row as the list grows.
  on(inner, "<Configure>", [this] {
    root.call(lang_canvas, "configure", "-scrollregion", Word(root.call(lang_canvas, "bbox", "all").obj()));
  });
  // The embedded frame follows the canvas width from %w, so rows stretch across it. A missing,
  // zero or negative width becomes 1.
  bindings_.push_back(root.bind(lang_canvas, "<Configure>", {"%w"}, [this, wid](const tk::Args& a) {
    root.call(lang_canvas, "itemconfigure", wid, "-width", std::max<int64_t>(1, field(a, 0).value_or(1)));
  }));

  // The handler returns wheel's "break", which stops Tk from running further bindings for that
  // event.
  const auto wheel_on = [this](const std::string& w, const std::string& event) {
    bindings_.push_back(root.bind(w, event, {"%b", "%D"}, [this](const tk::Args& a) {
      return wheel(field(a, 0), field(a, 1));
    }));
  };

  lang_rows.clear();
  const std::string cur = i18n::get_language();
  int i = 0;
  for (const auto& lang : i18n::ALL_LANGUAGES) {
    const std::string code(lang.code);
    LangRow r;
    // Rows are named row0, row1, … in ALL_LANGUAGES order, which is also the order of lang_rows.
    r.row = child(inner, fmt::format("row{}", i++));
    r.name = child(r.row, "name");
    r.mark = child(r.row, "mark");
    root.call("frame", r.row, "-bg", PANEL, "-cursor", "hand2");
    root.call("pack", r.row, "-fill", "x", "-pady", 1, "-padx", 4);
    root.call("label", r.name, "-text", fmt::format("  {}  {}", lang.flag, lang.name), "-bg", PANEL, "-anchor", "w");
    root.call("pack", r.name, "-side", "left", "-pady", 6, "-fill", "x", "-expand", 1);
    root.call("label", r.mark, "-text", "", "-bg", PANEL);
    root.call("pack", r.mark, "-side", "right", "-padx", 4);
    // The click and wheel bindings go on the row and on both labels, because events go to the
    // widget under the pointer. A frame binding alone would miss clicks on its labels. MouseWheel
    // covers Windows and macOS, and Button-4/5 covers X11.
    for (const auto& w : {r.row, r.name, r.mark}) {
      on(w, "<Button-1>", [this, code] { select_language(code); });
      for (const char* event : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) wheel_on(w, event);
    }
    // Enter and Leave are bound on the row frame only, and _hover recolours all three widgets
    // together.
    on(r.row, "<Enter>", [this, code] { _hover(code, true); });
    on(r.row, "<Leave>", [this, code] { _hover(code, false); });
    lang_rows.emplace_back(code, std::move(r));
  }
  // The canvas and inner frame get only MouseWheel, for the space around the rows.
  wheel_on(lang_canvas, "<MouseWheel>");
  wheel_on(inner, "<MouseWheel>");
  // The first paint uses the translation language in effect, which is "en" when the stored code
  // had no pack.
  _paint_lang(cur);
}

std::string PrefsPage::wheel(std::optional<int64_t> num, std::optional<int64_t> delta) {
  // A scroll in units moves the canvas by its yscrollincrement per step, or by a tenth of its
  // height when that increment is 0.
  root.call(lang_canvas, "yview", "scroll", wheel_step(num, delta), "units");
  return std::string(tk::kBreak);
}

void PrefsPage::_paint_lang(std::string_view c) {
  for (const auto& [code, r] : lang_rows) {
    const bool selected = code == c;
    // Every row is repainted, so the previously selected row loses its highlight in the same pass.
    const char* bg = selected ? ROW_SEL_BG : PANEL;
    root.call(r.row, "configure", "-bg", bg);
    root.call(r.name, "configure", "-bg", bg, "-fg", selected ? ORANGE : LGREY, "-font",
              font(12, selected ? "bold" : "normal"));
    // A language without a pack always shows the grey "EN" tag, even when it is selected. Only a
    // selected language with a pack shows the check mark.
    if (!i18n::has_pack(code))
      root.call(r.mark, "configure", "-text", "EN", "-fg", NO_PACK_FG, "-font", font(9), "-bg", bg);
    else if (selected)
      root.call(r.mark, "configure", "-text", "✓", "-fg", ORANGE, "-font", font(12, "bold"), "-bg", bg);
    else
      root.call(r.mark, "configure", "-text", "", "-bg", bg);
  }
  // A code not in ALL_LANGUAGES shows as the code itself with no flag. For example, a code "xx"
  // with no pack shows the check mark, the code and the "(UI in English)" note.
  std::string name(c), flag;
  for (const auto& lang : i18n::ALL_LANGUAGES)
    if (lang.code == c) {
      name = lang.name;
      flag = lang.flag;
      break;
    }
  const std::string note = i18n::has_pack(c) ? "" : "  (UI in English)";
  root.call(sel_lbl, "configure", "-text", fmt::format("✓  {} {}{}", flag, name, note));
}

void PrefsPage::_hover(std::string_view code, bool on) {
  // The row matching i18n::get_language keeps its selected colour. The comparison uses the active
  // translation language, not chosen.
  if (code == i18n::get_language()) return;
  const LangRow* r = find(lang_rows, code);
  if (!r) return;
  const char* bg = on ? ROW_HOVER_BG : PANEL;
  for (const auto& w : {r->row, r->name, r->mark}) root.call(w, "configure", "-bg", bg);
}

void PrefsPage::select_language(std::string_view code, bool rebuild) {
  const std::string c(code);
  // The raw code is stored even when it has no pack. Only the active translation falls back to
  // "en", so a later start can still pick the stored code.
  settings::set_value("language", c);
  i18n::set_language(i18n::has_pack(c) ? c : "en");
  _paint_lang(c);
  for (const auto& t : _tl) {
    // Each text is re-labelled on its own. A Tcl error, such as one from a destroyed widget, is
    // logged at debug level and skips only that widget.
    try {
      root.call(t.widget, "configure", "-text", T(t.key, t.fields));
    } catch (const tk::TclError& e) {
      logger()->debug("not re-labelled: {}", e.what());
    }
  }
  root.call(tab_button("language"), "configure", "-text", std::string(LANGUAGE_PREFIX) + T("splash_tab_language"));
  chosen = c;
  logger()->info("interface language chosen: {}", c);
  // Only one rebuild is queued at a time. Two switches before Tk goes idle yield a single
  // rebuild_for_language, which sees the later language.
  if (rebuild && !rebuild_.pending()) rebuild_ = root.after_idle([this] { win.rebuild_for_language(); });
}

// ------------------------------------------------------------------ Themes

void PrefsPage::_build_themes(const std::string& parent) {
  const std::string title = child(parent, "title");
  root.call("label", title, "-text", "Themes", "-bg", APP_BG, "-fg", APP_TEXT, "-font", font(14, "bold"));
  root.call("pack", title, "-anchor", "w", "-pady", Word::List{4, 8});
  const std::string active = child(parent, "active");
  root.call("label", active, "-text", "", "-bg", APP_BG, "-fg", APP_ACC, "-font", font(10, "bold"));
  root.call("pack", active, "-anchor", "w", "-pady", Word::List{0, 6});
  // Stored before refresh_themes runs. Until this point refresh_themes returns early, because the
  // tab does not exist yet.
  theme_active_lbl = active;
  theme_rows.clear();
  int i = 0;
  for (const auto& name : themes::theme_names()) {
    const std::string row = child(parent, fmt::format("row{}", i++));
    root.call("label", row, "-text", name, "-bg", ROW_BG, "-fg", APP_TEXT, "-font", font(10), "-anchor", "w", "-padx",
              12, "-pady", 6, "-cursor", "hand2");
    root.call("pack", row, "-fill", "x", "-pady", 2);
    // The name is captured by value. The host is expected to call refresh_themes after applying
    // it.
    on(row, "<Button-1>", [this, name] { win.set_theme(name); });
    theme_rows.emplace_back(name, row);
  }
  refresh_themes();
  const std::string link = child(parent, "link");
  root.call("label", link, "-text", "Open the Themes page (previews)…", "-bg", APP_ACC, "-fg", ON_ACC_FG, "-font",
            font(10, "bold"), "-padx", 12, "-pady", 6, "-cursor", "hand2");
  root.call("pack", link, "-anchor", "w", "-pady", Word::List{12, 0});
  on(link, "<Button-1>", [this] { win.show_themes_tab(); });
}

void PrefsPage::refresh_themes() {
  // The current theme is read before the built check, so current_theme runs even when the tab is
  // absent.
  const std::string cur = themes::current_theme(root)->name;
  if (theme_active_lbl.empty()) return;  // the tab is not built
  try {
    root.call(theme_active_lbl, "configure", "-text", "Active: " + cur);
    for (const auto& [name, row] : theme_rows) {
      const bool active = name == cur;
      // Inactive rows get five spaces in place of the check mark and its padding, so names stay
      // roughly aligned. The active row takes the accent colours and bold.
      root.call(row, "configure", "-text", (active ? "✓  " : "     ") + name, "-bg", active ? APP_ACC : ROW_BG, "-fg",
                active ? ON_ACC_FG : APP_TEXT, "-font", font(10, active ? "bold" : "normal"));
    }
  } catch (const tk::TclError& e) {
    logger()->debug("themes tab not repainted: {}", e.what());
  }
}

// ------------------------------------------------------------------ Menu

void PrefsPage::_build_menu(const std::string& parent) {
  const std::string title = child(parent, "title");
  root.call("label", title, "-text", "All menu commands", "-bg", APP_BG, "-fg", APP_TEXT, "-font", font(14, "bold"));
  root.call("pack", title, "-anchor", "w", "-pady", Word::List{4, 8});
  const std::string area = child(parent, "columns");
  root.call("frame", area, "-bg", APP_BG);
  root.call("pack", area, "-fill", "both", "-expand", 1);
  menu_cmds.clear();
  const std::string mb = win.menubar_path();
  // For an empty menu, index end gives "none". That fails to parse, so the tab keeps only its
  // title and empty area.
  const auto end = numeric::parse_int(root.call(mb, "index", "end").str());
  if (!end) return;  // "none": no entries
  // The end index is inclusive. Only cascade entries become columns, each headed by the cascade's
  // own label, and commands at the bar's top level are skipped.
  for (int64_t i = 0; i <= *end; ++i) {
    if (root.call(mb, "type", i).str() != "cascade") continue;
    const std::string col = child(area, fmt::format("col{}", i));
    root.call("frame", col, "-bg", APP_BG);
    root.call("pack", col, "-side", "left", "-fill", "y", "-anchor", "n", "-padx", Word::List{0, 18});
    const std::string heading = child(col, "heading");
    root.call("label", heading, "-text", root.call(mb, "entrycget", i, "-label").str(), "-bg", APP_BG, "-fg", APP_ACC,
              "-font", font(11, "bold"));
    root.call("pack", heading, "-anchor", "w");
    _menu_items(col, root.call(mb, "entrycget", i, "-menu").str());
  }
}

void PrefsPage::_menu_items(const std::string& col, const std::string& menu) {
  const auto end = numeric::parse_int(root.call(menu, "index", "end").str());
  if (!end) return;
  // Commands and radiobuttons become rows. Cascades are walked recursively into the same column,
  // so submenus appear flattened under their top heading. Other entry types, such as separators
  // and checkbuttons, are skipped.
  for (int64_t j = 0; j <= *end; ++j) {
    const std::string type = root.call(menu, "type", j).str();
    if (type == "command" || type == "radiobutton") {
      const std::string label = root.call(menu, "entrycget", j, "-label").str();
      // serial_ counts across every column and submenu, so row names stay unique within the page.
      // Pre-increment makes the first row row1.
      const std::string row = child(col, fmt::format("row{}", ++serial_));
      root.call("label", row, "-text", label, "-bg", ROW_BG, "-fg", APP_TEXT, "-font", font(9), "-anchor", "w",
                "-padx", 10, "-pady", 3, "-cursor", "hand2");
      root.call("pack", row, "-fill", "x", "-pady", 1);
      // The captured index and menu path are used as they were when the tab was built. The row
      // invokes whatever entry sits at that index when clicked.
      const auto invoke = [this, menu, j] { root.call(menu, "invoke", j); };
      on(row, "<Button-1>", invoke);
      // Labels are the keys, so a repeated label keeps only the last entry's action.
      menu_cmds[label] = invoke;
    } else if (type == "cascade") {
      _menu_items(col, root.call(menu, "entrycget", j, "-menu").str());
    }
  }
}

}  // namespace vantor::gui::prefs_page
