/*
 * Tests the theme module in two layers: plain Theme records and the registry with no Tk, then
 * applying themes to a live Tk interpreter. The record tests cover built-in palettes, status
 * styles, name slugs, registration checks, name lookup with its fallback to Brimlow, colour mixing
 * and section palettes. Each Tk test gets a fresh withdrawn interpreter from its fixture and
 * inspects widgets, the option database, ttk styles, fonts, images and the RootState that applying
 * leaves behind. LogCapture lets tests assert exact warning, debug and info messages. RegistryTest
 * puts the built-in registrations back after tests that replace them.
 */
#include "vantor/gui/themes.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantor/log.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::themes {

// Test failures name the theme instead of dumping its bytes.
void PrintTo(const Theme& t, std::ostream* os) { *os << "Theme " << t.name; }

namespace {

using tk::Interp;

// Collects what a logger writes while it lives.
class LogCapture {
 public:
  // Attaches a private sink to the named logger and remembers the logger's level so the destructor
  // can restore both.
  explicit LogCapture(const std::string& name = "vantor.themes") : logger_(log::get(name)) {
    sink_ = std::make_shared<Sink>();
    old_level_ = logger_->level();
    // Trace level lets debug and info messages reach the sink whatever level the logger had
    // before.
    logger_->set_level(spdlog::level::trace);
    logger_->sinks().push_back(sink_);
  }
  // Removes only this capture's sink, matched by pointer, so a capture made per loop iteration
  // leaves no sink behind for the next one.
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(old_level_);
  }
  // Returns only messages of exactly this level, in the order they were written, not this level
  // and above.
  std::vector<std::string> at(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (const auto& [l, m] : sink_->lines)
      if (l == level) out.push_back(m);
    return out;
  }
  std::vector<std::string> warnings() const { return at(spdlog::level::warn); }

 private:
  // base_sink<std::mutex> holds its mutex around sink_it_, so lines is appended under that lock;
  // the raw payload is stored without the formatter, so tests compare bare message text.
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
    }
    // Nothing is buffered, so flushing has nothing to do.
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
};

// Gives a mutable value copy of a shared const theme, so a test can change it without touching the
// registered record.
Theme copy_of(const ThemePtr& t) { return *t; }

// ================================================================ records (no Tk)

TEST(ThemeRecords, built_in_themes_are_registered_in_order_with_classic_hidden) {
  // theme_names lists only visible themes, in registration order; Classic is still reachable by
  // name through get_theme.
  EXPECT_EQ(theme_names(), (std::vector<std::string>{"Midnight Teal", "Brimlow"}));
  auto all = all_themes();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], MIDNIGHT_TEAL());
  EXPECT_EQ(all[1], BRIMLOW());
  EXPECT_EQ(get_theme("Classic"), CLASSIC());
  for (const auto& t : {CLASSIC(), MIDNIGHT_TEAL(), BRIMLOW()}) {
    // Every palette key must resolve, and the size check shows the built-ins carry no keys beyond
    // PALETTE_KEYS.
    for (auto key : PALETTE_KEYS) EXPECT_NO_THROW(t->colour(key)) << t->name << " " << key;
    EXPECT_EQ(t->colours.size(), PALETTE_KEYS.size());
  }
  // Classic has no ttk base theme, while Midnight Teal builds on clam.
  EXPECT_FALSE(CLASSIC()->base);
  EXPECT_EQ(MIDNIGHT_TEAL()->base, "clam");
  EXPECT_EQ(MIDNIGHT_TEAL()->corner_radius, 8);
  EXPECT_EQ(BRIMLOW()->corner_radius, 0);
}

// Brimlow's palette is read from BRIMLOW_C under its own names such as "win" and "btn_text";
// values keep the stored upper case, and lookup gives an empty optional for an unknown name.
TEST(ThemeRecords, brimlow_palette_comes_from_its_extended_table_in_stored_case) {
  const auto& b = *BRIMLOW();
  EXPECT_EQ(b.colour("bg"), "#081427");
  EXPECT_EQ(b.colour("accent"), "#1FC5FF");
  EXPECT_EQ(b.colour("accent_fg"), "#081427");
  EXPECT_EQ(b.colour("info"), "#1FC5FF");
  EXPECT_EQ(b.colour("danger_hover"), "#FF8090");
  EXPECT_EQ(lookup(BRIMLOW_C, "win"), "#081427");
  EXPECT_EQ(lookup(BRIMLOW_C, "btn_text"), "#EAF6FF");
  EXPECT_FALSE(lookup(BRIMLOW_C, "nope"));
  // swatches yields nine name and colour pairs, running from bg to error.
  auto sw = b.swatches();
  ASSERT_EQ(sw.size(), 9u);
  EXPECT_EQ(sw.front(), (std::pair<std::string, std::string>{"bg", "#081427"}));
  EXPECT_EQ(sw.back(), (std::pair<std::string, std::string>{"error", "#FF5B6E"}));
  // colour throws out_of_range for an unknown key on every theme, including ones whose palette
  // comes from a table.
  for (const auto& t : {CLASSIC(), MIDNIGHT_TEAL(), BRIMLOW()})
    EXPECT_THROW(t->colour("nope"), std::out_of_range) << t->name;
}

