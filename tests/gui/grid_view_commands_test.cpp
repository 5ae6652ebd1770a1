// The grid view's selection, search, memory strip and slot commands, against
// a shell that records every call the view makes.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vantor/formats/pcm.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/view_host.h"
#include "vantor/i18n.h"
#include "vantor/layouts.h"
#include "vantor/operations.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::grid_view {
namespace {

using i18n::T;
using operations::OperationError;
using view_host::PasteOptions;
using view_host::PasteResult;
using view_host::Target;
using view_host::TargetFn;
using namespace std::chrono_literals;

// Builds one shared entry; the category defaults to "STY", the section a default-built view shows.
// So entries made without a category land in the bank the view has on screen.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string cat = "STY") {
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat)});
}

// Turns an optional slot into log text: a value gives its decimal digits and no value gives
// "none". A paste the view sends without a slot is logged as "target=none".
std::string opt_text(const std::optional<int>& v) { return v ? std::to_string(*v) : "none"; }

// A shell that writes every call of the view into `log`, in order.
class RecordingHost : public view_host::ViewHost {
 public:
  // Holds the interpreter by reference, so it must outlive the host. The fixture declares `ip`
  // before `host`, which gives that order of construction.
  explicit RecordingHost(tk::Interp& ip) : ip_(ip) {}

  tk::Interp& root_interp() override { return ip_; }
  std::string target_model_id() const override { return target; }
  // Answers with the tier a test put in `tiers` for the side, or no value when it put none. In
  // that case the view falls back to its own default, which is 1536 MB for a PA4X view in the
  // strip test below.
  std::optional<int> mem_tier_of(std::string_view side) const override {
    auto it = tiers.find(std::string(side));
    return it == tiers.end() ? std::nullopt : std::optional<int>(it->second);
  }
  bool overwrite_on() const override { return overwrite; }
  // Logs the category before answering, so the paste tests can see that the related rule is asked
  // and at which point. The answer is simply whether the test listed the category in
  // `related_cats`.
  bool related_for(std::string_view cat) override {
    log.push_back(fmt::format("related_for {}", cat));
    return related_cats.contains(std::string(cat));
  }
  // An unknown side gives null, which the views treat as a side with no SET loaded. The paste
  // tests depend on this by erasing "A".
  std::shared_ptr<SetStore> session_set(std::string_view side) const override {
    auto it = sets.find(std::string(side));
    return it == sets.end() ? nullptr : it->second;
  }
  // Joins the entry names with commas in the order they arrive, so a test can check both the order
  // and which entries were left out. The line is logged before `copy_error` can throw, so a failed
  // copy still shows its call.
  std::string session_copy(std::string_view side, const std::shared_ptr<BankFile>& bank,
                           const std::vector<std::shared_ptr<Entry>>& entries) override {
    std::string names;
    for (const auto& e : entries) names += (names.empty() ? "" : ",") + e->name;
    log.push_back(fmt::format("copy {} {} [{}]", side, bank ? bank->filename : "none", names));
    if (copy_error) throw OperationError(*copy_error);
    return "copied text";
  }
  void status_set(std::string_view text, std::string_view kind) override {
    log.push_back(fmt::format("status {} | {}", kind, text));
  }
  // Logs the title, runs the action and turns only an OperationError into an "error" line and a
  // false result. Any other exception leaves the guard and fails the test.
  bool _guard(std::string_view title, const std::function<void()>& action) override {
    log.push_back(fmt::format("guard {}", title));
    try {
      action();
      return true;
    } catch (const OperationError& e) {
      log.push_back(fmt::format("error {}", e.what()));
      return false;
    }
  }
  // A call with no side is logged as "refresh all".
  void _refresh(std::optional<std::string_view> side) override {
    log.push_back(fmt::format("refresh {}", side ? std::string(*side) : "all"));
  }
  // Makes the SET on first need, with the shell's target model, and stores it in `sets`. A later
  // call, or `session_set`, returns that same store.
  std::shared_ptr<SetStore> ensure_set(std::string_view side) override {
    log.push_back(fmt::format("ensure_set {}", side));
    auto& s = sets[std::string(side)];
    if (!s) s = std::make_shared<SetStore>(SetStore{.name = "NEW SET", .model = target});
    return s;
  }
  // Only records the choice. `tiers` is not changed, so `mem_tier_of` keeps giving its earlier
  // answer.
  void set_mem_tier(std::string_view side, int mb, std::string_view hint) override {
    log.push_back(fmt::format("set_mem_tier {} {} {}", side, mb, hint));
  }
  // Logs the paste options the view worked out as one line, so a test can compare the target slot,
  // overwrite and related choice in a single string. A set `paste_error` throws after the line is
  // written.
  PasteResult _paste_with_progress(std::string_view side, const std::shared_ptr<BankFile>& bank,
                                   const PasteOptions& o) override {
    log.push_back(fmt::format("paste {} {} target={} overwrite={} related={}", side, bank ? bank->filename : "none",
                              opt_text(o.target_slot), o.overwrite, o.related));
    if (paste_error) throw OperationError(*paste_error);
    return PasteResult{.summary = "pasted"};
  }
  void _show_paste(const PasteResult& result, std::string_view side) override {
    log.push_back(fmt::format("show_paste {} {}", result.summary, side));
  }
  // All three commands go through `ask`, so the log shows the command name and then the target the
  // view handed back or its error.
  void rename(const TargetFn& fn) override { ask("rename", fn); }
  void delete_entries(const TargetFn& fn) override { ask("delete", fn); }
  void where_used(const TargetFn& fn) override { ask("where_used", fn); }

