// The window's paste, rename and where-used commands and its grid keys.

#include <gtest/gtest.h>

#include "gui/shell_fixture.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/testing.h"
#include "vantor/gui/shell.h"
#include "vantor/style_build.h"
#include "vantor/i18n.h"
#include "vantor/sample_info.h"
#include "vantor/tk/dialogs.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::shell {
namespace {

using i18n::T;

// Builds a shared entry from a name, a slot and a category, which defaults to "STY" so that style
// entries need only two arguments.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string cat = "STY") {
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat)});
}

// Side A's main view, counting the keys the window hands it.
class KeyView : public SideView {
 public:
  // Reports side A and an empty frame, and draws nothing; only the key handlers below matter to
  // the tests.
  std::string side() const override { return "A"; }
  std::string frame() const override { return ""; }
  void render() override {}
  // Each key handler appends one word to `keys`, so a test can compare the exact order in which
  // the window routed its keys.
  void key_copy() override { keys.push_back("copy"); }
  void key_paste() override { keys.push_back("paste"); }
  void key_delete() override { keys.push_back("delete"); }
  void key_cut() override { keys.push_back("cut"); }
  void key_rename() override { keys.push_back("rename"); }
  void clear_selection() override { keys.push_back("clear"); }
  std::vector<std::string> keys;
};

// Adds helpers for setting up side A, reading the error dialogs and pasting the way a view does.
class ShellCommands : public ShellFixture {
 protected:
  // A SET on side A with one style bank holding `slots`.
  std::shared_ptr<BankFile> set_a(MainWindow& w, const std::vector<int>& slots) {
    // Assigning to w.session.sets["A"] replaces whatever SET side A held, so a second call starts
    // again from a new bank, as the failed-paste test does.
    auto set = std::make_shared<SetStore>(SetStore{.name = "GIG", .root = "/sets/GIG.SET", .model = "PA4X"});
    auto bank = std::make_shared<BankFile>(BankFile{.filename = "USER01.STY", .cat = "STY", .model = "PA4X"});
    // Entries are named after their slot, so slot 2 holds "E2"; the tests use those names to see
    // where each entry ended up.
    for (int s : slots) bank->entries.push_back(entry("E" + std::to_string(s), s));
    set->banks.push_back(bank);
    w.session.sets["A"] = set;
    return bank;
  }
  // Keeps only error messages, as "title: text" in the order they were shown; warnings and other
  // dialogs are skipped.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& a : dialogs->asked)
      if (a.what == "message" && a.kind == tk::MessageKind::error) out.push_back(a.title + ": " + a.text);
    return out;
  }
  // Pastes as a view does: under the guard, then the report.
  bool paste(MainWindow& w, const std::shared_ptr<BankFile>& bank, const PasteOptions& o) {
    // The guard's result tells whether the paste went through; a failed paste leaves its error in
    // errors() under the title "Paste", which the tests check.
    return w._guard("Paste", [&] { w._show_paste(w._paste_with_progress("A", bank, o), "A"); });
  }

};

// With slots 1 and 2 taken, the first paste aimed at slot 1 without overwrite moves to slot 3, the
// first free slot, and the bank grows to 3 entries.
TEST_F(ShellCommands, paste_goes_to_free_slots_unless_overwrite_is_on) {
  auto& w = open_window();
  auto bank = set_a(w, {1, 2});
  w.session.copy("A", bank, {bank->entry_at(1)});

  ASSERT_TRUE(paste(w, bank, {.target_slot = 1, .overwrite = false}));
  EXPECT_EQ(bank->entries.size(), 3u);
  EXPECT_EQ(bank->entry_at(3)->name, "E1");
  EXPECT_EQ(bank->entry_at(1)->name, "E1");
  EXPECT_EQ(bank->entry_at(2)->name, "E2");
  EXPECT_TRUE(bank->dirty);
  EXPECT_TRUE(w.session.get("A")->is_marked(bank, 3));
  EXPECT_EQ(w.status.text(), "Pasted 1 entry into USER01.STY slot 3, as slot 1 was busy (not on disk until saved)");
  EXPECT_EQ(w.status.kind(), "ok");
  EXPECT_TRUE(bank->entry_at(3)->source_set.empty());  // from the same SET

  // With overwrite on, slot 2 is replaced in place, so the count stays at 3 and the status reports
  // one entry replaced.
  ASSERT_TRUE(paste(w, bank, {.target_slot = 2, .overwrite = true}));
  EXPECT_EQ(bank->entries.size(), 3u);
  EXPECT_EQ(bank->entry_at(2)->name, "E1");
  EXPECT_EQ(w.status.text(), "Pasted 1 entry into USER01.STY slot 2, replacing 1 entry (not on disk until saved)");

  // Several entries: the slots they took.
  w.session.copy("A", bank, {bank->entry_at(1), bank->entry_at(2), bank->entry_at(3)});
  // Slots 2 and 3 are busy and slots 1 to 3 are all taken, so the three entries land in slots 4, 5
  // and 6; this status gives the slot range and says nothing about busy slots.
  ASSERT_TRUE(paste(w, bank, {.target_slot = 2, .overwrite = false}));
  EXPECT_EQ(w.status.text(), "Pasted 3 entries into USER01.STY slots 4-6 (not on disk until saved)");
  EXPECT_TRUE(errors().empty());
}