TEST(ThemeRecords, status_colours_and_styles) {
  struct Case {
    ThemePtr theme;
    std::string level;
    StatusStyle want;
  };
  // A StatusStyle is a foreground plus an optional background. In these cases some levels get
  // both, such as Midnight Teal warn and error, while others get a foreground only. An unlisted
  // level on Brimlow still yields a foreground.
  const Case cases[] = {
      {MIDNIGHT_TEAL(), "warn", {"#ffffff", "#cf711c"}},
      {MIDNIGHT_TEAL(), "error", {"#ffffff", "#b50051"}},
      {MIDNIGHT_TEAL(), "ok", {"#0dada6", std::nullopt}},
      {MIDNIGHT_TEAL(), "info", {"#aeb3c0", std::nullopt}},
      {BRIMLOW(), "error", {"#081427", "#FF5B6E"}},
      {BRIMLOW(), "warn", {"#FFB300", std::nullopt}},
      {BRIMLOW(), "no such level", {"#8CB4D9", std::nullopt}},
      {CLASSIC(), "error", {"#b00020", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.theme->status_style(c.level), c.want) << c.theme->name << " " << c.level;

  // With status_colours emptied, every level, even info or ok, falls back to "#222222".
  Theme bare = copy_of(CLASSIC());
  bare.status_colours = {};
  for (const char* level : {"info", "ok", "error", "other"}) EXPECT_EQ(bare.status_colour(level), "#222222");
  // Shows that the default status_colours is separate per instance: adding an entry to a leaves b
  // empty.
  Theme a{.name = "A", .description = ""}, b{.name = "B", .description = ""};
  EXPECT_TRUE(a.status_colours.empty() && b.status_colours.empty());
  a.status_colours.emplace_back("info", "#000000");
  EXPECT_TRUE(b.status_colours.empty());

  // A level named as a badge that has no colour behind it makes status_style throw out_of_range
  // rather than guess.
  Theme badge = bare;
  badge.status_badges = {"nonpalette"};
  EXPECT_THROW(badge.status_style("nonpalette"), std::out_of_range);
}

// key lower-cases the name and turns each space or punctuation byte into an underscore. "A & B"
// becomes "a___b" with one underscore each for space, ampersand and space; the UTF-8 É is lowered
// to é rather than replaced; a leading space gives "_x".
TEST(ThemeRecords, key_is_the_lower_case_slug) {
  const std::pair<std::string, std::string> cases[] = {
      {"Midnight Teal", "midnight_teal"},
      {"Classic", "classic"},
      {"Brimlow", "brimlow"},
      {"A & B", "a___b"},
      {"\xC3\x89lan-2", "\xC3\xA9lan_2"},  // É kept, lowered
      {" x", "_x"},
  };
  for (const auto& [name, slug] : cases) {
    Theme t{.name = name, .description = ""};
    EXPECT_EQ(t.key(), slug) << name;
  }
}

// Restores the built-in registrations that a test replaces.
class RegistryTest : public ::testing::Test {
 protected:
  // Re-registers the three built-ins so a replaced Midnight Teal or a "classic" variant does not
  // leak into later tests; this relies on registering an existing name replacing it in place.
  void TearDown() override {
    register_theme(CLASSIC());
    register_theme(MIDNIGHT_TEAL());
    register_theme(BRIMLOW());
  }
};

TEST_F(RegistryTest, register_theme_validates_the_palette) {
  Theme t = copy_of(BRIMLOW());
  t.name = "Broken";
  // Drops info and warn; the error message lists the missing keys in palette order, warn before
  // info, not in the order they were removed.
  t.colours.erase(std::remove_if(t.colours.begin(), t.colours.end(),
                                 [](const auto& e) { return e.first == "info" || e.first == "warn"; }),
                  t.colours.end());
  try {
    register_theme(t);
    FAIL() << "registered a theme without colours";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "theme 'Broken' lacks colours: warn, info");
  }
  Theme short_colour = copy_of(BRIMLOW());
  short_colour.name = "Short";
  // Entry 2 of Brimlow's colours is raised, as the message shows; the three-digit short form is
  // refused at registration.
  short_colour.colours[2].second = "#fff";
  try {
    register_theme(short_colour);
    FAIL() << "registered a short colour";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "theme 'Short': colour raised='#fff' is not #rrggbb");
  }
  // A refused theme is never stored, so asking for it falls back to Brimlow and warns.
  EXPECT_EQ(get_theme("Broken"), BRIMLOW());  // nothing registered (warns)
  EXPECT_EQ(get_theme("Short"), BRIMLOW());

  // "classic" matches Classic without regard to case, so this replaces the hidden entry. A
  // six-character value that is not hex and an extra key are both accepted, and the visible list
  // stays the same.
  Theme odd = copy_of(CLASSIC());
  odd.name = "classic";  // hidden like Classic, so no list changes
  odd.colours[0].second = "#zzzzzz";
  odd.colours.emplace_back("extra", "#123456");
  EXPECT_NO_THROW(register_theme(odd));
  EXPECT_TRUE(is_hidden("classic"));
  EXPECT_EQ(theme_names(), (std::vector<std::string>{"Midnight Teal", "Brimlow"}));
}

// Replacing a theme returns the stored pointer, keeps its first place in the order, and
// case-insensitive lookup finds the new record.
TEST_F(RegistryTest, replacing_a_theme_keeps_its_place) {
  Theme t = copy_of(MIDNIGHT_TEAL());
  t.description = "replaced";
  auto stored = register_theme(t);
  EXPECT_EQ(stored->description, "replaced");
  EXPECT_EQ(theme_names(), (std::vector<std::string>{"Midnight Teal", "Brimlow"}));
  EXPECT_EQ(get_theme("midnight teal"), stored);
  EXPECT_EQ(all_themes().front(), stored);
}

