/*
 * Drives the preferences page under a real Tk interpreter through a fake host that records each
 * request as a string, then checks results with cget, pack layout and that call log. Before each
 * test the fixture points VANTOR_HOME at a temporary folder so settings writes land there, fixes
 * the root size and creates an empty ".mb" menubar. Teardown runs in reverse: page, host, then
 * interpreter, and resets the language to English. Helpers find tabs, pages, language rows and
 * theme rows by key in the page's ordered pair lists. A second suite opens the page inside the
 * main window through the shell fixture and checks live theme changes, menus, language rebuilds
 * and what the next start picks up.
 */
#include "vantor/gui/prefs_page.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "gui/shell_fixture.h"
#include "support/testing.h"
#include "vantor/gui/theme_gallery.h"
#include "vantor/gui/themes.h"
#include "vantor/i18n.h"
#include "vantor/settings.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::prefs_page {
namespace {

// Stands in for the page's owner. root_interp returns the test's interpreter and menubar_path
// returns the public menubar field. Each action appends one string to calls, so a test can compare
// the exact order of requests, e.g. {"set_theme Midnight Teal", "set_theme Brimlow"}.
class FakeHost : public PrefsHost {
 public:
  explicit FakeHost(tk::Interp& tk) : tk_(tk) {}
  tk::Interp& root_interp() override { return tk_; }
  std::string menubar_path() const override { return menubar; }
  void go_home() override { calls.push_back("go_home"); }
  void set_theme(std::string_view name) override { calls.push_back("set_theme " + std::string(name)); }
  void show_themes_tab() override { calls.push_back("show_themes_tab"); }
  void rebuild_for_language() override { calls.push_back("rebuild"); }

  // The page builds its menu tab from this path; it defaults to the menu SetUp creates, so tests
  // add cascades to ".mb" before calling open.
  std::string menubar = ".mb";
  // Every host request in order; tests compare it whole or by size.
  std::vector<std::string> calls;

 private:
  // Held by reference, which stays valid because TearDown resets the host before the interpreter.
  tk::Interp& tk_;
};

class PrefsPageTest : public ::testing::Test {
 protected:
  // Order matters: VANTOR_HOME must be set before anything touches settings, and the interpreter
  // must exist before the host that keeps a reference to it.
  void SetUp() override {
    // The last argument 1 overwrites any value left in the environment, so each test gets its own
    // empty settings folder.
    setenv("VANTOR_HOME", home.path().c_str(), 1);
    tk = std::make_unique<tk::Interp>();
    // A fixed root geometry keeps size-dependent checks, such as the wheel scroll positions, the
    // same from run to run.
    tk->call("wm", "geometry", ".", "700x300+0+0");
    // Starts with no entries and no tearoff; tests that need menus add cascades here, and the
    // empty case gives a menu tab with a title alone.
    tk->call("menu", ".mb", "-tearoff", 0);
    host = std::make_unique<FakeHost>(*tk);
  }
  // Destroys in the reverse order of creation so no page callback runs against a freed host or
  // interpreter, then resets the language so one test's switch cannot carry into the next.
  void TearDown() override {
    page.reset();
    host.reset();
    tk.reset();
    i18n::set_language("en");
    unsetenv("VANTOR_HOME");
  }
  // Builds the page under the root, packs its frame to fill the window and runs one update so
  // geometry exists before events are generated; a second call replaces the earlier page.
  PrefsPage& open() {
    page = std::make_unique<PrefsPage>(*host, ".");
    tk->call("pack", page->frame, "-fill", "both", "-expand", 1);
    tk->update();
    return *page;
  }
  // Returns the option as text, so numbers compare as strings, e.g. "3" for -highlightthickness.
  std::string cget(const std::string& w, const char* option) { return tk->call(w, "cget", option).str(); }
  // event generate runs the widget's Button-1 bindings at once, with no pointer motion or Enter
  // event first.
  void click(const std::string& w) { tk->call("event", "generate", w, "<Button-1>"); }
  // Linear search over the page's ordered (key, frame) pairs; an unknown key gives an empty path
  // rather than an error.
  std::string page_of(std::string_view key) {
    for (const auto& [k, p] : page->pages)
      if (k == key) return p;
    return {};
  }
  std::string button_of(std::string_view key) {
    for (const auto& [k, b] : page->tab_btns)
      if (k == key) return b;
    return {};
  }
  // Throws out_of_range on an unknown code instead of returning an empty value, because it hands
  // back a reference.
  const PrefsPage::LangRow& row_of(std::string_view code) {
    for (const auto& [c, r] : page->lang_rows)
      if (c == code) return r;
    throw std::out_of_range(std::string(code));
  }
  // Looks up the row by exact name; as the case test shows, "brimlow" and "Brimlow" are different
  // rows.
  std::string theme_row(std::string_view name) {
    for (const auto& [n, r] : page->theme_rows)
      if (n == name) return r;
    return {};
  }
  // (bg, fg, highlight thickness, highlight colour) of each tab button, in tab order.
  std::vector<std::string> tab_looks() {
    // Joins five values per tab with spaces, keeping highlight background and highlight colour
    // apart, so "#0A1830 #8CB4D9 1 #0A1830 #0A1830" is one whole unselected look.
    std::vector<std::string> out;
    for (const auto& [key, b] : page->tab_btns)
      out.push_back(cget(b, "-bg") + " " + cget(b, "-fg") + " " + cget(b, "-highlightthickness") + " " +
                    cget(b, "-highlightbackground") + " " + cget(b, "-highlightcolor"));
    return out;
  }
  // The canvas y at the top of the list's viewport.
  double yview_top() { return tk->call(page->lang_canvas, "canvasy", 0).to_double(); }

