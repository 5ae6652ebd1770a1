/*
 * Exercises the bank-pick, copy-options and sample-size dialogs on a live Tk interpreter, then the
 * main-window paths that open the first two. Each DialogTest case gets its own interpreter and a
 * temporary VANTOR_HOME, so settings a dialog saves land in the test's folder, and the interpreter
 * is gone before the variable is unset. The cases drive dialogs through their members, Tk commands
 * and generated events. They read results back through the callbacks they pass, widget options and
 * Tcl variables. The ShellFixture cases at the end go through the window's copy_prefs,
 * copy_category and copy_entire_set and the dialog the window keeps.
 */
#include "vantor/gui/entry_dialogs.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/shell_fixture.h"
#include "support/testing.h"
#include "vantor/gui/shell.h"
#include "vantor/i18n.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::entry_dialogs {
namespace {

using set_store::Entry;

// Makes a PA4X bank file with `entries` entries, all named "x", in slots 1 to `entries`; the count
// feeds the plain form's label, as with n = 4 for the four-entry FAVORITE01.STY bank below.
std::shared_ptr<BankFile> bank(std::string file, std::string cat, int entries = 1) {
  auto b = std::make_shared<BankFile>(BankFile{.filename = std::move(file), .cat = std::move(cat), .model = "PA4X"});
  for (int i = 1; i <= entries; ++i) b->entries.push_back(std::make_shared<Entry>(Entry{.name = "x", .slot = i}));
  return b;
}

class DialogTest : public ::testing::Test {
 protected:
  // VANTOR_HOME must name the temporary folder before the interpreter and any dialog exist; the
  // last argument 1 overwrites a value already in the environment.
  void SetUp() override {
    setenv("VANTOR_HOME", home.path().c_str(), 1);
    tk = std::make_unique<tk::Interp>();
  }
  // The interpreter, and with it every window, is destroyed while VANTOR_HOME still names the
  // temporary folder; only then is the variable removed.
  void TearDown() override {
    tk.reset();
    unsetenv("VANTOR_HOME");
  }
  // Reads one configure option of a widget as a string, such as "-text" or "-bg".
  std::string cget(const std::string& w, const std::string& opt) { return tk->call(w, "cget", opt).str(); }
  bool exists(const std::string& w) { return tk->call("winfo", "exists", w).to_bool(); }
  bool var_exists(const std::string& name) { return tk->call("info", "exists", name).to_bool(); }
  // The update runs pending idle work first, so the widget has its size and place before the press
  // is generated on it.
  void click(const std::string& w) {
    tk->update();
    tk->call("event", "generate", w, "<Button-1>");
  }

