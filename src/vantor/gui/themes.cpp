/*
 * Keeps the registry of colour themes and applies one to a Tk interpreter. Themes are shared,
 * unchangeable records; registering one checks its palette and replaces a record of the same name
 * in place. A theme with a ttk base switches to that base, sets fonts, configures the themed
 * styles (with rounded image elements when corner_radius is non-zero), fills the option database
 * and walks every widget to recolour the plain Tk ones. A theme without a base restores the
 * original ttk theme, the fonts and the option defaults that were captured. This per-root state
 * lives in a RootState slot that state_of fills on first use, before any change is made. Each
 * apply ends by queueing a virtual event on the root.
 */
#include "vantor/gui/themes.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "vantor/log.h"
#include "vantor/numeric.h"
#include "vantor/text.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::themes {
namespace {

using tk::Interp;
using tk::TclError;
using tk::Word;

std::shared_ptr<spdlog::logger> logger() {
  // The logger is fetched on the first call only and reused after that.
  static auto l = log::get("vantor.themes");
  return l;
}

// Linear search over the palette pairs. When a key appears twice the first pair wins; an absent
// key gives nullptr.
const std::string* find(const Palette& p, std::string_view key) {
  for (const auto& [k, v] : p)
    if (k == key) return &v;
  return nullptr;
}

// A text as a quoted literal in messages: single quotes, or double quotes
// when the text holds a single quote and no double one.
std::string quoted(std::string_view s) {
  // Double quotes are used only when the text holds a single quote and no double one: it's becomes
  // "it's". A text holding both kinds uses single quotes and escapes each single quote inside it.
  const char q = (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) ? '"' : '\'';
  std::string out(1, q);
  for (char c : s) {
    // The backslash goes in before the character itself, so the chosen quote and backslashes come
    // out escaped.
    if (c == '\\' || c == q) out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  out.push_back(q);
  return out;
}

// U8_NEXT yields a negative value for an ill-formed sequence; the c >= 0 test makes it count as
// neither letter nor digit.
bool is_letter_or_digit(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// Every code point of `s` that is not a letter or digit replaced by `repl`
// (dropped when `repl` is empty).
std::string map_non_alnum(std::string_view s, std::string_view repl) {
  std::string out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  // Walks by code point, so a multi-byte letter is copied whole and each ill-formed sequence is
  // replaced once. Example: "Midnight Teal" with "_" gives "Midnight_Teal"; with "" it gives
  // "MidnightTeal".
  while (i < n) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    if (is_letter_or_digit(c))
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    else
      out.append(repl);
  }
  return out;
}

ThemePtr make(Theme t) { return std::make_shared<const Theme>(std::move(t)); }

std::string brimlow_c(std::string_view key) { return std::string(*lookup(BRIMLOW_C, key)); }

// The registry: records in registration order, found by exact name.
struct Registry {
  std::vector<ThemePtr> themes;

  // A record whose exact name is already present replaces the old one in its slot, so a name keeps
  // the position where it was first registered; a new name goes at the end.
  void put(ThemePtr t) {
    for (auto& existing : themes) {
      if (existing->name == t->name) {
        existing = std::move(t);
        return;
      }
    }
    themes.push_back(std::move(t));
  }
};

Registry& registry() {
  // Built once, on the first use of the registry. The built-ins go in the order Classic, Midnight
  // Teal, Brimlow, which is the order theme_names, all_themes and the gallery show them in.
  static Registry r = [] {
    Registry reg;
    reg.put(CLASSIC());
    reg.put(MIDNIGHT_TEAL());
    reg.put(BRIMLOW());
    return reg;
  }();
  return r;
}

// One hexadecimal channel: one or two hexadecimal digits.
int channel(std::string_view colour, size_t start) {
  // Reads up to two characters from start. An empty piece or a non-hex digit throws
  // invalid_argument. A single remaining digit is read alone: "#abcde" at offset 5 gives 0xe = 14.
  const std::string piece = text::substr(colour, start, 2);
  if (piece.empty()) throw std::invalid_argument(fmt::format("colour {} is not #rrggbb", quoted(colour)));
  int v = 0;
  for (char c : piece) {
    int d = 0;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      throw std::invalid_argument(fmt::format("colour {} is not #rrggbb", quoted(colour)));
    // Base-16 accumulation: "0d" gives 0·16 + 13 = 13.
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------- Theme

const std::string& Theme::colour(std::string_view key) const {
  // A missing key throws out_of_range naming both the theme and the key.
  if (const auto* v = find(colours, key)) return *v;
  throw std::out_of_range(fmt::format("theme {} has no colour {}", quoted(name), quoted(key)));
}

std::vector<std::pair<std::string, std::string>> Theme::swatches() const {
  // Entries follow the order of SWATCH_KEYS, and keys the theme lacks are skipped.
  std::vector<std::pair<std::string, std::string>> out;
  for (auto key : SWATCH_KEYS)
    if (const auto* v = find(colours, key)) out.emplace_back(std::string(key), *v);
  return out;
}

std::string Theme::status_colour(std::string_view level) const {
  // The level's own colour is used first, then the "info" entry, then the palette's "fg"; an empty
  // entry counts as absent. Example: Classic with "debug" gives "#222222" from "info".
  if (const auto* v = find(status_colours, level); v && !v->empty()) return *v;
  if (const auto* v = find(status_colours, "info"); v && !v->empty()) return *v;
  return colour("fg");
}

StatusStyle Theme::status_style(std::string_view level) const {
  // For a badge level the text is accent_fg and the background is the palette colour of that same
  // name. Midnight Teal "warn" gives fg "#ffffff" on bg "#cf711c". colour() throws when the
  // palette has no key of that name.
  if (std::find(status_badges.begin(), status_badges.end(), level) != status_badges.end())
    return {.fg = colour("accent_fg"), .bg = colour(level)};
  return {.fg = status_colour(level)};
}

// Lowercases the name, then turns every non-alphanumeric code point into "_": "Midnight Teal"
// gives "midnight_teal".
std::string Theme::key() const { return map_non_alnum(text::lower(name), "_"); }

// ---------------------------------------------------------------- built-in themes

const ThemePtr& CLASSIC() {
  // Built on the first call; the returned reference stays valid for the program's life. A missing
  // base makes apply_theme restore the original ttk theme, and a corner radius of 0 keeps layouts
  // square.
  static const ThemePtr t = make({
      .name = "Classic",
      .description = "The original look: native platform widgets and Tk default colours.",
      .colours = {{"bg", "#ececec"},
                  {"card", "#ffffff"},
                  {"raised", "#dcdcdc"},
                  {"border", "#b8b8b8"},
                  {"fg", "#222222"},
                  {"heading", "#000000"},
                  {"muted", "#666666"},
                  {"accent", "#3874d8"},
                  {"accent_hover", "#5a8de0"},
                  {"accent_fg", "#ffffff"},
                  {"select_bg", "#3874d8"},
                  {"select_fg", "#ffffff"},
                  {"field", "#ffffff"},
                  {"success", "#1b7a1b"},
                  {"warn", "#b36b00"},
                  {"error", "#b00020"},
                  {"danger_hover", "#d0263f"},
                  {"info", "#222222"}},
      .base = std::nullopt,
      .dark = false,
      .fonts = {},
      .corner_radius = 0,
      .status_colours = {{"info", "#222222"}, {"ok", "#1b7a1b"}, {"warn", "#b36b00"}, {"error", "#b00020"}},
      .status_badges = {},
  });
  return t;
}

const ThemePtr& MIDNIGHT_TEAL() {
  // The clam base and a corner radius of 8 make apply_theme build rounded image elements. The
  // fonts are tried in list order by pick_font.
  static const ThemePtr t = make({
      .name = "Midnight Teal",
      .description =
          "Dark dashboard: navy background, card panels, teal accent, orange/crimson for warnings and errors.",
      .colours = {{"bg", "#15171f"},
                  {"card", "#191c26"},
                  {"raised", "#262b3c"},
                  {"border", "#2a2d38"},
                  {"fg", "#e9efff"},
                  {"heading", "#ffffff"},
                  {"muted", "#aeb3c0"},
                  {"accent", "#0dada6"},
                  {"accent_hover", "#3dbdb7"},
                  {"accent_fg", "#ffffff"},
                  {"select_bg", "#0dada6"},
                  {"select_fg", "#ffffff"},
                  {"field", "#11131a"},
                  {"success", "#0dada6"},
                  {"warn", "#cf711c"},
                  {"error", "#b50051"},
                  {"danger_hover", "#c94882"},
                  {"info", "#0065f2"}},
      .base = "clam",
      .dark = true,
      .fonts = {"Helvetica Neue", "Segoe UI", "Inter", "Roboto", "Noto Sans", "DejaVu Sans", "Poppins", "Helvetica"},
      .corner_radius = 8,
      .status_colours = {{"info", "#aeb3c0"}, {"ok", "#0dada6"}, {"warn", "#cf711c"}, {"error", "#b50051"}},
      .status_badges = {"warn", "error"},
  });
  return t;
}

const ThemePtr& BRIMLOW() {
  // Most colours come from the BRIMLOW_C table by key; accent_fg, warn and danger_hover are
  // written out here. A corner radius of 0 keeps layouts square despite the clam base.
  static const ThemePtr t = make({
      .name = "Brimlow",
      .description = "Your Brimlow look: deep navy panels, cyan accent, Segoe UI (dark theme matching Vantor v5).",
      .colours = {{"bg", brimlow_c("win")},
                  {"card", brimlow_c("panel")},
                  {"raised", brimlow_c("btn_bg")},
                  {"border", brimlow_c("slot_bdr")},
                  {"fg", brimlow_c("text")},
                  {"heading", brimlow_c("btn_text")},
                  {"muted", brimlow_c("text2")},
                  {"accent", brimlow_c("accent")},
                  {"accent_hover", brimlow_c("accent2")},
                  {"accent_fg", "#081427"},
                  {"select_bg", brimlow_c("slot_sel")},
                  {"select_fg", brimlow_c("btn_text")},
                  {"field", brimlow_c("slot_bg")},
                  {"success", brimlow_c("green")},
                  {"warn", "#FFB300"},
                  {"error", brimlow_c("err")},
                  {"danger_hover", "#FF8090"},
                  {"info", brimlow_c("accent")}},
      .base = "clam",
      .dark = true,
      .fonts = {"Segoe UI", "Helvetica Neue", "Inter", "Noto Sans", "DejaVu Sans", "Helvetica"},
      .corner_radius = 0,
      .status_colours =
          {{"info", brimlow_c("text2")}, {"ok", brimlow_c("green")}, {"warn", "#FFB300"}, {"error", brimlow_c("err")}},
      .status_badges = {"error"},
  });
  return t;
}

// ---------------------------------------------------------------- registry

ThemePtr register_theme(Theme theme) { return register_theme(make(std::move(theme))); }

ThemePtr register_theme(ThemePtr record) {
  // Checks run in order: null, then missing PALETTE_KEYS (all of them named in one message), then
  // the form of every colour. Any failure throws before the registry changes.
  if (!record) throw std::invalid_argument("no theme to register");
  const Theme& theme = *record;
  std::vector<std::string> missing;
  for (auto key : PALETTE_KEYS)
    if (!find(theme.colours, key)) missing.emplace_back(key);
  if (!missing.empty())
    throw std::invalid_argument(
        fmt::format("theme {} lacks colours: {}", quoted(theme.name), fmt::join(missing, ", ")));
  for (const auto& [key, value] : theme.colours) {
    // Checks only the leading '#' and a length of 7. The hex digits are read later, by channel,
    // when the colour is mixed.
    if (value.empty() || value.front() != '#' || text::length(value) != 7)
      throw std::invalid_argument(
          fmt::format("theme {}: colour {}={} is not #rrggbb", quoted(theme.name), key, quoted(value)));
  }
  // Through put, a record with an existing name takes the old one's place; the same pointer is
  // returned.
  registry().put(record);
  return record;
}

bool is_hidden(std::optional<std::string_view> name) {
  // A missing or empty name is never hidden. Otherwise the name is matched case-insensitively
  // against HIDDEN_THEMES.
  if (!name || name->empty()) return false;
  const std::string lower = text::lower(*name);
  return std::any_of(HIDDEN_THEMES.begin(), HIDDEN_THEMES.end(),
                     [&](std::string_view h) { return text::lower(h) == lower; });
}

std::string selectable(std::optional<std::string_view> name) {
  // A hidden name maps to DEFAULT_THEME. Any other name goes through get_theme, so an unknown one
  // also ends at the default, with a warning.
  if (is_hidden(name)) return std::string(DEFAULT_THEME);
  return get_theme(name)->name;
}

std::vector<std::string> theme_names() {
  std::vector<std::string> out;
  // Registration order, without hidden themes.
  for (const auto& t : registry().themes)
    if (!is_hidden(t->name)) out.push_back(t->name);
  return out;
}

std::vector<ThemePtr> all_themes() {
  std::vector<ThemePtr> out;
  // Same filter and order as theme_names, but returns the records.
  for (const auto& t : registry().themes)
    if (!is_hidden(t->name)) out.push_back(t);
  return out;
}

ThemePtr get_theme(std::optional<std::string_view> name) {
  auto& reg = registry();
  auto exact = [&](std::string_view n) -> ThemePtr {
    for (const auto& t : reg.themes)
      if (t->name == n) return t;
    return nullptr;
  };
  // A missing or empty name gives the default theme directly, without a warning.
  if (!name || name->empty()) return exact(DEFAULT_THEME);
  const std::string lower = text::lower(*name);
  // "cendry" in any case stands for DEFAULT_THEME. Other names are tried exactly first, then
  // case-insensitively, where the first record in registry order wins: "midnight teal" finds
  // "Midnight Teal".
  const std::string wanted = lower == "cendry" ? std::string(DEFAULT_THEME) : std::string(*name);
  if (auto t = exact(wanted)) return t;
  const std::string wanted_lower = text::lower(wanted);
  for (const auto& t : reg.themes)
    if (text::lower(t->name) == wanted_lower) return t;
  // An unknown name logs a warning and falls back to the default theme.
  logger()->warn("Unknown theme {}; using {}", quoted(*name), DEFAULT_THEME);
  return exact(DEFAULT_THEME);
}

// ---------------------------------------------------------------- colours

std::string mix(std::string_view a, std::string_view b, double f) {
  // A fraction that is not a finite number has no blend (and would make the
  // channel conversion undefined): NaN is malformed input, infinity a misuse.
  if (std::isnan(f)) throw std::invalid_argument("mix: the fraction is not a number");
  if (std::isinf(f)) throw std::domain_error("mix: the fraction is infinite");
  // Each channel is read at offsets 1, 3 and 5 of both colours, blended linearly, rounded half to
  // even and clamped. Example: "#000000" to "#ffffff" at 0.5 gives 127.5, rounded to 128, so the
  // result is "#808080".
  int out[3];
  for (int i = 0; i < 3; ++i) {
    const size_t at = 1 + 2 * static_cast<size_t>(i);
    const double x = channel(a, at);
    const double y = channel(b, at);
    const double v = numeric::round_half_even(x + (y - x) * f);
    // A fraction outside 0 to 1 extrapolates, so the clamp is needed: x = 200, y = 255, f = 2
    // gives 310, stored as 255.
    out[i] = static_cast<int>(std::clamp(v, 0.0, 255.0));
  }
  return fmt::format("#{:02x}{:02x}{:02x}", out[0], out[1], out[2]);
}

SectionPalette section_palette(const Theme& theme, std::string_view cat) {
  // The stripe is the section's table colour when the category has one, else the theme accent;
  // light themes use a fixed grey for "STY".
  std::string stripe =
      lookup(VTR_SECTION_COLOURS, cat) ? std::string(*lookup(VTR_SECTION_COLOURS, cat)) : theme.colour("accent");
  if (!theme.dark && cat == "STY") stripe = "#7c7c7c";
  const std::string& card = theme.colour("card");
  SectionPalette p;
  // Both shades blend the card colour toward the stripe, more strongly on dark themes. Classic
  // with its accent stripe: #ffffff toward #3874d8 at 0.25 gives (205.25, 220.25, 245.25), so the
  // tint is "#cddcf5".
  p.tint = mix(card, stripe, theme.dark ? 0.38 : 0.25);
  p.strip_bg = mix(card, stripe, theme.dark ? 0.22 : 0.15);
  p.active_text = theme.dark ? std::string(VTR_ACTIVE_TEXT) : std::string("#d26a00");
  p.stripe = std::move(stripe);
  return p;
}

// ================================================================ applying (Tk)

namespace {

// ------------------------------------------------ per-root state and fonts

// "-name": the option word of a Tk option name.
std::string flag(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  out.push_back('-');
  out.append(name);
  return out;
}

FontSettings read_font(Interp& root, std::string_view font) {
  const auto items = root.call("font", "actual", font).to_list();
  FontSettings s;
  // Reads "font actual" as key-value pairs; unknown keys and an odd trailing item are ignored. An
  // unreadable size becomes 0, and the underline and overstrike flags are true only for "1".
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const auto& k = items[i];
    const auto& v = items[i + 1];
    if (k == "-family") {
      s.family = v;
    } else if (k == "-size") {
      s.size = numeric::clamp_int(numeric::parse_int(v).value_or(0));
    } else if (k == "-weight") {
      s.weight = v;
    } else if (k == "-slant") {
      s.slant = v;
    } else if (k == "-underline") {
      s.underline = v == "1";
    } else if (k == "-overstrike") {
      s.overstrike = v == "1";
    }
  }
  return s;
}

RootState& state_of(Interp& root) {
  // Later calls return the stored state. The first call captures each NAMED_FONTS entry (a font
  // that fails is logged and skipped) and the ttk theme in use. Callers reach this before changing
  // anything, so what it captures is the state from before any theme.
  if (auto* st = root.find_slot<RootState>()) return *st;
  RootState fresh;
  for (auto name : NAMED_FONTS) {
    try {
      fresh.fonts.emplace_back(std::string(name), read_font(root, name));
    } catch (const TclError& e) {
      logger()->debug("named font {}: {}", name, e.what());
    }
  }
  fresh.orig_theme = root.call("ttk::style", "theme", "use").str();
  // fresh is complete before the slot is made, so if "theme use" throws, no partial state is
  // stored.
  auto& st = root.slot<RootState>();
  st = std::move(fresh);
  return st;
}

bool font_exists(Interp& root, std::string_view name) {
  const auto names = root.call("font", "names").to_list();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string family_of(Interp& root, std::string_view font) {
  std::string family = root.call("font", "actual", font, "-family").str();
  // An empty family falls back to "Helvetica".
  return family.empty() ? std::string("Helvetica") : family;
}

void set_fonts(Interp& root, RootState& st, const Theme& t) {
  // With no font list, or no installed candidate, every font keeps its family.
  if (t.fonts.empty()) return;
  const auto family = pick_font(root, t.fonts);
  if (!family) return;
  std::vector<std::string> names;
  for (const auto& [name, settings] : st.fonts) names.push_back(name);
  names.emplace_back(TITLE_FONT);
  // The family goes to each captured named font, to TITLE_FONT and to every font made by app_font;
  // sizes and weights stay as they are. A font that fails, such as a TITLE_FONT not yet created,
  // is logged and skipped.
  names.insert(names.end(), st.app_fonts.begin(), st.app_fonts.end());
  for (const auto& name : names) {
    try {
      root.call("font", "configure", name, "-family", *family);
    } catch (const TclError& e) {
      logger()->debug("font {}: {}", name, e.what());
    }
  }
}

std::optional<std::string> captured_family(const RootState& st, std::string_view font) {
  for (const auto& [name, s] : st.fonts)
    if (name == font) return s.family.empty() ? std::nullopt : std::optional<std::string>(s.family);
  return std::nullopt;
}

void restore_fonts(Interp& root, RootState& st) {
  // Puts every captured attribute back on each named font; a failure is logged and the loop goes
  // on.
  for (const auto& [name, s] : st.fonts) {
    try {
      root.call("font", "configure", name, "-family", s.family, "-size", s.size, "-weight", s.weight, "-slant", s.slant,
                "-underline", s.underline, "-overstrike", s.overstrike);
    } catch (const TclError& e) {
      logger()->debug("font {}: {}", name, e.what());
    }
  }
  try {
    // App fonts follow the captured TkDefaultFont family and the title font follows TkHeadingFont.
    // Both changes share one try block, so an error in the first skips the second.
    if (auto family = captured_family(st, "TkDefaultFont"))
      for (const auto& name : st.app_fonts) root.call("font", "configure", name, "-family", *family);
    if (auto family = captured_family(st, "TkHeadingFont"))
      root.call("font", "configure", TITLE_FONT, "-family", *family);
  } catch (const TclError& e) {
    logger()->debug("title font: {}", e.what());
  }
}

// ------------------------------------------------ option database and walk

struct OptionRow {
  std::string_view pattern;
  std::string_view key;
};

// Each palette colour goes into the option database at interactive priority. Widgets created later
// pick these values up; widgets that already exist are recoloured by the walk. clear_option_db
// takes the class and option from each pattern's text, so every class named here needs an entry in
// its probe list.
constexpr std::array<OptionRow, 25> OPTION_DB = {{
    {"*Menu.background", "card"},
    {"*Menu.foreground", "fg"},
    {"*Menu.activeBackground", "accent"},
    {"*Menu.activeForeground", "accent_fg"},
    {"*Text.background", "field"},
    {"*Text.foreground", "fg"},
    {"*Listbox.background", "field"},
    {"*Listbox.foreground", "fg"},
    {"*Listbox.selectBackground", "select_bg"},
    {"*Listbox.selectForeground", "select_fg"},
    {"*Toplevel.background", "bg"},
    {"*Frame.background", "bg"},
    {"*Label.background", "bg"},
    {"*Label.foreground", "fg"},
    {"*Entry.background", "field"},
    {"*Entry.foreground", "fg"},
    {"*Entry.insertBackground", "fg"},
    {"*Button.background", "raised"},
    {"*Button.foreground", "fg"},
    {"*Button.activeBackground", "accent"},
    {"*Button.activeForeground", "accent_fg"},
    {"*TCombobox*Listbox.background", "field"},
    {"*TCombobox*Listbox.foreground", "fg"},
    {"*TCombobox*Listbox.selectBackground", "select_bg"},
    {"*TCombobox*Listbox.selectForeground", "select_fg"},
}};

struct PlainOpt {
  std::string_view option;  // without the leading "-"
  std::string_view key;
};

struct PlainClass {
  std::string_view cls;
  std::vector<PlainOpt> opts;
};

const std::vector<PlainClass>& plain_opts() {
  // For each plain Tk class, the options the walk recolours and the palette key of each. "Tk" is
  // the class of the root window.
  static const std::vector<PlainClass> table = {
      {"Tk", {{"background", "bg"}}},
      {"Toplevel", {{"background", "bg"}}},
      {"Frame", {{"background", "bg"}}},
      {"Labelframe", {{"background", "bg"}, {"foreground", "fg"}}},
      {"Label", {{"background", "bg"}, {"foreground", "fg"}}},
      {"Canvas", {{"background", "card"}, {"highlightbackground", "border"}}},
      {"Text",
       {{"background", "field"},
        {"foreground", "fg"},
        {"insertbackground", "fg"},
        {"selectbackground", "select_bg"},
        {"selectforeground", "select_fg"},
        {"highlightbackground", "border"},
        {"highlightcolor", "accent"}}},
      {"Listbox",
       {{"background", "field"},
        {"foreground", "fg"},
        {"selectbackground", "select_bg"},
        {"selectforeground", "select_fg"},
        {"highlightbackground", "border"},
        {"highlightcolor", "accent"}}},
      {"Entry",
       {{"background", "field"},
        {"foreground", "fg"},
        {"insertbackground", "fg"},
        {"selectbackground", "select_bg"},
        {"selectforeground", "select_fg"},
        {"highlightbackground", "border"},
        {"highlightcolor", "accent"}}},
      {"Menu",
       {{"background", "card"},
        {"foreground", "fg"},
        {"activebackground", "accent"},
        {"activeforeground", "accent_fg"},
        {"selectcolor", "accent"}}},
      {"Button",
       {{"background", "raised"},
        {"foreground", "fg"},
        {"activebackground", "accent"},
        {"activeforeground", "accent_fg"},
        {"highlightbackground", "bg"}}},
      {"Checkbutton",
       {{"background", "bg"},
        {"foreground", "fg"},
        {"activebackground", "bg"},
        {"activeforeground", "fg"},
        {"selectcolor", "field"}}},
      {"Radiobutton",
       {{"background", "bg"},
        {"foreground", "fg"},
        {"activebackground", "bg"},
        {"activeforeground", "fg"},
        {"selectcolor", "field"}}},
      {"Scale", {{"background", "bg"}, {"foreground", "fg"}, {"troughcolor", "field"}}},
  };
  return table;
}

const PlainClass* plain_class(std::string_view cls) {
  for (const auto& c : plain_opts())
    if (c.cls == cls) return &c;
  return nullptr;
}

// Classes of the themed widget set: their look comes from the themed styles.
bool is_themed_class(std::string_view cls) {
  // Widgets of these classes are skipped by the walk; their colours come from the ttk styles.
  static constexpr std::array<std::string_view, 18> themed = {
      "TButton",     "TCheckbutton", "TCombobox",  "TEntry",       "TFrame",       "TLabel",
      "TLabelframe", "TMenubutton",  "TNotebook",  "TPanedwindow", "TProgressbar", "TRadiobutton",
      "TScale",      "TScrollbar",   "TSeparator", "TSizegrip",    "TSpinbox",     "Treeview"};
  return std::find(themed.begin(), themed.end(), cls) != themed.end();
}

bool mark_is_true(const std::optional<std::string>& v) {
  if (!v) return false;
  // Trimmed and compared ignoring ASCII case: absent, "", "0", "false", "no" and "off" are false;
  // anything else, such as "yes" or "1", is true.
  const std::string s = text::ascii_lower(text::trim(*v));
  return !(s.empty() || s == "0" || s == "false" || s == "no" || s == "off");
}

void set_option_db(Interp& root, const Theme& t) {
  // colour() throws out_of_range for a key the palette lacks, which stops the remaining rows.
  for (const auto& row : OPTION_DB) root.call("option", "add", row.pattern, t.colour(row.key), "interactive");
}

void clear_option_db(Interp& root) {
  struct Probe {
    std::string_view cls;
    std::string_view command;
  };
  static constexpr std::array<Probe, 8> probe_kinds = {{
      {"Menu", "menu"},
      {"Text", "text"},
      {"Listbox", "listbox"},
      {"Toplevel", "frame"},
      {"Frame", "frame"},
      {"Label", "label"},
      {"Entry", "entry"},
      {"Button", "button"},
  }};
  // For every pattern, reads the built-in default (index 3 of a configure spec) from a temporary
  // probe widget of that class and adds it under the same pattern and priority, covering the
  // theme's value. The class is the text after the last '*' up to '.':
  // "*TCombobox*Listbox.selectBackground" gives class "Listbox" and option "selectbackground".
  // Toplevel is probed with a frame.
  std::vector<std::pair<std::string, std::string>> probes;  // class -> widget path
  for (const auto& row : OPTION_DB) {
    const std::string_view pattern = row.pattern;
    std::string_view cls = pattern.substr(pattern.rfind('*') + 1);
    cls = cls.substr(0, cls.find('.'));
    const std::string option = text::ascii_lower(pattern.substr(pattern.rfind('.') + 1));
    try {
      auto it = std::find_if(probes.begin(), probes.end(), [&](const auto& p) { return p.first == cls; });
      if (it == probes.end()) {
        auto kind = std::find_if(probe_kinds.begin(), probe_kinds.end(), [&](const Probe& p) { return p.cls == cls; });
        if (kind == probe_kinds.end()) throw TclError(fmt::format("no probe widget for class {}", cls));
        // One probe per class is made as a child of the root under a unique name, reused by later
        // rows, and destroyed at the end.
        const std::string path = "." + root.unique_name("vtr_probe");
        root.call(kind->command, path);
        probes.emplace_back(std::string(cls), path);
        it = probes.end() - 1;
      }
      const auto spec = root.call(it->second, "configure", flag(option)).to_list();
      // A spec too short to hold a default skips only this row, with a debug log.
      if (spec.size() < 4) throw TclError(fmt::format("no default for -{}", option));
      root.call("option", "add", pattern, spec[3], "interactive");
    } catch (const TclError& e) {
      logger()->debug("option default {}: {}", pattern, e.what());
    }
  }
  for (const auto& [cls, path] : probes) root.try_call("destroy", path);
}

void classic_styles(Interp& root) {
  // On the original ttk theme these app styles get heading fonts and fixed light-theme colours.
  root.call("ttk::style", "configure", "Heading.TLabel", "-font", "TkHeadingFont");
  root.call("ttk::style", "configure", "Card.Heading.TLabel", "-font", "TkHeadingFont");
  root.call("ttk::style", "configure", "Danger.TButton", "-foreground", "#b00020");
  root.call("ttk::style", "configure", "Muted.TLabel", "-foreground", "#666666");
  root.call("ttk::style", "configure", "Card.Muted.TLabel", "-foreground", "#666666");
  root.call("ttk::style", "configure", "Active.Card.TLabel", "-foreground", "#1b7a1b", "-font", "TkHeadingFont");
}

struct Visit {
  std::string path;
  std::string cls;
};

void collect(Interp& root, const std::string& w, std::vector<Visit>& out) {
  // Pre-order: a widget comes before its children, all the way down.
  out.push_back({w, root.call("winfo", "class", w).str()});
  for (const auto& child : root.call("winfo", "children", w).to_list()) collect(root, child, out);
}

// Sets the options of one widget: all in one command, and option by option
// when that fails (a configure with one bad option changes nothing).
void configure_options(Interp& root, const Visit& v,
                       const std::vector<std::pair<std::string_view, std::string>>& opts) {
  // An empty option list makes no call at all.
  if (opts.empty()) return;
  std::vector<Word> words{v.path, "configure"};
  for (const auto& [opt, value] : opts) {
    words.emplace_back(flag(opt));
    words.emplace_back(value);
  }
  try {
    root.call_words(words);
    return;
  } catch (const TclError&) {
  }
  for (const auto& [opt, value] : opts) {
    try {
      root.call(v.path, "configure", flag(opt), value);
    } catch (const TclError& e) {
      logger()->debug("{}.{}: {}", v.cls, opt, e.what());
    }
  }
}

// ------------------------------------------------ themed styles and rounded elements

using StateMap = std::vector<std::pair<const char*, Word::List>>;

void style_configure(Interp& root, const std::string& style, const std::vector<std::pair<const char*, Word>>& opts) {
  // All the options go into one "ttk::style configure" command, so a single bad option makes the
  // whole call throw.
  std::vector<Word> words{"ttk::style", "configure", style};
  for (const auto& [opt, value] : opts) {
    words.emplace_back(flag(opt));
    words.push_back(value);
  }
  root.call_words(words);
}

void style_map(Interp& root, const std::string& style, const StateMap& maps) {
  // Each option is followed by its flat list of state and value pairs, all in one "ttk::style map"
  // command.
  std::vector<Word> words{"ttk::style", "map", style};
  for (const auto& [opt, pairs] : maps) {
    words.emplace_back(flag(opt));
    words.emplace_back(pairs);
  }
  root.call_words(words);
}

std::string rounded_image(Interp& root, int size, int radius, const std::string& fill, const std::string& edge,
                          const std::string& outside) {
  // Makes a size x size photo. Within the corner bands, d is the distance to the corner circle's
  // centre at radius - 0.5; elsewhere d is 0.
  const std::string img = root.call("image", "create", "photo", "-width", size, "-height", size).str();
  Word::List rows;
  rows.reserve(static_cast<size_t>(size));
  auto centre = [&](int i) -> double {
    if (i < radius) return radius - 0.5;
    if (i >= size - radius) return size - radius - 0.5;
    return i;
  };
  auto in_band = [&](int i) { return i < radius || i >= size - radius; };
  for (int y = 0; y < size; ++y) {
    Word::List row;
    row.reserve(static_cast<size_t>(size));
    for (int x = 0; x < size; ++x) {
      double d = 0;
      // Pixels beyond the radius blend from outside toward edge over one pixel; the last pixel
      // inside the radius is the edge colour; the straight outer ring is the edge colour. Example
      // with radius 8 and size 20: (0,0) has d = 10.6, blend weight 0, so it is the outside
      // colour. (0,8) is outside the bands, so d = 0, and it lies on the ring, so it is the edge
      // colour.
      if (in_band(x) && in_band(y)) d = std::hypot(x - centre(x), y - centre(y));
      const bool ring = x == 0 || x == size - 1 || y == 0 || y == size - 1;
      if (d > radius)
        row.emplace_back(mix(outside, edge, std::max(0.0, 1.0 - (d - radius))));
      else if (d > radius - 1)
        row.emplace_back(edge);
      else if (d == 0 && ring)
        row.emplace_back(edge);
      else
        row.emplace_back(fill);
    }
    rows.emplace_back(std::move(row));
  }
  // The whole grid goes in as one list of rows in a single put.
  root.call(img, "put", Word(std::move(rows)));
  return img;
}

// The layouts of these styles are saved before they are first replaced, so square_layouts can
// restore them.
constexpr std::array<const char*, 4> ROUNDED_STYLES = {"Card.TFrame", "TButton", "Accent.TButton", "Danger.TButton"};

void rounded_elements(Interp& root, const Theme& t, RootState& st) {
  const int r = t.corner_radius;
  // The image is 2r + 4 square and the element border is r + 1, so the corners are never
  // stretched. For r = 8: a 20-pixel image with a 9-pixel border, leaving a 2-pixel middle to
  // stretch.
  const int size = 2 * r + 4;
  // Element names are prefixed with the theme name stripped of non-alphanumerics, such as
  // "MidnightTeal.card".
  const std::string tag = map_non_alnum(t.name, "");
  auto c = [&](std::string_view key) -> const std::string& { return t.colour(key); };

  auto img = [&](const std::string& key, const std::string& fill, const std::string& edge,
                 const std::string& outside) -> std::string {
    // Images are cached per theme name and key, and elements per full name, so applying the same
    // theme again creates nothing new.
    const auto cache_key = std::make_pair(t.name, key);
    auto it = st.images.find(cache_key);
    if (it == st.images.end())
      it = st.images.emplace(cache_key, rounded_image(root, size, r, fill, edge, outside)).first;
    return it->second;
  };
  auto element = [&](const std::string& name, const std::string& normal,
                     const std::vector<std::pair<std::string, std::string>>& states = {}) -> std::string {
    const std::string full = tag + "." + name;
    if (!st.elements.count(full)) {
      Word::List spec{normal};
      for (const auto& [state, image] : states) {
        spec.emplace_back(state);
        spec.emplace_back(image);
      }
      try {
        root.call("ttk::style", "element", "create", full, "image", Word(std::move(spec)), "-border", r + 1, "-sticky",
                  "nsew");
      } catch (const TclError& e) {
        logger()->debug("element {}: {}", full, e.what());
      }
      // A failed creation is recorded as well, so it is not attempted again.
      st.elements.insert(full);
    }
    return full;
  };

  // Keep the ttk theme's own layouts before the first replacement.
  const std::string ttk_theme = root.call("ttk::style", "theme", "use").str();
  // The ttk theme's original layouts are saved only once, before its first replacement, so a later
  // theme does not save the rounded ones.
  if (!st.base_layouts.count(ttk_theme)) {
    std::vector<std::pair<std::string, std::string>> layouts;
    for (const char* style : ROUNDED_STYLES)
      layouts.emplace_back(style, root.call("ttk::style", "layout", style).str());
    st.base_layouts.emplace(ttk_theme, std::move(layouts));
  }

  const std::string card = element("card", img("card", c("card"), c("border"), c("bg")));
  root.call("ttk::style", "layout", "Card.TFrame", Word::List{card, "-sticky", "nsew"});

  struct ButtonStyle {
    const char* style;
    const char* fill;
    const char* hover;
    const char* edge;
  };
  static constexpr ButtonStyle buttons[] = {
      {"TButton", "raised", "border", "border"},
      {"Accent.TButton", "accent", "accent_hover", "accent"},
      {"Danger.TButton", "error", "danger_hover", "error"},
  };
  for (const auto& b : buttons) {
    const std::string style = b.style;
    // The prefix is the text before the first '.': "Accent.TButton" gives "Accent", and "TButton"
    // stays whole. It keys the images ("Accent-n", "Accent-h", "Accent-d") and the element
    // "Accent.border".
    const std::string p = style.substr(0, style.find('.'));
    const std::string normal = img(p + "-n", c(b.fill), c(b.edge), c("bg"));
    const std::string hover = img(p + "-h", c(b.hover), c(b.hover), c("bg"));
    const std::string disabled = img(p + "-d", c("card"), c("border"), c("bg"));
    const std::string el =
        element(p + ".border", normal, {{"disabled", disabled}, {"pressed", hover}, {"active", hover}});
    root.call("ttk::style", "layout", style,
              Word::List{el, "-sticky", "nsew", "-children",
                         Word::List{"Button.padding", "-sticky", "nsew", "-children",
                                    Word::List{"Button.label", "-sticky", "nsew"}}});
  }
  // Records that this ttk theme now draws rounded layouts, which square_layouts checks.
  st.rounded_layouts.insert(ttk_theme);
}

// A square theme on a ttk theme that still draws the rounded elements of an
// earlier theme gets the ttk theme's own layouts back.
void square_layouts(Interp& root, RootState& st) {
  // Acts only when the ttk theme in use got rounded layouts. Its saved layouts then come back and
  // the mark is removed. base_layouts has the entry because rounded_elements saves it before
  // marking.
  if (st.rounded_layouts.empty()) return;
  const std::string ttk_theme = root.call("ttk::style", "theme", "use").str();
  if (!st.rounded_layouts.count(ttk_theme)) return;
  for (const auto& [style, layout] : st.base_layouts.at(ttk_theme)) root.call("ttk::style", "layout", style, layout);
  st.rounded_layouts.erase(ttk_theme);
}

using Opts = std::vector<std::pair<const char*, Word>>;

// The options of a flat surface: its background and border colours, and
// both bevel colours set to `bevel` so that no 3-D edge shows; then `more`.
Opts flat(const Word& background, const Word& border, const Word& bevel, Opts more = {}) {
  Opts out = {{"background", background}, {"bordercolor", border}, {"lightcolor", bevel}, {"darkcolor", bevel}};
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return out;
}

void themed_styles(Interp& root, const Theme& t, RootState& st) {
  auto c = [&](std::string_view key) -> Word { return Word(t.colour(key)); };
  using W = Word::List;

  // "." holds the defaults that every themed style inherits; the named styles below then override
  // them.
  style_configure(root, ".",
                  flat(c("bg"), c("border"), c("bg"),
                       {{"foreground", c("fg")},
                        {"fieldbackground", c("field")},
                        {"troughcolor", c("field")},
                        {"focuscolor", c("accent")},
                        {"selectbackground", c("select_bg")},
                        {"selectforeground", c("select_fg")},
                        {"insertcolor", c("fg")},
                        {"arrowcolor", c("muted")},
                        {"font", "TkDefaultFont"}}));
  style_map(root, ".", {{"foreground", W{"disabled", c("muted")}}, {"background", W{"disabled", c("bg")}}});
  style_configure(root, "TFrame", {{"background", c("bg")}});
  style_configure(root, "Card.TFrame", {{"background", c("card")}, {"bordercolor", c("border")}, {"relief", "flat"}});
  style_configure(root, "CardBody.TFrame", {{"background", c("card")}});
  style_configure(root, "Active.Card.TLabel",
                  {{"background", c("card")}, {"foreground", c("accent")}, {"font", "TkHeadingFont"}});
  style_configure(root, "TLabel", {{"background", c("bg")}, {"foreground", c("fg")}});
  style_configure(root, "Card.TLabel", {{"background", c("card")}, {"foreground", c("fg")}});
  style_configure(root, "Heading.TLabel",
                  {{"background", c("bg")}, {"foreground", c("heading")}, {"font", "TkHeadingFont"}});
  style_configure(root, "Card.Heading.TLabel",
                  {{"background", c("card")}, {"foreground", c("heading")}, {"font", "TkHeadingFont"}});
  style_configure(root, "Muted.TLabel", {{"background", c("bg")}, {"foreground", c("muted")}});
  style_configure(root, "Card.Muted.TLabel", {{"background", c("card")}, {"foreground", c("muted")}});
  style_configure(root, "Status.TLabel", {{"background", c("card")}, {"foreground", c("muted")}});
  style_configure(root, "TLabelframe",
                  flat(c("card"), c("border"), c("card"), {{"relief", "solid"}, {"borderwidth", 1}}));
  style_configure(root, "TLabelframe.Label", {{"background", c("card")}, {"foreground", c("heading")}});

  // Rounded themes get padding 4 x 0 and square themes 10 x 5, for plain, Accent and Danger
  // buttons alike.
  const Word padding = t.corner_radius != 0 ? Word(W{4, 0}) : Word(W{10, 5});
  style_configure(root, "TButton",
                  flat(c("raised"), c("border"), c("raised"),
                       {{"foreground", c("fg")},
                        {"focuscolor", c("accent")},
                        {"relief", "flat"},
                        {"anchor", "center"},
                        {"padding", padding}}));
  style_map(root, "TButton",
            {{"background", W{"pressed", c("border"), "active", c("border"), "disabled", c("card")}},
             {"foreground", W{"disabled", c("muted")}},
             {"bordercolor", W{"focus", c("accent")}}});

  for (const auto& [style, base_key, hover_key] : {std::tuple{"Accent.TButton", "accent", "accent_hover"},
                                                   std::tuple{"Danger.TButton", "error", "danger_hover"}}) {
    const Word base = c(base_key);
    const Word hover = c(hover_key);
    style_configure(root, style,
                    flat(base, base, base,
                         {{"foreground", c("accent_fg")},
                          {"focuscolor", c("accent_fg")},
                          {"relief", "flat"},
                          {"padding", padding},
                          {"anchor", "center"}}));
    // Accent and Danger buttons keep their base colour when pressed, take the hover colour when
    // active, and the raised colour when disabled.
    style_map(root, style,
              {{"background", W{"pressed", base, "active", hover, "disabled", c("raised")}},
               {"lightcolor", W{"active", hover}},
               {"darkcolor", W{"active", hover}},
               {"bordercolor", W{"active", hover}},
               {"foreground", W{"disabled", c("muted")}}});
  }

  // This runs after the button styles are configured. A rounded theme builds its image layouts; a
  // square one undoes those left by an earlier theme on the same ttk theme.
  if (t.corner_radius != 0)
    rounded_elements(root, t, st);
  else
    square_layouts(root, st);

  for (const char* style : {"TCheckbutton", "TRadiobutton"}) {
    style_configure(root, style,
                    {{"background", c("bg")},
                     {"foreground", c("fg")},
                     {"indicatorbackground", c("field")},
                     {"indicatorforeground", c("accent")},
                     {"upperbordercolor", c("border")},
                     {"lowerbordercolor", c("border")}});
    style_map(root, style,
              {{"background", W{"active", c("bg")}},
               {"indicatorbackground", W{"selected", c("accent"), "pressed", c("raised")}},
               {"indicatorforeground", W{"selected", c("accent_fg")}}});
  }
  style_configure(root, "Card.TCheckbutton", {{"background", c("card")}});
  style_map(root, "Card.TCheckbutton", {{"background", W{"active", c("card")}}});

  for (const char* style : {"TEntry", "TCombobox", "TSpinbox"}) {
    style_configure(root, style,
                    flat(c("raised"), c("border"), c("field"),
                         {{"fieldbackground", c("field")},
                          {"foreground", c("fg")},
                          {"insertcolor", c("fg")},
                          {"arrowcolor", c("muted")},
                          {"padding", 4}}));
    style_map(root, style,
              {{"bordercolor", W{"focus", c("accent")}},
               {"lightcolor", W{"focus", c("accent")}},
               {"fieldbackground", W{"readonly", c("field"), "disabled", c("card")}},
               {"foreground", W{"disabled", c("muted")}},
               {"arrowcolor", W{"active", c("accent")}},
               {"background", W{"active", c("border")}}});
  }

  style_configure(root, "TNotebook", flat(c("bg"), c("border"), c("bg"), {{"tabmargins", W{8, 6, 8, 0}}}));
  style_configure(root, "TNotebook.Tab",
                  flat(c("bg"), c("border"), c("bg"), {{"foreground", c("muted")}, {"padding", W{16, 6}}}));
  // The selected tab takes the accent colour and grows by 1 pixel on its left, top and right
  // sides.
  style_map(root, "TNotebook.Tab",
            {{"background", W{"selected", c("accent"), "active", c("raised")}},
             {"foreground", W{"selected", c("accent_fg"), "active", c("fg")}},
             {"lightcolor", W{"selected", c("accent")}},
             {"bordercolor", W{"selected", c("accent")}},
             {"expand", W{"selected", W{1, 1, 1, 0}}}});

  style_configure(root, "Treeview",
                  flat(c("card"), c("border"), c("card"),
                       {{"fieldbackground", c("card")}, {"foreground", c("fg")}, {"rowheight", 24}}));
  style_map(root, "Treeview",
            {{"background", W{"selected", c("select_bg")}}, {"foreground", W{"selected", c("select_fg")}}});
  style_configure(root, "Treeview.Heading",
                  flat(c("raised"), c("border"), c("raised"),
                       {{"foreground", c("muted")}, {"relief", "flat"}, {"padding", W{6, 4}}}));
  style_map(root, "Treeview.Heading",
            {{"background", W{"active", c("border")}}, {"foreground", W{"active", c("heading")}}});

  for (const char* style : {"Vertical.TScrollbar", "Horizontal.TScrollbar"}) {
    style_configure(root, style,
                    flat(c("raised"), c("bg"), c("raised"),
                         {{"troughcolor", c("bg")}, {"arrowcolor", c("muted")}, {"gripcount", 0}}));
    style_map(root, style,
              {{"background", W{"active", c("accent"), "pressed", c("accent_hover")}},
               {"arrowcolor", W{"active", c("accent_fg")}}});
  }
  style_configure(root, "Horizontal.TProgressbar",
                  flat(c("accent"), c("border"), c("accent"), {{"troughcolor", c("field")}}));
  style_configure(root, "TSeparator", {{"background", c("border")}});
  style_configure(root, "TPanedwindow", {{"background", c("bg")}});
}

}  // namespace

// ---------------------------------------------------------------- public Tk operations

const RootState* root_state(const tk::Interp& root) { return root.find_slot<RootState>(); }

std::string app_font(tk::Interp& root, const std::string& name, int size, const std::string& weight) {
  // state_of runs first, so the original fonts are captured before any font is made. A font that
  // already exists is returned unchanged and is not added to app_fonts.
  RootState& st = state_of(root);
  if (font_exists(root, name)) return name;
  const std::string family = family_of(root, "TkDefaultFont");
  // A new font takes the current TkDefaultFont family. It is listed in app_fonts, so set_fonts and
  // restore_fonts change its family along with the theme's fonts.
  root.call("font", "create", name, "-family", family, "-size", size, "-weight", weight);
  st.app_fonts.push_back(name);
  return name;
}

std::string title_font(tk::Interp& root) {
  // Created once per interpreter, 18 point bold, with the TkHeadingFont family it finds at that
  // moment; after that the name alone is returned.
  if (!font_exists(root, TITLE_FONT)) {
    RootState& st = state_of(root);
    const std::string family = family_of(root, "TkHeadingFont");
    root.call("font", "create", TITLE_FONT, "-family", family, "-size", 18, "-weight", "bold");
    st.title_font = TITLE_FONT;
  }
  return TITLE_FONT;
}

std::optional<std::string> pick_font(tk::Interp& root, const std::vector<std::string>& candidates) {
  if (candidates.empty()) return std::nullopt;
  std::unordered_map<std::string, std::string> installed;
  // Installed families are keyed by their lowercase form; when two share a form, the later one is
  // kept.
  for (auto& family : root.call("font", "families").to_list()) installed[text::lower(family)] = family;
  // The first candidate, in list order, whose lowercase form is installed wins, and the installed
  // spelling is returned.
  for (const auto& c : candidates)
    if (auto it = installed.find(text::lower(c)); it != installed.end()) return it->second;
  return std::nullopt;
}

void apply_to_widgets(tk::Interp& root, const std::string& widget, const Theme* theme) {
  std::vector<Visit> visits;
  collect(root, widget, visits);
  auto& marks = root.marks();
  std::vector<std::pair<std::string_view, std::string>> opts;
  for (const auto& v : visits) {
    // Skipped: themed classes, widgets marked to keep their colours, and classes missing from the
    // table.
    if (is_themed_class(v.cls)) continue;
    if (mark_is_true(marks.get(v.path, KEEP_COLOURS_MARK))) continue;
    const PlainClass* pc = plain_class(v.cls);
    if (!pc) continue;
    const bool card_role = marks.get(v.path, ROLE_MARK) == "card";
    opts.clear();
    for (const auto& o : pc->opts) {
      if (theme) {
        // For a card-role widget, the "bg" key becomes "card".
        const std::string_view key = (card_role && o.key == "bg") ? std::string_view("card") : o.key;
        opts.emplace_back(o.option, theme->colour(key));
      } else {
        try {
          // With no theme, each option goes back to the widget's own default (index 3 of its
          // configure spec); an option that cannot be read is logged and left out.
          const auto spec = root.call(v.path, "configure", flag(o.option)).to_list();
          if (spec.size() < 4) throw TclError(fmt::format("no default for -{}", o.option));
          opts.emplace_back(o.option, spec[3]);
        } catch (const TclError& e) {
          logger()->debug("{}.{}: {}", v.cls, o.option, e.what());
        }
      }
    }
    configure_options(root, v, opts);
  }
}

ThemePtr apply_theme(tk::Interp& root, std::optional<std::string_view> name) {
  // The name goes through get_theme, so an unknown or empty name applies the default theme.
  return apply_theme(root, get_theme(name));
}

ThemePtr apply_theme(tk::Interp& root, ThemePtr theme) {
  // A null theme means the default. state_of runs before any change, so the first apply captures
  // the original fonts and ttk theme.
  const ThemePtr t = theme ? std::move(theme) : get_theme(std::nullopt);
  RootState& st = state_of(root);
  if (!t->base) {
    // No base: back to the captured ttk theme and fonts, the fixed light styles, the option
    // defaults, and a walk that restores each widget's defaults.
    root.call("ttk::setTheme", st.orig_theme);
    restore_fonts(root, st);
    classic_styles(root);
    clear_option_db(root);
    apply_to_widgets(root, ".", nullptr);
  } else {
    // A base ttk theme that is not installed only logs a warning; the styles are still configured
    // on the ttk theme already in use.
    const auto names = root.call("ttk::style", "theme", "names").to_list();
    if (std::find(names.begin(), names.end(), *t->base) != names.end())
      root.call("ttk::setTheme", *t->base);
    else
      logger()->warn("ttk base theme {} missing; colours may be partial", quoted(*t->base));
    set_fonts(root, st, *t);
    themed_styles(root, *t, st);
    set_option_db(root, *t);
    apply_to_widgets(root, ".", t.get());
  }
  // current stores the name, not the record, so current_theme looks the name up again.
  st.current = t->name;
  try {
    // Tk drops events for a window that has no X window yet (a root that is
    // withdrawn before it was ever mapped); asking for its id creates it.
    root.call("winfo", "id", ".");
    // Queued at the tail of the event queue. A Tcl error here is only logged, so the theme stays
    // applied even when no event is sent.
    root.call("event", "generate", ".", THEME_CHANGED_EVENT, "-when", "tail");
  } catch (const TclError& e) {
    logger()->debug("theme event: {}", e.what());
  }
  logger()->info("Theme applied: {}", t->name);
  return t;
}

ThemePtr current_theme(tk::Interp& root) {
  const RootState* st = root_state(root);
  // With no state, or no theme applied yet, this gives the default theme. Otherwise the stored
  // name goes through get_theme, so a re-registered theme returns its new record.
  if (!st || !st->current) return get_theme(std::nullopt);
  return get_theme(*st->current);
}

}  // namespace vantor::gui::themes
