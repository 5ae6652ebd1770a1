/*
 * Runs the main window of the SET editor: a `Session` holds the SET open on each side (A, the one
 * edited, and B, the source) and the clipboard, while `MainWindow` builds the Tk menus, toolbar,
 * status line and notebook pages and redraws its side views after each change. Every user action
 * goes through `run_guarded`, which turns exceptions into error boxes. An open either reads the
 * folder at once (`load_into`) or hands it to a background job that a 20 ms timer polls
 * (`begin_open`, `poll_load`); both paths end in `open_loaded`, which checks the SET, puts it in
 * the session, follows its model with the target chooser and redraws. With `early_draw` the
 * constructor shows only a bare window, and `show_window`, then `finish_build` and
 * `finish_main_view`, add the Home page, the menu items and the main view later. Views are held
 * weakly in `views_`, so every view must be owned elsewhere (`own_views_`, `merge_views_`, `vtr`)
 * for as long as it should be drawn.
 */
#include "vantor/gui/shell.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantor/dialog_recall.h"
#include "vantor/gui/combine_view.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/entry_menus.h"
#include "vantor/gui/loading.h"
#include "vantor/gui/prefs_page.h"
#include "vantor/gui/theme_gallery.h"
#include "vantor/gui/title_tint.h"
#include "vantor/gui/themes.h"
#include "vantor/gui/welcome.h"
#include "vantor/i18n.h"
#include "vantor/layouts.h"
#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/numeric.h"
#include "vantor/paste.h"
#include "vantor/reports.h"
#include "vantor/safe_io.h"
#include "vantor/sample_info.h"
#include "vantor/set_loader.h"
#include "vantor/settings.h"
#include "vantor/text.h"
#include "vantor/tk/dialogs.h"
#include "vantor/formats/sound_refs.h"

namespace vantor::gui::shell {
namespace {

using i18n::T;

// Looks up the "vantor.shell" logger on each call; every message of the window and its session
// goes there.
std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.shell"); }

// The remembered folder kind of the SET dialogs.
constexpr std::string_view SET_DIALOG = "set";

// How often a background open looks at its job, in milliseconds: a SET that
// has been read shows a moment later; a poll that finds the progress as it
// was draws nothing.
constexpr int LOAD_POLL_MS = 20;

// How often ended PCM manager processes are reaped, in milliseconds.
constexpr int REAP_MS = 1000;

// How many read problems an open lists in its warning box.
constexpr size_t MAX_LISTED_WARNINGS = 8;

// The side's name as dialogs show it; any side other than SIDE_B is called "SET A".
std::string side_name(std::string_view side) {
  return side == SIDE_B ? "the source SET (B)" : "SET A";
}

// A count with its noun, the number formatted by numeric::thousands: only exactly 1 takes `one`,
// so 0 gives "0 banks" and 1 gives "1 bank".
std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", numeric::thousands(n), n == 1 ? one : many);
}

// Sums the entries of every bank in `banks`; banks taken out by remove_from_viewer are no longer
// in that list and so do not count.
int64_t entry_count(const SetStore& set) {
  int64_t n = 0;
  for (const auto& b : set.banks) n += static_cast<int64_t>(b->entries.size());
  return n;
}

// A bullet list of at most `max` lines: 10 warnings with max 8 give 8 bullets and "… and 2 more
// (see the log)"; no lines give an empty string.
std::string listed(const std::vector<std::string>& lines, size_t max) {
  std::string out;
  for (size_t i = 0; i < lines.size() && i < max; ++i) out += "• " + lines[i] + "\n";
  if (lines.size() > max) out += fmt::format("… and {} more (see the log)\n", lines.size() - max);
  return out;
}

// The plain summary of one side's SET, shown until the grid view takes over.
class SummaryView : public SideView {
 public:
  // Builds a frame (title, info text, a bank tree with Category, Entries and State columns, and
  // its scrollbar) but does not place it: pack_main_view packs the frame. The path ends in the
  // side, so the A and B views under one parent get distinct frames. Row 2 and column 0 take the
  // spare room, so only the tree grows with the window.
  SummaryView(MainWindow& win, const std::string& parent, std::string side)
      : win_(win), side_(std::move(side)), frame_(parent + ".summary" + side_) {
    auto& tk = win_.root;
    tk.call("frame", frame_, "-padx", 12, "-pady", 10);
    tk.call("label", frame_ + ".title", "-anchor", "w", "-font", themes::title_font(tk));
    tk.call("label", frame_ + ".info", "-anchor", "w", "-justify", "left");
    tk.call("ttk::treeview", tree(), "-columns", tk::Word::List{"cat", "entries", "state"}, "-selectmode",
            "browse", "-yscrollcommand", tk::Word::List{frame_ + ".scroll", "set"});
    tk.call("ttk::scrollbar", frame_ + ".scroll", "-orient", "vertical", "-command", tk::Word::List{tree(), "yview"});
    tk.call(tree(), "heading", "#0", "-text", "Bank", "-anchor", "w");
    tk.call(tree(), "heading", "cat", "-text", "Category", "-anchor", "w");
    tk.call(tree(), "heading", "entries", "-text", "Entries", "-anchor", "e");
    tk.call(tree(), "heading", "state", "-text", "State", "-anchor", "w");
    tk.call(tree(), "column", "#0", "-width", 170);
    tk.call(tree(), "column", "cat", "-width", 110);
    tk.call(tree(), "column", "entries", "-width", 70, "-anchor", "e");
    tk.call(tree(), "column", "state", "-width", 200);
    tk.call("grid", frame_ + ".title", "-row", 0, "-column", 0, "-columnspan", 2, "-sticky", "ew");
    tk.call("grid", frame_ + ".info", "-row", 1, "-column", 0, "-columnspan", 2, "-sticky", "ew", "-pady",
            tk::Word::List{4, 8});
    tk.call("grid", tree(), "-row", 2, "-column", 0, "-sticky", "nsew");
    tk.call("grid", frame_ + ".scroll", "-row", 2, "-column", 1, "-sticky", "ns");
    tk.call("grid", "rowconfigure", frame_, 2, "-weight", 1);
    tk.call("grid", "columnconfigure", frame_, 0, "-weight", 1);
  }

  // Destroying the frame takes its title, info, tree and scrollbar with it; try_call is used
  // because the widget may already be gone when the window is torn down.
  ~SummaryView() override { win_.root.try_call("destroy", frame_); }

  std::string side() const override { return side_; }
  std::string frame() const override { return frame_; }

  // Redraws the whole view from the session on each call: title and info first, then the tree is
  // emptied and refilled with one row per bank. With no SET on the side, the texts tell how to
  // open one and the tree stays empty.
  void render() override {
    auto& tk = win_.root;
    const auto set = win_.session.get(side_);
    const std::string who = side_ == SIDE_B ? "Source SET (B)" : "SET A";
    if (!set) {
      tk.call(frame_ + ".title", "configure", "-text", fmt::format("{}: none open", who));
      tk.call(frame_ + ".info", "configure", "-text",
              side_ == SIDE_B ? "File ▸ Open source SET… opens a SET to copy from."
                              : "File ▸ Open SET… (Ctrl+O) opens a SET folder.");
    } else {
      // A SET with no folder yet (a new one) shows the translated new-SET label in capitals
      // instead of its stored name.
      const std::string name = set->root.empty() ? text::upper(T("vtr_new_set")) : set->name;
      tk.call(frame_ + ".title", "configure", "-text", fmt::format("{}: {}", who, name));
      std::string info = fmt::format("Model: {}    Folder: {}\n{}, {}, {}",
                                     set->model.empty() ? "unknown" : layouts::display_model(set->model),
                                     set->root.empty() ? "none yet" : set->root,
                                     plural(static_cast<int64_t>(set->banks.size()), "bank", "banks"),
                                     plural(entry_count(*set), "entry", "entries"),
                                     plural(static_cast<int64_t>(set->samples.size()), "sample file", "sample files"));
      // Read problems only add a count and point to the View menu item; the full list is in
      // reading_problems_text.
      if (!set->warnings.empty())
        info += "\n" + plural(static_cast<int64_t>(set->warnings.size()), "problem", "problems") +
                fmt::format(" while reading (View ▸ {})", READING_PROBLEMS_ITEM);
      tk.call(frame_ + ".info", "configure", "-text", info);
    }
    // The children of the root item come back as one list, passed as a single word so that all
    // top-level rows are deleted before the refill.
    tk.call(tree(), "delete", tk::Word(tk.call(tree(), "children", "").obj()));
    if (!set) return;
    for (const auto& bank : set->banks) {
      std::string state;
      // A read error is shown before "changed" and "not on disk"; a bank with none of these leaves
      // the State column blank.
      if (bank->error) state = "unreadable: " + *bank->error;
      else if (bank->dirty) state = "changed, not saved";
      else if (bank->is_virtual()) state = "not on disk";
      tk.call(tree(), "insert", "", "end", "-text", bank->filename, "-values",
              tk::Word::List{models::cat_label(bank->cat), static_cast<int64_t>(bank->entries.size()), state});
    }
  }

  std::string tree() const { return frame_ + ".tree"; }

 private:
  MainWindow& win_;
  std::string side_;
  std::string frame_;
};

// The settings page's view of the window.
class PrefsLink : public prefs_page::PrefsHost {
 public:
  // Passes each call of the settings page on to the window; it holds a reference, so it must not
  // outlive the MainWindow that owns it in prefs_host_.
  explicit PrefsLink(MainWindow& win) : win_(win) {}
  tk::Interp& root_interp() override { return win_.root; }
  std::string menubar_path() const override { return win_.menubar; }
  void go_home() override { win_.go_home(); }
  void set_theme(std::string_view name) override { win_.set_theme(name); }
  void show_themes_tab() override { win_.show_themes_tab(); }
  void rebuild_for_language() override { win_.rebuild_for_language(); }

 private:
  MainWindow& win_;
};

// The interface language chosen on the settings page at an earlier start
// ("en" for a language without a pack).
void restore_language() {
  // A stored value that is not a string leaves the current language alone; a code without a pack
  // falls back to "en", and a failing settings read is only logged, so start-up goes on.
  try {
    const auto v = settings::get("language");
    if (!v.is_string()) return;
    const std::string code = v.get<std::string>();
    i18n::set_language(i18n::has_pack(code) ? code : "en");
  } catch (const std::exception& e) {
    logger()->warn("the stored interface language cannot be read: {}", e.what());
  }
}

// One panel of the merge page as the window sees it: its redraw is the merge
// page's refresh of that side, and the page restyles its panels itself.
class MergePanelView : public GridPanel {
 public:
  // Wraps one of the merge page's grid panels as a side view: GridPanel forwards selection and key
  // calls to the panel, while a redraw asks the merge page to refresh that panel's side.
  MergePanelView(combine_view::CombineView& merge, grid_view::GridView& view) : GridPanel(view), merge_(merge) {}
  void render() override { merge_.refresh(grid_.side); }

