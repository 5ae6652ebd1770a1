// The main window with its real grid view, as a user meets it: theme changes
// reach the grid, and the window is large enough for everything it shows.

#include "vantor/gui/main_view.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/shell_fixture.h"
#include "support/testing.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/themes.h"
#include "vantor/layouts.h"
#include "vantor/log.h"

namespace vantor::gui::main_view {
namespace {

namespace fs = std::filesystem;

class MainViewTest : public shell::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    const std::string cmd = fmt::format("'{}' '{}' >/dev/null", VANTOR_MAKE_DEMO_SET, demo.path().string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  shell::MainWindow& open_demo(std::optional<std::string> theme = std::nullopt, const std::string& set = "DEMO.SET") {
    auto& w = open_window({.main_view = grid_main_view, .theme = std::move(theme)});
    EXPECT_TRUE(w.open_set("A", (demo.path() / set).string()));
    interp->update();
    return w;
  }
  grid_view::GridView& grid(shell::MainWindow& w) {
    auto* g = grid_of(w.vtr.get());
    if (!g) throw std::runtime_error("the main view is not a grid view");
    return *g;
  }
  std::string cget(const std::string& w, const std::string& opt) { return interp->call(w, "cget", opt).str(); }
  int num(const char* what, const std::string& w) { return static_cast<int>(interp->call("winfo", what, w).to_int()); }
  // Picks a theme as the user does: View, then the theme's entry.
  void pick_theme(shell::MainWindow& w, const std::string& name) {
    const std::string menu = w.menubar + ".view";
    interp->call(menu, "invoke", interp->call(menu, "index", name).str());
  }
  // The first tile of the page that shows an entry, with the colours the page
  // render gives it in `theme`.
  void expect_tile_colours(grid_view::GridView& g, const themes::Theme& theme) {
    const grid_view::Tile* filled = nullptr;
    for (const auto& t : g.tiles)
      if (t->slot && g.entry_for(t->slot)) {
        filled = t.get();
        break;
      }
    ASSERT_NE(filled, nullptr) << "no entry on the page of " << g.cat;
    EXPECT_EQ(cget(filled->path, "-background"), theme.colour("raised"));
    EXPECT_EQ(cget(filled->name, "-background"), theme.colour("raised"));
    EXPECT_EQ(cget(filled->name, "-foreground"), theme.colour("heading"));
    EXPECT_EQ(cget(filled->path, "-highlightbackground"), theme.colour("border"));
    EXPECT_EQ(cget(g.body, "-background"), theme.colour("card"));
  }

  vantor::testing::TempDir demo;
};

TEST_F(MainViewTest, a_theme_from_the_view_menu_recolours_the_grid) {
  auto& w = open_demo();
  auto& g = grid(w);
  EXPECT_EQ(g.theme, themes::BRIMLOW());
  expect_tile_colours(g, *themes::BRIMLOW());
  ASSERT_NE(themes::BRIMLOW()->colour("raised"), themes::MIDNIGHT_TEAL()->colour("raised"));

  pick_theme(w, "Midnight Teal");
  EXPECT_EQ(g.theme, themes::MIDNIGHT_TEAL());  // at once, before the change event runs
  expect_tile_colours(g, *themes::MIDNIGHT_TEAL());
  interp->update();
  expect_tile_colours(g, *themes::MIDNIGHT_TEAL());
  // Other sections are drawn in it too.
  g.show_section("PAD");
  interp->update();
  expect_tile_colours(g, *themes::MIDNIGHT_TEAL());
  EXPECT_EQ(w.status.path().empty(), false);
  EXPECT_EQ(cget(w.status.path(), "-background"), themes::MIDNIGHT_TEAL()->colour("bg"));

  // A theme applied to the root from elsewhere reaches the grid through the
  // window's change event.
  themes::apply_theme(*interp, themes::BRIMLOW());
  interp->update();
  EXPECT_EQ(g.theme, themes::BRIMLOW());
  expect_tile_colours(g, *themes::BRIMLOW());
}

TEST_F(MainViewTest, a_theme_given_at_start_colours_the_grid_from_the_first_page) {
  auto& w = open_window({.main_view = grid_main_view, .theme = "Midnight Teal"});
  auto& g = grid(w);
  EXPECT_EQ(g.theme, themes::MIDNIGHT_TEAL());
  // No SET yet: the empty slots.
  ASSERT_FALSE(g.tiles.empty());
  const auto& c = *themes::MIDNIGHT_TEAL();
  EXPECT_EQ(cget(g.tiles[0]->path, "-background"), themes::mix(c.colour("card"), c.colour("raised"), 0.55));
  ASSERT_TRUE(w.open_set("A", (demo.path() / "DEMO.SET").string()));
  interp->update();
  expect_tile_colours(g, c);
}

// Key events go to the widget with the keyboard focus, so this suite runs under
// an X server of its own (see own_display.sh).
class MainViewKeysOwnDisplay : public MainViewTest {
 protected:
  // A key typed where the keyboard is.
  void type(const std::string& key) {
    const std::string at = interp->call("focus").str();
    ASSERT_FALSE(at.empty());
    interp->call("event", "generate", at, key);
    interp->update();
  }
  void click(const std::string& widget) {
    interp->call("event", "generate", widget, "<Button-1>", "-x", 4, "-y", 4);
    interp->call("event", "generate", widget, "<ButtonRelease-1>", "-x", 4, "-y", 4);
    interp->update();
  }
};

TEST_F(MainViewKeysOwnDisplay, after_a_search_a_click_on_a_tile_gives_the_grid_its_keys) {
  auto& w = open_demo();
  auto& g = grid(w);
  interp->call(w.notebook, "select", w.content);
  interp->update();
  std::shared_ptr<set_store::Entry> hit;
  for (const auto& t : g.tiles)
    if (t->slot && (hit = g.entry_for(t->slot))) break;
  ASSERT_TRUE(hit);
  const auto bank = g.bank();
  const int slot = hit->slot;

  // Enter in the search box finds the entry; the keyboard stays in the box, so
  // Delete edits its text there.
  interp->call("focus", "-force", g.search);
  interp->update();
  g.search_var.set(hit->label());
  interp->call(g.search, "icursor", 0);
  type("<Return>");
  ASSERT_EQ(g.selected_slots, (std::vector<int>{slot}));
  type("<Delete>");
  EXPECT_EQ(bank->entry_at(slot), hit);
  EXPECT_EQ(g.search_var.get(), hit->label().substr(1));

  // A click on the hit's tile takes the keyboard to the grid.
  const grid_view::Tile* tile = nullptr;
  for (const auto& t : g.tiles)
    if (t->slot == slot) tile = t.get();
  ASSERT_TRUE(tile);
  click(tile->name);
  EXPECT_NE(interp->call("focus").str(), g.search);

  dialogs->answers.push_back("Keyed In");
  type("<F2>");
  ASSERT_EQ(bank->entry_at(slot), hit);
  EXPECT_EQ(hit->label(), "Keyed In");
  type("<Control-x>");
  EXPECT_EQ(bank->entry_at(slot), nullptr);
  ASSERT_EQ(w.session.clipboard.entries.size(), 1u);
  EXPECT_EQ(w.status.text(), "Cut \"Keyed In\" - paste with Ctrl+V (not on disk until saved)");
  type("<Control-v>");
  ASSERT_TRUE(bank->entry_at(slot));
  EXPECT_EQ(bank->entry_at(slot)->label(), "Keyed In");
  type("<Delete>");  // asks first; the scripted answer is yes
  EXPECT_EQ(bank->entry_at(slot), nullptr);
}

// A SET of many style banks (USER01.STY to USER<n>.STY, one entry each):
// those beyond the layout make the style section's "Other" tab.
class LargeSetTest : public MainViewTest {
 protected:
  // A PA4X SET of `banks` style banks with one style each.
  std::shared_ptr<set_store::SetStore> many_banks(int banks) {
    auto set = std::make_shared<set_store::SetStore>(
        set_store::SetStore{.name = "MANY.SET", .root = (demo.path() / "MANY.SET").string(), .model = "PA4X"});
    for (int i = 1; i <= banks; ++i) {
      auto b = std::make_shared<set_store::BankFile>(
          set_store::BankFile{.filename = fmt::format("USER{:02d}.STY", i), .cat = "STY", .model = "PA4X"});
      b->entries.push_back(std::make_shared<set_store::Entry>(
          set_store::Entry{.name = fmt::format("Style {:02d}", i), .slot = 1, .cat = "STY"}));
      set->banks.push_back(b);
    }
    return set;
  }
  shell::MainWindow& open_large(int banks = 60) {
    auto& w = open_window({.main_view = grid_main_view});
    w.session.sets["A"] = many_banks(banks);
    w.reset_views("A");
    w._refresh();
    interp->update();
    return w;
  }
  // Whether `widget` lies whole inside the visible part of `canvas`.
  bool in_view(const std::string& widget, const std::string& canvas) {
    const int top = num("rooty", canvas), bottom = top + num("height", canvas);
    const int y = num("rooty", widget);
    return y >= top && y + num("height", widget) <= bottom;
  }
};

TEST_F(LargeSetTest, a_long_bank_list_scrolls_and_the_bank_chosen_or_found_comes_into_view) {
  auto& w = open_large();
  auto& g = grid(w);
  interp->call(w.notebook, "select", w.content);
  g.show_section("STY");
  const auto tabs = g.groups();
  ASSERT_FALSE(tabs.empty());
  ASSERT_EQ(tabs.back()->label, "Other");
  g.show_group(static_cast<int>(tabs.size() - 1));
  interp->update();
  ASSERT_TRUE(g.bank_list_scrolls(0)) << tabs.back()->left.size() << " banks, canvas " << num("height", g.bank_canvas[0])
                                      << ", list " << num("reqheight", g.left_col);
  ASSERT_TRUE(interp->call("winfo", "ismapped", g.bank_bar[0]).to_bool());
  const auto button_of = [&](const std::string& file) -> std::string {
    for (const auto* col : {&tabs.back()->left, &tabs.back()->right})
      for (const auto& def : *col)
        if (def.file == file)
          for (const auto& b : g.bank_buttons)
            if (interp->call(b->path(), "cget", "-text").str() == g.bank_text(def)) return b->path();
    return "";
  };
  const std::string last = tabs.back()->left.back().file;
  ASSERT_FALSE(button_of(last).empty());
  EXPECT_FALSE(in_view(button_of(last), g.bank_canvas[0]));
  screenshot("bank_list_top");

  // Chosen (as a click or the bank menu does): its button scrolls into view.
  g.show_bank(last);
  interp->update();
  EXPECT_TRUE(in_view(button_of(last), g.bank_canvas[0]));
  screenshot("bank_list_chosen");

  // The wheel over a button scrolls the list (X11 buttons 4 and 5).
  const auto top_of = [&] { return std::stod(interp->call(g.bank_canvas[0], "yview").to_list().at(0)); };
  const double before = top_of();
  interp->call("event", "generate", button_of(last), "<Button-4>");
  interp->update();
  EXPECT_LT(top_of(), before);

  // A search hit in the first bank brings that one back into view.
  const std::string first = tabs.back()->left.front().file;
  g.search_var.set(g.s()->find_bank(first)->sorted_entries().front()->label());
  for (int i = 0; i < 3 && g.bank_def()->file != first; ++i) g.do_search();
  ASSERT_EQ(g.bank_def()->file, first);
  interp->update();
  EXPECT_TRUE(in_view(button_of(first), g.bank_canvas[0]));
}

// What the window needs at the least fits a 1366x768 screen, with room for a
// title bar and a panel, for the demo SET and for a SET of many banks.
TEST_F(LargeSetTest, the_smallest_window_fits_a_small_screen) {
  constexpr int MAX_W = 1366, MAX_H = 768 - 48;
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "large SET" : "demo SET");
    win.reset();
    auto& w = large ? open_large() : open_demo();
    interp->call(w.notebook, "select", w.content);
    w.fit_to_content();
    interp->update();
    const auto min = interp->call("wm", "minsize", ".").to_list();
    ASSERT_EQ(min.size(), 2u);
    EXPECT_LE(std::stoi(min[0]), MAX_W);
    EXPECT_LE(std::stoi(min[1]), MAX_H);
    EXPECT_LE(num("reqheight", "."), MAX_H);
  }
}