  // Folder given to VANTOR_HOME for one test; it lives as long as the fixture.
  vantor::testing::TempDir home;
  std::unique_ptr<tk::Interp> tk;
};

// ------------------------------------------------------------ bank pick

TEST_F(DialogTest, bank_pick_groups_by_category_and_gives_the_callers_order) {
  // Two STY banks, one PCG bank and one with the unknown category XYZ. The expected group order
  // puts STY first although the caller lists a PCG bank first, while chosen() keeps the caller's
  // order a, b, c, d.
  auto a = bank("USER01.PCG", "PCG", 3), b = bank("USER01.STY", "STY", 2), c = bank("ODD01.XYZ", "XYZ"),
       d = bank("FAVORITE01.STY", "STY");
  std::optional<Banks> got;
  std::string top;
  bool window_gone = false;
  // The callback notes whether the window is already gone when it runs; the check at the end
  // expects it gone, so ok() destroys the window before handing over the choice.
  BankPickDialog dlg(*tk, {a, b, c, d}, [&](Banks chosen) {
    window_gone = !exists(top);
    got = std::move(chosen);
  }, {.title = "Pick", .grouped = true});
  top = dlg.top;
  EXPECT_EQ(tk->call("wm", "title", dlg.top).str(), "Pick");
  ASSERT_EQ(dlg.group_vars.size(), 3u);
  EXPECT_EQ(dlg.group_vars[0].first, "STY");
  EXPECT_EQ(dlg.group_vars[1].first, "PCG");
  EXPECT_EQ(dlg.group_vars[2].first, "XYZ");
  for (const auto& [cat, v] : dlg.group_vars) EXPECT_TRUE(v->get()) << cat;
  // Three groups of at most three banks: one row each plus the group rows.
  EXPECT_EQ(dlg.list_rows, 6);
  // The canvas is sized from the row count at 22 pixels a row plus 10, here 22 * 6 + 10 = 142.
  EXPECT_EQ(tk->call(dlg.cv, "cget", "-height").to_int(), 22 * 6 + 10);

  // Group sync: one bank off unticks its group only; a group tick sets its banks.
  dlg.vars[3]->set(false);
  dlg._sync_groups();
  EXPECT_FALSE(dlg.group_vars[0].second->get());
  EXPECT_TRUE(dlg.group_vars[1].second->get());
  dlg.vars[3]->set(true);
  dlg._sync_groups();
  EXPECT_TRUE(dlg.group_vars[0].second->get());
  dlg.group_vars[0].second->set(false);
  // With the STY group unticked, _tick_group clears both STY banks (vars[1] is b, vars[3] is d)
  // and leaves the PCG bank a and the PCG group ticked.
  dlg._tick_group("STY");
  EXPECT_FALSE(dlg.vars[1]->get());
  EXPECT_FALSE(dlg.vars[3]->get());
  EXPECT_TRUE(dlg.vars[0]->get());
  EXPECT_TRUE(dlg.group_vars[1].second->get());

  // The quick picks replace the selection: "fav" leaves only the FAVORITE01 bank, "none" also
  // unticks every group, and "all" ticks the four again.
  dlg.pick("fav");
  EXPECT_EQ(dlg.chosen(), (Banks{d}));
  dlg.pick("none");
  for (const auto& [cat, v] : dlg.group_vars) EXPECT_FALSE(v->get());
  dlg.pick("all");
  EXPECT_EQ(dlg.chosen(), (Banks{a, b, c, d}));

  dlg.ok();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Banks{a, b, c, d}));
  EXPECT_TRUE(window_gone);
  EXPECT_FALSE(dlg.is_open());
  EXPECT_EQ(dlg.chosen(), (Banks{a, b, c, d}));  // readable after closing
}

TEST_F(DialogTest, bank_pick_plain_form_preselects_and_refuses_an_empty_choice) {
  auto fav = bank("FAVORITE01.STY", "STY", 4), user = bank("USER01.STY", "STY"), snd = bank("USER01.PCG", "PCG");
  int calls = 0;
  // Plain form, as no .grouped is given: the three banks stay a flat list without a canvas, and
  // preselect "fav" ticks only the FAVORITE01 bank at opening.
  BankPickDialog dlg(*tk, {fav, user, snd}, [&](Banks) { ++calls; }, {.preselect = "fav"});
  EXPECT_EQ(tk->call("wm", "title", dlg.top).str(), i18n::T("merge_copy_banks_title"));
  EXPECT_TRUE(dlg.cv.empty());
  EXPECT_EQ(dlg.chosen(), (Banks{fav}));
  EXPECT_EQ(cget(dlg.top + ".body.list.b0", "-text"),
            "Styles  ·  FAVORITE01.STY   (" + i18n::T("merge_copy_banks_count", {{"n", 4}}) + ")");
  // The style buttons "fav" and "user" appear because STY banks are present; the next case, with
  // PCG banks only, has just "all" and "none".
  EXPECT_EQ(dlg.quick_buttons, (std::vector<std::string>{"all", "none", "fav", "user"}));

  dlg.pick("user");
  EXPECT_EQ(dlg.chosen(), (Banks{user}));
  dlg.pick("none");
  // An empty choice is refused: ok() keeps the window open, calls nothing and puts the
  // none-selected message in the msg label.
  dlg.ok();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(dlg.is_open());
  EXPECT_EQ(cget(dlg.msg, "-text"), i18n::T("merge_copy_banks_none_sel"));

  // A bank is ticked again before Cancel, so the check shows that Cancel hands over nothing even
  // with a non-empty choice.
  dlg.vars[2]->set(true);
  tk->call(dlg.top + ".body.act.cancel", "invoke");
  EXPECT_FALSE(exists(dlg.top));
  EXPECT_EQ(calls, 0);
}

TEST_F(DialogTest, bank_pick_without_style_banks_has_no_style_buttons_and_closing_calls_nothing) {
  int calls = 0;
  BankPickDialog dlg(*tk, {bank("USER01.PCG", "PCG"), bank("USER02.PCG", "PCG")}, [&](Banks) { ++calls; });
  EXPECT_EQ(dlg.quick_buttons, (std::vector<std::string>{"all", "none"}));
  // The style buttons are not created at all, not merely hidden.
  EXPECT_FALSE(exists(dlg.top + ".body.quick.fav"));
  tk->call("destroy", dlg.top);  // the window manager's close
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(dlg.is_open());
}