 private:
  combine_view::CombineView& merge_;
};

// Slot numbers as short runs: "3", "3-5, 9".
std::string slot_runs(std::vector<int> slots) {
  // Sorts its own copy, then folds each run of consecutive numbers: [9, 3, 4, 5] gives "3-5, 9".
  // Duplicates do not join a run ([3, 3] gives "3, 3"), and an empty list gives "".
  std::sort(slots.begin(), slots.end());
  std::string out;
  for (size_t i = 0; i < slots.size();) {
    size_t j = i;
    while (j + 1 < slots.size() && slots[j + 1] == slots[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += j == i ? fmt::format("{}", slots[i]) : fmt::format("{}-{}", slots[i], slots[j]);
    i = j + 1;
  }
  return out;
}

// Room that the window leaves on the screen for the menu bar and its frame.
constexpr int SCREEN_MARGIN = 80;

// The status text of a paste of `pasted` entries into `bank`: how many
// entries went in and to which slots (for a single entry also when it is not
// the slot asked for), and the related sounds that came along.
std::string paste_summary(const PasteResult& result, int replaced, const std::string& bank,
                          std::optional<int> asked_slot) {
  // Example: three entries in slots 5, 3 and 4 give "Pasted 3 entries into X slots 3-5"; one entry
  // that lands in slot 7 when slot 5 was asked for gives " slot 7, as slot 5 was busy". Related
  // sounds, replacements, skips and each warning follow, and every summary ends with "(not on disk
  // until saved)".
  std::vector<int> slots;
  for (const auto& e : result.pasted) slots.push_back(e->slot);
  std::string summary = fmt::format("Pasted {} into {}", plural(static_cast<int64_t>(result.pasted.size()), "entry", "entries"),
                                    bank);
  if (slots.size() == 1) {
    summary += fmt::format(" slot {}", slots.front());
    if (asked_slot && *asked_slot != slots.front()) summary += fmt::format(", as slot {} was busy", *asked_slot);
  } else if (!slots.empty()) {
    summary += fmt::format(" slots {}", slot_runs(slots));
  }
  if (!result.related_sounds.empty())
    summary += fmt::format(", with {}",
                           plural(static_cast<int64_t>(result.related_sounds.size()), "related sound", "related sounds"));
  if (replaced > 0) summary += fmt::format(", replacing {}", plural(replaced, "entry", "entries"));
  if (!result.skipped.empty())
    summary += fmt::format("; {} skipped (no free slot)", numeric::thousands(static_cast<int64_t>(result.skipped.size())));
  for (const auto& w : result.warnings) summary += "; " + w;
  return summary + " (not on disk until saved)";
}

// The theme chosen at an earlier start, as the name to apply (the default
// theme for a hidden or unknown name); none when nothing is stored.
std::optional<std::string> stored_theme() {
  // themes::selectable maps the stored name to one that can be applied; a value that is not a
  // string, or a read that throws (logged), gives no theme, and the caller then applies the
  // default.
  try {
    const auto v = settings::get("theme");
    if (v.is_string()) return themes::selectable(v.get<std::string>());
  } catch (const std::exception& e) {
    logger()->warn("the stored theme cannot be read: {}", e.what());
  }
  return std::nullopt;
}

}  // namespace

// ------------------------------------------------------------------ Session

std::shared_ptr<SetStore> Session::get(std::string_view side) const {
  // Null both for a side never opened and for one closed with close(), which keeps the key but
  // empties its pointer.
  auto it = sets.find(side);
  return it == sets.end() ? nullptr : it->second;
}

std::shared_ptr<SetStore> Session::require(std::string_view side) const {
  if (auto set = get(side)) return set;
  // The message tells which SET to open first; side B gets its own wording.
  throw OperationError(side == SIDE_B ? "No source SET is open. Open SET B first."
                                      : fmt::format("No SET is open on side {}. Open a SET first.", side));
}

std::shared_ptr<SetStore> Session::ensure_set(std::string_view side, std::string_view model) {
  // An existing SET is returned as it is, even when its model differs from `model`; a new one has
  // no folder, so its first save asks where to write it.
  if (auto set = get(side)) return set;
  auto set = std::make_shared<SetStore>(SetStore{.name = "NEW SET", .model = std::string(model)});
  sets[std::string(side)] = set;
  logger()->info("new empty SET on side {} (model {})", side, model.empty() ? "unknown" : model);
  return set;
}

std::string Session::copy(std::string_view side, const std::shared_ptr<BankFile>& bank,
                          const std::vector<std::shared_ptr<Entry>>& entries) {
  // Nothing is copied and the clipboard keeps its old content when there is no bank or no entry.
  if (!bank || entries.empty()) throw OperationError(T("vtr_select_item"));
  Clipboard clip{.bank_filename = bank->filename, .cat = bank->cat, .side = std::string(side)};
  if (auto set = get(side)) {
    clip.set_name = set->name;
    clip.set_root = set->root;
    clip.model = set->model;
  }
  // Each entry is cloned, so later edits of the bank do not reach the clipboard; null entries are
  // skipped.
  for (const auto& e : entries) {
    if (!e) continue;
    auto c = e->clone();
    // A clone whose tree data lives in a file not yet read loads it now; a read failure throws
    // before the clipboard is assigned, so a failed copy leaves the old clipboard in place.
    if (!c->tree_path.empty() && !c->tree_raw.has_value()) {
      try {
        c->load_tree_raw();
      } catch (const std::exception& err) {
        throw OperationError(fmt::format("cannot copy \"{}\": cannot read '{}': {}", e->label(), e->tree_path,
                                         err.what()));
      }
    }
    clip.entries.push_back(std::move(c));
  }
  // All given entries null: the same error as an empty selection.
  if (clip.entries.empty()) throw OperationError(T("vtr_select_item"));
  const size_t n = clip.entries.size();
  const std::string first = clip.entries.front()->label();
  const int slot = clip.entries.front()->slot;
  clipboard = std::move(clip);
  // The returned text is the status line: one entry is named with its bank and slot, several are
  // counted.
  if (n == 1) return fmt::format("Copied \"{}\" ({}, slot {}, SET {})", first, bank->filename, slot, side);
  return fmt::format("Copied {} entries from {} (SET {})", n, bank->filename, side);
}

int Session::delete_all(std::string_view side, BankFile& bank) {
  auto set = require(side);
  // A copy of the entry list, so the list handed to delete_entries stays fixed whatever that call
  // does to the bank; related sounds are kept, unlike the Delete action's default.
  const auto all = bank.entries;
  return operations::delete_entries(*set, bank, all, {.remove_unused_related = false});
}

void Session::remove_from_viewer(std::string_view side, const std::shared_ptr<BankFile>& bank) {
  auto set = require(side);
  // A null bank or one not in this SET throws before anything changes.
  auto it = std::find(set->banks.begin(), set->banks.end(), bank);
  if (!bank || it == set->banks.end())
    throw OperationError(fmt::format("The bank {} is not part of the SET {}.", bank ? bank->filename : "", set->name));
  // Bank names are compared in their normalized form: the hidden set and the marks use the same
  // key, so a mark written with another spelling of the file name goes too.
  const std::string key = models::norm_bank_filename(bank->filename);
  set->banks.erase(it);
  set->hidden_banks.insert(key);
  // erase returns the next element, so the loop moves on only when it kept the mark.
  for (auto m = set->marks.begin(); m != set->marks.end();)
    m = models::norm_bank_filename(m->bank) == key ? set->marks.erase(m) : std::next(m);
}

bool Session::is_dirty(std::string_view side) const {
  auto set = get(side);
  // False when no SET is open; otherwise true as soon as any bank reports changes.
  return set && !set->dirty_banks().empty();
}

void Session::close(std::string_view side) {
  // The session drops its pointer but keeps the key; views still holding the SET are not told and
  // must be redrawn by the caller.
  if (auto it = sets.find(side); it != sets.end()) it->second = nullptr;
}

bulk_copy::BulkResult Session::copy_banks(const std::vector<std::shared_ptr<BankFile>>& banks,
                                          const bulk_copy::CopyOptions& options) {
  // Copies from B into A; side B is checked first, so with neither open the error asks for the
  // source SET.
  auto src = require(SIDE_B);
  auto dst = require(SIDE_A);
  return bulk_copy::copy_banks(*dst, *src, banks, options);
}

bulk_copy::BulkResult Session::copy_entire_set(const std::vector<std::shared_ptr<BankFile>>& banks,
                                               const bulk_copy::CopyOptions& options) {
  auto src = require(SIDE_B);
  auto dst = require(SIDE_A);
  return bulk_copy::copy_entire_set(*dst, *src, banks, options);
}

SideView::~SideView() = default;

// ------------------------------------------------------------------ Status

void MainWindow::Status::set(std::string_view text, std::string_view kind) {
  // Text and kind are kept even while no interpreter is attached (before build, after the
  // destructor), so a later restyle still knows the kind.
  text_ = std::string(text);
  kind_ = std::string(kind);
  if (!interp_) return;
  interp_->call(path_, "configure", "-text", text_);
  restyle(*themes::current_theme(*interp_));
}

void MainWindow::Status::restyle(const themes::Theme& theme) {
  if (!interp_) return;
  // An empty kind is styled as "info"; a style without a background uses the theme's "bg" colour.
  const auto style = theme.status_style(kind_.empty() ? "info" : kind_);
  const std::string bg = style.bg ? *style.bg : theme.colour("bg");
  interp_->call(path_, "configure", "-foreground", style.fg, "-background", bg);
}

// ------------------------------------------------------------------ GridPanel

std::string GridPanel::side() const { return grid_.side; }
void GridPanel::reset_selection() { grid_.reset_selection(); }
void GridPanel::set_layout_for_model() { grid_.set_layout_for_model(); }
void GridPanel::refresh_memory() { grid_.refresh_memory(); }
void GridPanel::clear_selection() { grid_.clear_selection(); }
// The selected bank and entries of the panel, tagged with the panel's side for the actions that
// take a Target.
Target GridPanel::selection_target() {
  auto sel = grid_.selection();
  return {grid_.side, sel.bank, sel.entries};
}
void GridPanel::key_copy() { grid_.key_copy(); }
void GridPanel::key_paste() { grid_.key_paste(); }
void GridPanel::key_delete() { grid_.key_delete(); }
void GridPanel::key_cut() { grid_.key_cut(); }
void GridPanel::key_rename() { grid_.key_rename(); }
std::string GridPanel::frame() const { return grid_.frame; }

// ------------------------------------------------------------------ MainWindow

MainWindow::MainWindow(tk::Interp& interp, WindowOptions options) : root(interp), options_(std::move(options)) {
  // The grid views' context menus.
  entry_menus::install();
  // Dialogs passed in are installed globally; otherwise Tk dialogs are made only when no dialogs
  // are installed yet. The destructor uninstalls them only when this window made them.
  if (options_.dialogs) {
    dialogs_ = options_.dialogs;
    tk::set_dialogs(dialogs_);
  } else if (!tk::has_dialogs()) {
    dialogs_ = std::make_shared<tk::TkDialogs>(root);
    tk::set_dialogs(dialogs_);
  }
  // Without injected functions, SETs are read and written by set_reader; tests can pass their own.
  if (!options_.load_set)
    options_.load_set = [](const std::string& folder, const formats::set_reader::LoadOptions& o) {
      return formats::set_reader::load_set(folder, o);
    };
  if (!options_.save_set)
    options_.save_set = [](SetStore& set, const formats::set_reader::SaveOptions& o) {
      return formats::set_reader::save_set(set, o);
    };

  // Tk variables: overwrite and related back the copy options and the Tools menu check item,
  // view_var the shown view kind, target_var_ the toolbar chooser and theme_var_ the View menu's
  // theme radio items.
  overwrite = tk::BoolVar(root, false);
  related = tk::BoolVar(root, true);
  view_var = tk::StringVar(root, "grid");
  target_var_ = tk::StringVar(root, "");
  theme_var_ = tk::StringVar(root, "");
  const auto rows = layouts::target_rows();
  // The first target row's model is the starting target; "PA4X" is used only when the layout table
  // has no rows.
  target_model = rows.empty() ? std::string("PA4X") : rows.front().model;
  restore_language();
  build();
}

MainWindow::~MainWindow() {
  // Timers go first, so no poll or reap runs while the window is torn down; the PCM children are
  // polled once more.
  for (auto& [side, load] : loads_) load.timer.cancel();
  stopped_timer_.cancel();
  reap_timer_.cancel();
  for (auto& child : pcm_children_) child.process.poll();
  // Every load is asked to stop before any is joined, so clearing loads_ waits for the slowest
  // worker rather than for all of them in turn.
  for (auto& [side, load] : loads_) load.job->cancel();  // all stop at once, then each is joined
  loads_.clear();  // the workers' results are dropped
  stopped_loads_.clear();
  overlay_.reset();
  root.set_exit_handler(nullptr);
  merge_views_.clear();
  merge.reset();
  vtr.reset();
  welcome_.reset();
  prefs.reset();
  gallery.reset();
  own_views_.clear();
  views_.clear();
  bindings_.clear();
  // The Tk side is undone only while the interpreter lives: the close protocol and menu bar are
  // detached and the top-level widgets destroyed.
  if (root.alive()) {
    root.try_call("wm", "protocol", ".", "WM_DELETE_WINDOW", "");
    root.try_call(".", "configure", "-menu", "");
    for (const auto& w : {notebook, toolbar_, status.path_, menubar})
      if (!w.empty()) root.try_call("destroy", w);
  }
  // Without an interpreter, Status::set only stores its text, so status calls during the rest of
  // teardown do not reach Tk.
  status.interp_ = nullptr;
  if (!options_.dialogs && dialogs_) tk::set_dialogs(nullptr);
}

// The window's own dialogs when it has them, else whatever is installed globally.
tk::Dialogs& MainWindow::dialogs() const { return dialogs_ ? *dialogs_ : tk::dialogs(); }

std::string MainWindow::command(std::function<void()> fn) {
  // The Command object is kept for the window's lifetime, so the Tcl name returned for "-command"
  // options keeps working.
  commands_.push_back(root.command(std::move(fn)));
  return commands_.back().name();
}

void MainWindow::build() {
  root.call("wm", "title", ".", APP_TITLE);
  // A plain "WxH" is capped to the screen: "1600x1200" on a 1280x1024 screen opens at 1280x944. A
  // geometry with a position, or in any other form, is passed on unchanged.
  if (!options_.geometry.empty()) {
    // A size larger than a small screen opens at what the screen holds.
    int w = 0, h = 0;
    if (std::sscanf(options_.geometry.c_str(), "%dx%d", &w, &h) == 2 &&
        options_.geometry.find_first_of("+-") == std::string::npos) {
      w = std::min(w, static_cast<int>(root.call("winfo", "screenwidth", ".").to_int()));
      h = std::min(h, static_cast<int>(root.call("winfo", "screenheight", ".").to_int()) - SCREEN_MARGIN);
      root.call("wm", "geometry", ".", fmt::format("{}x{}", w, h));
    } else {
      root.call("wm", "geometry", ".", options_.geometry);
    }
  }
  // The window's close button and the application's exit both go through quit, so unsaved changes
  // are asked about either way.
  root.call("wm", "protocol", ".", "WM_DELETE_WINDOW", command([this] { quit(); }));
  root.set_exit_handler([this] { quit(); });

  build_menus();
  // The menus' items are not drawn before a menu opens: an early window adds
  // them once it is on the screen.
  if (!options_.early_draw) fill_menus();
  build_toolbar();

  // The status line is packed at the bottom before the notebook so it keeps its row when the
  // window shrinks; Status::restyle colours it by kind.
  status.interp_ = &root;
  status.path_ = ".status";
  root.call("label", status.path_, "-anchor", "w", "-padx", 10, "-pady", 4, "-text", "");
  root.marks().set(status.path_, themes::KEEP_COLOURS_MARK);
  root.call("pack", status.path_, "-side", "bottom", "-fill", "x");

  notebook = ".nb";
  content = notebook + ".grid";
  root.call("ttk::notebook", notebook);
  // The merge page has a minimum of its own: going to it or away from it
  // fits the window again.
  bindings_.push_back(root.bind(notebook, "<<NotebookTabChanged>>", {}, [this] {
    if (built_ && merge && merge_page_showing() != fitted_merge_) fit_to(last_largest_);
  }, true));
  root.call("frame", content);
  root.call(notebook, "add", content, "-text", "SET");
  home = notebook + ".home";
  // An early window shows an empty Home tab; show_window or finish_build later puts the real Home
  // page in its place.
  if (options_.early_draw) {
    // The Home page's tab, with an empty page until the page is built.
    root.call("frame", home);
    root.call(notebook, "insert", 0, home, "-text", "Home");
    root.call(notebook, "select", home);
  } else {
    build_welcome(true);
  }
  root.call("pack", notebook, "-side", "top", "-fill", "both", "-expand", 1, "-padx", 6, "-pady", tk::Word::List{2, 4});

  // The theme goes on before the views are made, so that they start in it.
  if (!options_.theme) options_.theme = stored_theme();
  const auto theme = themes::apply_theme(root, options_.theme ? std::optional<std::string_view>(*options_.theme)
                                                              : std::optional<std::string_view>());
  if (!options_.early_draw) {
    build_main_view();
    pack_main_view();
  }

  // Each binding returns an empty string as its Tk result.
  bind_key("<Control-o>", [this] {
    ask_open(SIDE_A);
    return std::string();
  });
  bind_key("<Control-s>", [this] {
    save_set(SIDE_A);
    return std::string();
  });
  bind_key("<Control-q>", [this] {
    quit();
    return std::string();
  });
  _bind_grid_keys();
  // A theme applied from elsewhere reaches the window and its views too.
  bindings_.push_back(root.bind(
      ".", themes::THEME_CHANGED_EVENT, {}, [this] { theme_applied(themes::current_theme(root)); }, true));

  // Title bars in the theme's colours (Windows only; elsewhere this does nothing visible).
  title_tint::install(root);
  theme_applied(theme);
  // An early window is marked built only in finish_main_view, where its main view is made.
  if (!options_.early_draw) {
    built_ = true;
    _refresh();
    fit_to_content();
  }
  // The hint shows on every start; an open replaces it.
  status.set("Open a SET folder with File ▸ Open SET… (Ctrl+O).");
}

void MainWindow::build_main_view() {
  // A factory in the options makes the main view; without one, two summary views (A and B) are
  // made and kept in own_views_, since views_ holds only weak references.
  if (options_.main_view) {
    vtr = options_.main_view(*this, content);
    if (vtr) add_view(vtr);
  } else {
    for (std::string_view side : {SIDE_A, SIDE_B}) {
      auto view = std::make_shared<SummaryView>(*this, content, std::string(side));
      add_view(view);
      own_views_.push_back(view);
    }
  }
}

void MainWindow::pack_main_view() {
  // A custom main view fills the SET page; the two summary views share it side by side.
  if (vtr && !vtr->frame().empty()) root.call("pack", vtr->frame(), "-fill", "both", "-expand", 1);
  for (const auto& view : own_views_) root.call("pack", view->frame(), "-side", "left", "-fill", "both", "-expand", 1);
}

void MainWindow::show_window() {
  // Only when the empty early Home tab is on show is it swapped for the real page now; update
  // draws the window before the rest is built.
  if (!welcome_ && root.alive() && root.call(notebook, "select").str() == home) {
    root.call("destroy", home);
    build_welcome(true);
  }
  root.update();
}

void MainWindow::finish_build() {
  // Runs once: built_ or finishing_ stop a second call, as does a destroyed interpreter.
  if (built_ || finishing_ || !root.alive()) return;
  finishing_ = true;
  fill_menus();
  if (!welcome_) {
    // The empty page goes and the Home page takes its place, behind the page on show.
    root.call("destroy", home);
    build_welcome(false);
  }
  if (main_view_waits()) finish_main_view();
}

void MainWindow::finish_main_view() {
  // built_ is set before the view is made, so callbacks reached during the build see the window as
  // built.
  built_ = true;
  build_main_view();
  _refresh();
  // The main view is measured over all it can show before it is packed: its
  // other sections and tabs are drawn for nobody, and the page on show keeps
  // what it showed (the loading overlay over the empty page) until the view
  // is whole.
  const auto largest = vtr && !vtr->frame().empty() ? vtr->largest_size() : std::nullopt;
  pack_main_view();
  fit_to(largest);
  // The overlay of a load that runs stays above the view that came after it.
  if (overlay_ && overlay_->visible) root.call("raise", overlay_->box);
}

void MainWindow::bind_key(const std::string& event, const std::function<std::string()>& fn) {
  // One binding on "." for each form of the key that tk::key_cases gives for the event, all kept
  // in bindings_.
  for (const auto& e : tk::key_cases(event)) bindings_.push_back(root.bind(".", e, {}, fn, true));
}

void MainWindow::theme_applied(const themes::ThemePtr& theme) {
  // Setting the variable ticks the matching View menu item; then every part that draws in theme
  // colours is told, including pages made on demand when they exist.
  theme_var_.set(theme->name);
  title_tint::set_colours(theme->colour("bg"), theme->colour("fg"));
  status.restyle(*theme);
  for (const auto& v : views()) v->restyle(theme);
  if (merge) merge->restyle(theme);
  if (prefs) prefs->refresh_themes();
  if (gallery) gallery->refresh();
}

void MainWindow::fit_to_content() {
  if (!root.alive()) return;
  // Fits to the main view's largest size when it has a frame, else to what Tk asks for.
  fit_to(vtr && !vtr->frame().empty() ? vtr->largest_size() : std::nullopt);
}

// Example: the window asks 900x600 and the main view asks 700x400 of that but needs 900x500 at
// most, so the window wants 1100x700, capped to the screen. That becomes the minimum size, and the
// window is resized only when smaller, so a fit only grows it.
void MainWindow::fit_to(std::optional<std::pair<int, int>> largest) {
  if (!root.alive()) return;
  const auto num = [this](const char* what, const std::string& w) {
    return static_cast<int>(root.call("winfo", what, w).to_int());
  };
  last_largest_ = largest;
  if (merge) merge->fit_panels();
  // idletasks makes Tk compute the requested sizes read next.
  root.call("update", "idletasks");
  int want_w = num("reqwidth", ".");
  int want_h = num("reqheight", ".");
  fitted_merge_ = merge_page_showing();
  if (fitted_merge_) {
    // The merge page needs only its own room: the notebook asks for that of
    // its largest page, which may be another one.
    int page_w = 0, page_h = 0;
    for (const auto& page : root.call(notebook, "tabs").to_list()) {
      page_w = std::max(page_w, num("reqwidth", page));
      page_h = std::max(page_h, num("reqheight", page));
    }
    // The notebook asks for its largest page; taking that off and adding the merge frame's own
    // request sizes the window for the merge page alone.
    want_w += num("reqwidth", merge->frame) - page_w;
    want_h += num("reqheight", merge->frame) - page_h;
  } else if (largest && vtr && !vtr->frame().empty()) {
    want_w += std::max(0, largest->first - num("reqwidth", vtr->frame()));
    want_h += std::max(0, largest->second - num("reqheight", vtr->frame()));
  }
  // Within the screen, leaving room for the menu bar and the window's frame.
  want_w = std::min(want_w, num("screenwidth", "."));
  want_h = std::min(want_h, num("screenheight", ".") - SCREEN_MARGIN);
  root.call("wm", "minsize", ".", want_w, want_h);
  int w = 0, h = 0;
  if (root.call("winfo", "ismapped", ".").to_bool()) {
    w = num("width", ".");
    h = num("height", ".");
  } else if (std::sscanf(root.call("wm", "geometry", ".").str().c_str(), "%dx%d", &w, &h) != 2) {
    w = h = 0;
  }
  if (w < want_w || h < want_h)
    root.call("wm", "geometry", ".", fmt::format("{}x{}", std::max(w, want_w), std::max(h, want_h)));
}

void MainWindow::build_welcome(bool selected) {
  // The Home page's buttons call back into the window; set_summary is empty while no SET A is
  // open.
  welcome_ = std::make_shared<welcome::WelcomeScreen>(
      root, home,
      welcome::WelcomeOptions{
          .open_set = [this] { ask_open(SIDE_A); },
          .open_source = [this] { ask_open(SIDE_B); },
          .show_set = [this] { root.call(notebook, "select", content); },
          .settings = [this] { show_settings(); },
          .set_summary = [this] { return session.get(SIDE_A) ? summary_text(*session.get(SIDE_A)) : std::string(); },
          .target_summary = [this] { return "Target keyboard: " + layouts::target_label_for(target_model); }});
  // Inserted at index 0, so Home is the first tab whatever pages exist already.
  root.call(notebook, "insert", 0, home, "-text", "Home");
  if (selected) root.call(notebook, "select", home);
}

void MainWindow::build_menus() {
  menubar = ".menubar";
  const std::string file = menubar + ".file";
  const std::string view = menubar + ".view";
  const std::string tools = menubar + ".tools";
  // The bar goes on the window while its menus are empty: the window shows a
  // copy of the bar and its menus, made item by item when the bar goes on,
  // while items added later reach the copies at once.
  root.call("menu", menubar, "-tearoff", 0);
  // Each cascade menu starts empty; fill_menus adds the items.
  for (const auto& [menu, label] : {std::pair{file, "File"}, {view, "View"}, {tools, "Tools"}}) {
    root.call("menu", menu, "-tearoff", 0);
    root.call(menubar, "add", "cascade", "-label", label, "-underline", 0, "-menu", menu);
  }
  root.call(".", "configure", "-menu", menubar);
}

void MainWindow::fill_menus() {
  // Filled once only: an early window calls this from finish_build, a normal one from build.
  if (menus_filled_) return;
  menus_filled_ = true;
  const std::string file = menubar + ".file";
  const std::string view = menubar + ".view";
  root.call(file, "add", "command", "-label", "Open SET…", "-accelerator", "Ctrl+O", "-command",
            command([this] { ask_open(SIDE_A); }));
  root.call(file, "add", "command", "-label", "Open source SET…", "-command", command([this] { ask_open(SIDE_B); }));
  root.call(file, "add", "command", "-label", "Merge SETs", "-command", command([this] { show_merge(); }));
  root.call(file, "add", "separator");
  root.call(file, "add", "command", "-label", "Save SET", "-accelerator", "Ctrl+S", "-command",
            command([this] { save_set(SIDE_A); }));
  root.call(file, "add", "separator");
  root.call(file, "add", "command", "-label", "Close SET", "-command", command([this] { close_set(SIDE_A); }));
  root.call(file, "add", "command", "-label", "Close source SET", "-command",
            command([this] { close_set(SIDE_B); }));
  root.call(file, "add", "separator");
  root.call(file, "add", "command", "-label", "Quit", "-accelerator", "Ctrl+Q", "-command",
            command([this] { quit(); }));

  // One radio item per theme, all on theme_var_, so the ticked item follows whatever theme
  // theme_applied last set.
  for (const auto& name : themes::theme_names())
    root.call(view, "add", "radiobutton", "-label", name, "-value", name, "-variable", theme_var_.name(), "-command",
              command([this, name] { set_theme(name); }));
  root.call(view, "add", "separator");
  root.call(view, "add", "command", "-label", "Settings…", "-command", command([this] { show_settings(); }));
  root.call(view, "add", "command", "-label", READING_PROBLEMS_ITEM, "-command",
            command([this] { show_reading_problems(); }));
  build_tools_menu();
}

void MainWindow::build_tools_menu() {
  const std::string tools = menubar + ".tools";
  root.call(tools, "add", "command", "-label", "Copy Options…", "-command", command([this] { copy_prefs(); }));
  root.call(tools, "add", "command", "-label", "Check Sample Size of the Selection", "-command",
            command([this] { check_sample_size(); }));
  root.call(tools, "add", "separator");
  const std::string cats = tools + ".cats";
  root.call("menu", cats, "-tearoff", 0);
  // One item per category in models::CATEGORIES, each copying that category from the source SET.
  root.call(tools, "add", "cascade", "-label", "Copy Category from the Source SET", "-menu", cats);  // empty, as above
  for (auto cat : models::CATEGORIES)
    root.call(cats, "add", "command", "-label", models::cat_label(cat), "-command",
              command([this, c = std::string(cat)] { copy_category(c); }));
  root.call(tools, "add", "command", "-label", "Copy the Entire Source SET…", "-command",
            command([this] { copy_entire_set(); }));
  root.call(tools, "add", "separator");
  root.call(tools, "add", "command", "-label", "PCM and sample manager…", "-command",
            command([this] { open_pcm_manager(); }));
  // The check item and copy code share the related variable, so the tick is the setting;
  // _related_ticked runs after each change.
  root.call(tools, "add", "checkbutton", "-label", "Copy Related USER Sounds", "-variable", related.name(),
            "-command", command([this] { _related_ticked(); }));
}

void MainWindow::build_toolbar() {
  toolbar_ = ".toolbar";
  target_combo_ = toolbar_ + ".target";
  root.call("frame", toolbar_, "-padx", 10, "-pady", 6);
  root.call("label", toolbar_ + ".label", "-text", "TARGET KEYBOARD");
  std::vector<std::string> labels;
  for (const auto& row : layouts::target_rows()) labels.push_back(row.label);
  // Read-only, so only a listed label can be chosen; the chooser shows the label of the target
  // model.
  root.call("ttk::combobox", target_combo_, "-state", "readonly", "-width", 38, "-values", tk::Word(labels),
            "-textvariable", target_var_.name());
  root.call("pack", toolbar_ + ".label", "-side", "left", "-padx", tk::Word::List{0, 8});
  root.call("pack", target_combo_, "-side", "left");
  root.call("pack", toolbar_, "-side", "top", "-fill", "x");
  // The chosen label is turned back into the model of the first row with that label; a label
  // matching no row changes nothing.
  bindings_.push_back(root.bind(target_combo_, "<<ComboboxSelected>>", {}, [this] {
    const std::string label = target_var_.get();
    for (const auto& row : layouts::target_rows())
      if (row.label == label) return change_target(row.model);
  }));
  sync_target_chooser();
}

void MainWindow::sync_target_chooser() {
  const auto rows = layouts::target_rows();
  std::string shown;
  // The last row whose model equals the target wins.
  for (const auto& row : rows)
    if (row.model == target_model) shown = row.label;
  // A model without a row of its own shows the row of the same keyboard (the
  // layouts are looked up only then: the window's first draw needs none).
  if (shown.empty()) {
    // Without an exact row, the first row whose model has the same target label is shown; with
    // none, the chooser is left blank.
    const std::string wanted = layouts::target_label_for(target_model);
    for (const auto& row : rows)
      if (layouts::target_label_for(row.model) == wanted) {
        shown = row.label;
        break;
      }
  }
  target_var_.set(shown);
}

// ------------------------------------------------------------------ views

void MainWindow::add_view(const std::shared_ptr<SideView>& view) {
  // A null view is ignored; expired entries are dropped on each add, and the same view added twice
  // is drawn twice.
  if (!view) return;
  views_.erase(std::remove_if(views_.begin(), views_.end(), [](const auto& w) { return w.expired(); }), views_.end());
  views_.push_back(view);
}

std::vector<std::shared_ptr<SideView>> MainWindow::views(std::string_view side) const {
  std::vector<std::shared_ptr<SideView>> out;
  // An empty side gives every live view.
  for (const auto& w : views_)
    if (auto v = w.lock(); v && (side.empty() || v->side() == side)) out.push_back(v);
  return out;
}

// ------------------------------------------------------------------ actions

bool MainWindow::run_guarded(std::string_view title, const std::function<void()>& action) {
  const std::string t(title);
  try {
    action();
    return true;
  } catch (const OperationError& e) {
    logger()->info("{}: {}", t, e.what());
    dialogs().show_error(t, e.what(), ".");
  } catch (const std::exception& e) {
    logger()->error("unexpected error in '{}': {}", t, e.what());
    dialogs().show_error(t, fmt::format("Something went wrong: {}", e.what()), ".");
  } catch (...) {
    logger()->error("unexpected error in '{}' (not a standard exception)", t);
    dialogs().show_error(t, "Something went wrong (an unknown error).", ".");
  }
  return false;
}

void MainWindow::_refresh(std::optional<std::string_view> side) {
  // With no side, every view is redrawn; the Home page's text is refreshed each time.
  for (const auto& v : views(side ? *side : std::string_view())) v->render();
  if (welcome_) welcome_->refresh_text();
}

std::shared_ptr<SetStore> MainWindow::ensure_set(std::string_view side) {
  // A new SET A takes the target keyboard's model; a new SET B starts with none.
  return session.ensure_set(side, side == SIDE_A ? std::string_view(target_model) : std::string_view());
}

bool MainWindow::ask_open(std::string_view side) {
  const std::string title = side == SIDE_B ? "Open source SET" : "Open SET";
  bool opened = false;
  run_guarded(title, [&] {
    // Unsaved changes on the side are confirmed before the folder dialog is shown, not after.
    if (session.is_dirty(side) &&
        !dialogs().ask_yes_no(title, fmt::format("{} has unsaved changes.\n\nOpen another SET and discard them?",
                                                  side_name(side)),
                              "."))
      return;
    const auto folder = dialogs().choose_folder(
        {.title = side == SIDE_B ? "Choose the SET folder to copy from" : "Choose a SET folder",
         .initial_dir = dialog_recall::last_dir(SET_DIALOG),
         .parent = "."});
    // A cancelled or empty folder choice ends the action with opened still false.
    if (!folder || folder->empty()) return;
    if (options_.load_in_background) {
      // In background mode opened means that the load started, not that the SET is open; the merge
      // page then shows while the source SET is still loading.
      opened = begin_open(side, *folder);
      return;
    }
    load_into(side, *folder);
    opened = true;
  });
  // A source SET is opened to copy from it: the merge page shows both SETs.
  if (opened && side == SIDE_B) show_merge();
  return opened;
}

bool MainWindow::open_set(std::string_view side, const std::string& folder) {
  // Always reads the folder at once, whatever load_in_background says.
  return run_guarded(side == SIDE_B ? "Open source SET" : "Open SET", [&] { load_into(side, folder); });
}

bool MainWindow::begin_open(std::string_view side, const std::string& folder) {
  const std::string title = side == SIDE_B ? "Open source SET" : "Open SET";
  return run_guarded(title, [&] {
    const std::string key(side);
    // One load per side: an open on a side that is still loading stops that load and keeps its job
    // in stopped_loads_ until its thread has ended.
    if (const auto it = loads_.find(key); it != loads_.end()) {
      // The old load is asked to stop and left to end on its own thread.
      logger()->info("a new open stops the load of '{}'", it->second.job->folder());
      it->second.timer.cancel();
      it->second.job->cancel();
      stopped_loads_.push_back(std::move(it->second.job));
      loads_.erase(it);
      // A single reaping timer serves all stopped loads.
      if (!stopped_timer_.pending()) stopped_timer_ = root.after(LOAD_POLL_MS, [this] { reap_stopped_loads(); });
    }
    // The job gets its own copy of the load function, captured by value.
    auto load = options_.load_set;
    auto& slot = loads_[key];
    slot.job = std::make_unique<set_loader::LoadJob>(folder, [load](const std::string& f,
                                                                   const formats::set_reader::LoadOptions& o) {
      return load(f, o);
    });
    // One overlay serves both sides; it is made on first use over the SET page.
    if (!overlay_) overlay_ = std::make_unique<loading::LoadingOverlay>(root, content);
    const std::string name = std::filesystem::path(folder).filename().string();
    overlay_->show(fmt::format("Loading {}", name.empty() ? folder : name), 0, "Reading the folder");
    // The SET's page shows its overlay while it loads (the Home page would
    // hide it; it draws nothing meanwhile).
    if (side == SIDE_A) root.call(notebook, "select", content);
    status.set(fmt::format("Loading SET {}…", name.empty() ? folder : name));
    // The result is always taken by the timer, never inside this call.
    slot.timer = root.after(LOAD_POLL_MS, [this, key] { poll_load(key); });
  });
}

void MainWindow::reap_stopped_loads() {
  // A stopped load whose thread has left its result is joined at once.
  std::erase_if(stopped_loads_, [](const auto& job) { return job->done(); });
  if (!stopped_loads_.empty() && root.alive())
    stopped_timer_ = root.after(LOAD_POLL_MS, [this] { reap_stopped_loads(); });
}

void MainWindow::poll_load(std::string side) {
  // A side whose load was stopped or replaced has no slot, so an old timer does nothing.
  const auto it = loads_.find(side);
  if (it == loads_.end() || !root.alive()) return;
  auto& slot = it->second;
  // Copied now because erasing the slot destroys the job.
  const std::string folder = slot.job->folder();
  const std::string name = std::filesystem::path(folder).filename().string();
  if (!slot.job->done()) {
    const auto progress = slot.job->progress();
    // Redraws only when the progress changed or the overlay is hidden, so a poll that finds
    // nothing new costs no drawing.
    if (progress != slot.shown || !overlay_->visible) {
      overlay_->show(fmt::format("Loading {}", name.empty() ? folder : name), progress.pct,
                     progress.stage.empty() ? "Reading the folder" : progress.stage);
      status.set(fmt::format("Loading SET {}…", name.empty() ? folder : name));
      slot.shown = progress;
    }
    slot.timer = root.after(LOAD_POLL_MS, [this, side] { poll_load(side); });
    return;
  }
  auto outcome = slot.job->take();
  loads_.erase(it);
  // The other side's load, when one runs, goes on showing its progress.
  if (loads_.empty()) {
    overlay_->hide();
    status.set("");
  }
  if (outcome)
    run_guarded(side == SIDE_B ? "Open source SET" : "Open SET", [&] {
      try {
        // A stopped load ends quietly; an OperationError is shown as it is, and any other error is
        // shown with the folder's name.
        if (outcome->error) std::rethrow_exception(outcome->error);
      } catch (const formats::set_reader::LoadStopped&) {
        return;
      } catch (const OperationError&) {
        throw;
      } catch (const std::exception& e) {
        throw OperationError(fmt::format("cannot open SET '{}': {}", folder, e.what()));
      }
      // The window stayed live during the load: changes made meanwhile are not dropped unasked.
      if (session.is_dirty(side) &&
          !dialogs().ask_yes_no(side == SIDE_B ? "Open source SET" : "Open SET",
                                fmt::format("{} has unsaved changes.\n\nReplace it with the SET just loaded ({}) "
                                            "and discard them?",
                                            side_name(side), name),
                                ".")) {
        status.set(fmt::format("SET {} was not opened: {} has unsaved changes", name, side_name(side)), "warn");
        return;
      }
      open_loaded(side, folder, std::move(outcome->set));
    });
  // A load that brought no SET leaves the main view to be built empty.
  if (side == SIDE_A && main_view_waits() && root.alive()) run_guarded("Open SET", [this] { finish_main_view(); });
}

void MainWindow::load_into(std::string_view side, const std::string& folder) {
  std::shared_ptr<SetStore> set;
  try {
    // Default load options; OperationError passes through, any other error gets the folder's name.
    set = options_.load_set(folder, {});
  } catch (const OperationError&) {
    throw;
  } catch (const std::exception& e) {
    throw OperationError(fmt::format("cannot open SET '{}': {}", folder, e.what()));
  }
  open_loaded(side, folder, std::move(set));
}

void MainWindow::open_loaded(std::string_view side, const std::string& folder, std::shared_ptr<SetStore> set) {
  // A null SET, a folder with no banks and no samples, or banks none of which can be read (with no
  // samples) is refused before the session changes. Example: three unreadable banks and no samples
  // give "none of its 3 banks can be read" and the first read problems.
  if (!set) throw OperationError(fmt::format("cannot open SET '{}'", folder));
  for (const auto& w : set->warnings) logger()->warn("{}: {}", set->name, w);
  if (set->banks.empty() && set->samples.empty())
    throw OperationError(fmt::format(
        "cannot open SET '{}': the folder holds no banks (STYLE, PERFORM, PAD or SOUND) and no samples.{}", folder,
        set->warnings.empty() ? "" : "\n\n" + listed(set->warnings, MAX_LISTED_WARNINGS)));
  const bool readable = std::any_of(set->banks.begin(), set->banks.end(), [](const auto& b) { return !b->error; });
  if (!readable && set->samples.empty())
    throw OperationError(fmt::format("cannot open SET '{}': none of its {} can be read.\n\n{}", folder,
                                     plural(static_cast<int64_t>(set->banks.size()), "bank", "banks"),
                                     listed(set->warnings, MAX_LISTED_WARNINGS)));

  // The new SET replaces the side's old one.
  session.sets[std::string(side)] = set;
  // The dialog's remembered folder is the SET's root, or the chosen folder when the SET has none.
  dialog_recall::remember(SET_DIALOG, set->root.empty() ? folder : set->root);
  // A SET A with a model moves the target to the first row with the same keyboard label; with no
  // such row, the target stays as it was.
  if (side == SIDE_A && !set->model.empty()) {
    const std::string wanted = layouts::target_label_for(set->model);
    for (const auto& row : layouts::target_rows())
      if (layouts::target_label_for(row.model) == wanted) {
        target_model = row.model;
        break;
      }
    sync_target_chooser();
  }
  // An early window whose main view still waits builds it for this SET; otherwise the side's views
  // drop their selection, take the model's layout and redraw.
  if (side == SIDE_A && main_view_waits()) {
    finish_main_view();  // built for this SET, and drawn
  } else {
    for (const auto& v : views(side)) {
      v->reset_selection();
      v->set_layout_for_model();
      v->render();
    }
  }
  if (side == SIDE_A)
    for (const auto& v : views(SIDE_B)) v->render();  // a source view may follow the target

  if (welcome_) welcome_->refresh_text();
  // Shows the SET page after an open of A, unless the merge page is on show.
  if (side == SIDE_A && !merge_page_showing()) root.call(notebook, "select", content);
  logger()->info("opened SET {} on side {} ({} banks, {} entries, {} warnings)", set->name, side, set->banks.size(),
                 entry_count(*set), set->warnings.size());
  std::string text = summary_text(*set);
  // A SET with read problems gets a warning status and a box listing up to eight of them;
  // otherwise an "ok" status.
  if (!set->warnings.empty()) {
    text += fmt::format(" — {} while reading (View ▸ {})",
                        plural(static_cast<int64_t>(set->warnings.size()), "problem", "problems"),
                        READING_PROBLEMS_ITEM);
    status.set(text, "warn");
    dialogs().show_warning(side == SIDE_B ? "Open source SET" : "Open SET",
                           fmt::format("{} opened, but not all of it could be read:\n\n{}\nView ▸ {} lists them "
                                       "again, with the log file.",
                                       set->name, listed(set->warnings, MAX_LISTED_WARNINGS), READING_PROBLEMS_ITEM),
                           ".");
  } else {
    status.set(text, "ok");
  }
}

std::string MainWindow::summary_text(const SetStore& set) const {
  // Example: "SET X (display model): 4 banks, 120 entries"; the model part is left out when the
  // SET has none.
  return fmt::format("SET {}{}: {}, {}", set.name,
                     set.model.empty() ? "" : fmt::format(" ({})", layouts::display_model(set.model)),
                     plural(static_cast<int64_t>(set.banks.size()), "bank", "banks"),
                     plural(entry_count(set), "entry", "entries"));
}

bool MainWindow::save_set(std::string_view side) {
  return run_guarded("Save SET", [&] {
    auto set = session.require(side);
    formats::set_reader::SaveOptions opts;
    // Only a SET without a folder asks where to go; one with a folder is saved in place with
    // default options.
    if (set->root.empty()) {
      // A KST-type SET or a model of group 5 is written as ".KST", any other as ".SET"; ensure_ext
      // adds the extension to the chosen name.
      const std::string ext = set->is_kst() || models::model_group(set->model) == 5 ? ".KST" : ".SET";
      const auto path = dialogs().save_file({.title = "Save SET as",
                                             .initial_dir = dialog_recall::last_dir(SET_DIALOG),
                                             .initial_file = dialog_recall::ensure_ext(
                                                 dialog_recall::save_name(set->root, set->name), ext),
                                             .parent = "."});
      if (!path || path->empty()) return;
      const std::filesystem::path folder = dialog_recall::ensure_ext(*path, ext);
      std::error_code ec;
      // A file under the chosen name stops the save; a folder that exists and holds files needs a
      // yes first, while an empty one is used as it is.
      if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec))
        throw OperationError(fmt::format("cannot save SET to '{}': a file of that name is in the way", folder.string()));
      if (std::filesystem::is_directory(folder, ec) && !std::filesystem::is_empty(folder, ec) &&
          !dialogs().ask_yes_no("Save SET as",
                                fmt::format("The folder '{}' already exists and is not empty.\n\nWrite the SET "
                                            "into it? Files it replaces are backed up first.",
                                            folder.string()),
                                "."))
        return;
      opts.folder = folder;
    }
    formats::set_reader::SaveResult result;
    try {
      result = options_.save_set(*set, opts);
    } catch (...) {
      // A save that failed part-way has written some banks: show them as they are now.
      _refresh(side);
      throw;
    }
    for (const auto& w : result.warnings) logger()->warn("save {}: {}", set->name, w);
    if (!set->root.empty()) dialog_recall::remember(SET_DIALOG, set->root);
    _refresh(side);
    // "nothing had changed" when no file was written or removed; otherwise counts of both, and
    // save warnings turn the status to "warn".
    std::string text =
        result.written.empty() && result.removed.empty()
            ? fmt::format("Saved SET {}: nothing had changed", set->name)
            : fmt::format("Saved SET {}: {} written{}", set->name,
                          plural(static_cast<int64_t>(result.written.size()), "file", "files"),
                          result.removed.empty() ? "" : fmt::format(", {} removed", result.removed.size()));
    if (!result.warnings.empty()) {
      text += fmt::format(" — {} (see the log)", plural(static_cast<int64_t>(result.warnings.size()), "warning",
                                                         "warnings"));
      status.set(text, "warn");
    } else {
      status.set(text, "ok");
    }
  });
}