  // Declared first, so it is destroyed last, after anything that may still write settings into the
  // folder.
  vantor::testing::TempDir home;
  // Held through unique_ptr so TearDown can destroy page, host and interpreter explicitly and in
  // order.
  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<PrefsPage> page;
};

// The shown tab gets a lighter background, a 3-pixel highlight and its own accent colours; the
// others share one plain look.
TEST_F(PrefsPageTest, tab_buttons_take_the_colours_of_the_tab_shown) {
  auto& p = open();
  const std::string off = "#0A1830 #8CB4D9 1 #0A1830 #0A1830";
  // The language tab is the one shown on open.
  EXPECT_EQ(p.current, "language");
  EXPECT_EQ(tab_looks(), (std::vector<std::string>{"#17355D #FF6B00 3 #1FC5FF #1FC5FF", off, off}));
  // Only the current page is packed into the host frame; showing another tab unpacks the old one.
  EXPECT_EQ(tk->call("pack", "slaves", p.host).to_list(), std::vector<std::string>{page_of("language")});
  const auto info = tk->call("pack", "info", page_of("language")).to_list();
  const std::vector<std::string> want = {"-padx", "12", "-pady", "10"};
  // std::search finds "-padx 12 -pady 10" as one run inside the flat option list that pack info
  // returns.
  EXPECT_NE(std::search(info.begin(), info.end(), want.begin(), want.end()), info.end());

  click(button_of("themes"));
  EXPECT_EQ(p.current, "themes");
  EXPECT_EQ(tab_looks(), (std::vector<std::string>{off, "#17355D #1FC5FF 3 #C084FC #C084FC", off}));
  EXPECT_EQ(tk->call("pack", "slaves", p.host).to_list(), std::vector<std::string>{page_of("themes")});
  // Showing the tab already shown leaves exactly one page packed, with no duplicate.
  click(button_of("themes"));  // again: the same page
  EXPECT_EQ(tk->call("pack", "slaves", p.host).to_list(), std::vector<std::string>{page_of("themes")});
  click(button_of("menu"));
  EXPECT_EQ(tab_looks(), (std::vector<std::string>{off, off, "#17355D #1FC5FF 3 #2CE7B7 #2CE7B7"}));

  const auto before = tab_looks();
  // An unknown key throws only after the old page was unpacked: the host ends up empty while the
  // tab looks and current still say "menu".
  EXPECT_THROW(p.show("nope"), std::out_of_range);
  EXPECT_TRUE(tk->call("pack", "slaves", p.host).to_list().empty());
  EXPECT_EQ(tab_looks(), before);
  EXPECT_EQ(p.current, "menu");

  // The tab captions pair a symbol with the English name, two spaces apart.
  EXPECT_EQ(cget(button_of("language"), "-text"), "🌐  Language");
  EXPECT_EQ(cget(button_of("themes"), "-text"), "🎨  Themes");
  EXPECT_EQ(cget(button_of("menu"), "-text"), "☰  Menu");
  // The header's home button calls the host once; none of the tab clicks before it asked the host
  // for anything.
  click(p.frame + ".header.home");
  EXPECT_EQ(host->calls, std::vector<std::string>{"go_home"});
  // Errors raised inside Tk callbacks are collected rather than thrown, so an empty list shows
  // that no binding failed during the test.
  EXPECT_TRUE(tk->take_background_errors().empty());
}

// Covers every widget the page builds, not only the visible ones, and the list of texts it
// translates again.
TEST_F(PrefsPageTest, every_widget_keeps_its_colours_through_a_theme_change) {
  auto& p = open();
  // _all puts the given widget first, then its descendants; for a leaf such as sel_lbl it is that
  // widget alone.
  const auto all = PrefsPage::_all(*tk, p.frame);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), p.frame);
  EXPECT_EQ(PrefsPage::_all(*tk, p.sel_lbl), std::vector<std::string>{p.sel_lbl});
  std::vector<std::pair<std::string, std::string>> colours;
  for (const auto& w : all) {
    // Every widget must carry the keep-colours mark; widgets without a -bg option are skipped
    // through try_call, and the rest have their colour recorded.
    EXPECT_TRUE(tk->marks().has(w, themes::KEEP_COLOURS_MARK)) << w;
    if (auto bg = tk->try_call(w, "cget", "-bg")) colours.emplace_back(w, bg->str());
  }
  // Two different themes in a row, so a widget that followed either one would show a changed
  // colour.
  themes::apply_theme(*tk, std::optional<std::string_view>("Midnight Teal"));
  themes::apply_theme(*tk, std::optional<std::string_view>("Classic"));
  tk->update();
  for (const auto& [w, bg] : colours) EXPECT_EQ(cget(w, "-bg"), bg) << w;

  // The texts to translate again: title and subtitle, in call order.
  ASSERT_EQ(p._tl.size(), 2u);
  // Title and subtitle are registered while the page is built, in the order they were created.
  EXPECT_EQ(p._tl[0].key, "splash_select_lang");
  EXPECT_EQ(p._tl[1].key, "splash_lang_applied");
  // _t appends one entry per call, even for a widget already registered, keeps the fields map and
  // sets the text at once, as the "Other" check shows.
  p._t(p.sel_lbl, "vtr_search_hit", {{"name", "Bossa"}, {"i", 1}, {"n", 2}});
  p._t(p.sel_lbl, "vtr_other");
  ASSERT_EQ(p._tl.size(), 4u);
  EXPECT_EQ(p._tl[2].fields.size(), 3u);
  EXPECT_EQ(p._tl[3].widget, p.sel_lbl);
  EXPECT_EQ(cget(p.sel_lbl, "-text"), "Other");
}