// A long plain list scrolls inside the window, which keeps to a few rows.
TEST_F(DialogTest, bank_pick_plain_form_with_many_banks_scrolls_and_fits_the_screen) {
  Banks many;
  for (int i = 1; i <= 60; ++i) many.push_back(bank(fmt::format("USER{:02d}.STY", i), "STY"));
  // Sixty banks in the plain form switch it to a scrolled canvas; the window asks for at most 600
  // pixels and keeps the Continue button mapped.
  BankPickDialog dlg(*tk, many, [](Banks) {});
  tk->update();
  ASSERT_FALSE(dlg.cv.empty());
  EXPECT_LE(tk->call("winfo", "reqheight", dlg.top).to_int(), 600);
  EXPECT_TRUE(tk->call("winfo", "ismapped", dlg.top + ".body.act.continue").to_bool());
  const std::string list = dlg.cv + ".list";
  EXPECT_TRUE(tk->call("winfo", "viewable", list + ".b0").to_bool());
  // First number of the canvas yview, the fraction of the list scrolled off the top; it is 0.0
  // before any wheel event.
  const auto top_of = [&] { return std::stod(tk->call(dlg.cv, "yview").to_list().at(0)); };
  EXPECT_EQ(top_of(), 0.0);
  // Button-5 is the X11 wheel-down button; sent on a row inside the list, it scrolls the canvas
  // down.
  tk->call("event", "generate", list + ".b3", "<Button-5>");
  tk->update();
  EXPECT_GT(top_of(), 0.0);
  EXPECT_EQ(dlg.chosen().size(), 60u);  // every bank is ticked at start, seen or not
}

// Escape is Cancel, and both windows open over the middle of the main window.
TEST_F(DialogTest, escape_cancels_the_bank_pick_and_the_copy_options_which_open_over_the_main_window) {
  // The main window gets a known size and place, so the dialogs' centring can be measured against
  // it.
  tk->call("wm", "geometry", ".", "900x600+300+150");
  tk->update();
  // Checks that a dialog's horizontal middle is within 2 pixels of the main window's, and that its
  // top is not above the main window's top.
  const auto centred_across = [&](const std::string& top) {
    tk->update();
    const int64_t mid = tk->call("winfo", "rootx", top).to_int() + tk->call("winfo", "width", top).to_int() / 2;
    const int64_t root_mid = tk->call("winfo", "rootx", ".").to_int() + tk->call("winfo", "width", ".").to_int() / 2;
    EXPECT_LE(std::abs(mid - root_mid), 2) << top;
    const int64_t y = tk->call("winfo", "rooty", top).to_int();
    EXPECT_GE(y, tk->call("winfo", "rooty", ".").to_int()) << top;
  };
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "grouped" : "plain");
    int calls = 0;
    BankPickDialog dlg(*tk, {bank("USER01.STY", "STY"), bank("USER01.PCG", "PCG")}, [&](Banks) { ++calls; },
                       {.grouped = grouped});
    centred_across(dlg.top);
    // The key follows the focus with nothing run between: an update could let
    // another test's window on the shared display take the focus first.
    tk->call("focus", "-force", dlg.top);
    // Escape is sent to the Continue button rather than the toplevel and still cancels: the window
    // goes and the callback does not run.
    tk->call("event", "generate", dlg.top + ".body.act.continue", "<Escape>");
    EXPECT_FALSE(exists(dlg.top));
    EXPECT_EQ(calls, 0);
  }

  std::vector<State> applied;
  CopyPrefsDialog prefs(*tk, {.state = copy_prefs::DEFAULTS(), .on_apply = [&](const State& st) { applied.push_back(st); }});
  centred_across(prefs.top);
  const CopyPrefsDialog::Path zero = {"do_not_zero_volume"};
  // A pill click changes a value first, so the DEFAULTS handed back on Escape show that the change
  // was dropped.
  click(prefs._pills[zero][1]);
  // The key follows the focus with nothing run between: an update could let
  // another test's window on the shared display take the focus first.
  tk->call("focus", "-force", prefs.top);
  tk->call("event", "generate", prefs.top, "<Escape>");
  EXPECT_FALSE(exists(prefs.top));
  ASSERT_EQ(applied.size(), 1u);  // Cancel hands back the state it opened with
  EXPECT_EQ(applied[0], copy_prefs::DEFAULTS());
}