  // The shell's commands ask the view for the target, as the real one does.
  void ask(const std::string& what, const TargetFn& fn) {
    // Calls the view's target function at once, as a shell command would when it runs. A view that
    // throws OperationError, for example when only empty slots are selected, gives an "error" line
    // instead of a "target" line.
    log.push_back(what);
    try {
      const Target t = fn();
      std::string names;
      for (const auto& e : t.entries) names += (names.empty() ? "" : ",") + e->name;
      log.push_back(fmt::format("target {} {} [{}]", t.side, t.bank ? t.bank->filename : "none", names));
    } catch (const OperationError& e) {
      log.push_back(fmt::format("error {}", e.what()));
    }
  }

  // The entries of `log` that begin with one of `prefixes` (all when none).
  std::vector<std::string> calls(std::vector<std::string> prefixes = {}) const {
    // `rfind(p, 0) == 0` is a prefix test. With {"status"}, the line "status ok | ..." is kept and
    // "guard Swap" is dropped; with no prefixes every line is kept.
    std::vector<std::string> out;
    for (const auto& l : log) {
      bool keep = prefixes.empty();
      for (const auto& p : prefixes) keep = keep || l.rfind(p, 0) == 0;
      if (keep) out.push_back(l);
    }
    return out;
  }

  // Defaults for a PA4X shell. Each test changes these fields directly before it acts.
  std::string target = "PA4X";
  bool overwrite = false;
  std::set<std::string> related_cats;
  std::map<std::string, int> tiers;
  std::map<std::string, std::shared_ptr<SetStore>> sets;
  // When set, the next copy or paste throws an OperationError with this text, after its call is
  // logged.
  std::optional<std::string> copy_error, paste_error;
  std::vector<std::string> log;

 private:
  tk::Interp& ip_;
};

using Log = std::vector<std::string>;