bool MainWindow::report_start_errors() { return report_start_errors(layouts::catalogue_error()); }

// Returns whether there was an error to report; it is logged, shown in a box and left in the
// status line.
bool MainWindow::report_start_errors(const std::optional<std::string>& catalogue_error) {
  if (!catalogue_error) return false;
  logger()->error("layout catalogue: {}", *catalogue_error);
  dialogs().show_error(std::string(APP_TITLE),
                       fmt::format("The keyboard layouts could not be built:\n\n{}\n\nEvery keyboard is shown with "
                                   "the generic layout until this is mended.",
                                   *catalogue_error),
                       ".");
  status.set("The keyboard layouts could not be built: every keyboard is shown with the generic layout", "warn");
  return true;
}

void MainWindow::open_pcm_manager() {
  run_guarded("PCM manager", [&] {
    // A tool path from the options takes the place of the extension's own path.
    const auto tool = options_.pcm_tool.empty() ? pcm_launcher::ext_path() : options_.pcm_tool;
    // A missing tool or missing dependencies stop the launch with their messages before any
    // process starts.
    if (const auto why = pcm_launcher::tool_missing(tool); !why.empty()) throw OperationError(why);
    const auto missing = pcm_launcher::deps_missing();
    if (!missing.empty()) throw OperationError(pcm_launcher::deps_message(missing));
    const auto set = session.get(SIDE_A);
    const auto tier = mem_tier_of(SIDE_A);
    // A memory tier of -1 is passed when side A has none set.
    const pcm_launcher::LaunchOptions launch{
        .set_root = set ? set->root : "", .target = target_model, .mem_tier = tier ? *tier : -1};
    try {
      // A launcher in the options replaces the real launch; a system_error from either becomes an
      // OperationError shown in a box.
      auto child = options_.launch_pcm ? options_.launch_pcm(launch) : pcm_launcher::launch(launch);
      pcm_children_.push_back({std::move(child), std::chrono::steady_clock::now()});
    } catch (const std::system_error& e) {
      throw OperationError(e.what());
    }
    status.set("Started the PCM and sample manager", "ok");
    // One reaping timer for all children, started only when none is pending.
    if (!reap_timer_.pending()) reap_timer_ = root.after(REAP_MS, [this] { reap_children(); });
  });
}