// wheel_units turns a wheel delta into scroll units of the opposite sign, one per 120 of delta;
// -360 gives 3 and 240 gives -2, and a delta under 120 such as 30 or -30 still moves one unit.
TEST(BankPickWheel, units_per_delta) {
  const std::vector<std::pair<int, int>> cases = {{120, -1}, {-120, 1}, {-360, 3}, {30, -1}, {-30, 1}, {240, -2}};
  for (const auto& [delta, units] : cases) EXPECT_EQ(BankPickDialog::wheel_units(delta), units) << delta;
}

TEST_F(DialogTest, bank_pick_wheel_scrolls_the_long_list_also_with_x11_buttons) {
  Banks many;
  for (int i = 1; i <= 60; ++i) many.push_back(bank(fmt::format("USER{:02}.PCG", i), "PCG"));
  // The grouped form with sixty PCG banks caps its canvas at 300 pixels.
  BankPickDialog dlg(*tk, many, [](Banks) {}, {.grouped = true});
  EXPECT_EQ(tk->call(dlg.cv, "cget", "-height").to_int(), 300);
  tk->update();
  auto top_fraction = [&] { return tk->call(dlg.cv, "yview").to_list().at(0); };
  EXPECT_EQ(std::stod(top_fraction()), 0.0);
  // Both wheel forms are sent to the toplevel rather than the canvas: Button-5 scrolls down, then
  // a MouseWheel delta of 120 scrolls back up above the earlier fraction.
  tk->call("event", "generate", dlg.top, "<Button-5>");
  const double after = std::stod(top_fraction());
  EXPECT_GT(after, 0.0);
  tk->call("event", "generate", dlg.top, "<MouseWheel>", "-delta", 120);
  EXPECT_LT(std::stod(top_fraction()), after);
}

// Two dialogs on the same banks must not share Tcl variables. Destroying one dialog's window
// unsets its bank and group variables and removes their traces, while the other dialog's variables
// stay.
TEST_F(DialogTest, dialog_variables_are_unique_and_unset_with_their_window) {
  auto b1 = bank("USER01.PCG", "PCG"), b2 = bank("USER02.PCG", "PCG");
  BankPickDialog one(*tk, {b1, b2}, [](Banks) {}, {.grouped = true});
  BankPickDialog two(*tk, {b1, b2}, [](Banks) {});
  EXPECT_NE(one.vars[0]->name(), two.vars[0]->name());
  std::vector<std::string> names;
  for (auto* v : one.vars) names.push_back(v->name());
  names.push_back(one.group_vars[0].second->name());
  for (const auto& n : names) EXPECT_TRUE(var_exists(n)) << n;
  tk->call("destroy", one.top);
  for (const auto& n : names) {
    EXPECT_FALSE(var_exists(n)) << n;
    EXPECT_EQ(tk->call("trace", "info", "variable", n).str(), "") << n;
  }
  EXPECT_TRUE(var_exists(two.vars[0]->name()));

  // The copy-options dialog clears its own variables as well: after cancel() neither the AUTO
  // variable nor a pill variable exists.
  CopyPrefsDialog prefs(*tk, {.state = copy_prefs::DEFAULTS()});
  const std::string auto_name = prefs.auto_var->name();
  const std::string pill_name = prefs._vals.begin()->second->name();
  prefs.cancel();
  EXPECT_FALSE(var_exists(auto_name));
  EXPECT_FALSE(var_exists(pill_name));
}

// ------------------------------------------------------------ copy options