// Each test gets a fresh interpreter, recording shell and SET "GIG" for PA4X on side A. Views made
// through `make_view` live until TearDown.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the root window a fixed size, so the views lay out the same way on any display.
    ip.call("wm", "geometry", ".", "1300x820+0+0");
    set = std::make_shared<SetStore>(SetStore{.name = "GIG", .root = "/sets/GIG.SET", .model = "PA4X"});
    host.sets["A"] = set;
  }
  void TearDown() override {
    // Destroys the views first, then clears the PCM usage cache so no result carries into the next
    // test. Only then does it require that no Tk background error was recorded, so errors raised
    // while the views are torn down are caught too.
    views_.clear();
    formats::pcm::reset_usage_cache();
    EXPECT_TRUE(ip.take_background_errors().empty());
  }
  GridView& make_view(GridViewOptions o = {}) {
    // Keeping each view behind a unique_ptr keeps the returned reference valid when `views_`
    // grows.
    views_.push_back(std::make_unique<GridView>(host, ".", std::move(o)));
    return *views_.back();
  }
  // The view's bank on show, made in the SET with `entries`.
  std::shared_ptr<BankFile> shown_bank(GridView& v, std::vector<std::shared_ptr<Entry>> entries) {
    // Makes the bank the view has on screen, using its current definition's file and its section,
    // with a disk path, and adds it to the SET. The log is cleared so that what the view did while
    // being built never appears in a test's expectations.
    auto def = v.bank_def();
    auto b = std::make_shared<BankFile>(
        BankFile{.filename = def->file, .cat = v.cat, .filepath = "/disk/" + def->file, .model = set->model});
    b->entries = std::move(entries);
    set->banks.push_back(b);
    host.log.clear();
    return b;
  }
  void pump(std::chrono::milliseconds span) {
    // Runs the Tk event loop for a wall-clock span, sleeping 5 ms between updates, so timers and
    // polls the view scheduled get their chance to run.
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      ip.update();
      std::this_thread::sleep_for(5ms);
    }
  }

  // Declared before `host`, because `host` keeps a reference to it and members are built in
  // declaration order.
  tk::Interp ip;
  RecordingHost host{ip};
  std::shared_ptr<SetStore> set;
  std::vector<std::unique_ptr<GridView>> views_;
};

// ---------------------------------------------------------------- selection and search

TEST_F(Commands, clicks_select_and_tell_the_shell_which_view_is_active) {
  // Slot 0 is not a slot: selecting it leaves the selection empty and does not make this the
  // active view.
  auto& v = make_view();
  shown_bank(v, {entry("One", 2), entry("Two", 3), entry("Three", 4)});
  v.select_slot(0);
  EXPECT_TRUE(v.selected_slots.empty());
  EXPECT_EQ(host.active_grid_view(), nullptr);

  // With 5 and the empty 9 selected, an extend to 2 gives 5 followed by 2, 3 and 4, and 9 drops
  // out. Only the extend reports the view as active to the shell.
  v.select_slot(5);
  v.select_slot(9, {.toggle = true});
  v.select_slot(2, {.extend = true});
  EXPECT_EQ(v.selected_slots, (std::vector<int>{5, 2, 3, 4}));
  EXPECT_EQ(host.active_side(), "A");
  EXPECT_EQ(host.active_grid_view(), &v);
  // The count is of entries, not slots: of 5, 2, 3 and 4 only 2, 3 and 4 hold entries, so the text
  // says 3. The kind is empty, which leaves two spaces after "status".
  EXPECT_EQ(host.calls({"status"}).back(),
            "status  | 3 entries selected  \u00B7  Ctrl+C to copy all  \u00B7  Ctrl+click or Shift+click to extend");
  v.select_slot(5, {.toggle = true});
  EXPECT_EQ(v.selected_slots, (std::vector<int>{2, 3, 4}));

  host.log.clear();
  v.select_slot(7);  // one empty slot: no status text
  EXPECT_TRUE(host.calls({"status"}).empty());
  v.clear_selection();
  v.clear_selection();  // nothing left: no second text
  EXPECT_EQ(host.calls({"status"}), (Log{"status  | Selection cleared"}));
}