void MainWindow::reap_children() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(pcm_children_, [&](PcmChild& child) {
    // A child still running stays; an ended one is dropped, with a warning when early_end_message
    // finds its exit status and run time worth one.
    if (!child.process.poll()) return false;
    const double seconds = std::chrono::duration<double>(now - child.started).count();
    if (const auto text = pcm_launcher::early_end_message(child.process.exit_status(), seconds)) {
      logger()->warn("{}", *text);
      status.set(*text, "warn");
    }
    return true;
  });
  // Reaps every second while any child runs and the interpreter lives.
  if (!pcm_children_.empty() && root.alive()) reap_timer_ = root.after(REAP_MS, [this] { reap_children(); });
}

void MainWindow::quit() {
  for (std::string_view side : {SIDE_A, SIDE_B}) {
    if (!session.is_dirty(side)) continue;
    // For each side with changes: cancel stops the quit, yes saves first, no goes on without
    // saving.
    const auto answer = dialogs().ask_yes_no_cancel(
        "Quit", fmt::format("{} has unsaved changes.\n\nSave them before quitting?", side_name(side)), ".");
    if (!answer) return;
    if (*answer && !save_set(side)) return;
    // save_set also returns true when its folder dialog was cancelled, so the side's changes are
    // checked again.
    if (*answer && session.is_dirty(side)) return;  // the save was cancelled
  }
  // The exit handler is dropped before "." is destroyed.
  root.set_exit_handler(nullptr);
  if (root.alive()) root.call("destroy", ".");
}

