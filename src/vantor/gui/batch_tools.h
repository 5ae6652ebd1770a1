#pragma once
// The batch actions of the main window: copying whole categories and the
// whole source SET (side "B") into SET A, the one copy options state of the
// window with its related-sounds switches, the bank actions (delete all
// entries, remove from the viewer, display names, empty banks), the sample
// size check and report, closing a SET, side reports and the grid's
// keyboard shortcuts.
//
// The main window includes them by deriving from BatchTools, which is the
// view interface (ViewHost) plus the few members of the window that the
// actions need besides (the pure virtual "host" members below). Everything
// that the actions keep lives in the BatchTools part of the window. Every
// action that reads or changes a SET runs under the window's `_guard`.
//
// Tk thread only.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/bulk_copy.h"
#include "vantor/copy_prefs.h"
#include "vantor/gui/entry_dialogs.h"
#include "vantor/gui/loading.h"
#include "vantor/gui/view_host.h"
#include "vantor/layouts.h"
#include "vantor/pad_samples.h"
#include "vantor/sample_info.h"
#include "vantor/tk/interp.h"

namespace vantor::tk {
class Dialogs;
}

namespace vantor::gui::grid_view {
class GridView;
}

namespace vantor::gui::batch_tools {

using layouts::BankDef;
using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;

// The categories with a related-sounds switch of their own; sounds and drum
// kits ("PCG") follow the master switch alone.
inline constexpr std::array<std::string_view, 3> REL_CATS = {"STY", "PRF", "PAD"};

// At most this many skipped items and warnings are listed after a bulk copy.
inline constexpr size_t MAX_LISTED_NOTES = 14;

// The keyboard commands of a grid view.
enum class GridKey { copy, paste, escape, del, cut, rename };

class BatchTools : public view_host::ViewHost {
 public:
  ~BatchTools() override;

  // ------------------------------------------------ what the window provides

  virtual tk::Dialogs& batch_dialogs() const = 0;
  // The master related-sounds switch (`related`).
  virtual tk::BoolVar& related_switch() = 0;
  // `session.copy_banks`, `session.copy_entire_set`, `session.delete_all`,
  // `session.remove_from_viewer`, `session.is_dirty`, `session.close`.
  virtual bulk_copy::BulkResult session_copy_banks(const entry_dialogs::Banks& banks,
                                                   const bulk_copy::CopyOptions& options) = 0;
  virtual bulk_copy::BulkResult session_copy_entire_set(const entry_dialogs::Banks& banks,
                                                        const bulk_copy::CopyOptions& options) = 0;
  virtual int session_delete_all(std::string_view side, BankFile& bank) = 0;
  virtual void session_remove_from_viewer(std::string_view side, const std::shared_ptr<BankFile>& bank) = 0;
  virtual bool session_is_dirty(std::string_view side) const = 0;
  virtual void session_close(std::string_view side) = 0;
  // The progress display of a bulk copy: shows `text` and gives the callback
  // that the copy reports to; closed by _copy_progress_done.
  virtual std::function<void(const std::string&)> _copy_progress(const std::string& text) = 0;
  virtual void _copy_progress_done() = 0;
  // Forgets the views' tabs, banks and selection of a side whose SET went.
  virtual void reset_views(std::string_view side) = 0;
  // True while the grid page is the one on show (notebook's first page, view
  // mode "grid").
  virtual bool grid_page_showing() = 0;
  // Runs a keyboard command on the main grid view of side A; the category
  // it shows.
  virtual void main_view_key(GridKey key) = 0;
  virtual std::string main_view_cat() = 0;
  // The merge page: whether it shows and its panels (A, B). Without a merge
  // view: false and none.
  virtual bool merge_page_showing() { return false; }
  virtual std::pair<grid_view::GridView*, grid_view::GridView*> merge_panels() { return {nullptr, nullptr}; }
  // The notebook that holds the window's pages ("" without one) and the
  // switch for overwriting busy slots (`overwrite`; null without one).
  virtual std::string pages_notebook() const { return {}; }
  virtual tk::BoolVar* overwrite_switch() { return nullptr; }