// Without a translation pack the choice is saved and painted, but the interface stays English and
// the label says so.
TEST_F(PrefsPageTest, a_language_without_a_pack_is_stored_shown_in_english_and_queues_one_rebuild) {
  auto& p = open();
  EXPECT_EQ(cget(p.sel_lbl, "-text"), "✓  🇬🇧 English");
  EXPECT_EQ(cget(row_of("en").mark, "-text"), "✓");

  // The default second argument queues a rebuild as well.
  p.select_language("de");
  EXPECT_EQ(settings::get("language"), "de");
  // The translations still answer "en": a stored language without a pack does not switch i18n.
  EXPECT_EQ(i18n::get_language(), "en");
  EXPECT_EQ(p.chosen, "de");
  const auto& de = row_of("de");
  // The chosen row gets #2a2a2a across row and mark, with a bold orange name.
  EXPECT_EQ(cget(de.row, "-bg"), "#2a2a2a");
  EXPECT_EQ(cget(de.name, "-fg"), ORANGE);
  EXPECT_EQ(cget(de.name, "-font"), "{Segoe UI} 12 bold");
  // Rows without a pack show "EN" in the mark whether chosen or not; the English row shows "✓"
  // only while chosen and nothing otherwise.
  EXPECT_EQ(cget(de.mark, "-text"), "EN");
  EXPECT_EQ(cget(de.mark, "-fg"), "#555555");
  EXPECT_EQ(cget(de.mark, "-bg"), "#2a2a2a");
  EXPECT_EQ(cget(row_of("en").row, "-bg"), PANEL);
  EXPECT_EQ(cget(row_of("en").mark, "-text"), "");
  EXPECT_EQ(cget(row_of("fr").mark, "-text"), "EN");  // in every state
  EXPECT_EQ(cget(p.sel_lbl, "-text"), "✓  🇩🇪 Deutsch  (UI in English)");
  EXPECT_EQ(cget(button_of("language"), "-text"), "🌐  Language");

  // Never inside the call; once from the idle queue, however many switches.
  EXPECT_TRUE(host->calls.empty());
  // Clicking a row's mark or its name selects it just as select_language does.
  click(row_of("fr").mark);
  click(row_of("en").name);
  EXPECT_EQ(p.chosen, "en");
  EXPECT_TRUE(host->calls.empty());
  // Draining the idle queue runs a single rebuild, although three switches were made before it.
  tk->update();
  EXPECT_EQ(host->calls, std::vector<std::string>{"rebuild"});
  // The last selection made is the one stored.
  EXPECT_EQ(settings::get("language"), "en");
  EXPECT_EQ(cget(row_of("en").mark, "-text"), "✓");

  p.select_language("en");  // the current one: every step again
  tk->update();
  // Selecting the current language still queues a rebuild, which brings the count to two.
  EXPECT_EQ(host->calls.size(), 2u);
  // With false nothing is queued, yet the choice is still stored.
  p.select_language("it", false);
  tk->update();
  EXPECT_EQ(host->calls.size(), 2u);
  EXPECT_EQ(settings::get("language"), "it");

  // A code with no row still reaches the label, with the code itself in place of name and flag,
  // and every row falls back to the panel colour.
  p.select_language("xx", false);  // a code no row carries
  EXPECT_EQ(cget(p.sel_lbl, "-text"), "✓   xx  (UI in English)");
  for (const auto& [code, r] : p.lang_rows) EXPECT_EQ(cget(r.row, "-bg"), PANEL) << code;
  EXPECT_TRUE(tk->take_background_errors().empty());
}