void MainWindow::set_mem_tier(std::string_view side, int mb, std::string_view os_hint) {
  // Kept per side with its OS hint; only that side's views redraw their memory display.
  mem_tier[std::string(side)] = mb;
  mem_os_hint[std::string(side)] = std::string(os_hint);
  for (const auto& v : views(side)) v->refresh_memory();
}

void MainWindow::change_target(std::string_view model) {
  // An empty model only puts the chooser back to the current target.
  if (model.empty()) {
    sync_target_chooser();
    return;
  }
  target_model = std::string(model);
  sync_target_chooser();
  // Only side A's views follow the target; side B has its own model (change_target_b).
  for (const auto& v : views(SIDE_A)) {
    v->set_layout_for_model();
    v->render();
  }
  status.set(fmt::format("Target keyboard: {}", target_var_.get().empty() ? target_model : target_var_.get()));
}

void MainWindow::change_target_b(std::string_view model) {
  auto set = session.get(SIDE_B);
  if (!set || model.empty()) return;
  // The source SET and every bank in it take the new model; with no SET B or no model, nothing
  // changes.
  set->model = std::string(model);
  for (const auto& bank : set->banks) bank->model = set->model;
  for (const auto& v : views(SIDE_B)) {
    v->set_layout_for_model();
    v->render();
  }
}