  // ------------------------------------------------ copy options glue

  // The window's copy options state: read from the settings once and handed
  // to the copy engine then; later calls give the same state.
  const copy_prefs::State& copy_prefs_state() override;
  // Makes `state` (normalised) the window's state: stores it with `persist`,
  // hands it to the copy engine, sets the master and per-category switches
  // and repaints the merge view's switch. Returns the normalised state.
  copy_prefs::State apply_copy_prefs(const copy_prefs::State& state, bool persist = true) override;
  // The Copy Options dialog's live master switch: sets `related` only.
  void _copy_prefs_live_auto(bool on);
  // The per-category switches ("STY", "PRF", "PAD"), made on first use from
  // the effective state.
  std::map<std::string, tk::BoolVar, std::less<>>& rel_vars();
  // Whether related sounds go with a copy of `cat`: the master switch, and
  // for REL_CATS also the category's own switch.
  bool related_for(std::string_view cat) override;
  // related_for of "STY", "PRF", "PAD" and "PCG".
  bulk_copy::RelatedMap related_map();
  // Opens a new Copy Options dialog over the window.
  void copy_prefs() override;
  // Flips the master switch and carries it into the copy options for this
  // run (not stored), so the switch, the engine and every view agree.
  void _toggle_related();

  std::optional<copy_prefs::State> _copy_prefs_state;
  std::optional<std::map<std::string, tk::BoolVar, std::less<>>> _rel_vars;
  std::shared_ptr<entry_dialogs::CopyPrefsDialog> copy_prefs_dialog;
  std::shared_ptr<entry_dialogs::SampleSizeDialog> sample_dialog;
  std::shared_ptr<entry_dialogs::BankPickDialog> bank_dialog;

  // ------------------------------------------------ bank actions

  // The SET's bank of `bd` in `view`; OperationError when there is none.
  std::shared_ptr<BankFile> _bank_or_raise(grid_view::GridView& view, const BankDef* bd);
  void delete_all(grid_view::GridView& view, const BankDef& bd) override;
  void remove_bank(grid_view::GridView& view, const BankDef& bd) override;
  void edit_display_name(grid_view::GridView& view, const BankDef& bd,
                         std::optional<std::string> new_name = std::nullopt) override;
  void create_empty_bank(grid_view::GridView& view, const BankDef& bd) override;

  // ------------------------------------------------ sample sizes

  struct SampleScope {
    std::shared_ptr<SetStore> s;
    std::shared_ptr<BankFile> bank;
    std::vector<std::shared_ptr<Entry>> items;
    std::shared_ptr<SetStore> dst;
    std::string title;
    std::string over;  // the widget that shows the progress of reading the pool ("": the main window)
  };
  // The items of a check: scope "bank" takes the bank of `bd` (none: the
  // bank on show), any other the view's selection.
  SampleScope _sample_scope(grid_view::GridView& view, std::string_view scope, const BankDef* bd = nullptr);
  // The comparison SET of a check of `side`'s SET `s`.
  std::shared_ptr<SetStore> _sample_dst(std::string_view side, const std::shared_ptr<SetStore>& s);
  void sample_size(grid_view::GridView& view, std::string_view scope = "sel", const BankDef* bd = nullptr) override;
  void save_sample_report(grid_view::GridView& view, std::string_view scope = "sel", const BankDef* bd = nullptr,
                          std::optional<std::string> path = std::nullopt) override;
  // Opens the sample size window of a scope; its Save Report writes the
  // report under the guard "Save Sample Size report". When the SET's sample
  // pool is not read yet, it is read on a thread of its own first, with the
  // loading overlay over the scope's widget showing how far; the window
  // opens once it is read (a second check meanwhile takes the first one's
  // place).
  void _open_sample_dialog(const SampleScope& scope);
  // True while a check waits for its pool to be read.
  bool sample_sizes_pending() const { return sample_pending_.has_value(); }
  // The progress box of such a wait (null before the first).
  const loading::LoadingOverlay* sample_overlay() const { return sample_overlay_.get(); }
  // Writes the report (asking for the path when none is given); the path
  // written, or none when the user cancelled.
  std::optional<std::string> _write_sample_report(const std::shared_ptr<SetStore>& s,
                                                  const std::vector<sample_info::ItemInfo>& infos,
                                                  const std::shared_ptr<SetStore>& dst, const std::string& title,
                                                  std::optional<std::string> path = std::nullopt);

