#pragma once
// Themes: the catalogue of looks and their live application to Tk.
//
// The records, the registry, `mix` and the section palettes need no Tk and
// work in a process without a display. Applying a theme (apply_theme) goes
// through the Tk layer: it switches the ttk theme, sets the font family of the
// named fonts, configures the themed styles (with rounded image elements for a
// theme with a corner radius), fills the option database and recolours every
// existing plain Tk widget under the root, then queues "<<VTRThemeChanged>>"
// to the root. What the themes remember per root (RootState) lives in the
// interpreter's own data slot and dies with it.
//
// Everything runs on the Tk thread.

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::tk {
class Interp;
}

namespace vantor::gui::themes {

// An ordered map of texts (palette key -> colour, level -> colour): the order
// of entry is kept; look-ups take the first entry of a key.
using Palette = std::vector<std::pair<std::string, std::string>>;

// Foreground and optional background of the application's status line.
struct StatusStyle {
  std::string fg;
  std::optional<std::string> bg;  // none: keep the default background
  bool operator==(const StatusStyle&) const = default;
};

// One complete look. Registered and built-in records are handed out as
// shared_ptr<const Theme>, so nothing changes them after construction.
struct Theme {
  std::string name;
  std::string description;
  Palette colours;                  // at least the PALETTE_KEYS once registered
  std::optional<std::string> base;  // ttk theme to build on; none = Classic look
  bool dark = false;
  std::vector<std::string> fonts;  // font families in order of preference
  int corner_radius = 0;           // pixels; 0 = square corners
  Palette status_colours;          // status level -> text colour
  std::vector<std::string> status_badges;

  bool operator==(const Theme&) const = default;