void MainWindow::set_theme(std::string_view name) {
  run_guarded("Theme", [&] {
    const auto theme = themes::apply_theme(root, std::optional<std::string_view>(name));
    theme_applied(theme);
    // Kept for the next start; the switch itself stands when the store fails.
    try {
      settings::set_value("theme", theme->name);
    } catch (const std::exception& e) {
      logger()->warn("the theme {} is not kept for the next start: {}", theme->name, e.what());
    }
  });
}

void MainWindow::delete_entries(const TargetFn& target_fn) {
  run_guarded("Delete", [&] {
    // No selection function, no open SET on the target's side, no bank or no entries: an error
    // before the confirmation box.
    if (!target_fn) throw OperationError(T("vtr_select_item"));
    const Target t = target_fn();
    auto set = session.require(t.side);
    if (!t.bank || t.entries.empty()) throw OperationError(T("vtr_select_item"));
    const std::string what = t.entries.size() == 1 ? fmt::format("\"{}\"", t.entries.front()->label())
                                                   : fmt::format("{} entries", t.entries.size());
    if (!dialogs().ask_yes_no("Delete",
                              fmt::format("Delete {} from {}?\n\nNothing changes on disk until you save the SET.",
                                          what, t.bank->filename),
                              "."))
      return;
    std::vector<set_store::BankEntry> related;
    // Deletes in memory only and collects the related sounds that went with the entries, which the
    // status then counts.
    const int n = operations::delete_entries(*set, *t.bank, t.entries, {.removed_related = &related});
    _refresh(t.side);
    std::string also;
    if (!related.empty()) also = fmt::format(" and {} that nothing uses any more", plural(static_cast<int64_t>(related.size()), "related sound", "related sounds"));
    status.set(fmt::format("Deleted {} from {}{} (not on disk until saved)", plural(n, "entry", "entries"),
                           t.bank->filename, also),
               "ok");
  });
}