// A window drawn early and built whole after gets the minimum size of a
// window built whole at once, before a SET opens and after.
TEST_F(LargeSetTest, a_window_drawn_early_gets_the_minimum_size_of_one_built_whole) {
  const auto minsize = [&] { return interp->call("wm", "minsize", ".").to_list(); };
  for (const std::string set : {"", "DEMO.SET", "DEMO5X.KST", "MANY.SET"}) {
    SCOPED_TRACE(set.empty() ? "no SET" : set);
    std::vector<std::string> whole;
    for (const bool early : {false, true}) {
      win.reset();
      auto& w = open_window({.main_view = grid_main_view, .early_draw = early});
      if (early) {
        EXPECT_EQ(w.vtr, nullptr);
        w.show_window();
        w.finish_build();
        ASSERT_TRUE(w.vtr);
      }
      if (set == "MANY.SET") {
        w.session.sets["A"] = many_banks(528);
        w.reset_views("A");
        w._refresh();
      } else if (!set.empty()) {
        ASSERT_TRUE(w.open_set("A", (demo.path() / set).string()));
      }
      interp->update();
      if (!early) {
        whole = minsize();
        ASSERT_EQ(whole.size(), 2u);
      } else {
        EXPECT_EQ(minsize(), whole);
      }
    }
  }
}