TEST_F(DialogTest, copy_options_leave_the_callers_map_alone_and_hand_over_the_result) {
  // The caller's state gets two values that differ from the defaults; `before` keeps a copy so the
  // test can show that the dialog never writes to `given`.
  State given = copy_prefs::DEFAULTS();
  given["categories"]["PAD"] = false;
  given["perf_tracks"]["UPPER2"] = false;
  const State before = given;
  std::vector<State> applied;
  CopyPrefsDialog dlg(*tk, {.state = given, .on_apply = [&](const State& st) { applied.push_back(st); }});
  EXPECT_FALSE(dlg._legacy);
  tk->update();
  // The window opens at a fixed 620x532, cannot be resized and starts on the STY tab; substr drops
  // the position part of the geometry string.
  EXPECT_EQ(tk->call("wm", "geometry", dlg.top).str().substr(0, 7), "620x532");
  EXPECT_EQ(tk->call("wm", "resizable", dlg.top).str(), "0 0");
  EXPECT_EQ(dlg.current_tab, "STY");
  // _get reads the dialog's own copy of the state, which holds the caller's UPPER2 value.
  EXPECT_FALSE(dlg._get({"perf_tracks", "UPPER2"}));

  // Sister pills: the same option on the STYLE and the PERFORMANCE page.
  const CopyPrefsDialog::Path zero = {"do_not_zero_volume"};
  // do_not_zero_volume has one pill on each of two pages; a click on the second sets the shared
  // variable and repaints both, and _syncing is back to false once the click is handled.
  ASSERT_EQ(dlg._pills[zero].size(), 2u);
  click(dlg._pills[zero][1]);
  EXPECT_EQ(cget(dlg._pills[zero][0], "-text"), "ON");
  EXPECT_EQ(cget(dlg._pills[zero][1], "-text"), "ON");
  EXPECT_TRUE(dlg._vars_by_path[zero][0]->get());
  EXPECT_FALSE(dlg._syncing);

  // An element of the Variation view.
  const auto& var2 = *std::find_if(dlg._var_entries.begin(), dlg._var_entries.end(),
                                   [](const auto& e) { return e.key == "VAR2"; });
  // A Variation element shows a green bar while on; after the STYLE page switches to Variation
  // mode and the element is clicked, the bar turns red and the state records VAR2 as off.
  EXPECT_EQ(cget(var2.bar, "-bg"), "#43A047");
  dlg._show_style_mode("Variation");
  click(var2.btn);
  EXPECT_EQ(cget(var2.bar, "-bg"), "#C62828");
  EXPECT_FALSE(dlg.state["style_elements"]["VAR2"]);

  // ok() gives on_apply one state holding the clicks plus the carried-over caller values, keeps
  // that state in dlg.state, destroys the window and empties the category boxes.
  dlg.ok();
  EXPECT_EQ(given, before);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_TRUE(applied[0]["do_not_zero_volume"]);
  EXPECT_FALSE(applied[0]["style_elements"]["VAR2"]);
  EXPECT_FALSE(applied[0]["categories"]["PAD"]);  // no switch: carried over
  EXPECT_FALSE(applied[0]["perf_tracks"]["UPPER2"]);
  EXPECT_EQ(dlg.state, applied[0]);
  EXPECT_FALSE(exists(dlg.top));
  EXPECT_TRUE(dlg.cat_boxes().empty());
}

TEST_F(DialogTest, master_switch_off_greys_every_pill_ignores_clicks_and_keeps_values) {
  std::vector<bool> live;
  // on_live_auto reports each change of the AUTO switch at once, before any OK.
  CopyPrefsDialog dlg(*tk, {.state = copy_prefs::DEFAULTS(), .on_live_auto = [&](bool on) { live.push_back(on); }});
  const CopyPrefsDialog::Path muted = {"do_not_muted"};
  const std::string pill = dlg._pills[muted][0];
  EXPECT_EQ(cget(pill, "-text"), "ON");
  EXPECT_EQ(cget(pill, "-bg"), "#C62828");

  // The AUTO pill of any page works the master switch: turning it off relabels every AUTO pill
  // "Off" and greys each option pill to a disabled "Off" with an arrow cursor.
  click(dlg.auto_pills[2]);  // the PAD page's AUTO pill
  EXPECT_EQ(live, std::vector<bool>{false});
  for (const auto& p : dlg.auto_pills) EXPECT_EQ(cget(p, "-text"), "Off");
  EXPECT_EQ(cget(pill, "-text"), "Off");
  EXPECT_EQ(cget(pill, "-state"), "disabled");
  EXPECT_EQ(cget(pill, "-disabledforeground"), "#9A9A9A");
  EXPECT_EQ(cget(pill, "-cursor"), "arrow");
  // A click on a greyed pill changes nothing: the variable and dlg.state both still hold true.
  click(pill);
  EXPECT_TRUE(dlg._vals[muted]->get());
  EXPECT_TRUE(dlg.state["do_not_muted"]);
  EXPECT_EQ(cget(dlg._var_entries[0].bar, "-bg"), "#4A4A4A");
  EXPECT_EQ(cget(dlg._var_entries[0].btn, "-disabledforeground"), "#8A8A8A");

  // result_state reports AUTO as off but keeps the values under it unchanged.
  const State off = dlg.result_state();
  EXPECT_FALSE(off["auto_related"]);
  EXPECT_TRUE(off["do_not_muted"]);
  EXPECT_TRUE(off["style_tracks"]["DK"]);

  // Turning AUTO on from the STYLE page reports true live and brings back the pills' own text,
  // their normal state and the green Variation bar.
  click(dlg.auto_pills[0]);
  EXPECT_EQ(live, (std::vector<bool>{false, true}));
  EXPECT_EQ(cget(pill, "-text"), "ON");
  EXPECT_EQ(cget(pill, "-state"), "normal");
  EXPECT_EQ(cget(dlg._var_entries[0].bar, "-bg"), "#43A047");
}