std::optional<int> MainWindow::mem_tier_of(std::string_view side) const {
  auto it = mem_tier.find(side);
  // A tier of 0 or below counts as not set.
  if (it == mem_tier.end() || it->second <= 0) return std::nullopt;
  return it->second;
}

void MainWindow::rename(const TargetFn& target_fn) {
  run_guarded("Rename", [&] {
    if (!target_fn) throw OperationError(T("vtr_select_item"));
    const Target t = target_fn();
    auto set = session.require(t.side);
    if (!t.bank || t.entries.empty()) throw OperationError(T("vtr_select_item"));
    // Only single-entry selections can be renamed.
    if (t.entries.size() > 1) throw OperationError("Select a single entry to rename.");
    const auto& e = t.entries.front();
    const auto answer = dialogs().ask_text(
        {.title = "Rename",
         .prompt = fmt::format("New name for \"{}\" (slot {} of {}):", e->label(), e->slot, t.bank->filename),
         .initial = e->name,
         .parent = "."});
    if (!answer) return;
    // The name is trimmed; an empty result, or any byte below 0x20 or equal to 0x7f, is refused.
    const std::string name = text::trim(*answer);
    if (name.empty()) throw OperationError("The name cannot be empty.");
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
      throw OperationError("The name cannot hold control characters (line breaks, tabs and the like).");
    // An unchanged name does nothing: the bank is not marked changed.
    if (name == e->name) return;
    const std::string before = e->name;
    e->name = name;
    // The KORF record, when the entry has one, takes the same name, and the slot is marked changed
    // in its bank.
    if (e->korf) e->korf->name = name;
    t.bank->dirty = true;
    set->mark(*t.bank, {e->slot});
    _refresh(t.side);
    status.set(fmt::format("Renamed \"{}\" to \"{}\" (not on disk until saved)", before, name), "ok");
  });
}

void MainWindow::where_used(const TargetFn& target_fn) {
  run_guarded("Where used", [&] {
    if (!target_fn) throw OperationError(T("vtr_select_item"));
    const Target t = target_fn();
    if (t.entries.empty()) throw OperationError(T("vtr_select_item"));
    auto set = session.require(t.side);
    std::vector<std::string> lines;
    size_t used = 0;
    // One block of lines per entry: a line saying it is unused, or a header with the count
    // followed by one indented line per use; null entries are skipped.
    for (const auto& e : t.entries) {
      if (!e) continue;
      const auto uses = formats::sound_refs::where_used(*set, e);
      if (uses.empty()) {
        lines.push_back(fmt::format("\"{}\" is not used by any entry of {}.", e->label(), set->name));
        continue;
      }
      ++used;
      lines.push_back(fmt::format("\"{}\" is used by {}:", e->label(),
                                  plural(static_cast<int64_t>(uses.size()), "entry", "entries")));
      for (const auto& u : uses)
        lines.push_back(fmt::format("    {} slot {}: \"{}\" ({})", u.bank->filename, u.entry->slot, u.entry->label(),
                                    u.label));
    }
    // One entry gives "is in use" or "is not used"; several give "N of M sounds are in use".
    const std::string summary =
        t.entries.size() == 1
            ? (used ? fmt::format("\"{}\" is in use", t.entries.front()->label())
                    : fmt::format("\"{}\" is not used by any entry", t.entries.front()->label()))
            : fmt::format("{} of {} sounds are in use", used, t.entries.size());
    status.set(summary, "ok");
    dialogs().show_info("Where used", fmt::format("{}", fmt::join(lines, "\n")), ".");
  });
}

PasteResult MainWindow::_paste_with_progress(std::string_view side, const std::shared_ptr<BankFile>& bank,
                                             const PasteOptions& options) {
  auto set = session.require(side);
  if (!bank) throw OperationError(T("vtr_select_target"));
  const Clipboard& clip = session.clipboard;
  if (clip.empty()) throw OperationError("The clipboard is empty: copy entries first.");
  const paste::PasteSpec spec{.target_slot = options.target_slot, .overwrite = options.overwrite};
  PasteResult result;
  int replaced = 0;
  // A paste counts as within the SET when the clipboard's side, folder and name all match the
  // target SET.
  const bool same_set = clip.side == side && clip.set_root == set->root && clip.set_name == set->name;
  if (same_set) {
    // Within one SET the paste is planned first, then applied; `replaced` counts the planned
    // places that replace an entry.
    const auto plan = paste::plan_paste(*set, *bank, clip.entries, spec);
    result.pasted = paste::apply_paste(*set, *bank, plan);
    result.skipped = plan.skipped;
    for (const auto& p : plan.placed) replaced += p.replaced ? 1 : 0;
  } else {
    // From another SET: with the related user sounds, from the SET the
    // entries came from while it is still the one open on their side.
    const auto from_set = session.get(clip.side);
    // Across SETs, related user sounds come from the clipboard's SET only while that very SET is
    // still open on its side and is not the target; otherwise none is passed, only where the
    // entries came from.
    const bool still_open = from_set && from_set != set && from_set->root == clip.set_root &&
                            from_set->name == clip.set_name;
    auto bulk = bulk_copy::paste_across(*set, *bank, clip.entries, spec, still_open ? from_set.get() : nullptr,
                                        {.set_root = clip.set_root, .bank_filename = clip.bank_filename,
                                         .model = clip.model},
                                        options.related);
    result.pasted = std::move(bulk.pasted);
    result.related_sounds = std::move(bulk.related_sounds);
    result.skipped = std::move(bulk.skipped);
    result.warnings = std::move(bulk.warnings);
    replaced = bulk.replaced;
  }
  // Builds the status text but does not redraw; _show_paste does that.
  result.summary = paste_summary(result, replaced, bank->filename, options.target_slot);
  logger()->info("pasted {} entries into {} on side {}", result.pasted.size(), bank->filename, side);
  return result;
}


void MainWindow::_show_paste(const PasteResult& result, std::string_view side) {
  _refresh(side);
  const std::string text =
      !result.summary.empty() ? result.summary : fmt::format("Pasted {}", plural(static_cast<int64_t>(result.pasted.size()), "entry", "entries"));
  // "ok" only when something was pasted and nothing was skipped, warned about or short of RAM;
  // otherwise "warn".
  const bool fine = !result.pasted.empty() && result.skipped.empty() && result.warnings.empty() &&
                    result.ram_short.empty();
  status.set(text, fine ? "ok" : "warn");
}

std::function<void(const std::string&)> MainWindow::_copy_progress(const std::string& text) {
  status.set(text);
  // Each progress line is shown at once: idle tasks are run so the status line redraws while the
  // copy goes on.
  return [this](const std::string& line) {
    status.set(line);
    root.update_idletasks();
  };
}

void MainWindow::_copy_progress_done() {}

void MainWindow::report_section(std::string_view side, std::string_view cat) {
  run_guarded("Report", [&] {
    const auto s = session.get(side);
    if (!s) throw OperationError("Load a SET first.");
    const std::string subject = cat.empty() ? std::string("SET") : models::cat_label(cat);
    const auto path = dialogs().save_file(
        {.title = "Save Report",
         .initial_dir = dialog_recall::last_dir("report"),
         .initial_file = dialog_recall::report_name(s->root.empty() ? s->name : s->root, ".txt", subject + " Report"),
         .default_extension = ".txt",
         .file_types = {{"Text report", {"*.txt"}}, {"HTML report", {"*.html", "*.htm"}}, {"Excel workbook", {"*.xlsx"}}},
         .parent = "."});
    if (!path || path->empty()) return;
    dialog_recall::remember("report", *path);
    // The chosen file's extension picks the kind of report; anything else
    // than HTML or a workbook is the text report.
    const std::string ext = text::ascii_lower(std::filesystem::path(*path).extension().string());
    // An empty category reports the whole SET; export_excel is given no ReportOptions, so the
    // category choice reaches only the text and HTML reports.
    const reports::ReportOptions options{.cats = cat.empty() ? reports::Cats{} : reports::Cats{{std::string(cat)}}};
    if (ext == ".html" || ext == ".htm")
      reports::export_html(*s, *path, options);
    else if (ext == ".xlsx")
      reports::export_excel(*s, *path);
    else
      reports::export_txt(*s, *path, options);
    status.set("Report saved: " + *path, "ok");
  });
}
void MainWindow::dk_report(std::string_view) { not_available("Drum-kit report"); }
void MainWindow::export_wavs(std::string_view) { not_available("WAV export"); }
void MainWindow::copy_dialog_transfer() { not_available("Copy from another SET"); }
void MainWindow::new_set_merge_a() {
  run_guarded("New SET", [&] {
    if (session.is_dirty(SIDE_A) &&
        !dialogs().ask_yes_no("New SET",
                              fmt::format("{} has unsaved changes.\n\nStart a new SET and discard them?",
                                          side_name(SIDE_A)),
                              "."))
      return;
    // The old SET A is dropped and ensure_set makes a new, folderless one with the target model;
    // its views are reset and every view redrawn.
    session.close(SIDE_A);
    ensure_set(SIDE_A)->_user_new = true;
    reset_views(SIDE_A);
    _refresh();
    status.set("New SET A: copy entries into it from SET B, then save it.", "ok");
  });
}
void MainWindow::go_home() { root.call(notebook, "select", home); }