// Relabelling skips registrations whose widget is gone and still retranslates the others.
TEST_F(PrefsPageTest, a_destroyed_translated_widget_is_skipped_and_the_rest_relabelled) {
  auto& p = open();
  // .extra lives outside the page, which shows _t accepts any widget path.
  tk->call("label", ".extra");
  p._t(".extra", "vtr_other");
  // Overwriting the text makes the later relabel visible.
  tk->call(".extra", "configure", "-text", "stale");
  tk->call(p.frame, "configure");  // the page is still whole
  // Destroys the title, so the first entry points at a gone widget; select_language with false
  // then relabels without queueing a rebuild.
  tk->call("destroy", p._tl[0].widget);
  p.select_language("en", false);
  EXPECT_EQ(cget(".extra", "-text"), "Other");
  EXPECT_EQ(cget(p._tl[1].widget, "-text"), i18n::T("splash_lang_applied"));
}

// wheel_step turns an X11 button number or a MouseWheel delta into scroll units.
TEST_F(PrefsPageTest, wheel_steps_follow_the_table) {
  struct Case {
    std::optional<int64_t> num, delta;
    int step;
  };
  // Button 4 gives -1 and 5 gives 1. Any other case uses the delta: minus whole multiples of 120,
  // truncated toward zero and at least one unit, so 150 gives -1, -360 gives 3 and ±30 gives ∓1. A
  // zero or missing delta gives 1, and button 1 with 240 falls through to the delta, giving -2.
  const Case cases[] = {{4, std::nullopt, -1}, {5, std::nullopt, 1},  {std::nullopt, 120, -1},
                        {std::nullopt, -240, 2}, {std::nullopt, 150, -1}, {std::nullopt, -360, 3},
                        {std::nullopt, 30, -1},  {std::nullopt, -30, 1},  {std::nullopt, 0, 1},
                        {std::nullopt, std::nullopt, 1}, {1, 240, -2}};
  for (const auto& c : cases)
    EXPECT_EQ(wheel_step(c.num, c.delta), c.step) << c.num.value_or(-1) << " " << c.delta.value_or(-1);
}

// Over the language rows the X11 wheel buttons scroll one unit and stop the binding chain; on the
// bare canvas only MouseWheel scrolls.
TEST_F(PrefsPageTest, x11_wheel_buttons_scroll_over_rows_only_and_stop_later_bindings) {
  auto& p = open();
  int later = 0;
  // Bound on the "all" tag, which Tk runs after the widget's own bindings; if the count stays at
  // zero, the row binding ended the chain with break.
  auto all = tk->bind("all", "<Button-5>", {}, [&] { ++later; }, true);
  tk->call(p.lang_canvas, "configure", "-yscrollincrement", 10);  // one unit: 10 pixels exactly
  ASSERT_EQ(yview_top(), 0.0);
  // The French row's name label, inside the scrollable list.
  const std::string row = row_of("fr").name;
  // Button-5 scrolls one unit down.
  tk->call("event", "generate", row, "<Button-5>");
  const double one = yview_top();
  EXPECT_EQ(one, 10.0);
  EXPECT_EQ(later, 0);  // "break"
  tk->call("event", "generate", row, "<Button-5>");
  const double two = yview_top();
  EXPECT_EQ(two, 20.0);
  // Button-4 over a different row goes back up one unit, so every row takes the wheel.
  tk->call("event", "generate", row_of("de").row, "<Button-4>");
  EXPECT_EQ(yview_top(), one);
  tk->call("event", "generate", p.lang_canvas, "<Button-5>");  // not over a row
  EXPECT_EQ(yview_top(), one);
  tk->call(p.lang_canvas, "yview", "moveto", 0);
  // MouseWheel on the canvas itself does scroll, unlike Button-5: -240 is two units down, 20
  // pixels.
  tk->call("event", "generate", p.lang_canvas, "<MouseWheel>", "-delta", -240);
  EXPECT_EQ(yview_top(), two);
  // The inner frame takes the wheel too: +120 is one unit up.
  tk->call("event", "generate", p.lang_canvas + ".inner", "<MouseWheel>", "-delta", 120);
  EXPECT_EQ(yview_top(), one);
  EXPECT_TRUE(tk->take_background_errors().empty());
}