TEST_F(DialogTest, tabs_colour_the_chosen_label) {
  CopyPrefsDialog dlg(*tk, {.state = copy_prefs::DEFAULTS()});
  // Each tab_btns element pairs a tab key with its widgets; second.first is the clickable label,
  // whose text is the page name.
  ASSERT_EQ(dlg.tab_btns.size(), 4u);
  EXPECT_EQ(cget(dlg.tab_btns[0].second.first, "-text"), "STYLE");
  EXPECT_EQ(cget(dlg.tab_btns[3].second.first, "-text"), "SOUND");
  // The chosen tab's label turns orange with dark text; the others keep the #2B2B2B background.
  click(dlg.tab_btns[2].second.first);
  EXPECT_EQ(dlg.current_tab, "PAD");
  EXPECT_EQ(cget(dlg.tab_btns[2].second.first, "-bg"), "#E07B24");
  EXPECT_EQ(cget(dlg.tab_btns[2].second.first, "-fg"), "#041018");
  EXPECT_EQ(cget(dlg.tab_btns[0].second.first, "-bg"), "#2B2B2B");
  // The PAD page holds its banner alone; PERFORMANCE has no empty-track switch.
  EXPECT_EQ(tk->call("winfo", "children", dlg.inner.at(dlg.pages.at("PAD"))).to_list().size(), 2u);
  EXPECT_EQ(dlg._pills[{"do_not_empty_track"}].size(), 1u);
}

TEST_F(DialogTest, window_mode_hands_auto_over_live_and_closing_restores_it) {
  bool related = true;
  std::vector<State> applied;
  State shared = copy_prefs::DEFAULTS();
  // Window mode takes the shell's hooks instead of a state and callbacks, and the dialog built
  // this way reports itself as _legacy.
  CopyPrefsDialog dlg(CopyPrefsWindow{.root = *tk,
                                      .copy_prefs_state = [&] { return shared; },
                                      .apply_copy_prefs =
                                          [&](const State& st) {
                                            applied.push_back(st);
                                            related = copy_prefs::truthy(st["auto_related"]);
                                          },
                                      .copy_prefs_live_auto = [&](bool on) { related = on; }});
  EXPECT_TRUE(dlg._legacy);
  // In window mode the AUTO pill hands the switch over at once through copy_prefs_live_auto and
  // applies nothing yet.
  click(dlg.auto_pills[1]);
  EXPECT_FALSE(related);
  EXPECT_TRUE(applied.empty());
  click(dlg._pills[{"style_tracks", "BASS"}][0]);
  tk->call(tk->call("wm", "protocol", dlg.top, "WM_DELETE_WINDOW").str());  // the close box
  // Closing without OK applies the opening state once, which sets the live switch back to true,
  // and the shell's shared state is left as it was.
  EXPECT_TRUE(related);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], copy_prefs::DEFAULTS());
  EXPECT_EQ(shared, copy_prefs::DEFAULTS());
  EXPECT_FALSE(exists(dlg.top));
}

TEST_F(DialogTest, auto_off_at_opening_greys_from_the_first_paint) {
  State st = copy_prefs::DEFAULTS();
  st["auto_related"] = false;
  // AUTO off at opening must grey the pills from the first paint, not only after a toggle.
  CopyPrefsDialog dlg(*tk, {.state = st});
  EXPECT_FALSE(dlg.auto_var->get());
  for (const auto& e : dlg._pill_entries) EXPECT_EQ(cget(e.labs[0], "-text"), "Off");
  dlg.ok();  // without on_apply: only closes
  EXPECT_FALSE(dlg.is_open());
}