// A bank that cannot be read shows a sign on its button and the reason as a
// tip, and View ▸ "Problems while Reading…" lists it with the log file.
TEST_F(MainViewTest, a_damaged_bank_is_marked_and_the_problems_can_be_looked_up) {
  {
    std::FILE* f = std::fopen((demo.path() / "DEMO.SET" / "STYLE" / "USER02.STY").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("junk", f);
    std::fclose(f);
  }
  auto& w = open_demo();
  auto& g = grid(w);
  interp->call(w.notebook, "select", w.content);
  g.show_bank("USER02.STY");
  interp->update();
  const auto bank = w.session.get("A")->find_bank("USER02.STY");
  ASSERT_TRUE(bank && bank->error);
  std::string damaged;
  for (const auto& b : g.bank_buttons)
    if (cget(b->path(), "-text").rfind(std::string(grid_view::DAMAGED_SIGN), 0) == 0) {
      EXPECT_TRUE(damaged.empty()) << "only the damaged bank is marked";
      damaged = b->path();
    }
  ASSERT_FALSE(damaged.empty());
  EXPECT_NE(cget(damaged, "-text").find(g.bank_text(*g.bank_def())), std::string::npos);
  ASSERT_EQ(g.bank_tips.size(), 1u);
  interp->call("event", "generate", damaged, "<Enter>", "-x", 3, "-y", 3);
  g.bank_tips[0]->show();
  EXPECT_EQ(g.bank_tips[0]->text(), "USER02.STY could not be read: " + *bank->error);
  g.bank_tips[0]->hide();
  screenshot("damaged_bank");

  const std::string view = w.menubar + ".view";
  dialogs->asked.clear();
  interp->call(view, "invoke", interp->call(view, "index", std::string(shell::READING_PROBLEMS_ITEM)).str());
  ASSERT_EQ(dialogs->asked.size(), 1u);
  const std::string& text = dialogs->asked[0].text;
  EXPECT_NE(text.find("SET A (DEMO.SET): 1 problem while reading:"), std::string::npos) << text;
  EXPECT_NE(text.find("USER02.STY"), std::string::npos) << text;
  EXPECT_NE(text.find(log::file_path().empty() ? "no log file" : log::file_path()), std::string::npos) << text;
}

// Every bank button, page button and tile of every section and tab of the
// demo SETs lies whole inside the window, at the size it opens with and at its
// smallest size.
// A window drawn early gets the SET opened before it is whole into a main
// view built for that SET's model at once.
class WindowSize : public MainViewTest, public ::testing::WithParamInterface<std::tuple<std::string, bool>> {};

TEST_P(WindowSize, the_window_shows_every_bank_button_and_tile_whole) {
  {
    const auto& [set, early] = GetParam();
    auto& w = early ? open_window({.main_view = grid_main_view, .early_draw = true}) : open_demo(std::nullopt, set);
    if (early) {
      EXPECT_TRUE(w.open_set("A", (demo.path() / set).string()));
      w.show_window();
      w.finish_build();
      interp->update();
    }
    auto& g = grid(w);
    const auto check_all = [&](const std::string& size) {
      SCOPED_TRACE(size);
      const int left = num("rootx", "."), top = num("rooty", ".");
      const int right = left + num("width", "."), bottom = top + num("height", ".");
      const auto whole = [&](const std::string& widget, const std::string& what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(interp->call("winfo", "ismapped", widget).to_bool());
        const int x = num("rootx", widget), y = num("rooty", widget);
        EXPECT_GE(num("height", widget), num("reqheight", widget));
        EXPECT_GE(num("width", widget), num("reqwidth", widget));
        EXPECT_GE(x, left);
        EXPECT_GE(y, top);
        EXPECT_LE(x + num("width", widget), right);
        EXPECT_LE(y + num("height", widget), bottom);
      };
      for (auto code : layouts::SECTION_ORDER) {
        const std::string cat(code);
        if (!g.layout->section(cat).enabled) continue;
        g.show_section(cat);
        const auto tabs = g.groups();
        for (size_t i = 0; i < tabs.size(); ++i) {
          if (!g.group_active(*tabs[i])) continue;
          g.show_group(static_cast<int>(i));
          interp->update();
          const std::string where = cat + " / " + tabs[i]->label;
          EXPECT_GE(num("width", "."), num("reqwidth", ".")) << where;
          EXPECT_GE(num("height", "."), num("reqheight", ".")) << where;
          for (const auto& b : g.bank_buttons) whole(b->path(), where + " / " + cget(b->path(), "-text"));
          for (const auto& b : g.page_buttons) whole(b->path(), where + " / page " + cget(b->path(), "-text"));
          for (const auto& t : g.tiles)
            if (t->shown()) {
              whole(t->path, where + " / slot " + std::to_string(t->slot));
              EXPECT_GE(num("height", t->path), grid_view::TILE_H);
            }
        }
      }
    };
    check_all("as opened");
    const auto min = interp->call("wm", "minsize", ".").to_list();
    ASSERT_EQ(min.size(), 2u);
    interp->call("wm", "geometry", ".", fmt::format("{}x{}", min[0], min[1]));
    interp->update();
    check_all("smallest");
  }
}

INSTANTIATE_TEST_SUITE_P(DemoSets, WindowSize,
                         ::testing::Combine(::testing::Values("DEMO.SET", "DEMO5X.KST"), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == "DEMO.SET" ? "pa4x" : "pa5x") +
                                  (std::get<1>(info.param) ? "_drawn_early" : "");
                         });

}  // namespace
}  // namespace vantor::gui::main_view