TEST_F(PrefsPageTest, hover_lights_other_rows_and_leaving_always_gives_the_panel) {
  auto& p = open();
  const auto bgs = [&](std::string_view code) {
    const auto& r = row_of(code);
    return std::vector<std::string>{cget(r.row, "-bg"), cget(r.name, "-bg"), cget(r.mark, "-bg")};
  };
  // Each vector holds the same colour for row, name and mark: hover, idle panel and chosen.
  const std::vector<std::string> hover(3, "#333333"), panel(3, PANEL), sel(3, "#2a2a2a");
  // The current language's row keeps its colours (events straight after
  // each other: no update lets a real pointer in between).
  tk->call("event", "generate", row_of("en").row, "<Enter>");
  EXPECT_EQ(bgs("en"), sel);
  // Leaving the current language's row keeps it painted as chosen.
  tk->call("event", "generate", row_of("en").row, "<Leave>");
  EXPECT_EQ(bgs("en"), sel);
  tk->call("event", "generate", row_of("pl").row, "<Enter>");
  EXPECT_EQ(bgs("pl"), hover);
  // Leaving any other row restores the panel colour on all three widgets.
  tk->call("event", "generate", row_of("pl").row, "<Leave>");
  EXPECT_EQ(bgs("pl"), panel);
  // "de" is painted as chosen, but the translations answer "en".
  p.select_language("de", false);
  EXPECT_EQ(bgs("de"), sel);
  // Hover compares against the translations' language, not chosen, so "de" lights on enter and
  // loses its chosen colour on leave.
  tk->call("event", "generate", row_of("de").row, "<Enter>");
  EXPECT_EQ(bgs("de"), hover);
  tk->call("event", "generate", row_of("de").row, "<Leave>");
  EXPECT_EQ(bgs("de"), panel);
}

TEST_F(PrefsPageTest, themes_tab_marks_the_active_theme_and_asks_the_host) {
  // Applied before open so the rows are built with Brimlow active.
  themes::apply_theme(*tk, std::optional<std::string_view>("Brimlow"));
  auto& p = open();
  std::vector<std::string> names;
  for (const auto& [n, r] : p.theme_rows) names.push_back(n);
  // There is one row per name from theme_names, in the same order.
  EXPECT_EQ(names, themes::theme_names());
  EXPECT_EQ(cget(p.theme_active_lbl, "-text"), "Active: Brimlow");
  const std::string on = theme_row("Brimlow"), off = theme_row("Midnight Teal");
  // The active row has a check, bold type and the accent background; others are indented with
  // spaces on the plain row colour.
  EXPECT_EQ(cget(on, "-text"), "✓  Brimlow");
  EXPECT_EQ(cget(on, "-bg"), APP_ACC);
  EXPECT_EQ(cget(on, "-fg"), "#041018");
  EXPECT_EQ(cget(on, "-font"), "{Segoe UI} 10 bold");
  EXPECT_EQ(cget(off, "-text"), "     Midnight Teal");
  EXPECT_EQ(cget(off, "-bg"), "#102946");
  EXPECT_EQ(cget(off, "-fg"), APP_TEXT);
  EXPECT_EQ(cget(off, "-font"), "{Segoe UI} 10 normal");

  // Shows and lays out the themes page before its rows are clicked.
  p.show("themes");
  tk->update();
  click(off);
  click(on);  // the active one is asked for again
  EXPECT_EQ(host->calls, (std::vector<std::string>{"set_theme Midnight Teal", "set_theme Brimlow"}));
  EXPECT_EQ(cget(on, "-text"), "✓  Brimlow");  // nothing changes before the refresh
  // The page does not watch the theme itself: only refresh_themes moves the check and the label.
  themes::apply_theme(*tk, std::optional<std::string_view>("Midnight Teal"));
  p.refresh_themes();
  EXPECT_EQ(cget(off, "-text"), "✓  Midnight Teal");
  EXPECT_EQ(cget(on, "-text"), "     Brimlow");

  themes::apply_theme(*tk, std::optional<std::string_view>("Classic"));  // hidden: no row
  p.refresh_themes();
  EXPECT_EQ(cget(p.theme_active_lbl, "-text"), "Active: Classic");
  // Classic has no row, so no row is painted active.
  for (const auto& [n, r] : p.theme_rows) EXPECT_EQ(cget(r, "-bg"), "#102946") << n;

  // The link shares the active label's parent; its path swaps the label's last path component for
  // "link".
  click(p.theme_active_lbl.substr(0, p.theme_active_lbl.rfind('.')) + ".link");
  EXPECT_EQ(host->calls, (std::vector<std::string>{"set_theme Midnight Teal", "set_theme Brimlow", "show_themes_tab"}));
  // refresh_themes must cope with a destroyed active label.
  tk->call("destroy", p.theme_active_lbl);
  EXPECT_NO_THROW(p.refresh_themes());
  EXPECT_TRUE(tk->take_background_errors().empty());
}