// ------------------------------------------------------------ sample size

TEST_F(DialogTest, sample_size_numbers_across_groups_and_colours_exists) {
  using sample_info::SoundRow;
  // Three style items, one without sounds; the sizes are 2048, 1024 and unknown, and the existence
  // values are true, false and unknown.
  std::vector<ItemInfo> infos = {
      {.cat = "STY", .item = "Pop", .bank = "USER01.STY", .slot = 3,
       .rows = {{"DRUM", "Kit", "USERDK01-001", 2048, true}, {"BASS", "Slap", "USER01-002", 1024, false}}},
      {.cat = "STY", .item = "Empty", .bank = "USER01.STY", .slot = 4},
      {.cat = "STY", .item = "Rock", .bank = "USER01.STY", .slot = 5,
       .rows = {{"ACC1", "Pad", "USER01-003", std::nullopt, std::nullopt}}},
  };
  int saves = 0;
  SampleSizeDialog dlg(*tk, nullptr, infos, {.on_save = [&] { ++saves; }});
  // The head counts items, not sounds; rows holds only the sounds, numbered 1 to 3 across the
  // groups.
  EXPECT_EQ(dlg.head, "3 items - STYLE SOUND REPORT");
  ASSERT_EQ(dlg.rows.size(), 3u);
  EXPECT_EQ(dlg.rows[0][0], "1");
  EXPECT_EQ(dlg.rows[2][0], "3");
  // 2048 bytes show as "2.0 KB"; the total is 2048 + 1024 = 3072, shown as "3.0 KB", and the
  // unknown size adds nothing.
  EXPECT_EQ(dlg.rows[0][4], "2.0 KB");
  EXPECT_EQ(dlg.rows[1][5], "No");
  // An unknown existence shows a dash and a false one "No"; with rows present the empty-list label
  // is not made, so its path stays empty.
  EXPECT_EQ(dlg.rows[2][5], "—");
  EXPECT_TRUE(dlg.empty.empty());
  EXPECT_EQ(dlg.footer[0], "Sound Count:  3");
  EXPECT_EQ(dlg.footer[1], "Total Size:  3.0 KB");

  // Grid cells are named h<col> for headers, g<row> for group labels and c<row>_<col> for sound
  // cells, with grid rows counted over groups and sounds together.
  const std::string grid = dlg.top + ".body.cv.grid";
  EXPECT_EQ(cget(grid + ".h5", "-text"), "Exists in your SET?");
  // Rows: 1 group, 2-3 sounds, 4 group, 5 group, 6 sound.
  EXPECT_EQ(cget(grid + ".g1", "-text"), "Pop  (USER01.STY 3)");
  EXPECT_EQ(cget(grid + ".g4", "-text"), "Empty  (USER01.STY 4)");
  EXPECT_EQ(cget(grid + ".g1", "-fg"), ORANGE);
  // The existence column uses YES for true, NO with white text for false and the plain ROW colour
  // when the value is unknown.
  EXPECT_EQ(cget(grid + ".c2_5", "-bg"), YES);
  EXPECT_EQ(cget(grid + ".c3_5", "-bg"), NO);
  EXPECT_EQ(cget(grid + ".c3_5", "-fg"), "#ffffff");
  EXPECT_EQ(cget(grid + ".c6_5", "-bg"), ROW);
  // The number column counts sounds, so grid row 6 shows sound 3.
  EXPECT_EQ(cget(grid + ".c6_0", "-text"), "3");

  // Save runs on_save and leaves the window open.
  tk->call(dlg.save_btn, "invoke");
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(dlg.is_open());
  // The key follows the focus with nothing run between: an update could let
  // another test's window on the shared display take the focus first.
  tk->call("focus", "-force", dlg.top);
  tk->call("event", "generate", dlg.top, "<Escape>");
  EXPECT_FALSE(exists(dlg.top));
}