  // ------------------------------------------------ copies from SET B

  // OperationError unless SET B and then SET A are open.
  void _need_ab(std::string_view need_a_key);
  // Copies a category (all banks, or with `which` "fav" / "user" those style
  // banks) of SET B into SET A; with two or more banks and `pick` the bank
  // pick dialog chooses first.
  void copy_category(std::string_view cat, std::string_view which = "all", bool confirm = true,
                     bool pick = true) override;
  bool offers_copy_category() const override { return true; }
  std::optional<bulk_copy::BulkResult> _run_category(std::string_view cat, const entry_dialogs::Banks& banks,
                                                     bool confirm = true);
  // Copies every bank of SET B (and its sample pool, when it may go).
  virtual void copy_entire_set(bool confirm = true, bool pick = true);
  std::optional<bulk_copy::BulkResult> _run_set(const entry_dialogs::Banks& banks, bool confirm = true);
  // Redraws both sides and shows a bulk copy's result.
  void _show_bulk(const bulk_copy::BulkResult& res, const std::string& msg);

  // ------------------------------------------------ close, report, keys

  // Closes the side's SET, asking first when it has unsaved changes; side A
  // gets an empty SET in its place.
  virtual void close_set(std::string_view side);
  void report_side(std::string_view side);
  // Binds the grid keys on the root window (added to its bindings).
  void _bind_grid_keys();
  // Whether the main grid may take a key typed in `widget` ("" for none).
  bool _grid_active(const std::string& widget = "");
  grid_view::GridView* _active_view();
  std::string grid_key_copy(const std::string& widget = "");
  std::string grid_key_paste(const std::string& widget = "");
  std::string grid_key_escape(const std::string& widget = "");
  std::string grid_key_delete(const std::string& widget = "");
  std::string grid_key_cut(const std::string& widget = "");
  std::string grid_key_rename(const std::string& widget = "");

 private:
  // The bank pick of a bulk copy: its continuation runs only while SET A and
  // SET B are still the ones the dialog was opened for.
  void _pick_then(std::string title, entry_dialogs::Banks banks, entry_dialogs::BankPickOptions options,
                  std::function<void(const entry_dialogs::Banks&)> run);
  bulk_copy::CopyOptions _copy_options(const std::function<void(const std::string&)>& progress);
  // Runs `copy` with the window's copy options and the progress display
  // `text`, which closes whether the copy returns or throws.
  bulk_copy::BulkResult _with_progress(const std::string& text,
                                       const std::function<bulk_copy::BulkResult(const bulk_copy::CopyOptions&)>& copy);
  bool _typing_in(const std::string& widget);
  // Cut and rename: on the merge page's active panel, else the main grid.
  std::string _grid_edit_key(const std::string& widget, GridKey key);

  // The sample size window of a scope whose pool is read.
  void _show_sample_dialog(const SampleScope& scope);
  void _poll_sample_pool();

  std::vector<tk::Binding> grid_bindings_;
  std::vector<std::shared_ptr<entry_dialogs::SampleSizeDialog>> sample_dialogs_;
  // A check waiting for its pool: the scope, the read and its progress box.
  std::optional<SampleScope> sample_pending_;
  std::unique_ptr<pad_samples::PoolJob> sample_pool_job_;
  std::unique_ptr<loading::LoadingOverlay> sample_overlay_;
  tk::Timer sample_timer_;
};

}  // namespace vantor::gui::batch_tools