TEST_F(PrefsPageTest, the_theme_mark_needs_the_exact_name) {
  // A copy of Brimlow registered under a lowercase name.
  auto lower = *themes::BRIMLOW();
  lower.name = "brimlow";
  themes::register_theme(lower);
  themes::apply_theme(*tk, std::optional<std::string_view>("Brimlow"));
  open();
  // Marking compares names exactly, so only the row with the same case is active.
  EXPECT_EQ(cget(theme_row("Brimlow"), "-text"), "✓  Brimlow");
  EXPECT_EQ(cget(theme_row("brimlow"), "-text"), "     brimlow");
  EXPECT_EQ(cget(theme_row("brimlow"), "-bg"), "#102946");
}

TEST_F(PrefsPageTest, menu_tab_lists_every_command_of_nested_menus_and_runs_it) {
  std::vector<std::string> ran;
  std::vector<tk::Command> cmds;
  // Wraps an action in a Tk command kept alive in cmds and returns the command name for -command;
  // each run appends its tag to ran.
  const auto cmd = [&](std::string what) {
    cmds.push_back(tk->command([&ran, what] { ran.push_back(what); }));
    return cmds.back().name();
  };
  // The radio and check entries' variables, read back to see what the menu tab's rows changed.
  tk::StringVar radio(*tk, "");
  tk::BoolVar check(*tk, false);
  auto& t = *tk;
  // File has a tearoff entry at index 0, which must not become a row.
  t.call("menu", ".mb.file", "-tearoff", 1);
  t.call(".mb", "add", "cascade", "-label", "File", "-menu", ".mb.file");
  t.call(".mb.file", "add", "command", "-label", "Open", "-command", cmd("file open"));
  t.call(".mb.file", "add", "separator");
  // The checkbutton gets no row in the expected columns below.
  t.call(".mb.file", "add", "checkbutton", "-label", "Flag", "-variable", check.name());
  t.call(".mb.file", "add", "radiobutton", "-label", "R1", "-variable", radio.name(), "-value", "1");
  t.call(".mb.file", "add", "radiobutton", "-label", "R2", "-variable", radio.name(), "-value", "2");
  // Sub and its Deeper cascade test flattening two levels deep.
  t.call("menu", ".mb.file.sub", "-tearoff", 0);
  t.call(".mb.file", "add", "cascade", "-label", "Sub", "-menu", ".mb.file.sub");
  t.call(".mb.file.sub", "add", "command", "-label", "Mid", "-command", cmd("mid"));
  t.call("menu", ".mb.file.sub.deep", "-tearoff", 1);
  t.call(".mb.file.sub", "add", "cascade", "-label", "Deeper", "-menu", ".mb.file.sub.deep");
  t.call(".mb.file.sub.deep", "add", "command", "-label", "Deep", "-command", cmd("deep"));
  t.call(".mb.file.sub", "add", "command", "-label", "After deep", "-command", cmd("after deep"));
  // A disabled entry is still listed.
  t.call(".mb.file", "add", "command", "-label", "Last", "-command", cmd("last"), "-state", "disabled");
  // A command placed straight on the menubar, outside any cascade, gets no row and no key.
  t.call(".mb", "add", "command", "-label", "Direct", "-command", cmd("direct"));
  t.call("menu", ".mb.empty", "-tearoff", 0);
  t.call(".mb", "add", "cascade", "-label", "Empty", "-menu", ".mb.empty");
  // Edit repeats the label "Open" to test which command menu_cmds keeps.
  t.call("menu", ".mb.edit", "-tearoff", 0);
  t.call(".mb", "add", "cascade", "-label", "Edit", "-menu", ".mb.edit");
  t.call(".mb.edit", "add", "command", "-label", "Open", "-command", cmd("edit open"));

  auto& p = open();
  p.show("menu");
  tk->update();
  const std::string area = page_of("menu") + ".columns";
  std::vector<std::pair<std::string, std::vector<std::string>>> columns;
  std::map<std::string, std::string> row_path;  // "column/label" -> row
  // Each column packs its heading first and its rows after; row_path keys rows as "heading/label"
  // for the clicks below.
  for (const auto& col : t.call("pack", "slaves", area).to_list()) {
    const auto kids = t.call("pack", "slaves", col).to_list();
    ASSERT_FALSE(kids.empty());
    std::vector<std::string> rows;
    for (size_t i = 1; i < kids.size(); ++i) {
      rows.push_back(cget(kids[i], "-text"));
      row_path[cget(kids[0], "-text") + "/" + rows.back()] = kids[i];
    }
    columns.emplace_back(cget(kids[0], "-text"), rows);
  }
  using Col = std::pair<std::string, std::vector<std::string>>;
  // Cascades become columns in menubar order, their entries flattened depth-first: Mid, then
  // Deeper's Deep, then After deep. Separators and the checkbutton leave no row; the disabled Last
  // keeps one.
  EXPECT_EQ(columns, (std::vector<Col>{{"File", {"Open", "R1", "R2", "Mid", "Deep", "After deep", "Last"}},
                                       {"Empty", {}},
                                       {"Edit", {"Open"}}}));
  std::vector<std::string> keys;
  for (const auto& [k, fn] : p.menu_cmds) keys.push_back(k);
  // menu_cmds iterates in sorted label order and holds one entry per label, so both "Open" entries
  // share a single key.
  EXPECT_EQ(keys, (std::vector<std::string>{"After deep", "Deep", "Last", "Mid", "Open", "R1", "R2"}));

  click(row_path.at("File/Open"));
  click(row_path.at("File/Deep"));
  click(row_path.at("Edit/Open"));
  click(row_path.at("File/Last"));  // disabled: Tk runs nothing
  EXPECT_EQ(ran, (std::vector<std::string>{"file open", "deep", "edit open"}));
  // Edit's Open came later and took the shared key.
  p.menu_cmds.at("Open")();  // the later of the two
  p.menu_cmds.at("After deep")();
  EXPECT_EQ(ran, (std::vector<std::string>{"file open", "deep", "edit open", "edit open", "after deep"}));
  // A radiobutton row sets the menu's variable to its -value.
  click(row_path.at("File/R2"));
  EXPECT_EQ(radio.get(), "2");
  p.menu_cmds.at("R1")();
  EXPECT_EQ(radio.get(), "1");
  // The checkbutton has no row, so nothing changed it.
  EXPECT_FALSE(check.get());
  EXPECT_TRUE(tk->take_background_errors().empty());
}