  // The palette colour of `key`; throws std::out_of_range when the palette
  // lacks it.
  const std::string& colour(std::string_view key) const;
  // (key, colour) for each of SWATCH_KEYS that the palette holds, in order.
  std::vector<std::pair<std::string, std::string>> swatches() const;
  // Text colour of a status level: its own colour, else "info"'s, else "fg".
  std::string status_colour(std::string_view level) const;
  // A badge level gives ("accent_fg", the level's palette colour); any other
  // gives (status_colour, none). Throws std::out_of_range for a badge level
  // that is not a palette key.
  StatusStyle status_style(std::string_view level) const;
  // The slug of the name ("Midnight Teal" -> "midnight_teal"): lower case, one
  // "_" for every character that is neither letter nor digit.
  std::string key() const;
};

using ThemePtr = std::shared_ptr<const Theme>;

inline constexpr std::string_view DEFAULT_THEME = "Brimlow";

inline constexpr std::array<std::string_view, 18> PALETTE_KEYS = {
    "bg",        "card",      "raised",    "border", "fg",      "heading", "muted", "accent",       "accent_hover",
    "accent_fg", "select_bg", "select_fg", "field",  "success", "warn",    "error", "danger_hover", "info"};

inline constexpr std::array<std::string_view, 9> SWATCH_KEYS = {"bg",    "card",    "raised", "accent", "heading",
                                                                "muted", "success", "warn",   "error"};

inline constexpr std::array<std::string_view, 1> HIDDEN_THEMES = {"Classic"};

// A fixed colour table entry.
struct NamedColour {
  std::string_view key;
  std::string_view colour;
};

// The extended palette of the product's own look.
inline constexpr std::array<NamedColour, 33> BRIMLOW_C = {{
    {"win", "#081427"},      {"titlebar", "#0B1628"}, {"toolbar", "#0E1B31"},  {"panel", "#0F2038"},
    {"panel2", "#122847"},   {"slot_bg", "#0B1A30"},  {"slot_hov", "#132A4C"}, {"slot_sel", "#17355D"},
    {"slot_bdr", "#1D3A62"}, {"text", "#D9EDFF"},     {"text2", "#8CB4D9"},    {"text3", "#5E7FA6"},
    {"accent", "#1FC5FF"},   {"accent2", "#55DCFF"},  {"green", "#2CE7B7"},    {"btn_bg", "#102946"},
    {"btn_hov", "#163861"},  {"btn_act", "#1FC5FF"},  {"tab_bg", "#0A1830"},   {"tab_sel", "#122847"},
    {"tab_act", "#17355D"},  {"sep", "#214870"},      {"bank_bg", "#10223B"},  {"bank_sel", "#1FC5FF"},
    {"bank_hov", "#163861"}, {"fav_bg", "#0F223C"},   {"nav_bg", "#0A1830"},   {"nav_sel", "#1FC5FF"},
    {"err", "#FF5B6E"},      {"dim", "#5E7FA6"},      {"copy_bg", "#144E46"},  {"paste_bg", "#16345C"},
    {"btn_text", "#EAF6FF"},
}};

// Stripe colour of each browser section, by category code.
inline constexpr std::array<NamedColour, 4> VTR_SECTION_COLOURS = {{
    {"STY", "#a6a6a6"},
    {"PRF", "#b50d0d"},
    {"PAD", "#bc780f"},
    {"PCG", "#0a9e1b"},
}};

// The "active_text" colour of the section palettes on dark themes.
inline constexpr std::string_view VTR_ACTIVE_TEXT = "#ff8000";

inline constexpr std::array<NamedColour, 6> VTR_EXTRA = {{
    {"total", "#cf9a50"},
    {"available", "#0bcf14"},
    {"remap", "#005544"},
    {"load", "#172d3a"},
    {"advanced", "#002020"},
    {"changed", "#f0a030"},
}};

// The colour of `key` in one of the fixed tables, or none.
template <std::size_t N>
constexpr std::optional<std::string_view> lookup(const std::array<NamedColour, N>& table, std::string_view key) {
  for (const auto& e : table)
    if (e.key == key) return e.colour;
  return std::nullopt;
}

// The built-in themes (built once, on first use, and registered in this
// order: Classic, Midnight Teal, Brimlow).
const ThemePtr& CLASSIC();
const ThemePtr& MIDNIGHT_TEAL();
const ThemePtr& BRIMLOW();

// ---------------------------------------------------------------- registry

// Validates `theme` and enters it under its exact name (a name registered
// before keeps its place; null throws std::invalid_argument). Throws std::invalid_argument, registering nothing,
// when palette keys are missing ("theme 'X' lacks colours: warn, info") or a
// colour is not seven characters starting with "#"
// ("theme 'X': colour bg='#fff' is not #rrggbb"). Returns the stored record.
ThemePtr register_theme(ThemePtr theme);
ThemePtr register_theme(Theme theme);

// True when the name is a hidden theme, ignoring case (none and "" are not).
bool is_hidden(std::optional<std::string_view> name);

// The registered name to apply for a requested or saved name: hidden or
// unknown names give DEFAULT_THEME.
std::string selectable(std::optional<std::string_view> name);

// Names and records of the offered (not hidden) themes, in registration order.
std::vector<std::string> theme_names();
std::vector<ThemePtr> all_themes();

// The theme for a name, never null: exact name, else the first whose name
// matches ignoring case, else the default theme with a warning. None, "" and
// the legacy name "cendry" give the default theme without a warning. Hidden
// themes are found too.
ThemePtr get_theme(std::optional<std::string_view> name);

// ---------------------------------------------------------------- colours

// Blends colour `a` towards `b` by `f` per channel (halves to even), giving
// "#rrggbb" in lower case. Channels past 0..255 (a fraction outside 0..1) are
// clamped. Throws std::invalid_argument when a channel of either colour is not
// base-16 (any text of five characters or fewer) or the fraction is NaN, and
// std::domain_error when the fraction is infinite.
std::string mix(std::string_view a, std::string_view b, double f);

// The four colours of one browser section in a theme.
struct SectionPalette {
  std::string stripe;       // the section's own colour
  std::string tint;         // active tab and active bank button
  std::string strip_bg;     // the section's select header strip
  std::string active_text;  // text of the section's active elements
  bool operator==(const SectionPalette&) const = default;
};

SectionPalette section_palette(const Theme& theme, std::string_view cat);

// ---------------------------------------------------------------- applying (Tk)

// Widget marks (Tk layer's Marks registry) that the plain-widget walk reads.
// KEEP_COLOURS_MARK set to a true value ("1"): the walk leaves the widget
// alone (its children are still visited). ROLE_MARK "card": options that take
// "bg" take "card" instead.
inline constexpr const char* KEEP_COLOURS_MARK = "_vtr_keep_colours";
inline constexpr const char* ROLE_MARK = "_vtr_role";

inline constexpr const char* TITLE_FONT = "VTRTitleFont";
inline constexpr const char* THEME_CHANGED_EVENT = "<<VTRThemeChanged>>";

// Tk's standard fonts that are captured per root and follow the theme.
inline constexpr std::array<std::string_view, 8> NAMED_FONTS = {"TkDefaultFont", "TkTextFont",    "TkHeadingFont",
                                                                "TkMenuFont",    "TkCaptionFont", "TkSmallCaptionFont",
                                                                "TkIconFont",    "TkTooltipFont"};

// The settings of a font as `font actual` reports them.
struct FontSettings {
  std::string family;
  int size = 0;  // points when positive, pixels when negative
  std::string weight = "normal";
  std::string slant = "roman";
  bool underline = false;
  bool overstrike = false;
  bool operator==(const FontSettings&) const = default;
};

// What the themes remember about one root (one interpreter), created on first
// use and never reset.
struct RootState {
  std::string orig_theme;                                   // the ttk theme in use before the first theme
  std::vector<std::pair<std::string, FontSettings>> fonts;  // NAMED_FONTS as captured (unreadable ones absent)
  std::map<std::pair<std::string, std::string>, std::string> images;  // (theme name, image key) -> photo image
  std::set<std::string> elements;                                     // image elements whose creation was attempted
  std::optional<std::string> current;                                 // name of the theme last applied
  std::vector<std::string> app_fonts;                                 // fonts made by app_font, in creation order
  std::optional<std::string> title_font;
  // Per ttk theme: the layouts of Card.TFrame and the three button styles
  // from before a rounded theme first replaced them, and the ttk themes in
  // which the rounded layouts are in force (a square theme puts these back).
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> base_layouts;
  std::set<std::string> rounded_layouts;
};

// The root's state, or null when no theme call has created it yet.
const RootState* root_state(const tk::Interp& root);

// Applies a theme to the running interface and returns it. A null record, or
// a name, goes through get_theme. Tk errors reach the caller (steps already
// done stay; `current` keeps the earlier name and no event is sent).
// "<<VTRThemeChanged>>" is queued to the root and runs after this returns.
ThemePtr apply_theme(tk::Interp& root, ThemePtr theme);
ThemePtr apply_theme(tk::Interp& root, std::optional<std::string_view> name);

// The theme in force: get_theme of the root's last applied name (the default
// theme before the first application). Creates no RootState.
ThemePtr current_theme(tk::Interp& root);

// Creates the named font `name` once (family of TkDefaultFont) and returns
// `name`; later calls with another size or weight change nothing. A font that
// already exists in Tk is returned as it is. Tk errors (a bad weight) reach
// the caller.
std::string app_font(tk::Interp& root, const std::string& name, int size, const std::string& weight = "normal");

// Creates "VTRTitleFont" once (TkHeadingFont's family, 18, bold); returns it.
std::string title_font(tk::Interp& root);

// The first installed family among `candidates` (ignoring case), spelled as Tk
// lists it, or none.
std::optional<std::string> pick_font(tk::Interp& root, const std::vector<std::string>& candidates);

// Recolours the plain Tk widgets from `widget` down (themed widgets, marked
// ones and classes the walk does not know are left alone). A null theme puts
// Tk's built-in defaults back (the Classic look).
void apply_to_widgets(tk::Interp& root, const std::string& widget, const Theme* theme);

}  // namespace vantor::gui::themes