// get_theme takes an optional name. None or empty gives Brimlow silently, and case is ignored but
// spaces are not. "cendry" in any case maps to Brimlow without a warning, and any other unknown
// name warns with the exact text.
TEST(ThemeRegistry, get_theme_lookups_and_fallback_warnings) {
  struct Case {
    std::optional<std::string> name;
    ThemePtr want;
    bool warns;
  };
  const Case cases[] = {
      {std::nullopt, BRIMLOW(), false},
      {"", BRIMLOW(), false},
      {"midnight teal", MIDNIGHT_TEAL(), false},
      {"MIDNIGHT TEAL", MIDNIGHT_TEAL(), false},
      {" Midnight Teal", BRIMLOW(), true},
      {"cendry", BRIMLOW(), false},
      {"CenDRY", BRIMLOW(), false},
      {"Classic", CLASSIC(), false},
      {"Sunset", BRIMLOW(), true},
  };
  for (const auto& c : cases) {
    // A fresh capture per case keeps each case's warnings apart.
    LogCapture log;
    EXPECT_EQ(get_theme(c.name), c.want) << c.name.value_or("<none>");
    if (c.warns) {
      EXPECT_EQ(log.warnings(), (std::vector<std::string>{"Unknown theme '" + *c.name + "'; using Brimlow"}));
    } else {
      EXPECT_TRUE(log.warnings().empty()) << c.name.value_or("<none>");
    }
  }
  LogCapture log;
  // selectable turns a name into a visible theme name. Hidden Classic becomes Brimlow and case is
  // normalised to the stored spelling. Only an unknown name warns; a hidden one does not.
  EXPECT_EQ(selectable("classic"), "Brimlow");
  EXPECT_EQ(selectable("MIDNIGHT TEAL"), "Midnight Teal");
  EXPECT_EQ(selectable(std::nullopt), "Brimlow");
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_EQ(selectable("Sunset"), "Brimlow");
  EXPECT_EQ(log.warnings().size(), 1u);
  // is_hidden ignores case; no name and the empty name count as not hidden.
  EXPECT_TRUE(is_hidden("CLASSIC"));
  EXPECT_FALSE(is_hidden(std::nullopt));
  EXPECT_FALSE(is_hidden(""));
  EXPECT_FALSE(is_hidden("Brimlow"));
}

// mix blends each channel as a*(1-f)+b*f, rounds halves to even and writes lower-case hex. For
// "#102030" and "#302010" at 0.25: 16*0.75+48*0.25=24 gives 18, 32 stays 20, and
// 48*0.75+16*0.25=40 gives 28.
TEST(ThemeColours, mix_rounds_half_to_even_and_writes_lower_case) {
  struct Case {
    const char *a, *b;
    double f;
    const char* want;
  };
  const Case cases[] = {
      {"#000000", "#ffffff", 0.5, "#808080"},  // 127.5 -> 128
      {"#000000", "#010101", 0.5, "#000000"},  // 0.5 -> 0
      {"#000000", "#030303", 0.5, "#020202"},  // 1.5 -> 2
      {"#1FC5FF", "#000000", 0.0, "#1fc5ff"},
      {"#1FC5FF", "#000000", 1.0, "#000000"},
      {"#102030", "#302010", 0.25, "#182028"},
      {"#10203", "#10203", 0.0, "#102003"},  // a one-digit last channel still reads
  };
  // The five-character case reads as channels 10, 20 and 3, so the last channel accepts a single
  // digit.
  for (const auto& c : cases) EXPECT_EQ(mix(c.a, c.b, c.f), c.want) << c.a << " " << c.b << " " << c.f;
  // A short or empty string, a non-hex digit and a NaN factor throw invalid_argument, while an
  // infinite factor throws domain_error.
  EXPECT_THROW(mix("#fff", "#000000", 0.5), std::invalid_argument);
  EXPECT_THROW(mix("#000000", "#fff", 0.5), std::invalid_argument);
  EXPECT_THROW(mix("#00zz00", "#000000", 0.5), std::invalid_argument);
  EXPECT_THROW(mix("", "#000000", 0.5), std::invalid_argument);
  EXPECT_THROW(mix("#000000", "#ffffff", std::nan("")), std::invalid_argument);
  EXPECT_THROW(mix("#000000", "#ffffff", HUGE_VAL), std::domain_error);
}

// section_palette maps a category code to four colours; an unknown code such as "XYZ" still gets a
// full set, and the stripe for "STY" differs between Classic and Brimlow.
TEST(ThemeColours, section_palettes) {
  struct Case {
    ThemePtr theme;
    const char* cat;
    SectionPalette want;
  };
  const Case cases[] = {
      {CLASSIC(), "STY", {"#7c7c7c", "#dedede", "#ebebeb", "#d26a00"}},
      {BRIMLOW(), "PRF", {"#b50d0d", "#4e1928", "#341c2f", "#ff8000"}},
      {CLASSIC(), "XYZ", {"#3874d8", "#cddcf5", "#e1eaf9", "#d26a00"}},
  };
  for (const auto& c : cases) EXPECT_EQ(section_palette(*c.theme, c.cat), c.want) << c.theme->name << " " << c.cat;
  EXPECT_EQ(section_palette(*BRIMLOW(), "STY").stripe, "#a6a6a6");
}

// ================================================================ Tk layer additions

struct Counter {
  // Counts destructions across all instances, so the test can see the interpreter free its slot.
  int value = 0;
  static inline int destroyed = 0;
  ~Counter() { ++destroyed; }
};

// slot<T> makes a default T on first use and returns the same object after that. find_slot stays
// null until then, and for any other type. The slot dies with its interpreter, and a new
// interpreter starts with none. call_count counts each call and each try_call, even one naming a
// missing command.
TEST(InterpSlot, one_value_per_type_and_interpreter_freed_with_it) {
  Counter::destroyed = 0;
  {
    Interp a;
    EXPECT_EQ(a.find_slot<Counter>(), nullptr);
    a.slot<Counter>().value = 5;
    EXPECT_EQ(a.slot<Counter>().value, 5);
    ASSERT_NE(a.find_slot<Counter>(), nullptr);
    EXPECT_EQ(a.find_slot<Counter>()->value, 5);
    EXPECT_EQ(a.find_slot<int>(), nullptr);
    const uint64_t before = a.call_count();
    a.call("set", "x", 1);
    a.try_call("no_such_command");
    EXPECT_EQ(a.call_count(), before + 2);
  }
  EXPECT_EQ(Counter::destroyed, 1);
  Interp b;
  EXPECT_EQ(b.find_slot<Counter>(), nullptr);
}

