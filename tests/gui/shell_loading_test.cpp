#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/shell_fixture.h"
#include "support/testing.h"
#include "vantor/formats/set_reader.h"
#include "vantor/gui/loading.h"
#include "vantor/gui/shell.h"

namespace vantor::gui::shell {
namespace {

namespace fs = std::filesystem;
using formats::set_reader::LoadOptions;
using formats::set_reader::LoadStopped;

// A reader that the test lets go on: it reports 40 % "Pads", then waits
// until released (or asked to stop), then reads the folder for real. With
// `hold_stop` set, a load asked to stop takes until it is cleared to end,
// as a load in the middle of a large bank does.
struct GatedReader {
  std::shared_ptr<std::latch> reported = std::make_shared<std::latch>(1);
  std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> stopped = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> hold_stop = std::make_shared<std::atomic<bool>>(false);

  auto fn() const {
    return [r = *this](const std::string& folder, const LoadOptions& o) {
      o.progress(40, "Pads");
      r.reported->count_down();
      while (!r.release->load()) {
        if (o.stop.stop_requested()) {
          while (r.hold_stop->load()) std::this_thread::yield();
          ++*r.stopped;
          throw LoadStopped("stopped");
        }
        std::this_thread::yield();
      }
      return formats::set_reader::load_set(folder, o);
    };
  }
};

void write_set(const fs::path& folder, const std::string& style) {
  set_store::SetStore set{.name = folder.filename().string(), .model = "PA4X"};
  auto sty = std::make_shared<BankFile>(BankFile{.filename = "USER01.STY", .cat = "STY", .model = "PA4X", .dirty = true});
  sty->entries.push_back(std::make_shared<Entry>(Entry{.name = style, .slot = 1, .cat = "STY"}));
  set.banks = {sty};
  formats::set_reader::save_set(set, {.folder = folder, .backup = false});
}

class ShellLoadingTest : public ShellFixture {
 protected:
  // Runs the event loop until the background open has ended.
  void settle(MainWindow& w) {
    while (w.loading()) interp->update();
  }
  std::string label_text(const loading::LoadingOverlay& o) { return interp->call(o.label, "cget", "-text").str(); }

