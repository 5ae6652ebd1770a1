#include "vantor/gui/batch_tools.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/shell_fixture.h"
#include "support/testing.h"
#include "vantor/copy_prefs.h"
#include "vantor/formats/set_reader.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/main_view.h"
#include "vantor/i18n.h"
#include "vantor/operations.h"
#include "vantor/pad_samples.h"
#include "vantor/related_refs.h"
#include "vantor/settings.h"

namespace vantor::gui::shell {
namespace {

namespace fs = std::filesystem;
using i18n::T;

int64_t entries_of(const SetStore& s, std::string_view cat) {
  int64_t n = 0;
  for (const auto& b : s.banks_for_cat(cat)) n += static_cast<int64_t>(b->entries.size());
  return n;
}

class BatchTools : public ShellFixture {
 protected:
  // The readers the program installs at start, for one test.
  struct ProgramReaders {
    ProgramReaders() { related_refs::install(); }
    ~ProgramReaders() {
      sample_info::set_ref_reader({});
      sample_info::set_sample_sizer({});
      bulk_copy::set_ref_writer({});
    }
    ProgramReaders(const ProgramReaders&) = delete;
    ProgramReaders& operator=(const ProgramReaders&) = delete;
  };
  // The demo SETs: DEMO.SET as SET A, GIG.SET as the source.
  MainWindow& open_demo() {
    const std::string cmd = fmt::format("\"{}\" \"{}\" > /dev/null", VANTOR_MAKE_DEMO_SET, demo.path().string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto& w = open_window({.main_view = main_view::grid_main_view, .geometry = "1400x900"});
    EXPECT_TRUE(w.open_set("A", (demo.path() / "DEMO.SET").string()));
    EXPECT_TRUE(w.open_set("B", (demo.path() / "GIG.SET").string()));
    interp->update();
    return w;
  }
  std::vector<std::string> asked(std::string_view what) const {
    std::vector<std::string> out;
    for (const auto& a : dialogs->asked)
      if (a.what == what) out.push_back(a.title + ": " + a.text);
    return out;
  }

  vantor::testing::TempDir demo;
};

TEST_F(BatchTools, category_and_whole_set_copies_reach_set_a_and_survive_a_save) {
  auto& w = open_demo();
  const auto a = w.session.get("A");
  const int64_t styles_before = entries_of(*a, "STY");

  // Copy all styles: three banks, so the bank pick comes first.
  w.copy_category("STY");
  ASSERT_TRUE(w.bank_dialog);
  EXPECT_EQ(w.bank_dialog->banks.size(), 3u);
  w.bank_dialog->ok();
  ASSERT_FALSE(asked("message").empty());
  EXPECT_EQ(asked("message")[0].substr(0, asked("message")[0].find(':')),
            T("merge_copy_cat_confirm_title", {{"cat", "STYLES"}}));
  ASSERT_TRUE(a->find_bank("FAVORITE03.STY"));
  EXPECT_EQ(a->find_bank("FAVORITE03.STY")->entries.size(), 12u);
  EXPECT_EQ(a->find_bank("USER01.STY")->entries.size(), 24u);  // into the free slots of its own bank
  EXPECT_EQ(entries_of(*a, "STY"), styles_before + 36);
  EXPECT_EQ(a->find_bank("FAVORITE03.STY")->entries.front()->source_set, (demo.path() / "GIG.SET").string());
  EXPECT_TRUE(a->find_bank("FAVORITE03.STY")->dirty);
  EXPECT_EQ(w.status.text().substr(0, std::string(T("merge_copy_cat_done", {{"cat", "STYLES"}, {"n", 36}})).size()),
            T("merge_copy_cat_done", {{"cat", "STYLES"}, {"n", 36}}));
  auto* grid = main_view::grid_of(*w.vtr);
  ASSERT_TRUE(grid);
  grid->show_bank("USER01.STY");
  screenshot("batch_copy_category");

  // The whole SET: the styles are there now, so their second copies go to the
  // free slots of their banks; the rest comes as it is.
  dialogs->asked.clear();
  w.copy_entire_set();
  ASSERT_TRUE(w.bank_dialog);
  EXPECT_EQ(w.bank_dialog->banks.size(), 6u);
  w.bank_dialog->ok();
  const auto boxes = asked("message");
  ASSERT_EQ(boxes.size(), 2u);  // the confirmation, then the notes
  EXPECT_NE(boxes[0].find(T("merge_pool_no_py", {{"why", operations::pool_copy_refusal(*w.session.get("B"), *a)}})),
            std::string::npos);
  // 36 styles moved to other slots and more: fourteen notes and a line for the rest.
  EXPECT_NE(boxes[1].find("… and "), std::string::npos) << boxes[1];
  EXPECT_NE(boxes[1].find("the slot is busy in SET A, copied to slot "), std::string::npos) << boxes[1];
  EXPECT_NE(boxes[1].find(" more (see the log)"), std::string::npos) << boxes[1];
  EXPECT_EQ(w.status.kind(), "warn");
  ASSERT_TRUE(a->find_bank("USER04.PRF"));
  ASSERT_TRUE(a->find_bank("USER04.PAD"));
  ASSERT_TRUE(a->find_bank("USER03.PCG"));
  EXPECT_EQ(*w.session.get("B"), *formats::set_reader::load_set(demo.path() / "GIG.SET")) << "SET B never changes";
  grid->show_section("PRF");
  grid->show_bank("USER04.PRF");
  screenshot("batch_copy_entire_set");

  // Saved and opened again, SET A holds the copies.
  ASSERT_TRUE(w.save_set("A"));
  const auto again = formats::set_reader::load_set(demo.path() / "DEMO.SET");
  for (const char* file : {"FAVORITE03.STY", "USER04.PRF", "USER04.PAD", "USER03.PCG"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(again->find_bank(file));
    const size_t copies = std::string_view(file).ends_with(".STY") ? 2 : 1;
    EXPECT_EQ(again->find_bank(file)->entries.size(), copies * w.session.get("B")->find_bank(file)->entries.size());
  }
  EXPECT_EQ(again->find_bank("USER01.STY")->entries.size(), 36u);
  EXPECT_EQ(again->find_bank("USER01.STY")->entry_at(2)->name, w.session.get("B")->find_bank("USER01.STY")->entry_at(2)->name);
}

// With the readers the program installs at start: a category copy brings the
// USER sounds the styles play, and the sample-size window tells real sizes.
TEST_F(BatchTools, with_the_programs_readers_copies_bring_sounds_and_sizes_are_told) {
  ProgramReaders readers;
  auto& w = open_demo();
  const auto a = w.session.get("A");
  ASSERT_FALSE(a->find_bank("USER03.PCG"));
  w.copy_category("STY");
  ASSERT_TRUE(w.bank_dialog);
  w.bank_dialog->ok();
  ASSERT_TRUE(a->find_bank("USER03.PCG"));  // GIG's styles play its USER03.PCG
  EXPECT_EQ(a->find_bank("USER03.PCG")->entries.size(), 3u);
  EXPECT_NE(w.status.text().find("3 related sounds"), std::string::npos) << w.status.text();
  EXPECT_EQ(w.status.kind(), "ok") << w.status.text();  // no warning

  // FAVORITE01.STY slot 1 plays the pool's multisample and its drum group.
  const auto bank = a->find_bank("FAVORITE01.STY");
  w._open_sample_dialog({.s = a, .bank = bank, .items = {bank->entry_at(1)}, .dst = w.session.get("B"),
                         .title = bank->entry_at(1)->label()});
  while (w.sample_sizes_pending()) interp->update();  // the pool is read on a thread of its own
  ASSERT_TRUE(w.sample_dialog);
  std::map<std::string, std::string> size_at;
  for (const auto& row : w.sample_dialog->rows) size_at[row[3]] = row[4];
  EXPECT_EQ(size_at["USER01-001"], "258.4 KB");   // two sines, 2 s at 44.1 and 22.05 kHz
  EXPECT_EQ(size_at["USERDK01-001"], "34.5 KB");  // the 0.4 s noise burst
  EXPECT_EQ(w.sample_dialog->footer[1].find("—"), std::string::npos) << w.sample_dialog->footer[1];
  screenshot("sample_size_real_figures");
}

// A check on a SET whose pool is not read yet waits for the read, which runs
// on a thread of its own while the window stays live and the overlay tells
// how far; once the pool is read, the next check opens at once.
TEST_F(BatchTools, sizes_wait_for_the_pool_off_the_tk_thread_then_open_at_once) {
  ProgramReaders readers;
  auto& w = open_demo();
  pad_samples::detail::reset_caches();
  const auto a = w.session.get("A");
  const auto sounds = a->banks_for_cat("PCG");
  ASSERT_FALSE(sounds.empty());
  const auto bank = sounds.front();
  const MainWindow::SampleScope scope{
      .s = a, .bank = bank, .items = bank->sorted_entries(), .title = "USER sounds", .over = w.content};
  w._open_sample_dialog(scope);
  EXPECT_TRUE(w.sample_sizes_pending());
  EXPECT_FALSE(w.sample_dialog);
  ASSERT_TRUE(w.sample_overlay());
  EXPECT_TRUE(w.sample_overlay()->visible);
  EXPECT_TRUE(w.sample_overlay()->text.starts_with("Sample sizes of USER sounds  ")) << w.sample_overlay()->text;
  EXPECT_TRUE(w.sample_overlay()->text.ends_with("  -  Reading the sample pool")) << w.sample_overlay()->text;
  screenshot("sample_sizes_reading_the_pool");
  while (w.sample_sizes_pending()) interp->update();
  screenshot("sample_sizes_after_the_read");
  ASSERT_TRUE(w.sample_dialog);
  EXPECT_FALSE(w.sample_overlay()->visible);
  EXPECT_TRUE(pad_samples::pool_ready(a->root));

  const auto first = w.sample_dialog;
  w._open_sample_dialog(scope);
  EXPECT_FALSE(w.sample_sizes_pending());
  EXPECT_NE(w.sample_dialog, first);
  EXPECT_EQ(w.sample_dialog->rows, first->rows);
}

TEST_F(BatchTools, a_pick_continued_after_a_set_changed_copies_nothing) {
  auto& w = open_demo();
  const auto a = w.session.get("A");
  const size_t banks_before = a->banks.size();
  w.copy_category("STY");
  ASSERT_TRUE(w.bank_dialog);
  w.session.close("B");
  w.open_set("B", (demo.path() / "GIG.SET").string());  // the same folder, but another SET now
  w.bank_dialog->ok();
  const auto errors = asked("message");
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("closed or replaced"), std::string::npos) << errors.back();
  EXPECT_EQ(a->banks.size(), banks_before);
  EXPECT_EQ(a->find_bank("FAVORITE03.STY"), nullptr);
}

TEST_F(BatchTools, errors_of_the_copies_come_in_order) {
  auto& w = open_window();
  w.copy_entire_set();
  w.copy_category("PRF");
  w.session.sets["B"] = std::make_shared<SetStore>(SetStore{.name = "EMPTY.SET", .model = "PA4X"});
  w.copy_category("PRF");
  w.ensure_set("A");
  w.copy_category("PRF");
  w.copy_category("STY", "fav");
  w.copy_entire_set();
  EXPECT_EQ(asked("message"),
            (std::vector<std::string>{T("merge_copy_set_all") + ": " + T("merge_copy_set_need_b"),
                                      T("merge_copy_cat_all", {{"cat", "PERFORMANCES"}}) + ": " +
                                          T("merge_copy_set_need_b"),
                                      T("merge_copy_cat_all", {{"cat", "PERFORMANCES"}}) + ": " +
                                          T("merge_copy_cat_need_a"),
                                      T("merge_copy_cat_all", {{"cat", "PERFORMANCES"}}) + ": " +
                                          T("merge_copy_cat_empty", {{"cat", "PERFORMANCES"}}),
                                      T("merge_copy_cat_all", {{"cat", "STYLES"}}) + ": " +
                                          T("merge_copy_sty_fav_empty"),
                                      T("merge_copy_set_all") + ": " + T("merge_copy_set_empty")}));
}

TEST_F(BatchTools, copy_options_glue_reads_the_store_once_and_follows_the_master_switch) {
  auto state = copy_prefs::DEFAULTS();
  state["categories"]["PRF"] = false;
  copy_prefs::save_state(state);
  auto& w = open_window();
  const auto& first = w.copy_prefs_state();
  EXPECT_FALSE(copy_prefs::truthy(first["categories"]["PRF"]));
  EXPECT_EQ(operations::copy_prefs_in_force(), first);
  // Later calls neither read the store nor tell the engine again.
  copy_prefs::save_state(copy_prefs::DEFAULTS());
  operations::set_copy_prefs(copy_prefs::DEFAULTS());
  EXPECT_EQ(&w.copy_prefs_state(), &first);
  EXPECT_FALSE(copy_prefs::truthy(w.copy_prefs_state()["categories"]["PRF"]));
  EXPECT_EQ(operations::copy_prefs_in_force(), copy_prefs::DEFAULTS());

  EXPECT_EQ(w.related_map(), (bulk_copy::RelatedMap{{"STY", true}, {"PRF", false}, {"PAD", true}, {"PCG", true}}));
  // The master switch off: everything off, and a complete state stored.
  const auto st = w.apply_copy_prefs({{"auto_related", false}});
  EXPECT_FALSE(w.related.get());
  EXPECT_EQ(w.related_map(), (bulk_copy::RelatedMap{{"STY", false}, {"PRF", false}, {"PAD", false}, {"PCG", false}}));
  for (auto& [cat, var] : w.rel_vars()) EXPECT_FALSE(var.get()) << cat;
  EXPECT_TRUE(copy_prefs::truthy(st["categories"]["PRF"]));  // the earlier values are not kept
  EXPECT_EQ(copy_prefs::load_state(), st);
  EXPECT_EQ(operations::copy_prefs_in_force(), st);
  // Not persisted: the switches follow, the store keeps its state.
  w.apply_copy_prefs({{"auto_related", true}}, false);
  EXPECT_TRUE(w.related_for("PRF"));
  EXPECT_FALSE(copy_prefs::truthy(copy_prefs::load_state()["auto_related"]));
  w._copy_prefs_live_auto(false);
  EXPECT_FALSE(w.related_for("PCG"));
  EXPECT_TRUE(copy_prefs::truthy(w.copy_prefs_state()["auto_related"]));

  // The Tools menu tick flips the switch and the copy options with it.
  const std::string tools = w.menubar + ".tools";
  const int tick = static_cast<int>(interp->call(tools, "index", "end").to_int());
  ASSERT_EQ(interp->call(tools, "entrycget", tick, "-label").str(), "Copy Related USER Sounds");
  w.related.set(true);
  interp->call(tools, "invoke", tick);
  EXPECT_FALSE(w.related.get());
  EXPECT_FALSE(copy_prefs::truthy(w.copy_prefs_state()["auto_related"]));
  EXPECT_FALSE(copy_prefs::truthy(operations::copy_prefs_in_force()["auto_related"]));
  for (auto& [cat, var] : w.rel_vars()) EXPECT_FALSE(var.get()) << cat;
  w._toggle_related();
  EXPECT_TRUE(w.related.get());
  EXPECT_TRUE(w.related_for("PRF"));
  EXPECT_FALSE(copy_prefs::truthy(copy_prefs::load_state()["auto_related"]));  // never stored
  operations::set_copy_prefs(copy_prefs::DEFAULTS());
}

TEST_F(BatchTools, close_asks_about_unsaved_changes) {
  auto& w = open_demo();
  w.close_set("B");  // unchanged: closed without a question
  EXPECT_EQ(w.session.get("B"), nullptr);
  EXPECT_TRUE(asked("message").empty());
  EXPECT_EQ(w.status.text(), "SET B closed");
  const auto a = w.session.get("A");
  a->banks.front()->dirty = true;
  dialogs->answers.push_back("no");
  w.close_set("A");
  EXPECT_EQ(w.session.get("A"), a);
  ASSERT_EQ(asked("message").size(), 1u);
  EXPECT_EQ(asked("message")[0], "Close SET: SET A has unsaved changes. Close it anyway?");
  dialogs->answers.push_back("yes");
  w.close_set("A");
  ASSERT_TRUE(w.session.get("A"));
  EXPECT_NE(w.session.get("A"), a);
  EXPECT_TRUE(w.session.get("A")->banks.empty());  // an empty SET A takes its place
  EXPECT_EQ(w.status.text(), "SET A closed");
}

// A window whose merge page shows a source panel of SET B.
class MergeWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  bool merge_page_showing() override { return panel_b != nullptr; }
  std::pair<grid_view::GridView*, grid_view::GridView*> merge_panels() override { return {panel_a, panel_b}; }
  grid_view::GridView* panel_a = nullptr;
  grid_view::GridView* panel_b = nullptr;
};

TEST_F(BatchTools, delete_in_a_source_panel_does_nothing) {
  const std::string cmd = fmt::format("\"{}\" \"{}\" > /dev/null", VANTOR_MAKE_DEMO_SET, demo.path().string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  MergeWindow w(*interp, {.dialogs = dialogs});
  ASSERT_TRUE(w.open_set("B", (demo.path() / "GIG.SET").string()));
  interp->call("toplevel", ".merge");
  grid_view::GridView b(w, ".merge", {.side = "B", .source_mode = true, .compact = true});
  interp->call("pack", b.frame);
  b.render();
  w.panel_a = &b;  // no panel A here: the source panel is the only one
  w.panel_b = &b;
  w.set_active("B", &b);
  b.selected_slots = {1};
  const auto before = w.session.get("B")->banks.front()->entries.size();
  interp->update();
  EXPECT_EQ(w.grid_key_delete(), tk::kBreak);
  EXPECT_EQ(w.session.get("B")->banks.front()->entries.size(), before);
  EXPECT_TRUE(asked("message").empty());
  EXPECT_EQ(w.grid_key_escape(), tk::kBreak);
  EXPECT_TRUE(b.selected_slots.empty());
  // In an entry field Delete edits the text.
  interp->call("entry", ".merge.field");
  EXPECT_EQ(w.grid_key_delete(".merge.field"), "");
  EXPECT_EQ(w.grid_key_copy(".merge.field"), "");
  w.set_active("", nullptr);
}

}  // namespace
}  // namespace vantor::gui::shell