TEST_F(Commands, search_cycles_through_the_hits_of_the_section_and_wraps) {
  // Searches the view's section across every bank in the SET. The query is trimmed and matched
  // without regard to case, and hits are ordered by bank and then by slot.
  auto& v = make_view();
  const auto defs = v.all_bank_defs();
  ASSERT_GE(defs.size(), 2u);
  auto first = std::make_shared<BankFile>(BankFile{.filename = defs[0]->file, .cat = "STY", .model = "PA4X"});
  first->entries = {entry("Drum Kit 2", 7), entry("Ballad", 1), entry("Jazz KIT", 3)};
  auto second = std::make_shared<BankFile>(BankFile{.filename = defs[1]->file, .cat = "STY", .model = "PA4X"});
  auto shown = entry("x", 2);
  shown->display_name = "Kitchen";  // the display name is searched, not the stored name
  second->entries = {shown};
  auto sound = std::make_shared<BankFile>(BankFile{.filename = "USER01.PCG", .cat = "PCG", .model = "PA4X"});
  sound->entries = {entry("Kit of sounds", 1, "PCG")};  // another section: never found
  set->banks = {first, second, sound};

  host.log.clear();
  v.search_var.set("  KiT ");
  // The hits are slot 3 ("Jazz KIT") before slot 7 ("Drum Kit 2") in the first bank, then slot 2
  // of the second bank. The fourth search wraps back to slot 3, and each search moves the view to
  // the hit's bank.
  std::vector<std::pair<std::string, int>> seen;
  for (int i = 0; i < 4; ++i) {
    v.do_search();
    seen.emplace_back(v.bank_file.at("STY"), v.selected_slots.front());
  }
  const std::vector<std::pair<std::string, int>> want = {
      {defs[0]->file, 3}, {defs[0]->file, 7}, {defs[1]->file, 2}, {defs[0]->file, 3}};
  EXPECT_EQ(seen, want);
  // The search's own lines (the details of the selection come in between).
  std::vector<std::string> texts;
  for (const auto& l : host.calls({"status"}))
    if (l.find("Found") != std::string::npos) texts.push_back(l);
  ASSERT_EQ(texts.size(), 4u) << ::testing::PrintToString(host.log);
  EXPECT_EQ(texts[0], "status  | " + T("vtr_search_hit", {{"name", "Jazz KIT"}, {"i", 1}, {"n", 3}}));
  EXPECT_EQ(texts[2], "status  | " + T("vtr_search_hit", {{"name", "Kitchen"}, {"i", 3}, {"n", 3}}));

  // A miss writes one warning and nothing else, and it leaves the selection on the last hit.
  host.log.clear();
  v.search_var.set("nothing like it");
  v.do_search();
  EXPECT_EQ(host.calls(), (Log{"status warn | " + T("vtr_search_none", {{"q", "nothing like it"}})}));
  EXPECT_EQ(v.selected_slots, (std::vector<int>{3}));

  // An empty query, a blank one and the placeholder text itself, even padded with spaces, all
  // count as no query: the view makes no call at all.
  host.log.clear();
  for (const std::string& text : std::vector<std::string>{"", "   ", " " + T("vtr_search") + " "}) {
    v.search_var.set(text);
    v.do_search();
  }
  EXPECT_TRUE(host.log.empty());
}

TEST_F(Commands, the_placeholder_goes_on_focus_and_typed_text_stays) {
  // The entry starts by showing the placeholder. Focus clears it only while it is still the
  // placeholder.
  auto& v = make_view();
  EXPECT_EQ(v.search_var.get(), T("vtr_search"));
  v._search_focus();
  EXPECT_EQ(v.search_var.get(), "");
  // Focus also gives the entry the palette's normal foreground in place of the placeholder's
  // colour.
  EXPECT_EQ(ip.call(v.search, "cget", "-foreground").str(), v.pal->fg);
  v.search_var.set("bal");
  v._search_focus();
  EXPECT_EQ(v.search_var.get(), "bal");
}

TEST_F(Commands, target_needs_entries_unless_told_otherwise) {
  auto& v = make_view();
  // Slot 4 is selected but the SET has no bank here at all, so by default the target is refused
  // with the select-an-item message.
  v.select_slot(4);
  try {
    v._target();
    ADD_FAILURE() << "no error";
  } catch (const OperationError& e) {
    EXPECT_EQ(std::string(e.what()), T("vtr_select_item"));
  }
  const size_t banks = set->banks.size();
  // Passing false asks for the target without entries. The view then makes the bank it shows and
  // adds it to the SET, so a command can work on an empty slot.
  const Target t = v._target(false);  // the missing bank is made
  ASSERT_TRUE(t.bank);
  EXPECT_EQ(t.bank->filename, v.bank_def()->file);
  EXPECT_TRUE(t.entries.empty());
  EXPECT_EQ(set->banks.size(), banks + 1);
}