std::string MainWindow::reading_problems_text() const {
  std::vector<std::string> lines;
  // Each open side gets a line: a clean read, or a header and one indented line per problem; the
  // log's whereabouts always come last.
  for (const auto side : {SIDE_A, SIDE_B}) {
    const auto set = session.get(side);
    if (!set) continue;
    if (set->warnings.empty()) {
      lines.push_back(fmt::format("SET {} ({}): read without problems.", side, set->name));
      continue;
    }
    lines.push_back(fmt::format("SET {} ({}): {} while reading:", side, set->name,
                                plural(static_cast<int64_t>(set->warnings.size()), "problem", "problems")));
    for (const auto& w : set->warnings) lines.push_back("    " + w);
  }
  if (lines.empty()) lines.emplace_back("No SET is open.");
  const std::string path = log::file_path();
  lines.emplace_back("");
  lines.push_back(path.empty() ? std::string("The log goes to the terminal only: no log file is written.")
                               : "The log file: " + path);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

void MainWindow::show_reading_problems() {
  run_guarded("Problems while Reading", [&] { dialogs().show_info("Problems while Reading", reading_problems_text(), "."); });
}
void MainWindow::show_themes_tab() {
  run_guarded("Themes", [&] {
    // Made on first use; when building it throws, the part of its frame already built is destroyed
    // and the error goes on, so a later call starts afresh.
    if (!gallery) {
      try {
        gallery = std::make_shared<theme_gallery::ThemeGallery>(root, notebook + ".themes",
                                                                [this](const std::string& name) { set_theme(name); });
      } catch (...) {
        root.try_call("destroy", notebook + ".themes");  // what was built of it
        throw;
      }
      root.call(notebook, "add", gallery->frame, "-text", "Themes");
      // A new page is themed at once, as it was not there when the current theme was applied.
      themes::apply_to_widgets(root, gallery->frame, themes::current_theme(root).get());
    }
    root.call(notebook, "select", gallery->frame);
  });
}
void MainWindow::rebuild_for_language() {
  _refresh();
  const std::string code = i18n::get_language();
  std::string name = code;
  // The language's display name when the code is in ALL_LANGUAGES, else the code itself.
  for (const auto& lang : i18n::ALL_LANGUAGES)
    if (lang.code == code) name = lang.name;
  status.set(fmt::format("Interface language: {}", name), "ok");
}

void MainWindow::show_settings(std::string_view tab) {
  run_guarded("Settings", [&] {
    if (!prefs) {
      // The host is made before the page, which keeps a reference to it.
      prefs_host_ = std::make_unique<PrefsLink>(*this);
      try {
        prefs = std::make_shared<prefs_page::PrefsPage>(*prefs_host_, notebook);
      } catch (...) {
        root.try_call("destroy", notebook + ".prefs");  // what was built of it
        throw;
      }
      root.call(notebook, "add", prefs->frame, "-text", "Settings");
    }
    root.call(notebook, "select", prefs->frame);
    // The page is selected and then asked to show `tab`.
    prefs->show(tab);
  });
}
void MainWindow::tool_action(std::string_view tool) { not_available(tool.empty() ? "Tool" : tool); }
void MainWindow::copy_between(grid_view::GridView& source, grid_view::GridView& target, std::string_view title) {
  run_guarded(title.empty() ? "Copy between SETs" : title, [&] {
    // The source side must have a SET and a selection; the target side gets an empty SET when it
    // has none.
    const auto src = session.require(source.side);
    const auto sel = source.selection();
    if (!sel.bank || sel.entries.empty()) throw OperationError(T("vtr_select_item"));
    const auto dst = ensure_set(target.side);
    if (dst == src) throw OperationError("Choose a view of another SET to copy into.");
    const auto bd = target.bank_def();
    if (!bd) throw OperationError(T("vtr_select_target"));
    // Entries go only into a bank of their own category.
    if (target.cat != sel.bank->cat)
      throw OperationError(fmt::format("{} entries go into a bank of the same kind: show that section on both sides.",
                                       models::cat_label(sel.bank->cat)));
    const auto bank = target.bank_for(bd.get(), true);
    if (!bank) throw OperationError(T("vtr_select_target"));
    // The paste starts at the first selected target slot when there is one, and overwrites only
    // when the overwrite option is set.
    const paste::PasteSpec spec{
        .target_slot = target.selected_slots.empty() ? std::nullopt : std::optional<int>(target.selected_slots.front()),
        .overwrite = overwrite.get()};
    // The source SET is always passed, so related sounds can come along when related_for allows it
    // for the bank's category.
    auto bulk = bulk_copy::paste_across(*dst, *bank, sel.entries, spec, src.get(),
                                        {.set_root = src->root, .bank_filename = sel.bank->filename, .model = src->model},
                                        related_for(bank->cat));
    PasteResult result;
    result.pasted = std::move(bulk.pasted);
    result.related_sounds = std::move(bulk.related_sounds);
    result.skipped = std::move(bulk.skipped);
    result.warnings = std::move(bulk.warnings);
    result.summary = paste_summary(result, bulk.replaced, bank->filename, spec.target_slot);
    logger()->info("copied {} entries from side {} into {} on side {}", sel.entries.size(), source.side,
                   bank->filename, target.side);
    _show_paste(result, target.side);
  });
}

void MainWindow::show_merge() {
  run_guarded("Merge SETs", [&] {
    const bool first = !merge;
    if (!merge) {
      merge = std::make_shared<combine_view::CombineView>(*this, notebook);
      root.call(notebook, "add", merge->frame, "-text", "Merge SETs");
      merge->restyle(themes::current_theme(root));
      // Both merge panels are registered as side views, owned by merge_views_ since views_ holds
      // them weakly.
      for (auto* panel : {merge->view_a.get(), merge->view_b.get()}) {
        merge_views_.push_back(std::make_shared<MergePanelView>(*merge, *panel));
        add_view(merge_views_.back());
      }
    }
    root.call(notebook, "select", merge->frame);
    merge->refresh();
    // Two panels side by side ask for more room than the main view; the
    // first time the page shows, the window widens to show both SET names.
    fit_to_content();
    // Only on the page's first showing in a mapped window: width grows to the smaller of 1500 and
    // the screen width, height by what the panels hide up to the screen less the margin, and the
    // window never narrows or shortens here.
    if (first && root.call("winfo", "ismapped", ".").to_bool()) {
      // The page scrolls its panels in a short window; as far as the screen
      // allows, the window grows to show them whole.
      constexpr int MERGE_WIDTH = 1500;
      root.call("update", "idletasks");
      const auto num = [this](const char* what) {
        return static_cast<int>(root.call("winfo", what, ".").to_int());
      };
      const int w = num("width"), h = num("height");
      const int want_w = std::max(w, std::min(MERGE_WIDTH, num("screenwidth")));
      const int want_h = std::max(h, std::min(h + merge->panels_hidden(), num("screenheight") - SCREEN_MARGIN));
      if (want_w != w || want_h != h) root.call("wm", "geometry", ".", fmt::format("{}x{}", want_w, want_h));
    }
  });
}

bool MainWindow::merge_page_showing() { return merge && merge->active(); }

std::pair<grid_view::GridView*, grid_view::GridView*> MainWindow::merge_panels() {
  if (!merge) return {nullptr, nullptr};
  return {merge->view_a.get(), merge->view_b.get()};
}

void MainWindow::merge_paint_kill() {
  if (merge) merge->_paint_kill();
}
// ------------------------------------------------------------ the batch actions' host

void MainWindow::reset_views(std::string_view side) {
  // Drops the selection and picks the model's layout on the side's views but does not redraw them.
  for (const auto& v : views(side)) {
    v->reset_selection();
    v->set_layout_for_model();
  }
}

bool MainWindow::grid_page_showing() {
  // The SET page, wherever it stands among the tabs (Home comes first).
  const auto selected = root.try_call(notebook, "select");
  if (!selected) return false;
  // True only with a main view, its SET page selected and the grid view kind.
  return vtr && selected->str() == content && view_var.get() == "grid";
}

void MainWindow::main_view_key(batch_tools::GridKey key) {
  // Without a main view the key does nothing.
  if (!vtr) return;
  switch (key) {
    case batch_tools::GridKey::copy: return vtr->key_copy();
    case batch_tools::GridKey::paste: return vtr->key_paste();
    case batch_tools::GridKey::escape: return vtr->clear_selection();
    case batch_tools::GridKey::del: return vtr->key_delete();
    case batch_tools::GridKey::cut: return vtr->key_cut();
    case batch_tools::GridKey::rename: return vtr->key_rename();
  }
}

std::string MainWindow::main_view_cat() {
  const Target t = vtr ? vtr->selection_target() : Target{};
  // Defaults to "STY" when nothing with a bank is selected.
  return t.bank ? t.bank->cat : "STY";
}

void MainWindow::check_sample_size() {
  // Needs SET A and a selection in the main view; one entry names the dialog by its label, several
  // by their count.
  _guard("Check Sample Size", [&] {
    const auto s = session.get(SIDE_A);
    if (!s) throw OperationError("Load a SET first.");
    const Target t = vtr ? vtr->selection_target() : Target{};
    if (t.entries.empty()) throw OperationError(T("vtr_select_item"));
    _open_sample_dialog({.s = s,
                         .bank = t.bank,
                         .items = t.entries,
                         .dst = _sample_dst(SIDE_A, s),
                         .title = t.entries.size() == 1 ? t.entries.front()->label()
                                                        : fmt::format("{} items", t.entries.size()),
                         .over = content});
  });
}

}  // namespace vantor::gui::shell