TEST_F(DialogTest, sample_size_with_one_item_or_none) {
  // A single item titles the report with its own name; having no sounds, it gets the empty-list
  // label instead of a group row.
  SampleSizeDialog one(*tk, nullptr, {{.cat = "PCG", .item = "Warm Pad", .bank = "USER01.PCG", .slot = 1}});
  EXPECT_EQ(one.head, "Warm Pad - SOUND REPORT");
  EXPECT_FALSE(exists(one.top + ".body.cv.grid.g1"));
  EXPECT_FALSE(one.empty.empty());
  tk->call(one.save_btn, "invoke");  // no callback: nothing happens

  // With no items at all the dialog still builds, with a zero count and the factory-ROM message.
  SampleSizeDialog none(*tk, nullptr, {});
  EXPECT_EQ(none.head, "0 items - STYLE SOUND REPORT");
  EXPECT_EQ(cget(none.empty, "-text"), "No User Sounds linked — Factory ROM sounds only.");
  EXPECT_EQ(none.footer[0], "Sound Count:  0");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(one.is_open());  // a new window leaves earlier ones open
}

}  // namespace
}  // namespace vantor::gui::entry_dialogs

// ------------------------------------------------------------ from the main window

namespace vantor::gui::shell {
namespace {

using entry_dialogs::BankPickDialog;

// SET B with two STY banks, USER01 and FAVORITE01, and one PCG bank, each holding one entry in
// slot 1; each bank's category follows its file's extension.
std::shared_ptr<SetStore> source_set() {
  auto s = std::make_shared<SetStore>(SetStore{.name = "B.SET", .model = "PA4X"});
  for (std::string file : {"USER01.STY", "FAVORITE01.STY", "USER01.PCG"}) {
    auto b = std::make_shared<BankFile>(
        BankFile{.filename = file, .cat = file.ends_with("PCG") ? "PCG" : "STY", .filepath = "/b", .model = "PA4X"});
    b->entries.push_back(std::make_shared<Entry>(Entry{.name = "x", .slot = 1, .cat = b->cat}));
    s->banks.push_back(b);
  }
  return s;
}

// Item 0 of the Tools menu opens copy options in window mode, tied to the window's related switch.
TEST_F(ShellFixture, copy_options_from_the_tools_menu_save_on_ok) {
  auto& w = open_window();
  const std::string tools = w.menubar + ".tools";
  interp->call(tools, "invoke", 0);
  ASSERT_TRUE(w.copy_prefs_dialog);
  auto first = w.copy_prefs_dialog;
  auto& dlg = *first;
  EXPECT_TRUE(dlg._legacy);
  interp->update();
  // A click on the AUTO pill changes the window's switch at once, before any OK.
  interp->call("event", "generate", dlg.auto_pills[0], "<Button-1>");
  EXPECT_FALSE(w.related.get());  // live
  w.copy_prefs();  // a second opening puts the first one's live switch back
  EXPECT_TRUE(w.related.get());
  EXPECT_FALSE(dlg.is_open());
  auto& again = *w.copy_prefs_dialog;
  interp->update();
  interp->call("event", "generate", again.auto_pills[0], "<Button-1>");
  // OK on the second dialog saves: the stored state and the window's state both hold auto_related
  // false.
  again.ok();
  EXPECT_FALSE(copy_prefs::truthy(copy_prefs::load_state()["auto_related"]));
  EXPECT_FALSE(copy_prefs::truthy(w.copy_prefs_state()["auto_related"]));
}

TEST_F(ShellFixture, category_and_whole_set_copies_open_the_bank_pick) {
  auto& w = open_window();
  w.copy_category("STY");
  EXPECT_FALSE(w.bank_dialog);  // no source SET: an error box
  w.session.sets["B"] = source_set();
  w.ensure_set("A");
  // "fav" picks among the STY banks only, so the dialog lists two banks, with FAVORITE01.STY,
  // banks[1] of SET B, preselected.
  w.copy_category("STY", "fav");
  ASSERT_TRUE(w.bank_dialog);
  EXPECT_EQ(w.bank_dialog->banks.size(), 2u);
  EXPECT_EQ(w.bank_dialog->chosen(), (entry_dialogs::Banks{w.session.sets["B"]->banks[1]}));
  // OK copies the chosen bank into SET A together with its one entry.
  w.bank_dialog->ok();
  ASSERT_TRUE(w.session.sets["A"]->find_bank("FAVORITE01.STY"));
  EXPECT_EQ(w.session.sets["A"]->find_bank("FAVORITE01.STY")->entries.size(), 1u);
  // A whole-SET copy lists all three banks, grouped under the two categories present.
  w.copy_entire_set();
  EXPECT_EQ(w.bank_dialog->banks.size(), 3u);
  EXPECT_EQ(w.bank_dialog->group_vars.size(), 2u);
}

}  // namespace
}  // namespace vantor::gui::shell