// Overrides the sound-reference reader so that every style refers to bank 121/64 program 0 on
// ACC1; pasting with related on then brings USER01.PCG into side A's SET.
TEST_F(ShellCommands, a_paste_from_the_other_set_counts_its_entries_apart_from_their_sounds) {
  // Every style plays USER01.PCG program 1 on its ACC1 track.
  auto old = sample_info::set_ref_reader([](const Entry& e, const std::string&) {
    return e.cat == "STY" ? std::vector<sample_info::SoundRef>{{.msb = 121, .lsb = 64, .program = 0, .label = "ACC1"}}
                          : std::vector<sample_info::SoundRef>{};
  });
  // Puts the previous reader back in a destructor, so it is restored even when an ASSERT below
  // ends the test early.
  struct Restore {
    sample_info::RefReader old;
    ~Restore() { sample_info::set_ref_reader(old); }
  } restore{old};
  auto& w = open_window();
  auto bank = set_a(w, {1});
  auto b = std::make_shared<SetStore>(SetStore{.name = "SRC", .root = "/sets/SRC.SET", .model = "PA4X"});
  auto styles = std::make_shared<BankFile>(BankFile{.filename = "USER01.STY", .cat = "STY", .model = "PA4X"});
  styles->entries = {entry("Far", 1)};
  auto sounds = std::make_shared<BankFile>(BankFile{.filename = "USER01.PCG", .cat = "PCG", .model = "PA4X"});
  sounds->entries = {entry("Piano", 1, "PCG")};
  b->banks = {styles, sounds};
  w.session.sets["B"] = b;
  w.session.copy("B", styles, styles->entries);
  ASSERT_TRUE(paste(w, bank, {.target_slot = 1, .overwrite = false, .related = true}));
  // Asserted before the dereference on the next line, so an empty slot fails the test instead of
  // crashing it.
  ASSERT_TRUE(bank->entry_at(2));
  EXPECT_EQ(bank->entry_at(2)->name, "Far");
  ASSERT_TRUE(w.session.get("A")->find_bank("USER01.PCG"));
  EXPECT_EQ(w.status.text(),
            "Pasted 1 entry into USER01.STY slot 2, as slot 1 was busy, with 1 related sound (not on disk until saved)");
}

// Checks two failures in turn: an empty clipboard, then a bank that has no free slot left for the
// entries.
TEST_F(ShellCommands, a_failed_paste_changes_nothing) {
  auto& w = open_window();
  auto bank = set_a(w, {});
  EXPECT_FALSE(paste(w, bank, {.target_slot = 1}));  // nothing copied yet
  // The bank's slot count gives the highest slot number; the ASSERT makes sure the bank filled
  // below covers at least one slot.
  const int n = bank->slot_count();
  ASSERT_GT(n, 0);
  std::vector<int> all;
  for (int s = 1; s <= n; ++s) all.push_back(s);
  bank = set_a(w, all);
  w.session.copy("A", bank, {bank->entry_at(1), bank->entry_at(2)});
  // Copies the bank, the marks and the status before the paste, so each can be compared afterwards
  // to show that the failed paste left all of them unchanged.
  const BankFile before = *bank;
  const auto marks = w.session.get("A")->marks;
  w.status.set("before", "ok");
  EXPECT_FALSE(paste(w, bank, {.target_slot = 3, .overwrite = false}));
  EXPECT_EQ(*bank, before);
  EXPECT_EQ(w.session.get("A")->marks, marks);
  EXPECT_EQ(w.status.text(), "before");
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "Paste: The clipboard is empty: copy entries first.",
                          fmt::format("Paste: Nothing was pasted: USER01.STY has no room for the 2 entries (slots 1 to {}).", n)}));
}