// ================================================================ applying (Tk)

class ThemesTk : public ::testing::Test {
 protected:
  // Withdrawing the root keeps any window from appearing; the theme-changed test relies on the
  // root never being mapped.
  void SetUp() override { ip.call("wm", "withdraw", "."); }
  std::string cget(const std::string& w, const std::string& opt) { return ip.call(w, "cget", opt).str(); }
  // Tk's built-in default of one option of a widget.
  std::string tk_default(const std::string& w, const std::string& opt) {
    // configure with a single option returns name, database name, database class, default and
    // current value, so index 3 is Tk's default.
    return ip.call(w, "configure", opt).to_list().at(3);
  }
  std::string actual(const std::string& font) { return ip.call("font", "actual", font).str(); }
  std::string font_opt(const std::string& font, const std::string& opt) {
    return ip.call("font", "configure", font, opt).str();
  }
  std::string style_lookup(const std::string& style, const std::string& opt) {
    return ip.call("ttk::style", "lookup", style, opt).str();
  }
  std::string ttk_theme() { return ip.call("ttk::style", "theme", "use").str(); }
  // Copies a theme under a new name without registering it.
  static ThemePtr variant(const ThemePtr& of, const std::string& name) {
    Theme t = *of;
    t.name = name;
    return std::make_shared<const Theme>(std::move(t));
  }
  Interp ip;
};

// No root state exists until the first app_font call; that call records the original ttk theme and
// one entry per named font. A later call for an existing font keeps its first size and weight.
// Tk's own named fonts are never resized. A bad weight throws TclError and is not recorded.
// title_font creates an 18-point bold font once and then leaves later user changes alone.
TEST_F(ThemesTk, app_font_and_title_font_keep_their_first_size) {
  EXPECT_EQ(root_state(ip), nullptr);
  EXPECT_EQ(app_font(ip, "VTRTileFont", 11), "VTRTileFont");
  const RootState* st = root_state(ip);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->orig_theme, ttk_theme());
  EXPECT_EQ(st->fonts.size(), NAMED_FONTS.size());
  EXPECT_EQ(app_font(ip, "VTRTileFont", 20, "bold"), "VTRTileFont");
  EXPECT_EQ(font_opt("VTRTileFont", "-size"), "11");
  EXPECT_EQ(font_opt("VTRTileFont", "-weight"), "normal");

  const std::string menu_size = font_opt("TkMenuFont", "-size");
  EXPECT_EQ(app_font(ip, "TkMenuFont", 30), "TkMenuFont");
  EXPECT_EQ(font_opt("TkMenuFont", "-size"), menu_size);
  EXPECT_THROW(app_font(ip, "VTRBadFont", 10, "heavy"), tk::TclError);
  EXPECT_EQ(st->app_fonts, (std::vector<std::string>{"VTRTileFont"}));

  EXPECT_FALSE(st->title_font);
  EXPECT_EQ(title_font(ip), "VTRTitleFont");
  EXPECT_EQ(st->title_font, "VTRTitleFont");
  EXPECT_EQ(font_opt("VTRTitleFont", "-size"), "18");
  EXPECT_EQ(font_opt("VTRTitleFont", "-weight"), "bold");
  ip.call("font", "configure", "VTRTitleFont", "-size", 40);
  EXPECT_EQ(title_font(ip), "VTRTitleFont");
  EXPECT_EQ(font_opt("VTRTitleFont", "-size"), "40");
}

TEST_F(ThemesTk, fonts_follow_the_theme_family_and_classic_restores_the_capture) {
  app_font(ip, "VTRTileFont", 11, "bold");  // the first call captures the look
  title_font(ip);
  std::vector<std::string> before;
  for (auto f : NAMED_FONTS) before.push_back(actual(std::string(f)));
  // Families and size are read after the capture, because Classic is expected to return the app
  // and title fonts to them.
  const std::string default_family = ip.call("font", "actual", "TkDefaultFont", "-family").str();
  const std::string heading_family = ip.call("font", "actual", "TkHeadingFont", "-family").str();
  const std::string default_size = ip.call("font", "actual", "TkDefaultFont", "-size").str();
  // While a theme is applied only families change, so the size 17 stays; Classic then restores the
  // captured size.
  ip.call("font", "configure", "TkDefaultFont", "-size", 17);  // after the capture: Classic undoes it

  Theme serif = *BRIMLOW();
  serif.name = "Serif Look";
  // Font choice skips families Tk lacks and matches case-insensitively, taking Tk's own spelling,
  // "DejaVu Serif".
  serif.fonts = {"No Such Family", "dejavu serif", "DejaVu Sans"};
  apply_theme(ip, std::make_shared<const Theme>(serif));
  for (auto f : NAMED_FONTS) EXPECT_EQ(font_opt(std::string(f), "-family"), "DejaVu Serif") << f;
  EXPECT_EQ(font_opt("TkDefaultFont", "-size"), "17");
  EXPECT_EQ(font_opt("VTRTileFont", "-family"), "DejaVu Serif");
  EXPECT_EQ(font_opt("VTRTileFont", "-size"), "11");
  EXPECT_EQ(font_opt("VTRTileFont", "-weight"), "bold");
  EXPECT_EQ(font_opt("VTRTitleFont", "-family"), "DejaVu Serif");
  EXPECT_EQ(font_opt("VTRTitleFont", "-size"), "18");

  // Classic restores every named font to its capture; the app font takes TkDefaultFont's family
  // and the title font takes TkHeadingFont's, while both keep their sizes.
  apply_theme(ip, "Classic");
  for (size_t i = 0; i < NAMED_FONTS.size(); ++i)
    EXPECT_EQ(actual(std::string(NAMED_FONTS[i])), before[i]) << NAMED_FONTS[i];
  EXPECT_EQ(ip.call("font", "actual", "TkDefaultFont", "-size").str(), default_size);
  EXPECT_EQ(font_opt("VTRTileFont", "-family"), default_family);
  EXPECT_EQ(font_opt("VTRTileFont", "-size"), "11");
  EXPECT_EQ(font_opt("VTRTitleFont", "-family"), heading_family);

  // pick_font returns Tk's spelling of the first family present, and nullopt for an empty list or
  // no match.
  EXPECT_EQ(pick_font(ip, {"nothing", "dejavu sans mono"}), "DejaVu Sans Mono");
  EXPECT_EQ(pick_font(ip, {}), std::nullopt);
  EXPECT_EQ(pick_font(ip, {"No Such Family"}), std::nullopt);
}