// ---------------------------------------------------------------- slot commands

TEST_F(Commands, swap_marks_both_slots_selects_the_target_and_reports) {
  // Every swap runs inside the "Swap" guard. A real one then refreshes side A, reports, selects
  // the target slot and marks both slots as changed.
  auto& v = make_view();
  auto b = shown_bank(v, {entry("Alpha", 3), entry("Beta", 7)});
  v.swap_slots(3, 7);
  EXPECT_EQ(host.calls(), (Log{"guard Swap", "refresh A", "status ok | Swapped \"Alpha\" \u2194 \"Beta\""}));
  EXPECT_EQ(b->entry_at(7)->name, "Alpha");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{7}));
  EXPECT_TRUE(set->is_marked(b, 3) && set->is_marked(b, 7));

  host.log.clear();
  // Slot 9 is empty, so the report says "Moved" rather than "Swapped".
  v.swap_slots(7, 9);
  EXPECT_EQ(host.calls(), (Log{"guard Swap", "refresh A", "status ok | Moved \"Alpha\" to slot 9"}));

  host.log.clear();
  set->marks.clear();
  // The guard still runs, but an empty source slot changes nothing: no refresh, no status, no
  // marks, and the selection is not touched.
  v.swap_slots(5, 9);  // an empty slot a: nothing at all
  EXPECT_EQ(host.calls(), (Log{"guard Swap"}));
  EXPECT_TRUE(set->marks.empty());
  EXPECT_EQ(v.selected_slots, (std::vector<int>{9}));  // as the move left it
}

TEST_F(Commands, copy_hands_the_selected_entries_to_the_session) {
  // Copies the selection in the order it was made, here 3 and then 1, with the empty slot 5 left
  // out. The shell's return text becomes the "ok" status.
  auto& v = make_view();
  auto b = shown_bank(v, {entry("One", 1), entry("Two", 2), entry("Three", 3)});
  v.select_slot(3);
  v.select_slot(1, {.toggle = true});
  v.select_slot(5, {.toggle = true});  // empty: not copied
  host.log.clear();
  v.copy_selected();
  EXPECT_EQ(host.calls(), (Log{"guard Copy", fmt::format("copy A {} [Three,One]", b->filename), "status ok | copied text"}));

  host.log.clear();
  // A copy the shell refuses is shown by the guard as an error, and no success status follows.
  host.copy_error = "cannot copy";
  v.copy_selected();
  EXPECT_EQ(host.calls(), (Log{"guard Copy", fmt::format("copy A {} [Three,One]", b->filename), "error cannot copy"}));

  host.log.clear();
  // With only empty slots selected, the view refuses inside the guard before it reaches the shell,
  // so `session_copy` is never called.
  v.selected_slots = {5};
  v.copy_selected();
  EXPECT_EQ(host.calls(), (Log{"guard Copy", "error " + T("vtr_select_item")}));
}