// The source entry sits in slot 4 of a PA3X bank; pasted with no target slot into an empty bank,
// it is expected back in slot 4, carrying the source SET root, bank file and model.
TEST_F(ShellCommands, a_paste_from_the_other_set_records_where_it_came_from) {
  auto& w = open_window();
  auto bank = set_a(w, {});
  auto b = std::make_shared<SetStore>(SetStore{.name = "SRC", .root = "/sets/SRC.SET", .model = "PA3X"});
  auto src = std::make_shared<BankFile>(BankFile{.filename = "BANK05.STY", .cat = "STY", .model = "PA3X"});
  src->entries = {entry("Far", 4)};
  b->banks = {src};
  w.session.sets["B"] = b;
  w.session.copy("B", src, src->entries);
  ASSERT_TRUE(paste(w, bank, {.target_slot = std::nullopt, .overwrite = false, .related = true}));
  auto pasted = bank->entry_at(4);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->source_set, "/sets/SRC.SET");
  EXPECT_EQ(pasted->source_bank, "BANK05.STY");
  EXPECT_EQ(pasted->source_model, "PA3X");
  // The paste still succeeds, but the status turns to a warning about related user sounds that
  // were not copied.
  EXPECT_EQ(w.status.kind(), "warn");
  EXPECT_NE(w.status.text().find("related user sounds were not copied"), std::string::npos) << w.status.text();
}

// The answer is trimmed before use, and both the entry name and its style's own name are updated.
TEST_F(ShellCommands, rename_asks_for_the_name_and_checks_it) {
  auto& w = open_window();
  auto bank = set_a(w, {1, 2});
  auto e = bank->entry_at(1);
  e->korf = set_store::KorfStyle{.name = "E1"};
  const TargetFn one = [&] { return Target{.side = "A", .bank = bank, .entries = {e}}; };

  dialogs->answers = {std::string("  Night Ballad ")};
  w.rename(one);
  EXPECT_EQ(e->name, "Night Ballad");
  EXPECT_EQ(e->korf->name, "Night Ballad");
  EXPECT_TRUE(bank->dirty);
  EXPECT_TRUE(w.session.get("A")->is_marked(bank, 1));
  EXPECT_EQ(w.status.text(), "Renamed \"E1\" to \"Night Ballad\" (not on disk until saved)");
  EXPECT_EQ(dialogs->asked.back().what, "ask_text");

  // Clears dirty so the closing checks can show that none of the failed renames below set it
  // again.
  bank->dirty = false;
  // Cancelling shows no error, so five attempts produce the four errors listed at the end.
  dialogs->answers = {std::nullopt};  // cancelled
  w.rename(one);
  dialogs->answers = {std::string("   ")};
  w.rename(one);
  dialogs->answers = {std::string("Two\nLines")};
  w.rename(one);
  // A target holding both entries of the bank is refused, because rename works on a single entry
  // only.
  w.rename([&] { return Target{.side = "A", .bank = bank, .entries = bank->entries}; });
  // A target function that throws has its message shown under the command's title.
  w.rename([]() -> Target { throw OperationError(T("vtr_select_item")); });
  EXPECT_EQ(e->name, "Night Ballad");
  EXPECT_FALSE(bank->dirty);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "Rename: The name cannot be empty.",
                          "Rename: The name cannot hold control characters (line breaks, tabs and the like).",
                          "Rename: Select a single entry to rename.", "Rename: " + T("vtr_select_item")}));
}

TEST_F(ShellCommands, where_used_asks_for_the_target_first) {
  auto& w = open_window();
  auto bank = set_a(w, {1});
  w.where_used([]() -> Target { throw OperationError(T("vtr_select_item")); });
  EXPECT_EQ(errors(), (std::vector<std::string>{"Where used: " + T("vtr_select_item")}));
}

// Style E2 plays a user sound on ACC1; where-used should find that entry from the sound side, and
// deleting the style should remove the sound with it.
TEST_F(ShellCommands, where_used_lists_the_entries_that_play_a_sound) {
  auto& w = open_window();
  auto styles = set_a(w, {1, 2});
  auto set = w.session.get("A");
  auto sounds = std::make_shared<BankFile>(BankFile{.filename = "USER01.PCG", .cat = "PCG", .model = "PA4X"});
  sounds->entries = {entry("Warm Pad", 1, "PCG"), entry("Lonely", 2, "PCG")};
  set->banks.push_back(sounds);
  // The settings are encoded into E2's style chunk, and the where-used search reads the sound
  // reference from there.
  style_build::SettingsSpec st;
  st.element_sounds.resize(1);
  st.element_sounds[0][3] = {121, 64, 0};  // ACC1 plays USER01.PCG program 0
  styles->entry_at(2)->korf = formats::korf::KorfStyle{.name = "E2", .chunk_alt = style_build::settings_chunk(st)};

  // The expected text pairs the PCG entry in slot 1 with the program 0 set above.
  w.where_used([&] { return Target{.side = "A", .bank = sounds, .entries = {sounds->entry_at(1)}}; });
  EXPECT_EQ(w.status.text(), "\"Warm Pad\" is in use");
  ASSERT_FALSE(dialogs->asked.empty());
  EXPECT_EQ(dialogs->asked.back().text, "\"Warm Pad\" is used by 1 entry:\n    USER01.STY slot 2: \"E2\" (ACC1)");
  // Asking about both sounds gives a count of those in use, and the unused one is named along with
  // the SET name GIG.
  w.where_used([&] { return Target{.side = "A", .bank = sounds, .entries = sounds->entries}; });
  EXPECT_EQ(w.status.text(), "1 of 2 sounds are in use");
  EXPECT_NE(dialogs->asked.back().text.find("\"Lonely\" is not used by any entry of GIG."), std::string::npos);

  // Deleting the style takes the sound it alone played with it.
  dialogs->answers = {std::string("yes")};
  w.delete_entries([&] { return Target{.side = "A", .bank = styles, .entries = {styles->entry_at(2)}}; });
  EXPECT_EQ(w.status.text(),
            "Deleted 1 entry from USER01.STY and 1 related sound that nothing uses any more (not on disk until saved)");
  EXPECT_EQ(sounds->entries.size(), 1u);
}