TEST_F(ThemesTk, option_database_rows_colour_new_widgets_and_classic_puts_tk_defaults_back) {
  struct Row {
    const char* widget;  // creation command
    const char* path;
    const char* option;
    const char* key;
  };
  // Every row of the option database, seen from a widget created afterwards.
  const Row rows[] = {
      {"menu", ".m", "-background", "card"},
      {"menu", ".m", "-foreground", "fg"},
      {"menu", ".m", "-activebackground", "accent"},
      {"menu", ".m", "-activeforeground", "accent_fg"},
      {"text", ".t", "-background", "field"},
      {"text", ".t", "-foreground", "fg"},
      {"listbox", ".l", "-background", "field"},
      {"listbox", ".l", "-foreground", "fg"},
      {"listbox", ".l", "-selectbackground", "select_bg"},
      {"listbox", ".l", "-selectforeground", "select_fg"},
      {"toplevel", ".top", "-background", "bg"},
      {"frame", ".f", "-background", "bg"},
      {"label", ".lb", "-background", "bg"},
      {"label", ".lb", "-foreground", "fg"},
      {"entry", ".e", "-background", "field"},
      {"entry", ".e", "-foreground", "fg"},
      {"entry", ".e", "-insertbackground", "fg"},
      {"button", ".b", "-background", "raised"},
      {"button", ".b", "-foreground", "fg"},
      {"button", ".b", "-activebackground", "accent"},
      {"button", ".b", "-activeforeground", "accent_fg"},
      {"listbox", ".cb.l", "-background", "field"},
      {"listbox", ".cb.l", "-foreground", "fg"},
      {"listbox", ".cb.l", "-selectbackground", "select_bg"},
      {"listbox", ".cb.l", "-selectforeground", "select_fg"},
  };
  // Creates each path once under the given suffix, since several rows share a widget; the list
  // rows sit under a frame of class TCombobox so option patterns keyed on that parent class apply.
  auto make_all = [&](const std::string& suffix) {
    ip.call("frame", ".cb" + suffix, "-class", "TCombobox");  // the parent class of a combo box's list
    for (const auto& r : rows) {
      std::string path = std::string(r.path);
      // rfind at 0 is a prefix test: ".cb.l" with suffix "1" becomes ".cb1.l", while ".m" becomes
      // ".m1".
      path = path.rfind(".cb.", 0) == 0 ? ".cb" + suffix + path.substr(3) : path + suffix;
      if (!ip.call("winfo", "exists", path).to_bool()) ip.call(r.widget, path);
    }
  };
  // The same path mapping as make_all, without creating anything.
  auto path_of = [](const Row& r, const std::string& suffix) {
    std::string path = r.path;
    return path.rfind(".cb.", 0) == 0 ? ".cb" + suffix + path.substr(3) : path + suffix;
  };

  const auto t = apply_theme(ip, "Midnight Teal");
  make_all("1");
  // Widgets made after applying take every colour from the option database rows.
  for (const auto& r : rows) EXPECT_EQ(cget(path_of(r, "1"), r.option), t->colour(r.key)) << r.path << r.option;

  // Classic removes the rows, so new widgets get Tk defaults, and the widget walk resets the ones
  // made earlier.
  apply_theme(ip, "Classic");
  make_all("2");
  for (const auto& r : rows) {
    const auto path = path_of(r, "2");
    EXPECT_EQ(cget(path, r.option), tk_default(path, r.option)) << r.path << r.option;
    const auto old = path_of(r, "1");  // existing widgets are reset by the walk
    EXPECT_EQ(cget(old, r.option), tk_default(old, r.option)) << r.path << r.option;
  }
  // Tk's own entry for combo box lists is still there.
  EXPECT_EQ(ip.call("option", "get", ".cb2.l", "font", "Font").str(), "TkTextFont");
  // Checks every direct child of the root.
  for (const auto& child : ip.call("winfo", "children", ".").to_list())
    EXPECT_EQ(child.find("vtr_probe"), std::string::npos) << child;  // the probes are gone
}