TEST_F(PrefsPageTest, an_empty_menu_bar_gives_the_title_alone) {
  auto& p = open();
  EXPECT_TRUE(p.menu_cmds.empty());
  // Only the title is built; the columns frame has no children.
  EXPECT_TRUE(tk->call("pack", "slaves", page_of("menu") + ".columns").to_list().empty());
  EXPECT_EQ(cget(page_of("menu") + ".title", "-text"), "All menu commands");
}

}  // namespace
}  // namespace vantor::gui::prefs_page

// ---------------------------------------------------------------- in the main window

namespace vantor::gui::shell {
namespace {

// A side view that counts render calls, used to see how many rebuilds a language switch causes.
class CountingView : public SideView {
 public:
  std::string side() const override { return "A"; }
  std::string frame() const override { return ""; }
  void render() override { ++renders; }
  int renders = 0;
};

using SettingsPageTest = ShellFixture;

TEST_F(SettingsPageTest, the_main_window_opens_the_page_switches_theme_live_and_lists_its_menus) {
  // The caller's theme applies at start, Brimlow here.
  auto& w = open_window({.theme = std::string("Brimlow")});
  EXPECT_EQ(w.prefs, nullptr);  // built on first use
  w.show_settings("themes");
  ASSERT_NE(w.prefs, nullptr);
  auto& p = *w.prefs;
  // The notebook's selected tab is the page frame.
  EXPECT_EQ(interp->call(w.notebook, "select").str(), p.frame);
  EXPECT_EQ(p.current, "themes");
  interp->update();

  std::string teal;
  for (const auto& [n, r] : p.theme_rows)
    if (n == "Midnight Teal") teal = r;
  // Records the tab bar colour to check that a live theme change leaves it.
  const std::string tab_bg = interp->call(p.tab_bar, "cget", "-bg").str();
  // In the main window a click applies the theme at once and refreshes the row and the label, with
  // no separate refresh call.
  interp->call("event", "generate", teal, "<Button-1>");
  EXPECT_EQ(themes::current_theme(*interp)->name, "Midnight Teal");
  EXPECT_EQ(interp->call(teal, "cget", "-text").str(), "✓  Midnight Teal");
  EXPECT_EQ(interp->call(p.theme_active_lbl, "cget", "-text").str(), "Active: Midnight Teal");
  interp->update();
  EXPECT_EQ(interp->call(p.tab_bar, "cget", "-bg").str(), tab_bg);  // the page keeps its colours
  w.set_theme("Brimlow");  // from elsewhere (the View menu): the page follows
  EXPECT_EQ(interp->call(p.theme_active_lbl, "cget", "-text").str(), "Active: Brimlow");

  std::vector<std::string> headings;
  // pages[2] is the menu page, third in tab order; its headings come from the window's real
  // menubar.
  for (const auto& col : interp->call("pack", "slaves", p.pages[2].second + ".columns").to_list())
    headings.push_back(interp->call(interp->call("pack", "slaves", col).to_list().at(0), "cget", "-text").str());
  EXPECT_EQ(headings, (std::vector<std::string>{"File", "View", "Tools"}));
  // The real menus include "Open SET…" and a theme entry whose command switches theme.
  EXPECT_TRUE(p.menu_cmds.contains("Open SET…"));
  p.menu_cmds.at("Midnight Teal")();
  EXPECT_EQ(themes::current_theme(*interp)->name, "Midnight Teal");

  interp->call("event", "generate", p.frame + ".header.home", "<Button-1>");
  EXPECT_EQ(interp->call(w.notebook, "select").str(), w.home);
  // The Settings… command reopens the page on the language tab, not on the tab shown last.
  p.menu_cmds.at("Settings…")();
  EXPECT_EQ(interp->call(w.notebook, "select").str(), p.frame);
  EXPECT_EQ(p.current, "language");

  // The link opens the Themes page with the previews; its cards apply too.
  p.show("themes");
  interp->update();
  interp->call("event", "generate", p.theme_active_lbl.substr(0, p.theme_active_lbl.rfind('.')) + ".link",
               "<Button-1>");
  // The link creates the gallery and selects it in the notebook.
  ASSERT_NE(w.gallery, nullptr);
  EXPECT_EQ(interp->call(w.notebook, "select").str(), w.gallery->frame);
  std::vector<std::string> cards;
  for (const auto& [name, card] : w.gallery->cards) cards.push_back(name);
  EXPECT_EQ(cards, themes::theme_names());
  // Cards follow theme_names: the last card is Brimlow and the first, Midnight Teal, is active at
  // this point.
  const std::string brimlow_card = w.gallery->cards.back().second;
  EXPECT_EQ(interp->call(w.gallery->title(w.gallery->cards.front().second), "cget", "-text").str(),
            "Midnight Teal  (active)");
  // Applying from a card updates both the gallery title and the settings page label.
  interp->call(w.gallery->apply_button(brimlow_card), "invoke");
  EXPECT_EQ(themes::current_theme(*interp)->name, "Brimlow");
  EXPECT_EQ(interp->call(w.gallery->title(brimlow_card), "cget", "-text").str(), "Brimlow  (active)");
  EXPECT_EQ(interp->call(p.theme_active_lbl, "cget", "-text").str(), "Active: Brimlow");
  // Nothing along the way opened a dialog.
  EXPECT_TRUE(dialogs->asked.empty());
  EXPECT_TRUE(interp->take_background_errors().empty());
}

TEST_F(SettingsPageTest, a_language_switch_rebuilds_the_window_once) {
  auto& w = open_window();
  auto view = std::make_shared<CountingView>();
  w.add_view(view);
  w.show_settings();
  const int before = view->renders;
  // Two switches in one call stack render nothing yet.
  w.prefs->select_language("de");
  w.prefs->select_language("fr");
  EXPECT_EQ(view->renders, before);
  interp->update();
  // The idle queue renders once for both switches.
  EXPECT_EQ(view->renders, before + 1);
  // The status names English, the language the interface is actually in.
  EXPECT_EQ(w.status.text(), "Interface language: English");
  EXPECT_EQ(settings::get("language"), "fr");
}

TEST_F(SettingsPageTest, the_theme_chosen_on_the_page_is_taken_at_the_next_start) {
  {
    auto& w = open_window();
    EXPECT_EQ(themes::current_theme(*interp)->name, "Brimlow");  // nothing stored yet: the default
    w.show_settings("themes");
    interp->update();
    for (const auto& [n, r] : w.prefs->theme_rows)
      if (n == "Midnight Teal") interp->call("event", "generate", r, "<Button-1>");
    // A click on the page writes the theme name to settings.
    EXPECT_EQ(settings::get("theme"), "Midnight Teal");
  }
  // The next start, in a fresh interpreter.
  win.reset();
  interp = std::make_unique<tk::Interp>();
  open_window();
  EXPECT_EQ(themes::current_theme(*interp)->name, "Midnight Teal");

  // A hidden or unknown stored name starts in the default theme; a theme
  // asked for by the caller wins over the stored one.
  for (const char* stored : {"Classic", "No such theme"}) {
    // Each stored value is written, then a new window is opened.
    settings::set_value("theme", stored);
    win.reset();
    open_window();
    EXPECT_EQ(themes::current_theme(*interp)->name, "Brimlow") << stored;
  }
  settings::set_value("theme", "Midnight Teal");
  win.reset();
  // The caller's theme overrides the stored Midnight Teal.
  open_window({.theme = std::string("Brimlow")});
  EXPECT_EQ(themes::current_theme(*interp)->name, "Brimlow");
  EXPECT_TRUE(interp->take_background_errors().empty());
}

TEST_F(SettingsPageTest, the_stored_language_is_taken_at_start) {
  settings::set_value("language", "en");
  // A different language is set before opening, so the check shows that open_window applies the
  // stored one.
  i18n::set_language("de");
  open_window();
  EXPECT_EQ(i18n::get_language(), "en");
}

}  // namespace
}  // namespace vantor::gui::shell