TEST_F(Commands, paste_here_picks_its_slot_and_overwrite_and_passes_the_related_rule) {
  // The five cases trace how paste picks its values. An overwrite argument beats the shell switch;
  // with none, the switch decides (third case: true). A non-zero slot argument wins; 0 or none
  // falls back to the first selected slot, so {5, 2} gives target 5.
  auto& v = make_view();
  auto b = shown_bank(v, {entry("One", 1)});
  const std::string f = b->filename;
  struct Case {
    std::optional<bool> overwrite;
    std::optional<int> slot;
    std::vector<int> selected;
    bool shell_switch;
    std::string paste;
  };
  const Case cases[] = {
      {true, 4, {}, false, "target=4 overwrite=true"},
      {false, 4, {}, true, "target=4 overwrite=false"},
      {std::nullopt, 4, {}, true, "target=4 overwrite=true"},
      {std::nullopt, 0, {5, 2}, false, "target=5 overwrite=false"},
      {std::nullopt, std::nullopt, {6}, false, "target=6 overwrite=false"},
  };
  // Listing STY makes the related rule true, so every case expects "related=true" right after the
  // view asks for it.
  host.related_cats = {"STY"};
  for (const auto& c : cases) {
    v.selected_slots = c.selected;
    host.overwrite = c.shell_switch;
    host.log.clear();
    v.paste_here(c.overwrite, c.slot);
    EXPECT_EQ(host.calls(), (Log{"guard Paste", "related_for STY", fmt::format("paste A {} {} related=true", f, c.paste),
                                 "show_paste pasted A"}));
  }

  // A refused paste reports and goes no further.
  host.paste_error = "no room";
  host.log.clear();
  v.paste_here(std::nullopt, 2);
  // Only the guard, error and show lines are kept. A refused paste stops after the error, with no
  // show_paste.
  EXPECT_EQ(host.calls({"guard", "error", "show_paste"}), (Log{"guard Paste", "error no room"}));
}

TEST_F(Commands, paste_without_a_target_slot_creates_nothing) {
  // Side A has no SET. With no slot given and none selected, the paste is refused before any SET
  // is made.
  host.sets.erase("A");
  auto& v = make_view();
  host.log.clear();
  v.paste_here();
  EXPECT_EQ(host.calls(), (Log{"guard Paste", "error " + T("vtr_select_target")}));
  EXPECT_FALSE(host.session_set("A"));

  // With a slot, the SET is made first, then the bank on show.
  host.log.clear();
  // With a slot, the view calls `ensure_set` first, then makes its shown bank in the new SET and
  // pastes into it. Related is false because `related_cats` is empty here.
  v.paste_here(std::nullopt, 3);
  ASSERT_TRUE(host.session_set("A"));
  const auto made = host.session_set("A")->banks;
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->filename, v.bank_def()->file);
  EXPECT_EQ(host.calls({"ensure_set", "paste"}),
            (Log{"ensure_set A", fmt::format("paste A {} target=3 overwrite=false related=false", made[0]->filename)}));
}

TEST_F(Commands, paste_into_bank_takes_each_entry_to_its_own_slot_with_the_shell_switch) {
  // Pasting into a whole bank needs no slot. It makes the SET, asks for the related rule, and
  // passes no target and the shell's overwrite switch.
  host.sets.erase("A");
  auto& v = make_view();
  host.overwrite = true;
  host.log.clear();
  v.paste_into_bank();
  auto s = host.session_set("A");
  ASSERT_TRUE(s);
  EXPECT_EQ(host.calls(), (Log{"guard Paste", "ensure_set A", "related_for STY",
                               fmt::format("paste A {} target=none overwrite=true related=false", v.bank_def()->file),
                               "show_paste pasted A"}));

  // Another bank of the tab, by its definition.
  const auto defs = v.all_bank_defs();
  ASSERT_GE(defs.size(), 2u);
  host.log.clear();
  // Given a definition, the paste goes to that bank of the tab instead of the one on show.
  v.paste_into_bank(defs[1].get());
  EXPECT_EQ(host.calls({"paste"}),
            (Log{fmt::format("paste A {} target=none overwrite=true related=false", defs[1]->file)}));
}

TEST_F(Commands, copy_bank_copies_all_entries_in_slot_order_and_reports_its_own_text) {
  // The entries are added in slot order 9, 1, 4 and copied as A, B, C, so copy_bank sorts by slot.
  // Its status names the bank, the entry count and the side.
  auto& v = make_view();
  auto b = shown_bank(v, {entry("C", 9), entry("A", 1), entry("B", 4)});
  v.copy_bank();
  EXPECT_EQ(host.calls(), (Log{"guard Copy", fmt::format("copy A {} [A,B,C]", b->filename),
                               fmt::format("status ok | Copied bank {}: 3 entries (SET A)", b->filename)}));
  host.log.clear();
  // An empty bank and a bank the SET does not have both give the same "bank is empty" error inside
  // the guard.
  b->entries.clear();
  v.copy_bank();
  EXPECT_EQ(host.calls(), (Log{"guard Copy", "error The bank is empty."}));
  host.log.clear();
  const auto defs = v.all_bank_defs();
  v.copy_bank(defs.back().get());  // a bank the SET lacks
  EXPECT_EQ(host.calls(), (Log{"guard Copy", "error The bank is empty."}));
}