// The keep mark protects only the marked widget, not its children. A card role gives frames,
// labels and canvases the card background, and canvases also get a border highlight. Scrollbars,
// spinboxes and ttk widgets are left as they were.
TEST_F(ThemesTk, walk_leaves_marked_widgets_and_unlisted_classes_alone) {
  ip.call("frame", ".keep", "-background", "#abcdef");
  ip.marks().set(".keep", KEEP_COLOURS_MARK);
  ip.call("label", ".keep.inner");
  ip.call("frame", ".cardf");
  ip.call("label", ".cardl");
  ip.call("canvas", ".cardc");
  for (const char* w : {".cardf", ".cardl", ".cardc"}) ip.marks().set(w, ROLE_MARK, "card");
  ip.call("scrollbar", ".sb");
  ip.call("spinbox", ".sp");
  ip.call("ttk::label", ".tl", "-foreground", "#123456", "-background", "#654321");
  ip.call("button", ".b");
  // Defaults are read before applying so later checks can prove nothing touched them.
  const std::string sb_bg = cget(".sb", "-background"), sp_bg = cget(".sp", "-background");

  const auto t = apply_theme(ip, "Brimlow");
  EXPECT_EQ(cget(".", "-background"), t->colour("bg"));
  EXPECT_EQ(cget(".keep", "-background"), "#abcdef");
  EXPECT_EQ(cget(".keep.inner", "-background"), t->colour("bg"));
  EXPECT_EQ(cget(".keep.inner", "-foreground"), t->colour("fg"));
  EXPECT_EQ(cget(".cardf", "-background"), t->colour("card"));
  EXPECT_EQ(cget(".cardl", "-background"), t->colour("card"));
  EXPECT_EQ(cget(".cardl", "-foreground"), t->colour("fg"));
  EXPECT_EQ(cget(".cardc", "-background"), t->colour("card"));
  EXPECT_EQ(cget(".cardc", "-highlightbackground"), t->colour("border"));
  EXPECT_EQ(cget(".b", "-background"), t->colour("raised"));
  EXPECT_EQ(cget(".b", "-highlightbackground"), t->colour("bg"));
  EXPECT_EQ(cget(".sb", "-background"), sb_bg);
  EXPECT_EQ(cget(".sp", "-background"), sp_bg);
  EXPECT_EQ(cget(".tl", "-foreground"), "#123456");
  EXPECT_EQ(cget(".tl", "-background"), "#654321");

  // Classic puts Tk defaults back on each option the walk set, for buttons, the root and card
  // widgets, while kept and unlisted widgets stay as they were.
  apply_theme(ip, "Classic");
  for (const char* opt :
       {"-background", "-foreground", "-activebackground", "-activeforeground", "-highlightbackground"})
    EXPECT_EQ(cget(".b", opt), tk_default(".b", opt)) << opt;
  EXPECT_EQ(cget(".", "-background"), tk_default(".", "-background"));
  EXPECT_EQ(cget(".cardf", "-background"), tk_default(".cardf", "-background"));
  EXPECT_EQ(cget(".keep", "-background"), "#abcdef");
  EXPECT_EQ(cget(".sb", "-background"), sb_bg);
  EXPECT_EQ(cget(".tl", "-foreground"), "#123456");

  // A walk from a widget touches that widget and its descendants only.
  ip.call("frame", ".sub");
  ip.call("label", ".sub.l");
  ip.call("label", ".other");
  // Walking from ".sub" colours it and its child with Midnight Teal's bg and fg, but leaves a
  // sibling and the root at Tk defaults.
  apply_to_widgets(ip, ".sub", MIDNIGHT_TEAL().get());
  EXPECT_EQ(cget(".sub", "-background"), "#15171f");
  EXPECT_EQ(cget(".sub.l", "-foreground"), "#e9efff");
  EXPECT_EQ(cget(".other", "-foreground"), tk_default(".other", "-foreground"));
  EXPECT_EQ(cget(".", "-background"), tk_default(".", "-background"));
}

// A colour Tk refuses is logged at debug as "Class.option: Tk error" and the walk still sets the
// remaining options.
TEST_F(ThemesTk, walk_skips_a_bad_option_and_sets_the_others) {
  ip.call("label", ".l");
  Theme odd = *BRIMLOW();
  odd.name = "Odd";
  for (auto& [k, v] : odd.colours)
    if (k == "fg") v = "#zzzzzz";  // passes registration, refused by Tk
  LogCapture log;
  apply_to_widgets(ip, ".l", &odd);
  EXPECT_EQ(cget(".l", "-background"), odd.colour("bg"));
  EXPECT_EQ(log.at(spdlog::level::debug),
            (std::vector<std::string>{"Label.foreground: invalid color name \"#zzzzzz\""}));
}