// Key events go to the window that has the keyboard focus, so this suite runs
// under an X server of its own (see own_display.sh): no other test's window
// can take the focus away.
class ShellKeysOwnDisplay : public ShellCommands {};

// Builds an entry widget named .typing to show that keys pressed while typing never reach the
// grid.
TEST_F(ShellKeysOwnDisplay, grid_keys_reach_the_main_view_except_while_typing) {
  auto view = std::make_shared<KeyView>();
  open_window({.main_view = [&](MainWindow&, const std::string&) { return view; }});
  interp->call("entry", ".typing");
  interp->call("pack", ".typing");
  interp->update();
  // Forces the focus and runs the event loop before and after each generated event, so every
  // binding has fired before the next press.
  const auto press = [&](const std::string& focus, const std::string& ev) {
    interp->call("focus", "-force", focus);
    interp->update();
    interp->call("event", "generate", focus, ev);
    interp->update();
  };
  // While the Home page shows, the keys leave the grid alone.
  ASSERT_EQ(interp->call(win->notebook, "select").str(), win->home);
  press(".", "<Control-c>");
  press(".", "<Delete>");
  EXPECT_TRUE(view->keys.empty());
  interp->call(win->notebook, "select", win->content);
  press(".", "<Control-c>");
  press(".", "<Control-v>");
  press(".", "<Delete>");
  // This press adds nothing to the expected list below: nine presses give eight recorded keys.
  press(".", "<BackSpace>");  // deletes on macOS only
  press(".", "<Escape>");
  press(".", "<Control-C>");  // Shift or Caps Lock held
  press(".", "<Control-x>");
  press(".", "<Control-X>");
  press(".", "<F2>");
  EXPECT_EQ(view->keys, (std::vector<std::string>{"copy", "paste", "delete", "clear", "copy", "cut", "cut", "rename"}));
  view->keys.clear();
  for (const auto* ev : {"<Control-c>", "<Control-v>", "<Delete>", "<BackSpace>", "<Escape>", "<Control-x>", "<F2>"})
    press(".typing", ev);
  EXPECT_TRUE(view->keys.empty());
  // With Caps Lock on the letters come in upper case.
  press(".", "<Control-C>");
  press(".", "<Control-V>");
  EXPECT_EQ(view->keys, (std::vector<std::string>{"copy", "paste"}));
}

// Open and Save SET are checked by firing the shortcut, in lower and upper case; Quit is checked
// only for being bound, and is never fired.
TEST_F(ShellKeysOwnDisplay, window_shortcuts_work_in_both_cases) {
  open_window();
  interp->update();
  const auto asked = [&](const std::string& what) {
    // Counts the dialogs of one kind asked so far, so each loop round can expect exactly one more.
    int n = 0;
    for (const auto& a : dialogs->asked) n += a.what == what ? 1 : 0;
    return n;
  };
  for (const auto* ev : {"<Control-o>", "<Control-O>"}) {
    SCOPED_TRACE(ev);
    const int before = asked("choose_folder");
    interp->call("focus", "-force", ".");
    interp->update();
    interp->call("event", "generate", ".", ev);
    interp->update();
    EXPECT_EQ(asked("choose_folder"), before + 1);  // Open SET asks for a folder
  }
  for (const auto* ev : {"<Control-s>", "<Control-S>"}) {
    SCOPED_TRACE(ev);
    const auto errors_before = errors().size();
    interp->call("focus", "-force", ".");
    interp->update();
    interp->call("event", "generate", ".", ev);
    interp->update();
    ASSERT_EQ(errors().size(), errors_before + 1);  // Save SET without a SET says so
    // rfind from position 0 tests for a prefix, so the newest error must come from Save SET.
    EXPECT_EQ(errors().back().rfind("Save SET: ", 0), 0u);
  }
  for (const auto* ev : {"<Control-q>", "<Control-Q>"})
    EXPECT_NE(interp->call("bind", ".", ev).str(), "") << ev;
}

}  // namespace
}  // namespace vantor::gui::shell