TEST_F(Commands, rename_delete_and_where_used_hand_the_shell_a_live_target) {
  // Each command hands the shell a function, and the shell calls it while it runs. The target is
  // the bank on show and the entry in the selected slot.
  auto& v = make_view();
  auto b = shown_bank(v, {entry("One", 1), entry("Two", 2)});
  v.select_slot(2);
  host.log.clear();
  v.rename_selected();
  v.delete_selected();
  v.where_used_selected();
  const std::string t = fmt::format("target A {} [Two]", b->filename);
  EXPECT_EQ(host.calls(), (Log{"rename", t, "delete", t, "where_used", t}));

  // Calling the target function on an empty selection throws, and `ask` logs that as an error.
  v.selected_slots = {5};
  host.log.clear();
  v.delete_selected();
  EXPECT_EQ(host.calls(), (Log{"delete", "error " + T("vtr_select_item")}));
}

TEST_F(Commands, key_entry_points) {
  // Key handlers wrap the commands above with their own rules for empty selections.
  auto& v = make_view();
  auto b = shown_bank(v, {entry("One", 1), entry("Two", 2)});
  const std::string f = b->filename;

  // With only empty slots selected, Ctrl+C copies every entry of the bank, in slot order.
  v.selected_slots = {5, 6};  // empty slots: the whole bank is copied
  v.key_copy();
  EXPECT_EQ(host.calls({"copy"}), (Log{fmt::format("copy A {} [One,Two]", f)}));
  host.log.clear();
  v.selected_slots = {2};
  v.key_copy();
  EXPECT_EQ(host.calls({"copy"}), (Log{fmt::format("copy A {} [Two]", f)}));

  host.log.clear();
  // Ctrl+V pastes at the first selected slot, or with no target when nothing is selected.
  v.key_paste();
  EXPECT_EQ(host.calls({"paste"}), (Log{fmt::format("paste A {} target=2 overwrite=false related=false", f)}));
  host.log.clear();
  v.selected_slots.clear();
  v.key_paste();
  EXPECT_EQ(host.calls({"paste"}), (Log{fmt::format("paste A {} target=none overwrite=false related=false", f)}));

  host.log.clear();
  v.selected_slots = {7};
  // Delete on a selection of only empty slots returns without any call to the shell.
  v.key_delete();  // only an empty slot: nothing, no message
  EXPECT_TRUE(host.log.empty());
  v.selected_slots = {1};
  v.key_delete();
  EXPECT_EQ(host.calls(), (Log{"delete", fmt::format("target A {} [One]", f)}));

  // F2 renames and Ctrl+X cuts the selection; on an empty slot they do nothing.
  host.log.clear();
  v.selected_slots = {7};
  v.key_rename();
  v.key_cut();
  EXPECT_TRUE(host.log.empty());
  v.selected_slots = {2};
  v.key_rename();
  EXPECT_EQ(host.calls(), (Log{"rename", fmt::format("target A {} [Two]", f)}));
  host.log.clear();
  // Cut copies the entry, removes it from the bank in memory and reports it.
  v.key_cut();
  EXPECT_EQ(host.calls({"copy"}), (Log{fmt::format("copy A {} [Two]", f)}));
  EXPECT_EQ(b->entry_at(2), nullptr);
  EXPECT_EQ(host.calls({"status"}), (Log{"status ok | Cut \"Two\" - paste with Ctrl+V (not on disk until saved)"}));

  host.log.clear();
  // With the bank emptied and slot 2 still selected, Ctrl+C makes no call at all.
  b->entries.clear();
  v.key_copy();  // nothing to copy
  EXPECT_TRUE(host.log.empty());
}