// Applying Midnight Teal, radius 8, makes ten 20 by 20 images keyed by theme name and part, and
// four elements prefixed with the name minus its space. Reapplying costs the same number of Tcl
// calls each time and creates nothing new.
TEST_F(ThemesTk, second_application_of_a_rounded_theme_creates_no_images_or_elements) {
  const auto t = MIDNIGHT_TEAL();
  apply_theme(ip, t);
  const RootState* st = root_state(ip);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->images.size(), 10u);
  EXPECT_EQ(st->elements, (std::set<std::string>{"MidnightTeal.card", "MidnightTeal.TButton.border",
                                                 "MidnightTeal.Accent.border", "MidnightTeal.Danger.border"}));
  for (const auto& [key, img] : st->images) {
    EXPECT_EQ(key.first, "Midnight Teal");
    EXPECT_EQ(ip.call("image", "width", img).to_int(), 20);
    EXPECT_EQ(ip.call("image", "height", img).to_int(), 20);
  }
  EXPECT_NE(ip.call("ttk::style", "layout", "TButton").str().find("MidnightTeal.TButton.border"), std::string::npos);
  EXPECT_NE(ip.call("ttk::style", "layout", "Card.TFrame").str().find("MidnightTeal.card"), std::string::npos);
  EXPECT_EQ(style_lookup("TButton", "-padding"), "4 0");

  // The card image: corners blend into bg, the outline is border, inside card.
  const std::string card = st->images.at({"Midnight Teal", "card"});
  // Reads one pixel as RGB and formats it as lower-case hex, matching how Midnight Teal's colours
  // are written.
  auto pixel = [&](int x, int y) {
    auto rgb = ip.call(card, "get", x, y).to_list();
    return ip.call("format", "#%02x%02x%02x", rgb.at(0), rgb.at(1), rgb.at(2)).str();
  };
  EXPECT_EQ(pixel(0, 0), t->colour("bg"));
  EXPECT_EQ(pixel(19, 19), t->colour("bg"));
  for (auto [x, y] : {std::pair{2, 2}, {0, 5}, {0, 7}, {0, 8}, {10, 0}, {19, 10}})
    EXPECT_EQ(pixel(x, y), t->colour("border")) << x << "," << y;
  for (auto [x, y] : {std::pair{1, 7}, {1, 8}, {10, 1}, {10, 10}})
    EXPECT_EQ(pixel(x, y), t->colour("card")) << x << "," << y;
  // Pixel (1,2) has its centre at (1.5,2.5); its distance from the corner centre (8,8) is
  // sqrt(6.5²+5.5²)=sqrt(72.5)≈8.515. That pixel sits 0.515 past the radius, so the border gets
  // weight 0.485 in the blend with bg.
  EXPECT_EQ(pixel(1, 2), mix(t->colour("bg"), t->colour("border"), 1.0 - (std::sqrt(72.5) - 8)));

  const auto images = ip.call("image", "names").to_list().size();
  const auto elements = ip.call("ttk::style", "element", "names").str();
  const auto saved_images = st->images;
  // Calls counted for two successive reapplications, which must match.
  uint64_t calls[2];
  for (auto& c : calls) {
    const uint64_t before = ip.call_count();
    apply_theme(ip, t);
    c = ip.call_count() - before;
  }
  EXPECT_EQ(calls[0], calls[1]);
  EXPECT_EQ(ip.call("image", "names").to_list().size(), images);
  EXPECT_EQ(ip.call("ttk::style", "element", "names").str(), elements);
  EXPECT_EQ(st->images, saved_images);
  EXPECT_EQ(st->elements.size(), 4u);

  // A square theme on the same ttk theme gets clam's own layouts and padding
  // back; the rounded look then returns without drawing anything again.
  const auto& base = st->base_layouts.at("clam");
  ASSERT_EQ(base.size(), 4u);
  EXPECT_EQ(base[1].first, "TButton");
  EXPECT_EQ(base[1].second.rfind("Button.border ", 0), 0u) << base[1].second;
  EXPECT_EQ(base[0].second.rfind("Frame.border ", 0), 0u) << base[0].second;
  // A square theme on clam restores those saved layouts and padding "10 5"; going back to the
  // rounded theme reuses the stored images and elements.
  apply_theme(ip, "Brimlow");
  EXPECT_EQ(style_lookup("TButton", "-padding"), "10 5");
  for (const auto& [style, layout] : base) EXPECT_EQ(ip.call("ttk::style", "layout", style).str(), layout) << style;
  apply_theme(ip, t);
  EXPECT_EQ(style_lookup("TButton", "-padding"), "4 0");
  EXPECT_NE(ip.call("ttk::style", "layout", "Danger.TButton").str().find("MidnightTeal.Danger.border"),
            std::string::npos);
  EXPECT_EQ(st->images, saved_images);
  EXPECT_EQ(ip.call("image", "names").to_list().size(), images);
}

// Pre-creating an element with the same name makes creation fail. That failure is logged at debug
// with the element's name, the name is still recorded, and the layout uses the element that
// already exists.
TEST_F(ThemesTk, a_refused_element_is_logged_and_used_as_it_is) {
  ip.call("ttk::style", "theme", "use", "clam");
  ip.call("ttk::style", "element", "create", "MidnightTeal.card", "from", "clam", "Frame.border");
  LogCapture log;
  apply_theme(ip, "Midnight Teal");
  const auto debug = log.at(spdlog::level::debug);
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(),
                          [](const std::string& m) { return m.rfind("element MidnightTeal.card: ", 0) == 0; }));
  EXPECT_EQ(root_state(ip)->elements.count("MidnightTeal.card"), 1u);
  EXPECT_NE(ip.call("ttk::style", "layout", "Card.TFrame").str().find("MidnightTeal.card"), std::string::npos);
}

// Brimlow runs on clam; applying it twice must leave identical lookups and state maps, so
// restyling is repeatable.
TEST_F(ThemesTk, themed_styles_follow_the_palette) {
  const auto t = apply_theme(ip, "Brimlow");
  EXPECT_EQ(ttk_theme(), "clam");
  struct Case {
    const char* style;
    const char* option;
    std::string want;
  };
  const Case cases[] = {
      {".", "-background", t->colour("bg")},
      {"Card.TFrame", "-background", t->colour("card")},
      {"Heading.TLabel", "-foreground", t->colour("heading")},
      {"Heading.TLabel", "-font", "TkHeadingFont"},
      {"Status.TLabel", "-background", t->colour("card")},
      {"Accent.TButton", "-foreground", t->colour("accent_fg")},
      {"Danger.TButton", "-background", t->colour("error")},
      {"TCombobox", "-fieldbackground", t->colour("field")},
      {"Treeview", "-rowheight", "24"},
      {"TNotebook", "-tabmargins", "8 6 8 0"},
      {"Horizontal.TProgressbar", "-background", t->colour("accent")},
  };
  // Map output lists states in the order they were configured, with colours kept in stored case.
  auto check = [&] {
    for (const auto& c : cases) EXPECT_EQ(style_lookup(c.style, c.option), c.want) << c.style << c.option;
    EXPECT_EQ(ip.call("ttk::style", "map", "Accent.TButton", "-background").str(),
              "pressed #1FC5FF active #55DCFF disabled #102946");
    EXPECT_EQ(ip.call("ttk::style", "map", "TNotebook.Tab", "-expand").str(), "selected {1 1 1 0}");
    EXPECT_EQ(ip.call("ttk::style", "map", "TCombobox", "-fieldbackground").str(), "readonly #0B1A30 disabled #0F2038");
  };
  check();
  apply_theme(ip, "Brimlow");
  check();
}