  vantor::testing::TempDir dir;
};

TEST_F(ShellLoadingTest, the_window_stays_live_and_shows_the_progress_until_the_set_arrives) {
  write_set(dir / "GIG.SET", "Pop");
  GatedReader reader;
  auto& w = open_window({.load_set = reader.fn()});
  interp->update();
  ASSERT_TRUE(w.begin_open(SIDE_A, (dir / "GIG.SET").string()));
  EXPECT_TRUE(w.loading());
  reader.reported->wait();
  const auto* o = w.loading_overlay();
  ASSERT_TRUE(o);
  while (o->text.find("40%") == std::string::npos) interp->update();  // the next poll shows the report
  EXPECT_TRUE(o->visible);
  EXPECT_EQ(o->text, "Loading GIG.SET  40%  -  Pads");
  EXPECT_EQ(label_text(*o), o->text);
  EXPECT_EQ(w.session.get(SIDE_A), nullptr);
  EXPECT_EQ(w.status.text(), "Loading SET GIG.SET…");

  reader.release->store(true);
  settle(w);
  EXPECT_FALSE(o->visible);
  ASSERT_TRUE(w.session.get(SIDE_A));
  EXPECT_EQ(w.session.get(SIDE_A)->name, "GIG.SET");
  EXPECT_EQ(w.status.text(), "SET GIG.SET (PA4X): 1 bank, 1 entry");
  EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(ShellLoadingTest, a_set_opened_at_start_shows_its_overlay_and_the_home_artwork_waits_until_home_shows) {
  write_set(dir / "GIG.SET", "Pop");
  GatedReader reader;
  auto& w = open_window({.load_set = reader.fn()});
  ASSERT_TRUE(w.begin_open(SIDE_A, (dir / "GIG.SET").string()));
  interp->update();
  // The photo image the welcome canvas shows.
  const std::string art = interp->call(w.home + ".c", "itemcget", "art", "-image").str();
  const auto art_width = [&] { return interp->call("image", "width", art).to_int(); };
  EXPECT_EQ(interp->call(w.notebook, "select").str(), w.content);
  EXPECT_TRUE(interp->call("winfo", "viewable", w.loading_overlay()->box).to_bool());
  EXPECT_EQ(art_width(), 0);
  reader.release->store(true);
  settle(w);
  ASSERT_TRUE(w.session.get(SIDE_A));
  EXPECT_EQ(art_width(), 0);
  w.go_home();
  interp->update();
  const auto canvas_w = static_cast<int64_t>(interp->call("winfo", "width", w.home + ".c").to_int());
  EXPECT_EQ(static_cast<int64_t>(art_width()), std::max<int64_t>(canvas_w, 640));
}

TEST_F(ShellLoadingTest, a_second_open_stops_the_first_without_waiting_for_it_and_only_the_second_opens) {
  write_set(dir / "ONE.SET", "Pop");
  write_set(dir / "TWO.SET", "Rock");
  GatedReader reader;
  reader.hold_stop->store(true);
  auto& w = open_window({.load_set = reader.fn()});
  ASSERT_TRUE(w.begin_open(SIDE_A, (dir / "ONE.SET").string()));
  reader.reported->wait();
  // Should the second open wait for the first load to end, this lets it
  // go on after a while, so that the test fails rather than hangs.
  std::atomic<bool> returned = false;
  std::thread unblock([&] {
    for (int i = 0; i < 300 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reader.hold_stop->store(false);
  });
  ASSERT_TRUE(w.begin_open(SIDE_A, (dir / "TWO.SET").string()));
  returned = true;
  EXPECT_EQ(reader.stopped->load(), 0);  // the first load is still ending: nobody waited for it
  unblock.join();
  // The first load ends by its stop before the reader is released: released
  // first, a load that has not seen its stop yet would read its folder and
  // never count as stopped.
  while (reader.stopped->load() < 1) interp->update();
  reader.release->store(true);
  settle(w);
  ASSERT_TRUE(w.session.get(SIDE_A));
  EXPECT_EQ(w.session.get(SIDE_A)->name, "TWO.SET");
  EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(ShellLoadingTest, loads_of_the_two_sides_run_side_by_side_and_both_open) {
  write_set(dir / "ONE.SET", "Pop");
  write_set(dir / "TWO.SET", "Rock");
  GatedReader reader;
  auto& w = open_window({.load_set = reader.fn()});
  ASSERT_TRUE(w.begin_open(SIDE_A, (dir / "ONE.SET").string()));
  reader.reported->wait();
  ASSERT_TRUE(w.begin_open(SIDE_B, (dir / "TWO.SET").string()));
  EXPECT_TRUE(w.loading(SIDE_A));
  EXPECT_TRUE(w.loading(SIDE_B));
  reader.release->store(true);
  settle(w);
  EXPECT_EQ(reader.stopped->load(), 0);
  ASSERT_TRUE(w.session.get(SIDE_A));
  ASSERT_TRUE(w.session.get(SIDE_B));
  EXPECT_EQ(w.session.get(SIDE_A)->name, "ONE.SET");
  EXPECT_EQ(w.session.get(SIDE_B)->name, "TWO.SET");
  EXPECT_FALSE(w.loading_overlay()->visible);
  EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(ShellLoadingTest, closing_the_window_during_a_load_drops_the_result) {
  write_set(dir / "GIG.SET", "Pop");
  // Built whole, and drawn early and closed before the rest of it was built.
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early ? "early draw" : "built whole");
    if (!interp->alive()) interp = std::make_unique<tk::Interp>();
    GatedReader reader;
    auto& w = open_window({.load_set = reader.fn(), .early_draw = early});
    ASSERT_TRUE(w.begin_open(SIDE_A, (dir / "GIG.SET").string()));
    if (early) w.show_window();
    reader.reported->wait();
    w.quit();  // nothing unsaved: the root goes
    EXPECT_FALSE(interp->alive());
    w.finish_build();  // nothing left to build in
    EXPECT_EQ(w.built(), !early);
    win.reset();  // stops and joins the worker
    EXPECT_EQ(reader.stopped->load(), 1);
  }
}

// A window drawn early shows its menu bar, toolbar, tabs and status line and
// the page on show; the rest comes with finish_build.
TEST_F(ShellLoadingTest, an_early_drawn_window_shows_its_tabs_first_and_builds_its_pages_after) {
  auto& w = open_window({.early_draw = true});
  const auto exists = [&](const std::string& path) { return interp->call("winfo", "exists", path).to_bool(); };
  const auto tabs = [&] { return interp->call(w.notebook, "tabs").to_list(); };
  EXPECT_FALSE(w.built());
  EXPECT_EQ(tabs(), (std::vector<std::string>{w.home, w.content}));
  EXPECT_EQ(interp->call(w.notebook, "select").str(), w.home);
  EXPECT_EQ(interp->call(".", "cget", "-menu").str(), w.menubar);
  EXPECT_EQ(w.status.text(), "Open a SET folder with File ▸ Open SET… (Ctrl+O).");
  EXPECT_FALSE(exists(w.home + ".c"));
  EXPECT_TRUE(w.views().empty());

  // The Home page is on show: it is built before the window draws.
  w.show_window();
  EXPECT_TRUE(interp->call("winfo", "viewable", w.home + ".c").to_bool());
  EXPECT_EQ(tabs(), (std::vector<std::string>{w.home, w.content}));
  EXPECT_TRUE(w.views().empty());

  // The menus' items come with the rest, the same as a window built whole has.
  const auto labels = [&](const std::string& menu) {
    std::vector<std::string> out;
    const auto last = interp->call(menu, "index", "end").str();
    if (last == "none") return out;
    for (int i = 0; i <= std::stoi(last); ++i)
      out.push_back(interp->call(menu, "type", i).str() == "separator" ? "-"
                                                                       : interp->call(menu, "entrycget", i, "-label").str());
    return out;
  };
  const std::vector<std::string> menus = {w.menubar + ".file", w.menubar + ".view", w.menubar + ".tools"};
  for (const auto& menu : menus) EXPECT_TRUE(labels(menu).empty()) << menu;

  w.finish_build();
  EXPECT_TRUE(w.built());
  std::vector<std::vector<std::string>> early_items;
  for (const auto& menu : menus) early_items.push_back(labels(menu));
  EXPECT_EQ(early_items[0].front(), "Open SET…");
  auto views = w.views();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(interp->call("winfo", "manager", views[0]->frame()).str(), "pack");
  EXPECT_EQ(interp->call(w.notebook, "select").str(), w.home);
  EXPECT_EQ(tabs(), (std::vector<std::string>{w.home, w.content}));
  w.finish_build();  // once only
  EXPECT_EQ(w.views(), views);
  EXPECT_EQ(interp->call("wm", "minsize", ".").to_list(),
            (std::vector<std::string>{std::to_string(interp->call("winfo", "reqwidth", ".").to_int()),
                                      std::to_string(interp->call("winfo", "reqheight", ".").to_int())}));

  views.clear();  // the views go with their window
  win.reset();
  open_window();
  for (size_t i = 0; i < menus.size(); ++i) EXPECT_EQ(labels(menus[i]), early_items[i]) << menus[i];
}

// A SET opened at start on a window drawn early shows in it whether its load
// ends before the rest of the window is built or after; a main view that
// waits for the load is built when it ends, for the SET or empty.
TEST_F(ShellLoadingTest, a_set_opened_before_the_window_is_whole_shows_in_it) {
  write_set(dir / "GIG.SET", "Pop");
  struct Case {
    const char* name;
    bool ends_first;
    const char* folder;
  };
  for (const Case& c : {Case{"the load ends first", true, "GIG.SET"}, Case{"the window is whole first", false, "GIG.SET"},
                        Case{"the load fails after", false, "MISSING.SET"}}) {
    SCOPED_TRACE(c.name);
    const bool opens = std::string(c.folder) == "GIG.SET";
    dialogs->asked.clear();
    GatedReader reader;
    auto& w = open_window({.load_set = reader.fn(), .early_draw = true});
    ASSERT_TRUE(w.begin_open(SIDE_A, (dir / c.folder).string()));
    w.show_window();
    // The SET's page with the overlay is on show; the Home page waits.
    EXPECT_EQ(interp->call(w.notebook, "select").str(), w.content);
    EXPECT_TRUE(interp->call("winfo", "viewable", w.loading_overlay()->box).to_bool());
    EXPECT_FALSE(interp->call("winfo", "exists", w.home + ".c").to_bool());
    if (c.ends_first) {
      reader.release->store(true);
      settle(w);
      ASSERT_TRUE(w.session.get(SIDE_A));
    }
    w.finish_build();
    EXPECT_EQ(interp->call(w.notebook, "select").str(), w.content);
    EXPECT_EQ(interp->call(w.notebook, "index", w.home).to_int(), 0);
    EXPECT_TRUE(interp->call("winfo", "exists", w.home + ".c").to_bool());
    if (!c.ends_first) {
      // The overlay over the empty page until the load ends.
      interp->update();
      EXPECT_FALSE(w.built());
      EXPECT_TRUE(w.views().empty());
      EXPECT_TRUE(interp->call("winfo", "viewable", w.loading_overlay()->box).to_bool());
      reader.release->store(true);
      settle(w);
    }
    interp->update();
    EXPECT_TRUE(w.built());
    EXPECT_FALSE(w.loading_overlay()->visible);
    ASSERT_EQ(w.views(SIDE_A).size(), 1u);
    const std::string view = w.views(SIDE_A).front()->frame();
    EXPECT_EQ(interp->call(view + ".title", "cget", "-text").str(), opens ? "SET A: GIG.SET" : "SET A: none open");
    EXPECT_TRUE(interp->call("winfo", "viewable", view).to_bool());
    EXPECT_EQ(interp->call(w.home + ".c", "itemcget", "card2text", "-text").str() == "SET GIG.SET (PA4X): 1 bank, 1 entry",
              opens);
    if (opens) {
      EXPECT_EQ(w.status.text(), "SET GIG.SET (PA4X): 1 bank, 1 entry");
      EXPECT_TRUE(dialogs->asked.empty());
    } else {
      ASSERT_EQ(dialogs->asked.size(), 1u);
      EXPECT_NE(dialogs->asked[0].text.find("MISSING.SET': no such folder"), std::string::npos) << dialogs->asked[0].text;
    }
    EXPECT_EQ(interp->call("wm", "minsize", ".").to_list(),
              (std::vector<std::string>{std::to_string(interp->call("winfo", "reqwidth", ".").to_int()),
                                        std::to_string(interp->call("winfo", "reqheight", ".").to_int())}));
    win.reset();
  }
}

// The main view built while the source SET loads comes under the loading
// overlay, which stays on top.
TEST_F(ShellLoadingTest, a_view_built_during_a_load_stays_under_its_overlay) {
  write_set(dir / "GIG.SET", "Pop");
  GatedReader reader;
  auto& w = open_window({.load_set = reader.fn(), .early_draw = true});
  ASSERT_TRUE(w.begin_open(SIDE_B, (dir / "GIG.SET").string()));
  interp->call(w.notebook, "select", w.content);
  w.show_window();
  w.finish_build();
  EXPECT_TRUE(w.built());
  interp->update();
  const auto children = interp->call("winfo", "children", w.content).to_list();
  ASSERT_EQ(children.size(), 3u);  // the two views and the overlay's box
  EXPECT_EQ(children.back(), w.loading_overlay()->box);  // the list runs from the lowest up
  EXPECT_TRUE(interp->call("winfo", "viewable", w.loading_overlay()->box).to_bool());
  reader.release->store(true);
  settle(w);
  ASSERT_TRUE(w.session.get(SIDE_B));
}

TEST_F(ShellLoadingTest, failures_of_a_background_open_are_shown_and_unsaved_changes_are_asked_about) {
  write_set(dir / "GIG.SET", "Pop");
  write_set(dir / "NEW.SET", "Rock");
  auto& w = open_window();
  ASSERT_TRUE(w.begin_open(SIDE_A, (dir / "MISSING.SET").string()));
  settle(w);
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].title, "Open SET");
  EXPECT_NE(dialogs->asked[0].text.find("MISSING.SET': no such folder"), std::string::npos) << dialogs->asked[0].text;
  EXPECT_EQ(w.session.get(SIDE_A), nullptr);
  EXPECT_FALSE(w.loading_overlay()->visible);

  ASSERT_TRUE(w.open_set(SIDE_A, (dir / "GIG.SET").string()));
  const auto gig = w.session.get(SIDE_A);
  ASSERT_TRUE(w.begin_open(SIDE_A, (dir / "NEW.SET").string()));
  gig->banks[0]->dirty = true;  // an edit while the load runs
  dialogs->asked.clear();
  dialogs->answers = {std::string("no")};
  settle(w);
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].kind, tk::MessageKind::yes_no);
  EXPECT_EQ(w.session.get(SIDE_A), gig);
  EXPECT_EQ(w.status.kind(), "warn");
}

TEST_F(ShellLoadingTest, ask_open_loads_in_the_background_when_the_window_says_so) {
  write_set(dir / "GIG.SET", "Pop");
  auto& w = open_window({.load_in_background = true});
  dialogs->answers = {(dir / "GIG.SET").string()};
  ASSERT_TRUE(w.ask_open(SIDE_B));
  EXPECT_TRUE(w.loading());
  settle(w);
  ASSERT_TRUE(w.session.get(SIDE_B));
  EXPECT_EQ(w.session.get(SIDE_B)->name, "GIG.SET");
}

}  // namespace
}  // namespace vantor::gui::shell