TEST_F(Commands, a_source_view_copies_by_key_but_never_pastes_or_deletes) {
  // Side B uses the same SET, so the source view shows the same bank as side A would.
  host.sets["B"] = set;
  auto& v = make_view({.side = "B", .source_mode = true});
  auto b = shown_bank(v, {entry("One", 1)});
  v.selected_slots = {1};
  // In source mode paste, delete, cut and rename by key make no call and leave the bank as it was.
  // Only Ctrl+C reaches the shell.
  v.key_paste();
  v.key_delete();
  v.key_cut();
  v.key_rename();
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(b->entries.size(), 1u);
  v.key_copy();
  EXPECT_EQ(host.calls({"copy"}), (Log{fmt::format("copy B {} [One]", b->filename)}));
}

// ---------------------------------------------------------------- memory strip in the view

TEST_F(Commands, the_view_owns_its_strip_and_the_tier_choice_goes_to_the_shell) {
  // A source view gets no memory strip unless asked for one, and `refresh_memory` on it does
  // nothing.
  auto& source = make_view({.side = "B", .source_mode = true});
  EXPECT_FALSE(source.mem);
  EXPECT_EQ(source.memory(), nullptr);
  source.refresh_memory();

  auto& v = make_view();
  ASSERT_TRUE(v.mem);
  ASSERT_NE(v.memory(), nullptr);
  EXPECT_EQ(*v.mem, v.memory()->mem);
  // The first render already filled the memory info. With no tier from the shell, a PA4X view
  // picks 1536 MB, shown as "[1.5 GB]".
  ASSERT_TRUE(v.memory()->mem_info);  // the first render refreshed it
  EXPECT_EQ(v.tier_mb, 1536);
  EXPECT_EQ(v.memory()->mem_var.get(), "[1.5 GB] | PA4X OS Next");
  EXPECT_EQ(ip.call(v.memory()->mem_badge, "cget", "-text").str(), "TARGET  PA4X \u00b7 OS Next");

  // The shell's tier wins at the next render and changes the strip's text.
  host.tiers["A"] = 400;
  v.render();
  EXPECT_EQ(v.tier_mb, 400);
  EXPECT_EQ(v.memory()->mem_var.get(), "[400 MB] | PA4X");

  host.log.clear();
  // Picking a tier from the list tells the shell the size in MB and a hint. A tier the model
  // cannot use only gives a warning, and `set_mem_tier` is not called.
  v.memory()->mem_var.set("[1.5 GB] | PA4X OS Next");
  v.memory()->_tier_selected();
  v.memory()->mem_var.set("[128 MB] | PA2X/3X/700");
  v.memory()->_tier_selected();
  EXPECT_EQ(host.calls({"set_mem_tier", "status"}),
            (Log{"set_mem_tier A 1536 OS v3 NeXT", "status warn | " + T("vtr_ram_incompatible") + ": [PA4X]"}));
}

TEST_F(Commands, a_view_destroyed_while_its_strip_polls_leaves_nothing_behind) {
  // A usage computer that blocks until it is asked to stop keeps the strip's poll pending.
  // Destroying the view while it waits must stop it cleanly.
  formats::pcm::UsageComputer held = [](const std::vector<formats::pcm::SampleSource>& s, std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(2ms);
    return formats::pcm::compute_usage(s, stop);
  };
  // `set_usage_computer` returns the computer it replaced, which is put back at the end.
  auto previous = formats::pcm::set_usage_computer(held);
  set->samples.push_back({.path = "", .relpath = "PCM/A.PCM", .kind = "PCM", .size = 1000});
  auto& v = make_view();
  ASSERT_TRUE(v.memory()->poll_pending());
  EXPECT_TRUE(v.memory()->mem_info->computing);
  // Destroys the view while the computation still runs. Pumping for 330 ms lets any poll it
  // scheduled fire, and TearDown then requires that no background error was logged.
  views_.clear();
  pump(330ms);
  formats::pcm::reset_usage_cache();
  formats::pcm::set_usage_computer(previous);
}

}  // namespace
}  // namespace vantor::gui::grid_view