// With Classic first, neither the ttk theme nor the fonts change, yet Classic's own status styles
// are still configured.
TEST_F(ThemesTk, classic_first_keeps_the_platform_look) {
  const std::string orig = ttk_theme();
  std::vector<std::string> before;
  for (auto f : NAMED_FONTS) before.push_back(actual(std::string(f)));
  apply_theme(ip, "Classic");
  EXPECT_EQ(ttk_theme(), orig);
  for (size_t i = 0; i < NAMED_FONTS.size(); ++i) EXPECT_EQ(actual(std::string(NAMED_FONTS[i])), before[i]);
  EXPECT_EQ(style_lookup("Danger.TButton", "-foreground"), "#b00020");
  EXPECT_EQ(style_lookup("Active.Card.TLabel", "-foreground"), "#1b7a1b");
  EXPECT_EQ(style_lookup("Heading.TLabel", "-font"), "TkHeadingFont");
  EXPECT_EQ(current_theme(ip), CLASSIC());

  // A themed look and back: the platform theme is selected again.
  apply_theme(ip, "Midnight Teal");
  EXPECT_EQ(ttk_theme(), "clam");
  apply_theme(ip, "Classic");
  EXPECT_EQ(ttk_theme(), orig);
  EXPECT_EQ(root_state(ip)->orig_theme, orig);
}

// current_theme before any apply gives Brimlow without creating root state. An unregistered record
// can be applied and its name is recorded, but current_theme resolves that name through the
// registry, warns and returns Brimlow.
TEST_F(ThemesTk, current_theme_after_unregistered_records_and_names) {
  EXPECT_EQ(current_theme(ip), BRIMLOW());
  EXPECT_EQ(root_state(ip), nullptr);

  const auto loose = variant(MIDNIGHT_TEAL(), "Unregistered Look");
  EXPECT_EQ(apply_theme(ip, loose), loose);
  EXPECT_EQ(root_state(ip)->current, "Unregistered Look");
  {
    LogCapture log;
    EXPECT_EQ(current_theme(ip), BRIMLOW());
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{"Unknown theme 'Unregistered Look'; using Brimlow"}));
  }
  EXPECT_EQ(apply_theme(ip, "No Such Theme"), BRIMLOW());
  EXPECT_EQ(current_theme(ip), BRIMLOW());
  EXPECT_EQ(apply_theme(ip, "midnight teal"), MIDNIGHT_TEAL());
  EXPECT_EQ(current_theme(ip), MIDNIGHT_TEAL());
}

// The theme-changed event is queued rather than sent during the call, one per application, and it
// arrives at update even though the root was never mapped.
TEST_F(ThemesTk, theme_changed_is_delivered_once_per_application_after_the_call) {
  int seen = 0;
  auto binding = ip.bind(".", THEME_CHANGED_EVENT, {}, [&] { ++seen; });
  apply_theme(ip, "Brimlow");  // the root is withdrawn and was never mapped
  EXPECT_EQ(seen, 0);
  ip.update();
  EXPECT_EQ(seen, 1);
  apply_theme(ip, "Midnight Teal");
  apply_theme(ip, "Classic");
  EXPECT_EQ(seen, 1);
  ip.update();
  EXPECT_EQ(seen, 3);
  ip.update();
  EXPECT_EQ(seen, 3);
}

// A missing base theme warns, keeps the current ttk theme, still colours widgets and styles, and
// logs exactly one info line.
TEST_F(ThemesTk, missing_base_theme_warns_and_still_colours) {
  const std::string before = ttk_theme();
  Theme lost = *BRIMLOW();
  lost.name = "Lost Base";
  lost.base = "no-such-ttk-theme";
  ip.call("frame", ".f");
  LogCapture log;
  apply_theme(ip, std::make_shared<const Theme>(lost));
  EXPECT_EQ(log.warnings(),
            (std::vector<std::string>{"ttk base theme 'no-such-ttk-theme' missing; colours may be partial"}));
  EXPECT_EQ(ttk_theme(), before);
  EXPECT_EQ(cget(".f", "-background"), lost.colour("bg"));
  EXPECT_EQ(style_lookup("TLabel", "-foreground"), lost.colour("fg"));
  EXPECT_EQ(root_state(ip)->current, "Lost Base");
  const auto info = log.at(spdlog::level::info);
  EXPECT_EQ(info, (std::vector<std::string>{"Theme applied: Lost Base"}));
}

// When a step throws, the error reaches the caller, no event is queued, and the recorded current
// name stays the previous theme's.
TEST_F(ThemesTk, a_failing_step_reaches_the_caller_without_event_or_new_name) {
  apply_theme(ip, "Brimlow");
  ip.update();
  int seen = 0;
  auto binding = ip.bind(".", THEME_CHANGED_EVENT, {}, [&] { ++seen; });
  Theme bad = *MIDNIGHT_TEAL();
  bad.name = "Bad Corners";
  for (auto& [k, v] : bad.colours)
    if (k == "bg") v = "#zzzzzz";  // the rounded images cannot blend it
  EXPECT_ANY_THROW(apply_theme(ip, std::make_shared<const Theme>(bad)));
  ip.update();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(root_state(ip)->current, "Brimlow");
}

}  // namespace
}  // namespace vantor::gui::themes
