/*
 * Defines BatchTools' batch actions: copy-option preferences and the Tk switches that mirror them,
 * bank actions on a grid view, sample-size checks, bulk copies from SET B into SET A, closing a
 * SET, reports and the global grid keys. The copy preferences are loaded once into
 * _copy_prefs_state and pushed to operations whenever they change, and related_for reads the
 * master switch and the per-category BoolVars built from them. A sample check whose SET's sample
 * pool is not yet read is parked in sample_pending_ and finished by a timer that polls the pool
 * job. Copies go through _pick_then (optional bank picker), then _run_category or _run_set, then
 * _with_progress and _show_bulk. Most actions run their body inside _guard under a title and
 * report problems by throwing OperationError.
 */
#include "vantor/gui/batch_tools.h"

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "vantor/dialog_recall.h"
#include "vantor/gui/grid_view.h"
#include "vantor/i18n.h"
#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/operations.h"
#include "vantor/safe_io.h"
#include "vantor/text.h"
#include "vantor/tk/dialogs.h"

namespace vantor::gui::batch_tools {
namespace {

using i18n::T;
using operations::OperationError;

// Every debug and info line of this file goes to this one named logger.
std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.batch_tools"); }

// The order of related_map and of the whole-SET bank list.
constexpr std::array<std::string_view, 4> CAT_ORDER = {"STY", "PRF", "PAD", "PCG"};
constexpr int SAMPLE_POLL_MS = 50;  // how often a check waiting for its pool looks again

// A state without the "auto_related" key counts as on, so the master related switch starts ticked
// until a saved state turns it off.
bool auto_related(const copy_prefs::State& st) {
  return !st.contains("auto_related") || copy_prefs::truthy(st["auto_related"]);
}

// A category switch of an effective state: true when the map or the entry is missing.
bool category_on(const copy_prefs::State& eff, std::string_view cat) {
  // An absent, non-object or empty "categories" map turns every category on. For example,
  // {"categories": {"PAD": false}} gives false for PAD and true for STY, which has no entry.
  if (!eff.contains("categories") || !eff["categories"].is_object() || eff["categories"].empty()) return true;
  const auto& cats = eff["categories"];
  const std::string key(cat);
  return !cats.contains(key) || copy_prefs::truthy(cats[key]);
}

// Upper-case model label of a category, used in dialog titles and status lines.
std::string cat_upper(std::string_view cat) { return text::upper(models::cat_label(cat)); }

// Total entries over all banks, summed as int64_t for the confirm texts.
int64_t entry_count(const entry_dialogs::Banks& banks) {
  int64_t n = 0;
  for (const auto& b : banks) n += static_cast<int64_t>(b->entries.size());
  return n;
}

// The title as a file name: runs of characters that file names cannot hold
// become one "_".
std::string clean_title(const std::string& title) {
  std::string clean;
  bool in_run = false;
  for (char c : title) {
    // Each of the nine characters in this list starts or extends a run of bad characters.
    const bool bad = std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
    if (bad && !in_run) clean.push_back('_');
    if (!bad) clean.push_back(c);
    // Remembering the run makes "a//b" give "a_b" and "A/B:C" give "A_B_C".
    in_run = bad;
  }
  // A title that trims to nothing falls back to "report", so the suggested file name is never just
  // " - Sample Size.txt".
  clean = text::trim(clean);
  return clean.empty() ? "report" : clean;
}

}  // namespace

BatchTools::~BatchTools() = default;

// ------------------------------------------------------------ copy options glue

const copy_prefs::State& BatchTools::copy_prefs_state() {
  // Loaded on first use only, and handed to operations at that moment so copies use the saved
  // options even before the dialog is opened.
  if (!_copy_prefs_state) {
    _copy_prefs_state = copy_prefs::load_state();
    operations::set_copy_prefs(*_copy_prefs_state);
  }
  return *_copy_prefs_state;
}

copy_prefs::State BatchTools::apply_copy_prefs(const copy_prefs::State& state, bool persist) {
  // The normalised state is what gets cached, saved and returned, so callers see the same state
  // that operations now holds.
  const auto st = copy_prefs::normalize(state);
  _copy_prefs_state = st;
  if (persist) copy_prefs::save_state(st);
  operations::set_copy_prefs(st);
  try {
    // Failing to set the master switch is only logged; the category switches and the repaint below
    // still run.
    related_switch().set(auto_related(st));
  } catch (const std::exception& e) {
    logger()->debug("master switch not set: {}", e.what());
  }
  auto& vars = rel_vars();
  const auto eff = copy_prefs::effective(st);
  // find never misses here because rel_vars builds exactly one variable for each REL_CATS entry.
  for (auto cat : REL_CATS) vars.find(cat)->second.set(category_on(eff, cat));
  try {
    merge_paint_kill();
  } catch (const std::exception& e) {
    logger()->debug("merge view switch not repainted: {}", e.what());
  }
  return st;
}

// Live preview while the dialog is open: moves the master switch and repaints, but leaves the
// cached state and the saved file alone.
void BatchTools::_copy_prefs_live_auto(bool on) {
  try {
    related_switch().set(on);
    merge_paint_kill();
  } catch (const std::exception& e) {
    logger()->debug("live master switch: {}", e.what());
  }
}

std::map<std::string, tk::BoolVar, std::less<>>& BatchTools::rel_vars() {
  // Built on first use with one BoolVar per REL_CATS category, each starting from the effective
  // preferences; std::less<> lets related_for look one up by string_view.
  if (!_rel_vars) {
    const auto eff = copy_prefs::effective(copy_prefs_state());
    std::map<std::string, tk::BoolVar, std::less<>> vars;
    for (auto cat : REL_CATS) vars.emplace(std::string(cat), tk::BoolVar(root_interp(), category_on(eff, cat)));
    _rel_vars = std::move(vars);
  }
  return *_rel_vars;
}

bool BatchTools::related_for(std::string_view cat) {
  // With the master switch off, every category gives false.
  if (!related_switch().get()) return false;
  // A category outside REL_CATS has no switch of its own and follows the master switch alone.
  if (std::find(REL_CATS.begin(), REL_CATS.end(), cat) == REL_CATS.end()) return true;
  return rel_vars().find(cat)->second.get();
}

bulk_copy::RelatedMap BatchTools::related_map() {
  // Filled in CAT_ORDER, one entry per category, each through related_for.
  bulk_copy::RelatedMap out;
  for (auto cat : CAT_ORDER) out[std::string(cat)] = related_for(cat);
  return out;
}

void BatchTools::copy_prefs() {
  // An earlier dialog still open closes as its close box would (its live
  // master switch goes back).
  if (copy_prefs_dialog && copy_prefs_dialog->is_open()) copy_prefs_dialog->cancel();
  // The dialog gets callbacks into this object rather than a copy of the state, so Apply and the
  // live switch act on the current preferences.
  copy_prefs_dialog = std::make_shared<entry_dialogs::CopyPrefsDialog>(entry_dialogs::CopyPrefsWindow{
      .root = root_interp(),
      .copy_prefs_state = [this] { return copy_prefs_state(); },
      .apply_copy_prefs = [this](const copy_prefs::State& st) { apply_copy_prefs(st); },
      .copy_prefs_live_auto = [this](bool on) { _copy_prefs_live_auto(on); }});
}

void BatchTools::_toggle_related() {
  // Flips the master switch, then runs _related_ticked so whatever depends on the switch follows.
  related_switch().set(!related_switch().get());
  _related_ticked();
}

// ------------------------------------------------------------ bank actions

std::shared_ptr<BankFile> BatchTools::_bank_or_raise(grid_view::GridView& view, const BankDef* bd) {
  // A null bank is turned into an OperationError so the calling guard shows the message instead of
  // the action going on.
  auto bank = view.bank_for(bd);
  if (!bank) throw OperationError("That bank is not in this SET.");
  return bank;
}

void BatchTools::delete_all(grid_view::GridView& view, const BankDef& bd) {
  _guard("Delete all entries", [&] {
    auto bank = _bank_or_raise(view, &bd);
    const std::string text = view.bank_text(bd);
    if (!batch_dialogs().ask_yes_no(
            "Delete all entries",
            fmt::format("Delete ALL {} entries from \"{}\"?\n\nThe bank will remain in the viewer but be empty.\n"
                        "Nothing changes on disk until you Save (the old file is backed up then).",
                        bank->entries.size(), text),
            "."))
      return;
    // The entries are dropped in the session only; the selection is cleared because the selected
    // slots no longer hold entries.
    const int n = session_delete_all(view.side, *bank);
    view.selected_slots.clear();
    _refresh(view.side);
    status_set(fmt::format("Deleted all {} entries from {} (not on disk until saved)", n, bank->filename), "ok");
  });
}

void BatchTools::remove_bank(grid_view::GridView& view, const BankDef& bd) {
  _guard("Remove from viewer", [&] {
    auto bank = _bank_or_raise(view, &bd);
    std::string question = fmt::format("Remove \"{}\" from viewer?\n(Does not delete from disk.)", view.bank_text(bd));
    if (bank->dirty) question += "\n\nIts unsaved changes will be discarded.";
    if (!batch_dialogs().ask_yes_no("Remove from viewer", question, ".")) return;
    // The bank pointer held here keeps the bank's filename readable for the status line after
    // removal.
    session_remove_from_viewer(view.side, bank);
    view.selected_slots.clear();
    _refresh(view.side);
    status_set(fmt::format("Removed {} from the viewer (file on disk untouched; reload the SET to see it again)",
                           bank->filename),
               "ok");
  });
}

void BatchTools::edit_display_name(grid_view::GridView& view, const BankDef& bd, std::optional<std::string> new_name) {
  _guard("Edit display name", [&] {
    auto set = view.s();
    if (!set) throw OperationError("Load a SET first.");
    // A name passed in skips the prompt; cancelling the prompt leaves the names unchanged.
    if (!new_name) {
      new_name = batch_dialogs().ask_text(
          {.title = "Edit Display Name",
           .prompt = "Edit display filename:\n(viewer only — the bank file name on the keyboard cannot change)",
           .initial = view.bank_text(bd),
           .parent = "."});
      if (!new_name) return;
    }
    auto bank = view.bank_for(&bd);
    // Overrides are keyed by the upper-cased file name, taken from the bank when it exists and
    // from the definition otherwise.
    const std::string key = text::upper(bank ? bank->filename : bd.file);
    const std::string stripped = text::trim(*new_name);
    // An empty name or one equal to the default label drops the override, so the default label
    // shows again; "  Pads  " is stored as "Pads".
    if (stripped.empty() || stripped == bd.label)
      set->display_names.erase(key);
    else
      set->display_names[key] = stripped;
    _refresh(view.side);
    status_set(fmt::format("Renamed: {} (display only)", stripped.empty() ? bd.label : stripped), "ok");
  });
}

void BatchTools::create_empty_bank(grid_view::GridView& view, const BankDef& bd) {
  _guard("Create empty bank", [&] {
    // A side with no SET gets one first, so the bank has a SET to be created in.
    if (!view.s()) ensure_set(view.side);
    // With the second argument true, a null result is reported as a bank that cannot be created in
    // this SET.
    auto bank = view.bank_for(&bd, true);
    if (!bank) throw OperationError("That bank cannot be created in this SET.");
    // A virtual bank is marked dirty so a later Save considers it.
    if (bank->is_virtual()) bank->dirty = true;
    view.show_bank(bd.file);
    status_set(fmt::format("Created empty bank {} in SET {} (written when it has entries and you Save)",
                           bank->filename, view.side),
               "ok");
  });
}

// ------------------------------------------------------------ sample sizes

std::shared_ptr<SetStore> BatchTools::_sample_dst(std::string_view side, const std::shared_ptr<SetStore>& s) {
  // From SET B the destination is SET A. From SET A the SET itself is used only when
  // sample_info::_g14 accepts it; otherwise no destination is given.
  std::shared_ptr<SetStore> dst = side == "B" ? session_set("A") : nullptr;
  if (!dst && side == "A" && s && sample_info::_g14(*s)) dst = s;
  return dst;
}

BatchTools::SampleScope BatchTools::_sample_scope(grid_view::GridView& view, std::string_view scope,
                                                   const BankDef* bd) {
  SampleScope out;
  out.s = view.s();
  if (!out.s) throw OperationError("Load a SET first.");
  if (scope == "bank") {
    // Holds the shown bank definition alive while bd points into it.
    grid_view::BankDefPtr shown;
    if (!bd) {
      shown = view.bank_def();
      bd = shown.get();
    }
    out.bank = view.bank_for(bd);
    if (!out.bank || out.bank->entries.empty()) throw OperationError("The bank is empty.");
    out.items = out.bank->sorted_entries();
    out.title = view.bank_text(*bd);
  } else {
    out.bank = view.bank();
    if (out.bank)
      for (int slot : view.selected_slots)
        if (auto e = out.bank->entry_at(slot)) out.items.push_back(e);
    if (out.items.empty()) throw OperationError(T("vtr_select_item"));
    // Title: the item's own label for one item, otherwise "N items".
    out.title = out.items.size() == 1 ? out.items.front()->label() : fmt::format("{} items", out.items.size());
  }
  out.dst = _sample_dst(view.side, out.s);
  out.over = view.frame;
  return out;
}

void BatchTools::_open_sample_dialog(const SampleScope& sc) {
  const std::string root = sc.s ? sc.s->root : "";
  // With no SET root or an already read pool, the dialog opens at once and any earlier wait
  // (timer, pending scope, overlay) is dropped.
  if (root.empty() || pad_samples::pool_ready(root)) {
    sample_timer_.cancel();
    sample_pending_.reset();
    if (sample_overlay_) sample_overlay_->hide();
    _show_sample_dialog(sc);
    return;
  }
  // An existing pool job is reused only when its root has the same key as this SET's root;
  // otherwise a new job starts reading.
  if (!sample_pool_job_ || pad_samples::detail::key(sample_pool_job_->root()) != pad_samples::detail::key(root))
    sample_pool_job_ = std::make_unique<pad_samples::PoolJob>(root);
  const std::string over = sc.over.empty() ? "." : sc.over;
  // The overlay is rebuilt when it would sit over a different parent window.
  if (!sample_overlay_ || sample_overlay_->parent != over) {
    sample_overlay_.reset();
    sample_overlay_ = std::make_unique<loading::LoadingOverlay>(root_interp(), over);
  }
  // A newer request replaces any pending one, so only the last check asked for opens when the pool
  // is ready.
  sample_pending_ = sc;
  sample_overlay_->show(fmt::format("Sample sizes of {}", sc.title), sample_pool_job_->pct(), "Reading the sample pool");
  sample_timer_ = root_interp().after(SAMPLE_POLL_MS, [this] { _poll_sample_pool(); });
}

void BatchTools::_poll_sample_pool() {
  // Nothing pending or no job means the wait was settled elsewhere, so polling stops.
  if (!sample_pending_ || !sample_pool_job_) return;
  if (!sample_pool_job_->done()) {
    // Still reading: the overlay shows the new percentage and the poll is scheduled again.
    sample_overlay_->show(fmt::format("Sample sizes of {}", sample_pending_->title), sample_pool_job_->pct(),
                          "Reading the sample pool");
    sample_timer_ = root_interp().after(SAMPLE_POLL_MS, [this] { _poll_sample_pool(); });
    return;
  }
  // The scope is moved out and the wait state cleared before the dialog opens, so a new check
  // started from it starts fresh.
  const SampleScope sc = std::move(*sample_pending_);
  sample_pending_.reset();
  sample_pool_job_.reset();
  sample_overlay_->hide();
  // Runs under its own guard because the timer calls it outside any caller's guard.
  _guard("Check Sample Size", [&] { _show_sample_dialog(sc); });
}

void BatchTools::_show_sample_dialog(const SampleScope& sc) {
  auto infos = sample_info::items_info(*sc.s, sc.bank.get(), sc.items, sc.dst.get());
  // Closed sample windows are dropped from the list before the new one is added.
  std::erase_if(sample_dialogs_, [](const auto& d) { return !d->is_open(); });
  // The window's Save Report runs under the guard, so a failed write is shown.
  sample_dialog = std::make_shared<entry_dialogs::SampleSizeDialog>(
      root_interp(), sc.s, infos,
      entry_dialogs::SampleSizeOptions{
          .dst = sc.dst, .title = sc.title, .on_save = [this, s = sc.s, infos, dst = sc.dst, title = sc.title] {
            _guard("Save Sample Size report", [&] { _write_sample_report(s, infos, dst, title); });
          }});
  sample_dialogs_.push_back(sample_dialog);
  int64_t n = 0;
  // The status count is the total of report rows over all items.
  for (const auto& info : infos) n += static_cast<int64_t>(info.rows.size());
  status_set(fmt::format("{}: {} user sound(s) linked", sc.title, n));
}

void BatchTools::sample_size(grid_view::GridView& view, std::string_view scope, const BankDef* bd) {
  _guard("Check Sample Size", [&] { _open_sample_dialog(_sample_scope(view, scope, bd)); });
}

void BatchTools::save_sample_report(grid_view::GridView& view, std::string_view scope, const BankDef* bd,
                                    std::optional<std::string> path) {
  _guard("Save Sample Size report", [&] {
    // Works out the same scope and infos as the dialog, but writes the report without opening a
    // window.
    const auto sc = _sample_scope(view, scope, bd);
    const auto infos = sample_info::items_info(*sc.s, sc.bank.get(), sc.items, sc.dst.get());
    _write_sample_report(sc.s, infos, sc.dst, sc.title, path);
  });
}

std::optional<std::string> BatchTools::_write_sample_report(const std::shared_ptr<SetStore>& s,
                                                            const std::vector<sample_info::ItemInfo>& infos,
                                                            const std::shared_ptr<SetStore>& dst,
                                                            const std::string& title, std::optional<std::string> path) {
  // With no path given, the user is asked; only a chosen, non-empty path is remembered as the
  // report folder.
  if (!path) {
    path = batch_dialogs().save_file({.title = "Save Report",
                                      .initial_dir = dialog_recall::last_dir("report"),
                                      .initial_file = clean_title(title) + " - Sample Size.txt",
                                      .default_extension = ".txt",
                                      .file_types = {{"Text report", {"*.txt"}}, {"All files", {"*.*"}}}});
    if (path && !path->empty()) dialog_recall::remember("report", *path);
  }
  // A cancelled or empty choice writes nothing and gives none.
  if (!path || path->empty()) return std::nullopt;
  // Written in one atomic step from the report text; a failure throws to the caller's guard.
  safe_io::atomic_write_bytes(*path, sample_info::report_text(*s, infos, dst.get(), title));
  status_set("Report saved: " + std::filesystem::path(*path).filename().string(), "ok");
  return path;
}

// ------------------------------------------------------------ copies from SET B

void BatchTools::_need_ab(std::string_view need_a_key) {
  // SET B is checked first, so when both SETs are missing the message asks for B.
  if (!session_set("B")) throw OperationError(T("merge_copy_set_need_b"));
  if (!session_set("A")) throw OperationError(T(need_a_key));
}

void BatchTools::_pick_then(std::string title, entry_dialogs::Banks banks, entry_dialogs::BankPickOptions options,
                            std::function<void(const entry_dialogs::Banks&)> run) {
  // Weak pointers record which SETs were open at pick time without keeping a closed SET alive.
  std::weak_ptr<SetStore> a = session_set("A"), b = session_set("B");
  bank_dialog = std::make_shared<entry_dialogs::BankPickDialog>(
      root_interp(), std::move(banks),
      [this, a, b, title = std::move(title), run = std::move(run)](entry_dialogs::Banks chosen) {
        const auto now_a = session_set("A"), now_b = session_set("B");
        // A SET closed, replaced or destroyed since then (lock gives null or a different SET)
        // aborts the copy with a message, and nothing is copied.
        if (!now_a || !now_b || now_a != a.lock() || now_b != b.lock()) {
          _guard(title, [] {
            throw OperationError(
                "SET A or SET B was closed or replaced after the banks were picked. Nothing was copied; "
                "start the copy again.");
          });
          return;
        }
        run(chosen);
      },
      std::move(options));
}

bulk_copy::CopyOptions BatchTools::_copy_options(const std::function<void(const std::string&)>& progress) {
  // Overwrite, related map and progress callback are read at copy time, so changes made while the
  // picker was open apply.
  bulk_copy::CopyOptions o{.overwrite = overwrite_on(), .related = related_map(), .progress_callback = progress};
  // SET A's memory tier is in MB; the int64_t widening keeps large tiers exact, e.g. 512 gives
  // 536870912 bytes. Without a tier ram_limit keeps its default.
  if (auto mb = mem_tier_of("A")) o.ram_limit = int64_t{*mb} * 1024 * 1024;
  return o;
}

bulk_copy::BulkResult BatchTools::_with_progress(
    const std::string& text, const std::function<bulk_copy::BulkResult(const bulk_copy::CopyOptions&)>& copy) {
  auto progress = _copy_progress(text);
  bulk_copy::BulkResult res;
  try {
    res = copy(_copy_options(progress));
  } catch (...) {
    // A failed copy changed nothing; the views are redrawn all the same.
    _copy_progress_done();
    _refresh();
    throw;
  }
  // On success only the progress display is closed; _show_bulk redraws the views afterwards.
  _copy_progress_done();
  return res;
}

void BatchTools::copy_category(std::string_view cat_in, std::string_view which_in, bool confirm, bool pick) {
  const std::string cat(cat_in), which(which_in);
  const std::string label = cat_upper(cat);
  const std::string title = T("merge_copy_cat_all", {{"cat", label}});
  _guard(title, [&] {
    _need_ab("merge_copy_cat_need_a");
    const auto b = session_set("B");
    auto banks = operations::source_banks(*b, cat);
    // "fav" and "user" ask for a subset; an empty subset is reported before the check for no banks
    // at all.
    const bool filtered = which == "fav" || which == "user";
    if (filtered && operations::source_banks(*b, cat, which).empty())
      throw OperationError(T("merge_copy_sty_" + which + "_empty"));
    if (banks.empty()) throw OperationError(T("merge_copy_cat_empty", {{"cat", label}}));
    // The picker opens only for two or more banks; it is offered the full list with the subset (or
    // "all") preselected.
    if (pick && banks.size() >= 2) {
      _pick_then(title, std::move(banks), {.preselect = which.empty() ? "all" : which},
                 [this, cat, confirm](const entry_dialogs::Banks& chosen) { _run_category(cat, chosen, confirm); });
      return;
    }
    // Without the picker the subset replaces the full list.
    if (filtered) banks = operations::source_banks(*b, cat, which);
    _run_category(cat, banks, confirm);
  });
}

std::optional<bulk_copy::BulkResult> BatchTools::_run_category(std::string_view cat_in,
                                                               const entry_dialogs::Banks& banks, bool confirm) {
  const std::string cat(cat_in);
  const std::string label = cat_upper(cat);
  std::optional<bulk_copy::BulkResult> out;
  _guard(T("merge_copy_cat_all", {{"cat", label}}), [&] {
    // Checked again because a picker may call this later, after SETs changed.
    _need_ab("merge_copy_cat_need_a");
    const auto dst = session_set("A"), src = session_set("B");
    // Read now, so the confirm text states the related setting the copy will use.
    const bool rel = related_for(cat);
    if (confirm &&
        !batch_dialogs().ask_yes_no(
            T("merge_copy_cat_confirm_title", {{"cat", label}}),
            T("merge_copy_cat_confirm_py", {{"cat", label},
                                            {"n", entry_count(banks)},
                                            {"banks", static_cast<int64_t>(banks.size())},
                                            {"rel", T(rel ? "merge_copy_cat_rel_on_py" : "merge_copy_cat_rel_off")},
                                            {"src", src->name},
                                            {"dst", dst->name},
                                            {"ow", T(overwrite_on() ? "merge_ow_on" : "merge_ow_off")}}),
            "."))
      return;
    status_set(T("merge_copy_cat_progress", {{"cat", label}}));
    auto res = _with_progress("Copying " + label + " SET B to SET A", [&](const bulk_copy::CopyOptions& o) {
      return session_copy_banks(banks, o);
    });
    _show_bulk(res, T("merge_copy_cat_done", {{"cat", label}, {"n", static_cast<int64_t>(res.pasted.size())}}));
    out = std::move(res);
  });
  // Holds a result only when the copy ran; declining the confirmation or a failure gives none.
  return out;
}

void BatchTools::copy_entire_set(bool confirm, bool pick) {
  const std::string title = T("merge_copy_set_all");
  _guard(title, [&] {
    _need_ab("merge_copy_set_need_a");
    const auto b = session_set("B");
    entry_dialogs::Banks banks;
    // Banks are gathered category by category in CAT_ORDER.
    for (auto cat : CAT_ORDER)
      for (auto& bank : operations::source_banks(*b, cat)) banks.push_back(std::move(bank));
    if (banks.empty()) throw OperationError(T("merge_copy_set_empty"));
    if (pick && banks.size() >= 2) {
      // The picker preselects every bank when the master related switch is on, and none when it is
      // off.
      _pick_then(title, std::move(banks),
                 {.preselect = related_switch().get() ? "all" : "none", .title = title, .grouped = true},
                 [this, confirm](const entry_dialogs::Banks& chosen) { _run_set(chosen, confirm); });
      return;
    }
    _run_set(banks, confirm);
  });
}

std::optional<bulk_copy::BulkResult> BatchTools::_run_set(const entry_dialogs::Banks& banks, bool confirm) {
  std::optional<bulk_copy::BulkResult> out;
  _guard(T("merge_copy_set_all"), [&] {
    _need_ab("merge_copy_set_need_a");
    const auto dst = session_set("A"), src = session_set("B");
    // An empty refusal text means the sample pool can be copied too, and the confirm text says so.
    const std::string why = operations::pool_copy_refusal(*src, *dst);
    const std::string pool = why.empty() ? T("merge_pool_yes_py") : T("merge_pool_no_py", {{"why", why}});
    if (confirm && !batch_dialogs().ask_yes_no(T("merge_copy_set_confirm_title"),
                                               T("merge_copy_set_confirm_py", {{"n", entry_count(banks)},
                                                                               {"src", src->name},
                                                                               {"dst", dst->name},
                                                                               {"pool", pool}}),
                                               "."))
      return;
    status_set(T("merge_copy_set_progress"));
    auto res = _with_progress("Copying SET B to SET A", [&](const bulk_copy::CopyOptions& o) {
      return session_copy_entire_set(banks, o);
    });
    _show_bulk(res, T("merge_copy_set_done_py", {{"n", static_cast<int64_t>(res.pasted.size())},
                                                 {"s", static_cast<int64_t>(res.samples.size())}}));
    out = std::move(res);
  });
  return out;
}

void BatchTools::_show_bulk(const bulk_copy::BulkResult& res, const std::string& msg) {
  _refresh();
  // Warnings, skipped items or a RAM shortfall turn the status and the note box into a warning.
  const bool warn = !res.warnings.empty() || !res.skipped.empty() || res.ram_short.has_value();
  status_set(msg + " — " + res.summary(), warn ? "warn" : "ok");
  if (res.ram_short) batch_dialogs().show_error("KORG Vantor", operations::ram_short_text(*res.ram_short), ".");
  // Notes are listed skipped first, then warnings, then moved items.
  std::vector<std::string> notes = res.skipped;
  notes.insert(notes.end(), res.warnings.begin(), res.warnings.end());
  notes.insert(notes.end(), res.moved.begin(), res.moved.end());
  if (notes.empty()) return;
  std::string text;
  // At most MAX_LISTED_NOTES notes are shown, separated by blank lines.
  for (size_t i = 0; i < notes.size() && i < MAX_LISTED_NOTES; ++i) text += (i ? "\n\n" : "") + notes[i];
  // Nothing is left out without a word.
  if (notes.size() > MAX_LISTED_NOTES)
    text += fmt::format("\n\n… and {} more (see the log)", notes.size() - MAX_LISTED_NOTES);
  // The notes past the limit are written to the log, matching the "… and N more" line.
  for (size_t i = MAX_LISTED_NOTES; i < notes.size(); ++i) logger()->info("copy note: {}", notes[i]);
  if (warn)
    batch_dialogs().show_warning("Copy", text, ".");
  else
    batch_dialogs().show_info("Copy", text, ".");
}

// ------------------------------------------------------------ close, report, keys

void BatchTools::close_set(std::string_view side_in) {
  const std::string side(side_in);
  _guard("Close SET", [&] {
    // With no SET on that side there is nothing to close and nothing is said.
    if (!session_set(side)) return;
    if (session_is_dirty(side) &&
        !batch_dialogs().ask_yes_no("Close SET", "SET " + side + " has unsaved changes. Close it anyway?", "."))
      return;
    session_close(side);
    // After SET A closes, ensure_set is called for side A straight away.
    if (side == "A") ensure_set("A");
    reset_views(side);
    _refresh();
    status_set("SET " + side + " closed");
  });
}

void BatchTools::report_side(std::string_view side) {
  const auto [a, b] = merge_panels();
  grid_view::GridView* view = nullptr;
  // The B panel is used for side B when present; otherwise panel A serves only while the merge
  // page is showing.
  if (side == "B" && b) view = b;
  else if (a && merge_page_showing()) view = a;
  if (view) return report_section(side, view->cat);
  // Without a merge view: the category of the main grid.
  report_section(side, main_view_cat());
}

// Tells whether the widget is a text-entry class, so edit keys go to the text rather than the
// grid.
bool BatchTools::_typing_in(const std::string& widget) {
  if (widget.empty()) return false;
  // A widget Tk cannot answer for counts as not typing.
  const auto cls = root_interp().try_call("winfo", "class", widget);
  if (!cls) return false;
  static const std::set<std::string, std::less<>> TEXT_CLASSES = {"Entry", "TEntry", "Text", "Combobox",
                                                                  "TCombobox", "Spinbox", "TSpinbox"};
  return TEXT_CLASSES.contains(cls->str());
}

bool BatchTools::_grid_active(const std::string& widget) {
  if (_typing_in(widget)) return false;
  try {
    // An error while checking the page counts as the grid not being active.
    return grid_page_showing();
  } catch (const std::exception&) {
    return false;
  }
}

grid_view::GridView* BatchTools::_active_view() {
  const auto [a, b] = merge_panels();
  if (a && merge_page_showing()) {
    auto* v = active_grid_view();
    // On the merge page, the active grid view if it is one of the two panels, otherwise panel A.
    return v && (v == a || v == b) ? v : a;
  }
  return nullptr;  // the main grid, reached through main_view_key
}

std::string BatchTools::grid_key_copy(const std::string& widget) {
  // "" lets Tk go on with other bindings; tk::kBreak stops them once the grid has handled the key.
  if (!_grid_active(widget)) return "";
  main_view_key(GridKey::copy);
  return std::string(tk::kBreak);
}

std::string BatchTools::grid_key_paste(const std::string& widget) {
  if (!_grid_active(widget)) return "";
  main_view_key(GridKey::paste);
  return std::string(tk::kBreak);
}

std::string BatchTools::grid_key_escape(const std::string& widget) {
  // On the merge page Escape clears the active panel's selection and is always consumed, even in a
  // text field.
  if (merge_page_showing()) {
    if (auto* v = _active_view()) v->clear_selection();
    return std::string(tk::kBreak);
  }
  if (!_grid_active(widget)) return "";
  main_view_key(GridKey::escape);
  return std::string(tk::kBreak);
}

std::string BatchTools::grid_key_delete(const std::string& widget) {
  // Typing is checked first, so Delete in a text field edits the text on every page.
  if (_typing_in(widget)) return "";
  if (merge_page_showing()) {
    if (auto* v = _active_view()) v->key_delete();
    return std::string(tk::kBreak);
  }
  if (!_grid_active(widget)) return "";
  main_view_key(GridKey::del);
  return std::string(tk::kBreak);
}

// Shared body of cut and rename; on the merge page the key goes to the active panel, elsewhere to
// the main grid.
std::string BatchTools::_grid_edit_key(const std::string& widget, GridKey key) {
  if (_typing_in(widget)) return "";
  if (merge_page_showing()) {
    if (auto* v = _active_view()) key == GridKey::cut ? v->key_cut() : v->key_rename();
    return std::string(tk::kBreak);
  }
  if (!_grid_active(widget)) return "";
  main_view_key(key);
  return std::string(tk::kBreak);
}

std::string BatchTools::grid_key_cut(const std::string& widget) { return _grid_edit_key(widget, GridKey::cut); }

std::string BatchTools::grid_key_rename(const std::string& widget) { return _grid_edit_key(widget, GridKey::rename); }

void BatchTools::_bind_grid_keys() {
  auto& tk = root_interp();
  // The Tk windowing system decides whether Command bindings and BackSpace-as-Delete are added.
  const bool aqua = tk.call("tk", "windowingsystem").str() == "aqua";
  // Each binding passes %W, the widget that got the key, to the handler, and is kept in
  // grid_bindings_.
  const auto on = [&](const std::string& event, std::string (BatchTools::*fn)(const std::string&)) {
    grid_bindings_.push_back(
        tk.bind(".", event, {"%W"}, [this, fn](const tk::Args& a) { return (this->*fn)(a.empty() ? "" : a[0]); },
                true));
  };
  std::vector<std::string> mods;
  if (aqua) mods.push_back("Command");
  mods.push_back("Control");
  for (const auto& m : mods) {
    // Both letter cases are bound so the shortcut also fires with Shift or Caps Lock.
    on("<" + m + "-c>", &BatchTools::grid_key_copy);
    on("<" + m + "-C>", &BatchTools::grid_key_copy);
    on("<" + m + "-v>", &BatchTools::grid_key_paste);
    on("<" + m + "-V>", &BatchTools::grid_key_paste);
    on("<" + m + "-x>", &BatchTools::grid_key_cut);
    on("<" + m + "-X>", &BatchTools::grid_key_cut);
  }
  on("<F2>", &BatchTools::grid_key_rename);
  on("<Escape>", &BatchTools::grid_key_escape);
  on("<Delete>", &BatchTools::grid_key_delete);
  // On aqua BackSpace also deletes grid entries.
  if (aqua) on("<BackSpace>", &BatchTools::grid_key_delete);
}

}  // namespace vantor::gui::batch_tools
